#pragma once
// dev::ForceTorqueSensor: the tool flange force/torque sensor as the devices
// hand it out. The real arm's sensor answers from its board values and its
// loaded compensation model; an arm without a sensor uses one that answers
// zeros. The order of the operations is fixed.

#include <array>

#include "math/FixedVector.h"
#include "math/Transform3d.h"

namespace dev {

class ForceTorqueSensor {
 public:
  virtual ~ForceTorqueSensor() = default;
  // A tool's compensation model has been loaded (false for the default).
  virtual bool isModelLoaded() const = 0;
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
  // The per-cycle intake of the board values, and the model step.
  virtual void takeBoardValues(const math::Vector6d& wrench) = 0;
  virtual void stepModel() = 0;
  // The compensation model's eleven parameters.
  virtual std::array<float, 11> getModelParameters() const = 0;
};

// The sensor of an arm without a sensor, or whose tool has no force/torque
// model loaded: no model, zeros.
class NullForceTorqueSensor : public ForceTorqueSensor {
 public:
  bool isModelLoaded() const override { return false; }
  void zeroWithPayload(double, const math::Transform3d&, const math::Vector3d&) override {}
  math::Vector6d getTcpWrench(double, const math::Vector3d&, const math::Transform3d&) const override { return {}; }
  math::Vector6d getMeasuredWrench() const override { return {}; }
  math::Vector6d getCompensatedWrench() const override { return {}; }
  math::Vector6d getZeroOffset() const override { return {}; }
  void takeBoardValues(const math::Vector6d&) override {}
  void stepModel() override {}
  std::array<float, 11> getModelParameters() const override { return {}; }
};

// The name the simulated devices' documentation uses.
using IForceTorqueSensor = ForceTorqueSensor;

}  // namespace dev
