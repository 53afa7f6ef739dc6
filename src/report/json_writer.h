#pragma once

// Writes JSON text piece by piece, putting the commas and colons itself.
// Strings are escaped so that the text can also stand inside an HTML
// <script> element: <, > and & are written as \u003c, \u003e and \u0026,
// U+2028 and U+2029 escaped, and bytes that are not valid UTF-8 replaced
// by \ufffd. Numbers are written in their shortest exact form; a value that
// JSON cannot hold (NaN, infinity) is written as null.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quenmar::report {

class JsonWriter {
 public:
  // With `indent`, every member and item goes on a line of its own, indented
  // by two spaces per level; without, the text is compact.
  explicit JsonWriter(bool indent = false) : indent_(indent) {}

  // An object begun `compact` keeps its members on one line even in an
  // indented text.
  JsonWriter& BeginObject(bool compact = false);
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  // The name of the next member of the enclosing object.
  JsonWriter& Key(std::string_view name);
  JsonWriter& String(std::string_view text);
  JsonWriter& Number(double value);
  JsonWriter& Integer(std::int64_t value);
  JsonWriter& Bool(bool value);
  JsonWriter& Null();

  const std::string& text() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void BeforeValue();
  void NewLine();

  std::string out_;
  bool indent_;
  struct Level {
    bool filled = false;  // it holds something already
    bool compact = false;
  };
  std::vector<Level> levels_;
  bool after_key_ = false;
};

// The shortest text that reads back as `value`, or null.
void AppendJsonNumber(std::string& out, double value);

}  // namespace quenmar::report
