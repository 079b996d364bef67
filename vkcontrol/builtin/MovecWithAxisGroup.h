#pragma once
// movec_with_axis_group: the circular tool move of movec while one external
// axis group travels from its commanded positions to the given axis targets,
// so that tool and group start and arrive together. The group's progress is
// slaved to the path length the tool covers along the circular trajectory's
// position motion (builtin_with_axis_group_and_frame_tracking).
//
// Mode 0 (unconstrained orientation) plans on the synchronised circular
// trajectory (trajectory::MovecTrajectoryUnconstrainedSync), whose
// orientation settles in step with the axes; mode 1 keeps movec's fixed
// trajectory unchanged. The group blends in over the entry part of the path
// (movecArmBlendDistance) and follows the rest. A blend radius below 5e-8
// ends the move at rest, as movec treats such a radius.

#include <cstdint>

#include "vkcontrol/builtin/AxisGroupSyncMove.h"
#include "vkcontrol/builtin/BuiltinNames.h"
#include "vkcontrol/builtin/Movec.h"
#include "vkcontrol/trajectory/MovecTrajectoryUnconstrainedSync.h"

namespace builtin::axis_group {

class movec_with_axis_group : public builtin_with_axis_group_and_frame_tracking<movec> {
 public:
  static constexpr std::int32_t ID = builtinId("movec_with_axis_group");
  // Blend radii below this end the move at rest.
  static constexpr double kSmallestBlendRadius = 5e-8;

  movec_with_axis_group(const configuration::IJointConf* jointConf, const configuration::IToolConf* toolConf);
  ~movec_with_axis_group() override = default;

  void init(bool& finished) override;

  bool hasZeroBlendRadius() const override { return blendRadiusArgument() < kSmallestBlendRadius; }

 protected:
  // A radius that counts as none ends the move at rest, arm and group.
  bool endsAtRest() const override { return hasZeroBlendRadius(); }

 public:
  // The combined trajectory's path length less the blend distance.
  double armPathDistance() const override;
  // From the planned trajectory's pieces (movecArmBlendDistance);
  // unknownRuntimeErrorException for pieces that fit none of its cases.
  double armBlendDistance() const override;
  // The planned trajectory's position motion.
  const trajectory::AxisGroupPathVariant& armPath() override;

  const trajectory::MovecTrajectoryUnconstrainedSync& getSyncTrajectory() const { return syncTrajectory_; }

 protected:
  // Mode 0: the synchronised trajectory; else movec's own choice.
  trajectory::MovecTrajectory* selectTrajectory(std::int32_t mode) override;
  double blendRadiusArgument() const override { return getArguments().r; }
  // movec started again with its speed times the factor and its
  // acceleration times the square, for a pose target and via point.
  bool replanArmSlower(double factor) override;

 private:
  const trajectory::MovecTrajectory& planned() const;

  trajectory::MovecTrajectoryUnconstrainedSync syncTrajectory_;
  trajectory::AxisGroupPathVariant path_;
};

}  // namespace builtin::axis_group
