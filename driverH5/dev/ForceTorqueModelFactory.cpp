/*
 * Keeps one calibration model per version, creates it when it is first asked for and points the
 * current model at it. loadModel reads the version from the calibration file, selects that model
 * and lets it load the same file, and turns to the default model when this throws. Nothing here
 * erases a model, so a reference handed out stays valid as long as the factory exists.
 */
#include "driverH5/dev/ForceTorqueModelFactory.h"

#include <exception>

#include "driverH5/dev/ForceTorqueModels.h"
#include "errorcodes/ErrorCodes.h"
#include "utility/ControllerTime.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/ConfigReader.h"

namespace configuration {

// The default model is entered at once, so current_ is never null and the fallback lookup in
// selectModel finds its entry. The raw pointer is taken before the move, which empties model.
ForceTorqueModelFactory::ForceTorqueModelFactory(DriverMessages* driverMessages) : driverMessages_(driverMessages) {
  auto model = std::make_unique<DefaultForceTorqueModel>();
  current_.store(model.get());
  models_[ftmodel::DEFAULT] = std::move(model);
}

ForceTorqueModelFactory::~ForceTorqueModelFactory() = default;

IForceTorqueModel& ForceTorqueModelFactory::getCurrentModel() const { return *current_.load(); }

FTModelVersion ForceTorqueModelFactory::getCurrentVersion() const { return currentVersion_.load(); }

size_t ForceTorqueModelFactory::getModelCount() const {
  utility::AutoLock lock(mutex_);
  return models_.size();
}

// A version asked for again gets its existing model, with the parameters and zero offset it has by
// then. Example for version 7: no entry, no case in the switch, so the default entry is taken,
// currentVersion_ becomes 0 and the 7 appears only in the log.
IForceTorqueModel& ForceTorqueModelFactory::selectModel(FTModelVersion version) {
  bool unknown = false;
  {
    utility::AutoLock lock(mutex_);
    auto it = models_.find(version);
    if (it == models_.end()) {
      std::unique_ptr<IForceTorqueModel> created;
      switch (version) {
        case ftmodel::K_ALPHA_BETA_G:
          created = std::make_unique<ForceTorqueKAlphaBetaG>();
          break;
        case ftmodel::SECOND_ORDER:
          created = std::make_unique<ForceTorqueModelSecondOrderModel>();
          break;
        case ftmodel::SIMPLE_LINEAR:
          created = std::make_unique<ForceTorqueModelSimpleLinear>();
          break;
        default:
          unknown = true;
          break;
      }
      if (created) it = models_.emplace(version, std::move(created)).first;
    }
    if (unknown) it = models_.find(ftmodel::DEFAULT);
    // Both stores are made under mutex_, so two selections at the same time cannot leave the
    // version of one with the model of the other.
    currentVersion_.store(it->first);
    current_.store(it->second.get());
  }
  // Done after the lock is released, so logging and the message pool do not run under mutex_.
  if (unknown) reportUnknownVersion(version);
  return getCurrentModel();
}

void ForceTorqueModelFactory::reportUnknownVersion(FTModelVersion version) {
  utility::log(utility::LOG_WARNING, "Force/torque calibration model %d does not exist, returning default model",
               version);
  if (driverMessages_ == nullptr) return;
  message::RobotDriverMessage* slot = driverMessages_->getEmpty();
  if (slot == nullptr) return;  // the pool is exhausted: the report is dropped
  *slot = message::RobotDriverMessage(errorcodes::FORCE_TORQUE_SENSOR::UNKNOWN_CALIBRATION_VERSION(),
                                      utility::getControllerTimeUs(), MESSAGE_SOURCE, MESSAGE_REPORT_LEVEL);
  driverMessages_->pushFilled(slot);
}

bool ForceTorqueModelFactory::loadModel(const std::string& path) {
  try {
    // Stays 0, the default model's number, when the key is absent or its value does not parse.
    FTModelVersion version = 0;
    {
      // The inner scope ends this reader before the selected model reads the same path.
      ConfigReader reader(path, true);
      if (reader.hasKey("Model", "Model_Version")) {
        int32_t value = 0;
        if (ConfigReader::parseValue(reader.sections["Model"]["Model_Version"], value)) version = value;
      } else {
        ConfigReader::warnDefaultValue("Model", "Model_Version", "0");
      }
    }
    utility::log(utility::LOG_INFO, "Loading model version %d", version);
    // A false result is returned as it is; only an exception, such as that for a K of five rows,
    // leads to the default model.
    return selectModel(version).loadFromFile(path);
  } catch (const std::exception& e) {
    utility::log(utility::LOG_INFO, "ft_calibration can not be found, %s", e.what());
  }
  // Selects again, because the failed model may already be the current one. This call is outside
  // the try, so an exception from it reaches the caller.
  return selectModel(ftmodel::DEFAULT).loadFromFile(path);
}

}  // namespace configuration
