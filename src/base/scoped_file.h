#pragma once

// Owners of the kernel's handles: each closes its handle exactly once, when
// it goes or is closed or reset; a move hands the handle over and leaves
// the source empty, so a moved-from owner closes nothing.

#include <utility>

#include <dirent.h>

namespace quenmar::base {

// Owns a `T` that `close_function` releases, returning 0 or an errno value;
// `kInvalid` stands for "holds nothing".
template <typename T, int (*close_function)(T), T kInvalid>
class ScopedResource {
 public:
  ScopedResource() = default;
  explicit ScopedResource(T value) : value_(value) {}
  ScopedResource(ScopedResource&& other) noexcept : value_(std::exchange(other.value_, kInvalid)) {}
  ScopedResource& operator=(ScopedResource&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ScopedResource(const ScopedResource&) = delete;
  ScopedResource& operator=(const ScopedResource&) = delete;
  ~ScopedResource() { Close(); }

  T get() const { return value_; }
  bool valid() const { return value_ != kInvalid; }
  explicit operator bool() const { return valid(); }
  // Gives up ownership without closing.
  T release() { return std::exchange(value_, kInvalid); }
  // Closes what is held (its failure is dropped) and takes `value`.
  void reset(T value = kInvalid) {
    Close();
    value_ = value;
  }
  // Closes now; returns the errno of a failed close, 0 on success or when
  // nothing is held.
  int Close() {
    if (!valid()) return 0;
    return close_function(std::exchange(value_, kInvalid));
  }

 private:
  T value_ = kInvalid;
};

// close(2) as ScopedResource wants it. Linux releases the descriptor even
// when close reports EINTR, so that counts as success (and is never retried:
// the number may already belong to another thread's file).
int CloseDescriptor(int fd);
// closedir(3) as ScopedResource wants it.
int CloseDirectoryStream(DIR* dir);

// An owned file descriptor.
using FileDescriptor = ScopedResource<int, CloseDescriptor, -1>;
// An owned directory stream (opendir, fdopendir), read with readdir.
using DirectoryStream = ScopedResource<DIR*, CloseDirectoryStream, nullptr>;

}  // namespace quenmar::base
