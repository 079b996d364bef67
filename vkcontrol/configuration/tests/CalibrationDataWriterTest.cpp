// The calibration data writer: requests, the calibration summary, the
// disagreement state, and its thread.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"
#include "utility/StopState.h"
#include "vkcontrol/configuration/CalibrationDataWriter.h"
#include "vkcontrol/configuration/ReadWriteCalibrationConfH5.h"
#include "vkcontrol/configuration/tests/BoardTestSupport.h"
#include "vkcontrol/configuration/tests/FakeArmCalibrationFileHandler.h"

namespace {

using namespace std::chrono_literals;

// Drives the writer against fakes for the last-seen state and the runtime, with the real file
// reader/writer behind counters. Most tests set a request on the calibration, call servePass()
// from the test thread and then check the operation counts, the request that is left and the files
// in the configuration folder. The writer's own thread is then parked in an hour-long wait, so
// that passes run only where the test asks for them. Two tests at the end let that thread run, to
// check its periodic passes and how it stops.
class FakeLastConf : public configuration::ILastConf {
 public:
  int32_t getDisagreementStatePending() const override { return pending; }
  void setDisagreementStatePending(int32_t value) override { pending = value; }
  int32_t getJointPositionDisagreementState() const override { return state; }
  void setJointPositionDisagreementState(int32_t value) override { state = value; }
  math::Vector6d getLastSeenJointAngles() const override { return {}; }
  void setLastSeenJointAngle(unsigned, double) override {}
  std::array<int32_t, 6> getLastSeenRevolutions() const override { return {}; }
  void setLastSeenRevolution(unsigned, int32_t) override {}
  bool isLastSeenJointPositionsValid() const override { return false; }
  void setLastSeenJointPositionsValid(bool) override {}
  std::array<int32_t, 6> getLastSeenRevolutionOffsets() const override { return {}; }
  void setLastSeenRevolutionOffset(unsigned, int32_t) override {}
  bool getJointPositionLimitsIsInfiniteALDERwrist3() const override { return false; }
  void setJointPositionLimitsIsInfiniteALDERwrist3(bool) override {}
  // Counts and records the call before it answers, so a write that is made to fail still shows up
  // in writes and written.
  bool writeJointPositionDisagreementState(int32_t value) override {
    ++writes;
    written = value;
    return writeSucceeds;
  }

  // Atomic because the writer's thread may read these while the test thread sets or checks them.
  std::atomic<int32_t> pending{0};
  std::atomic<int32_t> state{0};
  std::atomic<int> writes{0};
  // Starts at -1 so that a written state of 0 can be told from no write at all.
  std::atomic<int32_t> written{-1};
  bool writeSucceeds = true;
};

// The real reader/writer, counting its file operations; a hook runs inside
// them to play another thread setting a request meanwhile.
class CountingReadWriter : public configuration::ReadWriteCalibrationConfH5 {
 public:
  using ReadWriteCalibrationConfH5::ReadWriteCalibrationConfH5;
  // Counts first, then runs the hook, then reads the file. A request set by the hook therefore
  // arrives after the pass has begun serving the current one and before any value has been loaded.
  bool loadCalibration(const std::string& path, configuration::ICalibrationConf& calibration) override {
    ++loads;
    if (duringLoad) duringLoad();
    return ReadWriteCalibrationConfH5::loadCalibration(path, calibration);
  }
  bool saveCalibration(const std::string& path, configuration::ICalibrationConf& calibration) override {
    // As for the load, the hook comes before the real save, so it sees the state as it was before
    // the file is written.
    ++saves;
    if (duringSave) duringSave();
    return ReadWriteCalibrationConfH5::saveCalibration(path, calibration);
  }
  std::atomic<int> loads{0}, saves{0};
  std::function<void()> duringLoad, duringSave;
};

// Hands the writer the counting reader/writer and counts how often the writer reports changed DH
// parameters. It does not own the reader/writer.
class FakeRuntime : public configuration::ICalibrationRuntime {
 public:
  explicit FakeRuntime(configuration::IReadWriteCalibrationConf* rw) : rw_(rw) {}
  configuration::IReadWriteCalibrationConf* getCalibrationReadWriter() override { return rw_; }
  void markDhParametersChanged() override { ++marks; }
  std::atomic<int> marks{0};

