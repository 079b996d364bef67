#pragma once
// dev::ForceTorqueSensor: the tool flange force/torque sensor as the devices
// hand it out. The real arm's sensor answers from its board values and its
// loaded compensation model; an arm without a sensor uses one that answers
// zeros. The order of the operations is fixed.
//
// dev::IForceTorqueCompensationSensor is the part of it that the
// compensation stored on the wrist joint is handed to (the compensation
// file handler's view).

#include <array>
#include <string>

#include "math/FixedVector.h"
#include "math/Transform3d.h"

namespace configuration {
class ForceTorqueCompensationModel;
}
namespace lowlevelinterface {
struct ToolStatusEntry;
}

namespace dev {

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

class ForceTorqueSensor : public IForceTorqueCompensationSensor {
 public:
  ~ForceTorqueSensor() override = default;
  // Zeroes the sensor with the payload: mass (kg), flange pose, centre of
  // gravity (m, flange frame).
  virtual void zeroWithPayload(double mass, const math::Transform3d& flange, const math::Vector3d& cog) = 0;
  // The TCP wrench for the payload and flange pose given.
  virtual math::Vector6d getTcpWrench(double mass, const math::Vector3d& cog, const math::Transform3d& flange) const = 0;
  // The wrench as measured.
  virtual math::Vector6d getMeasuredWrench() const = 0;
  // The measurement after the compensation model.
  virtual math::Vector6d getCompensatedWrench() const = 0;
  // The offset taken by the last zeroing.
  virtual math::Vector6d getZeroOffset() const = 0;
  // The per-cycle intake of the sensor's readings from the tool's entry of
  // the received robot-control record (nothing when the entry was not
  // received in the cycle), and the model step.
  virtual void takeBoardValues(const lowlevelinterface::ToolStatusEntry& tool) = 0;
  virtual void stepModel() = 0;
  // The compensation model's eleven parameters.
  virtual std::array<float, 11> getModelParameters() const = 0;
};

// The sensor of an arm without a sensor, or whose tool has no force/torque
// model loaded: no model, zeros; a compensation handed to it is dropped.
class NullForceTorqueSensor : public ForceTorqueSensor {
 public:
  bool isModelLoaded() const override { return false; }
  std::string getToolIdentifier() const override { return {}; }
  void setCompensationModel(const configuration::ForceTorqueCompensationModel&) override {}
  void zeroWithPayload(double, const math::Transform3d&, const math::Vector3d&) override {}
  math::Vector6d getTcpWrench(double, const math::Vector3d&, const math::Transform3d&) const override { return {}; }
  math::Vector6d getMeasuredWrench() const override { return {}; }
  math::Vector6d getCompensatedWrench() const override { return {}; }
  math::Vector6d getZeroOffset() const override { return {}; }
  void takeBoardValues(const lowlevelinterface::ToolStatusEntry&) override {}
  void stepModel() override {}
  std::array<float, 11> getModelParameters() const override { return {}; }
};

// The name the simulated devices' documentation uses.
using IForceTorqueSensor = ForceTorqueSensor;

}  // namespace dev
