#include "lib/helpers/test_status.h"

#include "base/files.h"
#include "base/quote.h"
#include "log/log.h"
#include "util/paths.h"

namespace quenmar::lib::helpers {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      const base::DecodedRune decoded = base::DecodeRune(text.substr(i));
      if (!decoded.valid) {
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
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0xF]);
        } else {
          out.push_back(static_cast<char>(byte));
        }
    }
    ++i;
  }
  out.push_back('"');
}

}  // namespace

std::string EncodeTestsStatus(const std::vector<TestStatus>& records) {
  if (records.empty()) return "null";
  std::size_t size = 2;
  for (const TestStatus& r : records) {
    size += 64 + r.Status.size() + r.StackTrace.size() + r.TestName.size() + r.TestGroupName.size();
  }
  std::string out;
  out.reserve(size);
  out.push_back('[');
  for (std::size_t i = 0; i < records.size(); ++i) {
    const TestStatus& r = records[i];
    if (i > 0) out.push_back(',');
    out += "{\"Status\":";
    AppendJsonString(out, r.Status);
    out += ",\"StackTrace\":";
    AppendJsonString(out, r.StackTrace);
    out += ",\"TestName\":";
    AppendJsonString(out, r.TestName);
    out += ",\"TestGroupName\":";
    AppendJsonString(out, r.TestGroupName);
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

base::Status WriteTestsStatusTo(const std::string& path, const std::vector<TestStatus>& records) {
  auto file = base::OpenCreateOrEmpty(path);
  if (!file) {
    log::Logf("Error while creating the Test Status file: {}", file.error());
    return base::Fail("Error while retrieving test Status [0x001]");
  }
  // Encoding has no failure of its own: every string is representable, and
  // bytes that are not UTF-8 are replaced.
  const std::string json = EncodeTestsStatus(records);
  base::Status result = base::WriteAll(file->get(), json, path);
  if (!result) {
    log::Logf("Error while writing the Test Status file: {}", result.error());
    result = base::Fail("Error while retrieving test Status [0x003]");
  }
  if (const int close_error = file->Close(); close_error != 0) {
    log::Logf("Error while closing Test Status file: {}", base::PathError("close", path, close_error));
  }
  return result;
}

base::Status WriteTestsStatus(const std::vector<TestStatus>& records) {
  return WriteTestsStatusTo(util::PrefixPath("testsStatus.json"), records);
}

}  // namespace quenmar::lib::helpers