 private:
  configuration::IReadWriteCalibrationConf* rw_;
};

struct CalibrationDataWriterTest : testing::Test {
  CalibrationDataWriterTest() {
    calibration.path = vktest::confDir() + "/calibration.conf";
    // With status 2 a save request goes to the file; the tests that want a save in memory only set
    // 3 instead.
    calibration.record.calibration_status = 2;
  }
  // A writer whose own thread sleeps through the test; passes are driven
  // with servePass().
  void makeWriter(std::chrono::microseconds period = std::chrono::hours(1)) {
    writer = std::make_unique<configuration::CalibrationDataWriter>(&calibration, &last, &config, &runtime,
                                                                    &jointModel, period);
  }
  // True for anything stat() finds at the path, a directory included.
  bool exists(const std::string& p) const {
    struct stat info {};
    return ::stat(p.c_str(), &info) == 0;
  }

  cfgtest::FakeCalibrationConf calibration;
  FakeLastConf last;
  cfgtest::FakeConfigConf config{vktest::confDir()};
  cfgtest::FakeJointConf joints;
  configuration::JointModel jointModel{&joints, &config};
  cfgtest::FakeArmCalibrationFileHandler handler;
  // Built on handler and pointed to by runtime, so the three members have to stay declared in this
  // order.
  CountingReadWriter rw{handler};
  FakeRuntime runtime{&rw};
  const std::string summary = vktest::confDir() + "/robot_calibration_summary.txt";
  // Declared last: stopped and joined before the rest goes.
  std::unique_ptr<configuration::CalibrationDataWriter> writer;
};

// Each row gives a request and a calibration status, then what one pass must do with them. For
// example, request 2 with status 3 writes no file but still marks the DH parameters once and
// clears the request.
TEST_F(CalibrationDataWriterTest, EachRequestIsServedAsItsValueSays) {
  struct Case {
    const char* name;
    int32_t request;
    int32_t status;
    int loads, saves, marks;
    // An unknown request is left standing: 4 is still 4 after the pass, while 1, 2 and 3 go back
    // to 0.
    int32_t requestAfter;
    const char* line;
    bool fileAfter;
  } cases[] = {
      {"reload of a missing file", 1, 2, 1, 0, 1, 0, "loadCalibration: Error: Cannot open configuration file", false},
      {"save in memory only", 2, 3, 0, 0, 1, 0, "New calibration should only be applied in memory.", false},
      {"save", 2, 2, 0, 1, 1, 0, "Kinematics calibration saved to file", true},
      {"save of a calibration from the arm", 3, 2, 0, 1, 1, 0, "Kinematics calibration saved to file", true},
      {"unknown request", 4, 2, 0, 0, 0, 4, nullptr, false},
      {"nothing pending", 0, 2, 0, 0, 0, 0, nullptr, false},
  };
  makeWriter();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(calibration.path.c_str());
    // The counters run on through the whole test, so they go back to zero for each row.
    rw.loads = rw.saves = runtime.marks = 0;
    calibration.record.calibration_status = c.status;
    calibration.setCalibrationRequest(c.request);
    // Made anew for each row, so a line logged by an earlier row cannot satisfy this one.
    utility::LogCapture capture;
    writer->servePass();
    EXPECT_EQ(rw.loads, c.loads);
    EXPECT_EQ(rw.saves, c.saves);
    EXPECT_EQ(runtime.marks, c.marks);
    EXPECT_EQ(calibration.getCalibrationRequest(), c.requestAfter);
    if (c.line != nullptr) {
      EXPECT_TRUE(capture.contains(c.line));
    }
    EXPECT_EQ(exists(calibration.path), c.fileAfter);
    // The second pass must add no load or save. That holds for the unknown request too, although
    // its value is still set.
    writer->servePass();
    EXPECT_EQ(rw.saves + rw.loads, c.saves + c.loads) << "served once";
  }
}

