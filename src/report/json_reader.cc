/*
 * Parses JSON by recursive descent in one pass, without a separate tokenizer. Value looks at one
 * byte to choose the method for that kind, and Object and Array call Value again for what they
 * contain. All of them share the cursor pos_, which a successful method leaves just behind what it
 * read and a failing one leaves where the fault is, since Error puts pos_ into the message. The
 * first error ends the parse and is passed up unchanged, so a partly filled value never reaches
 * the caller.
 */
#include "report/json_reader.h"

#include <cstdint>

namespace quenmar::report {
namespace {

// Deeper nesting than any file of a run holds; bounds the recursion.
constexpr int kMaxDepth = 64;

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  base::Result<JsonValue> Document() {
    JsonValue value;
    QUENMAR_RETURN_IF_ERROR(Value(value, 0));
    // Value stops right behind the value, so trailing white space is skipped here before the end
    // is checked. This is also what refuses "01": Number takes the 0 and the 1 is left over.
    SkipSpace();
    if (pos_ != text_.size()) return Error("text after the value");
    return value;
  }

 private:
  std::unexpected<base::Error> Error(std::string_view what) const { return base::Failf("offset {}: {}", pos_, what); }

  void SkipSpace() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  bool Literal(std::string_view word) {
    // substr shortens at the end of the text, so a cut-off word such as "nul" just compares
    // unequal. pos_ then stays put and the error names the start of the word.
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  base::Status Value(JsonValue& out, int depth) {
    // The outermost value has depth 0, so 65 nested levels are accepted and the 66th is refused
    // before its first byte is read.
    if (depth > kMaxDepth) return Error("nested too deeply");
    SkipSpace();
    if (pos_ >= text_.size()) return Error("unexpected end of text");
    switch (text_[pos_]) {
      case '{': return Object(out, depth);
      case '[': return Array(out, depth);
      case '"': out.kind = JsonValue::Kind::kString; return String(out.text);
      case 't':
      case 'f':
        out.kind = JsonValue::Kind::kBool;
        out.boolean = text_[pos_] == 't';
        if (!Literal(out.boolean ? "true" : "false")) return Error("invalid literal");
        return base::Ok();
      case 'n':
        out.kind = JsonValue::Kind::kNull;
        if (!Literal("null")) return Error("invalid literal");
        return base::Ok();
      // Any other byte is tried as a number, so stray text such as NaN or the ] in "[1,]" is
      // reported as "invalid value" by Number.
      default: out.kind = JsonValue::Kind::kNumber; return Number(out.text);
    }
  }

  base::Status Object(JsonValue& out, int depth) {
    out.kind = JsonValue::Kind::kObject;
    ++pos_;
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      return base::Ok();
    }
    while (true) {
      SkipSpace();
      if (pos_ >= text_.size() || text_[pos_] != '"') return Error("expected a member name");
      std::string name;
      QUENMAR_RETURN_IF_ERROR(String(name));
      // Checked before the member's value is read, so the offset points just behind the second
      // name: 10 in {"a":1,"a":2}.
      if (out.Find(name) != nullptr) return Error("repeated member name");
      SkipSpace();
      if (pos_ >= text_.size() || text_[pos_] != ':') return Error("expected ':'");
      ++pos_;
      JsonValue member;
      QUENMAR_RETURN_IF_ERROR(Value(member, depth + 1));
      out.members.push_back({std::move(name), std::move(member)});
      SkipSpace();
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == '}') {
        ++pos_;
        return base::Ok();
      }
      return Error("expected ',' or '}'");
    }
  }

