#include "vkcontrol/builtin/MovejWithAxisGroup.h"

#include <optional>

#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/trajectory/BlendTrajectoryH5.h"
#include "vkcontrol/trajectory/SkipBlend.h"

namespace builtin::axis_group {

movej_with_axis_group::movej_with_axis_group(const configuration::IJointConf* jointConf,
                                             const configuration::IToolConf* toolConf,
                                             const JointMoveParameters& parameters)
    : builtin_with_axis_group_and_frame_tracking<movej>(jointConf, toolConf, parameters) {
  name = builtinName(ID);
}

void movej_with_axis_group::init(bool& finished) {
  movej::init(finished);
  // A move that ends in its start leaves the group where it is.
  if (finished) return;
  buildArmPath();
  startGroupMotion();
  finished = false;
}

bool movej_with_axis_group::restart() {
  const bool finished = movej_base::restart();
  if (!finished) {
    buildArmPath();
    startGroupMotion();
  }
  return finished;
}

void movej_with_axis_group::buildArmPath() {
  // Throws for an empty trajectory container.
  const trajectory::JointTrajectory& arm = own();
  runtime::IRuntimeEnvironment& e = env();
  if (!blendEntry_) {
    jointPath_.reset();
    jointPath_.emplace(e, arm);
    combinedPath_.reset();
    return;
  }
  const trajectory::BlendTrajectoryH5& builder = blendBuilder();
  const trajectory::BlendVariant& blend = builder.getBlend();
  if (blend.holds<trajectory::SkipBlend>()) {
    // The joint path of an earlier call may stay; armPath prefers this one.
    combinedPath_.reset();
    combinedPath_.emplace(blend.getAs<trajectory::SkipBlend>(), arm);
    return;
  }
  jointPath_.reset();
  jointPath_.emplace(e, arm, blend, builder.getBlendRadius());
  // The helper's clock is the move's: the blend first, then the trajectory
  // from where the move's blend-in hands over.
  jointPath_->handoverTime = blendInTime_;
  combinedPath_.reset();
}

double movej_with_axis_group::armPathDistance() const { return jointPath_.value().getRemainingPathDistance(); }

double movej_with_axis_group::armBlendDistance() const { return jointPath_.value().getBlendPathLength(); }

const trajectory::AxisGroupPathVariant& movej_with_axis_group::armPath() {
  if (combinedPath_) {
    path_ = trajectory::AxisGroupPathVariant(*combinedPath_);
  } else {
    path_ = trajectory::AxisGroupPathVariant(jointPath_.value());
  }
  return path_;
}

}  // namespace builtin::axis_group
