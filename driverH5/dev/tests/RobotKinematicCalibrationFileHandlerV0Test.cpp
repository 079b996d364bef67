// The kinematic calibration kept on the joints: the file layout and its
// checksum, the majority copy, the overwrite decision and the upload.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driverH5/dev/RobotKinematicCalibrationFileHandlerV0.h"
#include "driverH5/dev/tests/BoardFileTestSupport.h"
#include "utility/ControllerTime.h"
#include "utility/Log.h"

namespace {

using boardfiletest::Bytes;
using boardfiletest::fileMessage;
using configuration::KinematicCalibrationRecord;
using Joint = dev::RobotKinematicCalibrationJointFileHandlerV0;

// CRC-32/MPEG-2, bit by bit, over each little-endian word's value taken
// most significant byte first: written apart from the controller's CRC.
uint32_t referenceWordCrc(const uint8_t* bytes, size_t words) {
  uint32_t reg = 0xFFFFFFFFu;
  for (size_t w = 0; w < words; ++w) {
    uint32_t value;
    std::memcpy(&value, bytes + 4 * w, 4);
    for (int shift = 24; shift >= 0; shift -= 8) {
      reg ^= ((value >> shift) & 0xFFu) << 24;
      for (int bit = 0; bit < 8; ++bit) reg = (reg & 0x80000000u) ? (reg << 1) ^ 0x04C11DB7u : reg << 1;
    }
  }
  return reg;
}

template <class T>
T at(const uint8_t* bytes, size_t offset) {
  T v;
  std::memcpy(&v, bytes + offset, sizeof v);
  return v;
}

// A calibration made with the joints' current identity.
KinematicCalibrationRecord recordFor(const configuration::JointOffsetData& joints, double delta, uint32_t saveCount) {
  KinematicCalibrationRecord r;
  for (size_t i = 0; i < 6; ++i) {
    r.calibration.delta_theta[i] = delta + 0.001 * static_cast<double>(i);
    r.calibration.delta_a[i] = -delta;
    r.calibration.delta_d[i] = 2 * delta;
    r.calibration.delta_alpha[i] = 3 * delta;
    r.calibration.joint_checksum[i] = joints.getChecksum(i);
    r.rawOffsets[i] = static_cast<double>(joints.getRawOffset(i));
    r.selftestCrcs[i] = joints.getSelftestCrc(i);
  }
  r.calibration.calibration_status = 2;
  r.calibration.file_save_count = saveCount;
  return r;
}

boardfiletest::FakeFileBoards::File fileOf(const KinematicCalibrationRecord& r) {
  const auto p0 = Joint::part0Bytes(r);
  const auto p1 = Joint::part1Bytes(r);
  return {0, {{0, Bytes(p0.begin(), p0.end())}, {1, Bytes(p1.begin(), p1.end())}}};
}

struct CalibrationFileTest : ::testing::Test {
  CalibrationFileTest() {
    utility::resetControllerTimeForTest();
    utility::advanceControllerTime(1000000);
    for (size_t i = 0; i < 6; ++i) joints.setData(i, 0.25f + 0.5f * static_cast<float>(i), 0x1000u + 17u * i);
    handler.setJointConfiguration(&jointConf);
    handler.setSender(&sender);
    provider.subscribe(handler);
    a = recordFor(joints, 0.01, 5);
    b = recordFor(joints, 0.02, 5);
  }
  ~CalibrationFileTest() override { provider.unsubscribe(&handler); }

  // Puts each joint's file (null: none) and downloads the six.
  void download(const std::vector<const KinematicCalibrationRecord*>& files) {
    for (size_t i = 0; i < files.size(); ++i)
      if (files[i] != nullptr) boards.put(0, static_cast<uint8_t>(i + 1), fileOf(*files[i]));
    handler.startDownload();
    ASSERT_TRUE(boardfiletest::run([&] { handler.step(); }, [&] { return handler.isIdle(); }, boards, sender, provider));
  }

