/*
 * Collects bytes in separately mapped pieces and joins them into one string on request. How full
 * the last piece is follows from size_ alone: Append fills a piece to its end before mapping
 * another, and Take and Copy work out each piece's share from that.
 */
#include "util/output_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <sys/mman.h>

namespace quenmar::util {

OutputBuffer::~OutputBuffer() { Release(); }

void OutputBuffer::Release() {
  for (char* piece : pieces_) ::munmap(piece, kPieceSize);
  pieces_.clear();
  size_ = 0;
}

void OutputBuffer::Append(std::string_view data) {
  while (!data.empty()) {
    const std::size_t used = size_ % kPieceSize;
    // True for an empty buffer and whenever the last piece is exactly full.
    if (used == 0 && size_ / kPieceSize == pieces_.size()) {
      // Makes room first, so that push_back cannot throw and leave the new mapping without an
      // owner.
      pieces_.reserve(pieces_.size() + 1);
      void* piece = ::mmap(nullptr, kPieceSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (piece == MAP_FAILED) throw std::bad_alloc();
      pieces_.push_back(static_cast<char*>(piece));
    }
    // With 6 bytes left in the piece, 10 bytes of data are split into 6 here and 4 in the next
    // round.
    const std::size_t n = std::min(data.size(), kPieceSize - used);
    std::memcpy(pieces_.back() + used, data.data(), n);
    size_ += n;
    data.remove_prefix(n);
  }
}

std::string OutputBuffer::Take() {
  std::string whole;
  whole.reserve(size_ + kRoomAround);
  // The string's pages are touched only as the copy reaches them, and each
  // piece goes as soon as it is copied.
  whole.resize_and_overwrite(size_, [this](char* out, std::size_t size) {
    std::size_t done = 0;
    for (char*& piece : pieces_) {
      const std::size_t n = std::min(size - done, kPieceSize);
      std::memcpy(out + done, piece, n);
      done += n;
      ::munmap(piece, kPieceSize);
      piece = nullptr;
    }
    return size;
  });
  pieces_.clear();
  size_ = 0;
  return whole;
}

std::string OutputBuffer::Copy() const {
  std::string whole;
  whole.reserve(size_);
  std::size_t left = size_;
  for (const char* piece : pieces_) {
    const std::size_t n = std::min(left, kPieceSize);
    whole.append(piece, n);
    left -= n;
  }
  return whole;
}

}  // namespace quenmar::util
