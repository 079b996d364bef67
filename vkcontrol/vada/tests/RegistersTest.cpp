// The register file: ranges, bit layout, serialisation and concurrent bit
// writes.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/vada/GeneralPurposeRegisters.h"
#include "vkcontrol/vada/tests/VadaTestSupport.h"

namespace {

using vada::GeneralPurposeRegisters;

// The operation throws outsideOfAddressRangeException naming the number.
void expectOutOfRange(const std::function<void()>& op, int number) {
  try {
    op();
    // The call came back without throwing. This failure is not fatal, so the remaining ranges are
    // still tried; an exception of another type is not caught here and ends the test.
    ADD_FAILURE() << "no exception for " << number;
  } catch (const runtime_exception::outsideOfAddressRangeException& e) {
    // The text must carry the number the caller passed: setInputBitHigh(64) has to name 64, not
    // the absolute bit 128.
    EXPECT_EQ(std::string(e.what()), std::to_string(number) + " is outside of the acceptable address range.");
  }
}

TEST(GeneralPurposeRegisters, RangesAreCheckedAndLeaveTheRegistersAlone) {
  GeneralPurposeRegisters r;
  // Each bank has 128 bits, 48 integers and 48 doubles, so 127 and 47 are the last valid indexes
  // and 128 and 48 the first refused ones.
  r.setOutputBit(127, true);
  r.setOutputInt(47, -5);
  r.setOutputDouble(47, 2.5);
  r.setInputInt(47, 7);
  r.setInputDouble(47, -1.5);
  EXPECT_TRUE(r.getOutputBit(127));
  EXPECT_EQ(r.getOutputInt(47), -5);
  EXPECT_EQ(r.getOutputDouble(47), 2.5);
  EXPECT_EQ(r.getInputInt(47), 7);
  EXPECT_EQ(r.getInputDouble(47), -1.5);

  expectOutOfRange([&] { r.setOutputBit(128, true); }, 128);
  expectOutOfRange([&] { r.setOutputInt(48, 1); }, 48);
  expectOutOfRange([&] { r.setOutputDouble(48, 1.0); }, 48);
  expectOutOfRange([&] { r.getOutputBit(128); }, 128);
  expectOutOfRange([&] { r.getOutputInt(48); }, 48);
  expectOutOfRange([&] { r.getOutputDouble(48); }, 48);
  expectOutOfRange([&] { r.getInputBit(128); }, 128);
  expectOutOfRange([&] { r.getInputInt(48); }, 48);
  expectOutOfRange([&] { r.getInputDouble(48); }, 48);
  // Words cover only bits 0-63, 32 at a time, so 0 and 1 are the valid word numbers.
  expectOutOfRange([&] { r.setInputBitWord(2, 1); }, 2);
  expectOutOfRange([&] { r.setInputBitHigh(64, true); }, 64);
  expectOutOfRange([&] { r.setInputInt(48, 1); }, 48);
  expectOutOfRange([&] { r.setInputDouble(48, 1.0); }, 48);
  // Unlike the throwing setters, this one reports a bad index through its result.
  EXPECT_FALSE(r.trySetInputBit(128, true));
  EXPECT_TRUE(r.trySetInputBit(127, true));
  EXPECT_TRUE(r.getInputBit(127));
  // Bit 127 is bit 127 - 64 = 63 of the high group.
  EXPECT_EQ(r.getInputBitsHigh(), uint64_t{1} << 63);
  EXPECT_EQ(r.getOutputInt(47), -5);  // unchanged by the refused calls

  // The start values differ from the expected ones, so an overload that left its argument
  // untouched would be noticed.
  bool b = false;
  int32_t i = 0;
  double d = 0.0;
  r.getOutputBit(127, b);
  r.getInputInt(47, i);
  r.getInputDouble(47, d);
  EXPECT_TRUE(b);
  EXPECT_EQ(i, 7);
  EXPECT_EQ(d, -1.5);
}

TEST(GeneralPurposeRegisters, BitWordsHighBitsAndPeeks) {
  GeneralPurposeRegisters r;
  // Word 1 forms the upper half of the low group: 0x80000001 shifted by 32, joined with 4, gives
  // 0x8000000100000004.
  r.setInputBitWord(1, 0x80000001u);
  r.setInputBitWord(0, 0x00000004u);
  EXPECT_EQ(r.getInputBitsLow(), 0x8000000100000004ull);
  r.setInputBitWord(0, 0);  // the other word stays
  EXPECT_EQ(r.getInputBitsLow(), 0x8000000100000000ull);
  EXPECT_TRUE(r.getInputBit(32));
  EXPECT_TRUE(r.getInputBit(63));
  r.setInputBitHigh(0, true);
  EXPECT_TRUE(r.getInputBit(64));
  EXPECT_EQ(r.getInputBitsHigh(), 1u);
  EXPECT_TRUE(r.peekInputBit(64));
  EXPECT_FALSE(r.peekInputBit(0));
  // Bits 100 and 164 share the remainder 36 when divided by 64, so the later peek at 164 finds
  // this bit.
  r.setOutputBit(100, true);
  EXPECT_TRUE(r.peekOutputBit(100));
  EXPECT_TRUE(r.peekOutputBit(164));  // beyond the table: bits 64-127 at n mod 64, never outside
}

TEST(GeneralPurposeRegisters, SerializeWritesBothBanksBigEndian) {
  GeneralPurposeRegisters r;
  r.setOutputBit(40, true);    // bit 8 of word 1
  r.setOutputBit(64, true);    // the first one-byte field
  r.setOutputBit(63, true);    // never a one-byte field: bit 31 of word 1
  r.setOutputInt(0, -2);
  r.setOutputDouble(47, 1.0);
  r.setInputBitWord(0, 0x01020304u);
  r.setInputBitHigh(63, true);
  r.setInputInt(47, 0x11223344);
  r.setInputDouble(0, -1.0);

  // One extra byte holds a marker that must survive a write of exactly 1296 bytes.
  uint8_t out[1296 + 1];
  out[1296] = 0x5A;
  ASSERT_EQ(r.serialize(out), 1296);
  EXPECT_EQ(out[1296], 0x5A);  // nothing beyond
  using vadatest::f64At;
  using vadatest::i32At;
  using vadatest::u32At;
  // A bank takes 648 bytes: two bit words in 0-7, bits 64-127 as single bytes in 8-71, 48 integers
  // in 72-263 and 48 doubles in 264-647.
  EXPECT_EQ(u32At(out, 0), 0u);
  EXPECT_EQ(u32At(out, 4), 256u | 0x80000000u);
  EXPECT_EQ(out[8], 1);  // output bit 64
  for (int k = 1; k < 64; ++k) ASSERT_EQ(out[8 + k], 0) << k;
  EXPECT_EQ(i32At(out, 72), -2);
  EXPECT_EQ(f64At(out, 264 + 8 * 47), 1.0);
  // The input bank starts at 648.
  EXPECT_EQ(u32At(out, 648), 0x01020304u);
  EXPECT_EQ(out[648 + 8 + 63], 1);
  EXPECT_EQ(i32At(out, 648 + 72 + 4 * 47), 0x11223344);
  EXPECT_EQ(f64At(out, 648 + 264), -1.0);
  // The double -1.0 begins with 0xBF in big-endian order, which confirms the byte order without
  // going through the decoding helper.
  EXPECT_EQ(out[648 + 264], 0xBF);
}

// Two threads setting and clearing different bits of one 64-bit group never
// undo one another.
TEST(GeneralPurposeRegisters, ConcurrentBitWritesAreNotLost) {
  // Threads a, b and e share the low input group, c and d the high output group. A setter that
  // read the group, changed it and stored it without atomicity could bring back a neighbour's old
  // bit.
  GeneralPurposeRegisters r;
  constexpr int kRounds = 20000;
  auto toggler = [&](uint32_t bit, bool input) {
    for (int i = 0; i < kRounds; ++i) {
      if (input) {
        r.trySetInputBit(bit, true);
        r.trySetInputBit(bit, false);
      } else {
        r.setOutputBit(bit, true);
        r.setOutputBit(bit, false);
      }
    }
    // The last write of each toggler sets its bit, so a bit found clear afterwards was undone by
    // another thread.
    if (input)
      r.trySetInputBit(bit, true);
    else
      r.setOutputBit(bit, true);
  };
  std::thread a(toggler, 3, true), b(toggler, 40, true), c(toggler, 70, false), d(toggler, 71, false);
  std::thread e([&] {
    // The mask 0x100 is bit 8 of word 1, that is bit 40. Reading and writing are separate steps
    // here, so this thread may overwrite b's last value; for that reason bit 40 is not checked at
    // the end.
    for (int i = 0; i < kRounds; ++i) r.setInputBitWord(1, r.getInputBit(40) ? 0x100u : 0u);
  });
  a.join();
  b.join();
  c.join();
  d.join();
  e.join();
  EXPECT_TRUE(r.getInputBit(3));  // the word writes of bits 32-63 never touched bits 0-31
  EXPECT_TRUE(r.getOutputBit(70));
  EXPECT_TRUE(r.getOutputBit(71));
}

}  // namespace
