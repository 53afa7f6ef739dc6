#pragma once

// A reader of comma-separated records as RFC 4180 writes them: a field that
// holds a comma, a quotation mark or a line break is quoted, with each
// quotation mark inside doubled. Records end with a line feed or CR LF; the
// last one may lack it. Anything else (a quotation mark inside an unquoted
// field, text after a closing quotation mark, a quoted field left open) is
// an error that names the line.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quenmar::report {

class CsvReader {
 public:
  explicit CsvReader(std::string_view text) : text_(text) {}

  // Reads the next record into `fields` (reusing its strings). Returns false
  // at the end of the text, an error for a malformed record; after an error
  // the reader goes on at the next line.
  base::Result<bool> Next(std::vector<std::string>& fields);

  // The line on which the record last read (or failed) started, from 1.
  std::size_t line() const { return record_line_; }
  // Whether that record was ended by a line break (false only for a last
  // record cut short, as a file still being written may leave it).
  bool terminated() const { return terminated_; }

 private:
  // Read one field into `field`, from its first character on.
  base::Status ReadQuoted(std::string& field);
  base::Status ReadUnquoted(std::string& field);
  // Reads what ends a field: true when another field of the record follows.
  base::Result<bool> EndField();
  // Counts the line breaks of `part`, text that was read.
  void CountLines(std::string_view part);
  // Goes on at the next line, after a malformed record.
  void SkipLine();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t next_line_ = 1;
  std::size_t record_line_ = 0;
  bool terminated_ = true;
};

}  // namespace quenmar::report
