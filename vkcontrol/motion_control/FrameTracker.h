#pragma once
// motion_control::frame_tracking::FrameTracker: carries every commanded tool
// pose along with a moving world-model frame. It keeps the frame's pose when
// tracking started, T_f0, and its current pose T_f; each cycle the commanded
// pose is offset by the displacement D = T_f * T_f0^-1 and the frame's own
// velocity at the tool is added to the tool's speed. A path offset, when one
// is active, is applied on top. Offset provider 3.

#include <string>

#include "math/FixedVector.h"
#include "math/Transform3d.h"
#include "vkcontrol/motion_control/FrameTracking.h"
#include "vkcontrol/motion_control/OffsetProvider.h"

namespace motion_control::frame_tracking {

class FrameTracker : public IOffsetProvider {
 public:
  FrameTracker() = default;

  // Stops tracking and forgets the frame's name; the frame poses, the time
  // step and the state provider stay.
  void reset() override;
  bool isEnabled() const override { return enabled_; }
  OffsetUpdate update(const math::Transform3d& pose, const math::Vector6d& speed, double scale,
                      bool scaled) override;
  int getProviderIndex() const override { return FRAME_TRACKER_INDEX; }
  // Sub-code limit, or limit + 3 while tracking a frame on an external axis.
  errorcodes::ErrorBase getLimitError(int limit) const override;
  bool requiresAccelerationCheck() const override { return true; }
  runtime::RuntimeException makeOverloadException() const override;
  double getTimeStep() const override { return timeStep_; }
  bool tracksMovingFrame() const override { return isEnabled() && movingFrame_; }

  // D = T_f * T_f0^-1.
  virtual math::Transform3d getFrameDisplacement() const;
  // Starts tracking the frame at its current pose relative to "base".
  virtual void trackFrame(const std::string& name, double t0);
  // Starts tracking with the given initial pose; a source provider's frame
  // state is continued. Always true.
  virtual bool setTrackedFrame(const std::string& name, const math::Transform3d& initialPose, double t0,
                               const TrackedFrameStateProvider* source);
  virtual const std::string& getFrameName() const { return frameName_; }
  virtual bool hasUpdated() const { return updated_; }
  virtual const TrackedFrameStateProvider& getFrameStateProvider() const { return provider_; }

  void setEnvironment(IFrameTrackingEnvironment* environment) { environment_ = environment; }

  const math::Transform3d& getInitialFramePose() const { return initialFrame_; }
  const math::Transform3d& getInverseInitialFramePose() const { return inverseInitialFrame_; }
  const math::Transform3d& getFramePose() const { return frame_; }
  const math::Vector6d& getFrameTwist() const { return frameTwist_; }
  const math::Transform3d& getTrackedToolPose() const { return trackedToolPose_; }

  // Names other components use for the same queries.
  bool isTracking() const { return isEnabled(); }
  bool isFollowing() const { return hasUpdated(); }
  bool hasAppliedOffset() const { return hasUpdated(); }
  math::Transform3d trackedFrameTransform() const { return getFrameDisplacement(); }
  const TrackedFrameStateProvider& getStateProvider() const { return getFrameStateProvider(); }
  void restartTrackingAt(const std::string& name, double t0) { trackFrame(name, t0); }
  bool restartTrackingFrom(const std::string& name, const math::Transform3d& initialPose, double t0,
                           const TrackedFrameStateProvider* source) {
    return setTrackedFrame(name, initialPose, t0, source);
  }
  const std::string& getTrackedName() const { return getFrameName(); }

 private:
  bool enabled_ = false;
  bool updated_ = false;
  bool movingFrame_ = false;
  std::string frameName_;
  IFrameTrackingEnvironment* environment_ = nullptr;
  double timeStep_ = 0.0;
  math::Transform3d initialFrame_;
  math::Transform3d inverseInitialFrame_;
  math::Transform3d frame_;
  math::Vector6d frameTwist_;
  math::Transform3d trackedToolPose_;
  TrackedFrameStateProvider provider_;
};

// P * T_f0^-1 with the tracker's stored inverse initial frame pose.
math::Transform3d poseTimesInverseInitialFrame(const FrameTracker& tracker, const math::Transform3d& pose);

}  // namespace motion_control::frame_tracking
