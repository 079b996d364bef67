#pragma once
// dev::IForceTorqueSensor: the tool flange force/torque sensor as the arm's
// board set and the devices hand it out. The real arm's sensor
// (dev::ForceTorqueSensor, ForceTorqueSensor.h) answers from the tool's raw
// readings, its compensation model and its calibration model; an arm without
// a sensor uses NullForceTorqueSensor, which answers zeros.
//
// dev::IForceTorqueCompensationSensor is the part of it that the
// compensation stored on the wrist joint is handed to (the compensation
// file handler's view).
//
// Per control cycle the link's read hands the sensor the tool's readings
// (updateRawSample), later steps its model (updateModel) and lets it create
// or drop its model handler (manageModelHandler).

#include <array>
#include <string>

#include "math/FixedVector.h"
#include "math/Matrix.h"
#include "vkcontrol/configuration/ForceTorqueCompensationConf.h"

namespace lowlevelinterface {
struct ToolStatusEntry;
class BasicDataSender;
class DataSender;
}  // namespace lowlevelinterface

namespace dev {

class IRobotMode;
namespace datadatareader {
class DataDataProvider;
}

// What the hand-over of the compensation needs of the sensor.
class IForceTorqueCompensationSensor {
 public:
  virtual ~IForceTorqueCompensationSensor() = default;
  // A tool's model has been loaded (false for the default).
  virtual bool isModelLoaded() const = 0;
  // The loaded model's tool identifier.
  virtual std::string getToolIdentifier() const = 0;
  // Copies the compensation model into the sensor (under its own lock).
  virtual void setCompensationModel(const configuration::ForceTorqueCompensationModel& model) = 0;
};

// The sensor's values in the tool's status entry of one control frame: the
// received flag, the two groups of four channel readings (entry words 20-23
// and 24-27), the reading the K-alpha-beta-G model scales with beta (word
// 19), two further readings (words 4 and 3) and the angle the compensation
// model is evaluated at (word 2). Filled from the entry by fromToolStatus,
// or by a test.
struct ToolForceTorqueInput {
  static constexpr size_t READINGS = 11;

  bool received = false;
  std::array<float, 4> firstGroup{};
  std::array<float, 4> secondGroup{};
  float betaReading = 0.0f;
  std::array<float, 2> further{};
  float angle = 0.0f;

  static ToolForceTorqueInput fromToolStatus(const lowlevelinterface::ToolStatusEntry& entry);
};

using RawSampleValues = std::array<float, ToolForceTorqueInput::READINGS>;

class IForceTorqueSensor : public IForceTorqueCompensationSensor {
 public:
  ~IForceTorqueSensor() override = default;

  // The zeroing of the calibration model with the payload (centre of
  // gravity in flange coordinates, mass) and the sensor's own mass, at the
  // flange rotation r.
  virtual void zeroSensor(const math::Rotation3d& r, const math::Vector3d& payloadCog, double payloadMass) = 0;
  virtual math::Vector6d getZeroOffset() const = 0;
  // The zeroed wrench less the weights, turned by r (into base axes when r
  // is the flange rotation).
  virtual math::Vector6d getCompensatedWrench(const math::Rotation3d& r, const math::Vector3d& payloadCog,
                                              double payloadMass) const = 0;
  // The model's wrench as measured (sensor axes).
  virtual math::Vector6d getWrench() const = 0;
  virtual math::Vector6d getGravityWrench(const math::Rotation3d& r, const math::Vector3d& payloadCog,
                                          double payloadMass) const = 0;
  // Control commands: a calibration file named by a client. The name must
  // lie in the configuration folder.
  virtual void sendModelFileToTool(const std::string& path) = 0;
  virtual void verifyCalibrationWithTool(const std::string& path) = 0;
  // The last eleven readings (channels compensated).
  virtual RawSampleValues getRawSample() const = 0;
  virtual void updateRawSample(const ToolForceTorqueInput& input) = 0;
  virtual std::string getToolId() const = 0;
  // A copy of the compensation model (taken under the sensor's lock).
  virtual configuration::ForceTorqueCompensationModel getCompensationModel() const = 0;
  // The model step of the cycle.
  virtual void updateModel() = 0;
  // Creates the model handler while the arm is powered and the tool runs,
  // drops it when the arm is not powered.
  virtual void manageModelHandler(lowlevelinterface::BasicDataSender& sender,
                                  lowlevelinterface::DataSender& dataSender,
                                  datadatareader::DataDataProvider& provider, const IRobotMode& robotMode,
                                  bool toolRunning) = 0;

  std::string getToolIdentifier() const final { return getToolId(); }
};

// The sensor of an arm without a sensor: no model, zeros; a compensation
// handed to it is dropped; commands do nothing.
class NullForceTorqueSensor : public IForceTorqueSensor {
 public:
  bool isModelLoaded() const override { return false; }
  void setCompensationModel(const configuration::ForceTorqueCompensationModel&) override {}
  void zeroSensor(const math::Rotation3d&, const math::Vector3d&, double) override {}
  math::Vector6d getZeroOffset() const override { return {}; }
  math::Vector6d getCompensatedWrench(const math::Rotation3d&, const math::Vector3d&, double) const override {
    return {};
  }
  math::Vector6d getWrench() const override { return {}; }
  math::Vector6d getGravityWrench(const math::Rotation3d&, const math::Vector3d&, double) const override {
    return {};
  }
  void sendModelFileToTool(const std::string&) override {}
  void verifyCalibrationWithTool(const std::string&) override {}
  RawSampleValues getRawSample() const override { return {}; }
  void updateRawSample(const ToolForceTorqueInput&) override {}
  std::string getToolId() const override { return {}; }
  configuration::ForceTorqueCompensationModel getCompensationModel() const override { return {}; }
  void updateModel() override {}
  void manageModelHandler(lowlevelinterface::BasicDataSender&, lowlevelinterface::DataSender&,
                          datadatareader::DataDataProvider&, const IRobotMode&, bool) override {}
};

}  // namespace dev
