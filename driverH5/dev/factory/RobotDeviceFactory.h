#pragma once
// dev::createRobotDevice: the one place where the controller's start-up gets
// its robot device. The simulate flag (the command-line choice) decides
// between the simulated hardware and the real arm; the factory makes no
// other decision: it neither probes the hardware nor reads configuration.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "driverH5/dev/AbstractRobotDevice.h"

class Configuration;
namespace configuration {
class JointModel;
class RobotKinematicModel;
class ParametersConfig;
}  // namespace configuration
namespace safety {
class Setup;
}  // namespace safety
namespace motion_control::avd {
class MotionFilterBlock;
}

namespace dev {

namespace safetyconfiguration {
class SafetyParameterFactory;
}
class ComplianceAdapter;

// The impact detection's block (ImpactDetectionHandler.h): six offsets B,
// then six gains A, in rad/s. A joint counts as hit when its three speed
// errors exceed B + A x (its normalised commanded acceleration or the
// largest normalised acceleration torque of it and the joints before it):
// 0.25 rad/s at rest for the base, shoulder and elbow, 0.35 rad/s for the
// lighter wrists, and up to 1 rad/s more at full acceleration, so that the
// following lag of a commanded slowdown is not taken for an impact.
inline constexpr std::array<double, 12> kImpactDetectionParameters{
    0.25, 0.25, 0.25, 0.35, 0.35, 0.35,  // offsets B
    1.0,  1.0,  1.0,  1.0,  1.0,  1.0,   // gains A
};

// What the start-up hands to the device it builds. Nothing is owned; every
// object outlives the device.
struct RobotDeviceInputs {
  // The configuration and its interfaces.
  ::Configuration* configuration = nullptr;
  safety::Setup* safetySetup = nullptr;
  // The compliance checker as the devices call it (ComplianceAdapter.h);
  // without one the arm uses the configured joint torque limits and is never
  // beyond a trigger plane.
  ComplianceAdapter* compliance = nullptr;
  // The process's safety configuration transmitter holder; the transmitter
  // itself exists only once the link has been built.
  safetyconfiguration::SafetyParameterFactory* safetyParameters = nullptr;
  configuration::JointModel* jointModel = nullptr;
  configuration::RobotKinematicModel* kinematicModel = nullptr;
  configuration::ParametersConfig* parameters = nullptr;
  motion_control::avd::MotionFilterBlock* motionFilter = nullptr;
  // The impact detection's block: six offsets, then six gains, one each per
  // joint.
  std::array<double, 12> impactDetection = kImpactDetectionParameters;
};

// The wall-clock period of the simulated arm's cycle when the option gives
// none.
inline constexpr uint64_t kDefaultSimulatedCyclePeriodUs = 2000;
// The simulated cycle period of the command-line option, in microseconds: a
// value of 0 or less selects the default.
uint64_t simulatedCyclePeriodUs(int64_t option);

// The constructors of the two kinds of device. A kind that this build does
// not contain has no builder.
struct RobotDeviceBuilders {
  std::function<std::unique_ptr<AbstractRobotDevice>(const RobotDeviceInputs&)> real;
  std::function<std::unique_ptr<AbstractRobotDevice>(const RobotDeviceInputs&, uint64_t simCyclePeriodUs)>
      simulated;
};
// The builders of the kinds this build contains.
const RobotDeviceBuilders& robotDeviceBuildersOfThisBuild();

// simulate true builds the simulated hardware with the simulated cycle
// period (the option's value, see simulatedCyclePeriodUs), false the real
// arm's device. The caller owns the device. When the chosen kind is not part
// of the build, std::runtime_error names it; the other kind is never built
// instead. Exceptions of the device's constructor pass unchanged.
std::unique_ptr<AbstractRobotDevice> createRobotDevice(const RobotDeviceInputs& inputs, bool simulate,
                                                       int64_t simCyclePeriodOption);
// The same with the given builders.
std::unique_ptr<AbstractRobotDevice> createRobotDevice(const RobotDeviceInputs& inputs, bool simulate,
                                                       int64_t simCyclePeriodOption,
                                                       const RobotDeviceBuilders& builders);

}  // namespace dev
