#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace quenmar::cli {

// The plain arguments of a command: the words after its options.
class Args {
 public:
  Args() = default;
  explicit Args(std::vector<std::string> words) : words_(std::move(words)) {}

  std::size_t Len() const { return words_.size(); }
  // "" when out of range.
  std::string Get(std::size_t n) const { return n < words_.size() ? words_[n] : std::string(); }
  std::string First() const { return Get(0); }
  // All but the first.
  std::vector<std::string> Tail() const {
    return words_.empty() ? std::vector<std::string>() : std::vector<std::string>(words_.begin() + 1, words_.end());
  }
  // A copy of all.
  std::vector<std::string> Slice() const { return words_; }

 private:
  std::vector<std::string> words_;
};

}  // namespace quenmar::cli
