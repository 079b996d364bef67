#pragma once
// dev::controldatabridge::ControlDataReceiver: the "ControlDataReceiver"
// thread (SCHED_FIFO 71). It receives the arm's control frame every
// millisecond, advances the controller clock by 1000 µs per frame, lets the
// control-data sender answer it, and hands the arm's state to the runtime
// at the control-cycle rate: a state is queued and a semaphore posted
// whenever the sender's time balance is even (every second frame in steady
// state); up to eight states can wait. It watches the balance between
// frames and runtime commands and raises the control-bridge stops when the
// two drift apart.
//
// Stopping: the thread waits for each frame in 1 ms slices and polls its
// stop flag between them. When it has not ended within the bound, stop()
// cancels it; cancellation is enabled only around that wait, where no lock
// is held, so a cancelled thread never leaves a lock taken.
//
// A bus that stops answering is lost as one whose channel fails: with a
// stall limit set (setStallLimit), no frame for that long after frames came
// makes the same loss (the sender stops, the runtime's waits return at
// once). The first frame after it joins the bus again on the channel still
// open, as the first frame on a reopened one does.
//
// Lock order: the hand-off lock before the sender's lock.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "driverH5/dev/ISocProvider.h"
#include "driverH5/dev/RobotCommand.h"
#include "driverH5/lowlevelinterface/RobotControl.h"
#include "message/RobotDriverMessage.h"
#include "utility/MessageQueue2.h"
#include "utility/Mutex.h"
#include "utility/PThread.h"
#include "utility/Semaphore.h"

namespace lowlevelinterface {
class ICommunicationControl;
class RobotControlDataLogger;
}  // namespace lowlevelinterface

namespace dev {
namespace controldatabridge {

class ControlDataSender;

// A ring of n floats, all 0 at first; mean = sum / n.
template <size_t N>
class MovingAverage {
 public:
  void push(float x) {
    values_[position_] = x;
    position_ = (position_ + 1) % N;
  }
  float mean() const {
    float sum = 0.0f;
    for (float v : values_) sum += v;
    return sum / static_cast<float>(N);
  }

 private:
  std::array<float, N> values_{};
  size_t position_ = 0;
};

// Smooths each joint's gear torsion (status word 6) over the last frames.
class GearTorsionFilter {
 public:
  static constexpr size_t WINDOW = 2;
  virtual ~GearTorsionFilter() = default;
  void push(const lowlevelinterface::RobotControlDataRx& status);
  void apply(lowlevelinterface::RobotControlDataRx& status) const;

 private:
  std::array<MovingAverage<WINDOW>, 6> rings_;
};

class ControlDataReceiver : public utility::Runnable, public ISocProvider {
 public:
  static constexpr uint32_t RUNTIME_QUEUE_CAPACITY = 8;
  static constexpr uint32_t RUNTIME_WAIT_US = 300000;
  static constexpr uint32_t RUNTIME_WAIT_SLICE_US = 10000;
  static constexpr int LOST_BUS_QUICK_CYCLES = 5;
  static constexpr int FRAME_WAIT_MS = 1;
  static constexpr int FALLING_BEHIND_STATES = 5;
  // No frame for this long: the frames have stopped (a few frame periods).
  static constexpr std::chrono::milliseconds FRAMES_STOPPED{20};

  ControlDataReceiver(lowlevelinterface::ICommunicationControl* communication, ControlDataSender* sender,
                      IProtectiveStopSink* stopSink, lowlevelinterface::RobotControlDataLogger* logger,
                      utility::MessageQueue2<message::RobotDriverMessage>* driverMessages);
  ~ControlDataReceiver() override;
  ControlDataReceiver(const ControlDataReceiver&) = delete;
  ControlDataReceiver& operator=(const ControlDataReceiver&) = delete;

  void* run() override;
  virtual void stop();
  virtual void join();
  virtual void start();
  // The runtime's read: waits up to 300 ms for a state and copies it into
  // `out` (unchanged on time-out or stop).
  virtual void blockingReceiveForRuntimeMachine(lowlevelinterface::RobotControlDataRx& out);
  virtual void stopBlockAndFlush();
  virtual bool isRunning() const { return running_.load(); }
  virtual bool isConnected() const { return connected_.load(); }
  // The bus was lost: the control channel that delivered frames failed (end
  // of file, a read error), or delivered no frame for the stall limit, and
  // no frame has come since. Cleared by the first frame of a bus joined
  // again.
  virtual bool isBusLost() const { return busLost_.load(); }
  // No frame for this long after frames came is a lost bus (0, the
  // default: only a failed channel is). Set before start.
  void setStallLimit(std::chrono::milliseconds limit) { stallLimit_ = limit; }
  std::chrono::milliseconds getStallLimit() const { return stallLimit_; }
  // How many times a lost bus was joined again (the link reopens the other
  // channels when this changes).
  uint32_t getRejoinCount() const { return rejoins_.load(); }

