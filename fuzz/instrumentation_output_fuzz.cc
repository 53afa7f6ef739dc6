// The raw output of an instrumentation run comes from the device's activity
// manager and the tests themselves. Whatever it holds, parsing must not
// fail, and the JSON written for the host must be valid and give back
// every record exactly (bytes that are not UTF-8 read back as U+FFFD).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/check.h"
#include "lib/helpers/instrumentation_output.h"
#include "lib/helpers/test_status.h"

namespace {

using quenmar::lib::helpers::TestStatus;

// Encodes one code point in one to four bytes; U+20AC becomes E2 82 AC. It does not reject
// surrogates or values past U+10FFFF. String() keeps them out before calling, since lone
// surrogates fail there and a pair yields at most U+10FFFF.
void AppendUtf8(std::string& out, std::uint32_t rune) {
  if (rune < 0x80) {
    out.push_back(static_cast<char>(rune));
  } else if (rune < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (rune >> 6)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  } else if (rune < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (rune >> 12)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (rune >> 18)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  }
}

// Length of the valid UTF-8 sequence at the start of `s` (Unicode's table
// of well-formed sequences: no overlong forms, no surrogates, nothing past
// U+10FFFF), or 0.
std::size_t ValidSequence(std::string_view s) {
  // A position past the end reads as 0, which is not a continuation byte, so a sequence cut off by
  // the end fails without a separate length check. An empty string would give 1 for the same
  // reason, so callers pass at least one byte.
  auto at = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  const unsigned b0 = at(0);
  auto cont = [](unsigned b, unsigned lo = 0x80, unsigned hi = 0xBF) { return b >= lo && b <= hi; };
  if (b0 < 0x80) return 1;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(at(1)) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    unsigned lo = 0x80, hi = 0xBF;
    // After E0 a second byte below A0 would encode a value that fits in two bytes; after ED one
    // above 9F would encode a surrogate, such as ED A0 80 for U+D800.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
    return cont(at(1), lo, hi) && cont(at(2)) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    unsigned lo = 0x80, hi = 0xBF;
    // F0 90 80 80 is U+10000, the first value that needs four bytes, and F4 8F BF BF is U+10FFFF,
    // the last one allowed.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
    return cont(at(1), lo, hi) && cont(at(2)) && cont(at(3)) ? 4 : 0;
  }
  return 0;
}

// What a string must read back as: each byte outside a valid sequence
// becomes U+FFFD.
std::string Expected(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t n = ValidSequence(s.substr(i));
    if (n == 0) {
      // Advances by a single byte, so a broken sequence gives one replacement for each of its
      // bytes: E2 82 followed by 'A' reads back as two U+FFFD and then 'A'.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// A strict decoder for the JSON this program writes: null, or an array of
// objects whose members are strings.
class Decoder {
 public:
  // Keeps only a view, so the text must outlive the decoder.
  explicit Decoder(std::string_view text) : text_(text) {}

  using Object = std::vector<std::pair<std::string, std::string>>;

  // Gives no value for malformed text or for anything but white space after the end. Both "null"
  // and "[]" give an empty list, so a caller that cares which was written must look at the text
  // itself.
  std::optional<std::vector<Object>> Document() {
    std::vector<Object> out;
    Space();
    if (Literal("null")) {
      Space();
      if (pos_ != text_.size()) return std::nullopt;
      return out;
    }
    if (!Take('[')) return std::nullopt;
    Space();
    if (!Take(']')) {
      // A comma must be followed by another object, so a trailing comma fails in ParseObject.
      do {
        Space();
        auto object = ParseObject();
        if (!object) return std::nullopt;
        out.push_back(std::move(*object));
        Space();
      } while (Take(','));
      if (!Take(']')) return std::nullopt;
    }
    Space();
    if (pos_ != text_.size()) return std::nullopt;
    return out;
  }

 private:
  void Space() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }
  bool Take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Moves forward only on a match, so a failed attempt leaves the position for the next
  // alternative.
  bool Literal(std::string_view word) {
    if (text_.substr(pos_).starts_with(word)) {
      pos_ += word.size();
      return true;
    }
    return false;
  }

  // Members stay in written order and repeated keys are kept, which lets the target check keys by
  // position and notice an extra one.
  std::optional<Object> ParseObject() {
    if (!Take('{')) return std::nullopt;
    Object out;
    Space();
    if (Take('}')) return out;
    do {
      Space();
      auto key = String();
      if (!key) return std::nullopt;
      Space();
      if (!Take(':')) return std::nullopt;
      Space();
      auto value = String();
      if (!value) return std::nullopt;
      out.emplace_back(std::move(*key), std::move(*value));
      Space();
    } while (Take(','));
    if (!Take('}')) return std::nullopt;
    return out;
  }

  std::optional<unsigned> Hex4() {
    // The subtraction cannot wrap because pos_ does not pass the end of the text.
    if (text_.size() - pos_ < 4) return std::nullopt;
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return value;
  }

  // Each round of the loop consumes one raw sequence or one escape. Malformed text gives no value,
  // and callers then abandon the whole document, so the position is not restored. Valid JSON that
  // breaks the encoder's own escaping rules aborts at once through FUZZ_CHECK instead.
  std::optional<std::string> String() {
    if (!Take('"')) return std::nullopt;
    std::string out;
    while (true) {
      if (pos_ >= text_.size()) return std::nullopt;
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return out;
      }
      // JSON forbids raw control characters inside strings; they have to arrive as escapes.
      if (c < 0x20) return std::nullopt;
      // Written escaped for HTML.
      FUZZ_CHECK(c != '<' && c != '>' && c != '&');
      if (c != '\\') {
        const std::size_t n = ValidSequence(text_.substr(pos_));
        if (n == 0) return std::nullopt;
        const std::string_view seq = text_.substr(pos_, n);
        // Line and paragraph separators are written escaped.
        FUZZ_CHECK(seq != "\xE2\x80\xA8" && seq != "\xE2\x80\xA9");
        out.append(seq);
        pos_ += n;
        continue;
      }
      ++pos_;
      if (pos_ >= text_.size()) return std::nullopt;
      const char e = text_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          auto unit = Hex4();
          if (!unit) return std::nullopt;
          std::uint32_t rune = *unit;
          // A high surrogate is only half a character and needs a second escape with the low half.
          // D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A half on its own, in
          // either order, is an error.
          if (rune >= 0xD800 && rune <= 0xDBFF) {
            if (!Literal("\\u")) return std::nullopt;
            auto low = Hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
            rune = 0x10000 + ((rune - 0xD800) << 10) + (*low - 0xDC00);
          } else if (rune >= 0xDC00 && rune <= 0xDFFF) {
            return std::nullopt;
          }
          AppendUtf8(out, rune);
          break;
        }
        default: return std::nullopt;
      }
    }
  }

  std::string_view text_;
  // Stays within [0, text_.size()]: each step forward follows a check that the bytes are there.
  // The substr calls rely on this, as they throw for a position past the end.
  std::size_t pos_ = 0;
};

}  // namespace

