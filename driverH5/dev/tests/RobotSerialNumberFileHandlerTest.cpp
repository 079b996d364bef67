// The robot serial number kept on the joints: when it is read, what is
// stored in the configuration folder, and when it is uploaded.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "driverH5/dev/RobotSerialNumberFileHandler.h"
#include "driverH5/dev/tests/BoardFileTestSupport.h"
#include "testsupport/TestEnvironment.h"
#include "utility/ControllerTime.h"
#include "utility/Log.h"
#include "utility/SystemUtilities.h"

namespace {

using boardfiletest::Bytes;
using Handler = dev::RobotSerialNumberFileHandler;

// The three robot modes that the tests pass to step(). Their sequence drives the handler: leaving
// OFF starts a download, and transfers advance only in IDLE.
constexpr int32_t OFF = Handler::ROBOT_MODE_POWER_OFF;
constexpr int32_t ON = Handler::ROBOT_MODE_POWER_ON;
constexpr int32_t IDLE = Handler::ROBOT_MODE_IDLE;

// Builds the 32-byte form in which a joint stores a serial. Shorter text is padded with zeros, so
// "20235500123" gives 11 characters and 21 zeros, and anything past 32 characters is cut.
Bytes serialBytes(const std::string& serial) {
  Bytes b(32, 0);
  for (size_t i = 0; i < serial.size() && i < 32; ++i) b[i] = static_cast<uint8_t>(serial[i]);
  return b;
}

// Joins the handler to simulated joints. Requests from step() collect in the sender,
// boards.answer() turns them into replies on the provider, and the provider hands those to the
// subscribed handler. A transfer moves on only when a test repeats these steps.
struct SerialNumberTest : ::testing::Test {
  SerialNumberTest() {
    utility::resetControllerTimeForTest();
    // Controller time counts in microseconds, so every test starts one second after the reset.
    utility::advanceControllerTime(1000000);
    handler = std::make_unique<Handler>();
    handler->setJointConfiguration(&jointConf);
    handler->setSender(&sender);
    provider.subscribe(*handler);
  }
  // Runs before any member is destroyed, so the provider drops the handler while the handler still
  // exists.
  ~SerialNumberTest() override { provider.unsubscribe(handler.get()); }

  void putSerial(uint8_t node, const std::string& serial) { boards.put(2, node, {0, {{0, serialBytes(serial)}}}); }
  std::string storedSerial(uint8_t node) {
    auto f = boards.get(2, node);
    if (!f) return "<none>";
    const Bytes& b = f->parts[0];
    return std::string(b.begin(), std::find(b.begin(), b.end(), 0));
  }
  // Leaves power-off and steps in idle until idle (and nothing further is
  // started) or the step limit.
  void leavePowerOffAndRun(int steps = 400) {
    // The handler must see OFF first, because the download starts on the change away from it. The
    // first IDLE step below is that change.
    handler->step(OFF);
    // Each pass steps, delivers the replies and then adds 0.1 s, so the default 400 passes cover
    // 40 s of controller time.
    for (int i = 0; i < steps; ++i) {
      handler->step(IDLE);
      boards.answer(sender, provider);
      utility::advanceControllerTime(100000);
    }
  }
  std::string armSerialFile() { return vktest::confDir() + "/vk-robotarm-serial"; }

