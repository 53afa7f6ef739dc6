#pragma once

// A small strict JSON reader (RFC 8259): the whole text must be one value,
// with nothing but white space around it. Numbers are kept as their text.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quenmar::report {

struct JsonMember;

struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::string text;  // a string's value, or a number as written
  std::vector<JsonValue> items;
  // Members in the order written; a repeated name is an error.
  std::vector<JsonMember> members;

  // The member named `name`, or nullptr.
  const JsonValue* Find(std::string_view name) const;
};

struct JsonMember {
  std::string name;
  JsonValue value;
};

// Fails with "offset N: <what was wrong>".
base::Result<JsonValue> ParseJson(std::string_view text);

}  // namespace quenmar::report
