#pragma once

// The outcome of each test of an instrumentation run, and the file
// "testsStatus.json" in which a run leaves them for the host's test bench.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quenmar::lib::helpers {

inline constexpr std::string_view kStatusSuccess = "success";
inline constexpr std::string_view kStatusFailed = "failed";

struct TestStatus {
  std::string Status;         // kStatusSuccess or kStatusFailed
  std::string StackTrace;     // empty for a success
  std::string TestName;       // the test method
  std::string TestGroupName;  // the test class

  friend bool operator==(const TestStatus&, const TestStatus&) = default;
};

// The records as compact JSON: an array of objects with the four members in
// field order, or null when there is no record. Strings are escaped so that
// the text is safe to embed in HTML (<, > and & as \u003c, \u003e,
// \u0026), and every byte that is not part of valid UTF-8 becomes \ufffd.
std::string EncodeTestsStatus(const std::vector<TestStatus>& records);

// Writes the encoded records to `path` (create-or-empty, 0666). Each
// failure is logged with its cause and returned as a bare code:
// "Error while retrieving test Status [0x001]" (open) or "[0x003]" (write).
// A failed close is only logged.
base::Status WriteTestsStatusTo(const std::string& path, const std::vector<TestStatus>& records);

// WriteTestsStatusTo the work directory's "testsStatus.json".
base::Status WriteTestsStatus(const std::vector<TestStatus>& records);

}  // namespace quenmar::lib::helpers
