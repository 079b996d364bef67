#include "vkcontrol/configuration/ReadWriteCalibrationConf.h"

#include <pthread.h>

#include "errorcodes/ErrorCodes.h"
#include "utility/ControllerTime.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"

namespace configuration {
namespace {

// The object whose record and lists the current thread holds, if any.
thread_local const ReadWriteCalibrationConf* t_recordHolder = nullptr;

constexpr uint32_t kDoesNotMatch = errorcodes::KINEMATIC_CALIBRATION_DOES_NOT_MATCH::ERROR_CODE;
constexpr uint32_t kDoesNotMatchForAll = errorcodes::KINEMATIC_CALIBRATION_DOES_NOT_MATCH_FOR_ALL_JOINTS::ERROR_CODE;

bool pushDriverMessage(DriverMessageQueue& queue, const message::RobotDriverMessage& message) {
  message::RobotDriverMessage* slot = queue.getEmpty();
  if (slot == nullptr) return false;
  *slot = message;
  queue.pushFilled(slot);
  return true;
}

}  // namespace

// --- RecordAccess / ListsAccess -------------------------------------------------

ReadWriteCalibrationConf::RecordAccess::RecordAccess(ReadWriteCalibrationConf& owner, ICalibrationConf& calibration,
                                                     bool tryOnly)
    : owner_(owner), calibration_(calibration) {
  if (t_recordHolder == &owner) {
    held_ = true;
    return;
  }
  utility::Mutex& record = calibration.getCalibrationMutex();
  utility::Mutex& lists = owner.listsMutex();
  if (tryOnly) {
    if (pthread_mutex_trylock(record.getNativeHandle()) != 0) return;
    if (pthread_mutex_trylock(lists.getNativeHandle()) != 0) {
      record.unlock();
      return;
    }
  } else {
    record.lock();
    lists.lock();
  }
  held_ = owned_ = true;
  t_recordHolder = &owner;
  owner.onRecordAcquired(calibration);
}

void ReadWriteCalibrationConf::RecordAccess::release() {
  if (owned_) {
    t_recordHolder = nullptr;
    owner_.listsMutex().unlock();
    calibration_.getCalibrationMutex().unlock();
  }
  owned_ = held_ = false;
}

ReadWriteCalibrationConf::ListsAccess::ListsAccess(const ReadWriteCalibrationConf& owner) : owner_(owner) {
  if (t_recordHolder == &owner) return;
  owner.listsMutex().lock();
  owned_ = true;
}

ReadWriteCalibrationConf::ListsAccess::~ListsAccess() {
  if (owned_) owner_.listsMutex().unlock();
}

bool ReadWriteCalibrationConf::holdsRecord() const { return t_recordHolder == this; }

// --- the per-cycle check --------------------------------------------------------------

void ReadWriteCalibrationConf::update(int32_t robotMode, ICalibrationConf& calibration, const IDhConf& dh,
                                      const IJointConf& joints, RobotKinematicModel& model,
                                      DriverMessageQueue& queue) {
  const CalibrationErrorList errors = checkCalibration(calibration, dh, joints, model, robotMode);
  for (const errorcodes::ErrorBase& error : errors) {
    const message::RobotDriverMessage message(error, utility::getControllerTimeUs(), MESSAGE_SOURCE_RTMACHINE,
                                              CALIBRATION_REPORT_LEVEL);
    if (!pushDriverMessage(queue, message))
      utility::log(utility::LOG_ERROR, "Failed to push robot driver message as queue was full.");
  }
}

void ReadWriteCalibrationConf::trackReportedChecksums(int32_t robotMode, ICalibrationConf& calibration) {
  RecordAccess access(*this, calibration, /*tryOnly=*/true);
  updateRobotMode(calibration, robotMode);
}

// A check runs once per power-up: in the first call, from the arrival at idle
// from power-on on, in which every joint has reported, the arm's copy is
// handled and the record is free. A pending check survives a power-off (the
// joints then have to report again).
bool ReadWriteCalibrationConf::updateRobotMode(ICalibrationConf& calibration, int32_t robotMode) {
  if (robotMode_ != ROBOT_MODE_POWER_OFF && robotMode == ROBOT_MODE_POWER_OFF) {
    resetArmComparison(calibration);
    robotMode_ = ROBOT_MODE_POWER_OFF;
    if (!pendingCheck_) return false;
  } else if (robotMode_ == ROBOT_MODE_POWER_ON && robotMode == ROBOT_MODE_IDLE) {
    pendingCheck_ = true;
    robotMode_ = ROBOT_MODE_IDLE;
  } else {
    robotMode_ = robotMode;
    if (!pendingCheck_) return false;
  }
  if (!isReadyForCheck()) return false;
  // Busy record: the check stays pending for the next cycle.
  if (!holdsRecord()) return false;
  KinematicCalibration& record = calibration.getCalibration();
  for (std::size_t j = 0; j < 6; ++j) record.reportedChecksum[j] = getJointChecksum(j);
  pendingCheck_ = false;
  return true;
}

CalibrationErrorList ReadWriteCalibrationConf::checkCalibration(ICalibrationConf& calibration, const IDhConf& dh,
                                                                const IJointConf& joints, RobotKinematicModel& model,
                                                                int32_t robotMode) {
  // A model update that found the record busy is retried, before this call
  // takes the record itself.
  if (modelUpdatePending_ && model.tryUpdateCalibratedLinks()) modelUpdatePending_ = false;
  RecordAccess access(*this, calibration, /*tryOnly=*/true);
  const CalibrationErrorList arm = compareWithArmWhenReady(calibration, joints);
  CalibrationErrorList list;
  if (!updateRobotMode(calibration, robotMode)) {
    lastReportedCode_ = 0;
    return arm;
  }

  KinematicCalibration& record = calibration.getCalibration();
  if (record.calibration_status == 0) {
    storeJointDataHeld();
    list.push_back(errorcodes::NO_KINEMATIC_CALIBRATION());
    utility::log(utility::LOG_ERROR,
                 "Could not read calibration.conf file which contains the Kinematics Calibration data. File missing "
                 "or corrupted");
    list.append(arm);
    return list;
  }

  if (record.calibration_status != 3) {
    for (std::size_t j = 0; j < 6; ++j)
      if (hasSelftestCrcChanged(j))
        list.push_back(errorcodes::KINEMATIC_CALIBRATION_DOES_NOT_MATCH::forJoint(static_cast<unsigned>(j)));
  }

  bool recompute = false;
  if (list.size() == 6) {
    list.clear();
    if (lastReportedCode_ != static_cast<int32_t>(kDoesNotMatchForAll)) {
      list.push_back(errorcodes::KINEMATIC_CALIBRATION_DOES_NOT_MATCH_FOR_ALL_JOINTS());
      utility::log(utility::LOG_ERROR, "The Kinematics Calibration file does not match the robot");
    }
  } else if (!list.empty()) {
    if (lastReportedCode_ == static_cast<int32_t>(kDoesNotMatch)) {
      list.clear();
    } else {
      for (const errorcodes::ErrorBase& entry : list)
        utility::log(utility::LOG_ERROR,
                     "The checksum of the joint, with id %u, and the kinematic calibration checksum do not match",
                     entry.getSubCode() - 1u);
    }
  } else if (adjustForZeroedJoints(calibration, dh, list)) {
    storeJointDataHeld();
    if (calibration.getCalibrationRequest() != 3) calibration.setCalibrationRequest(2);
    recompute = true;
  } else {
    lastReportedCode_ = 0;
  }

  if (!list.empty()) lastReportedCode_ = static_cast<int32_t>(list.back().getCode());
  list.append(arm);
  // The kinematic model copies the record under its mutex. The cycle only
  // tries it: while another thread holds it, the model keeps its last links
  // and the update is retried in the next call.
  access.release();
  if (recompute) modelUpdatePending_ = !model.tryUpdateCalibratedLinks();
  return list;
}

}  // namespace configuration
