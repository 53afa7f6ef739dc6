#include "report/csv.h"

namespace quenmar::report {

// A record is read one field at a time: a quoted or an unquoted field, then
// what ends it (a comma: another field; a line break or the end of the text:
// the end of the record). A malformed record is given up at the first fault,
// and reading goes on at the next line.
base::Result<bool> CsvReader::Next(std::vector<std::string>& fields) {
  if (pos_ >= text_.size()) return false;
  record_line_ = next_line_;
  std::size_t count = 0;
  // On an error, `fields` holds the fields read up to the fault.
  auto fail = [&](const base::Error& error) {
    fields.resize(count);
    return std::unexpected(error);
  };
  bool more = true;
  while (more) {
    if (count == fields.size()) fields.emplace_back();
    std::string& field = fields[count++];
    field.clear();
    const bool quoted = pos_ < text_.size() && text_[pos_] == '"';
    if (auto read = quoted ? ReadQuoted(field) : ReadUnquoted(field); !read) return fail(read.error());
    auto another = EndField();
    if (!another) return fail(another.error());
    more = *another;
  }
  fields.resize(count);
  return true;
}

base::Status CsvReader::ReadQuoted(std::string& field) {
  const std::size_t opened_on = next_line_;
  ++pos_;
  while (true) {
    const std::size_t quote = text_.find('"', pos_);
    if (quote == std::string_view::npos) {
      CountLines(text_.substr(pos_));
      pos_ = text_.size();
      return base::Failf("line {}: quoted field not closed", opened_on);
    }
    const std::string_view part = text_.substr(pos_, quote - pos_);
    CountLines(part);
    field.append(part);
    pos_ = quote + 1;
    if (pos_ >= text_.size() || text_[pos_] != '"') return base::Ok();
    // A doubled quotation mark stands for one.
    field.push_back('"');
    ++pos_;
  }
}

base::Status CsvReader::ReadUnquoted(std::string& field) {
  const std::size_t end = text_.find_first_of(",\n\"", pos_);
  const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
  if (stop < text_.size() && text_[stop] == '"') {
    SkipLine();
    return base::Failf("line {}: quotation mark inside an unquoted field", record_line_);
  }
  field.append(text_.substr(pos_, stop - pos_));
  pos_ = stop;
  // CR LF ends a record as LF does.
  if (!field.empty() && field.back() == '\r' && (pos_ >= text_.size() || text_[pos_] == '\n')) field.pop_back();
  return base::Ok();
}

base::Result<bool> CsvReader::EndField() {
  if (pos_ >= text_.size()) {
    terminated_ = false;
    return false;
  }
  if (text_[pos_] == ',') {
    ++pos_;
    return true;
  }
  if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
  if (text_[pos_] == '\n') {
    ++pos_;
    ++next_line_;
    terminated_ = true;
    return false;
  }
  SkipLine();
  return base::Failf("line {}: text after a closing quotation mark", record_line_);
}

void CsvReader::CountLines(std::string_view part) {
  for (char c : part) next_line_ += c == '\n';
}

void CsvReader::SkipLine() {
  while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
  if (pos_ < text_.size()) {
    ++pos_;
    ++next_line_;
  }
}

}  // namespace quenmar::report
