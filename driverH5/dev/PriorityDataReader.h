#pragma once
// dev::PriorityDataReader: the "PriorityDataReader" thread (SCHED_FIFO 65).
// It reads the board messages of the priority data channel (pdata_us) and
// hands each one straight to the board that owns its (source node, type):
// the safety control board, the tool, the base filter board, the teach
// pendant, the IMMI board or the PROFIsafe bridge. Anything else is logged
// and dropped.
//
// The thread reopens a lost device after 2 ms and retries an unopenable one
// every 1 ms; each distinct failure text is logged once.
//
// Stopping: the receive waits for a frame in short slices (a timed receive),
// so the thread sees its stop flag within one slice. stop() polls up to 50
// times 40 µs for the thread to end; only when it has not does stop()
// cancel it, and cancellation is enabled only around the timed wait, where
// no lock is held, so a board handler is never cut off with its lock taken.

#include <atomic>
#include <cstdint>
#include <string>

#include "driverH5/lowlevelinterface/RobotDataData.h"
#include "utility/PThread.h"

namespace lowlevelinterface {
class DataReceiver;
}
namespace profisafebridge {
class Sender;
}

namespace dev {

class TP;
class SCB;
class IMMI;
class BaseFilterBoard;
class Tool;

class PriorityDataReader : public utility::Runnable {
 public:
  static constexpr int32_t PRIORITY = 65;
  static constexpr int32_t STACK_SIZE = 1024 * 1024;
  static constexpr int STOP_POLLS = 50;
  static constexpr uint32_t STOP_POLL_US = 40;
  // Length of one slice of the timed receive.
  static constexpr int RECEIVE_SLICE_MS = 1;
  static constexpr uint32_t REOPEN_DELAY_US = 2000;
  static constexpr uint32_t CONNECT_RETRY_US = 1000;

  // Any board may be null (its messages are then logged as unhandled). The
  // thread is initialised, not started.
  PriorityDataReader(lowlevelinterface::DataReceiver* receiver, TP* teachPendant, SCB* scb, IMMI* immi,
                     BaseFilterBoard* baseFilterBoard, Tool* tool, profisafebridge::Sender* profiSafeSender);
  // As stop() when the thread still runs, then joins it.
  ~PriorityDataReader() override;
  PriorityDataReader(const PriorityDataReader&) = delete;
  PriorityDataReader& operator=(const PriorityDataReader&) = delete;

  void* run() override;
  void start();
  void join();
  bool isRunning() const { return running_.load(); }
  void setQuiet() { quiet_.store(true); }
  // Asks the thread to end; cancels it after 50 polls of 40 µs when it has
  // not, then closes the receiver. Joining is left to join() or the
  // destructor.
  void stop();
  // Hands one message to its board.
  void parse(const lowlevelinterface::RobotDataData& message);

 private:
  std::atomic<bool> running_{false};
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> quiet_{false};
  utility::PThread thread_;
  lowlevelinterface::DataReceiver* receiver_;
  TP* teachPendant_;
  SCB* scb_;
  IMMI* immi_;
  BaseFilterBoard* baseFilterBoard_;
  Tool* tool_;
  profisafebridge::Sender* profiSafeSender_;
  lowlevelinterface::RobotDataData message_;  // the thread's message record
};

}  // namespace dev
