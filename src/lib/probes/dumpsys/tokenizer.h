#pragma once

// Cuts text into tokens the way the tokenizer of a C-like language does:
//  - spaces, tabs, carriage returns and line feeds separate tokens;
//  - an identifier is a letter or "_" followed by letters, digits and "_"
//    (bytes of multi-byte characters count as letters);
//  - a number starts with a digit, or a point followed by a digit, and takes
//    the digits, a fraction, an exponent and a 0x, 0o or 0b prefix: "12K" is
//    "12" and "K";
//  - a text in double quotes, single quotes or backquotes (which may span
//    lines) is one token; one that is not closed is reported on standard
//    error with its line and column, and the scan goes on (a text reports
//    at most kMaxReports such faults, then "too many errors" once);
//  - "//" comments and "/* */" comments are skipped;
//  - every other character is a token of its own.
// Tokens are views into the text; nothing is allocated.

#include <cstddef>
#include <string_view>

namespace quenmar::lib::probes::dumpsys {

class Tokenizer {
 public:
  static constexpr int kMaxReports = 3;

  explicit Tokenizer(std::string_view text) : text_(text) {}

  // The next token. At the end of the text: false, with `token` empty (and
  // the same again on every later call).
  bool Next(std::string_view& token);

  // The faults found so far, reported or not.
  std::size_t Faults() const { return faults_; }

 private:
  char At(std::size_t i) const { return i < text_.size() ? text_[i] : '\0'; }
  bool AtEnd(std::size_t i) const { return i >= text_.size(); }
  std::size_t ScanNumber(std::size_t i, bool seen_dot) const;
  std::size_t ScanDigits(std::size_t i, int base) const;
  std::size_t ScanQuoted(std::size_t start, char quote);
  std::size_t ScanEscape(std::size_t i, char quote) const;
  // Writes "<input>:<line>:<column>: <message>" to standard error. Faults
  // come in the order of the text, so the line and column are counted on
  // from the previous fault's position, never from the start again.
  void Report(std::size_t at, std::string_view message);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t faults_ = 0;
  std::size_t counted_ = 0;  // line_ and column_ are those of this position
  int line_ = 1;
  int column_ = 1;
};

}  // namespace quenmar::lib::probes::dumpsys
