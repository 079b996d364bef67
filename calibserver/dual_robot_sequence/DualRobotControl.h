#pragma once
// The owner and the clock of one dual-robot calibration: it creates the
// calibration state machine (and with it the two robot proxies) and steps it
// every 10 ms on a thread of its own, on absolute deadlines of the monotonic
// clock, so that the time a tick takes is part of the period. A tick that
// overruns is followed at once by the next one; ticks are not made up.
//
// The front-end connection's thread calls the requests. Each request that
// touches the calibration state or a proxy (job starts, apply arguments,
// reset, the measurement record, the host change) holds the tick lock, which
// every tick holds as well, so a request never lands in the middle of a tick.
// Lock order: the tick lock, then the pop-up handler's mutex, then the
// message queue's busy flag. Controller connections that a host change or a
// reset replaces are deleted after the tick lock is released (their
// destructors join their threads), so the loop keeps its period meanwhile.
//
// A failed thread start is logged; the object still takes requests, but
// nothing is stepped.

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "calibserver/client/IControllerLink.h"
#include "calibserver/dual_robot_link/DualCalibMessage.h"
#include "calibserver/dual_robot_link/PopupHandler.h"
#include "calibserver/dual_robot_sequence/CalibrationState.h"
#include "utility/Mutex.h"
#include "utility/PThread.h"

namespace dualRobot {

class dualRobotControl : public utility::Runnable {
 public:
  static constexpr int64_t kPeriodNs = 10000000;
  static constexpr int64_t kNsPerSecond = 1000000000;

  // Starts the given thread (the default calls PThread::start); tests use it
  // to make the start fail.
  using ThreadStarter = std::function<void(utility::PThread&)>;

  // Proxies made by Vkrobot's constructor.
  dualRobotControl(IDualCalibMessageHandler* sink, IPopupHandler* popups);
  dualRobotControl(IDualCalibMessageHandler* sink, IPopupHandler* popups, calibrationState::ProxyFactory factory,
                   ThreadStarter starter = {});
  // Stops the loop (after the tick in progress and its sleep), then deletes
  // the calibration state, its proxies and their connections.
  ~dualRobotControl() override;

  dualRobotControl(const dualRobotControl&) = delete;
  dualRobotControl& operator=(const dualRobotControl&) = delete;

  // ---- Requests (the connection's thread) ----------------------------------
  void connectRobots();
  void disconnectRobots();
  void startManualMeasurement();
  void startAutoMeasurement(int level);
  void startVerification(int value);
  // Writes the measurement record (chainMeasurement0.dat for level 0, else
  // chainMeasurement1.dat), then asks for the calculation.
  void startCalibration(int level);
  void zeroAllJoints();
  void applyCalibration();
  // Writes the record chainMeasurement.dat, then asks for the apply.
  void saveAndApply();
  void saveCalibrationToFile();
  void setApplyArguments(int mask);
  // Command 2 (stop) for the next tick.
  void stopCalibration();
  // Command 6 (abort) for the next tick, then the calibration state's reset.
  void resetAndFlush();
  // The host change of the front end: Robot1 gets host1 (an empty host then
  // aborts and resets the calibration), Robot2 gets host2 (likewise). True
  // when both proxies took their host.
  bool setHosts(const std::string& host1, const std::string& host2);

  calibrationState* getCalibrationState() { return state.get(); }
  bool hasThread() const { return threadStarted; }
  // Ticks run so far.
  uint64_t tickCount() const { return ticks.load(std::memory_order_acquire); }

  // ---- Control loop -----------------------------------------------------------
  void* run() override;
  // One tick under the tick lock; retired connections deleted after it.
  void tick();
  // The deadline of a tick that starts at `now`: 10 ms later, with the
  // nanoseconds carried into the seconds.
  static timespec nextDeadline(const timespec& now);
  // The folder of the measurement records: VKCONTROL_CONFDIR when set, else
  // HOME + "/.vkcontrol"; empty when neither gives a folder.
  static std::string recordFolder();

 private:
  using RetiredConnections = std::vector<std::unique_ptr<client::IControllerLink>>;

  void startThread(const ThreadStarter& starter);
  // Collects the connections the proxies replaced; under the tick lock.
  void collectRetired(RetiredConnections& out);
  // Runs fn under the tick lock; the retired connections go after it.
  void locked(const std::function<void()>& fn);
  // Writes the record file `name` in the record folder (under the lock).
  void writeRecord(const char* name);

  std::unique_ptr<calibrationState> state;
  std::atomic<bool> stopFlag{true};
  utility::PThread thread;
  bool threadStarted = false;
  IDualCalibMessageHandler* sink = nullptr;
  IPopupHandler* popups = nullptr;
  utility::Mutex tickLock{"dualRobot::dualRobotControl::tickLock"};
  std::atomic<uint64_t> ticks{0};
};

}  // namespace dualRobot
