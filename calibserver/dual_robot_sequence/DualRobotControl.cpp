/*
 * Drives one calibration state from two sides: a loop thread that ticks it, and request methods
 * called from outside. Both go through locked(), so their work on the state is serialized; only
 * the bare setCommand calls of stopCalibration and resetAndFlush bypass it. The state is built
 * before the thread starts and deleted after the thread is joined, so a tick always finds it
 * alive. A start request asks the state for a job, and later ticks step it.
 */
#include "calibserver/dual_robot_sequence/DualRobotControl.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "calibserver/dual_robot_link/Vkrobot.h"
#include "calibserver/dual_robot_sequence/SequenceLog.h"

namespace dualRobot {

namespace {

// A tick logs what escapes it instead of ending the thread.
void logTickFailure(const char* what) { logLine("dualRobotControl tick failed: ", what, "\n"); }

}  // namespace

dualRobotControl::dualRobotControl(IDualCalibMessageHandler* messageSink, IPopupHandler* popupHandler)
    : dualRobotControl(messageSink, popupHandler, calibrationState::ProxyFactory{}) {}

dualRobotControl::dualRobotControl(IDualCalibMessageHandler* messageSink, IPopupHandler* popupHandler,
                                   calibrationState::ProxyFactory factory, ThreadStarter starter)
    : sink(messageSink), popups(popupHandler) {
  stopFlag.store(true);
  // An empty factory, as the shorter constructor passes, selects the state's constructor without a
  // factory.
  if (factory) {
    state = std::make_unique<calibrationState>(sink, popups, std::move(factory));
  } else {
    state = std::make_unique<calibrationState>(sink, popups);
  }
  startThread(starter);
  if (sink == nullptr) logLine("dualRobotControl initalized without messageHandler\n");
}

dualRobotControl::~dualRobotControl() {
  stopFlag.store(true);
  // The loop reads the flag only between ticks, so this join can wait for a running tick and its
  // sleep. A thread that failed to start is not joined.
  if (threadStarted) (void)thread.join();
  state.reset();
}

void dualRobotControl::startThread(const ThreadStarter& starter) {
  // Must be cleared before the start: run() tests the flag first and would return at once if it
  // were still true.
  stopFlag.store(false);
  thread.init(this, utility::PThread::SCHEDULER_OTHER, 0, "dualRobotCtl", 0);
  try {
    if (starter) {
      starter(thread);
    } else {
      thread.start();
    }
    threadStarted = true;
  } catch (const utility::ThreadStartError& e) {
    const int code = e.errorCode();
    logLine("FATAL: Cannot spawn dualRobotControl thread. Error code: " + std::to_string(code) + " ( " +
            std::strerror(code) + " )\n");
  }
}

timespec dualRobotControl::nextDeadline(const timespec& now) {
  // 64-bit nanoseconds: the carry never depends on the width of tv_nsec.
  int64_t seconds = static_cast<int64_t>(now.tv_sec);
  // One carry is enough for a normalized time: 995000000 + 10000000 = 1005000000 ns becomes
  // 5000000 ns and one more second.
  int64_t nanoseconds = static_cast<int64_t>(now.tv_nsec) + kPeriodNs;
  if (nanoseconds >= kNsPerSecond) {
    nanoseconds -= kNsPerSecond;
    seconds += 1;
  }
  timespec deadline{};
  deadline.tv_sec = static_cast<time_t>(seconds);
  deadline.tv_nsec = static_cast<long>(nanoseconds);
  return deadline;
}

void* dualRobotControl::run() {
  while (!stopFlag.load(std::memory_order_acquire)) {
    timespec now{};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    // Taken before the tick: a 3 ms tick leaves about 7 ms to sleep, while after a 14 ms tick the
    // deadline has passed, the sleep returns at once and the next deadline counts from the new
    // time.
    const timespec deadline = nextDeadline(now);
    tick();
    // A signal can end the sleep early. The deadline is absolute, so sleeping again does not
    // lengthen the period.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
  }
  return nullptr;
}

void dualRobotControl::collectRetired(RetiredConnections& out) {
  for (IRobotProxy* proxy : {state->robot1, state->robot2}) {
    // A proxy from a custom factory may be of another type, and a null proxy also casts to null;
    // both are passed over.
    auto* real = dynamic_cast<Vkrobot*>(proxy);
    if (real == nullptr) continue;
    for (auto& connection : real->takeRetiredConnections()) out.push_back(std::move(connection));
  }
}

void dualRobotControl::locked(const std::function<void()>& fn) {
  RetiredConnections retired;
  {
    utility::AutoLock guard(tickLock);
    fn();
    collectRetired(retired);
  }
  // Joins the replaced connections' threads without the tick lock held.
  retired.clear();
}

void dualRobotControl::tick() {
  // The exceptions are caught inside the locked function, so connections retired by a failed
  // update are still collected and the tick is still counted.
  locked([this] {
    try {
      state->update();
    } catch (const std::exception& e) {
      logTickFailure(e.what());
    } catch (...) {
      logTickFailure("unknown exception");
    }
  });
  ticks.fetch_add(1, std::memory_order_acq_rel);
}

std::string dualRobotControl::recordFolder() {
  // A variable that is set but empty gives an empty folder without trying HOME, and writeRecord
  // then writes nothing.
  if (const char* conf = std::getenv("VKCONTROL_CONFDIR")) return conf;
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::string();
  return std::string(home) + "/.vkcontrol";
}

void dualRobotControl::writeRecord(const char* name) {
  const std::string folder = recordFolder();
  if (folder.empty()) {
    logLine("Measurement record ", name, " not written: no configuration folder (VKCONTROL_CONFDIR empty, or unset "
            "without HOME)\n");
    return;
  }
  (void)state->saveMeasurements(folder + "/" + name);
}

void dualRobotControl::connectRobots() {
  locked([this] { (void)state->startConnect(); });
}

void dualRobotControl::disconnectRobots() {
  locked([this] { (void)state->startDisconnect(); });
}

void dualRobotControl::startManualMeasurement() {
  locked([this] { (void)state->startManualMeasurement(); });
}

void dualRobotControl::startAutoMeasurement(int level) {
  locked([this, level] { (void)state->startAutoMeasurement(level); });
}

void dualRobotControl::startVerification(int value) {
  locked([this, value] { (void)state->startVerification(value); });
}

void dualRobotControl::startCalibration(int level) {
  // The record and the calculation request share one hold of the lock, so no tick can run between
  // them. A record that cannot be written does not hold back the calculation.
  locked([this, level] {
    writeRecord(level == 0 ? "chainMeasurement0.dat" : "chainMeasurement1.dat");
    (void)state->startCalculation(level);
  });
}

void dualRobotControl::zeroAllJoints() {
  logLine(" dualRobotControl::zeroAllJoints() called\n");
  locked([this] { (void)state->startZeroAllJoints(); });
}

void dualRobotControl::applyCalibration() {
  locked([this] { (void)state->startApply(); });
}

void dualRobotControl::saveAndApply() {
  logLine(" dualRobotControl::saveAndApply() called\n");
  locked([this] {
    writeRecord("chainMeasurement.dat");
    (void)state->startApply();
  });
}

void dualRobotControl::saveCalibrationToFile() {
  locked([this] { (void)state->startSave(); });
}

void dualRobotControl::setApplyArguments(int mask) {
  locked([this, mask] { state->setApplyArguments(mask); });
}

// Takes no tick lock, so the caller does not wait for a tick in progress.
void dualRobotControl::stopCalibration() { state->setCommand(2); }

void dualRobotControl::resetAndFlush() {
  logLine(" dualRobotControl::resetAndFlush() called\n");
  // The command is in place before the wait for the lock, which may last as long as the tick in
  // progress.
  state->setCommand(6);
  locked([this] { state->reset(); });
}

bool dualRobotControl::setHosts(const std::string& host1, const std::string& host2) {
  bool accepted = true;
  // Both hosts change under one hold of the lock, so no tick sees only one of them changed. A
  // refusal by robot 1 does not keep robot 2 from getting its host, and nothing is rolled back.
  locked([&] {
    if (state->robot1 != nullptr && !state->robot1->connect(host1)) accepted = false;
    if (host1.empty()) {
      state->setCommand(6);
      state->reset();
    }
    if (state->robot2 != nullptr && !state->robot2->connect(host2)) accepted = false;
    if (host2.empty()) {
      state->setCommand(6);
      state->reset();
    }
  });
  return accepted;
}

}  // namespace dualRobot
