/*
 * Appends JSON text to out_ as the calls come in, keeping one entry in levels_ for each open
 * object or array. Every value and key first passes through BeforeValue, which places the comma
 * and line break. The caller must balance Begin and End calls and write a Key before each member's
 * value, as neither is checked.
 */
#include "report/json_writer.h"

#include <cmath>

#include <fmt/format.h>

#include "base/json_string.h"

namespace quenmar::report {
void AppendJsonNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Negative zero reads as zero.
  if (value == 0) value = 0;
  fmt::format_to(std::back_inserter(out), "{}", value);
}

void JsonWriter::NewLine() {
  if (!indent_ || (!levels_.empty() && levels_.back().compact)) return;
  out_.push_back('\n');
  // Two blanks for each open level.
  out_.append(2 * levels_.size(), ' ');
}

void JsonWriter::BeforeValue() {
  // The value belongs to the key just written, whose own BeforeValue call already placed the
  // comma.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  if (levels_.back().filled) out_ += indent_ && levels_.back().compact ? ", " : ",";
  levels_.back().filled = true;
  NewLine();
}

JsonWriter& JsonWriter::BeginObject(bool compact) {
  BeforeValue();
  out_.push_back('{');
  // Compactness is inherited, so nothing inside a one-line object breaks the line.
  levels_.push_back({false, compact || (!levels_.empty() && levels_.back().compact)});
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  // Copied and popped first, so that NewLine indents the closing brace like the line that opened
  // it. An empty object gets no line break.
  const Level level = levels_.back();
  levels_.pop_back();
  if (level.filled && !level.compact) NewLine();
  out_.push_back('}');
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  BeforeValue();
  out_.push_back('[');
  levels_.push_back({false, !levels_.empty() && levels_.back().compact});
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  const Level level = levels_.back();
  levels_.pop_back();
  if (level.filled && !level.compact) NewLine();
  out_.push_back(']');
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view name) {
  BeforeValue();
  base::AppendJsonString(out_, name);
  out_ += indent_ ? ": " : ":";
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view text) {
  BeforeValue();
  base::AppendJsonString(out_, text);
  return *this;
}

JsonWriter& JsonWriter::Number(double value) {
  BeforeValue();
  AppendJsonNumber(out_, value);
  return *this;
}

JsonWriter& JsonWriter::Integer(std::int64_t value) {
  BeforeValue();
  fmt::format_to(std::back_inserter(out_), "{}", value);
  return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
  return *this;
}

}  // namespace quenmar::report
