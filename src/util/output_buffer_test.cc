#include "util/output_buffer.h"

#include <string>

#include <gtest/gtest.h>

namespace quenmar::util {
namespace {

// Pieces are filled across their boundaries and handed over in order.
TEST(OutputBufferTest, KeepsTheBytesInOrderAcrossPieces) {
  std::string expected;
  OutputBuffer buffer;
  for (int i = 0; expected.size() < 2 * OutputBuffer::kPieceSize + 12345; ++i) {
    const std::string chunk(static_cast<std::size_t>(1000 + i % 7000), static_cast<char>('a' + i % 26));
    buffer.Append(chunk);
    expected += chunk;
  }
  EXPECT_EQ(buffer.size(), expected.size());
  EXPECT_EQ(buffer.Copy(), expected);
  EXPECT_EQ(buffer.size(), expected.size());
  EXPECT_EQ(buffer.Take(), expected);
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_EQ(buffer.Take(), "");

  buffer.Append("again");
  EXPECT_EQ(buffer.Take(), "again");
}

// A message built around the output (the failed instrumentation's error
// text) must not need a second copy of it.
TEST(OutputBufferTest, TakenOutputHasRoomForAMessageAroundIt) {
  OutputBuffer buffer;
  buffer.Append(std::string(OutputBuffer::kPieceSize + 10, 'x'));
  std::string taken = buffer.Take();
  const char* const data = taken.data();
  taken.insert(0, std::string(900, 'h'));
  taken.append("======");
  EXPECT_EQ(taken.data(), data) << "the output was copied";
  EXPECT_EQ(taken.size(), OutputBuffer::kPieceSize + 916);
}

}  // namespace
}  // namespace quenmar::util
