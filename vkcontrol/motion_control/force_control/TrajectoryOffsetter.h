#pragma once
// motion_control::TrajectoryOffsetter: owns the four offset providers
// (0 circular conveyor, 1 linear conveyor, 2 path offset, 3 frame tracker),
// lets one be selected, and each cycle asks the selected one for the offset
// of the commanded TCP motion. It keeps the accumulated offset relative to a
// reference (reset while force mode runs, so the offset does not build up
// there) and refuses an offset whose joint accelerations would overload the
// arm: the first overload after a provider starts or changes raises
// providerTypeChangeException, later ones the provider's own exception.
//
// Runs on the control thread only; nothing allocates per cycle but the
// overload path (its log lines and the exception).

#include <exception>
#include <optional>

#include "math/FixedVector.h"
#include "math/Transform3d.h"
#include "utility/NonCopyable.h"
#include "vkcontrol/motion_control/Conveyor.h"
#include "vkcontrol/motion_control/FrameTracker.h"
#include "vkcontrol/motion_control/ITrajectoryOffsetterControl.h"
#include "vkcontrol/motion_control/PathOffsetTracker.h"

namespace configuration {
class RobotKinematicModel;
}
namespace runtime {
class IRuntimeEnvironmentServices;
}

namespace motion_control {

class IForceControlCompliance;

class TrajectoryOffsetter : public utility::NonCopyable,
                            public ITrajectoryOffsetterStatus,
                            public ITrajectoryOffsetterControl {
 public:
  // A load ratio above this refuses the offset.
  static constexpr double LOAD_LIMIT = 0.75;
  // Providers whose time step is shorter skip the load test.
  static constexpr double MIN_TIME_STEP = 1e-5;

  // The device is the environment's active device at each load test.
  TrajectoryOffsetter(runtime::IRuntimeEnvironmentServices& environment,
                      const configuration::RobotKinematicModel& model, IForceControlCompliance& compliance);
  ~TrajectoryOffsetter() override = default;

  // ---- ITrajectoryOffsetterControl -----------------------------------------------
  void selectProvider(int index) override;
  void setOffsetJointSpeed(const math::Vector6d& speed) override { offsetJointSpeed_ = speed; }
  const math::Vector6d& getOffsetJointSpeed() const override { return offsetJointSpeed_; }
  IOffsetProvider* getSelectedProvider() override;
  IOffsetProvider* getProvider(int index) override;
  const IOffsetProvider* getProvider(int index) const override;
  void clearProviders() override;
  OffsetUpdate applyOffset(const math::Transform3d& setpointPose, const math::Vector6d& setpointSpeed,
                           double timeScale, bool pausing, bool resetReference) override;
  // reference := offset^-1.
  void resetReference() override { reference_ = offset_.inverse(); }
  bool hasSelectedProvider() const override { return selected_.has_value(); }

  // ---- ITrajectoryOffsetterStatus ------------------------------------------------
  std::optional<int> getSelectedIndex() const override { return selected_; }
  bool isSelectedProviderActive() const override;

  // ---- the providers by kind, and the state ----------------------------------------
  CircularConveyor& getCircularConveyor() { return circular_; }
  LinearConveyor& getLinearConveyor() { return linear_; }
  PathOffsetTracker& getPathOffsetTracker() { return pathOffset_; }
  frame_tracking::FrameTracker& getFrameTracker() { return frameTracker_; }
  const math::Transform3d& getOffset() const { return offset_; }
  const math::Transform3d& getReference() const { return reference_; }
  double getLastTimeScale() const { return lastTimeScale_; }
  std::optional<int> getLastProviderType() const { return lastProviderType_; }

 private:
  IOffsetProvider& requireEnabled(int index);
  // The acceleration load test of the offset's TCP velocity.
  void testLoad(IOffsetProvider& provider, const math::Vector6d& offsetVelocity);

  runtime::IRuntimeEnvironmentServices& environment_;
  const configuration::RobotKinematicModel& model_;
  IForceControlCompliance& compliance_;
  std::optional<int> selected_;
  math::Vector6d offsetJointSpeed_;
  std::optional<int> lastProviderType_;
  double lastTimeScale_ = 1.0;
  // Created in index order, destroyed in reverse.
  CircularConveyor circular_;
  LinearConveyor linear_;
  PathOffsetTracker pathOffset_;
  frame_tracking::FrameTracker frameTracker_;
  IOffsetProvider* providers_[4];
  math::Transform3d offset_;
  math::Transform3d reference_;
};

}  // namespace motion_control
