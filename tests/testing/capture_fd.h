#pragma once

// Captures what the code under test writes to one of the process's file
// descriptors (standard output or error): from construction until Stop, the
// descriptor points into a temporary file.

#include <cstdio>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

namespace quenmar::testing {

class CaptureFd {
 public:
  explicit CaptureFd(int fd) : fd_(fd) {
    std::fflush(nullptr);
    file_ = std::tmpfile();
    saved_ = ::dup(fd_);
    if (file_ == nullptr || saved_ < 0 || ::dup2(::fileno(file_), fd_) < 0) {
      ADD_FAILURE() << "cannot capture descriptor " << fd_;
    }
  }
  ~CaptureFd() { Stop(); }
  CaptureFd(const CaptureFd&) = delete;
  CaptureFd& operator=(const CaptureFd&) = delete;

  // Puts the descriptor back and returns everything written to it.
  std::string Stop() {
    if (saved_ >= 0) {
      std::fflush(nullptr);
      ::dup2(saved_, fd_);
      ::close(saved_);
      saved_ = -1;
      std::rewind(file_);
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) text_.append(buf, n);
      std::fclose(file_);
      file_ = nullptr;
    }
    return text_;
  }

 private:
  int fd_;
  int saved_ = -1;
  std::FILE* file_ = nullptr;
  std::string text_;
};

}  // namespace quenmar::testing
