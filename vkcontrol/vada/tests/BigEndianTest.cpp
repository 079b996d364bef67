#include "vkcontrol/vada/BigEndian.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Fields are written most significant byte first and read back to the same
// bits, doubles as their IEEE 754 bits (signed zero, infinity and a NaN's
// payload included), at any offset of the buffer.
TEST(BigEndian, FieldsAreMostSignificantByteFirstAndReadBackExactly) {
  uint8_t buffer[11] = {};
  vada::be::putU64(buffer + 3, 0x0102030405060708ull);
  const uint8_t expected[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(buffer[3 + i], expected[i]) << i;
  EXPECT_EQ(buffer[2], 0);
  EXPECT_EQ(vada::be::getU64(buffer + 3), 0x0102030405060708ull);

  vada::be::putF64(buffer + 1, 1.0);
  EXPECT_EQ(buffer[1], 0x3F);
  EXPECT_EQ(buffer[2], 0xF0);
  for (int i = 3; i < 9; ++i) EXPECT_EQ(buffer[i], 0) << i;
  for (double v : {-0.0, 2.5e-310, -std::numeric_limits<double>::infinity(), 0.1}) {
    vada::be::putF64(buffer, v);
    const double back = vada::be::getF64(buffer);
    EXPECT_EQ(std::signbit(back), std::signbit(v));
    EXPECT_EQ(back, v);
  }
  const uint64_t nanBits = 0x7FF800000000ABCDull;
  vada::be::putU64(buffer, nanBits);
  EXPECT_EQ(vada::be::getU64(buffer), nanBits);
  EXPECT_EQ(buffer[0], 0x7F);
  EXPECT_EQ(buffer[7], 0xCD);

  vada::be::putU32(buffer, 0xA1B2C3D4u);
  EXPECT_EQ(buffer[0], 0xA1);
  EXPECT_EQ(buffer[3], 0xD4);
  EXPECT_EQ(vada::be::getI32(buffer), static_cast<int32_t>(0xA1B2C3D4u));
}

}  // namespace
