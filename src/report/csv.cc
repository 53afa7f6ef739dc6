#include "report/csv.h"

namespace quenmar::report {

void CsvReader::SkipLine() {
  while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
  if (pos_ < text_.size()) {
    ++pos_;
    ++next_line_;
  }
}

base::Result<bool> CsvReader::Next(std::vector<std::string>& fields) {
  if (pos_ >= text_.size()) return false;
  record_line_ = next_line_;
  std::size_t count = 0;
  auto next_field = [&]() -> std::string& {
    if (count == fields.size()) fields.emplace_back();
    std::string& field = fields[count++];
    field.clear();
    return field;
  };
  // One field per turn; the record ends at a line break or the end of text.
  while (true) {
    std::string& field = next_field();
    if (pos_ < text_.size() && text_[pos_] == '"') {
      const std::size_t opened_on = next_line_;
      ++pos_;
      while (true) {
        const std::size_t quote = text_.find('"', pos_);
        if (quote == std::string_view::npos) {
          const std::string_view rest = text_.substr(pos_);
          for (char c : rest) next_line_ += c == '\n';
          pos_ = text_.size();
          fields.resize(count);
          return base::Failf("line {}: quoted field not closed", opened_on);
        }
        const std::string_view part = text_.substr(pos_, quote - pos_);
        for (char c : part) next_line_ += c == '\n';
        field.append(part);
        pos_ = quote + 1;
        if (pos_ < text_.size() && text_[pos_] == '"') {
          field.push_back('"');
          ++pos_;
          continue;
        }
        break;
      }
    } else {
      const std::size_t end = text_.find_first_of(",\n\"", pos_);
      const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
      if (stop < text_.size() && text_[stop] == '"') {
        SkipLine();
        fields.resize(count);
        return base::Failf("line {}: quotation mark inside an unquoted field", record_line_);
      }
      field.append(text_.substr(pos_, stop - pos_));
      pos_ = stop;
      // CR LF ends a record as LF does.
      if (!field.empty() && field.back() == '\r' && (pos_ >= text_.size() || text_[pos_] == '\n')) field.pop_back();
    }
    if (pos_ >= text_.size()) {
      terminated_ = false;
      break;
    }
    const char c = text_[pos_];
    if (c == ',') {
      ++pos_;
      continue;
    }
    if (c == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
    if (text_[pos_] == '\n') {
      ++pos_;
      ++next_line_;
      terminated_ = true;
      break;
    }
    SkipLine();
    fields.resize(count);
    return base::Failf("line {}: text after a closing quotation mark", record_line_);
  }
  fields.resize(count);
  return true;
}

}  // namespace quenmar::report
