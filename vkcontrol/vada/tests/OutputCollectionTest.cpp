// The per-cycle output record: every source lands big-endian at its offset,
// the computed bit fields, the time-stamp warnings and the external axes.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"
#include "vkcontrol/actin/external_axes/ExternalAxesBus.h"
#include "vkcontrol/actin/external_axes/IExternalAxesBusImpl.h"
#include "vkcontrol/actin/wrapper/tests/FakeAxisGroup.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/kinematics/Momentum.h"
#include "vkcontrol/vada/RTDataExchange.h"
#include "vkcontrol/vada/RTOutputData.h"
#include "vkcontrol/vada/tests/VadaTestSupport.h"

namespace {

using ::testing::_;
using ::testing::Return;
using ::testing::ReturnRef;
using vadatest::f64At;
using vadatest::i32At;
using vadatest::u32At;
using vadatest::u64At;

// Component j is base + j, so the expected last component is base + 5 and a swapped or shifted
// element shows.
math::Vector6d v6(double base) { return math::Vector6d(base, base + 1, base + 2, base + 3, base + 4, base + 5); }

class OutputCollectionTest : public ::testing::Test {
 protected:
  std::vector<uint8_t> collect() {
    // The buffer is 16 bytes longer than the record and filled with a marker, so that writing past
    // the end changes a byte the loop below checks.
    std::vector<uint8_t> record(3787 + 16, 0xEE);
    // The state is handed to every call and lives as long as the fixture, so each record is
    // compared with the one before it.
    EXPECT_EQ(vada::collectRTOutputData(*machine.arm.dynamics, machine, hub, record.data(), state), 3787);
    for (size_t i = 3787; i < record.size(); ++i) EXPECT_EQ(record[i], 0xEE) << "written past the record";
    record.resize(3787);
    return record;
  }

