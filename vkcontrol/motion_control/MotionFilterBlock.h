#pragma once
// motion_control::avd::MotionFilterBlock: the controller's motion-filter
// stage. It owns two parallel lists of filters, joint-space (math::Q) and
// tool-space (math::Transform3d), each filter pair built from a filter type
// and up to three parameters. Twist filters need the robot type's dynamics
// map; a type without one (map not engaged) gets none.
//
// The block does no work in the control cycle: filter() hands the setpoint
// back unchanged, and the rest of the controller only asks for the default
// filters once at start-up and requests resets (a flag that nothing reads).
// Filters are built with the block's cycle time; a construction that fails
// (for example an input shaper whose frequency is not finite and positive)
// throws std::invalid_argument and leaves both lists unchanged.

#include <cstdint>
#include <memory>
#include <vector>

#include "driverH5/dev/IMotionFilter.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/configuration/ParametersConfig.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/kinematics/Dynamics.h"
#include "vkcontrol/motion_control/JointSpaceDifferentiator.h"
#include "vkcontrol/motion_control/MotionFilter.h"

namespace motion_control::avd {

enum MotionFilterType : int32_t { MOVING_AVERAGE = 0, TVIST = 1, TWO_MODE_TVIST = 2, INPUT_SHAPER = 3 };

// The input-shaper capacity for frequency f at cycle time dt: trunc(0.5 / f /
// dt) + 5 samples (half the period plus five spare samples). f and dt must be
// finite and positive and the capacity within the filters' limit; otherwise
// std::invalid_argument.
int32_t inputShaperCapacity(double frequency, double cycleTime);

class MotionFilterBlock : public dev::IMotionFilter {
 public:
  using JointFilter = common_filters::motion::MotionFilter<math::Q>;
  using CartesianFilter = common_filters::motion::MotionFilter<math::Transform3d>;

  // The dynamics map is copied; "no map" is a map that is not engaged. The
  // dynamics and the kinematic model are kept by reference and must outlive
  // the block. Builds no filter.
  MotionFilterBlock(double cycleTime, kinematics::Dynamics& dynamics, const configuration::DynamicsMap& dynamicsMap,
                    const configuration::RobotKinematicModel& kinematicModel);
  // The same with the map of the robot type's parameter set.
  MotionFilterBlock(double cycleTime, kinematics::Dynamics& dynamics, const configuration::ParametersConfig& parameters,
                    const configuration::RobotKinematicModel& kinematicModel)
      : MotionFilterBlock(cycleTime, dynamics, parameters.dynamicsMap, kinematicModel) {}
  MotionFilterBlock(const MotionFilterBlock&) = delete;
  MotionFilterBlock& operator=(const MotionFilterBlock&) = delete;
  // Deletes the Cartesian filters, then the joint filters.
  ~MotionFilterBlock() override;

  // A copy of the setpoint.
  trajectory::JointSetpoint filter(double reserved, const trajectory::JointSetpoint& setpoint) override;
  void requestReset() override { resetRequested_ = true; }
  // A two-mode twist filter pair when the block holds a dynamics map;
  // nothing (and nothing logged) otherwise.
  void addDefaultFilters(const math::Q& q0, const math::Transform3d& tcp) override;
  void clearFilters() override;
  void resetFiltersToDefault(const math::Q& q0, const math::Transform3d& tcp) override;
  void setMode(int mode, double transitionTime) override;

  // The start-up's reset to a joint position and TCP: the default filters,
  // whether or not the block is enabled.
  void reset(const math::Q& q0, const math::Transform3d& tcp) { addDefaultFilters(q0, tcp); }

  // Appends one Cartesian and one joint filter of the type, starting at q0
  // and its forward kinematics with tcp (calibrated links):
  //   MOVING_AVERAGE  window p3 seconds;
  //   TVIST, TWO_MODE_TVIST  the dynamics map (mode offset 0); without a map
  //     the warning "No dynamics map for robot type." and nothing added;
  //   INPUT_SHAPER  frequency p1 Hz, damping ratio p2, inputShaperCapacity
  //     samples;
  //   any other type: nothing.
  void addFilter(const math::Q& q0, const math::Transform3d& tcp, int32_t type, double p1, double p2, double p3);

  // 1 without a transition time; else smoothstep applied twice to
  // elapsed / transition time (not clamped).
  double getModeBlendFactor() const;

  // Switching off also sets the reset-requested flag.
  void setEnabled(bool enabled);
  bool isEnabled() const { return enabled_; }
  int getNumberOfCartesianFilters() const { return static_cast<int>(cartesianFilters_.size()); }
  int getNumberOfJointFilters() const { return static_cast<int>(jointFilters_.size()); }
  double getAuxiliaryValue() const { return auxiliaryValue_; }

  double getCycleTime() const { return cycleTime_; }
  bool hasDynamicsMap() const { return dynamicsMap_.engaged; }
  bool isResetRequested() const { return resetRequested_; }
  int32_t getMode() const { return mode_; }
  int32_t getPreviousMode() const { return previousMode_; }
  JointFilter& getJointFilter(int i) { return *jointFilters_.at(static_cast<std::size_t>(i)); }
  CartesianFilter& getCartesianFilter(int i) { return *cartesianFilters_.at(static_cast<std::size_t>(i)); }

 private:
  double cycleTime_;
  std::vector<std::unique_ptr<JointFilter>> jointFilters_;
  std::vector<std::unique_ptr<CartesianFilter>> cartesianFilters_;
  common_filters::motion::JointSpaceDifferentiator differentiator_;
  kinematics::Dynamics& dynamics_;
  configuration::DynamicsMap dynamicsMap_;
  const configuration::RobotKinematicModel& kinematicModel_;
  double auxiliaryValue_ = 0.0;
  int32_t mode_ = 1;
  int32_t previousMode_ = 0;
  double transitionTime_ = 0.0;
  double elapsedTransitionTime_ = 0.0;
  bool enabled_ = false;
  bool resetRequested_ = true;
};

}  // namespace motion_control::avd
