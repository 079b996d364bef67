/*
 * Turns the tool's status record into a raw sample, feeds it to the factory's current model and
 * answers wrench queries from that model. In a cycle updateRawSample has to run before
 * updateModel, which passes on what the former left in rawSample_. manageModelHandler creates or
 * drops the handler that exchanges models with the tool, and handlerMutex_ keeps it alive while a
 * command uses it. Two commands take a calibration file: one loads and sends it, the other
 * compares it with the current model and appends the verdict.
 */
#include "driverH5/dev/ForceTorqueSensor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>

#include "driverH5/dev/ConfinedPath.h"
#include "driverH5/dev/IRobotMode.h"
#include "driverH5/lowlevelinterface/DataChannel.h"
#include "driverH5/lowlevelinterface/DataDataProvider.h"
#include "driverH5/lowlevelinterface/RobotControl.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/IConfigConf.h"
#include "vkcontrol/configuration/ILinkConf.h"

namespace dev {

// ---- the tool's input record ----------------------------------------------------------------

ToolForceTorqueInput ToolForceTorqueInput::fromToolStatus(const lowlevelinterface::ToolStatusEntry& entry) {
  // The fields are filled even when nothing was received; updateRawSample checks received before
  // it uses them. firstGroup takes entries 20 to 23 and secondGroup 24 to 27.
  ToolForceTorqueInput input;
  input.received = entry.isReceived();
  for (size_t k = 0; k < 4; ++k) {
    input.firstGroup[k] = entry.getFloat(20 + k);
    input.secondGroup[k] = entry.getFloat(24 + k);
  }
  input.betaReading = entry.getFloat(19);
  input.further = {entry.getFloat(4), entry.getFloat(3)};
  input.angle = entry.getFloat(2);
  return input;
}

// ---- sensor ---------------------------------------------------------------------------------

ForceTorqueSensor::ForceTorqueSensor(DriverMessages* driverMessages, const configuration::IConfigConf* configuration,
                                     const configuration::ILinkConf* linkConfiguration, const SensorMass& sensorMass)
    : driverMessages_(driverMessages),
      factory_(driverMessages),
      configuration_(configuration),
      sensorMass_(sensorMass),
      linkConfiguration_(linkConfiguration) {}

ForceTorqueSensor::~ForceTorqueSensor() {
  // The handler goes first, under the lock: its thread uses factory_, which is destroyed only
  // after this body.
  utility::AutoLock lock(handlerMutex_);
  handler_.reset();
}

math::Vector3d ForceTorqueSensor::gravity() const {
  // The link configuration's own default when none is given.
  return linkConfiguration_ != nullptr ? linkConfiguration_->getGravity() : math::Vector3d(0.0, 0.0, 9.82);
}

// Each forwarding call looks up the current model afresh, so two calls in a row can answer from
// different models if another is selected in between.
bool ForceTorqueSensor::isModelLoaded() const { return factory_.getCurrentModel().isLoaded(); }

std::string ForceTorqueSensor::getToolId() const { return factory_.getCurrentModel().getToolId(); }

void ForceTorqueSensor::zeroSensor(const math::Rotation3d& r, const math::Vector3d& payloadCog, double payloadMass) {
  // Zeroing gets the same sensor mass, centre of gravity and gravity as the wrench calls below, so
  // the offset and later readings rest on the same loads.
  factory_.getCurrentModel().zero(r, payloadCog, payloadMass, sensorMass_.centerOfGravity, sensorMass_.mass,
                                  gravity());
}

math::Vector6d ForceTorqueSensor::getZeroOffset() const { return factory_.getCurrentModel().getZeroOffset(); }

math::Vector6d ForceTorqueSensor::getCompensatedWrench(const math::Rotation3d& r, const math::Vector3d& payloadCog,
                                                       double payloadMass) const {
  const math::Vector6d w = factory_.getCurrentModel().getCompensatedWrench(
      r, payloadCog, payloadMass, sensorMass_.centerOfGravity, sensorMass_.mass, gravity());
  // The model's result is turned by r here; getWrench and getGravityWrench hand theirs on
  // unturned.
  return math::rotateVector6(r, w);
}

math::Vector6d ForceTorqueSensor::getWrench() const { return factory_.getCurrentModel().getWrench(); }

math::Vector6d ForceTorqueSensor::getGravityWrench(const math::Rotation3d& r, const math::Vector3d& payloadCog,
                                                   double payloadMass) const {
  return factory_.getCurrentModel().getGravityWrench(r, payloadCog, payloadMass, sensorMass_.centerOfGravity,
                                                     sensorMass_.mass, gravity());
}

void ForceTorqueSensor::updateRawSample(const ToolForceTorqueInput& input) {
  if (!input.received) return;
  // The groups change places: secondGroup fills channels 0 to 3 and firstGroup 4 to 7, so status
  // entry 24 lands in channel 0 and entry 20 in channel 4.
  for (size_t k = 0; k < 4; ++k) {
    rawSample_[k] = input.secondGroup[k];
    rawSample_[4 + k] = input.firstGroup[k];
  }
  rawSample_[8] = input.betaReading;
  rawSample_[9] = input.further[0];
  rawSample_[10] = input.further[1];
  {
    // While a new compensation is being installed the sample stays
    // uncompensated for this cycle.
    utility::AutoTryLock lock(mutex_);
    // Only the first eight values are compensated; those from 8 on stay raw, among them r[8],
    // which the version 4 model reads.
    if (lock.ownsLock()) compensation_.compensate(std::span<float>(rawSample_.data(), 8), static_cast<double>(input.angle));
  }
  published_.store(rawSample_);
}

// Reads rawSample_ without a lock, so it belongs on the thread that runs updateRawSample. A model
// that is not loaded is left alone.
void ForceTorqueSensor::updateModel() {
  configuration::IForceTorqueModel& model = factory_.getCurrentModel();
  if (model.isLoaded()) model.update(configuration::RawSample(rawSample_.data(), rawSample_.size()));
}

void ForceTorqueSensor::setCompensationModel(const configuration::ForceTorqueCompensationModel& model) {
  utility::AutoLock lock(mutex_);
  compensation_ = model;
}

configuration::ForceTorqueCompensationModel ForceTorqueSensor::getCompensationModel() const {
  utility::AutoLock lock(mutex_);
  return compensation_;
}

bool ForceTorqueSensor::hasModelHandler() const {
  utility::AutoLock lock(handlerMutex_);
  return handler_ != nullptr;
}

void ForceTorqueSensor::manageModelHandler(lowlevelinterface::BasicDataSender& sender,
                                           lowlevelinterface::DataSender& dataSender,
                                           datadatareader::DataDataProvider& provider, const IRobotMode& robotMode,
                                           bool toolRunning) {
  // A command using the handler holds the lock: try again next cycle.
  utility::AutoTryLock lock(handlerMutex_);
  if (!lock.ownsLock()) return;
  // Power off drops the handler and with it its thread; after the next power-on a new one is built
  // and the command sent again. A tool that merely stops running leaves the handler in place.
  if (!robotMode.isArmPowered()) {
    handler_.reset();
    return;
  }
  if (!toolRunning || handler_) return;
  try {
    // handler_ is set last: if a step throws, the local pointer's destructor unsubscribes and
    // stops the handler, handler_ stays empty and the next cycle tries again.
    auto handler = std::make_unique<configuration::ForceTorqueModelHandler>(sender, factory_, configuration_, false);
    handler->start();
    provider.subscribe(handler.get());
    handler_ = std::move(handler);
  } catch (const std::exception& e) {
    utility::log(utility::LOG_ERROR, "ForceTorqueSensor::%s: the model handler could not be started: %s",
                 "manageModelHandler", e.what());
    return;
  }
  // Reached once per created handler and only after it is subscribed, so whatever the tool sends
  // back finds a receiver.
  dataSender.sendSpecialCommandWithArgument(shared::node::TOOL, shared::device::DeviceAddress_t::DEVICE_4,
                                            HANDLER_COMMAND, HANDLER_COMMAND_ARGUMENT);
}

std::string ForceTorqueSensor::getConfinementFolder() const {
  return configuration_ != nullptr ? configuration_->getConfigurationFolder()
                                   : configuration::getForceTorqueCompensationFolder();
}

void ForceTorqueSensor::sendModelFileToTool(const std::string& path) {
  // Held to the end, so manageModelHandler, which only tries the lock, cannot delete the handler
  // during the send.
  utility::AutoLock lock(handlerMutex_);
  if (!handler_) {
    utility::log(utility::LOG_ERROR, "%s could not sent to tool because forceTorqueModelHandler is NULL", path.c_str());
    return;
  }
  const ConfinedPath file = confineToFolder(getConfinementFolder(), path);
  if (!file.ok) {
    // The current model stays as it is.
    utility::log(utility::LOG_ERROR, "ForceTorqueSensor::%s: %s: %s", "sendModelFileToTool", path.c_str(),
                 file.reason.c_str());
    utility::log(utility::LOG_ERROR, "%s could not be loaded by the forceTorqueModelFactory", path.c_str());
    return;
  }
  // requestSend sends the factory's current model, so the file must be loaded first. The loaded
  // model stays current even if the send then fails.
  if (!factory_.loadModel(file.path)) {
    utility::log(utility::LOG_ERROR, "%s could not be loaded by the forceTorqueModelFactory", path.c_str());
    return;
  }
  if (handler_->requestSend()) {
    utility::log(utility::LOG_INFO, "%s sent to tool", path.c_str());
  } else {
    utility::log(utility::LOG_ERROR, "%s could not be sent to tool", path.c_str());
  }
}

void ForceTorqueSensor::verifyCalibrationWithTool(const std::string& path) {
  const ConfinedPath file = confineToFolder(getConfinementFolder(), path);
  if (!file.ok) {
    utility::log(utility::LOG_ERROR, "ForceTorqueSensor::%s: %s: %s; nothing verified", "verifyCalibrationWithTool",
                 path.c_str(), file.reason.c_str());
    return;
  }
  std::string verdict;
  {
    // A factory of its own, so reading the file leaves the current model untouched. If the load
    // fails, its default model takes part in the comparison.
    configuration::ForceTorqueModelFactory fileModels(driverMessages_);
    fileModels.loadModel(file.path);
    const configuration::IForceTorqueModel& current = factory_.getCurrentModel();
    const bool match = current.equals(fileModels.getCurrentModel());
    // Equality alone is not enough: a matching model whose load source is not 2 gets "failed".
    if (match && current.getLoadSource() == 2) {
      verdict = "succeed";
    } else if (current.getModelVersion() == configuration::ftmodel::DEFAULT) {
      verdict = "failed as no model loaded from tool";
    } else {
      verdict = "failed";
    }
  }
  char stamp[64] = {};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) != nullptr) std::strftime(stamp, sizeof stamp, "%F %T", &local);
  const std::string line = "\n#" + std::string(stamp) + " Verified with tool " + verdict + "\n";
  // O_APPEND puts the line behind the existing content, and O_NOFOLLOW makes the open fail if the
  // file itself is a symbolic link; without a descriptor the verdict is only logged.
  const int fd = ::open(file.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ssize_t written = 0;
    // write may take only part of the line, so the loop goes on with the rest; an interrupted call
    // is repeated, another error ends it.
    while (static_cast<size_t>(written) < line.size()) {
      const ssize_t n = ::write(fd, line.data() + written, line.size() - static_cast<size_t>(written));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      written += n;
    }
    ::close(fd);
  }
  utility::log(utility::LOG_INFO, "Verify FT calibration with tool %s", verdict.c_str());
}

}  // namespace dev
