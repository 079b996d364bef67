// Joint offset data (bus message type 193), the power-up calibration checks
// and the comparison of the local calibration with the arm's copy.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/ReadWriteCalibrationConfH5.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/configuration/tests/BoardTestSupport.h"
#include "vkcontrol/configuration/tests/FakeArmCalibrationFileHandler.h"

namespace {

using cfgtest::Bytes;
using cfgtest::MessageBuilder;
using configuration::JointOffsetData;
using configuration::KinematicCalibrationSet;
using configuration::ROBOT_MODE_IDLE;
using configuration::ROBOT_MODE_POWER_OFF;
using configuration::ROBOT_MODE_POWER_ON;

using Code = std::pair<uint32_t, uint32_t>;  // code, sub-code

// Copies the bits instead of converting the number: 1.0f gives 0x3F800000, not 1. memcpy avoids
// the undefined behaviour of reading a float through an integer pointer.
uint32_t bitsOf(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

// Sends one complete report of 16 payload bytes: the raw offset followed by three CRC words. Nodes
// count from 1, while the getters of JointOffsetData count joints from 0.
void report(JointOffsetData& data, uint8_t node, float rawOffset, uint32_t crc0, uint32_t crc1 = 0,
            uint32_t crc2 = 0) {
  MessageBuilder m(JointOffsetData::MESSAGE_TYPE, 2, node, Bytes().f32(rawOffset).u32(crc0).u32(crc1).u32(crc2));
  data.parse(m.package());
}

// ---- joint offset data -------------------------------------------------------------

TEST(JointOffsetData, ReportsGiveSelftestCrcAndChecksumPerJoint) {
  JointOffsetData data;
  report(data, 3, 1.0f, 0x10);
  EXPECT_EQ(data.getSelftestCrc(2), 0x10u);
  // The checksum is the bit pattern of the raw offset plus the summed CRC words, here 0x3F800010.
  EXPECT_EQ(data.getChecksum(2), 0x3F800000u + 0x10u);
  EXPECT_EQ(data.getRawOffset(2), 1.0f);
  // Bit node - 1 is set for each joint that has reported, so node 3 gives 0x04.
  EXPECT_EQ(data.getReceivedMask(), 0x04);
  // The three CRC words add up modulo 2^32; a later report overwrites.
  report(data, 3, -2.5f, 0xFFFFFFFFu, 2, 0);
  // 0xFFFFFFFF + 2 + 0 wraps around to 1.
  EXPECT_EQ(data.getSelftestCrc(2), 1u);
  EXPECT_EQ(data.getChecksum(2), bitsOf(-2.5f) + 1u);
  EXPECT_FALSE(data.isComplete());
  // Node 3 has already reported, so these five complete the set. The node number doubles as the
  // CRC, which is why joint 5 holds 6 below.
  for (uint8_t node : {1, 2, 4, 5, 6}) report(data, node, 0.0f, node);
  EXPECT_TRUE(data.isComplete());
  data.clear();
  EXPECT_FALSE(data.isComplete());
  EXPECT_EQ(data.getSelftestCrc(5), 6u) << "a clear keeps the values";

  // Absent joints count as reported for hasAllJoints, not for isComplete.
  cfgtest::FakeJointConf joints;
  joints.joints[5].size = -1;
  for (uint8_t node = 1; node <= 5; ++node) report(data, node, 0.0f, 0);
  EXPECT_TRUE(data.hasAllJoints(joints));
  EXPECT_FALSE(data.isComplete());
  // Presence is looked up at each call, so the same five reports no longer suffice once joint 5 is
  // present again.
  joints.joints[5].size = 1;
  EXPECT_FALSE(data.hasAllJoints(joints));
}

TEST(JointOffsetData, UnknownNodesAndShortMessagesChangeNothing) {
  JointOffsetData data;
  report(data, 1, 0.5f, 7);
  utility::LogCapture capture;
  report(data, 0, 9.0f, 9);
  report(data, 7, 9.0f, 9);
  // Node 0 becomes index -1, which is logged as an unsigned 32-bit number; node 7 becomes index 6.
  EXPECT_TRUE(capture.contains("JointOffsetData::setData - Unknown id 4294967295"));
  EXPECT_TRUE(capture.contains("JointOffsetData::setData - Unknown id 6"));

  // Twelve payload bytes, and a header announcing more than the buffer holds.
  MessageBuilder shortMessage(JointOffsetData::MESSAGE_TYPE, 2, 1, Bytes().f32(9.0f).u32(9).u32(9));
  data.parse(shortMessage.package());
  // The sender is logged as its hexadecimal address byte, 0x21 for device 2 and node 1.
  EXPECT_TRUE(capture.contains("JointOffsetData::parse - Dropped message from 21, 12 payload bytes, expected 16"));
  MessageBuilder lying(JointOffsetData::MESSAGE_TYPE, 2, 1, Bytes().f32(9.0f).u32(9));
  // The header now claims 10 words, or 40 bytes, while only 8 payload bytes exist. Trusting the
  // header would read past the end of the buffer.
  lying.overstateLength(10);
  data.parse(lying.package());

  // Only the first report of node 1 has left a trace; a dropped message must neither set a bit nor
  // overwrite part of a value.
  EXPECT_EQ(data.getReceivedMask(), 0x01);
  EXPECT_EQ(data.getRawOffset(0), 0.5f);
  EXPECT_EQ(data.getSelftestCrc(0), 7u);
}

// ---- the checks -------------------------------------------------------------------------

// A kinematic model whose calibration record another thread can take right
// before the model tries it, as a calibration writer may between two steps
// of the control cycle.
class ContendedModel : public configuration::RobotKinematicModel {
 public:
  ContendedModel(cfgtest::FakeCalibrationConf& calibration, cfgtest::FakeDhConf& dh,
                 cfgtest::FakeGeometryConf& geometry)
      : RobotKinematicModel(&calibration, &dh, &geometry), calibration_(calibration) {}
  // The holder thread has to end first: destroying a joinable std::thread terminates the program,
  // and the thread also uses the flags of this object.
  ~ContendedModel() override { releaseRecord(); }

  // Counts each attempt, successful or not. The one-shot flag takes the record just before the
  // base class tries it, after the caller has finished its own work on the record.
  bool tryUpdateCalibratedLinks() override {
    ++attempts;
    if (takeRecordOnNextTry) {
      takeRecordOnNextTry = false;
      takeRecord();
    }
    return RobotKinematicModel::tryUpdateCalibratedLinks();
  }
  void takeRecord() {
    // Both flags are cleared before the thread starts. A leftover release_ would let it go at
    // once, and a leftover locked_ would end the wait before the mutex is held.
    release_ = false;
    locked_ = false;
    holder_ = std::thread([this] {
      // The guard lives in the thread function, so the mutex is freed when the loop sees release_
      // and the function returns.
      utility::AutoLock guard(calibration_.getCalibrationMutex());
      locked_ = true;
      while (!release_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // Returns only once the mutex is really held, so the following attempt is certain to meet a
    // busy record.
    ASSERT_TRUE(vktest::waitFor([&] { return locked_.load(); }));
  }
  // Once the join returns, the mutex is free. Calling this again, or without a holder, does
  // nothing more, which lets the destructor call it in every case.
  void releaseRecord() {
    release_ = true;
    if (holder_.joinable()) holder_.join();
  }

  bool takeRecordOnNextTry = false;
  int attempts = 0;

 private:
  cfgtest::FakeCalibrationConf& calibration_;
  std::thread holder_;
  std::atomic<bool> locked_{false}, release_{false};
};

// Sets up a local calibration that agrees with both the joints' reports and the arm's copy, so an
// unchanged power-up yields no finding. Tests then disturb one side and compare the codes that
// come out of cycle or powerUp.
struct CalibrationChecks : testing::Test {
  CalibrationChecks() {
    calibration.record.calibration_status = 2;
    for (int j = 0; j < 6; ++j) {
      // Raw offsets run from 0.5 to 5.5. Halves are exact in binary and survive the six decimals
      // of std::to_string, so the values read back from the file match bit for bit.
      storedRaw[j] = 0.5f + static_cast<float>(j);
      storedCrc[j] = 0x100u + static_cast<uint32_t>(j);
      // Same sum as JointOffsetData::getChecksum forms from a report, so a joint reporting its
      // stored data matches.
      calibration.record.joint_checksum[j] = bitsOf(storedRaw[j]) + storedCrc[j];
    }
    // The order matters: the file must exist before it is loaded, and the arm's copy is built from
    // the lists that loading fills.
    writeListsFile();
    rw = std::make_unique<configuration::ReadWriteCalibrationConfH5>(handler);
    EXPECT_TRUE(rw->loadCalibration(calibration.path, calibration));
    armHoldsLocal(6);
  }

  // The stored lists come from "calibration.conf", as at start-up.
  void writeListsFile() {
    // Writes the three lists from the fixture's arrays and points calibration.path at the new
    // file, which the constructor then loads.
    std::string raw = "[", crc = "[", sums = "[";
    for (int j = 0; j < 6; ++j) {
      raw += (j ? ", " : "") + std::to_string(storedRaw[j]);
      crc += (j ? ", " : "") + std::to_string(storedCrc[j]);
      sums += (j ? ", " : "") + std::to_string(calibration.record.joint_checksum[j]);
    }
    calibration.path = vktest::writeFile(vktest::confDir() + "/calibration.conf",
                                         "[mounting]\ncalibration_status = " +
                                             std::to_string(calibration.record.calibration_status) +
                                             "\njoint_raw_offset = " + raw + "]\njoint_selftest_data_crc = " + crc +
                                             "]\njoint_checksum = " + sums + "]\n");
  }

  // The joints hold the local calibration.
  void armHoldsLocal(uint32_t votes) {
    // A snapshot: later changes to the local record do not reach the arm's copy until this is
    // called again. The votes are the number of joints said to hold that copy.
    handler.majority = localSet();
    handler.votes = votes;
  }
  // Joins the two places where the local calibration lives, the shared record and the raw offset
  // and CRC lists kept by rw.
  KinematicCalibrationSet localSet() {
    return KinematicCalibrationSet(calibration.record, rw->getJointRawOffsets(), rw->getJointSelftestCrcs());
  }

  // Joint indices count from 0 and bus nodes from 1, so joint 2 reports as node 3.
  void reportJoint(int j, float raw, uint32_t crc) {
    report(rw->getJointOffsetData(), static_cast<uint8_t>(j + 1), raw, crc);
  }
  // Every joint as stored, except those given.
  void reportAll(uint32_t crcChangedMask = 0, int zeroedJoint = -1, float zeroedRaw = 0.0f) {
    // A set bit j changes only that joint's CRC, for example 0x100 to 0xF100 for joint 0, which
    // looks like a different joint. A zeroed joint keeps its CRC and changes only its raw offset.
    // The two cases lead to different findings.
    for (int j = 0; j < 6; ++j)
      reportJoint(j, j == zeroedJoint ? zeroedRaw : storedRaw[j],
                  (crcChangedMask & (1u << j)) ? storedCrc[j] ^ 0xF000u : storedCrc[j]);
  }

  // Runs one control cycle and empties the queue, so the result holds just the findings of this
  // call, in the order they were queued.
  std::vector<Code> cycle(int32_t mode) {
    rw->update(mode, calibration, dh, joints, model, queue);
    std::vector<Code> codes;
    while (message::RobotDriverMessage* m = queue.popFilled()) {
      codes.emplace_back(m->getCode(), m->getSubCode());
      // Keeps the argument of the last message drained; a cycle without messages leaves the
      // earlier value in place.
      lastArgument = m->getArgument();
      queue.release(m);
    }
    return codes;
  }
  // Power-off, power-on, idle with the joints' reports in between.
  std::vector<Code> powerUp(uint32_t crcChangedMask = 0, int zeroedJoint = -1, float zeroedRaw = 0.0f) {
    // Power-off comes first because it discards earlier reports and arms a new check; reports sent
    // before it would be lost. The arm comparison can run in the second power-on cycle and the
    // check waits for idle, so the codes of both cycles are joined.
    cycle(ROBOT_MODE_POWER_OFF);
    cycle(ROBOT_MODE_POWER_ON);
    reportAll(crcChangedMask, zeroedJoint, zeroedRaw);
    std::vector<Code> codes = cycle(ROBOT_MODE_POWER_ON);
    for (const Code& c : cycle(ROBOT_MODE_IDLE)) codes.push_back(c);
    return codes;
  }

  float storedRaw[6];
  uint32_t storedCrc[6];
  uint32_t lastArgument = 0;
  cfgtest::FakeCalibrationConf calibration;
  cfgtest::FakeDhConf dh;
  cfgtest::FakeJointConf joints;
  cfgtest::FakeGeometryConf geometry;
  cfgtest::FakeArmCalibrationFileHandler handler;
  // Declared after the three fakes it refers to. Members are destroyed in reverse order, so the
  // holder thread ends before the mutex it locks goes away.
  ContendedModel model{calibration, dh, geometry};
  configuration::DriverMessageQueue queue{20};
  std::unique_ptr<configuration::ReadWriteCalibrationConfH5> rw;
};

TEST_F(CalibrationChecks, CheckRunsOncePerPowerUpWhenAllJointsHaveReported) {
  EXPECT_EQ(handler.resets, 1) << "reset at construction";
  cycle(ROBOT_MODE_POWER_OFF);
  EXPECT_EQ(handler.resets, 2) << "and at power-off";
  cycle(ROBOT_MODE_POWER_ON);
  // Shoulder and wrist 2 no longer match; only five joints have reported.
  for (int j = 0; j < 5; ++j) reportJoint(j, storedRaw[j], (j == 1 || j == 4) ? 1u : storedCrc[j]);
  utility::LogCapture capture;
  // Five of six joints are not enough, although two of them already differ. The check stays
  // pending instead of reporting part of the result.
  EXPECT_TRUE(cycle(ROBOT_MODE_IDLE).empty());
  EXPECT_TRUE(cycle(ROBOT_MODE_IDLE).empty());
  EXPECT_TRUE(rw->isCheckPending());

  reportJoint(5, storedRaw[5], storedCrc[5]);
  // The sub-code is the joint index plus one, so joints 1 and 4 give 2 and 5, while the log lines
  // below use the index itself.
  EXPECT_EQ(cycle(ROBOT_MODE_IDLE), (std::vector<Code>{{214, 2}, {214, 5}}));
  EXPECT_EQ(capture.count("The checksum of the joint, with id 1, and the kinematic calibration checksum do not match"),
            1u);
  EXPECT_EQ(capture.count("The checksum of the joint, with id 4, and the kinematic calibration checksum do not match"),
            1u);
  for (int j = 0; j < 6; ++j)
    EXPECT_EQ(calibration.record.reportedChecksum[j], rw->getJointChecksum(j)) << "reported checksums recorded";
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(cycle(ROBOT_MODE_IDLE).empty());

  // The next power-up checks again; idle right after power-on with
  // everything ready checks in that very call.
  cycle(ROBOT_MODE_POWER_OFF);
  // Bits 1 and 4 select the same two joints as before. The reports arrive after power-off, so they
  // count for the new power-up.
  reportAll(0b10010);
  cycle(ROBOT_MODE_POWER_ON);
  EXPECT_EQ(cycle(ROBOT_MODE_IDLE), (std::vector<Code>{{214, 2}, {214, 5}}));
  EXPECT_EQ(calibration.getCalibrationRequest(), 0) << "a mismatch is never saved";
}

TEST_F(CalibrationChecks, SimulatedJointsOnlyHaveTheirChecksumsRecorded) {
  // A calibration record for other joints, status 0: the check would report
  // both; tracking only records the joints' checksums, once per power-up,
  // when all six have reported. The simulated arm holds no calibration copy.
  configuration::AbsentArmCalibrationCopy absent;
  // This object never loads a calibration file, so its lists do not come from the fixture's file.
  rw = std::make_unique<configuration::ReadWriteCalibrationConfH5>(absent);
  calibration.record.calibration_status = 0;
  // Calls the tracking function in place of update, and asserts after each step that it neither
  // queued a message nor logged the missing calibration.
  auto track = [&](int32_t mode) {
    utility::LogCapture capture;
    rw->trackReportedChecksums(mode, calibration);
    EXPECT_EQ(queue.popFilled(), nullptr) << "no finding is reported";
    EXPECT_EQ(capture.count("Could not read calibration.conf"), 0u);
  };
  track(ROBOT_MODE_POWER_OFF);
  track(ROBOT_MODE_POWER_ON);
  for (int j = 0; j < 5; ++j) reportJoint(j, 0.0f, 0u);
  track(ROBOT_MODE_IDLE);
  // 0xFFFFFFFF is the record's initial value, which shows that nothing was written yet. The
  // reports themselves give a checksum of 0, so the two states cannot be confused.
  EXPECT_EQ(calibration.record.reportedChecksum[0], 0xFFFFFFFFu) << "five joints reported: nothing yet";
  reportJoint(5, 0.0f, 0u);
  track(ROBOT_MODE_IDLE);
  for (int j = 0; j < 6; ++j) EXPECT_EQ(calibration.record.reportedChecksum[j], 0u) << "joint " << j;
  EXPECT_EQ(calibration.record.calibration_status, 0) << "the record is otherwise unchanged";
  EXPECT_FALSE(rw->isCheckPending());
  // The next power-up takes the checksums the joints report then.
  track(ROBOT_MODE_POWER_OFF);
  track(ROBOT_MODE_POWER_ON);
  for (int j = 0; j < 6; ++j) reportJoint(j, 1.0f, 0x10u);
  track(ROBOT_MODE_IDLE);
  EXPECT_EQ(calibration.record.reportedChecksum[2], 0x3F800000u + 0x10u);
}

TEST_F(CalibrationChecks, FindingsOfACheck) {
  // One row per result of the check. The status decides how much is compared: 1 and 2 compare the
  // CRCs, 3 skips them, and 0 reports only the missing calibration. Six differing joints are
  // summed up in a single 215 instead of six 214 entries.
  struct Case {
    const char* name;
    int32_t status;
    uint32_t crcChangedMask;
    std::vector<Code> expected;
    const char* line;
    size_t perJointLines;
  } cases[] = {
      {"all match", 2, 0, {}, nullptr, 0},
      {"all six differ", 2, 0x3F, {{215, 0}}, "The Kinematics Calibration file does not match the robot", 0},
      {"one differs", 1, 0x01, {{214, 1}}, nullptr, 1},
      {"in memory only: CRCs not compared", 3, 0x3F, {}, nullptr, 0},
      {"no calibration",
       0,
       0x3F,
       {{213, 0}},
       "Could not read calibration.conf file which contains the Kinematics Calibration data. File missing or "
       "corrupted",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calibration.record.calibration_status = c.status;
    // Renewed for each row so that the arm's copy equals the local one and the comparison adds no
    // 220 code to the expected list.
    armHoldsLocal(6);
    const configuration::KinematicCalibration before = calibration.record;
    utility::LogCapture capture;
    EXPECT_EQ(powerUp(c.crcChangedMask), c.expected);
    if (c.line != nullptr) {
      EXPECT_EQ(capture.count(c.line), 1u);
    }
    EXPECT_EQ(capture.count("and the kinematic calibration checksum do not match"), c.perJointLines);
    for (int j = 0; j < 6; ++j) {
      // A finding must leave the calibration as it was; only a zeroed joint leads to a correction.
      EXPECT_EQ(calibration.record.delta_theta[j], before.delta_theta[j]);
      EXPECT_EQ(calibration.record.joint_checksum[j], before.joint_checksum[j]);
    }
    EXPECT_EQ(calibration.getCalibrationRequest(), 0);
  }
  // Status 0 took the joints' current data into the lists.
  EXPECT_EQ(rw->getJointSelftestCrcs()[0], storedCrc[0] ^ 0xF000u);
}

TEST_F(CalibrationChecks, ReZeroedJointCorrectsTheCalibration) {
  // The elbow (direction -1) was zeroed: stored 2.5, now 2.25.
  ASSERT_EQ(storedRaw[2], 2.5f);
  const double thetaBefore = calibration.record.delta_theta[2];
  utility::LogCapture capture;
  EXPECT_EQ(powerUp(0, 2, 2.25f), (std::vector<Code>{{216, 3}}));
  // The change, 2.25 - 2.5 = -0.25, is multiplied by the joint direction -1, which adds 0.25 to
  // delta_theta.
  EXPECT_DOUBLE_EQ(calibration.record.delta_theta[2], thetaBefore + 0.25);
  // The stored checksum follows the new offset, so the same joint data match at the next power-up.
  // The CRC part is unchanged because it is still the same joint.
  EXPECT_EQ(calibration.record.joint_checksum[2], bitsOf(2.25f) + storedCrc[2]);
  EXPECT_EQ(calibration.getCalibrationRequest(), 2);
  EXPECT_EQ(rw->getJointRawOffsets()[2], 2.25) << "the joints' data enter the lists";
  EXPECT_TRUE(capture.contains(
      "Kinematic Calibration has been adjusted due to joint 2 having been zeroed with difference -0.250000"));
  // With the record free, the corrected links are published within the same power-up.
  EXPECT_DOUBLE_EQ(model.getCalibratedLinks().getLink(2).thetaOffset, thetaBefore + 0.25);
  for (int j = 0; j < 6; ++j) {
    if (j != 2) {
      EXPECT_EQ(calibration.record.delta_theta[j], 0.0);
    }
  }

  // Held in memory only: CRCs are not compared, a zeroed joint still is
  // (the base, direction 1: stored 0.5, now 0.25).
  storedRaw[2] = 2.25f;
  calibration.setCalibrationRequest(3);
  calibration.record.calibration_status = 3;
  EXPECT_EQ(powerUp(0x3F, 0, 0.25f), (std::vector<Code>{{216, 1}}));
  // Direction 1 keeps the sign: 0.25 - 0.5 = -0.25.
  EXPECT_DOUBLE_EQ(calibration.record.delta_theta[0], -0.25);
  EXPECT_EQ(calibration.getCalibrationRequest(), 3) << "a pending 3 stays";
}

// The correction of a zeroed joint never makes the cycle wait for the
// record: while another thread holds it, the model keeps its last links and
// every later cycle tries again, until the record is free.
TEST_F(CalibrationChecks, ZeroingCorrectionNeverWaitsForABusyRecord) {
  const double thetaBefore = calibration.record.delta_theta[2];
  // The record is still free while the correction is written and becomes busy just before the
  // model reads it, which separates the two steps.
  model.takeRecordOnNextTry = true;
  EXPECT_EQ(powerUp(0, 2, 2.25f), (std::vector<Code>{{216, 3}}));
  EXPECT_EQ(model.attempts, 1);
  EXPECT_DOUBLE_EQ(calibration.record.delta_theta[2], thetaBefore + 0.25) << "the record is corrected";
  // The pending flag carries the update over to later cycles. The 216 entry was already sent and
  // is not repeated by the retries.
  EXPECT_TRUE(rw->isModelUpdatePending());
  EXPECT_EQ(model.getCalibratedLinks().getLink(2).thetaOffset, thetaBefore) << "the model keeps its last links";

  EXPECT_TRUE(cycle(ROBOT_MODE_IDLE).empty());
  EXPECT_EQ(model.attempts, 2) << "retried in the next cycle";
  EXPECT_TRUE(rw->isModelUpdatePending());
  EXPECT_EQ(model.getCalibratedLinks().getLink(2).thetaOffset, thetaBefore);

  // Waits for the holder to end, so the third attempt finds the record free.
  model.releaseRecord();
  EXPECT_TRUE(cycle(ROBOT_MODE_IDLE).empty());
  EXPECT_EQ(model.attempts, 3);
  EXPECT_FALSE(rw->isModelUpdatePending());
  EXPECT_DOUBLE_EQ(model.getCalibratedLinks().getLink(2).thetaOffset, thetaBefore + 0.25);
  cycle(ROBOT_MODE_IDLE);
  // A successful attempt clears the pending flag, so the links are not recalculated in every
  // cycle.
  EXPECT_EQ(model.attempts, 3) << "no update once published";
}

TEST_F(CalibrationChecks, NotANumberRawOffsetIsSkipped) {
  utility::LogCapture capture;
  // NaN differs from every stored value, so a plain comparison would take the joint for zeroed and
  // spread NaN into delta_theta. Its CRC still matches, which is why no other finding appears
  // either.
  EXPECT_TRUE(powerUp(0, 4, std::numeric_limits<float>::quiet_NaN()).empty());
  EXPECT_TRUE(capture.contains("Kinematic Calibration not adjusted for joint 4"));
  EXPECT_EQ(calibration.record.delta_theta[4], 0.0);
  EXPECT_EQ(calibration.record.joint_checksum[4], bitsOf(storedRaw[4]) + storedCrc[4]);
  EXPECT_EQ(calibration.getCalibrationRequest(), 0);
}

TEST_F(CalibrationChecks, AFullDriverQueueLosesOnlyTheMessagesThatDidNotFit) {
  configuration::DriverMessageQueue small{1};
  cycle(ROBOT_MODE_POWER_OFF);
  cycle(ROBOT_MODE_POWER_ON);
  reportAll(0b000111);
  // Lets the arm comparison run with the fixture's own queue, so the small queue sees only the
  // findings of the check.
  cycle(ROBOT_MODE_POWER_ON);
  utility::LogCapture capture;
  rw->update(ROBOT_MODE_IDLE, calibration, dh, joints, model, small);
  // Joints 0, 1 and 2 differ and one slot is available: the entry of joint 0 fits and the other
  // two are logged as lost.
  EXPECT_EQ(capture.count("Failed to push robot driver message as queue was full."), 2u);
  message::RobotDriverMessage* first = small.popFilled();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->getCode(), 214u);
  EXPECT_EQ(first->getSubCode(), 1u);
  small.release(first);
}

TEST_F(CalibrationChecks, AnAbsentJointLetsTheArmComparisonRunButNeverTheCheck) {
  // The comparison accepts an absent joint as reported, but the check needs data from all six,
  // which joint 5 can never send.
  joints.joints[5].size = -1;
  handler.votes = 0;  // the arm holds nothing: the local copy is uploaded
  cycle(ROBOT_MODE_POWER_OFF);
  cycle(ROBOT_MODE_POWER_ON);
  // None of these CRCs match, so a check that ran by mistake would show up as additional codes.
  for (int j = 0; j < 5; ++j) reportJoint(j, storedRaw[j], 1u);
  EXPECT_EQ(cycle(ROBOT_MODE_POWER_ON), (std::vector<Code>{{220, 3}}));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(cycle(ROBOT_MODE_IDLE).empty());
  EXPECT_TRUE(rw->isCheckPending());
}

TEST_F(CalibrationChecks, ThisChecksEntriesComeBeforeTheArmComparisons) {
  cycle(ROBOT_MODE_POWER_OFF);
  handler.stepsLeft = 2;  // reading ends in the call that also checks
  // A finding that starts no upload, so that the handler stays done.
  handler.unsupportedFiles = 3;
  handler.unsupportedVersion = 2;
  reportAll(0b1);
  cycle(ROBOT_MODE_POWER_ON);
  // The power-on cycle takes the first reading step and the idle cycle the second, so both results
  // fall into one call and their order can be seen.
  EXPECT_EQ(cycle(ROBOT_MODE_IDLE), (std::vector<Code>{{214, 1}, {220, 1}}));

  // An upload started by the comparison delays the check until it is done.
  cycle(ROBOT_MODE_POWER_OFF);
  handler.unsupportedFiles = 0;
  handler.votes = 0;
  handler.uploadSteps = 2;
  reportAll(0b1);
  EXPECT_EQ(cycle(ROBOT_MODE_POWER_ON), (std::vector<Code>{{220, 3}}));
  // The upload is still running in this cycle, so the mismatch of joint 0 has to wait for the next
  // one.
  EXPECT_TRUE(cycle(ROBOT_MODE_IDLE).empty());
  EXPECT_EQ(cycle(ROBOT_MODE_IDLE), (std::vector<Code>{{214, 1}}));
}

TEST_F(CalibrationChecks, ArmComparisonOutcomes) {
  // Arm copies differing from local in one correction.
  auto differing = [&](uint32_t saveCount) {
    // Reads the local set when it is called, so a script must make its changes to the local record
    // first if the arm's copy is to contain them.
    KinematicCalibrationSet arm = localSet();
    arm.calibration.delta_d[1] = 0.001;
    arm.calibration.file_save_count = saveCount;
    return arm;
  };
  // Each script runs on a freshly restored state and changes only what its case is about. The
  // expected codes tell the outcomes apart: 1 for unsupported files, 2 for taking the arm's copy,
  // and 3 or 4 for uploading the local one.
  struct Case {
    const char* name;
    std::function<void()> script;
    std::vector<Code> expected;
    size_t uploads;
    bool localReplaced;
  } cases[] = {
      {"unsupported files on three joints",
       [&] {
         handler.unsupportedFiles = 3;
         handler.unsupportedVersion = 7;
         handler.majority = differing(9);
       },
       {{220, 1}},
       0,
       false},
      {"two unsupported files do not count",
       [&] {
         // Two joints are below the limit of three, so the files are ignored. Two votes are too
         // few as well, and the local copy is uploaded.
         handler.unsupportedFiles = 2;
         handler.majority = differing(0);
         handler.votes = 2;
       },
       {{220, 3}},
       1,
       false},
      {"equal and held by as many joints as match", [] {}, {}, 0, false},
      {"equal, held by four joints while six match", [&] { handler.votes = 4; }, {{220, 4}}, 1, false},
      {"fewer than three joints hold a common copy",
       [&] {
         handler.majority = differing(99);
         handler.votes = 2;
       },
       {{220, 3}},
       1,
       false},
      {"equal matches, arm saved as often", [&] { handler.majority = differing(0); }, {{220, 2}}, 0, true},
      {"equal matches, local saved more often",
       [&] {
         // All six joints match both copies, so the save counts decide: 6 against 5 keeps the
         // local copy.
         calibration.record.file_save_count = 6;
         handler.majority = differing(5);
       },
       {{220, 3}},
       1,
       false},
      {"more joints match the arm's checksums",
       [&] {
         // Spoils the local checksum of joint 0, leaving five matches. The arm's copy inherits the
         // 1 from localSet and gets the real checksum back two lines later, so it matches six
         // joints and wins although both save counts are 0.
         calibration.record.joint_checksum[0] = 1;
         handler.majority = differing(0);
         handler.majority.calibration.joint_checksum[0] = rw->getJointChecksum(0);
         handler.votes = 3;
       },
       {{220, 2}},
       0,
       true},
  };
  reportAll();
  cycle(ROBOT_MODE_POWER_ON);  // the first comparison, with the arm holding local
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calibration.record.file_save_count = 0;
    // Brings back six local matches after a case that changed a checksum or replaced the local
    // calibration.
    for (int j = 0; j < 6; ++j) calibration.record.joint_checksum[j] = rw->getJointChecksum(j);
    calibration.setCalibrationRequest(0);
    handler.unsupportedFiles = 0;
    handler.uploads.clear();
    armHoldsLocal(6);
    c.script();
    // Both copies are taken before the cycles run, because the comparison may replace the local
    // calibration.
    const KinematicCalibrationSet arm = handler.majority;
    const KinematicCalibrationSet local = localSet();
    // Power-off clears the comparison flag and the reports, so all joints must report again before
    // the next comparison can run.
    cycle(ROBOT_MODE_POWER_OFF);
    EXPECT_EQ(calibration.record.armComparisonDone, 0);
    reportAll();
    EXPECT_EQ(cycle(ROBOT_MODE_POWER_ON), c.expected);
    if (c.expected == std::vector<Code>{{220, 1}}) {
      // The argument of this entry carries the unsupported version number found on the arm.
      EXPECT_EQ(lastArgument, 7u);
    }
    EXPECT_EQ(calibration.record.armComparisonDone, 1);
    // An assertion rather than an expectation, because the next check reads the first element.
    ASSERT_EQ(handler.uploads.size(), c.uploads);
    if (c.uploads) {
      EXPECT_EQ(handler.uploads[0], local);
    }
    if (c.localReplaced) {
      // The raw offset and CRC lists must be replaced together with the record; otherwise the
      // checksums would no longer fit the lists. Request 3 is set only when the local copy was
      // replaced.
      EXPECT_EQ(localSet(), arm);
      EXPECT_EQ(calibration.record.delta_d[1], 0.001);
      EXPECT_EQ(calibration.getCalibrationRequest(), 3);
    } else {
      EXPECT_EQ(localSet(), local);
      EXPECT_EQ(calibration.getCalibrationRequest(), 0);
    }
    // Restore the local calibration for the next case.
    calibration.record.delta_d[1] = 0.0;
  }
}

TEST_F(CalibrationChecks, PowerOffResetsTheComparisonAndASaveOnRequestTwoReadsTheArmAgain) {
  reportAll();
  cycle(ROBOT_MODE_POWER_ON);
  ASSERT_EQ(calibration.record.armComparisonDone, 1);
  const int resets = handler.resets;

  // Held in memory only: the arm's copy is not read again.
  calibration.record.calibration_status = 3;
  // With status 3, power-off still clears the comparison flag and the joints' reports, but leaves
  // the handler alone.
  cycle(ROBOT_MODE_POWER_OFF);
  EXPECT_EQ(calibration.record.armComparisonDone, 0);
  EXPECT_EQ(handler.resets, resets);
  EXPECT_EQ(rw->getJointOffsetData().getReceivedMask(), 0);

  calibration.record.calibration_status = 2;
  calibration.setCalibrationRequest(2);
  ASSERT_TRUE(rw->saveCalibration(calibration.path, calibration));
  EXPECT_EQ(handler.resets, resets) << "the handler belongs to the control cycle";
  // The save itself did not touch the handler; its reset follows in the next power-off cycle.
  cycle(ROBOT_MODE_POWER_OFF);
  EXPECT_EQ(handler.resets, resets + 1);
  calibration.setCalibrationRequest(3);
  ASSERT_TRUE(rw->saveCalibration(calibration.path, calibration));
  cycle(ROBOT_MODE_POWER_OFF);
  // After a save with request 3 the count stays at resets + 1, so the arm's copy is not read
  // again.
  EXPECT_EQ(handler.resets, resets + 1);
}

// The control cycle never waits for the record: a check, a comparison and a
// power-off reset that find it busy are done in a later cycle.
TEST_F(CalibrationChecks, BusyRecordDefersTheWorkThatNeedsIt) {
  std::atomic<bool> locked{false}, release{false};
  std::thread holder([&] {
    utility::AutoLock guard(calibration.getCalibrationMutex());
    locked = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(vktest::waitFor([&] { return locked.load(); }));

  cycle(ROBOT_MODE_POWER_OFF);
  cycle(ROBOT_MODE_POWER_ON);
  // Every joint has reported and joint 2 differs, so the comparison and the check are both ready
  // and only the busy record holds them back.
  reportAll(0b100);
  EXPECT_TRUE(cycle(ROBOT_MODE_POWER_ON).empty());
  EXPECT_TRUE(cycle(ROBOT_MODE_IDLE).empty());
  EXPECT_TRUE(cycle(ROBOT_MODE_IDLE).empty());
  EXPECT_TRUE(rw->isCheckPending());
  EXPECT_EQ(calibration.record.armComparisonDone, 0);

  release = true;
  holder.join();
  // One cycle catches up on both. The arm's copy equals the local one, so the comparison sets its
  // flag without adding an entry.
  EXPECT_EQ(cycle(ROBOT_MODE_IDLE), (std::vector<Code>{{214, 3}}));
  EXPECT_EQ(calibration.record.armComparisonDone, 1);

  // A power-off while the record is busy clears armComparisonDone once free.
  release = false;
  locked = false;
  std::thread second([&] {
    utility::AutoLock guard(calibration.getCalibrationMutex());
    locked = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(vktest::waitFor([&] { return locked.load(); }));
  const int resets = handler.resets;
  cycle(ROBOT_MODE_POWER_OFF);
  // The handler reset waits along with the flag, so the two stay in step.
  EXPECT_EQ(handler.resets, resets);
  release = true;
  second.join();
  // Freeing the record changes nothing by itself; the deferred reset needs another cycle, which
  // follows here.
  EXPECT_EQ(calibration.record.armComparisonDone, 1);
  cycle(ROBOT_MODE_POWER_OFF);
  EXPECT_EQ(calibration.record.armComparisonDone, 0);
  EXPECT_EQ(handler.resets, resets + 1);
}

TEST(KinematicCalibrationSet, EqualityLeavesOutStatusArmWordsAndVersion) {
  const KinematicCalibrationSet base;
  // A new record starts with no reported checksums, marked by 0xFFFFFFFF, and with zeros in the
  // raw offset list.
  EXPECT_EQ(base.calibration.reportedChecksum[0], 0xFFFFFFFFu);
  EXPECT_EQ(base.rawOffsets, (std::array<double, 6>{}));
  using Edit = void (*)(KinematicCalibrationSet&);
  const Edit ignored[] = {
      [](KinematicCalibrationSet& s) { s.calibration.calibration_status = 2; },
      [](KinematicCalibrationSet& s) { s.calibration.leadingWords[1] = 3; },
      [](KinematicCalibrationSet& s) { s.calibration.reportedChecksum[2] = 3; },
      [](KinematicCalibrationSet& s) { s.calibration.armComparisonDone = 1; },
      [](KinematicCalibrationSet& s) { s.calibration.spareWord = 1; },
      [](KinematicCalibrationSet& s) { s.version = 4; },
  };
  // The raw offset edit of 1e-9 shows that values are compared without a tolerance, and the NaN
  // edits that NaN does not pass as equal to 0.
  const Edit compared[] = {
      [](KinematicCalibrationSet& s) { s.rawOffsets[5] = 1e-9; },
      [](KinematicCalibrationSet& s) { s.rawOffsets[0] = std::nan(""); },
      [](KinematicCalibrationSet& s) { s.selftestCrcs[3] = 1; },
      [](KinematicCalibrationSet& s) { s.calibration.joint_checksum[4] = 1; },
      [](KinematicCalibrationSet& s) { s.calibration.delta_a[0] = 1; },
      [](KinematicCalibrationSet& s) { s.calibration.delta_d[1] = 1; },
      [](KinematicCalibrationSet& s) { s.calibration.delta_alpha[2] = 1; },
      [](KinematicCalibrationSet& s) { s.calibration.delta_theta[3] = std::nan(""); },
      [](KinematicCalibrationSet& s) { s.calibration.file_save_count = 1; },
  };
  for (Edit edit : ignored) {
    // A fresh set per edit, so each result depends on a single field.
    KinematicCalibrationSet s;
    edit(s);
    EXPECT_EQ(s, base);
  }
  for (Edit edit : compared) {
    KinematicCalibrationSet s;
    edit(s);
    EXPECT_NE(s, base);
  }
}

}  // namespace