// Each save's outcome is published with the set count of the request it
// served, for the sender who waits for it; a reload publishes none.
TEST_F(CalibrationDataWriterTest, ASavesOutcomeIsPublishedWithItsRequest) {
  using Outcome = configuration::CalibrationSaveOutcome;
  const std::string good = calibration.path;
  const struct {
    const char* name;
    int32_t request;
    int32_t status;
    // Each row has its own path, because the failing save needs a folder that does not exist.
    std::string path;
    int32_t result;
  } cases[] = {
      {"save", 2, 2, good, Outcome::SAVE_WRITTEN},
      {"save into a missing folder", 2, 2, vktest::confDir() + "/missing/calibration.conf", Outcome::SAVE_FAILED},
      {"save in memory only", 2, 3, good, Outcome::SAVE_IN_MEMORY_ONLY},
      {"save of a calibration from the arm", 3, 2, good, Outcome::SAVE_WRITTEN},
  };
  makeWriter();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calibration.path = c.path;
    calibration.record.calibration_status = c.status;
    calibration.setCalibrationRequest(c.request);
    // Read after the request is set and before the pass, so it is the count of exactly the request
    // that the pass will serve.
    const uint32_t generation = calibration.getCalibrationRequestTicket().generation;
    writer->servePass();
    EXPECT_EQ(rw.getSaveOutcome().generation, generation);
    EXPECT_EQ(rw.getSaveOutcome().result, c.result);
  }
  calibration.path = good;
  // The outcome of the last save in the table. The reload that follows must leave it as it is,
  // both generation and result.
  const Outcome before = rw.getSaveOutcome();
  calibration.setCalibrationRequest(1);
  writer->servePass();
  EXPECT_EQ(rw.getSaveOutcome().pack(), before.pack());
}

TEST_F(CalibrationDataWriterTest, ASaveAskedForDuringAReloadIsServedInTheSamePass) {
  makeWriter();
  // The file's status of 1 replaces the one in the record, and its count of 4 is what the
  // following save raises to 5.
  vktest::writeFile(calibration.path, "[mounting]\ncalibration_status = 1\nfile_save_count = 4\n");
  rw.duringLoad = [&] { calibration.setCalibrationRequest(2); };
  calibration.setCalibrationRequest(1);
  writer->servePass();
  EXPECT_EQ(rw.loads, 1);
  EXPECT_EQ(rw.saves, 1);
  // One mark for the reload and one for the save.
  EXPECT_EQ(runtime.marks, 2);
  EXPECT_EQ(calibration.getCalibrationRequest(), 0);
  EXPECT_EQ(calibration.record.file_save_count, 5u);
}

TEST_F(CalibrationDataWriterTest, ARequestSetWhileOneIsServedIsNeverLost) {
  makeWriter();
  // A second save asked for while the first is written.
  rw.duringSave = [&] {
    rw.duringSave = nullptr;
    calibration.setCalibrationRequest(2);
  };
  calibration.setCalibrationRequest(2);
  writer->servePass();
  EXPECT_EQ(rw.saves, 1);
  // The new request has the same value as the one just served, so comparing values alone could not
  // tell them apart. It must survive the end of the first save.
  EXPECT_EQ(calibration.getCalibrationRequest(), 2);
  writer->servePass();
  EXPECT_EQ(rw.saves, 2);
  EXPECT_EQ(calibration.getCalibrationRequest(), 0);
  EXPECT_EQ(calibration.record.file_save_count, 2u);

  // A reload asked for during a save is the next pass's.
  rw.duringSave = [&] { calibration.setCalibrationRequest(1); };
  calibration.setCalibrationRequest(2);
  writer->servePass();
  EXPECT_EQ(calibration.getCalibrationRequest(), 1);
  rw.duringSave = nullptr;
  writer->servePass();
  // The only reload is the one in the last pass; the save before it did not go on to serve it.
  EXPECT_EQ(rw.loads, 1);
  EXPECT_EQ(calibration.getCalibrationRequest(), 0);
}

