#include "vkcontrol/configuration/CalibrationDataWriter.h"

#include <algorithm>
#include <thread>

#include "utility/Log.h"
#include "utility/StopState.h"
#include "vkcontrol/configuration/ReadWriteCalibrationConf.h"

namespace configuration {

CalibrationDataWriter::CalibrationDataWriter(ICalibrationConf* calibration, ILastConf* last, IConfigConf* config,
                                             ICalibrationRuntime* runtime, JointModel* jointModel,
                                             std::chrono::microseconds period)
    : calibration_(calibration),
      last_(last),
      config_(config),
      runtime_(runtime),
      jointModel_(jointModel),
      period_(period),
      thread_(this, utility::PThread::SCHEDULER_OTHER, 0, "CalDataWriter", 0x100000) {
  try {
    thread_.start();
  } catch (...) {
    running_.store(false, std::memory_order_release);
    throw;
  }
}

CalibrationDataWriter::~CalibrationDataWriter() {
  // The thread uses this object: it must have ended before the object goes.
  stop();
  join();
}

void CalibrationDataWriter::join() { thread_.join(); }

bool CalibrationDataWriter::isStopRequested() const {
  return isShutdownRequested() || stop_.load(std::memory_order_acquire);
}

void* CalibrationDataWriter::run() {
  // Every wait ends in a pass. The period is slept in short slices so that a
  // stop ends the wait early; the pass then still runs once, as after a full
  // period, also when the stop came before the thread first ran: a request
  // set just before the stop is never lost.
  do {
    const auto end = std::chrono::steady_clock::now() + period_;
    for (auto now = std::chrono::steady_clock::now(); now < end && !isStopRequested();
         now = std::chrono::steady_clock::now())
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, kSleepSlice));
    servePass();
  } while (!isStopRequested());
  running_.store(false, std::memory_order_release);
  return nullptr;
}

void CalibrationDataWriter::servePass() {
  writeSummaryOnce();
  serveCalibrationRequest();
  writeDisagreementState();
  passes_.fetch_add(1, std::memory_order_acq_rel);
}

void CalibrationDataWriter::writeSummaryOnce() {
  int32_t armComparisonDone = 0;
  {
    utility::AutoLock guard(calibration_->getCalibrationMutex());
    armComparisonDone = calibration_->getCalibration().armComparisonDone;
  }
  if (armComparisonDone != 0 && !summaryWritten_) {
    // A summary that cannot be written is logged by the joint model and not
    // retried before the next comparison.
    if (jointModel_ != nullptr) jointModel_->writeCalibrationSummary();
    summaryWritten_ = true;
  } else if (armComparisonDone == 0 && summaryWritten_) {
    summaryWritten_ = false;
  }
}

void CalibrationDataWriter::serveCalibrationRequest() {
  const std::string path = calibration_->getCalibrationFilePath();
  CalibrationRequestTicket ticket = calibration_->getCalibrationRequestTicket();
  if (ticket.request == 1) {
    if (IReadWriteCalibrationConf* readWriter = runtime_->getCalibrationReadWriter())
      readWriter->loadCalibration(path, *calibration_);
    runtime_->markDhParametersChanged();
    calibration_->clearCalibrationRequest(ticket);
    // A save asked for meanwhile is served in this pass.
    ticket = calibration_->getCalibrationRequestTicket();
  }
  if (ticket.request == 2 || ticket.request == 3) {
    int32_t status = 0;
    {
      utility::AutoLock guard(calibration_->getCalibrationMutex());
      status = calibration_->getCalibration().calibration_status;
    }
    IReadWriteCalibrationConf* readWriter = runtime_->getCalibrationReadWriter();
    // The outcome is published for the sender of the save, who waits for
    // the one of its request.
    CalibrationSaveOutcome outcome{ticket.generation, CalibrationSaveOutcome::SAVE_NONE};
    if (status == 3) {
      utility::log(utility::LOG_INFO, "New calibration should only be applied in memory.");
      outcome.result = CalibrationSaveOutcome::SAVE_IN_MEMORY_ONLY;
    } else if (readWriter != nullptr) {
      readWriter->storeJointData();
      outcome.result = readWriter->saveCalibration(path, *calibration_) ? CalibrationSaveOutcome::SAVE_WRITTEN
                                                                        : CalibrationSaveOutcome::SAVE_FAILED;
    }
    if (readWriter != nullptr && outcome.result != CalibrationSaveOutcome::SAVE_NONE)
      readWriter->publishSaveOutcome(outcome);
    runtime_->markDhParametersChanged();
    calibration_->clearCalibrationRequest(ticket);
  }
}

void CalibrationDataWriter::writeDisagreementState() {
  if (last_ == nullptr || last_->getDisagreementStatePending() == 0) return;
  // Cleared before the state is read, so that a change marked while the file
  // is written is written in the next pass.
  last_->setDisagreementStatePending(0);
  if (!last_->writeJointPositionDisagreementState(last_->getJointPositionDisagreementState()))
    utility::log(utility::LOG_WARNING, "CalibrationDataWriter: could not write the joint position disagreement state");
}

}  // namespace configuration
