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
//    error with its line and column, and the scan goes on;
//  - "//" comments and "/* */" comments are skipped;
//  - every other character is a token of its own.
// Tokens are views into the text; nothing is allocated.

#include <cstddef>
#include <string_view>

namespace quenmar::lib::probes::dumpsys {

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text) : text_(text) {}

  // The next token. At the end of the text: false, with `token` empty (and
  // the same again on every later call).
  bool Next(std::string_view& token);

 private:
  char At(std::size_t i) const { return i < text_.size() ? text_[i] : '\0'; }
  bool AtEnd(std::size_t i) const { return i >= text_.size(); }
  std::size_t ScanNumber(std::size_t i, bool seen_dot) const;
  std::size_t ScanDigits(std::size_t i, int base) const;
  std::size_t ScanQuoted(std::size_t start, char quote) const;
  std::size_t ScanEscape(std::size_t i, char quote) const;
  // Writes "<input>:<line>:<column>: <message>" to standard error.
  void Report(std::size_t at, std::string_view message) const;

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace quenmar::lib::probes::dumpsys
