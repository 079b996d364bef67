#pragma once
// trajectory::ProfiledPositionPath: a position path timed by a velocity
// profile, both held by value. The profile maps part time to path length,
// the path maps length to position. Every operation raises the container's
// exception when a container is empty.

#include <cstdint>
#include <iosfwd>

#include "math/FixedVector.h"
#include "vkcontrol/trajectory/PositionPath.h"
#include "vkcontrol/trajectory/RectProfile.h"
#include "vkcontrol/trajectory/TargetStopProfile.h"
#include "vkcontrol/trajectory/TargetVelProfile.h"
#include "vkcontrol/trajectory/TrapBlendProfile.h"
#include "vkcontrol/trajectory/TrapHalfProfile.h"
#include "vkcontrol/trajectory/TrapProfile.h"
#include "vkcontrol/trajectory/VariantContainer.h"

namespace trajectory {

using BlendPositionPathVariant = container::VariantContainer<PositionPath, CircularPositionPath, LinePositionPath>;
using BlendVelocityProfileVariant =
    container::VariantContainer<VelocityProfile, RectProfile, TargetStopProfile, TargetVelProfile, TrapBlendProfile,
                                TrapHalfProfile, TrapProfile>;

class ProfiledPositionPath {
 public:
  ProfiledPositionPath() = default;
  ProfiledPositionPath(const BlendPositionPathVariant& path, const BlendVelocityProfileVariant& profile)
      : path_(path), profile_(profile) {}
  // Stores a path and a profile of the containers' alternatives directly.
  template <class P, class V>
  void set(const P& path, const V& profile) {
    path_ = path;
    profile_ = profile;
  }

  double getDuration() const { return profile_.get().getDuration(); }
  double getLength() const { return path_.get().getLength(); }
  math::Vector3d getPosition(double t) const { return path_.get().getPosition(profile_.get().getPos(t)); }
  math::Vector3d getVelocity(double t) const {
    const VelocityProfile& p = profile_.get();
    return path_.get().getVelocity(p.getPos(t), p.getVel(t));
  }
  // The time at which the straight-line distance from the start point is d:
  // bisection over [0, duration], at most 51 midpoints, tolerance 1e-7; the
  // last midpoint when the tolerance is not met.
  double timeAtDistanceFromStart(double d) const;
  // The same measured from the end point.
  double timeAtDistanceFromEnd(double d) const;
  // "[x, y, z] -> [x, y, z]" of the start and end points, with the decimal
  // point always shown, and a newline.
  std::ostream& printOn(std::ostream& os) const;

  const BlendPositionPathVariant& getPath() const { return path_; }
  const BlendVelocityProfileVariant& getProfile() const { return profile_; }

 private:
  BlendPositionPathVariant path_;
  BlendVelocityProfileVariant profile_;
};

}  // namespace trajectory