  dev::FileDataProvider provider;
  boardfiletest::FileJointConf jointConf;
  boardfiletest::FileSender sender;
  boardfiletest::FakeFileBoards boards;
  std::unique_ptr<Handler> handler;
};

TEST_F(SerialNumberTest, ThePathsComeFromTheTestsConfigurationFolders) {
  EXPECT_EQ(handler->getControlBoxSerialPath(), vktest::vkConfDir() + "/vk-serial");
  EXPECT_EQ(handler->getArmSerialPath(), armSerialFile());
}

TEST_F(SerialNumberTest, ADownloadStartsWhenTheArmLeavesPowerOffAndStepsOnlyInIdle) {
  handler->step(OFF);
  handler->step(OFF);
  EXPECT_TRUE(handler->isIdle());
  EXPECT_TRUE(sender.records.empty());
  handler->step(ON);  // leaves power-off: download started, not stepped
  EXPECT_TRUE(handler->isDownloading());
  EXPECT_TRUE(sender.records.empty());
  handler->step(IDLE);
  // One request for each of the six joints goes out in the first idle step.
  EXPECT_EQ(sender.records.size(), 6u);
  EXPECT_EQ(sender.records[0].getData()[0], 76);
  EXPECT_EQ(sender.records[0].getData()[1], 2);
}

TEST_F(SerialNumberTest, APowerOffEndsADownloadThatCannotStepButNotAnUpload) {
  // Power on, then power off before idle: the download ends, so the power
  // off does not wait for it; the next power on starts it again.
  handler->step(OFF);
  handler->step(ON);
  ASSERT_TRUE(handler->isDownloading());
  handler->endDownloadForPowerOff();
  EXPECT_TRUE(handler->isIdle());
  handler->step(OFF);
  handler->step(ON);
  EXPECT_TRUE(handler->isDownloading());

  // In idle the download steps: the power off leaves it (the arm leaves idle
  // at the next step, and the download ends then).
  handler->step(IDLE);
  handler->endDownloadForPowerOff();
  EXPECT_TRUE(handler->isDownloading());
  // This step tells the handler that the arm has left idle. The same call that left the download
  // alone just above now ends it.
  handler->step(ON);
  handler->endDownloadForPowerOff();
  EXPECT_TRUE(handler->isIdle());

  // An upload holds the power off.
  handler->requestForceUpload("FIRST-SERIAL-0001");
  handler->step(IDLE);
  ASSERT_TRUE(handler->isUploading());
  handler->step(ON);
  handler->endDownloadForPowerOff();
  EXPECT_TRUE(handler->isUploading());
}

TEST_F(SerialNumberTest, ASerialOnEveryJointIsStoredInTheConfigurationFolderOnly) {
  for (uint8_t n = 1; n <= 6; ++n) putSerial(n, "20235500123");
  // Two seconds of controller time are enough here, since all joints agree and no upload follows
  // the download.
  leavePowerOffAndRun(20);
  EXPECT_TRUE(handler->isIdle());
  EXPECT_EQ(utility::readFile(armSerialFile()), "20235500123");
  EXPECT_EQ(boards.uploads, 0u);
  EXPECT_FALSE(utility::isRegularFile(vktest::homeDir() + "/.vkcontrol/vk-robotarm-serial"));
}

TEST_F(SerialNumberTest, AnArmWithoutSerialGetsTheControlBoxSerial) {
  // The file has to exist before the download finishes, because the control box serial is looked
  // up when the joints turn out to hold none.
  vktest::writeFile(vktest::vkConfDir() + "/vk-serial", "20191234567");
  utility::LogCapture log;
  leavePowerOffAndRun();
  EXPECT_TRUE(log.contains(
      "RobotSerialNumberFileHandler::handleDownloadDone: Uploading control box serial number 20191234567 as robot arm "
      "serial"));
  for (uint8_t n = 1; n <= 6; ++n) EXPECT_EQ(storedSerial(n), "20191234567") << "node " << int(n);
  // The read-back found it on all six joints and stored it.
  EXPECT_TRUE(handler->isIdle());
  EXPECT_EQ(utility::readFile(armSerialFile()), "20191234567");
  EXPECT_FALSE(log.contains("was not as expected"));
}

TEST_F(SerialNumberTest, WithoutAControlBoxSerialNothingIsUploaded) {
  utility::LogCapture log;
  // No control box file is written in this test, so the lookup fails, the serial counts as invalid
  // and no upload is started.
  leavePowerOffAndRun(20);
  EXPECT_TRUE(log.contains("RobotSerialNumberFileHandler::readSerialFromFilesystem: Could not read robot serial number file, reason=Error opening file: "));
  EXPECT_TRUE(log.contains("Skipping uploading serial to arm, as it is invalid!"));
  EXPECT_EQ(boards.uploads, 0u);
}

TEST_F(SerialNumberTest, FiveOfSixJointsHoldingTheSerialMakeItUploadedAgain) {
  // Node 6 is left empty. Five matching joints are enough to trust the serial over the control
  // box's, but not enough to leave the arm as it is.
  for (uint8_t n = 1; n <= 5; ++n) putSerial(n, "20235500999");
  utility::LogCapture log;
  leavePowerOffAndRun();
  EXPECT_TRUE(log.contains(
      "RobotSerialNumberFileHandler::handleDownloadDone: Reuploading serialnumber to robot arm as only 5 joints out "
      "of 6 has it stored"));
  EXPECT_EQ(storedSerial(6), "20235500999");
  EXPECT_EQ(utility::readFile(armSerialFile()), "20235500999");
  EXPECT_EQ(log.count("Reuploading serialnumber"), 1u);  // the read-back finds it on all six
}

TEST_F(SerialNumberTest, FewConfiguredJointsOrThreeAgreeingNeverBringTheControlBoxSerial) {
  vktest::writeFile(vktest::vkConfDir() + "/vk-serial", "20191234567");
  // Joint indices 3 to 5 are nodes 4 to 6, so only nodes 1 to 3 remain, and all three agree. Even
  // so, nothing is uploaded and no arm serial file is written.
  for (int j = 3; j < 6; ++j) jointConf.configured[j] = false;
  for (uint8_t n = 1; n <= 3; ++n) putSerial(n, "20235500999");
  leavePowerOffAndRun(20);
  EXPECT_EQ(boards.uploads, 0u);
  EXPECT_FALSE(utility::isRegularFile(armSerialFile()));
}

TEST_F(SerialNumberTest, ForcedUploadsWaitForIdleAndTheFirstPendingSerialWins) {
  handler->requestForceUpload("FIRST-SERIAL-0001");
  // A request made while another is pending is dropped, which is why all six joints end up with
  // the first serial.
  handler->requestForceUpload("SECOND-SERIAL-0002");
  EXPECT_TRUE(handler->isForceUploadPending());
  handler->step(ON);
  EXPECT_TRUE(handler->isForceUploadPending());
  EXPECT_TRUE(handler->isIdle());
  utility::LogCapture log;
  handler->step(IDLE);
  EXPECT_FALSE(handler->isForceUploadPending());
  EXPECT_TRUE(log.contains("RobotSerialNumberFileHandler::step: Force-uploading serial number to arm"));
  for (int i = 0; i < 100; ++i) {
    handler->step(IDLE);
    boards.answer(sender, provider);
    utility::advanceControllerTime(100000);
  }
  for (uint8_t n = 1; n <= 6; ++n) EXPECT_EQ(storedSerial(n), "FIRST-SERIAL-0001");
}

TEST_F(SerialNumberTest, SerialLengthRules) {
  struct Case {
    std::string serial;
    bool uploaded;
    std::string stored;
  };
  // Ten characters are refused and eleven are accepted. The 40-character serial is accepted too,
  // but only its first 32 characters are stored.
  const std::vector<Case> cases = {
      {"0123456789", false, "<none>"},
      {"01234567890", true, "01234567890"},
      {"0123456789012345678901234567890123456789", true, "01234567890123456789012345678901"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    // Empties the joints, so a serial stored by an earlier case cannot satisfy this one.
    boards = boardfiletest::FakeFileBoards();
    utility::LogCapture log;
    handler->upload(c.serial);
    EXPECT_EQ(handler->isUploading(), c.uploaded);
    EXPECT_EQ(log.contains("RobotSerialNumberFileHandler::upload: Skipping uploading serial to arm, as it is invalid!"),
              !c.uploaded);
    // A refused serial leaves the handler idle, so the loop body does not run for it and the joint
    // stays empty.
    for (int i = 0; i < 100 && !handler->isIdle(); ++i) {
      handler->step(IDLE);
      boards.answer(sender, provider);
      utility::advanceControllerTime(100000);
    }
    EXPECT_EQ(storedSerial(1), c.stored);
    if (c.uploaded) {
      auto f = boards.get(2, 1);
      ASSERT_TRUE(f.has_value());
      EXPECT_EQ(f->parts[0].size(), 32u);  // zero-padded to 32 bytes
    }
  }
}

TEST_F(SerialNumberTest, AOnePartFileIsValidOnItsFirstPart) {
  // Device handlers are indexed from 0 while nodes count from 1, so handler 2 receives the message
  // from node 3, and handler 4 the one from node 5.
  auto& joint = static_cast<dev::RobotSerialNumberJointFileHandler&>(handler->getDeviceHandler(2));
  auto p = boardfiletest::fileMessage(195, 3, 2, 2, 0, 2, 0, serialBytes("20235500123"));
  provider.parse(p.getMessage());
  EXPECT_TRUE(joint.isDownloadDone());
  EXPECT_TRUE(joint.isDownloadValid());
  EXPECT_EQ(joint.getSerial(), "20235500123");
  auto& other = static_cast<dev::RobotSerialNumberJointFileHandler&>(handler->getDeviceHandler(4));
  auto q = boardfiletest::fileMessage(195, 5, 2, 2, 0, 2, 0, serialBytes("20235500123"));
  provider.parse(q.getMessage());
  // The key depends on the serial and not on the joint that sent it, so equal serials on different
  // joints compare equal.
  EXPECT_EQ(joint.getSerialKey(), other.getSerialKey());
}

TEST_F(SerialNumberTest, TheArmSerialFileIsRewrittenOnlyWhenItsContentChanges) {
  handler->writeSerialToFilesystem(armSerialFile(), "20235500123");
  EXPECT_EQ(utility::readFile(armSerialFile()), "20235500123");
  handler->writeSerialToFilesystem(armSerialFile(), "20235500456");
  EXPECT_EQ(utility::readFile(armSerialFile()), "20235500456");
  utility::LogCapture log;
  // The folder in this path does not exist, so the write fails. The failure is logged and the call
  // returns normally.
  handler->writeSerialToFilesystem(vktest::confDir() + "/missing/dir/vk-robotarm-serial", "20235500456");
  EXPECT_TRUE(log.contains("RobotSerialNumberFileHandler::writeSerialToFilesystem: Could not write robot serial number file"));
}

}  // namespace
