#pragma once

// Errors are values: an Error carries a message text, and operations return
// Status (no value) or Result<T>. Callers pass an error up unchanged or wrap
// it in a fixed text ("could not get platform cpu: {}"). A Status must be
// looked at: dropping one drops its error unseen, and the compiler says so.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>

namespace quenmar::base {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  const std::string& message() const { return message_; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
};

// The outcome of an operation that gives no value: std::expected<void, Error>
// under a name of its own, so that it can be must-use.
class [[nodiscard]] Status : public std::expected<void, Error> {
 public:
  using std::expected<void, Error>::expected;
  // Implicit, as the conversions of std::expected are.
  Status(std::expected<void, Error> other) : std::expected<void, Error>(std::move(other)) {}
};

template <typename T>
using Result = std::expected<T, Error>;

inline Status Ok() { return {}; }

// An error whose message is `message`, unchanged.
inline std::unexpected<Error> Fail(std::string message) { return std::unexpected<Error>(Error(std::move(message))); }

// An error whose message is the format expanded with the arguments.
template <typename... Args>
std::unexpected<Error> Failf(fmt::format_string<Args...> format, Args&&... args) {
  return Fail(fmt::format(format, std::forward<Args>(args)...));
}

// The message of a failed result, for "{}" in log lines and wrappers.
template <typename T>
const std::string& ErrorText(const std::expected<T, Error>& result) {
  return result.error().message();
}

}  // namespace quenmar::base

// Returns the error of `expr`, a Status or a Result, from the enclosing
// function (which returns a Status or a Result); goes on when it holds none.
// `expr` is evaluated once, so it may be a call or a named result that is
// used further on:
//
//   auto file = OpenCreateOrEmpty(path);
//   QUENMAR_RETURN_IF_ERROR(file);
//   QUENMAR_RETURN_IF_ERROR(WriteAll(file->get(), text, path));
#define QUENMAR_RETURN_IF_ERROR(expr)                                           \
  do {                                                                          \
    if (const auto& quenmar_checked_ = (expr); !quenmar_checked_) {             \
      return std::unexpected<::quenmar::base::Error>(quenmar_checked_.error()); \
    }                                                                           \
  } while (false)

template <>
struct fmt::formatter<quenmar::base::Error> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const quenmar::base::Error& error, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(error.message(), ctx);
  }
};