// Two round trips: first the records parsed from the input, then one record filled with raw input
// bytes, which reaches the encoder with values the parser might not produce.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  const std::vector<TestStatus> records = quenmar::lib::helpers::getTestStatus(output);

  for (const TestStatus& r : records) {
    FUZZ_CHECK(r.Status == quenmar::lib::helpers::kStatusSuccess || r.Status == quenmar::lib::helpers::kStatusFailed);
    // A stack trace belongs to failures only.
    if (r.Status == quenmar::lib::helpers::kStatusSuccess) FUZZ_CHECK(r.StackTrace.empty());
  }

  const std::string json = quenmar::lib::helpers::EncodeTestsStatus(records);
  auto decoded = Decoder(json).Document();
  FUZZ_CHECK(decoded.has_value());
  // The decoder returns the same empty list for "null" and "[]", so the exact text is checked
  // here.
  if (records.empty()) FUZZ_CHECK(json == "null");
  // Must hold before the loop, which indexes both lists together.
  FUZZ_CHECK(decoded->size() == records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& object = (*decoded)[i];
    // Four members in this fixed order; the keys are compared by position below.
    FUZZ_CHECK(object.size() == 4);
    FUZZ_CHECK(object[0].first == "Status" && object[0].second == Expected(records[i].Status));
    FUZZ_CHECK(object[1].first == "StackTrace" && object[1].second == Expected(records[i].StackTrace));
    FUZZ_CHECK(object[2].first == "TestName" && object[2].second == Expected(records[i].TestName));
    FUZZ_CHECK(object[3].first == "TestGroupName" && object[3].second == Expected(records[i].TestGroupName));
  }

  // The encoder on its own, with names straight from the input: every byte
  // value and broken sequence must survive the trip.
  std::vector<TestStatus> direct(1);
  // The last field takes the remainder, so 10 bytes split into 2, 2, 2 and 4. A cut may fall
  // inside a UTF-8 sequence, and then both neighbours hold broken bytes.
  const std::size_t quarter = size / 4;
  direct[0].Status = std::string(output.substr(0, quarter));
  direct[0].StackTrace = std::string(output.substr(quarter, quarter));
  direct[0].TestName = std::string(output.substr(2 * quarter, quarter));
  direct[0].TestGroupName = std::string(output.substr(3 * quarter));
  // The encoded string is a temporary that lives to the end of this statement. That is long enough
  // for the decoder's view, because Document returns copies.
  auto again = Decoder(quenmar::lib::helpers::EncodeTestsStatus(direct)).Document();
  FUZZ_CHECK(again.has_value() && again->size() == 1 && (*again)[0].size() == 4);
  FUZZ_CHECK((*again)[0][0].second == Expected(direct[0].Status));
  FUZZ_CHECK((*again)[0][1].second == Expected(direct[0].StackTrace));
  FUZZ_CHECK((*again)[0][2].second == Expected(direct[0].TestName));
  FUZZ_CHECK((*again)[0][3].second == Expected(direct[0].TestGroupName));
  return 0;
}
