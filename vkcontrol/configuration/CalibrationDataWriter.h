#pragma once
// CalibrationDataWriter: the thread "CalDataWriter" (SCHED_OTHER, priority 0,
// 1 MiB stack) that does the calibration's file work away from the control
// cycle. Every 100 ms it
//   1. writes the calibration summary once after each comparison of the local
//      calibration with the arm's copy (armComparisonDone going to 1),
//   2. serves the calibration request: 1 reloads "calibration.conf"; 2 and 3
//      save it (unless the calibration is held in memory only); a 2 or 3 set
//      while a 1 is served is served in the same pass; values other than 1-3
//      are left alone. What a save came to (written, failed, held in memory
//      only) is published to the calibration reader-writer with the
//      request's set count, for the sender of the save. After a request
//      the runtime is told that the
//      calibration changed, and the request is cleared unless it was set
//      again meanwhile (the new one is served in the next pass),
//   3. writes the joint position disagreement state when it is pending.
// The thread starts in the constructor and ends after the process-wide
// shutdown request (or stop()): the wait is cut short, one last pass runs,
// and the loop returns.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "utility/PThread.h"
#include "vkcontrol/configuration/ICalibrationConf.h"
#include "vkcontrol/configuration/ICalibrationRuntime.h"
#include "vkcontrol/configuration/IConfigConf.h"
#include "vkcontrol/configuration/ILastConf.h"
#include "vkcontrol/configuration/JointModel.h"

namespace configuration {

class CalibrationDataWriter : public utility::Runnable {
 public:
  static constexpr std::chrono::microseconds DEFAULT_PERIOD{100000};

  // Starts the thread; the error of PThread::start passes to the caller.
  CalibrationDataWriter(ICalibrationConf* calibration, ILastConf* last, IConfigConf* config,
                        ICalibrationRuntime* runtime, JointModel* jointModel,
                        std::chrono::microseconds period = DEFAULT_PERIOD);
  // Stops and joins the thread if its owner has not.
  ~CalibrationDataWriter() override;

  CalibrationDataWriter(const CalibrationDataWriter&) = delete;
  CalibrationDataWriter& operator=(const CalibrationDataWriter&) = delete;

  void* run() override;
  // Asks the loop to end (as the shutdown request does); join() waits for it.
  void stop() { stop_.store(true, std::memory_order_release); }
  void join();

  // One pass of the loop (without the wait); used by run().
  void servePass();
  // Passes completed so far.
  uint64_t getPassCount() const { return passes_.load(std::memory_order_acquire); }
  // True from construction until the loop has returned.
  bool isRunning() const { return running_.load(std::memory_order_acquire); }

 private:
  static constexpr std::chrono::milliseconds kSleepSlice{10};

  bool isStopRequested() const;
  void writeSummaryOnce();
  void serveCalibrationRequest();
  void writeDisagreementState();

  ICalibrationConf* calibration_;
  ILastConf* last_;
  [[maybe_unused]] IConfigConf* config_;  // kept for the owner's sake; not used here
  ICalibrationRuntime* runtime_;
  JointModel* jointModel_;
  const std::chrono::microseconds period_;
  bool summaryWritten_ = false;  // writer thread only
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{true};
  std::atomic<uint64_t> passes_{0};
  utility::PThread thread_;
};

}  // namespace configuration
