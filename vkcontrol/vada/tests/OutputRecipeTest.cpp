// Output recipes: copying values out of a record, the time-stamp and
// identity checks, and the real-time interface's conversions.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "utility/Log.h"
#include "vkcontrol/vada/BigEndian.h"
#include "vkcontrol/vada/OutputVariableRegistry.h"
#include "vkcontrol/vada/VADAOutputRecipe.h"
#include "vkcontrol/vada/VADARecipeFactory.h"
#include "vkcontrol/vada/tests/VadaTestSupport.h"

namespace {

using vada::VADAOutputRecipe;

// The fixture holds an initialised registry and one whole record of 3787 bytes; a recipe built on
// the registry finds its values in that record through the offsets of their ids. The tests compare
// the bytes a recipe copies out, what its time-stamp and identity checks remember from one call to
// the next, and the doubles the real-time form writes.
class OutputRecipeTest : public ::testing::Test {
 protected:
  OutputRecipeTest() : record(3787, 0) {
    registry.init();
    // The cast keeps the low eight bits, and as 7 is odd the pattern repeats only after 256 bytes.
    // A copy from a slightly wrong offset therefore shows: byte 248 holds 203, byte 249 holds 210.
    for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i * 7 + 3);
  }
  void setTimestamp(double t) { vada::be::putF64(record.data(), t); }
  int offset(const char* name) { return registry.getOffset(registry.getId(name)); }

  vada::OutputVariableRegistry registry;
  std::vector<uint8_t> record;
};

TEST_F(OutputRecipeTest, ReserializeCopiesTheRecipesBytesInOrder) {
  VADAOutputRecipe recipe(registry, {0, 6, 6, 84}, 1);
  EXPECT_EQ(recipe.getSize(), 8 + 48 + 48 + 1);
  std::vector<uint8_t> out(200, 0);
  ASSERT_EQ(recipe.reserialize(out.data(), record.data()), 105);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 8, record.begin()));
  EXPECT_TRUE(std::equal(out.begin() + 8, out.begin() + 56, record.begin() + 248));
  EXPECT_TRUE(std::equal(out.begin() + 56, out.begin() + 104, record.begin() + 248));  // listed twice
  // The single UINT8 follows 8 + 48 + 48 bytes, hence index 104; its source is offset 1668, the
  // place of id 84 in the record.
  EXPECT_EQ(out[104], record[1668]);

  VADAOutputRecipe empty(registry, {}, 1);
  EXPECT_EQ(empty.reserialize(out.data(), record.data()), 0);
}

// Every step is measured from the one before it, even if that one was reported: 5.026005 passes
// because it lies 0.008005 after 5.018, while from 5.008 the distance would be 0.018005.
// Reordering the steps changes the results.
TEST_F(OutputRecipeTest, TimestampChecks) {
  struct Step {
    double timestamp;
    int issue;  // -1 none
  };
  // A client at 125 Hz expects 0.008 s between records.
  const Step steps[] = {
      {5.0, -1},  // the first record only stores its time stamp
      {5.0, VADAOutputRecipe::TIMESTAMP_NOT_CHANGED},
      {5.008, -1},
      {5.018, VADAOutputRecipe::TIMESTAMP_NON_CONSECUTIVE},
      {5.026005, -1},  // within the 1e-5 s tolerance
      {4.0, -1},       // backwards
      {0.0, -1},       // dropped to 0
      {std::nan(""), -1},
  };
  VADAOutputRecipe recipe(registry, {0}, 3);
  utility::LogCapture capture;
  for (const Step& s : steps) {
    setTimestamp(s.timestamp);
    const auto issue = recipe.checkTimestamp(record.data(), 0.008);
    EXPECT_EQ(issue ? static_cast<int>(*issue) : -1, s.issue) << s.timestamp;
  }
  EXPECT_TRUE(capture.contains("VADAOutputRecipe 3 detected that the time stamp was not changed."));
  EXPECT_TRUE(capture.contains(
      "VADAOutputRecipe 3 detected that the time stamp was non-consecutive. Time stamp delta 0.010000, expected "
      "0.008000."));
}

