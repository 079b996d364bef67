// The joints' offset data, the calibration checks and the comparison with the
// arm's copy. The file operations are in CalibrationFile.cpp.

#include "vkcontrol/configuration/ReadWriteCalibrationConfH5.h"

#include <cmath>

#include "errorcodes/ErrorCodes.h"
#include "utility/Log.h"

namespace configuration {
namespace {

constexpr uint32_t kJointOffsetChanged = errorcodes::JOINT_OFFSET_CHANGED::ERROR_CODE;

}  // namespace

ReadWriteCalibrationConfH5::ReadWriteCalibrationConfH5(IArmCalibrationFileHandler& fileHandler)
    : fileHandler_(fileHandler) {
  resetHandler();
}

void ReadWriteCalibrationConfH5::resetHandler() {
  fileHandler_.reset();
  // A comparison still due would judge copies read before this reset, so it is dropped; it becomes
  // due again when the new reading ends.
  armComparisonDue_ = false;
  handlerDone_.store(fileHandler_.isDone(), std::memory_order_release);
}

// --- queries ----------------------------------------------------------------------

bool ReadWriteCalibrationConfH5::isReadyForCheck() const {
  // The atomic copy stands in for the handler's own state because storeJointData may ask from a
  // thread that must not call the handler.
  return jointOffsetData_.isComplete() && handlerDone_.load(std::memory_order_acquire);
}

uint32_t ReadWriteCalibrationConfH5::getJointChecksum(std::size_t joint) const {
  return jointOffsetData_.getChecksum(joint);
}

uint32_t ReadWriteCalibrationConfH5::getJointSelftestCrc(std::size_t joint) const {
  return jointOffsetData_.getSelftestCrc(joint);
}

bool ReadWriteCalibrationConfH5::hasSelftestCrcChanged(std::size_t joint) const {
  if (joint > 5) return false;
  // The joint's report is fetched before the lists are taken, so they are held only for the
  // comparison itself.
  const uint32_t current = jointOffsetData_.getSelftestCrc(joint);
  ListsAccess lists(*this);
  return jointSelftestDataCrc_[joint] != current;
}

double ReadWriteCalibrationConfH5::getRawOffsetDifference(std::size_t joint) const {
  // An index above 5 answers 0.0, which reads the same as a joint that has not moved.
  if (joint > 5) return 0.0;
  const double current = static_cast<double>(jointOffsetData_.getRawOffset(joint));
  ListsAccess lists(*this);
  return jointRawOffset_[joint] - current;
}

std::array<double, 6> ReadWriteCalibrationConfH5::getJointRawOffsets() const {
  // The return value is copied before the access ends, so the six offsets belong to one state of
  // the list.
  ListsAccess lists(*this);
  return jointRawOffset_;
}

std::array<uint32_t, 6> ReadWriteCalibrationConfH5::getJointSelftestCrcs() const {
  ListsAccess lists(*this);
  return jointSelftestDataCrc_;
}

// --- joint data into the lists ---------------------------------------------------------

bool ReadWriteCalibrationConfH5::storeJointData() {
  ListsAccess lists(*this);
  return storeJointDataHeld();
}

bool ReadWriteCalibrationConfH5::storeJointDataHeld() {
  if (!isReadyForCheck()) return false;
  for (std::size_t j = 0; j < 6; ++j) {
    jointSelftestDataCrc_[j] = jointOffsetData_.getSelftestCrc(j);
    jointRawOffset_[j] = static_cast<double>(jointOffsetData_.getRawOffset(j));
  }
  return true;
}

// --- arm comparison --------------------------------------------------------------------

void ReadWriteCalibrationConfH5::onRecordAcquired(ICalibrationConf& calibration) {
  // RecordAccess calls this before its holder goes on, so a postponed power-off reset takes effect
  // ahead of any comparison made under that access.
  if (armResetDue_) {
    armResetDue_ = false;
    resetArmComparisonHeld(calibration.getCalibration());
  }
}

void ReadWriteCalibrationConfH5::resetArmComparisonHeld(KinematicCalibration& record) {
  record.armComparisonDone = 0;
  // With status 3 the handler keeps its state and the arm's copies are not read again.
  if (record.calibration_status != 3) resetHandler();
}

void ReadWriteCalibrationConfH5::resetArmComparison(ICalibrationConf& calibration) {
  // This happens even when the record is busy: reports from before the power-off must not satisfy
  // isReadyForCheck while the rest of the reset waits.
  jointOffsetData_.clear();
  RecordAccess access(*this, calibration, /*tryOnly=*/true);
  if (access.held()) {
    resetArmComparisonHeld(calibration.getCalibration());
  } else {
    // Done by the next call that gets the record, before any comparison.
    armResetDue_ = true;
  }
}

CalibrationErrorList ReadWriteCalibrationConfH5::compareWithArmWhenReady(ICalibrationConf& calibration,
                                                                         const IJointConf& joints) {
  CalibrationErrorList list;
  RecordAccess access(*this, calibration, /*tryOnly=*/true);
  // The exchange takes the request and clears it in one step, so one arriving just afterwards
  // stays set for the next call. Resetting before advance() makes this cycle work on the fresh
  // state.
  if (handlerResetRequested_.exchange(false, std::memory_order_acq_rel)) resetHandler();
  if (jointOffsetData_.hasAllJoints(joints)) {
    if (fileHandler_.isReading()) {
      fileHandler_.advance();
      // Reading has just ended: the arm's copies are in.
      if (!fileHandler_.isReading()) armComparisonDue_ = true;
    } else {
      fileHandler_.advance();
    }
    // Published before updateRobotMode runs in the same cycle, which reads it through
    // isReadyForCheck.
    handlerDone_.store(fileHandler_.isDone(), std::memory_order_release);
  }
  // If the record is busy the flag stays set, and a later cycle makes the comparison without
  // reading the arm again.
  if (armComparisonDue_ && access.held()) {
    armComparisonDue_ = false;
    compareWithArm(calibration, list);
  }
  return list;
}

void ReadWriteCalibrationConfH5::compareWithArm(ICalibrationConf& calibration, CalibrationErrorList& list) {
  // Nested and therefore free when called from compareWithArmWhenReady; a direct caller waits for
  // both mutexes here.
  RecordAccess access(*this, calibration, /*tryOnly=*/false);
  KinematicCalibration& record = calibration.getCalibration();
  KinematicCalibrationSet arm;
  // A snapshot of the record and both lists, taken while they are held, serves both the comparison
  // and a possible upload.
  const KinematicCalibrationSet local(record, jointRawOffset_, jointSelftestDataCrc_);
  const uint32_t votes = fileHandler_.getMajorityCalibration(arm);
  uint8_t version = 0;
  const uint32_t unsupported = fileHandler_.countUnsupportedFiles(version);
  // The first matching case wins. With three unsupported copies only the version is reported and
  // nothing is copied either way; with two the comparison goes on.
  if (unsupported > 2) {
    list.push_back(errorcodes::KINEMATIC_CALIBRATION::VERSION_ON_ARM_UNSUPPORTED(version));
  } else if (fileHandler_.shouldLocalCalibrationBeOverwritten(local, jointOffsetData_, arm)) {
    list.push_back(errorcodes::KINEMATIC_CALIBRATION::LOCAL_CALIBRATION_REPLACED());
    applyArmCalibration(calibration, arm);
  } else if (arm != local) {
    list.push_back(errorcodes::KINEMATIC_CALIBRATION::ARM_CALIBRATION_REPLACED());
    fileHandler_.startUpload(local, jointOffsetData_);
  } else if (votes < fileHandler_.countMatchingChecksums(arm, jointOffsetData_)) {
    // Here the arm's majority equals the local set but too few joints hold it: with 4 votes and 6
    // matching checksums it is uploaded again, with 4 and 4 nothing happens.
    list.push_back(errorcodes::KINEMATIC_CALIBRATION::ARM_CALIBRATION_REUPLOADED());
    fileHandler_.startUpload(local, jointOffsetData_);
  }
  // Set after the branches because applyArmCalibration overwrites the whole record, this field
  // included.
  record.armComparisonDone = 1;
  // An upload may have been started above, so the state published before the comparison could be
  // out of date.
  handlerDone_.store(fileHandler_.isDone(), std::memory_order_release);
}

void ReadWriteCalibrationConfH5::applyArmCalibration(ICalibrationConf& calibration,
                                                     const KinematicCalibrationSet& set) {
  {
    // The whole record is replaced in place under the held mutex (what
    // setCalibration does, which would take it again).
    RecordAccess access(*this, calibration, /*tryOnly=*/false);
    calibration.getCalibration() = set.calibration;
    jointRawOffset_ = set.rawOffsets;
    jointSelftestDataCrc_ = set.selftestCrcs;
  }
  // checkCalibration leaves a request of 3 alone, so a zeroing correction found later in the same
  // call does not turn it into 2.
  calibration.setCalibrationRequest(3);
}

// --- zeroing adjustment ------------------------------------------------------------------

bool ReadWriteCalibrationConfH5::adjustForZeroedJoints(ICalibrationConf& calibration, const IDhConf& dh,
                                                       CalibrationErrorList& list) {
  RecordAccess access(*this, calibration, /*tryOnly=*/false);
  KinematicCalibration& record = calibration.getCalibration();
  const double* directions = dh.getJointDirections();
  bool changed = false;
  for (unsigned j = 0; j < 6; ++j) {
    // The lists are not updated in this loop. checkCalibration stores the new offsets after a true
    // result; without that, the next check would subtract the same difference again.
    const double difference = getRawOffsetDifference(j);
    if (difference == 0.0) continue;
    // NaN compares unequal to 0.0, so it gets past the test above and has to be caught here.
    if (!std::isfinite(difference)) {
      // A NaN or infinite raw offset (from a joint or the file) would make
      // delta_theta useless: the joint is left as it is.
      utility::log(utility::LOG_ERROR,
                   "Kinematic Calibration not adjusted for joint %u: the raw offset difference is not a finite "
                   "number",
                   j);
      continue;
    }
    // With stored offset 10.5, current offset 10.25 and direction -1, the difference is 0.25 and
    // delta is -0.25, so delta_theta grows by 0.25.
    const double delta = directions[j] * difference;
    record.delta_theta[j] -= delta;
    // updateRobotMode filled reportedChecksum earlier in the same check, so it must have succeeded
    // before this method runs.
    record.joint_checksum[j] = record.reportedChecksum[j];
    changed = true;
    // Only the list entry and the log line are left out on a repeat; the correction above is made
    // regardless.
    if (lastReportedCode_ != static_cast<int32_t>(kJointOffsetChanged)) {
      list.push_back(errorcodes::JOINT_OFFSET_CHANGED::forJoint(j));
      utility::log(utility::LOG_INFO,
                   "Kinematic Calibration has been adjusted due to joint %u having been zeroed with difference %f", j,
                   delta);
    }
  }
  return changed;
}

}  // namespace configuration
