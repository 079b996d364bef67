// The force/torque compensation on the wrist joint: the two parts and their
// checksum, the start-up hand-over to the sensor and the local file, an
// upload with its read-back, against the fake joints' file store.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "driverH5/dev/ForceTorqueCompensationFileHandler.h"
#include "driverH5/dev/tests/BoardFileTestSupport.h"
#include "testsupport/TestEnvironment.h"
#include "utility/ControllerTime.h"
#include "utility/Log.h"

namespace {

using boardfiletest::Bytes;
using configuration::ForceTorqueCompensationConf;
using configuration::ForceTorqueCompensationModel;
using dev::ForceTorqueCompensationJointFileHandler;

class FakeSensor : public dev::IForceTorqueCompensationSensor {
 public:
  bool isModelLoaded() const override { return loaded; }
  std::string getToolIdentifier() const override { return "tool-77"; }
  void setCompensationModel(const ForceTorqueCompensationModel& model) override {
    ++handOvers;
    last = model;
  }
  bool loaded = false;
  int handOvers = 0;
  ForceTorqueCompensationModel last;
};

ForceTorqueCompensationConf sampleData(float base, const std::string& serial = "FT-123") {
  ForceTorqueCompensationModel model;
  for (int i = 0; i < 4; ++i) model.setParameter(i, static_cast<uint8_t>(i + 1));
  for (int p = 0; p < 8; ++p)
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 2; ++c) model.setValue(c, r, p, base + 0.25f * static_cast<float>(p * 8 + r * 2 + c));
  return ForceTorqueCompensationConf(model, 1626253500, {0.1, -0.2, 0.3, 0.01, -0.02, 0.03}, serial);
}

// The board-side file of some data: the two parts as the joint stores them.
boardfiletest::FakeFileBoards::File fileOf(const ForceTorqueCompensationConf& data) {
  boardfiletest::FakeFileBoards::File file;
  file.parts[0] = ForceTorqueCompensationJointFileHandler::modelPartBytes(data.model);
  Bytes last = ForceTorqueCompensationJointFileHandler::lastPartBytes(data);
  const uint32_t crc = ForceTorqueCompensationJointFileHandler::computeChecksum(data);
  for (int i = 0; i < 4; ++i) last.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  file.parts[1] = last;
  return file;
}

// Bitwise CRC-32/MPEG-2 over the word-reversed bytes (the board's register).
uint32_t referenceCrc(const Bytes& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t w = 0; w + 4 <= bytes.size(); w += 4)
    for (int k = 3; k >= 0; --k) {
      crc ^= static_cast<uint32_t>(bytes[w + static_cast<size_t>(k)]) << 24;
      for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
  return crc;
}

class CompensationTest : public ::testing::Test {
 protected:
  void SetUp() override { utility::resetControllerTimeForTest(); }
  void TearDown() override {
    handler.reset();
    utility::resetControllerTimeForTest();
  }
  void build() {
    handler = std::make_unique<dev::ForceTorqueCompensationFileHandler>(&jointConf, sensor, nullptr);
    provider.subscribe(*handler);
    handler->setSender(&sender);
  }
  void run(int steps) {
    for (int i = 0; i < steps; ++i) {
      handler->step();
      boards.answer(sender, provider);
      utility::advanceControllerTime(10000);
    }
  }
  std::string localFile() const { return vktest::confDir() + "/" + ForceTorqueCompensationConf::LOCAL_FILE_NAME; }
  bool localFileExists() const { return ::access(localFile().c_str(), F_OK) == 0; }

  dev::FileDataProvider provider;
  boardfiletest::FileJointConf jointConf;
  boardfiletest::FileSender sender;
  boardfiletest::FakeFileBoards boards{{{1, 2}}};
  FakeSensor sensor;
  std::unique_ptr<dev::ForceTorqueCompensationFileHandler> handler;
  utility::LogCapture log;
};

}  // namespace

