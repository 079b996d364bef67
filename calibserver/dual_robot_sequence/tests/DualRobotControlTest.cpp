/*
 * Tests the control object that owns the calibration state and the two proxies, ticks them on its
 * own thread and takes the front end's requests. Control builds it with proxies that count their
 * ticks; when the thread start is made to fail, the test calls tick() itself and can read the
 * proxies without a race. A request sets a job or a command at once, and its effect shows in the
 * state after further ticks. Results are read from the state, the log, the record files and
 * counters that outlive the control object.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "calibserver/dual_robot_link/DualCalibMessage.h"
#include "calibserver/dual_robot_link/PopupHandler.h"
#include "calibserver/dual_robot_sequence/DualRobotControl.h"
#include "calibserver/dual_robot_sequence/tests/FakeRobotProxy.h"
#include "calibserver/dual_robot_sequence/tests/SequenceFixture.h"
#include "calibserver/kinematic_models/tests/CalibLogReader.h"
#include "platform/calibration_rig/CalibrationRig.h"
#include "testsupport/TestEnvironment.h"

namespace {

using dualRobot::dualRobotControl;
using sequencetest::FakeRobotProxy;

bool exists(const std::string& path) {
  // Any failure of stat counts as absent, and a folder counts as present.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A proxy that counts its ticks in a counter the test keeps, and says when
// it is destroyed.
class CountingProxy : public FakeRobotProxy {
 public:
  // Any name but Robot1 gets the second address, so the two proxies report different hosts.
  CountingProxy(const std::string& name, std::atomic<int>* ticks, std::atomic<int>* destroyed)
      : FakeRobotProxy(name, name == "Robot1" ? "10.0.0.1" : "10.0.0.2"), ticks(ticks), destroyed(destroyed) {}
  ~CountingProxy() override { destroyed->fetch_add(1); }
  void update() override {
    ticks->fetch_add(1);
    FakeRobotProxy::update();
  }
  // Atomic because the control's thread raises the counters while the test thread reads them.
  std::atomic<int>* ticks;
  std::atomic<int>* destroyed;
};

// A control object on two scripted proxies. Without a thread (the start is
// made to fail) the test ticks it itself and may look at the proxies.
struct Control {
  // With a thread the starter stays empty, and the control then starts its thread in its own way.
  explicit Control(bool withThread) {
    dualRobotControl::ThreadStarter starter;
    if (!withThread) {
      starter = [](utility::PThread&) { throw utility::ThreadStartError("refused", EAGAIN); };
    }
    control = std::make_unique<dualRobotControl>(
        &sink, &popups,
        [this](const std::string& name, calibUtil::baseState*, dualRobot::IDualCalibMessageHandler*) {
          // The raw pointer is kept before the ownership passes to the control. After
          // control.reset() r1 and r2 point to destroyed proxies; what is checked then must come
          // from the counters or the log.
          auto p = std::make_unique<CountingProxy>(name, &proxyTicks, &proxiesDestroyed);
          (name == "Robot1" ? r1 : r2) = p.get();
          return std::unique_ptr<dualRobot::IRobotProxy>(std::move(p));
        },
        starter);
  }
  dualRobot::calibrationState& state() { return *control->getCalibrationState(); }
  bool tickUntil(const std::function<bool()>& pred, int max = 3000) {
    // The condition is tested before every tick, so one that already holds costs no tick. Use it
    // on a Control without a thread; otherwise two threads would tick the same machine.
    for (int i = 0; i < max && !pred(); ++i) control->tick();
    return pred();
  }
  bool reachIdle() {
    return tickUntil([this] { return state().getState() == calibUtil::idle && state().job == 0; });
  }

  // The order of the members matters. They are destroyed from the last to the first, so the
  // control goes while the sink, the pop-ups and the counters its proxies write to still exist.
  // The log reader comes first and so is there before the control writes its first line.
  calibtest::CalibLogReader log;
  sequencetest::ProcessValuesGuard values;
  dualRobot::DualCalibMessageHandler sink;
  dualRobot::PopupHandler popups{&sink};
  std::atomic<int> proxyTicks{0};
  std::atomic<int> proxiesDestroyed{0};
  CountingProxy* r1 = nullptr;
  CountingProxy* r2 = nullptr;
  std::unique_ptr<dualRobotControl> control;
};

TEST(DualRobotControl, DeadlinesCarryTheNanosecondsIntoTheSeconds) {
  struct Case {
    time_t sec;
    long nsec;
    time_t expectedSec;
    long expectedNsec;
  };
  // The period is 10 ms. 7 s + 995000000 ns gives 1005000000 ns, which becomes 8 s + 5000000 ns.
  // The second case lands exactly on 1000000000 ns and must carry too, as tv_nsec has to stay
  // below that. The last case has seconds beyond the range of a signed 32-bit number.
  const Case cases[] = {
      {7, 995000000, 8, 5000000},
      {7, 990000000, 8, 0},
      {7, 500000000, 7, 510000000},
      {0, 0, 0, 10000000},
      {4102444800, 999999999, 4102444801, 9999999},
  };
  for (const Case& c : cases) {
    const timespec d = dualRobotControl::nextDeadline(timespec{c.sec, c.nsec});
    EXPECT_EQ(d.tv_sec, c.expectedSec) << c.sec << "." << c.nsec;
    EXPECT_EQ(d.tv_nsec, c.expectedNsec) << c.sec << "." << c.nsec;
  }
}

TEST(DualRobotControl, TicksAtOnceAndStopsTickingWhenDestroyed) {
  Control c(true);
  ASSERT_TRUE(c.control->hasThread());
  // Each tick ticks both proxies once.
  ASSERT_TRUE(vktest::waitFor([&] { return c.proxyTicks.load() >= 2; }));
  ASSERT_TRUE(vktest::waitFor([&] { return c.control->tickCount() >= 3; }));
  c.control.reset();
  EXPECT_EQ(c.proxiesDestroyed.load(), 2);
  const int after = c.proxyTicks.load();
  // A whole tick adds two to the counter, one for each proxy. An odd number would mean that the
  // destruction did not wait for the running tick to finish.
  EXPECT_EQ(after % 2, 0) << "a tick was cut short between the two proxies";
}

TEST(DualRobotControl, AFailedThreadStartIsLoggedAndRequestsAreStillTaken) {
  Control c(false);
  EXPECT_FALSE(c.control->hasThread());
  EXPECT_NE(c.log.text().find(std::string("FATAL: Cannot spawn dualRobotControl thread. Error code: ") +
                              std::to_string(EAGAIN) + " ( " + std::strerror(EAGAIN) + " )\n"),
            std::string::npos)
      << c.log.text();
  // Construction does not tick by itself; from here on the ticks come from reachIdle().
  EXPECT_EQ(c.control->tickCount(), 0u);
  ASSERT_TRUE(c.reachIdle());
  c.control->connectRobots();
  // The job is set by the request itself, with no tick in between.
  EXPECT_EQ(c.state().job, 1);
  c.control.reset();
  EXPECT_EQ(c.proxiesDestroyed.load(), 2);
}

TEST(DualRobotControl, ANullSinkIsLogged) {
  calibtest::CalibLogReader log;
  sequencetest::ProcessValuesGuard values;
  {
    dualRobotControl control(nullptr, nullptr,
                             [](const std::string& name, calibUtil::baseState*, dualRobot::IDualCalibMessageHandler*) {
                               return std::unique_ptr<dualRobot::IRobotProxy>(new FakeRobotProxy(name));
                             });
  }
  EXPECT_NE(log.text().find("dualRobotControl initalized without messageHandler\n"), std::string::npos);
}

TEST(DualRobotControl, TheRecordFilesGoIntoTheConfigurationFolder) {
  Control c(false);
  ASSERT_TRUE(c.reachIdle());
  struct Case {
    std::function<void(dualRobotControl&)> request;
    const char* file;
  };
  // Argument 0 has a record file of its own, while 1 and -1 share chainMeasurement1.dat.
  // saveAndApply() writes to a name without a number.
  const Case cases[] = {
      {[](dualRobotControl& d) { d.startCalibration(0); }, "chainMeasurement0.dat"},
      {[](dualRobotControl& d) { d.startCalibration(1); }, "chainMeasurement1.dat"},
      {[](dualRobotControl& d) { d.startCalibration(-1); }, "chainMeasurement1.dat"},
      {[](dualRobotControl& d) { d.saveAndApply(); }, "chainMeasurement.dat"},
  };
  for (const Case& k : cases) {
    const std::string path = vktest::confDir() + "/" + k.file;
    // Two cases write the same file, so without removing it the third would pass on the second
    // one's record.
    std::remove(path.c_str());
    k.request(*c.control);
    EXPECT_TRUE(exists(path)) << path;
    // Whatever the job start said, the next case starts from no job.
    c.state().job = 0;
  }
  EXPECT_NE(c.log.text().find(" dualRobotControl::saveAndApply() called\n"), std::string::npos);

  // Read anew on every write: without VKCONTROL_CONFDIR, HOME/.vkcontrol.
  ASSERT_EQ(::unsetenv("VKCONTROL_CONFDIR"), 0);
  const std::string homeFolder = vktest::homeDir() + "/.vkcontrol";
  // The folder must not exist yet, or mkdir fails; this relies on the fresh home folder of the
  // isolated environment.
  ASSERT_EQ(::mkdir(homeFolder.c_str(), 0700), 0);
  c.control->saveAndApply();
  EXPECT_TRUE(exists(homeFolder + "/chainMeasurement.dat"));
}

TEST(DualRobotControl, WithoutAFolderTheRecordIsSkippedAndTheJobStillAsked) {
  struct Case {
    const char* conf;  // null: unset
    const char* home;  // null: unset
  };
  // Three ways to end up without a folder: an empty setting with a home that does not exist,
  // neither variable set, and an empty HOME.
  const Case cases[] = {{"", "/nonexistent-home"}, {nullptr, nullptr}, {nullptr, ""}};
  for (const Case& k : cases) {
    // Each case spoils the environment, so it is built anew before the next Control is made.
    vktest::setUpIsolatedEnvironment();
    Control c(false);
    ASSERT_TRUE(c.reachIdle());
    if (k.conf != nullptr) {
      ::setenv("VKCONTROL_CONFDIR", k.conf, 1);
    } else {
      ::unsetenv("VKCONTROL_CONFDIR");
    }
    if (k.home != nullptr) {
      ::setenv("HOME", k.home, 1);
    } else {
      ::unsetenv("HOME");
    }
    EXPECT_EQ(dualRobotControl::recordFolder(), "");
    c.control->saveAndApply();
    EXPECT_NE(c.log.text().find("Measurement record chainMeasurement.dat not written"), std::string::npos);
    // The missing record must not hold back the request: the job is set all the same.
    EXPECT_EQ(c.state().job, 8);
    // An empty folder joined with "/" and the file name would point into the root folder; nothing
    // may be written there.
    EXPECT_FALSE(exists("/chainMeasurement.dat"));
  }
  vktest::setUpIsolatedEnvironment();
}

TEST(DualRobotControl, TheRecordIsRewrittenWhenTheCalculationIsRefused) {
  Control c(false);
  ASSERT_TRUE(c.reachIdle());
  c.control->connectRobots();
  ASSERT_EQ(c.state().job, 1);
  const std::string path = vktest::confDir() + "/chainMeasurement0.dat";
  // The connect job is still set, so the calculation is refused. The record is there nevertheless,
  // which shows that writing it does not depend on the job being accepted.
  c.control->startCalibration(0);
  EXPECT_TRUE(exists(path));
  EXPECT_EQ(c.state().job, 1);
  EXPECT_NE(c.log.text().find("Failed to start doCalibration"), std::string::npos);
}

TEST(DualRobotControl, CommandsBetweenTicksReplaceEachOther) {
  {
    Control c(false);
    ASSERT_TRUE(c.reachIdle());
    c.control->stopCalibration();
    c.control->stopCalibration();
    // The command's move is applied at the end of the tick; the next tick
    // enters the new state.
    c.control->tick();
    c.control->tick();
    EXPECT_EQ(c.state().getState(), calibUtil::stopping);
    // Nothing is left for the next tick: stopping moves on by itself.
    EXPECT_TRUE(c.tickUntil([&] { return c.state().getState() == calibUtil::stopped; }, 50));
  }
  {
    Control c(false);
    ASSERT_TRUE(c.reachIdle());
    c.control->stopCalibration();
    // Given before any tick has taken the stop, the reset replaces it: the machine goes to
    // aborting and not to stopping.
    c.control->resetAndFlush();
    c.control->tick();
    c.control->tick();
    EXPECT_EQ(c.state().getState(), calibUtil::aborting);
    EXPECT_NE(c.log.text().find(" dualRobotControl::resetAndFlush() called\n"), std::string::npos);
  }
}

TEST(DualRobotControl, HostChangesResetOnAnEmptyHost) {
  Control c(false);
  ASSERT_TRUE(c.reachIdle());
  c.r1->log.clear();
  c.r2->log.clear();
  EXPECT_TRUE(c.control->setHosts("", "10.0.0.7"));
  // The empty first host resets (both proxies get "") before Robot2's host.
  ASSERT_FALSE(c.r2->log.empty());
  EXPECT_EQ(c.r1->log.front(), "connect ");
  // The order counts here. Were the reset to come after Robot2's host, the last call would be a
  // connect with an empty host and the address would be lost.
  EXPECT_EQ(c.r2->log.back(), "connect 10.0.0.7");
  c.control->tick();
  c.control->tick();
  EXPECT_EQ(c.state().getState(), calibUtil::aborting);

  c.r1->log.clear();
  c.control->setHosts("", "");
  EXPECT_EQ(c.r1->calls("connect"), 3) << "own host, then one reset per empty host";
}

TEST(DualRobotControl, DestroyedWhileTheFitRuns) {
  // The protocol's teardown deletes the control object whatever the state is
  // doing: here the fit thread of a full calculation is running. The state
  // tells the fit to stop and joins it before the models and measurements
  // go, then the proxies go.
  Control c(false);
  ASSERT_TRUE(c.reachIdle());
  ASSERT_TRUE(c.state().setupRobots(1, 1));
  c.state().loadDHFromRobots();
  calibrationRig::rig rig;
  rig.injectJointOffsets(1, {0.0012, -0.0008, 0.0015, -0.0011, 0.0009, -0.0014});
  rig.setNoise(1e-5, 27);
  const calibrationRig::joints masterStart = {-3.40832, -1.66294, 2.21857, -2.0001, -1.60521, -0.26455};
  const calibrationRig::joints slaveStart = {-3.40487, -1.70311, 2.13816, -1.87941, -1.60477, -0.26112};
  const auto samples = rig.measure(calibrationRig::rig::configurationsAround(masterStart, 0.35, 50, 12), slaveStart);
  // Fatal, because the loop below indexes the first 40 samples.
  ASSERT_GE(samples.size(), 40u);
  for (size_t i = 0; i < 40; ++i) {
    const auto& q1 = samples[i].q1;
    const auto& q2 = samples[i].q2;
    c.r1->setJoints(sequencetest::six(q1[0], q1[1], q1[2], q1[3], q1[4], q1[5]));
    c.r2->setJoints(sequencetest::six(q2[0], q2[1], q2[2], q2[3], q2[4], q2[5]));
    c.state().addMeasurement();
  }
  c.control->startCalibration(1);
  // The teardown has to meet the fit at work, so the test waits until the state reports the
  // calculation as running.
  ASSERT_TRUE(c.tickUntil([&] { return c.state().isCalculationRunning(); }, 50));
  c.control.reset();
  EXPECT_EQ(c.proxiesDestroyed.load(), 2);
  const std::string log = c.log.text();
  EXPECT_NE(log.find("Calibration thread - start\n"), std::string::npos);
  // Cancelled, or it ended just before the teardown reached it; never both
  // and never a result reported after the teardown.
  const bool cancelled = log.find("Calibration thread - cancelled\n") != std::string::npos;
  const bool ended = log.find("Calibration thread - end\n") != std::string::npos;
  // Exactly one of the two lines must be there. With neither, the thread's end was not awaited;
  // with both, a cancelled fit also reported an end.
  EXPECT_NE(cancelled, ended);
}

}  // namespace