  dev::FileDataProvider provider;
  boardfiletest::FileJointConf jointConf;
  boardfiletest::FileSender sender;
  boardfiletest::FakeFileBoards boards;
  configuration::JointOffsetData joints;
  dev::RobotKinematicCalibrationFileHandlerV0 handler;
  KinematicCalibrationRecord a, b;
};

TEST_F(CalibrationFileTest, TheFileHasItsTwoPartLayoutAndTheWordCrcRegisterAsChecksum) {
  const auto p0 = Joint::part0Bytes(a);
  const auto p1 = Joint::part1Bytes(a);
  EXPECT_EQ(at<double>(p0.data(), 0), a.calibration.delta_theta[0]);
  EXPECT_EQ(at<double>(p0.data(), 40), a.calibration.delta_theta[5]);
  EXPECT_EQ(at<double>(p0.data(), 48), a.calibration.delta_a[0]);
  EXPECT_EQ(at<double>(p0.data(), 96), a.calibration.delta_d[0]);
  EXPECT_EQ(at<double>(p0.data(), 144), a.calibration.delta_alpha[0]);
  EXPECT_EQ(at<uint32_t>(p0.data(), 192), a.calibration.joint_checksum[0]);
  EXPECT_EQ(at<uint32_t>(p0.data(), 212), a.calibration.joint_checksum[5]);
  EXPECT_EQ(at<uint32_t>(p0.data(), 216), 2u);
  EXPECT_EQ(at<double>(p1.data(), 0), a.rawOffsets[0]);
  EXPECT_EQ(at<uint32_t>(p1.data(), 48), a.selftestCrcs[0]);
  EXPECT_EQ(at<uint32_t>(p1.data(), 72), 5u);

  uint8_t all[296];
  std::memcpy(all, p0.data(), 220);
  std::memcpy(all + 220, p1.data(), 76);
  EXPECT_EQ(at<uint32_t>(p1.data(), 76), referenceWordCrc(all, 74));
  EXPECT_EQ(Joint::computeChecksum(a), referenceWordCrc(all, 74));
  EXPECT_NE(Joint::computeChecksum(a), Joint::computeChecksum(b));
}

TEST_F(CalibrationFileTest, AChecksumMismatchRestartsTheJointAtPartZero) {
  auto file = fileOf(a);
  file.parts[1][76] ^= 0x01;  // stored checksum off by one bit
  Joint& j1 = static_cast<Joint&>(handler.getDeviceHandler(0));
  // The part joint 1 is asked for next.
  auto requestedPart = [&] {
    utility::advanceControllerTime(10000);
    handler.step();
    for (const auto& r : sender.take())
      if (r.getDestinationNode() == 1) return static_cast<int>(r.getData()[3]);
    return -1;
  };
  handler.startDownload();
  EXPECT_EQ(requestedPart(), 0);
  auto part0 = fileMessage(195, 1, 2, 0, 0, 2, 0, file.parts[0]);
  provider.parse(part0.getMessage());
  EXPECT_EQ(requestedPart(), 1);
  auto badPart1 = fileMessage(195, 1, 2, 0, 0, 2, 1, file.parts[1]);
  provider.parse(badPart1.getMessage());
  EXPECT_EQ(j1.getNextDownloadPart(), 0);
  EXPECT_FALSE(j1.isDownloadDone());
  EXPECT_EQ(requestedPart(), 0);

  // A good file then completes.
  for (uint8_t n = 1; n <= 6; ++n) boards.put(0, n, fileOf(a));
  ASSERT_TRUE(boardfiletest::run([&] { handler.step(); }, [&] { return handler.isIdle(); }, boards, sender, provider));
  EXPECT_TRUE(j1.isDownloadValid());
  KinematicCalibrationRecord out;
  j1.getCalibration(out);
  EXPECT_TRUE(out == a);
}

TEST_F(CalibrationFileTest, TheMajorityCopyAndItsCount) {
  struct Case {
    const char* name;
    std::vector<int> files;  // 0 a, 1 b, -1 none
    uint32_t count;
    int chosenJoint;  // whose record is copied (1-6), 0 none
  };
  const std::vector<Case> cases = {
      {"six equal", {0, 0, 0, 0, 0, 0}, 6, 6},
      {"A A B B B none", {0, 0, 1, 1, 1, -1}, 3, 5},
      {"A A B B none none", {0, 0, 1, 1, -1, -1}, 2, 2},
      {"no file anywhere", {-1, -1, -1, -1, -1, -1}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boards = boardfiletest::FakeFileBoards();
    std::vector<const KinematicCalibrationRecord*> files;
    for (int f : c.files) files.push_back(f == 0 ? &a : f == 1 ? &b : nullptr);
    download(files);
    KinematicCalibrationRecord out;
    out.calibration.file_save_count = 777;
    EXPECT_EQ(handler.getMajorityCalibration(out), c.count);
    if (c.chosenJoint == 0) {
      EXPECT_EQ(out.calibration.file_save_count, 777u);  // untouched
    } else {
      const KinematicCalibrationRecord& expected = c.files[c.chosenJoint - 1] == 0 ? a : b;
      EXPECT_TRUE(out == expected);
    }
  }
}

TEST_F(CalibrationFileTest, FewerThanThreeMatchingCopiesNeverOverwriteTheLocalCalibration) {
  download({&a, &a, &b, &b, nullptr, nullptr});
  utility::LogCapture log;
  KinematicCalibrationRecord arm;
  EXPECT_FALSE(handler.shouldLocalCalibrationBeOverwritten(b, joints, arm));
  EXPECT_TRUE(log.contains(
      "RobotKinematicCalibrationFileHandlerV0::shouldLocalCalibrationBeOverwritten: Less than 3 matching "
      "calibrations in arm"));
  EXPECT_TRUE(arm == a);  // refilled with the majority copy all the same
}

TEST_F(CalibrationFileTest, OverwriteDecisionByMatchingChecksumsThenSaveCount) {
  struct Case {
    uint32_t localSaves;
    uint32_t armSaves;
    bool sameRecord;
    int localMismatches;  // joints whose checksum the local record gets wrong
    bool expected;
  };
  const std::vector<Case> cases = {
      {6, 5, false, 0, false}, {5, 5, false, 0, true}, {4, 5, false, 0, true},
      {5, 5, true, 0, false},  {9, 5, false, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.localSaves << "/" << c.armSaves << " same " << c.sameRecord
                                      << " mismatches " << c.localMismatches);
    KinematicCalibrationRecord arm = recordFor(joints, 0.05, c.armSaves);
    KinematicCalibrationRecord local = c.sameRecord ? arm : recordFor(joints, 0.06, c.localSaves);
    for (int j = 0; j < c.localMismatches; ++j) local.calibration.joint_checksum[j] ^= 1;
    boards = boardfiletest::FakeFileBoards();
    download({&arm, &arm, &arm, &arm, &arm, &arm});
    utility::LogCapture log;
    KinematicCalibrationRecord out;
    EXPECT_EQ(handler.shouldLocalCalibrationBeOverwritten(local, joints, out), c.expected);
    if (c.localMismatches > 0) {
      EXPECT_TRUE(log.contains("Arm calibration has more matching checksums than local calibration"));
      EXPECT_TRUE(log.contains("Joint 0 checksum 0x"));
    } else if (c.expected) {
      EXPECT_TRUE(log.contains("Arm calibration has a higher or equal save count compared to local calibration"));
    }
  }
  EXPECT_EQ(handler.countMatchingJointChecksums(a, joints), 6u);
  KinematicCalibrationRecord wrong = a;
  wrong.calibration.joint_checksum[3] = 0;
  EXPECT_EQ(handler.countMatchingJointChecksums(wrong, joints), 5u);
  EXPECT_EQ(handler.countMatchingChecksums(wrong, joints), 5u);
}

TEST_F(CalibrationFileTest, UploadSkipsTheJointsWhoseIdentityDoesNotFitAndReadsTheOthersBack) {
  KinematicCalibrationRecord r = recordFor(joints, 0.03, 8);
  r.selftestCrcs[1] ^= 0xFF;
  r.rawOffsets[2] += 0.5;
  r.calibration.joint_checksum[3] ^= 1;
  utility::LogCapture log;
  handler.startUpload(r, joints);
  EXPECT_TRUE(handler.isUploading());
  EXPECT_TRUE(log.contains("Skipping saving kinematic calibration to joint 1 as the ID didn't fit."));
  EXPECT_TRUE(log.contains("Skipping saving kinematic calibration to joint 2 as the offset didn't fit."));
  EXPECT_TRUE(log.contains("Skipping saving kinematic calibration to joint 3 as the checksum didn't fit."));
  std::vector<int> started;
  for (size_t i = 0; i < 6; ++i)
    if (!handler.getDeviceHandler(i).isUploadIdle()) started.push_back(static_cast<int>(i));
  EXPECT_EQ(started, (std::vector<int>{0, 4, 5}));

  ASSERT_TRUE(boardfiletest::run([&] { handler.step(); }, [&] { return handler.isIdle(); }, boards, sender, provider));
  EXPECT_FALSE(log.contains("was not as expected"));
  for (uint8_t node : {1, 5, 6}) {
    auto file = boards.get(0, node);
    ASSERT_TRUE(file.has_value());
    const auto p1 = Joint::part1Bytes(r);
    EXPECT_EQ(file->parts[1], Bytes(p1.begin(), p1.end()));
  }
  EXPECT_FALSE(boards.get(0, 2).has_value());
  EXPECT_FALSE(boards.get(0, 4).has_value());
}

TEST_F(CalibrationFileTest, APartBeyondTheFileIsLoggedAndChangesNothing) {
  download({&a, &a, &a, &a, &a, &a});
  utility::LogCapture log;
  auto part2 = fileMessage(195, 1, 2, 0, 0, 2, 2, Bytes(80, 0x55));
  provider.parse(part2.getMessage());
  EXPECT_TRUE(log.contains("RobotKinematicCalibrationJointFileHandlerV0::parsePart: Unhandled part 02"));
  KinematicCalibrationRecord out;
  static_cast<Joint&>(handler.getDeviceHandler(0)).getCalibration(out);
  EXPECT_TRUE(out == a);
  EXPECT_TRUE(handler.getDeviceHandler(0).isDownloadValid());
}

TEST_F(CalibrationFileTest, TheConfigurationsNamesDriveTheSameHandler) {
  configuration::IArmCalibrationFileHandler& copy = handler;
  EXPECT_TRUE(copy.isDone());
  for (uint8_t n = 1; n <= 6; ++n) boards.put(0, n, fileOf(b));
  boards.put(0, 3, {7, {}, true});  // an invalid file of version 7
  copy.reset();
  EXPECT_TRUE(copy.isReading());
  for (int i = 0; i < 100 && !copy.isDone(); ++i) {
    copy.advance();
    boards.answer(sender, provider);
    utility::advanceControllerTime(10000);
  }
  EXPECT_TRUE(copy.isDone());
  uint8_t version = 0;
  EXPECT_EQ(copy.countUnsupportedFiles(version), 1u);
  EXPECT_EQ(version, 7);
  KinematicCalibrationRecord out;
  EXPECT_EQ(copy.getMajorityCalibration(out), 5u);
  EXPECT_TRUE(out == b);
}

}  // namespace