TEST_F(CompensationTest, PartsLayoutAndChecksum) {
  const ForceTorqueCompensationConf data = sampleData(1.0f);
  const Bytes part0 = ForceTorqueCompensationJointFileHandler::modelPartBytes(data.model);
  const Bytes part1 = ForceTorqueCompensationJointFileHandler::lastPartBytes(data);
  ASSERT_EQ(part0.size(), 228u);
  ASSERT_EQ(part1.size(), 96u);
  EXPECT_EQ(part0[0], 1);
  float v;
  std::memcpy(&v, part0.data() + 4 + 4 * 3, 4);  // plane 0, row 1, column 1
  EXPECT_EQ(v, data.model.getValue(1, 1, 0));
  std::memcpy(&v, part1.data(), 4);  // plane 7, row 0, column 0
  EXPECT_EQ(v, data.model.getValue(0, 0, 7));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(part1.data() + 32)), "FT-123");
  int64_t stamp;
  std::memcpy(&stamp, part1.data() + 64, 8);
  EXPECT_EQ(stamp, data.time_stamp);
  Bytes all = part0;
  all.insert(all.end(), part1.begin(), part1.end());
  EXPECT_EQ(ForceTorqueCompensationJointFileHandler::computeChecksum(data), referenceCrc(all));
}

TEST_F(CompensationTest, StartUpDeletesTheLocalFileAndHandsTheDownloadOver) {
  vktest::writeFile(localFile(), "stale");
  const ForceTorqueCompensationConf stored = sampleData(2.0f);
  boards.put(1, 6, fileOf(stored));
  build();
  EXPECT_FALSE(localFileExists());
  // The sensor has no model yet: nothing is handed over until it has one,
  // then the complete download is, once.
  run(20);
  EXPECT_TRUE(handler->isIdle());
  EXPECT_TRUE(handler->isPendingApply());
  EXPECT_EQ(sensor.handOvers, 0);
  EXPECT_FALSE(localFileExists());
  sensor.loaded = true;
  run(10);
  EXPECT_FALSE(handler->isPendingApply());
  EXPECT_EQ(sensor.handOvers, 1);
  EXPECT_TRUE(sensor.last == stored.model);
  const std::string text = vktest::readFile(localFile());
  EXPECT_EQ(text, stored.toText("tool-77", ""));
  EXPECT_NE(text.find("\ntool_serial_now = tool-77\n"), std::string::npos);
  EXPECT_NE(text.find("\ntool_serial_from_meas = FT-123\n"), std::string::npos);
  EXPECT_NE(text.find("\ntime_stamp = 2021-07-14_09:05:00\n"), std::string::npos);
  EXPECT_EQ(text.rfind("[ftcompensation]\ntest_step = 3\n", 0), 0u);
  ForceTorqueCompensationConf read;
  EXPECT_EQ(handler->getCompensation(read), 0);
  EXPECT_TRUE(read == stored);
}

TEST_F(CompensationTest, ASensorThatLoadedBeforeTheJointAnsweredGetsNoStartUpCompensation) {
  boards.put(1, 6, fileOf(sampleData(3.0f)));
  // The sensor loads its model before the joint has answered: the one
  // attempt finds no valid download, and the compensation that arrives
  // later is not handed over.
  sensor.loaded = true;
  boards.silentNodes = {6};
  build();
  run(10);
  EXPECT_TRUE(handler->isDownloading());
  EXPECT_FALSE(handler->isPendingApply());
  EXPECT_EQ(sensor.handOvers, 0);
  boards.silentNodes.clear();
  run(20);
  EXPECT_TRUE(handler->isIdle());
  ForceTorqueCompensationConf read;
  EXPECT_EQ(handler->getCompensation(read), 0);  // downloaded, but not handed over
  EXPECT_EQ(sensor.handOvers, 0);
  EXPECT_FALSE(localFileExists());
}

TEST_F(CompensationTest, NoValidFileOnTheJointHandsNothingOver) {
  sensor.loaded = true;
  build();  // no file on joint 6
  run(20);
  EXPECT_TRUE(handler->isIdle());
  EXPECT_EQ(sensor.handOvers, 0);
  EXPECT_FALSE(handler->isPendingApply());
  EXPECT_FALSE(localFileExists());
}