  vadatest::MockArm arm;
  vadatest::FakeMachine machine{&arm.device};
  vadatest::RecordingMessageQueue messages;
  vada::RTDataExchange hub{machine, *machine.arm.dynamics, messages};
  vada::RTOutputCollectionState state;
};

TEST_F(OutputCollectionTest, SourcesLandAtTheirOffsets) {
  dev::MockRealRobotDevice& d = arm.device;
  // 7.0 is more than one turn of about 6.283 rad. The record has to carry the total angle, not one
  // wrapped into a single turn.
  const math::Q targetQ(math::Vector6d(0.1, -0.2, 0.3, -0.4, 0.5, 7.0));  // a joint beyond one turn
  const math::Q actualQ(math::Vector6d(0.2, -1.0, 1.5, -0.5, 1.2, 0.3));
  const math::Vector6d actualQd(0.1, 0.2, 0.3, 0.0, 0.0, 0.0);
  ON_CALL(d, getTime()).WillByDefault(Return(12.5));
  ON_CALL(d, getTargetJointPositions(1)).WillByDefault(Return(targetQ));
  ON_CALL(d, getActualJointPositions()).WillByDefault(Return(actualQ));
  ON_CALL(d, getActualJointSpeeds()).WillByDefault(Return(actualQd));
  ON_CALL(d, getTargetCurrents()).WillByDefault(Return(v6(10)));
  ON_CALL(d, getActualTcpPose()).WillByDefault(Return(math::Vector6d(0.4, 0.1, 0.3, 0.0, 3.14159, 0.0)));
  ON_CALL(d, getTcpWrench()).WillByDefault(Return(v6(20)));
  ON_CALL(d, getDigitalInputBits()).WillByDefault(Return(196609u));
  ON_CALL(d, getDigitalOutputBits()).WillByDefault(Return(0x30005u));
  ON_CALL(d, getControllerTimer()).WillByDefault(Return(0.75));
  ON_CALL(d, getJointMode(_)).WillByDefault([](int j) { return 250 + j; });
  ON_CALL(d, getReportedSafetyMode()).WillByDefault(Return(6));
  ON_CALL(d, getSafetyMode()).WillByDefault(Return(19));
  ON_CALL(d, getActiveCommandMode()).WillByDefault(Return(uint8_t{0x21}));
  ON_CALL(d, getScbPendingCommand()).WillByDefault(Return(0x1FF));  // one byte of it
  ON_CALL(d, getMainVoltage()).WillByDefault(Return(48.0));
  ON_CALL(d, getStandardAnalogInputDomain(0)).WillByDefault(Return(1));
  ON_CALL(d, getAnalogOutputDomain(1)).WillByDefault(Return(1));
  ON_CALL(d, getToolAnalogInputDomain(1)).WillByDefault(Return(1));
  ON_CALL(d, getEuromapInputBits()).WillByDefault(Return(0xDEADBEEFu));
  ON_CALL(d, getEuromapVoltage()).WillByDefault(Return(24.0));
  ON_CALL(d, getToolVoltage()).WillByDefault(Return(-12));
  // The inputs are asked one by one and gathered into a bit field: 1 and 6 give 2 + 64 = 0x42.
  ON_CALL(d, getConfigurableDigitalInput(_)).WillByDefault([](unsigned k) { return k == 1 || k == 6 ? 1 : 0; });
  // The other outputs answer -1, which must not count as set. Testing for non-zero would turn on
  // all the bits instead of 0x80 alone.
  ON_CALL(d, getConfigurableDigitalOutput(_)).WillByDefault([](unsigned k) { return k == 7 ? 1 : -1; });
  ON_CALL(d, getGearTorsions()).WillByDefault(Return(v6(30)));
  ON_CALL(d, getTcp()).WillByDefault(Return(math::Transform3d(math::Vector6d(0, 0, 0.1, 0, 0, 0))));
  ON_CALL(d, getToolDigitalOutputMode(1)).WillByDefault(Return(3));
  runtime::Setpoint setpoint;
  setpoint.targetCode = 7;
  setpoint.originDetail = {-3, 0, 0};
  ON_CALL(d, getLastCommand()).WillByDefault(Return(setpoint));
  ON_CALL(d, getEncoderCount(1)).WillByDefault(Return(-9));
  ON_CALL(d, getRobotEnergy()).WillByDefault(Return(3.5));
  ON_CALL(d, getJointTorquesFromCurrents()).WillByDefault(Return(v6(40)));
  arm.stops.setSafetyMode(3);  // the stop accessor reports a stop: bit 10

  machine.speedScaling = 0.25;
  machine.targetSpeedFraction = 0.5;
  machine.runState = 2;
  machine.programRunning = true;
  machine.environment.controlMode.mode = runtime::control_mode::FREEDRIVE;
  machine.environment.payload = configuration::PayloadData(1.5, math::Vector3d(0.0, 0.0, 0.05), v6(0.01));
  machine.environment.programLoaded = true;
  machine.environment.currentLine = 42;
  // Bit 40 falls into the second 32-bit word of the output registers, at position 40 - 32 = 8,
  // hence the 256 expected below.
  machine.registers.setOutputBit(40, true);
  machine.registers.setInputDouble(47, -2.0);

  const std::vector<uint8_t> r = collect();
  EXPECT_EQ(f64At(r.data(), 0), 12.5);
  for (int j = 0; j < 6; ++j) EXPECT_EQ(f64At(r.data(), 8 + 8 * j), targetQ.getTotalAngle(j));  // total angles
  // Element 5 of the target currents: five doubles of 8 bytes after offset 152, with the value 10
  // + 5.
  EXPECT_EQ(f64At(r.data(), 152 + 40), 15.0);
  EXPECT_EQ(f64At(r.data(), 248 + 8), -1.0);
  EXPECT_EQ(f64At(r.data(), 536 + 8), 21.0);
  const uint8_t inputBits[8] = {0, 0, 0, 0, 0, 3, 0, 1};
  // Comparing raw bytes checks the byte order directly, without going through the reading helpers.
  // The 32-bit value is widened to 64 bits in the record.
  EXPECT_EQ(std::memcmp(r.data() + 680, inputBits, 8), 0);
  EXPECT_EQ(f64At(r.data(), 736), 0.75);
  EXPECT_EQ(f64At(r.data(), 744), 2.0);
  EXPECT_EQ(i32At(r.data(), 752), 4);  // POWER_ON as reported
  for (int j = 0; j < 6; ++j) EXPECT_EQ(i32At(r.data(), 756 + 4 * j), 250 + j);
  EXPECT_EQ(i32At(r.data(), 780), 6);
  EXPECT_EQ(u32At(r.data(), 856), 0u);
  EXPECT_EQ(f64At(r.data(), 880), 0.25);
  EXPECT_EQ(f64At(r.data(), 888), 0.5);
  // Elbow position and speed are compared with the kinematics functions themselves, using
  // calibrated links and actual joint values. The test thus checks inputs and offsets, not the
  // formulas.
  const kinematics::CalibLinks links = machine.arm.model->getCalibratedLinks();
  // The first cycle's momentum is taken against the actual positions.
  EXPECT_EQ(f64At(r.data(), 896),
            kinematics::computeMomentum(machine.arm.link, *machine.arm.model, targetQ, actualQ, math::Transform3d(),
                                        math::Vector3d(), 0.0, 0.002));
  // The one-byte command mode is widened to a 32-bit field.
  EXPECT_EQ(u32At(r.data(), 904), 0x21u);
  // 0x1FF was returned, and only its low byte is kept.
  EXPECT_EQ(u32At(r.data(), 908), 0xFFu);
  EXPECT_EQ(f64At(r.data(), 912), 48.0);
  EXPECT_EQ(u64At(r.data(), 984), 0x30005u);
  EXPECT_EQ(u32At(r.data(), 992), 2u);
  const math::Vector3d elbow = kinematics::forwardKinematicsElbow(actualQ, links).translation;
  const math::Vector3d elbowSpeed = kinematics::elbowPosition(actualQ, actualQd, links);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(f64At(r.data(), 996 + 8 * i), elbow[i]);
    EXPECT_EQ(f64At(r.data(), 1020 + 8 * i), elbowSpeed[i]);
  }
  EXPECT_EQ(i32At(r.data(), 1044), 19);
  EXPECT_EQ(u32At(r.data(), 1048), 0x7u);               // power on, program running, control state 1
  // Safety mode 6 contributes 0xA0, as in the table of the next test. The stop bit comes from a
  // separate source and is combined with it.
  EXPECT_EQ(u32At(r.data(), 1052), 0xA0u | (1u << 10));  // safety mode 6, and the stop
  // Analog input 0 and analog output 1 were put in domain 1, which together gives 1 + 8 = 9.
  EXPECT_EQ(u32At(r.data(), 1056), 0x9u);
  EXPECT_EQ(u32At(r.data(), 1100), 0xDEADBEEFu);
  EXPECT_EQ(f64At(r.data(), 1108), 24.0);
  // Only tool analog input 1 is in domain 1, so bit 1 is set.
  EXPECT_EQ(u32At(r.data(), 1128), 0x2u);
  EXPECT_EQ(i32At(r.data(), 1148), -12);
  EXPECT_EQ(u64At(r.data(), 1192), 0x42u);
  EXPECT_EQ(u64At(r.data(), 1200), 0x80u);
  EXPECT_EQ(f64At(r.data(), 1528 + 40), 35.0);
  const uint8_t hwOl[12] = {0xBF, 0xF0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(r.data() + 1576, hwOl, 12), 0);
  EXPECT_EQ(f64At(r.data(), 1588), 1.5);
  EXPECT_EQ(f64At(r.data(), 1596 + 16), 0.05);
  // The tool offset went through a transform and back, so a tiny rounding error is allowed here
  // where the copied values must match exactly.
  EXPECT_NEAR(f64At(r.data(), 1620 + 16), 0.1, 1e-15);
  // A single byte. Fields are packed without padding, so later 32-bit values sit at odd offsets
  // such as 1675 and 3015.
  EXPECT_EQ(r[1670], 3);
  EXPECT_EQ(u32At(r.data(), 1675), 256u);  // output bit 40
  EXPECT_EQ(f64At(r.data(), 2959), -2.0);  // input double register 47
  EXPECT_EQ(f64At(r.data(), 2967 + 40), 5.01);
  EXPECT_EQ(i32At(r.data(), 3015), 7);
  EXPECT_EQ(i32At(r.data(), 3019), -3);
  EXPECT_EQ(u32At(r.data(), 3023), 42u);
  EXPECT_EQ(i32At(r.data(), 3031), -9);
  for (int i = 0; i < 4 * 48; ++i) ASSERT_EQ(r[3035 + i], 0) << "custom " << i;
  EXPECT_EQ(i32At(r.data(), 3467), 1);  // the default compliance result without a checker
  EXPECT_EQ(i32At(r.data(), 3471), -1);
  // Twelve doubles: six target positions from 3527 and six actual positions from 3575. With no
  // axes configured they must be written as zeros, not left at the marker value.
  for (int i = 0; i < 96; ++i) ASSERT_EQ(r[3527 + i], 0) << "external axes " << i;
  EXPECT_EQ(u32At(r.data(), 3623), 1u);
  EXPECT_EQ(f64At(r.data(), 3627), 3.5);
  EXPECT_EQ(f64At(r.data(), 3739 + 40), 45.0);

