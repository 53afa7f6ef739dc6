#pragma once

// The output of a child process, collected in pieces of 1 MiB that are
// mapped one by one: growing never copies what was read, and handing the
// whole over as one string releases every piece as soon as it is copied.
// Collecting an output of N bytes thus peaks at about N bytes (plus one
// piece), where a string that doubles its capacity peaks at 2 or 3 times N.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quenmar::util {

class OutputBuffer {
 public:
  static constexpr std::size_t kPieceSize = 1 << 20;

  OutputBuffer() = default;
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;
  ~OutputBuffer();

  // Throws std::bad_alloc when no memory is left for a new piece.
  void Append(std::string_view data);

  std::size_t size() const { return size_; }

  // Room left in the string that Take returns, so that a message built
  // around the output (a line before it, a mark after it) fits without a
  // second copy of the output.
  static constexpr std::size_t kRoomAround = 1024;

  // The whole output, with kRoomAround bytes of spare capacity; the buffer
  // is left empty.
  std::string Take();
  // A copy of the output so far; the buffer keeps it.
  std::string Copy() const;

 private:
  void Release();

  std::vector<char*> pieces_;  // each kPieceSize bytes, all full but the last
  std::size_t size_ = 0;
};

}  // namespace quenmar::util
