#pragma once
// The seams through which the braking code reaches the stop steps of the
// motion builtins and the compliance checker's speed scale. The runtime binds
// the device, the compliance checker and the environment into the
// implementation; tests use recording doubles.

#include "vkcontrol/motion_control/FrameTracking.h"
#include "vkcontrol/trajectory/JointSetpoint.h"

namespace motion_control {

// Further inputs of the torque-limited (tool-space) stop: this cycle's state
// of the tracked frame, and whether the stop ends at rest relative to it. A
// null pointer means no tracked frame.
struct TorqueStopInputs {
  frame_tracking::FrameState frame;
  bool tracked = false;
};

class IStopSteps {
 public:
  virtual ~IStopSteps() = default;
  // Decelerates the setpoint by one control cycle with the braking
  // acceleration for the deceleration and factor; sets standstill when the
  // setpoint has come to rest.
  virtual trajectory::JointSetpoint decelerateStopStep(const trajectory::JointSetpoint& setpoint,
                                                       double deceleration, double factor, bool& standstill) = 0;
  // The torque-limited stop of one control cycle.
  virtual trajectory::JointSetpoint torqueLimitedStopStep(const trajectory::JointSetpoint& setpoint,
                                                          double firstLimit, double secondLimit, double factor,
                                                          const TorqueStopInputs* inputs, bool& standstill) = 0;
};

// The speed (time) scale of the compliance checker's current result.
class ISpeedScaleSource {
 public:
  virtual ~ISpeedScaleSource() = default;
  virtual double getScale() const = 0;
};

// Stand-in for the decelerating stop step until the builtins provide theirs:
// the acceleration points along -qd/|qd| with magnitude deceleration * factor
// (Euclidean norm over the six joints), over one 0.002 s cycle.
trajectory::JointSetpoint decelerateStopStepStandIn(const trajectory::JointSetpoint& setpoint, double deceleration,
                                                    double factor, bool& standstill);

}  // namespace motion_control