  // A program whose start is pending reports no line.
  machine.startPending = true;
  // The program is still loaded and its line is still 42, so the pending start alone turns the
  // reported line into 0.
  EXPECT_EQ(u32At(collect().data(), 3023), 0u);
}

TEST(SafetyStatusBits, EverySafetyMode) {
  // The index is the safety mode. Modes without a status bit give 0, and so does the negative mode
  // checked after the loop.
  const uint32_t expected[24] = {0,     0x1,  0x2, 0x4, 0x8, 0x10, 0xA0, 0xC0, 0x100, 0x200, 0,    0,
                                 0,     0,    0,   0x80, 0,  0x80, 0,    0,    0x80,  0,     0,    0};
  for (int mode = 0; mode < 24; ++mode) EXPECT_EQ(vada::safetyStatusBitsOf(mode), expected[mode]) << mode;
  EXPECT_EQ(vada::safetyStatusBitsOf(-1), 0u);
}

TEST_F(OutputCollectionTest, TimeStampWarnings) {
  utility::LogCapture capture;
  ON_CALL(arm.device, getTime()).WillByDefault(Return(1.0));
  collect();  // the first record compares with itself
  EXPECT_TRUE(capture.contains("collectRTOutputData() - time stamp not changed: 1.000000"));
  // Only entries added from here on are searched, because the warning above stays in the capture.
  const size_t first = capture.entries().size();
  // A step of one 0.002 s cycle is the normal case and must log nothing.
  ON_CALL(arm.device, getTime()).WillByDefault(Return(1.002));
  collect();
  for (size_t i = first; i < capture.entries().size(); ++i)
    EXPECT_EQ(capture.entries()[i].text.find("collectRTOutputData()"), std::string::npos);
  // 1.006 - 1.002 = 0.004, two cycles instead of one, as if a record had been missed.
  ON_CALL(arm.device, getTime()).WillByDefault(Return(1.006));
  collect();
  EXPECT_TRUE(capture.contains("collectRTOutputData() - Non-consecutive time stamp: 1.006000 with diff 0.004000"));
  // Going from 1.006 to 0 is a jump and the second collect repeats the stamp, so both warnings
  // would be due if 0 were checked.
  ON_CALL(arm.device, getTime()).WillByDefault(Return(0.0));
  const size_t beforeZero = capture.entries().size();
  collect();
  collect();  // a time stamp of 0 is never checked
  for (size_t i = beforeZero; i < capture.entries().size(); ++i)
    EXPECT_EQ(capture.entries()[i].text.find("collectRTOutputData()"), std::string::npos);
}