TEST_F(CompensationTest, UploadThenReadBackReachesTheSensorAndTheLocalFile) {
  sensor.loaded = true;
  build();
  run(20);
  ASSERT_EQ(sensor.handOvers, 0);
  // A 40-character serial comes back as its first 31 characters; wrench
  // values that are no exact floats still compare equal, so the read-back
  // matches.
  ForceTorqueCompensationConf data = sampleData(4.0f, std::string(40, 'S'));
  handler->startUpload(data);
  EXPECT_TRUE(handler->isUploading());
  run(40);
  EXPECT_TRUE(handler->isIdle());
  ASSERT_EQ(sensor.handOvers, 1);
  EXPECT_TRUE(sensor.last == data.model);
  ForceTorqueCompensationConf read;
  EXPECT_EQ(handler->getCompensation(read), 0);
  EXPECT_EQ(read.tool_serial_from_meas, std::string(31, 'S'));
  EXPECT_NEAR(read.wrench_error[1], -0.2, 1e-7);
  EXPECT_TRUE(log.contains("Initialised Compensation Data to save in joint 5"));
  EXPECT_FALSE(log.contains("was not as expected"));
  EXPECT_TRUE(localFileExists());

  // A file stored with all 32 serial bytes filled still downloads: its text
  // comes back cut to 31 characters.
  ForceTorqueCompensationConf full = sampleData(5.0f, std::string(32, 'T'));
  auto file = fileOf(sampleData(5.0f));
  std::array<uint8_t, 32> serial;
  serial.fill('T');
  Bytes last = ForceTorqueCompensationJointFileHandler::lastPartBytes(full, serial);
  Bytes all = ForceTorqueCompensationJointFileHandler::modelPartBytes(full.model);
  all.insert(all.end(), last.begin(), last.end());
  const uint32_t crc = referenceCrc(all);
  for (int i = 0; i < 4; ++i) last.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  file.parts[1] = last;
  boards.put(1, 6, file);
  handler->startDownload();
  run(20);
  EXPECT_EQ(handler->getCompensation(read), 0);
  EXPECT_EQ(read.tool_serial_from_meas, std::string(31, 'T'));
}

TEST_F(CompensationTest, APartTwoIsLoggedAsUnhandled) {
  build();
  auto package = boardfiletest::fileMessage(195, 6, 2, 1, 0, 2, 2, Bytes(100, 0));
  provider.parse(package.getMessage());
  EXPECT_TRUE(log.contains("ForceTorqueCompensationJointFileHandler::parsePart: Unhandled part 02"));
}

TEST(CompensationThread, StepsUntilStoppedAndIsJoined) {
  FakeSensor sensor;
  dev::ForceTorqueCompensationFileHandler handler(nullptr, sensor, nullptr);
  dev::ForceTorqueCompensationHandlerThread thread(handler);
  thread.start();
  EXPECT_TRUE(vktest::waitFor([&] { return thread.isRunning(); }));
  EXPECT_TRUE(vktest::waitFor([&] { return handler.isIdle(); }));  // no joint configured
  thread.stop();
  EXPECT_FALSE(thread.isRunning());
}

namespace {

// A handler whose step blocks until the test lets it go on.
class HeldStepHandler : public dev::FileHandler {
 public:
  HeldStepHandler() : dev::FileHandler(shared::filetype::ForceTorqueCompensation) {}
  uint8_t getRequestVersion() const override { return 0; }
  void step() override {
    entered.fetch_add(1);
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return released; });
    finished.fetch_add(1);
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      released = true;
    }
    changed.notify_all();
  }
  std::atomic<int> entered{0};
  std::atomic<int> finished{0};
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
};

}  // namespace

// A stop that comes while a step runs lets that step end (a step holds the
// handler's locks) and no step follows; the thread is joined either way.
TEST(CompensationThread, AStopNeverCutsAStepShort) {
  HeldStepHandler handler;
  dev::ForceTorqueCompensationHandlerThread thread(handler);
  thread.start();
  ASSERT_TRUE(vktest::waitFor([&] { return handler.entered.load() == 1; }));
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    thread.stop();
    stopped = true;
  });
  handler.release();
  stopper.join();
  EXPECT_TRUE(stopped.load());
  EXPECT_FALSE(thread.isRunning());
  EXPECT_EQ(handler.finished.load(), handler.entered.load());
  const int steps = handler.entered.load();
  thread.stop();  // a second stop finds nothing to do
  EXPECT_EQ(handler.entered.load(), steps);
}
