#pragma once
// trajectory::ProfileBasedCartesianTrajectory: the tool moves along a
// straight-line pose path (LinePath) timed by a trapezoid or jerk-limited
// profile over the path length, so s(t) is the path parameter directly.
// The tool configuration (not owned) supplies the equivalent radius used
// to turn path lengths of rotation-dominant paths into angles.

#include <type_traits>

#include "math/Vector6d.h"
#include "vkcontrol/configuration/IToolConf.h"
#include "vkcontrol/trajectory/JerkLimitedProfile.h"
#include "vkcontrol/trajectory/LinePath.h"
#include "vkcontrol/trajectory/Trajectory.h"
#include "vkcontrol/trajectory/TrapProfile.h"
#include "vkcontrol/trajectory/VariantContainer.h"

namespace trajectory {

// 1 TrapProfile, 2 JerkLimitedProfile.
using CartesianProfileVariant = container::VariantContainer<ThreePhaseVelocityProfile, TrapProfile, JerkLimitedProfile>;

class ProfileBasedCartesianTrajectory : public CartesianTrajectory {
 public:
  ProfileBasedCartesianTrajectory() = default;
  // The profile runs over the path's length.
  ProfileBasedCartesianTrajectory(const LinePath& path, const CartesianProfileVariant& profile,
                                  const configuration::IToolConf* toolConf)
      : path_(path), profile_(profile), toolConf_(toolConf) {}
  // The same with the profile itself, stored without a temporary container.
  template <class P>
    requires(std::is_same_v<P, TrapProfile> || std::is_same_v<P, JerkLimitedProfile>)
  ProfileBasedCartesianTrajectory(const LinePath& path, const P& profile, const configuration::IToolConf* toolConf)
      : path_(path), profile_(profile), toolConf_(toolConf) {}

  // Each throws container::InvalidVariantContainerContents without a
  // profile.
  double getDuration() const override { return profile().getDuration(); }
  int getProfileOrder() const override { return profile().getProfileOrder(); }
  math::Vector6d getPose(double t) const override;
  math::Vector6d getVel(double t) const override;
  math::Vector6d getAcc(double t) const override;
  int getPhase(double t) const override { return profile().getPhase(t); }
  double getLength() const override { return path_.getLength(); }
  const VelocityProfile& getVelocityProfile() const override { return profile(); }

  // The time at which path length x is covered from the start, or remains
  // to the end: a search on the TCP position for a translation-dominant
  // path, else on the orientation angle x / eqradius. Bisection to 5e-5
  // (metres or radians) with at most 50 halvings.
  double getTimeFromPathLength(double x) const;
  double getTimeFromPathLengthToEnd(double x) const;

  // The tool configuration's equivalent radius; without a tool
  // configuration the path's rotation weight, which the builders take from
  // it.
  double getToolEquivalentRadius() const;
  bool isTranslationDominant() const { return path_.isTranslationDominant(); }

  const LinePath& getPath() const { return path_; }
  const CartesianProfileVariant& getProfile() const { return profile_; }

 private:
  const ThreePhaseVelocityProfile& profile() const { return *profile_.getBase(); }
  double search(double x, bool fromStart) const;

  LinePath path_;
  CartesianProfileVariant profile_;
  const configuration::IToolConf* toolConf_ = nullptr;
};

// Free forms of the two searches.
inline double timeFromPathLength(const ProfileBasedCartesianTrajectory& trajectory, double length) {
  return trajectory.getTimeFromPathLength(length);
}
inline double timeFromPathLengthToEnd(const ProfileBasedCartesianTrajectory& trajectory, double length) {
  return trajectory.getTimeFromPathLengthToEnd(length);
}

}  // namespace trajectory

VK_CONTAINER_TYPE_NAME(trajectory::ProfileBasedCartesianTrajectory);