// A time stamp that stays (no new arm state, as while the bus is lost and
// the cycle runs on its time-outs) is logged the first time, then at most
// once a second.
TEST_F(OutputCollectionTest, AnUnchangedTimeStampIsLoggedFirstThenAtMostOnceASecond) {
  utility::LogCapture capture;
  ON_CALL(arm.device, getTime()).WillByDefault(Return(2.0));
  // Started before the first record, so the measured time covers every line the loop can log.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i) collect();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  const size_t lines = capture.count("collectRTOutputData() - time stamp not changed: 2.000000");
  EXPECT_GE(lines, 1u);
  // One line at once, plus one for each full second the 200 records took. On a fast machine that
  // is just one, on a slow one the limit grows with the time.
  EXPECT_LE(lines, 1u + static_cast<size_t>(seconds.count()));
  // The next line, a second after the first, counts those left out.
  EXPECT_TRUE(vktest::waitFor(
      [&] {
        // The summary is written from within a collect, so the wait has to keep collecting.
        // Waiting without it would not make the line appear.
        collect();
        // The opening bracket tells the line with the count of omitted reports from the plain
        // first line.
        return capture.contains("collectRTOutputData() - time stamp not changed: 2.000000 (");
      },
      std::chrono::seconds(5)));
  EXPECT_TRUE(capture.contains("more since the last report)"));
}

