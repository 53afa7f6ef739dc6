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

}  // namespace
}  // namespace quenmar::util