  base::Status Array(JsonValue& out, int depth) {
    out.kind = JsonValue::Kind::kArray;
    ++pos_;
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      return base::Ok();
    }
    while (true) {
      JsonValue item;
      // After a comma a value is required: the test for ] above covers only an empty array, so a
      // trailing comma fails here.
      QUENMAR_RETURN_IF_ERROR(Value(item, depth + 1));
      out.items.push_back(std::move(item));
      SkipSpace();
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == ']') {
        ++pos_;
        return base::Ok();
      }
      return Error("expected ',' or ']'");
    }
  }

  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  base::Status Number(std::string& out) {
    const std::size_t start = pos_;
    auto digits = [&] {
      const std::size_t from = pos_;
      while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
      return pos_ > from;
    };
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    // A leading zero must stand alone, so further digits are not taken; other numbers need at
    // least one digit.
    if (pos_ < text_.size() && text_[pos_] == '0') {
      ++pos_;
    } else if (!digits()) {
      return Error("invalid value");
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (!digits()) return Error("invalid number");
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (!digits()) return Error("invalid number");
    }
    // Keeping the text avoids rounding and range limits; converting it is left to the caller.
    out.assign(text_.substr(start, pos_ - start));
    return base::Ok();
  }

  static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool Hex4(std::uint32_t& value) {
    // pos_ moves only when all four digits are valid, so a failure is reported at the first
    // digit's position.
    if (pos_ + 4 > text_.size()) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = HexValue(text_[pos_ + i]);
      if (digit < 0) return false;
      value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    pos_ += 4;
    return true;
  }

  // Expects no surrogates, which String has replaced or combined beforehand. Example: 0xE9 takes
  // two bytes, 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
  static void AppendUtf8(std::string& out, std::uint32_t rune) {
    if (rune < 0x80) {
      out.push_back(static_cast<char>(rune));
    } else if (rune < 0x800) {
      out.push_back(static_cast<char>(0xC0 | rune >> 6));
      out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
    } else if (rune < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | rune >> 12));
      out.push_back(static_cast<char>(0x80 | (rune >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | rune >> 18));
      out.push_back(static_cast<char>(0x80 | (rune >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (rune >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
    }
  }

  // A string at pos_ (on its opening quotation mark). Bytes are taken as they
  // are; a lone surrogate escape becomes U+FFFD.
  base::Status String(std::string& out) {
    out.clear();
    ++pos_;
    while (true) {
      // Searching bytes is enough in UTF-8, where no part of a multi-byte character equals a
      // quotation mark or backslash.
      const std::size_t stop = text_.find_first_of("\"\\", pos_);
      if (stop == std::string_view::npos) return Error("string not closed");
      for (std::size_t i = pos_; i < stop; ++i) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and be
        // refused as control characters.
        if (static_cast<unsigned char>(text_[i]) < 0x20) {
          pos_ = i;
          return Error("control character in a string");
        }
      }
      out.append(text_.substr(pos_, stop - pos_));
      pos_ = stop + 1;
      if (text_[stop] == '"') return base::Ok();
      if (pos_ >= text_.size()) return Error("string not closed");
      const char escape = text_[pos_++];
      switch (escape) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t rune;
          if (!Hex4(rune)) return Error("invalid \\u escape");
          if (rune >= 0xD800 && rune < 0xDC00) {
            std::uint32_t low;
            const std::size_t mark = pos_;
            if (text_.substr(pos_, 2) == "\\u" && (pos_ += 2, Hex4(low)) && low >= 0xDC00 && low < 0xE000) {
              rune = 0x10000 + ((rune - 0xD800) << 10) + (low - 0xDC00);
            } else {
              pos_ = mark;
              rune = 0xFFFD;
            }
          } else if (rune >= 0xDC00 && rune < 0xE000) {
            rune = 0xFFFD;
          }
          AppendUtf8(out, rune);
          break;
        }
        // Steps back onto the offending character, which was already consumed, so that the offset
        // names it.
        default: --pos_; return Error("invalid escape");
      }
    }
  }

  // Only a view, so the text must outlive the parser; the resulting values hold their own copies.
  // pos_ never exceeds its size, which substr relies on.
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

// Any value that is not an object has no members and so yields nullptr. The pointer leads into
// members and is invalid once that vector changes.
const JsonValue* JsonValue::Find(std::string_view name) const {
  for (const auto& [key, value] : members) {
    if (key == name) return &value;
  }
  return nullptr;
}

base::Result<JsonValue> ParseJson(std::string_view text) { return Parser(text).Document(); }

}  // namespace quenmar::report
