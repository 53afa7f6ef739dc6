/*
 * Decodes UTF-8 strictly and uses that to quote text so that unprintable content becomes visible.
 * AppendQuoted takes one code point at a time from DecodeRune, copies it if IsPrint accepts it,
 * and otherwise writes the shortest escape form that applies. Bytes that do not decode are escaped
 * singly, so the output still shows their values.
 */
#include "base/quote.h"

#include <array>

#include "base/hex.h"

namespace quenmar::base {

// The lead byte sets the length and the top bits, and each continuation byte adds six more: 0xC3
// 0xA9 gives (3 << 6) | 0x29 = 0xE9.
DecodedRune DecodeRune(std::string_view text) {
  const DecodedRune invalid{0xFFFD, 1, false};
  if (text.empty()) return invalid;
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return {b0, 1, true};

  std::size_t length;
  char32_t rune;
  char32_t minimum;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, rune = b0 & 0x1F, minimum = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, rune = b0 & 0x0F, minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, rune = b0 & 0x07, minimum = 0x10000;
  } else {
    return invalid;
  }
  // A sequence cut off by the end of the text is invalid; this also keeps the loop below within
  // bounds.
  if (text.size() < length) return invalid;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return invalid;
    rune = (rune << 6) | (b & 0x3F);
  }
  // The lead byte alone does not rule these out: 0xE0 0x80 0x80 would give 0, and 0xED 0xA0 0x80
  // the surrogate 0xD800.
  if (rune < minimum || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return invalid;
  return {rune, length, true};
}

namespace {

// Both ends are included.
struct Range {
  char32_t first;
  char32_t last;
};

// Code points above U+00A0 that are not printable: separators other than
// the ASCII space, format characters, surrogates, private use and
// non-characters. Unassigned code points are not tracked one by one.
constexpr std::array kNotPrintable = {
    Range{0x00AD, 0x00AD},    Range{0x0600, 0x0605},   Range{0x061C, 0x061C},   Range{0x06DD, 0x06DD},
    Range{0x070F, 0x070F},    Range{0x08E2, 0x08E2},   Range{0x1680, 0x1680},   Range{0x180E, 0x180E},
    Range{0x2000, 0x200F},    Range{0x2028, 0x202F},   Range{0x205F, 0x2064},   Range{0x2066, 0x206F},
    Range{0x3000, 0x3000},    Range{0xD800, 0xF8FF},   Range{0xFDD0, 0xFDEF},   Range{0xFEFF, 0xFEFF},
    Range{0xFFF0, 0xFFFB},    Range{0xFFFE, 0xFFFF},   Range{0x110BD, 0x110BD}, Range{0x110CD, 0x110CD},
    Range{0x13430, 0x1343F},  Range{0x1BCA0, 0x1BCA3}, Range{0x1D173, 0x1D17A}, Range{0xE0000, 0xE0FFF},
    Range{0xF0000, 0x10FFFF},
};

void AppendHex(std::string& out, std::uint32_t value, int digits) {
  // Writes the highest digit first: two digits of 0x1F use shifts 4 and 0 and give "1f".
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kLowerHexDigits[(value >> shift) & 0xF]);
}

// Whether `rune` is printable: a letter, mark, number, punctuation or
// symbol, or the ASCII space. Other spaces, controls, format characters,
// private-use and unassigned code points are not.
bool IsPrint(char32_t rune) {
  if (rune < 0x20 || rune == 0x7F) return false;
  if (rune < 0x7F) return true;
  if (rune <= 0xA0) return false;  // C1 controls and the no-break space
  // The last two code points of each plane, such as 0x1FFFE and 0x1FFFF, are non-characters.
  if ((rune & 0xFFFE) == 0xFFFE) return false;
  for (const Range& range : kNotPrintable) {
    // Stopping early relies on the table being in ascending order; a range added out of place
    // could be skipped.
    if (rune < range.first) return true;
    if (rune <= range.last) return false;
  }
  return true;
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  while (!text.empty()) {
    const DecodedRune decoded = DecodeRune(text);
    if (!decoded.valid) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(text[0]), 2);
      // Drops one byte only, so the following bytes get a fresh chance to begin a valid sequence.
      text.remove_prefix(1);
      continue;
    }
    const char32_t r = decoded.rune;
    const std::string_view bytes = text.substr(0, decoded.length);
    text.remove_prefix(decoded.length);
    // Comes before IsPrint, which would accept both characters and let them through without a
    // backslash.
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (IsPrint(r)) {
      out += bytes;
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r < ' ' || r == 0x7F) {
            out += "\\x";
            AppendHex(out, r, 2);
          } else if (r < 0x10000) {
            out += "\\u";
            AppendHex(out, r, 4);
          } else {
            out += "\\U";
            AppendHex(out, r, 8);
          }
      }
    }
  }
  out.push_back('"');
}

std::string Quote(std::string_view text) {
  std::string out;
  // Room for the text and its two quotation marks; escapes may make the string grow further.
  out.reserve(text.size() + 2);
  AppendQuoted(out, text);
  return out;
}

}  // namespace quenmar::base
