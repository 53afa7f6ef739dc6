/*
 * Turns test records into a JSON array and writes it to a file. WriteTestsStatus picks the path
 * and hands over to WriteTestsStatusTo, which opens the file, encodes the records and writes them
 * in one go. Details of a failure go to the log, while the caller gets a short coded message.
 */
#include "lib/helpers/test_status.h"

#include "base/files.h"
#include "base/json_string.h"
#include "log/log.h"
#include "util/paths.h"

namespace quenmar::lib::helpers {
namespace {

}  // namespace

std::string EncodeTestsStatus(const std::vector<TestStatus>& records) {
  // An empty list becomes null, not [], so readers have to accept both forms.
  if (records.empty()) return "null";
  std::size_t size = 2;
  for (const TestStatus& r : records) {
    // Keys, quotes, braces and the comma take 63 bytes per record, which 64 covers. Escaping can
    // lengthen the strings, in which case the buffer simply grows.
    size += 64 + r.Status.size() + r.StackTrace.size() + r.TestName.size() + r.TestGroupName.size();
  }
  std::string out;
  out.reserve(size);
  out.push_back('[');
  for (std::size_t i = 0; i < records.size(); ++i) {
    const TestStatus& r = records[i];
    if (i > 0) out.push_back(',');
    out += "{\"Status\":";
    base::AppendJsonString(out, r.Status);
    out += ",\"StackTrace\":";
    base::AppendJsonString(out, r.StackTrace);
    out += ",\"TestName\":";
    base::AppendJsonString(out, r.TestName);
    out += ",\"TestGroupName\":";
    base::AppendJsonString(out, r.TestGroupName);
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
  // The result is kept instead of returned at once, so that the file is closed after a failed
  // write too.
  base::Status result = base::WriteAll(file->get(), json, path);
  if (!result) {
    log::Logf("Error while writing the Test Status file: {}", result.error());
    result = base::Fail("Error while retrieving test Status [0x003]");
  }
  // A close error is logged but does not change the result.
  if (const int close_error = file->Close(); close_error != 0) {
    log::Logf("Error while closing Test Status file: {}", base::PathError("close", path, close_error));
  }
  return result;
}

base::Status WriteTestsStatus(const std::vector<TestStatus>& records) {
  return WriteTestsStatusTo(util::PrefixPath("testsStatus.json"), records);
}

}  // namespace quenmar::lib::helpers
