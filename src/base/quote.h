#pragma once

#include <string>
#include <string_view>

namespace quenmar::base {

// `text` in double quotes with escapes: \" and \\, \a \b \f \n \r \t \v,
// \xNN for other control characters and for bytes that are not valid UTF-8,
// \uNNNN or \UNNNNNNNN for other characters that are not printable. Hex
// digits are lower case.
std::string Quote(std::string_view text);

// Appends Quote(text) to `out`.
void AppendQuoted(std::string& out, std::string_view text);

// Decodes one UTF-8 sequence at the start of `text`. Returns the code point
// and its length, or length 1 and U+FFFD for a byte that does not begin a
// valid sequence (overlong forms and surrogates are invalid).
struct DecodedRune {
  char32_t rune;
  std::size_t length;
  bool valid;
};
DecodedRune DecodeRune(std::string_view text);

}  // namespace quenmar::base