// An external-axes implementation whose positions the test sets.
class FixedAxesImpl : public actin::external_axes::IExternalAxesBusImpl {
 public:
  void start() override {}
  void stop() override {}
  void getLiveAxes(bool (&live)[6]) const override {
    for (bool& l : live) l = true;
  }
  // The parameters are references to arrays of six, so the size of the member array, 48 bytes,
  // fits exactly.
  void getTargetPositions(double (&p)[6]) const override { std::memcpy(p, target, sizeof target); }
  void setTargetPositions(const double (&p)[6]) override { std::memcpy(target, p, sizeof target); }
  void getActualPositions(double (&p)[6]) const override { std::memcpy(p, actual, sizeof actual); }
  void getCommandWords(std::int32_t (&w)[6]) const override { std::memset(w, 0, sizeof w); }
  void setCommandWords(const std::int32_t (&)[6]) override {}
  void getStatusWords(std::int32_t (&w)[6]) const override { std::memset(w, 0, sizeof w); }
  void getMotionStatusWords(std::uint32_t (&w)[6]) const override { std::memset(w, 0, sizeof w); }
  void getAxisErrorCodes(std::int32_t (&c)[6]) const override { std::memset(c, 0, sizeof c); }
  void getLastReceivedTimestamps(std::uint64_t (&t)[6]) const override { std::memset(t, 0, sizeof t); }
  void getPrivilegeSets(std::uint64_t (&p)[6]) const override { std::memset(p, 0, sizeof p); }
  void send() override {}
  void receive() override {}

  // Targets are positive and actual positions negative, so mixing up the two blocks of the record
  // would be noticed.
  double target[6] = {1, 2, 3, 4, 5, 6};
  double actual[6] = {-1, -2, -3, -4, -5, -6};
};

// Groups whose position list the test can cut short.
class ShortAxisGroup : public actin::testing::FakeAxisGroup {
 public:
  std::vector<double> getGroupJointPositions(const std::string& group) const override {
    std::vector<double> q = FakeAxisGroup::getGroupJointPositions(group);
    // Drops the last position of the chosen group but leaves its axis list alone, so the two lists
    // differ in length.
    if (group == shortGroup && !q.empty()) q.pop_back();
    return q;
  }
  std::string shortGroup;
};

