#include "vkcontrol/runtime/DHParameterHandler.h"

#include <cmath>
#include <exception>
#include <thread>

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

std::string DHParameterHandler::requestSave(std::chrono::milliseconds wait) {
  calibrationConf_.setCalibrationRequest(REQUEST_SAVE);
  // The set count of this request, or of one set right after it: the
  // writer's outcome of either is the state of the file after this request.
  const std::uint32_t generation = calibrationConf_.getCalibrationRequestTicket().generation;
  bool idle = false;
  if (!saveWaiter_.compare_exchange_strong(idle, true, std::memory_order_acq_rel)) return {};
  constexpr std::chrono::milliseconds kPoll{5};
  const auto end = std::chrono::steady_clock::now() + wait;
  configuration::CalibrationSaveOutcome outcome = calibrationSource_.getSaveOutcome();
  while (!outcome.covers(generation) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(kPoll);
    outcome = calibrationSource_.getSaveOutcome();
  }
  saveWaiter_.store(false, std::memory_order_release);
  const std::string path = calibrationConf_.getCalibrationFilePath();
  if (!outcome.covers(generation)) {
    return "dh save: the save of " + path + " was not confirmed within " + std::to_string(wait.count()) + " ms";
  }
  if (outcome.result == configuration::CalibrationSaveOutcome::SAVE_FAILED) {
    return "dh save: failed: " + path + " could not be replaced and keeps its previous calibration";
  }
  return {};
}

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
