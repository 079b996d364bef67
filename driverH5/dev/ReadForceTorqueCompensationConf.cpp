/*
 * Carries out one command file in a fixed order: confine the path, load the file, read the step,
 * act on the sensor, then delete the file and, for a verified model, upload the record. Errors
 * travel in two ways: the reader throws, while createConf clears ok_ for a bad time stamp. read
 * joins both into its result, and ok_ decides whether the closing delete and upload happen at all.
 */
#include "driverH5/dev/ReadForceTorqueCompensationConf.h"

#include <unistd.h>

#include <stdexcept>

#include "driverH5/dev/ConfinedPath.h"
#include "driverH5/dev/ForceTorqueCompensationFileHandler.h"
#include "driverH5/dev/IForceTorqueSensor.h"
#include "utility/Log.h"
#include "utility/SystemUtilities.h"
#include "vkcontrol/configuration/ConfigReader.h"

namespace configuration {

namespace {

constexpr const char* SECTION = ForceTorqueCompensationConf::SECTION;
constexpr const char* CLASS = "ReadForceTorqueCompensationConf";

void logFailedLoad() {
  utility::log(utility::LOG_ERROR, "ReadForceTorqueCompensationConf::%s, Failed to load force torque compensation file.",
               "read");
}

}  // namespace

ReadForceTorqueCompensationConf::ReadForceTorqueCompensationConf(std::string folder) : folder_(std::move(folder)) {}

// The array sizes come from a default-built model, so the file must match the model's own
// dimensions. Nothing is installed here; the caller gets a complete model or an exception.
ForceTorqueCompensationModel ReadForceTorqueCompensationConf::readModel(ConfigReader& reader) {
  ForceTorqueCompensationModel model;
  unsigned terms = 0, harmonics = 0, channels = 0;
  model.getDimensions(terms, harmonics, channels);
  const std::vector<uint32_t> h = reader.getArray<uint32_t>(SECTION, "H", model.getHarmonicCount());
  const std::vector<std::vector<float>> k = reader.getMatrix<float>(SECTION, "K", channels, terms * harmonics);
  // Only the low byte survives: 259 (0x103) becomes harmonic 3.
  for (unsigned g = 0; g < harmonics; ++g) model.setHarmonic(g, static_cast<uint8_t>(h[g] & 0xFFu));
  // Each row of K holds the terms of one harmonic side by side: with 2 terms, harmonic 3 and term
  // 1 come from column 2 * 3 + 1 = 7.
  for (unsigned i = 0; i < channels; ++i)
    for (unsigned g = 0; g < harmonics; ++g)
      for (unsigned j = 0; j < terms; ++j) model.setCoefficient(j, g, i, k[i][terms * g + j]);
  return model;
}

ForceTorqueCompensationConf ReadForceTorqueCompensationConf::createConf(ConfigReader& reader,
                                                                        const std::string& toolId,
                                                                        const ForceTorqueCompensationModel& model) {
  const std::vector<float> error = reader.getArray<float>(SECTION, "wrench_error", 6);
  std::array<double, 6> wrench{};
  for (size_t i = 0; i < wrench.size(); ++i) wrench[i] = static_cast<double>(error[i]);
  reader.checkKey(SECTION, "time_stamp");
  std::string word;
  if (!ConfigReader::parseValue(reader.sections[SECTION]["time_stamp"], word))
    throw reader.makeMissingSettingError(SECTION, "time_stamp");
  const int64_t stamp = utility::ConvertTimestampFromStringToUnix(word);
  // The converter's -1 means failure. Clearing ok_ is what stops read from deleting the file or
  // uploading the default record returned here.
  if (stamp == -1) {
    utility::log(utility::LOG_ERROR,
                 "%s::%s, The time stamp of the force torque compensation file is unreadable: expected "
                 "year-month-day_hour:minute:second (for example 2021-07-14_09:05:00), read \"%s\".",
                 CLASS, "createConf", word.c_str());
    ok_ = false;
    return ForceTorqueCompensationConf();
  }
  return ForceTorqueCompensationConf(model, stamp, wrench, toolId);
}

bool ReadForceTorqueCompensationConf::read(const std::string& path, dev::IForceTorqueSensor& sensor,
                                           dev::IForceTorqueCompensationUploader& fileHandler) {
  // From here on only the confined file.path is opened or deleted; the client's own path serves
  // just for the error text.
  const dev::ConfinedPath file = dev::confineToFolder(folder_, path);
  if (!file.ok) {
    utility::log(utility::LOG_ERROR, "%s::%s, %s: %s", CLASS, "read", path.c_str(), file.reason.c_str());
    logFailedLoad();
    return false;
  }
  ConfigReader reader(file.path, false);
  if (!reader.isOk()) {
    logFailedLoad();
    return false;
  }
  // Read outside the try block, so an error in the step reaches the caller, unlike errors raised
  // while the command is carried out.
  reader.checkKey(SECTION, "test_step");
  uint32_t step = 0;
  if (!ConfigReader::parseUnsigned(step, reader.sections[SECTION]["test_step"]))
    throw reader.makeMissingSettingError(SECTION, "test_step");

  // Reset for each command, since a reader object used again may still carry a failure from an
  // earlier file.
  ok_ = true;
  ForceTorqueCompensationModel model;
  ForceTorqueCompensationConf record;
  try {
    switch (step) {
      case 0:
        sensor.setCompensationModel(model);
        utility::log(utility::LOG_INFO, "%s::%s, Force torque compensation is now disabled.", CLASS, "read");
        break;
      case 1:
        // The model is read completely before the sensor is touched, so an error in H or K leaves
        // the installed model as it was.
        model = readModel(reader);
        sensor.setCompensationModel(model);
        utility::log(utility::LOG_INFO, "%s::%s, Force torque compensation is now enabled, but not yet verified.",
                     CLASS, "read");
        break;
      case 2:
        record = createConf(reader, sensor.getToolId(), sensor.getCompensationModel());
        break;
      case 3:
        model = readModel(reader);
        sensor.setCompensationModel(model);
        // The record takes its model back from the sensor, so the installation has to come first.
        record = createConf(reader, sensor.getToolId(), sensor.getCompensationModel());
        break;
      // ok_ stays true for an unknown step, so the file is still deleted and, if that works, read
      // returns true.
      default:
        break;
    }
  } catch (const std::runtime_error& e) {
    // Leaving here skips the delete and the upload, so the file stays in place.
    utility::log(utility::LOG_ERROR, "%s", e.what());
    return false;
  }

  if (ok_) {
    if (::unlink(file.path.c_str()) != 0) {
      utility::log(utility::LOG_ERROR,
                   "%s::%s, Failed to delete force torque compensation file. Expected to delete file:  %s", CLASS,
                   "read", file.path.c_str());
      ok_ = false;
    }
    // Only commands 2 and 3 filled the record. ok_ is not tested again, so a failed delete changes
    // the result but does not hold back the upload.
    if (step == 2 || step == 3) {
      fileHandler.uploadCompensation(record);
      utility::log(utility::LOG_INFO, "%s::%s, Force torque compensation is now enabled and verified.", CLASS, "read");
    }
  }
  return ok_;
}

}  // namespace configuration
