#include "driverH5/dev/ControlDataReceiver.h"

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>

#include "driverH5/dev/ControlDataSender.h"
#include "driverH5/lowlevelinterface/CommunicationControl.h"
#include "driverH5/lowlevelinterface/RobotControlDataLogger.h"
#include "errorcodes/ErrorCodes.h"
#include "utility/ControllerTime.h"
#include "utility/Log.h"
#include "utility/StopState.h"

namespace dev {
namespace controldatabridge {

using lowlevelinterface::RobotControlDataRx;
using CBC = errorcodes::CONTROL_BRIDGE_CONTROLLER;

namespace {
constexpr int8_t DRIVER_MESSAGE_SOURCE = static_cast<int8_t>(253);
constexpr int32_t DRIVER_MESSAGE_REPORT_LEVEL = 130;
// Tool status words smoothed over two frames.
constexpr size_t TOOL_SMOOTHED_WORDS[14] = {24, 25, 26, 27, 20, 21, 22, 23, 19, 4, 3, 16, 17, 18};
constexpr size_t GEAR_TORSION_WORD = 6;

int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

// ---- gear torsion -------------------------------------------------------------

void GearTorsionFilter::push(const RobotControlDataRx& status) {
  for (size_t i = 0; i < 6; ++i) rings_[i].push(status.joints[i].getFloat(GEAR_TORSION_WORD));
}

void GearTorsionFilter::apply(RobotControlDataRx& status) const {
  for (size_t i = 0; i < 6; ++i) status.joints[i].setFloat(GEAR_TORSION_WORD, rings_[i].mean());
}

// ---- receiver -----------------------------------------------------------------

// Ends the thread body in every way out, a cancellation included: the
// channel is closed and running cleared.
struct ControlDataReceiver::RunGuard {
  ControlDataReceiver& receiver;
  ~RunGuard() {
    receiver.shutDownChannel();
    receiver.running_.store(false);
  }
};

ControlDataReceiver::ControlDataReceiver(lowlevelinterface::ICommunicationControl* communication,
                                         ControlDataSender* sender, IProtectiveStopSink* stopSink,
                                         lowlevelinterface::RobotControlDataLogger* logger,
                                         utility::MessageQueue2<message::RobotDriverMessage>* driverMessages)
    : communication_(communication),
      sender_(sender),
      handOffLock_("dev::controldatabridge::ControlDataReceiver::ControlDataReceiver(lowlevelinterface::"
                   "ICommunicationControl*, dev::controldatabridge::ControlDataSender*, "
                   "dev::safetymode::ISafetyStopModifier*, lowlevelinterface::RobotControlDataLogger*, "
                   "utility::MessageQueue2<message::RobotDriverMessage>*)"),
      stopSink_(stopSink),
      logger_(logger),
      driverMessages_(driverMessages) {
  thread_.init(this, utility::PThread::SCHEDULER_FIFO, 71, "ControlDataReceiver", 0x100000);
  // From now on the controller clock advances only with the frames.
  utility::freezeControllerTime();
}

ControlDataReceiver::~ControlDataReceiver() {
  stopRequested_.store(true);
  for (int i = 0; i < 50 && running_.load(); ++i) ::usleep(40);
  if (running_.load()) thread_.cancel();
  utility::resetControllerTime();
  thread_.join();
}

void ControlDataReceiver::start() {
  stopRequested_.store(false);
  thread_.start();
}

void ControlDataReceiver::join() { thread_.join(); }

void ControlDataReceiver::stop() {
  stopRequested_.store(true);
  for (int i = 0; i < 50; ++i) {
    ::usleep(40);
    if (!running_.load()) {
      utility::resetControllerTime();
      thread_.join();
      return;
    }
  }
  // Cancellation reaches the thread only in its frame wait, which holds no
  // lock; the join makes sure it has left before the channel is closed.
  if (running_.load()) thread_.cancel();
  thread_.join();
  utility::resetControllerTime();
  shutDownChannel();
}

// The receive thread ends: the runtime's sends, which go on until the link
// is closed, stop before the channel they write to is closed.
void ControlDataReceiver::shutDownChannel() {
  if (sender_ != nullptr) sender_->stopSending();
  closeChannel();
}

void ControlDataReceiver::closeChannel() {
  if (communication_ != nullptr) communication_->closeRobotControl();
  connected_.store(false);
  framesSeen_.store(false);
}

void* ControlDataReceiver::run() {
  lowlevelinterface::disableCancellation();
  running_.store(true);  // stopRequested is cleared by start(), so a stop before this line is not lost
  RunGuard guard{*this};
  frame_.reset();
  RobotControlDataRx& record = frame_;
  while (!stopRequested_.load() && !isLowLevelShutdownRequested()) {
    connectIfNot();
    if (!connected_.load()) continue;
    int ready;
    {
      lowlevelinterface::CancellationWindow window;
      ready = communication_->waitForRobotControl(FRAME_WAIT_MS);
    }
    if (ready == 0) {
      checkStall();
      continue;
    }
    if (!receiveFromDev(record)) continue;
    const int64_t frameNs = steadyNs();
    noteFrameGap(frameNs);
    lastFrameNs_.store(frameNs);
    if (!framesSeen_.exchange(true)) {
      utility::AutoLock loss(lossLock_);
      if (busLost_.load()) {
        // The runtime's commands while the bus was lost counted against a
        // balance that no frame answered: the hand-off starts again through
        // its hold, which releases once the command stands still and no
        // state waits (as after any break in the hand-off).
        {
          utility::AutoLock lock(handOffLock_);
          sender_->resetBalance();
          resetHandOff();
          pendingPackets_ = 0;
          feedWhileNotRunning_.store(true);
        }
        // A stalled bus that answers again kept its channel open: nothing
        // reopened it, so nothing resumed the sender.
        sender_->resumeSending();
        utility::log(utility::LOG_INFO, "ControlDataReceiver::%s: the arm's bus is joined again", "run");
        // The loss's quick reads not yet taken end with it: on a joined bus
        // a read returns with a state (or by its time-out).
        lossCyclesToRun_.store(0);
        rejoins_.fetch_add(1);
        busLost_.store(false);
      }
    }
    smoothTool(record);
    gearTorsionFilter_.push(record);
    gearTorsionFilter_.apply(record);
    int32_t socDelta;
    {
      utility::AutoLock lock(socLock_);
      utility::advanceControllerTime(1000);
      socDelta = getAndHandleSOC(record);
    }
    const bool handedOff = handOffToRuntime(record, socDelta);
    record.handOffStatus = handOffStatus(handedOff, socDelta);
    logReceived(record);
    sender_->countPacket();
    record.cycleBalance = static_cast<uint16_t>(checkRuntimeTiming(socDelta, handedOff));
    sender_->updateMeasuredState(record);
  }
  return nullptr;
}

void ControlDataReceiver::connectIfNot() {
  if (connected_.load()) return;
  socValid_.store(false);
  try {
    communication_->openRobotControl();
    connected_.store(true);
    if (sender_ != nullptr) sender_->resumeSending();
  } catch (const std::exception& e) {
    if (lastError_ != e.what()) {
      utility::log(utility::LOG_ERROR, "ControlDataReceiver::%s: ControlDataReceiver is not able to connect: %s",
                   "connectIfNot", e.what());
      lastError_ = e.what();
    }
    ::usleep(1000);
  }
}

bool ControlDataReceiver::receiveFromDev(RobotControlDataRx& record) {
  try {
    communication_->receiveRobotControl(record);
    sender_->computeFollowingErrors(record);
    sender_->updateImpactDetection(record);
  } catch (const std::exception& e) {
    if (!quiet_.load() && lastError_ != e.what()) {
      utility::log(utility::LOG_ERROR, "ControlDataReceiver::%s: ControlDataReceiver is unable to receive: %s",
                   "receiveFromDev", e.what());
      lastError_ = e.what();
    }
    // A channel that delivered frames and fails now: the bus is gone (its
    // pipes report end of file at once). The runtime's wait learns it now,
    // not after its time-out.
    if (framesSeen_.load()) declareBusLost(e.what());
    closeChannel();
    socValid_.store(false);
    ::usleep(2000);
    return false;
  }
  return connected_.load();
}

void ControlDataReceiver::declareBusLost(const char* reason) {
  utility::AutoLock lock(lossLock_);
  if (busLost_.load()) return;
  // The next frame is the first of a bus joined again.
  framesSeen_.store(false);
  busLost_.store(true);
  utility::log(utility::LOG_ERROR, "ControlDataReceiver::%s: the arm's bus is lost: %s", "declareBusLost", reason);
  lossCyclesToRun_.store(LOST_BUS_QUICK_CYCLES);
  // Nothing goes out until the bus is joined again (a reopened channel's
  // connect, or the first frame of a stalled one, resumes the sender).
  if (sender_ != nullptr) sender_->stopSending();
}

void ControlDataReceiver::checkStall() {
  if (stallLimit_.count() <= 0 || !framesSeen_.load() || busLost_.load()) return;
  const int64_t silent = steadyNs() - lastFrameNs_.load();
  if (silent < std::chrono::duration_cast<std::chrono::nanoseconds>(stallLimit_).count()) return;
  char reason[64];
  std::snprintf(reason, sizeof reason, "no control frame for %lld ms", static_cast<long long>(silent / 1000000));
  declareBusLost(reason);
}

void ControlDataReceiver::noteFrameGap(int64_t frameNs) {
  if (stallLimit_.count() <= 0 || !framesSeen_.load() || busLost_.load()) return;
  const int64_t gap = frameNs - lastFrameNs_.load();
  const int64_t limitNs = std::chrono::duration_cast<std::chrono::nanoseconds>(stallLimit_).count();
  if (gap < limitNs / 2) return;
  ++frameGaps_;
  constexpr int64_t MINUTE_NS = 60LL * 1000 * 1000 * 1000;
  if (gapWarned_ && frameNs - lastGapWarningNs_ < MINUTE_NS) return;
  utility::log(utility::LOG_WARNING,
               "ControlDataReceiver::%s: the arm's bus keeps missing frames: no frame for %lld ms (%u such gaps "
               "since the last line; it is lost after %lld ms)",
               "run", static_cast<long long>(gap / 1000000), frameGaps_, static_cast<long long>(stallLimit_.count()));
  frameGaps_ = 0;
  gapWarned_ = true;
  lastGapWarningNs_ = frameNs;
}

bool ControlDataReceiver::stallPending() {
  if (stallLimit_.count() <= 0 || !framesSeen_.load() || busLost_.load()) return false;
  return steadyNs() - lastFrameNs_.load() >= std::chrono::duration_cast<std::chrono::nanoseconds>(FRAMES_STOPPED).count();
}

void ControlDataReceiver::smoothTool(RobotControlDataRx& record) {
  for (size_t k = 0; k < 14; ++k) {
    toolSmoothing_[k].push(record.tool.getFloat(TOOL_SMOOTHED_WORDS[k]));
    record.tool.setFloat(TOOL_SMOOTHED_WORDS[k], toolSmoothing_[k].mean());
  }
}

int32_t ControlDataReceiver::getAndHandleSOC(const RobotControlDataRx& record) {
  if (!record.socReceived) {
    if (!quiet_.load()) utility::log(utility::LOG_INFO, "%s - No packet received", "getAndHandleSOC");
    return 0;
  }
  int32_t delta = 1;
  if (socValid_.load()) {
    delta = static_cast<int32_t>(record.socCount - lastSocCount_);
  } else {
    socValid_.store(true);
  }
  lastSocCount_ = record.socCount;
  return delta;
}

bool ControlDataReceiver::hasSoc() { return socValid_.load(); }

SocStamp ControlDataReceiver::getSoc() {
  utility::AutoLock lock(socLock_);
  return SocStamp{lastSocCount_, utility::getControllerTimeUs()};
}

bool ControlDataReceiver::handOffToRuntime(const RobotControlDataRx& record, int32_t socDelta) {
  utility::AutoLock lock(handOffLock_);
  const int balance = sender_->getTimeBalance();
  const bool holding = sender_->isHolding();
  const bool running = sender_->isRunning();
  if (running) {
    if (holding) {
      pendingPackets_ = 0;
      return false;
    }
    bool result = true;
    if ((balance & 1) == 0) result = queueForRuntime(record);
    feedWhileNotRunning_.store(false);
    pendingPackets_ = static_cast<uint32_t>(balance) & 1u;
    return result;
  }
  if (holding || !feedWhileNotRunning_.load()) {
    pendingPackets_ = 0;
    return false;
  }
  const uint32_t n = static_cast<uint32_t>(socDelta) + pendingPackets_;
  if (n > 1) {
    pendingPackets_ = 0;
    flushRuntimeQueue();
    return queueForRuntime(record);
  }
  pendingPackets_ = n;
  return true;
}

bool ControlDataReceiver::queueForRuntime(const RobotControlDataRx& record) {
  RobotControlDataRx* element = runtimeQueue_.getEmpty();
  if (element == nullptr) return false;
  *element = record;
  runtimeQueue_.pushFilled(element);
  // Read before the post: a runtime waiting on the semaphore may take the
  // state and send before the check would read them. The runtime may still
  // take an older state and command between the two reads: the balance is
  // read on both sides of the count, and the pair is taken once no command
  // came between them, so that the count and the balance are of one moment.
  int balance = sender_->getTimeBalance();
  int waiting = waitingStates() + 1;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int after = sender_->getTimeBalance();
    if (after == balance) break;
    balance = after;
    waiting = waitingStates() + 1;
  }
  frequencyControlSemaphore_.post();
  return verifyTimeBalanceAndQueueInSync(record, waiting, balance);
}

int ControlDataReceiver::waitingStates() {
  int value = 0;
  frequencyControlSemaphore_.getValue(value);
  return value;
}

bool ControlDataReceiver::verifyTimeBalanceAndQueueInSync(const RobotControlDataRx& record) {
  return verifyTimeBalanceAndQueueInSync(record, waitingStates(), sender_->getTimeBalance());
}

bool ControlDataReceiver::verifyTimeBalanceAndQueueInSync(const RobotControlDataRx& /*record*/, int waiting,
                                                          int balance) {
  if (sender_->isHolding()) return true;
  const int half = balance / 2;
  const uint64_t now = utility::getControllerTimeUs();
  if (waiting == half || waiting == half + 1) {
    if (balance < -2) {
      if (stopSink_ != nullptr)
        stopSink_->protectiveStop(CBC::TIME_BALANCE_AND_PACKET_QUEUE_OUT_OF_SYNC_TOO_MUCH_NEGATIVE_TIMEBALANCE(), now);
      utility::log(utility::LOG_ERROR,
                   "ControlDataReceiver::%s TIME_BALANCE_AND_PACKET_QUEUE_OUT_OF_SYNC_TOO_MUCH_NEGATIVE_TIMEBALANCE: "
                   "(%d < %d)",
                   "verifyTimeBalanceAndQueueInSync", balance, -2);
      return false;
    }
    if (waiting >= 1 && balance < 0) {
      if (stopSink_ != nullptr)
        stopSink_->protectiveStop(CBC::TIME_BALANCE_AND_PACKET_QUEUE_OUT_OF_SYNC_NOT_EMPTY_NEGATIVE_TIMEBALANCE(), now);
      utility::log(utility::LOG_ERROR,
                   "ControlDataReceiver::%s TIME_BALANCE_AND_PACKET_QUEUE_OUT_OF_SYNC_NOT_EMPTY_NEGATIVE_TIMEBALANCE: "
                   "(%d < 0) && (%d > 0)",
                   "verifyTimeBalanceAndQueueInSync", balance, waiting);
      return false;
    }
    return true;
  }
  utility::log(utility::LOG_ERROR, "ControlDataReceiver::%s TIME_BALANCE_AND_PACKET_QUEUE_OUT_OF_SYNC: (%d != %d) && (%d != %d)",
               "verifyTimeBalanceAndQueueInSync", waiting, half, waiting, half + 1);
  const RobotCommand cmd = sender_->getCurrentCommand();
  const bool still = cmd.hasZeroSpeeds() && cmd.hasZeroAccelerations();
  if (still && waiting <= half + 10) {
    utility::log(utility::LOG_WARNING, "Ignoring check because the robot is standing still");
    return false;
  }
  utility::log(utility::LOG_ERROR,
               "Issuing a protective stop based on either : semaphore  - expected = %d, or robotStopped %d",
               waiting - half, still ? 1 : 0);
  if (stopSink_ != nullptr) stopSink_->protectiveStop(CBC::TIME_BALANCE_AND_PACKET_QUEUE_OUT_OF_SYNC(), now);
  return false;
}

int ControlDataReceiver::checkRuntimeTiming(int32_t socDelta, bool handedOff) {
  const RobotCommand cmd = sender_->getCurrentCommand();
  if (sender_->isHolding()) {
    const bool still = cmd.hasZeroSpeeds() && cmd.hasZeroAccelerations();
    const int result = resetHandOff();
    if (still && isRuntimeQueueEmpty()) {
      const double t = utility::getControllerTimeSeconds();
      if (t - lastRecoverLogTime_ > 10.0) {
        utility::log(utility::LOG_WARNING, "Runtime is blocked, but runtime data queue is empty, trying to recover");
        lastRecoverLogTime_ = t;
      }
      feedWhileNotRunning_.store(true);
      sender_->release();
    }
    return result;
  }
  if (!handedOff) {
    utility::log(utility::LOG_WARNING, "Runtime is too much behind (Runtime is not running, and not Blocked)");
    if (!(cmd.hasZeroSpeeds() && cmd.isIdle())) {
      if (stopSink_ != nullptr)
        stopSink_->protectiveStop(CBC::RUNTIME_TOO_MUCH_BEHIND(), utility::getControllerTimeUs());
      sender_->advanceAndSend(socDelta);
    }
    return resetHandOff();
  }
  int waiting = 0;
  if (frequencyControlSemaphore_.getValue(waiting) != 0) {
    utility::log(utility::LOG_WARNING, "Problem getting value from frequencyControlSemaphore");
  } else if (waiting > FALLING_BEHIND_STATES) {
    utility::log(utility::LOG_WARNING, "The runtime machine is falling behind real time");
    if (driverMessages_ != nullptr) {
      if (message::RobotDriverMessage* m = driverMessages_->getEmpty()) {
        *m = message::RobotDriverMessage(CBC::RUNTIME_TOO_MUCH_BEHIND(), utility::getControllerTimeUs(),
                                         DRIVER_MESSAGE_SOURCE, DRIVER_MESSAGE_REPORT_LEVEL);
        driverMessages_->pushFilled(m);
      }
    }
  }
  if (socDelta >= -1 && socDelta <= 1) return sender_->advanceAndSend(socDelta);
  if (!cmd.isIdle() && stopSink_ != nullptr) {
    stopSink_->protectiveStop(CBC::TOO_MANY_INVALID_PACKETS_FROM_THE_ROBOT(), utility::getControllerTimeUs());
  }
  return resetHandOff();
}

uint16_t ControlDataReceiver::handOffStatus(bool handedOff, int32_t socDelta) {
  uint16_t status = 0;
  if (handedOff) status |= 1u << 0;
  if (sender_->isRunning()) status |= 1u << 1;
  if (sender_->isHolding()) status |= 1u << 2;
  if (runtimeQueue_.isFilledEmpty()) status |= 1u << 3;
  // The pool is empty when all eight records wait in the filled queue.
  if (waitingStates() >= static_cast<int>(RUNTIME_QUEUE_CAPACITY)) status |= 1u << 4;
  if (feedWhileNotRunning_.load()) status |= 1u << 5;
  if (checkOnFirstRuntimeRead_.load()) status |= 1u << 6;
  const uint32_t delta = static_cast<uint32_t>(socDelta);
  status |= static_cast<uint16_t>((delta > 8 ? 8u : delta) << 8);
  return status;
}

void ControlDataReceiver::logReceived(const RobotControlDataRx& record) {
  if (logger_ != nullptr) logger_->logReceived(record);
}

int ControlDataReceiver::resetHandOff() {
  const int result = sender_->hold();
  flushRuntimeQueue();
  return result;
}

void ControlDataReceiver::stopBlockAndFlush() {
  utility::AutoLock lock(handOffLock_);
  resetHandOff();
}

void ControlDataReceiver::flushRuntimeQueue() {
  // Never blocks: a state whose count the runtime already took stays for
  // the runtime to pop.
  while (!runtimeQueue_.isFilledEmpty() && frequencyControlSemaphore_.tryWait() == 0) {
    if (RobotControlDataRx* element = runtimeQueue_.popFilled()) runtimeQueue_.release(element);
    sender_->resetBalance();
  }
}

void ControlDataReceiver::blockingReceiveForRuntimeMachine(RobotControlDataRx& out) {
  if (checkOnFirstRuntimeRead_.load()) {
    if (!sender_->isRunning()) feedWhileNotRunning_.store(true);
    checkOnFirstRuntimeRead_.store(false);
  }
  const auto start = std::chrono::steady_clock::now();
  while (!isLowLevelShutdownRequested()) {
    // In slices, so that a bus lost meanwhile ends the wait at once.
    if (frequencyControlSemaphore_.timedWait(RUNTIME_WAIT_SLICE_US) == 0) {
      RobotControlDataRx* element = runtimeQueue_.popFilled();
      if (element == nullptr) return;
      out = *element;
      runtimeQueue_.release(element);
      return;
    }
    if (busLost_.load() && lossCyclesToRun_.load() > 0) {
      lossCyclesToRun_.fetch_sub(1);
      return;
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    if (waited > std::chrono::nanoseconds(299999999)) {
      // The receive thread sees the stall once the frames have stopped for
      // its limit, and the loss cuts this wait short; a frame ends the
      // pending stall. A receive thread that does not run (it would first
      // take a frame waiting for it) leaves the wait to its bound.
      if (stallPending() && waited < std::chrono::microseconds(RUNTIME_WAIT_US) + 2 * stallLimit_) continue;
      // While the bus is lost every wait times out: the loss was logged.
      if (!busLost_.load()) {
        utility::log(utility::LOG_WARNING, "ControlDataReceiver::%s semaphore timeout!",
                     "blockingReceiveForRuntimeMachine");
      }
      return;
    }
  }
}

}  // namespace controldatabridge
}  // namespace dev
