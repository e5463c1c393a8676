/*
 * Exercises the growable AutoBuffer and the fixed-size PtrBuffer. The checks cover how capacity
 * grows, how each kind of write moves the length and the position, and how a PtrBuffer stops at
 * its maximum.
 */
#include "jot/auto_buffer.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Capacity grows in steps of the constructor's unit. Byte 129 raises it from 128 to 256, and the
// bytes between the length and the capacity read as zero.
TEST(AutoBuffer, GrowsByUnitsAndZeroesNewBytes) {
  vela::comm::AutoBuffer buffer(128);
  std::vector<char> data(128, 'x');
  buffer.Write(data.data(), data.size());
  EXPECT_EQ(buffer.Capacity(), 128u);  // a whole unit takes one
  buffer.Write(data.data(), 1);
  EXPECT_EQ(buffer.Capacity(), 256u);
  EXPECT_EQ(buffer.Length(), 129u);
  EXPECT_EQ(buffer.Pos(), 129u);
  const auto* bytes = static_cast<const unsigned char*>(buffer.Ptr());
  for (size_t i = 129; i < 256; ++i) ASSERT_EQ(bytes[i], 0) << i;
}

// AllocWrite(10) extends the length from 2 to 12 while the position stays at 2. With false, it
// reserves capacity for at least 2 + 100 bytes but leaves the length alone.
TEST(AutoBuffer, AllocWriteKeepsThePosition) {
  vela::comm::AutoBuffer buffer;
  buffer.Write("ab", 2);
  buffer.AllocWrite(10);
  EXPECT_EQ(buffer.Length(), 12u);
  EXPECT_EQ(buffer.Pos(), 2u);
  buffer.AllocWrite(100, false);
  EXPECT_EQ(buffer.Length(), 12u);
  EXPECT_GE(buffer.Capacity(), 102u);
}

TEST(PtrBuffer, NeverWritesPastItsMaximum) {
  std::vector<char> memory(110, '#');
  vela::comm::PtrBuffer buffer(memory.data(), 0, 100);
  // With length 95 and maximum 100, only 5 of the 10 bytes fit, so "01234" lands and memory[100]
  // keeps '#'.
  buffer.Length(95, 95);
  buffer.Write("0123456789", 10);
  EXPECT_EQ(buffer.Length(), 100u);
  EXPECT_EQ(buffer.Pos(), 100u);
  EXPECT_EQ(std::memcmp(memory.data() + 95, "01234", 5), 0);
  EXPECT_EQ(memory[100], '#');
}

TEST(PtrBuffer, PositionedWriteLeavesThePosition) {
  char memory[16] = {};
  vela::comm::PtrBuffer buffer(memory, 0, sizeof memory);
  // A write at offset 8 raises the length to 8 + 4 = 12 but does not move the position.
  buffer.Write("abcd", 4, 8);
  EXPECT_EQ(buffer.Pos(), 0u);
  EXPECT_EQ(buffer.Length(), 12u);
  EXPECT_EQ(std::memcmp(memory + 8, "abcd", 4), 0);
  buffer.Write(nullptr, 4);  // nothing to copy from
  EXPECT_EQ(buffer.Pos(), 0u);
  // At the end nothing is copied but the length reaches it; past it, nothing.
  buffer.Write("ef", 2, 16);
  EXPECT_EQ(buffer.Length(), 16u);
  buffer.Length(0, 0);
  // Offset 17 lies past the 16-byte maximum, so the reset length of 0 stays.
  buffer.Write("ef", 2, 17);
  EXPECT_EQ(buffer.Length(), 0u);
}

}  // namespace