  bool hasSoc() override;
  SocStamp getSoc() override;

  void setQuiet(bool quiet) { quiet_.store(quiet); }
  bool isRuntimeQueueEmpty() { return runtimeQueue_.isFilledEmpty(); }
  // States waiting for the runtime (the semaphore's count).
  int waitingStates();

  // Steps of one frame, exposed for tests of the hand-off decisions.
  bool handOffToRuntime(const lowlevelinterface::RobotControlDataRx& record, int32_t socDelta);
  int checkRuntimeTiming(int32_t socDelta, bool handedOff);
  int32_t getAndHandleSOC(const lowlevelinterface::RobotControlDataRx& record);
  uint16_t handOffStatus(bool handedOff, int32_t socDelta);
  // The check with the waiting states and the time balance as of the
  // hand-off's post (a runtime woken by the post may take the state and send
  // before the check reads them); without them it reads both now.
  bool verifyTimeBalanceAndQueueInSync(const lowlevelinterface::RobotControlDataRx& record);
  bool verifyTimeBalanceAndQueueInSync(const lowlevelinterface::RobotControlDataRx& record, int waiting, int balance);
  bool queueForRuntime(const lowlevelinterface::RobotControlDataRx& record);
  bool isFeedWhileNotRunning() const { return feedWhileNotRunning_.load(); }

 protected:
  virtual void connectIfNot();
  virtual bool receiveFromDev(lowlevelinterface::RobotControlDataRx& record);
  virtual void logReceived(const lowlevelinterface::RobotControlDataRx& record);
  int resetHandOff();
  void flushRuntimeQueue();
  void smoothTool(lowlevelinterface::RobotControlDataRx& record);
  void closeChannel();
  void shutDownChannel();
  // The bus is lost (once until it is joined again): logged with the
  // reason, the sender stopped, the runtime's next waits cut short.
  void declareBusLost(const char* reason);
  // Frames came, and none for the stall limit: the bus is lost. Only the
  // receive thread judges it, when no frame waits for it: a frame it has
  // not yet taken is no stall.
  void checkStall();
  // The runtime's wait has run out while the frames stopped a while ago
  // but not yet for the stall limit: it waits on until the loss is seen (or
  // a frame comes), so that no cycle runs on the last state of a bus about
  // to be lost.
  bool stallPending();

 private:
  struct RunGuard;

  std::atomic<bool> connected_{false};
  std::atomic<bool> busLost_{false};
  // Set with busLost_: the runtime's next waits return at once, so that
  // the stop of the lost bus takes its few cycles without waiting out a
  // time-out for each.
  std::atomic<int> lossCyclesToRun_{0};
  std::atomic<bool> framesSeen_{false};  // a frame since the channel opened (or the bus was lost)
  std::chrono::milliseconds stallLimit_{0};
  // Steady clock of the last frame received, in nanoseconds.
  std::atomic<int64_t> lastFrameNs_{0};
  // Receive thread only: gaps between frames of at least half the stall
  // limit that ended before it (the bus kept joined), warned of the first
  // time and then at most once a minute with their count.
  void noteFrameGap(int64_t frameNs);
  uint32_t frameGaps_ = 0;
  int64_t lastGapWarningNs_ = 0;
  bool gapWarned_ = false;
  std::atomic<uint32_t> rejoins_{0};
  // A loss and a rejoin, one at a time (the runtime's wait may see a stall
  // while the receive thread takes a frame).
  utility::Mutex lossLock_{"ControlDataReceiver::loss"};
  std::atomic<bool> running_{false};
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> quiet_{false};
  double lastRecoverLogTime_ = -10.0;
  utility::PThread thread_;
  lowlevelinterface::ICommunicationControl* communication_;
  ControlDataSender* sender_;
  utility::MessageQueue2<lowlevelinterface::RobotControlDataRx> runtimeQueue_{RUNTIME_QUEUE_CAPACITY};
  utility::Semaphore frequencyControlSemaphore_{0};
  utility::Mutex handOffLock_;
  uint32_t pendingPackets_ = 0;
  IProtectiveStopSink* stopSink_;
  lowlevelinterface::RobotControlDataLogger* logger_;
  std::array<MovingAverage<2>, 14> toolSmoothing_;
  GearTorsionFilter gearTorsionFilter_;
  uint32_t lastSocCount_ = 0;   // socLock_
  std::atomic<bool> socValid_{false};
  std::string lastError_;
  std::atomic<bool> feedWhileNotRunning_{false};
  std::atomic<bool> checkOnFirstRuntimeRead_{true};
  utility::Mutex socLock_{"ControlDataReceiver"};
  utility::MessageQueue2<message::RobotDriverMessage>* driverMessages_;
  lowlevelinterface::RobotControlDataRx frame_;  // the thread's frame record
  lowlevelinterface::RobotControlDataRx scratch_;  // flushRuntimeQueue
};

}  // namespace controldatabridge
}  // namespace dev
