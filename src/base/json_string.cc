/*
 * Builds the JSON string in one pass over the bytes: ASCII is escaped byte by byte, while bytes
 * from 0x80 up go through DecodeRune as whole sequences.
 */
#include "base/json_string.h"

#include "base/hex.h"
#include "base/quote.h"

namespace quenmar::base {

void AppendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      const base::DecodedRune decoded = base::DecodeRune(text.substr(i));
      if (!decoded.valid) {
        // The decoded length is 1 here, so each bad byte gets an escape of its own and decoding
        // resumes at the next byte.
        out += "\\ufffd";
      } else if (decoded.rune == 0x2028 || decoded.rune == 0x2029) {
        // Valid JSON, but line terminators to JavaScript.
        out += decoded.rune == 0x2028 ? "\\u2028" : "\\u2029";
      } else {
        out.append(text.substr(i, decoded.length));
      }
      i += decoded.length;
      continue;
    }
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20 || byte == '<' || byte == '>' || byte == '&') {
          out += "\\u00";
          out.push_back(kLowerHexDigits[byte >> 4]);
          out.push_back(kLowerHexDigits[byte & 0xF]);
        } else {
          out.push_back(static_cast<char>(byte));
        }
    }
    ++i;
  }
  out.push_back('"');
}

}  // namespace quenmar::base
