/*
 * Cuts a text into tokens in one forward pass. Next skips blanks and comments, picks a rule by the
 * first character of the token, and lets a Scan method find its end; those methods take a position
 * and return the one after what they read, and Next alone moves pos_. A fault is counted and
 * perhaps written out by Report, but does not stop the scan. Tokens point into the text given to
 * the constructor, which must outlive them.
 */
#include "lib/probes/dumpsys/tokenizer.h"

#include <algorithm>

#include <unistd.h>

#include <fmt/format.h>

namespace quenmar::lib::probes::dumpsys {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDecimal(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDecimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
// Sets one bit, which turns 'X' into 'x' and leaves digits alone. Other characters may change, but
// none of them becomes a letter, so comparing the result with a letter is exact.
char Lower(char c) { return static_cast<char>(c | 0x20); }

int DigitValue(char c) {
  if (IsDecimal(c)) return c - '0';
  if (Lower(c) >= 'a' && Lower(c) <= 'f') return Lower(c) - 'a' + 10;
  // 16 is above every digit value, so it fails both the octal and the hexadecimal test in
  // ScanEscape.
  return 16;
}

}  // namespace

void Tokenizer::Report(std::size_t at, std::string_view message) {
  ++faults_;
  // The fourth fault still passes, to write "too many errors". Later ones return before any
  // position is counted.
  if (faults_ > kMaxReports + 1) return;
  if (at < counted_) {
    counted_ = 0;
    line_ = 1;
    column_ = 1;
  }
  for (; counted_ < at; ++counted_) {
    const char c = text_[counted_];
    if (c == '\n') {
      ++line_;
      column_ = 1;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++column_;  // characters, not bytes
    }
  }
  if (faults_ > kMaxReports) message = "too many errors";
  char text[128];
  const auto formatted = fmt::format_to_n(text, sizeof text, "<input>:{}:{}: {}\n", line_, column_, message);
  // The size from format_to_n is that of the full message, even when the buffer held less, so it
  // is capped. The buffer has no closing zero, hence the explicit length.
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text, std::min(formatted.size, sizeof text));
}

// Digits of `base` (every decimal digit for bases up to 10) and "_".
std::size_t Tokenizer::ScanDigits(std::size_t i, int base) const {
  if (base <= 10) {
    while (IsDecimal(At(i)) || At(i) == '_') ++i;
  } else {
    while (IsHex(At(i)) || At(i) == '_') ++i;
  }
  return i;
}

std::size_t Tokenizer::ScanNumber(std::size_t i, bool seen_dot) const {
  int base = 10;
  if (!seen_dot) {
    if (At(i) == '0') {
      ++i;
      switch (Lower(At(i))) {
        case 'x':
          ++i;
          base = 16;
          break;
        case 'o':
          ++i;
          base = 8;
          break;
        case 'b':
          ++i;
          base = 2;
          break;
        // A plain leading zero means octal, yet ScanDigits takes every decimal digit for this
        // base, so "089" stays one token.
        default: base = 8;
      }
    }
    i = ScanDigits(i, base);
    if (At(i) == '.') {
      ++i;
      seen_dot = true;
    }
  }
  if (seen_dot) i = ScanDigits(i, base);
  // In base 16 an "e" was already taken as a digit, so just "p" can start an exponent there. The
  // exponent may lack digits: "12easy" gives "12e" and "asy".
  const char e = Lower(At(i));
  if (e == 'e' || e == 'p') {
    ++i;
    if (At(i) == '+' || At(i) == '-') ++i;
    i = ScanDigits(i, 10);
  }
  return i;
}

// After a backslash at i - 1: the position after the escape. An unknown
// escape consumes nothing more.
std::size_t Tokenizer::ScanEscape(std::size_t i, char quote) const {
  const char c = At(i);
  if (AtEnd(i)) return i;
  switch (c) {
    case 'a':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
    case 'v':
    case '\\': return i + 1;
    case 'x':
    case 'u':
    case 'U': {
      int count = c == 'x' ? 2 : c == 'u' ? 4 : 8;
      ++i;
      while (count > 0 && !AtEnd(i) && DigitValue(At(i)) < 16) {
        ++i;
        --count;
      }
      return i;
    }
    default:
      if (c == quote) return i + 1;
      if (c >= '0' && c <= '7') {
        int count = 3;
        while (count > 0 && !AtEnd(i) && DigitValue(At(i)) < 8) {
          ++i;
          --count;
        }
      }
      return i;
  }
}

// A quoted text starting at `start`; returns the position after it.
std::size_t Tokenizer::ScanQuoted(std::size_t start, char quote) {
  std::size_t i = start + 1;
  for (;;) {
    if (AtEnd(i)) {
      Report(start, "literal not terminated");
      return i;
    }
    const char c = At(i);
    if (c == quote) return i + 1;
    if (c == '\n' && quote != '`') {
      Report(start, "literal not terminated");
      // The line feed goes into the token and ends it, so an unclosed quote spoils no more than
      // the rest of its line.
      return i + 1;
    }
    if (c == '\\' && quote != '`') {
      i = ScanEscape(i + 1, quote);
    } else {
      ++i;
    }
  }
}

bool Tokenizer::Next(std::string_view& token) {
  for (;;) {
    while (!AtEnd(pos_) && IsSpace(text_[pos_])) ++pos_;
    if (AtEnd(pos_)) {
      token = std::string_view();
      return false;
    }
    const std::size_t start = pos_;
    const char c = text_[start];
    std::size_t end = start + 1;
    if (IsLetter(c)) {
      while (IsLetter(At(end)) || IsDecimal(At(end))) ++end;
    } else if (IsDecimal(c)) {
      end = ScanNumber(start, false);
    } else if (c == '.' && IsDecimal(At(start + 1))) {
      end = ScanNumber(start + 1, true);
    } else if (c == '"' || c == '\'' || c == '`') {
      end = ScanQuoted(start, c);
    } else if (c == '/' && At(start + 1) == '/') {
      end = start + 2;
      while (!AtEnd(end) && text_[end] != '\n') ++end;
      pos_ = end;
      continue;
    } else if (c == '/' && At(start + 1) == '*') {
      const std::size_t close = text_.find("*/", start + 2);
      if (close == std::string_view::npos) {
        Report(start, "comment not terminated");
        pos_ = text_.size();
      } else {
        pos_ = close + 2;
      }
      continue;
    }
    pos_ = end;
    token = text_.substr(start, end - start);
    return true;
  }
}

}  // namespace quenmar::lib::probes::dumpsys
