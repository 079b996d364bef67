#pragma once
// Executes a force/torque compensation command file. A client names the
// file with the control command that uploads a compensation; the real arm's
// device checks that the robot is at least idle, creates one reader per
// command and calls read. All keys live in the section "ftcompensation"; its
// "test_step" selects the command:
//   0  install the all-zero compensation model (compensation disabled);
//   1  install the model of "H" (4 unsigned, the low 8 bits are taken) and
//      "K" (8 rows of 8 reals; row i holds K(j, g, i) at 2g + j), not verified;
//   2  verify the sensor's current model: a record of that model, the
//      sensor's tool id, "time_stamp" (UTC, %Y-%m-%d_%H:%M:%S) and
//      "wrench_error" (6 reals) is handed to the compensation file handler,
//      which stores it on the wrist joint;
//   3  install, then verify as 2;
//   any other value: nothing.
// A handled file is deleted. The file must lie in the configuration folder
// (see ConfinedPath.h); another name is refused like a missing file: an
// error, false, and nothing is changed or deleted.
//
// Failures: a missing file, or one outside the folder, gives false with
// "ReadForceTorqueCompensationConf::read, Failed to load force torque
// compensation file."; the reader's load errors, a missing "test_step" or
// one that is not an unsigned number are thrown to the caller; an error of
// readModel or createConf is logged with its own text and gives false with
// the file kept; an unreadable time stamp gives false, the file kept and
// nothing stored (command 3 keeps the new model installed); a file that
// cannot be deleted gives false, and a verified record is stored all the same.

#include <string>

#include "vkcontrol/configuration/ForceTorqueCompensationConf.h"

class ConfigReader;

namespace dev {
class IForceTorqueSensor;
class IForceTorqueCompensationUploader;
}  // namespace dev

namespace configuration {

class ReadForceTorqueCompensationConf {
 public:
  // folder: the configuration folder that command files must lie in.
  explicit ReadForceTorqueCompensationConf(std::string folder = getForceTorqueCompensationFolder());
  virtual ~ReadForceTorqueCompensationConf() = default;

  // True when the command was carried out and the file deleted.
  virtual bool read(const std::string& path, dev::IForceTorqueSensor& sensor,
                    dev::IForceTorqueCompensationUploader& fileHandler);
  // The model of "H" and "K"; throws the reader's std::runtime_error.
  virtual ForceTorqueCompensationModel readModel(ConfigReader& reader);
  // A verified record of the model, the tool id and the file's time stamp
  // and wrench error; a default (not valid) record with ok cleared when the
  // time stamp is unreadable; throws the reader's std::runtime_error.
  ForceTorqueCompensationConf createConf(ConfigReader& reader, const std::string& toolId,
                                         const ForceTorqueCompensationModel& model);

  bool isOk() const { return ok_; }

 private:
  bool ok_ = true;
  const std::string folder_;
};

}  // namespace configuration