TEST_F(CalibrationDataWriterTest, SummaryIsWrittenOncePerComparison) {
  makeWriter();
  writer->servePass();
  EXPECT_FALSE(exists(summary));
  // The summary follows this flag going from 0 to 1, not the flag merely being set.
  calibration.record.armComparisonDone = 1;
  writer->servePass();
  ASSERT_TRUE(exists(summary));
  // Removing the file makes a second write visible: if one of the next three passes wrote the
  // summary again, it would be back.
  ASSERT_EQ(::unlink(summary.c_str()), 0);
  for (int i = 0; i < 3; ++i) writer->servePass();
  EXPECT_FALSE(exists(summary));
  calibration.record.armComparisonDone = 0;
  // This pass has to see the flag at 0, or the writer could not tell the next 1 from the
  // comparison already reported.
  writer->servePass();
  calibration.record.armComparisonDone = 1;
  writer->servePass();
  EXPECT_TRUE(exists(summary));
}

TEST_F(CalibrationDataWriterTest, PendingDisagreementStateIsWrittenAfterTheCalibrationWork) {
  makeWriter();
  // Stays -1 if the hook never runs, so the 0 expected below proves both that the save took place
  // and that no state had been written by then.
  int writesAtSave = -1;
  rw.duringSave = [&] { writesAtSave = last.writes; };
  calibration.setCalibrationRequest(2);
  last.state = 5;
  last.pending = 1;
  writer->servePass();
  EXPECT_EQ(writesAtSave, 0);
  EXPECT_EQ(last.writes, 1);
  EXPECT_EQ(last.written, 5);
  EXPECT_EQ(last.pending, 0);
  writer->servePass();
  EXPECT_EQ(last.writes, 1);

  // A failed write is reported; the flag is cleared all the same.
  last.writeSucceeds = false;
  last.pending = 1;
  utility::LogCapture capture;
  writer->servePass();
  EXPECT_EQ(last.pending, 0);
  EXPECT_TRUE(capture.contains("could not write the joint position disagreement state"));
}

TEST_F(CalibrationDataWriterTest, ThreadServesRequestsAndStopsAfterShutdown) {
  makeWriter(5ms);
  EXPECT_TRUE(writer->isRunning());
  calibration.setCalibrationRequest(2);
  ASSERT_TRUE(vktest::waitFor([&] { return calibration.getCalibrationRequest() == 0; }));
  // Once the request is cleared, at least three more passes go by before the save count is
  // checked, which shows that the periodic thread does not save again.
  const uint64_t passes = writer->getPassCount();
  ASSERT_TRUE(vktest::waitFor([&] { return writer->getPassCount() >= passes + 3; }));
  EXPECT_EQ(rw.saves, 1);
  EXPECT_TRUE(exists(calibration.path));

  requestShutdown(0);
  // Within the period and the pass under way.
  EXPECT_TRUE(vktest::waitFor([&] { return !writer->isRunning(); }, 30s));
  writer->join();
  // The shutdown request lives outside the fixture, so it is cleared here for the tests that run
  // afterwards.
  utility::resetStopStateForTest();
}

TEST_F(CalibrationDataWriterTest, StopEndsALongWaitAtOnce) {
  makeWriter(std::chrono::hours(1));
  const auto start = std::chrono::steady_clock::now();
  writer->stop();
  writer->join();
  EXPECT_FALSE(writer->isRunning());
  // The limit only has to lie far below the one-hour period: it proves that stop() wakes the
  // waiting thread.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // No pass ran before the stop, so the single one counted is made on the way out. A request set
  // just before a stop still gets that pass.
  EXPECT_EQ(writer->getPassCount(), 1u) << "one last pass";
}

}  // namespace
