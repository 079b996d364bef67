// The hmc commands against the simulated arm on the sample configuration:
// their reply packages byte by byte and their answers.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "driverH5/dev/tests/MockRobotDevice.h"
#include "driverH5/safety/Setup.h"
#include "vkcontrol/guicomm/SafetyPackages.h"
#include "vkcontrol/guicomm/hmc/HMCCompliance.h"
#include "vkcontrol/guicomm/hmc/tests/HmcTestSupport.h"
#include "vkcontrol/kinematics/InverseKinematics.h"
#include "vkcontrol/kinematics/Kinematics.h"

namespace {

using hmctest::f64;
using hmctest::i32;
using hmctest::point;
using hmctest::six;
using hmctest::u32;

// Joint angles in radians. Some command lines in this file spell out the same six numbers as text,
// so a change here must be made there too.
const math::Vector6d kHome(0.0, -1.57, 1.2, -1.2, -1.57, 0.3);

// GoogleTest builds a new fixture for each test, so joint positions set on the rig in one test do
// not reach the next.
class HmcCommandsTest : public ::testing::Test {
 protected:
  hmctest::HmcRig rig;
};

// Header: length equal to the size, type 22, the line's id.
void expectHeader(const std::vector<uint8_t>& reply, size_t length, int32_t id) {
  // A failed ASSERT leaves only this helper, not the test that called it. It is still needed here,
  // because the reads below index up to byte 8: four bytes of length, one of type, four of id.
  ASSERT_EQ(reply.size(), length);
  EXPECT_EQ(u32(reply, 0), length);
  EXPECT_EQ(reply[4], 22);
  EXPECT_EQ(i32(reply, 5), id);
}

// Each length is the 9-byte header plus the payload: six doubles make 9 + 48 = 57, one double 9 +
// 8 = 17, a 32-bit integer 9 + 4 = 13. A reply of 9 has no payload at all.
TEST_F(HmcCommandsTest, FixedSizeRepliesHaveTheirLayouts) {
  struct Case {
    const char* line;
    size_t length;
  };
  const Case cases[] = {
      {"hmc 41 get_joint_positions(True)", 57},
      {"hmc 42 get_joint_positions(False)", 57},
      {"hmc 43 get_payload_mass()", 17},
      {"hmc 44 get_tcp_pose([0, -1.57, 1.2, -1.2, -1.57, 0.3])", 57},
      {"hmc 45 get_tcp_force(True)", 57},
      {"hmc 46 get_tcp_force(False)", 57},
      {"hmc 47 get_flags()", 10},
      {"hmc 48 get_tp_serial_number()", 9},
      {"hmc 49 is_robot_mounting_correct()", 13},
      {"hmc 50 parse_expr($x = 1$)", 16},
      {"hmc 51 estimate_payload(p[0.4,0,0.4,0,0,0], p[0.4,0,0.4,1.57,0,0], p[0.4,0,0.4,0,1.57,0], "
       "p[0.4,0,0.4,0,0,1.57], [0,0,-10,0,0,0], [0,-10,0,0,0,0], [10,0,0,0,0,0], [0,0,-10,0,0,0])",
       42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::vector<uint8_t> reply = rig.run(c.line);
    // The id is cut from the two characters after "hmc ", so "hmc 41 ..." gives 41. Each line in
    // the table therefore needs a two-digit id.
    const int32_t id = std::stoi(std::string(c.line).substr(4, 2));
    expectHeader(reply, c.length, id);
  }
}

TEST_F(HmcCommandsTest, JointPositionsComeFromTheChosenDevice) {
  const math::Vector6d armQ = kHome;
  // The sixth value, 7.0, lies above 2 pi (about 6.283), so a reply that dropped whole turns would
  // show 0.717 instead. The two devices get different joints so that a mix-up cannot pass.
  const math::Vector6d simQ(0.1, -1.0, 1.0, -1.0, -1.0, 7.0);
  rig.sample.arm->setActualJointPositions(math::Q(armQ));
  rig.sample.cycle();
  rig.sim.setActualJointPositions(math::Q(simQ));
  // The joints start at byte 9, directly behind the header.
  const math::Vector6d fromArm = six(rig.run("hmc 1 get_joint_positions(True)"), 9);
  const math::Vector6d fromSim = six(rig.run("hmc 1 get_joint_positions(False)"), 9);
  for (unsigned i = 0; i < 6; ++i) {
    // The arm's reply is compared with what the arm itself reports after the cycle, not with the
    // values that were set.
    EXPECT_NEAR(fromArm[i], rig.sample.arm->getActualQ().toVector()[i], 1e-12);
    EXPECT_NEAR(fromSim[i], simQ[i], 1e-9);
  }
  // A total angle beyond one revolution comes back whole.
  EXPECT_NEAR(fromSim[5], 7.0, 1e-9);
}

TEST_F(HmcCommandsTest, TcpPoseIsForwardKinematicsWithTheEnvironmentTcp) {
  // The joints in the text must equal kHome, from which the expected pose is computed.
  const std::vector<uint8_t> reply = rig.run("hmc 2 get_tcp_pose([0, -1.57, 1.2, -1.2, -1.57, 0.3])");
  const math::Vector6d expected =
      kinematics::forwardKinematicsPose(math::Q(kHome), rig.machine.tcp, rig.sample.model->getCalibratedLinks());
  const math::Vector6d got = six(reply, 9);
  // The comparison allows only a few units in the last place, so the command has to use the
  // calibrated links and the machine's TCP; a nearby model would not pass.
  for (unsigned i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(got[i], expected[i]);
}

// A joint beyond a double's range is read as the largest double: no pose
// answers it; the command fails naming the joint (the executor logs it).
TEST_F(HmcCommandsTest, TcpPoseOfAJointBeyondRangeIsRefused) {
  // Each line is paired with a part of the expected message, including the index of the offending
  // joint, counted from 0. The last case is close to a limit: 1.35e10 rad is about 2.1486e9 turns,
  // just past 2^31 = 2147483648.
  const std::pair<const char*, const char*> cases[] = {
      {"hmc 2 get_tcp_pose([1e999, 0, 0, 0, 0, 0])", "joint 0 is beyond the range of a joint angle"},
      {"hmc 2 get_tcp_pose([0, 0, -1e999, 0, 0, 0])", "joint 2 is beyond the range of a joint angle"},
      // Finite, but beyond the whole turns a joint position counts.
      {"hmc 2 get_tcp_pose([0, 1e17, 0, 0, 0, 0])", "joint 1 is beyond the range of a joint angle"},
      {"hmc 2 get_tcp_pose([0, 0, 0, 0, 0, -1.35e10])", "joint 5 is beyond the range of a joint angle"},
  };
  for (const auto& [line, why] : cases) {
    // Stays empty when nothing is thrown, and the search below then fails. An exception of another
    // type is not caught here and fails the test as well.
    std::string error;
    try {
      rig.run(line);
    } catch (const std::invalid_argument& e) {
      error = e.what();
    }
    EXPECT_NE(error.find(why), std::string::npos) << line << ": " << error;
  }
}

TEST_F(HmcCommandsTest, FlagsAnswerTheBranchOfTheTargetJoints) {
  rig.sample.arm->setActualJointPositions(math::Q(kHome));
  rig.sample.cycle();
  const std::vector<uint8_t> reply = rig.run("hmc 3 get_flags()");
  int32_t status = 0;
  // The expected branch comes from the target joints and the uncalibrated links, unlike the pose
  // replies, which use the calibrated ones.
  const int index = kinematics::analyticBranchIndex(rig.sample.arm->getTargetQ(0),
                                                    rig.sample.model->getUncalibratedLinks(), status);
  // The index is only compared once the status shows that the analysis succeeded.
  ASSERT_EQ(status, 0);
  ASSERT_EQ(reply.size(), 10u);
  EXPECT_EQ(reply[9], index);
}

TEST_F(HmcCommandsTest, SafetySetupReplyCarriesTheUserParameters) {
  const std::vector<uint8_t> reply = rig.run("hmc 4 request_safety_setup()");
  // Sized by the command's own capacity constant, so the reference copy has as much room as the
  // command declares for its payload.
  uint8_t expected[hmc::hmc_request_safety_setup::kPayloadCapacity] = {};
  const size_t n = guicomm::writeUserConfigParameters(expected, sizeof expected, *rig.sample.setup);
  // The first byte the writer produces is not part of the reply. The test for 0 keeps the unsigned
  // subtraction from wrapping round to a huge length.
  const size_t m = n == 0 ? 0 : n - 1;
  expectHeader(reply, 10 + m, 4);
  EXPECT_EQ(reply[9], m > 0 ? 1 : 0);
  // The two buffers are offset differently: with n = 5, m is 4, the reply has 14 bytes, and
  // reply[10] to reply[13] match expected[1] to expected[4].
  for (size_t i = 0; i < m; ++i) ASSERT_EQ(reply[10 + i], expected[1 + i]) << i;
}

TEST_F(HmcCommandsTest, ExpressionRepliesCountTheTextAndEndWithZero) {
  const std::vector<uint8_t> ok = rig.run("hmc 5 parse_expr($x = 1$)");
  // 9 header bytes, a 4-byte count, the two letters of "ok" and the closing zero make 16. The
  // count is 2, as it leaves out the zero.
  expectHeader(ok, 16, 5);
  EXPECT_EQ(i32(ok, 9), 2) << std::string(ok.begin() + 13, ok.end());
  EXPECT_EQ(std::string(ok.begin() + 13, ok.begin() + 15), "ok");
  EXPECT_EQ(ok[15], 0);

  const std::vector<uint8_t> bad = rig.run("hmc 6 parse_expr($x = = 1$)");
  const int32_t n = i32(bad, 9);
  // Checked before the count is cast to size_t, where a negative value would become a huge length.
  ASSERT_GT(n, 0);
  expectHeader(bad, 14 + static_cast<size_t>(n), 6);
  EXPECT_EQ(bad.back(), 0);

  const std::vector<uint8_t> tree = rig.run("hmc 7 analyse_expression($x = 1$)");
  // Unlike parse_expr, this reply has a success byte at 9. It moves the count to byte 10 and the
  // text to byte 14, so the fixed part is 9 + 1 + 4 + 1 = 15 bytes.
  EXPECT_EQ(tree[9], 1);
  const int32_t t = i32(tree, 10);
  expectHeader(tree, 15 + static_cast<size_t>(t), 7);
  EXPECT_NE(std::string(tree.begin() + 14, tree.end() - 1).find("statements"), std::string::npos);

  const std::vector<uint8_t> error = rig.run("hmc 8 analyse_expression($x = = 1$)");
  EXPECT_EQ(error[9], 0);
  const int32_t e = i32(error, 10);
  ASSERT_GT(e, 0);
  expectHeader(error, 15 + static_cast<size_t>(e), 8);
  EXPECT_EQ(error.back(), 0);
}

TEST_F(HmcCommandsTest, InverseKinematicsOfAPoseAnswersItsJointsWrapped) {
  // A sixth joint beyond 2 pi + 1 degree comes back wrapped by 2 (2 pi + 1 deg).
  const math::Vector6d q(0.2, -1.4, 1.3, -1.1, -1.5, 6.31);
  // Building the pose from known joints guarantees that a solution exists, and passing the same
  // joints as the second list gives the answer to expect.
  const math::Vector6d pose =
      kinematics::forwardKinematicsPose(math::Q(q), rig.machine.tcp, rig.sample.model->getCalibratedLinks());
  std::ostringstream line;
  // 17 significant digits carry a double through text and back unchanged.
  line.precision(17);
  line << "hmc 9 get_inverse_kinematics([";
  for (unsigned i = 0; i < 6; ++i) line << (i ? "," : "") << pose[i];
  line << "], [";
  for (unsigned i = 0; i < 6; ++i) line << (i ? "," : "") << q[i];
  line << "])";
  const std::vector<uint8_t> reply = rig.run(line.str());
  ASSERT_EQ(reply.size(), 57u);
  const math::Vector6d got = six(reply, 9);
  const bool lastUnwrapped = rig.context.parameters.robotModel.lastJointUnwrapped;
  for (unsigned i = 0; i < 5; ++i) EXPECT_NEAR(got[i], q[i], 1e-6);
  // The bound is about 6.3006, so 6.31 exceeds it and becomes 6.31 - 12.6013 = -6.2913.
  const double bound = 2.0 * M_PI + M_PI / 180.0;
  EXPECT_NEAR(got[5], lastUnwrapped ? 6.31 : 6.31 - 2.0 * bound, 1e-6);

  // 6.29 is above 2 pi but below the bound and stays as it is, while -6.31 wraps upwards to about
  // 6.2913. With the flag true, the sixth joint is left alone.
  const math::Vector6d wrapped = hmc::wrapJointValues(math::Vector6d(6.29, 6.31, -6.31, 0, 0, 6.31), false);
  EXPECT_DOUBLE_EQ(wrapped[0], 6.29);
  EXPECT_NEAR(wrapped[1], -6.2913, 1e-4);
  EXPECT_NEAR(wrapped[2], -6.31 + 2.0 * bound, 1e-9);
  EXPECT_DOUBLE_EQ(hmc::wrapJointValues(math::Vector6d(0, 0, 0, 0, 0, 6.31), true)[5], 6.31);

  // Out of reach: the header only, logged or not.
  for (const char* flag : {"True", "False"}) {
    const std::vector<uint8_t> far =
        rig.run(std::string("hmc 10 get_inverse_kinematics([5,5,5,0,0,0], [0,-1.5,1,-1,-1.5,0], [0,0,0,0,0,0], ") +
                flag + ")");
    expectHeader(far, 9, 10);
  }
}

TEST_F(HmcCommandsTest, MountingCheckComparesTheAccelerometerWithGravity) {
  // The simulated arm reports its own gravity reading: mounted as
  // configured, the check passes.
  rig.sample.arm->setActualJointPositions(math::Q(kHome));
  rig.sample.cycle();
  const std::vector<uint8_t> reply = rig.run("hmc 11 is_robot_mounting_correct()");
  expectHeader(reply, 13, 11);
  EXPECT_EQ(i32(reply, 9), 1);
}

// The mounting check and the force query on a scripted device.
class HmcMockDeviceTest : public ::testing::Test {
 protected:
  // The scripted device fills both device roles of the machine. Its joints are fixed at kHome
  // because readingAt computes its readings for that position.
  HmcMockDeviceTest() : machine(device, device, *rig.sample.model) {
    ON_CALL(device, getActualJointPositions()).WillByDefault(testing::Return(math::Q(kHome)));
  }
  // The accelerometer reading whose base-frame direction is the configured
  // gravity turned by the angle (degrees) about the base x axis.
  math::Vector3d readingAt(double degrees) {
    // The angle is turned in the base frame and the result is then expressed in the flange frame.
    // The turn equals the angle between the two directions only while gravity is perpendicular to
    // the x axis.
    const math::Vector3d g = rig.sample.configuration.getGravity();
    const math::Rotation3d turn = math::Transform3d(math::Vector6d(0, 0, 0, degrees * M_PI / 180.0, 0, 0)).rotation;
    const math::Rotation3d flange =
        kinematics::forwardKinematicsToJoint(math::Q(kHome), 6, rig.sample.model->getUncalibratedLinks()).rotation;
    // The transpose of a rotation is its inverse, so this takes a base-frame vector into the
    // flange frame.
    return flange.transpose() * (turn * g);
  }
  int32_t mounting() {
    std::vector<uint8_t> reply;
    // Runs the command object directly, without the parser, so that it works on the mock machine
    // instead of the rig's own.
    hmc::hmc_is_robot_mounting_correct(3, &rig.sample.configuration).execute(machine, reply);
    expectHeader(reply, 13, 3);
    return i32(reply, 9);
  }
  // Members are constructed in the order of declaration. The machine is built from the device and
  // the rig's model, so it has to come last.
  hmctest::HmcRig rig;
  testing::NiceMock<dev::MockRobotDevice> device;
  hmctest::RigMachine machine;
};

TEST_F(HmcMockDeviceTest, MountingCheckAllowsThirtyDegrees) {
  ON_CALL(device, getToolAccelerometerReading()).WillByDefault(testing::Return(readingAt(29.99)));
  EXPECT_EQ(mounting(), 1);
  // A later ON_CALL replaces the earlier default. The two readings lie 0.01 degrees either side of
  // the limit.
  ON_CALL(device, getToolAccelerometerReading()).WillByDefault(testing::Return(readingAt(30.01)));
  EXPECT_EQ(mounting(), 0);
  // A device that cannot check, or a missing tool, answers 1.
  ON_CALL(device, mountingCheckUnavailable()).WillByDefault(testing::Return(true));
  // The reading is still the one at 30.01 degrees, so the 1 can only come from the unavailable
  // check.
  EXPECT_EQ(mounting(), 1);
  // Switched back so that the next answer depends on the missing tool alone.
  ON_CALL(device, mountingCheckUnavailable()).WillByDefault(testing::Return(false));
  ON_CALL(device, isToolMissingOrIgnored()).WillByDefault(testing::Return(true));
  EXPECT_EQ(mounting(), 1);
}

TEST_F(HmcMockDeviceTest, TcpForcePassesThePayloadCompensationFlag) {
  // The mock accepts exactly one call, and only with false; a call with true would fail the test.
  // The six different values also show a changed order in the reply.
  EXPECT_CALL(device, getTcpWrench(false)).WillOnce(testing::Return(math::Vector6d(1, 2, 3, 4, 5, 6)));
  std::vector<uint8_t> reply;
  hmc::hmc_get_tcp_force(9, false).execute(machine, reply);
  expectHeader(reply, 57, 9);
  EXPECT_EQ(six(reply, 9)[5], 6.0);
}

TEST_F(HmcCommandsTest, TeachPendantSerialIsUnknownOnTheSimulatedArm) {
  // An unknown serial number is answered by the bare header, with no text behind it.
  expectHeader(rig.run("hmc 12 get_tp_serial_number()"), 9, 12);
}

TEST(HMCComplianceTest, NeverScalesLimitsOrStops) {
  hmc::HMCCompliance c;
  testing::NiceMock<dev::MockRobotDevice> device;
  EXPECT_FALSE(c.isStandingStill());
  EXPECT_EQ(c.getSpeedFraction(), 1.0);
  const errorcodes::ErrorBase e = c.checkPositionLimits({}, math::Vector6d(), device);
  EXPECT_EQ(e.getCode(), 0u);
  EXPECT_EQ(e.getSubCode(), 0u);
  EXPECT_EQ(c.getComplianceResult().getScale(), 1.0);
  EXPECT_EQ(c.getWideComplianceTolerances()[3], 100.0);
  EXPECT_EQ(c.getComplianceTolerances()[0], 100.0);
  EXPECT_FALSE(c.getToolWrenchLimit().has_value());
  const auto sets = c.getLoadParameterSets();
  EXPECT_EQ(sets.first.margins[0], 5.0);
  EXPECT_FALSE(sets.second.valid);
  safety::LoadParameterTables defaults;
  // The expected limits are taken from the shared defaults, so this check follows them when they
  // change.
  safety::initDefaultLimits(defaults);
  EXPECT_EQ(c.getLoadParameterTables(true).forceLimits[0], defaults.forceLimits[0]);
  hmc::HMCMoveCompliance move(c);
  EXPECT_EQ(move.timeScale(), 1.0);
  EXPECT_EQ(move.moveLimits(), nullptr);
}

}  // namespace
