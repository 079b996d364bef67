#pragma once
// The force/torque calibration models of one sensor and which of them is
// current. A model is created for its version on first use and kept until
// the factory goes; a calibration file is read by reading its
// "Model_Version" ([Model]) first and letting that version's model read the
// rest. A version that names no model selects DefaultForceTorqueModel
// (version 0), which holds and computes nothing, and is reported once per
// selection: a warning and the driver message 450/1 (when a queue is given).
// loadModel reports every failure as false and logs it at information level
// ("ft_calibration can not be found, ...").
//
// Threads: the sensor's cycle reads the current model, the command thread
// loads files and the model handler's thread selects the version of a block
// from the tool. The map is changed under the factory's mutex and the current
// model is published through an atomic pointer, so getCurrentModel never
// blocks; a model is never deleted before the factory, so a reference taken
// from it stays valid while the factory lives.

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "driverH5/dev/ForceTorqueModel.h"
#include "message/RobotDriverMessage.h"
#include "utility/MessageQueue2.h"
#include "utility/Mutex.h"
#include "utility/NonCopyable.h"

namespace configuration {

class DefaultForceTorqueModel : public IForceTorqueModel {
 public:
  bool loadFromFile(const std::string&) override { return false; }
  bool writeToStream(std::ostream&) const override { return false; }
  bool isLoaded() const override { return false; }
  bool serialize(std::vector<uint8_t>&) const override { return false; }
  bool deserialize(const std::vector<uint8_t>&) override { return false; }
  FTModelVersion getModelVersion() const override { return ftmodel::DEFAULT; }
  std::string getToolId() const override { return toolId_; }
  void zero(const math::Rotation3d&, const math::Vector3d&, double, const math::Vector3d&, double,
            const math::Vector3d&) override {}
  math::Vector6d getZeroedWrench() const override { return {}; }
  math::Vector6d getWrench() const override { return {}; }
  math::Vector6d getGravityWrench(const math::Rotation3d&, const math::Vector3d&, double, const math::Vector3d&,
                                  double, const math::Vector3d&) const override {
    return {};
  }
  math::Vector6d getCompensatedWrench(const math::Rotation3d&, const math::Vector3d&, double, const math::Vector3d&,
                                      double, const math::Vector3d&) const override {
    return {};
  }
  void update(RawSample) override {}
  uint8_t getLoadSource() const override { return 0; }
  bool equals(const IForceTorqueModel&) const override { return false; }
  math::Vector6d getZeroOffset() const override { return {}; }
  bool equalParameters(const IForceTorqueModel&) const override { return false; }

 private:
  const std::string toolId_ = "default";
};

class ForceTorqueModelFactory : public utility::NonCopyable {
 public:
  using DriverMessages = utility::MessageQueue2<message::RobotDriverMessage>;
  static constexpr int8_t MESSAGE_SOURCE = -2;  // 254
  static constexpr int32_t MESSAGE_REPORT_LEVEL = 1;

  explicit ForceTorqueModelFactory(DriverMessages* driverMessages = nullptr);
  ~ForceTorqueModelFactory() override;

  // The model of the current version (the default model when none).
  IForceTorqueModel& getCurrentModel() const;
  FTModelVersion getCurrentVersion() const;
  // Makes the version current, creating its model on first use.
  IForceTorqueModel& selectModel(FTModelVersion version);
  // Reads a calibration file into the model of its version and makes that
  // version current; false (default model current) on any failure.
  bool loadModel(const std::string& path);
  // How many models the factory holds (the default one included).
  size_t getModelCount() const;

 private:
  void reportUnknownVersion(FTModelVersion version);

  mutable utility::Mutex mutex_{"configuration::ForceTorqueModelFactory::ForceTorqueModelFactory"};
  std::map<FTModelVersion, std::unique_ptr<IForceTorqueModel>> models_;  // guarded by mutex_
  std::atomic<IForceTorqueModel*> current_{nullptr};
  std::atomic<FTModelVersion> currentVersion_{ftmodel::DEFAULT};
  DriverMessages* driverMessages_;
};

}  // namespace configuration
