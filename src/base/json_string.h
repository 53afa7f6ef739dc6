#pragma once

#include <string>
#include <string_view>

namespace quenmar::base {

// Appends `text` as a JSON string, with its quotation marks. Safe to embed in
// an HTML page's script and read by JavaScript as it is: "<", ">" and "&"
// are escaped, and so are U+2028 and U+2029, line terminators to older
// JavaScript. Bytes that are no valid UTF-8 become U+FFFD.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace quenmar::base
