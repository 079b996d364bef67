#pragma once
// runtime::IRTDataFacilitator: what the real-time data exchange reads of the
// runtime machine and writes to it once per control cycle: the robot device,
// the register file, the environment and kinematic model, the speed scaling
// and target speed fraction, the run state and program flags, and the speed
// slider. The runtime machine implements it; the exchange's hub, its input
// recipes and the per-cycle output collection hold it. Header-only, so that
// the exchange does not link the runtime machine.

#include <cstdint>

namespace configuration {
class RobotKinematicModel;
}
namespace dev {
class IRobotDevice;
}
namespace vada {
class GeneralPurposeRegisters;
}

namespace runtime {

class IRuntimeEnvironment;

class IRTDataFacilitator {
 public:
  virtual ~IRTDataFacilitator() = default;

  // The device the machine drives; never null while the machine runs.
  virtual dev::IRobotDevice* getRobotDevice() = 0;
  // The register file the machine owns for its whole life.
  virtual vada::GeneralPurposeRegisters& getRegisters() = 0;
  virtual IRuntimeEnvironment& getEnvironment() = 0;
  virtual const configuration::RobotKinematicModel& getKinematicModel() = 0;
  // The speed scaling reported to clients and the compliance time scale of
  // the current cycle.
  virtual double getSpeedScaling() = 0;
  virtual double getTargetSpeedFraction() = 0;
  // 0 Stopping, 1 Stopped, 2 Running, 3 Pausing, 4 Paused, 5 Resuming,
  // 6 Retracting.
  virtual std::int32_t getRunState() = 0;
  // Run states 0, 2, 3, 5 and 6; strict also requires the current program's
  // flag to be clear.
  virtual bool isProgramRunning(bool strict) = 0;
  // Set when a program is started, cleared by its first step.
  virtual bool isProgramStartPending() = 0;
  // A speed-slider fraction received from a client, for the environment's
  // speed-slider setting.
  virtual void setSpeedSliderFraction(double fraction) = 0;

  // Names other components use for the same operations.
  vada::GeneralPurposeRegisters& getGeneralPurposeRegisters() { return getRegisters(); }
  double getComplianceTimeScale() { return getTargetSpeedFraction(); }
};

}  // namespace runtime
