#include "vkcontrol/runtime/DHParameterHandler.h"

#include <cmath>
#include <exception>

#include "utility/Log.h"
#include "utility/Mutex.h"
#include "vkcontrol/actin/wrapper/IActinSetup.h"
#include "vkcontrol/configuration/CalibrationFile.h"
#include "vkcontrol/configuration/ICalibrationConf.h"
#include "vkcontrol/configuration/IDhConf.h"
#include "vkcontrol/configuration/KinematicCalibration.h"
#include "vkcontrol/configuration/ReadWriteCalibrationConf.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"

namespace runtime {

namespace {

constexpr std::int32_t REQUEST_LOAD = 1;
constexpr std::int32_t REQUEST_SAVE = 2;

bool isDhIndex(std::int32_t index) { return index >= 0 && index < DHParameterHandler::DH_INDEX_COUNT; }

// The index's parameter: d, a, alpha, theta of its joint in turn.
configuration::DhParameter parameterOf(std::int32_t index) {
  return static_cast<configuration::DhParameter>(index % 4);
}

bool isLength(std::int32_t index) { return index % 4 < 2; }

double boundOf(std::int32_t index) {
  return isLength(index) ? configuration::DH_LENGTH_BOUND : configuration::DH_ANGLE_BOUND;
}

}  // namespace

DHParameterHandler::DHParameterHandler(configuration::ICalibrationConf& calibrationConf,
                                       const configuration::IDhConf& dhConf,
                                       configuration::RobotKinematicModel& kinematicModel,
                                       configuration::IReadWriteCalibrationConf& calibrationSource)
    : calibrationConf_(calibrationConf),
      dhConf_(dhConf),
      kinematicModel_(kinematicModel),
      calibrationSource_(calibrationSource) {}

void DHParameterHandler::requestLoad() { calibrationConf_.setCalibrationRequest(REQUEST_LOAD); }

void DHParameterHandler::requestSave() { calibrationConf_.setCalibrationRequest(REQUEST_SAVE); }

void DHParameterHandler::setStatus(std::int32_t status) {
  {
    utility::AutoLock guard(calibrationConf_.getCalibrationMutex());
    calibrationConf_.getCalibration().calibration_status = status;
  }
  markChanged();
}

void DHParameterHandler::setJointChecksum(std::int32_t joint, std::int32_t checksum) {
  if (joint < 0 || joint > 5) {
    utility::log(utility::LOG_ERROR, "DHParameterHandler::setJointChecksum: %i is an invalid joint ID for setJointChecksum",
                 joint);
    return;
  }
  utility::AutoLock guard(calibrationConf_.getCalibrationMutex());
  calibrationConf_.getCalibration().joint_checksum[joint] = static_cast<std::uint32_t>(checksum);
}

double DHParameterHandler::nominalOf(std::int32_t index) const {
  return configuration::nominalDhValue(dhConf_, parameterOf(index), index / 4);
}

double& DHParameterHandler::correction(std::int32_t index) {
  configuration::KinematicCalibration& record = calibrationConf_.getCalibration();
  const std::int32_t joint = index / 4;
  switch (index % 4) {
    case 0:
      return record.delta_d[joint];
    case 1:
      return record.delta_a[joint];
    case 2:
      return record.delta_alpha[joint];
    default:
      return record.delta_theta[joint];
  }
}

void DHParameterHandler::setDH(std::int32_t index, double value) {
  if (!isDhIndex(index)) {
    utility::log(utility::LOG_ERROR, "DHParameterHandler::setDH: %i is an invalid joint ID for setDH", index);
    return;
  }
  // A value that is not a finite number would reach the kinematics and a
  // saved calibration: refused like a bad index.
  if (!std::isfinite(value)) {
    utility::log(utility::LOG_ERROR, "DHParameterHandler::setDH: %s for parameter %i is not a finite value",
                 configuration::dhValueText(value).c_str(), index);
    return;
  }
  // The correction stored is the one the kinematic model and a saved file
  // add to the nominal value again: the bound holds for what they make.
  const double nominal = nominalOf(index);
  const double stored = value - nominal;
  if (!configuration::isCorrectedDhWithinBounds(parameterOf(index), nominal, stored)) {
    // The bound with the value's own precision: rounded, it can read as
    // inside the value it refuses.
    utility::log(utility::LOG_ERROR, "DHParameterHandler::setDH: %s for parameter %i is beyond the physical bound of %s %s",
                 configuration::dhValueText(value).c_str(), index, configuration::dhValueText(boundOf(index)).c_str(),
                 isLength(index) ? "m" : "rad");
    return;
  }
  {
    utility::AutoLock guard(calibrationConf_.getCalibrationMutex());
    correction(index) = stored;
  }
  markChanged();
}

void DHParameterHandler::setDHOffset(std::int32_t index, double value) {
  if (!isDhIndex(index)) {
    utility::log(utility::LOG_ERROR, "DHParameterHandler::setDHOffset: %i is an invalid joint ID for setDH_Offset",
                 index);
    return;
  }
  if (!std::isfinite(value)) {
    utility::log(utility::LOG_ERROR, "DHParameterHandler::setDHOffset: %s for parameter %i is not a finite value",
                 configuration::dhValueText(value).c_str(), index);
    return;
  }
  // The bound is on the parameter the correction makes, as for setDH and a
  // loaded file.
  const double nominal = nominalOf(index);
  if (!configuration::isCorrectedDhWithinBounds(parameterOf(index), nominal, value)) {
    utility::log(utility::LOG_ERROR,
                 "DHParameterHandler::setDHOffset: %s for parameter %i is beyond the physical bound of %s %s (it "
                 "makes %s)",
                 configuration::dhValueText(value).c_str(), index, configuration::dhValueText(boundOf(index)).c_str(),
                 isLength(index) ? "m" : "rad",
                 configuration::dhValueText(nominal + value).c_str());
    return;
  }
  {
    utility::AutoLock guard(calibrationConf_.getCalibrationMutex());
    correction(index) = value;
  }
  markChanged();
}

bool DHParameterHandler::apply() {
  if (!dirty_.exchange(false, std::memory_order_acq_rel)) return false;
  std::int32_t status = 0;
  {
    utility::AutoTryLock guard(calibrationConf_.getCalibrationMutex());
    if (!guard.ownsLock()) {
      markChanged();
      return false;
    }
    status = calibrationConf_.getCalibration().calibration_status;
  }
  if (!kinematicModel_.tryUpdateCalibratedLinks()) {
    // Another thread holds the record: the next cycle tries again.
    markChanged();
    return false;
  }
  utility::log(utility::LOG_INFO, "DH parameters is updated");
  if (status == STATUS_IN_MEMORY_ONLY) calibrationSource_.storeJointData();
  return true;
}

void DHParameterHandler::updateWorldModel(actin::interfaces::IActinSetup& worldModel) const {
  if (!worldModel.isSetUp()) return;
  try {
    worldModel.updateLinkKinematics(kinematicModel_.getCalibratedLinks());
  } catch (const std::exception& e) {
    utility::log(utility::LOG_ERROR, "DHParameterHandler: the world model did not take the DH parameters: %s",
                 e.what());
  }
}

}  // namespace runtime