class ExternalAxesTest : public ::testing::Test {
 protected:
  ExternalAxesTest() {
    // The constructor body runs after all members are built, so these references point to finished
    // objects. It also means machine and hub were built before the answers were set.
    ON_CALL(device, getRobotMode()).WillByDefault(ReturnRef(robotMode));
    ON_CALL(device, getSafetyStopAccessor()).WillByDefault(ReturnRef(stops));
    ON_CALL(device, getExternalAxesBus()).WillByDefault(ReturnRef(bus));
    ON_CALL(device, getAxisGroup()).WillByDefault(ReturnRef(groups));
  }
  std::vector<uint8_t> collect() {
    std::vector<uint8_t> record(3787, 0);
    vada::collectRTOutputData(*machine.arm.dynamics, machine, hub, record.data(), state);
    return record;
  }

  // The device hands out references to these four objects, so they are declared before it and
  // outlive it.
  dev::SimulationRobotMode robotMode;
  dev::SimulationSafetyStopAccessor stops;
  actin::ExternalAxesBus bus;
  ShortAxisGroup groups;
  ::testing::NiceMock<dev::MockRobotDevice> device;  // not an arm: the arm-only values are zero
  vadatest::FakeMachine machine{&device};
  vadatest::RecordingMessageQueue messages;
  vada::RTDataExchange hub{machine, *machine.arm.dynamics, messages};
  vada::RTOutputCollectionState state;
};

TEST_F(ExternalAxesTest, BusAndAxisGroupsAddUp) {
  // Also covers the values only an arm can supply: the device here is a plain robot device, so
  // they have to come out as zeros.
  std::vector<uint8_t> r = collect();  // the null bus and no groups: zeros
  for (int i = 0; i < 96; ++i) ASSERT_EQ(r[3527 + i], 0);
  EXPECT_EQ(f64At(r.data(), 152), 0.0);  // no arm: no target currents

  auto impl = std::make_unique<FixedAxesImpl>();
  bus.setImplementation(std::move(impl));
  bus.enable(false);
  groups.addGroup("rail");
  // The last argument is the external axis the group's axis is added to, here axis 1 and below
  // axis 3.
  groups.addAxis("rail", "x", {}, 1).position = 0.5;
  groups.addAxis("rail", "y", {}, 3).position = 0.25;
  r = collect();
  // Bus and group are summed for each axis: 2 + 0.5 = 2.5 and 4 + 0.25 = 4.25. The actual
  // positions get the same amounts: -2 + 0.5 = -1.5 and -4 + 0.25 = -3.75.
  const double target[6] = {1, 2.5, 3, 4.25, 5, 6};
  const double actual[6] = {-1, -1.5, -3, -3.75, -5, -6};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(f64At(r.data(), 3527 + 8 * i), target[i]) << i;
    EXPECT_EQ(f64At(r.data(), 3575 + 8 * i), actual[i]) << i;
  }
}

TEST_F(ExternalAxesTest, GroupsOutsideTheSixAxesAreSkipped) {
  utility::LogCapture capture;
  groups.addGroup("wide");
  // Index 9 would land beyond the six values of the block. Only this entry is dropped, and the
  // axis after it in the same group still counts.
  groups.addAxis("wide", "far", {}, 9).position = 7.0;  // index outside 0-5
  groups.addAxis("wide", "near", {}, 0).position = 0.5;
  groups.addGroup("cut");
  groups.addAxis("cut", "a", {}, 2).position = 1.0;
  groups.addAxis("cut", "b", {}, 4).position = 2.0;
  // The list now holds 1.0 alone for the two indices 2 and 4. Axis 2 still gets its value, while
  // axis 4 has none and stays 0.
  groups.shortGroup = "cut";  // fewer positions than indices
  const std::vector<uint8_t> r = collect();
  // No bus implementation is set in this test, so the values come from the groups alone.
  EXPECT_EQ(f64At(r.data(), 3527), 0.5);
  EXPECT_EQ(f64At(r.data(), 3527 + 16), 1.0);
  EXPECT_EQ(f64At(r.data(), 3527 + 32), 0.0);
  EXPECT_TRUE(capture.contains("has an entry outside the six external axes"));
}

}  // namespace