TEST_F(OutputRecipeTest, IdenticalRecordsAreToldByTheWholeRecord) {
  VADAOutputRecipe recipe(registry, {6}, 1);
  utility::LogCapture capture;
  EXPECT_FALSE(recipe.isDataPackageIdentical(record.data()));  // the first only stores its digest
  EXPECT_TRUE(recipe.isDataPackageIdentical(record.data()));
  EXPECT_TRUE(capture.contains("VADAOutputRecipe detected that the whole data packet is identical. Discarding message."));
  // The recipe covers bytes 248 to 295 only, so a flipped bit in the last byte is noticed only if
  // the digest spans the whole record. The changed record then becomes the new reference, which is
  // why the next call reports it as identical.
  record[3786] ^= 1;  // a byte outside the recipe's own values
  EXPECT_FALSE(recipe.isDataPackageIdentical(record.data()));
  EXPECT_TRUE(recipe.isDataPackageIdentical(record.data()));

  // A fresh recipe never skips its first record.
  VADAOutputRecipe fresh(registry, {6}, 1);
  EXPECT_FALSE(fresh.isDataPackageIdentical(record.data()));
}

TEST_F(OutputRecipeTest, RealTimeRecipeWritesDoubles) {
  const auto recipe = vada::VADARecipeFactory::createMatlabOutputRecipe(registry);
  // Clears the fixture's pattern so that fields not set below read as 0.0, as safety_mode does at
  // 808.
  std::fill(record.begin(), record.end(), 0);
  vada::be::putI32(record.data() + offset("robot_mode"), -1);
  for (int j = 0; j < 6; ++j) vada::be::putI32(record.data() + offset("joint_mode") + 4 * j, 250 + j);
  // With the top bit set, a signed conversion would come out negative; the unsigned value is about
  // 2^63.
  vada::be::putU64(record.data() + offset("actual_digital_input_bits"), 0x8000000000000001ull);
  vada::be::putU32(record.data() + offset("runtime_state"), 4);
  vada::be::putI32(record.data() + offset("safety_status"), -7);
  for (int j = 0; j < 6; ++j)
    vada::be::putU32(record.data() + offset("actual_motor_commutation_position") + 4 * j, 0xFFFFFFF0u + j);
  vada::be::putF64(record.data() + offset("payload_inertia") + 40, 0.25);
  vada::be::putF64(record.data() + offset("speed_scaling"), 0.5);

  std::vector<uint8_t> out(1216, 0);
  ASSERT_EQ(recipe->reserialize(out.data(), record.data()), 1216);
  using vadatest::f64At;
  EXPECT_GE(f64At(out.data(), 680), 9223372036854775808.0);
  EXPECT_EQ(f64At(out.data(), 752), -1.0);
  for (int j = 0; j < 6; ++j) EXPECT_EQ(f64At(out.data(), 760 + 8 * j), 250.0 + j);  // 48 bytes, not 24
  EXPECT_EQ(f64At(out.data(), 808), 0.0);                                             // safety_mode
  EXPECT_EQ(f64At(out.data(), 888 + 8 * 5), 4294967285.0);  // unsigned commutation positions
  // In the record this value sits at 880. Widening robot_mode, joint_mode, safety_mode and the
  // commutation positions adds 4 + 24 + 4 + 24 bytes, which gives 936.
  EXPECT_EQ(f64At(out.data(), 936), 0.5);
  EXPECT_EQ(f64At(out.data(), 1048), 4.0);
  EXPECT_EQ(f64At(out.data(), 1104), -7.0);
  EXPECT_EQ(f64At(out.data(), 1168 + 40), 0.25);

  // A UINT8 variable has no double form: nothing written, logged.
  vada::VADAMatlabRecipe bytes(registry, {84, 0});
  utility::LogCapture capture;
  // Only the time stamp's 8 bytes count; the skipped variable leaves no gap.
  EXPECT_EQ(bytes.reserialize(out.data(), record.data()), 8);
  EXPECT_TRUE(capture.contains("reserialize - type unknown"));
}

}  // namespace
