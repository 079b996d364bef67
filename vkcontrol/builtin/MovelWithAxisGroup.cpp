#include "vkcontrol/builtin/MovelWithAxisGroup.h"

#include <cmath>
#include <optional>

#include "math/Vector3d.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/trajectory/BlendTrajectoryH5.h"
#include "vkcontrol/trajectory/SkipBlend.h"

namespace builtin::axis_group {

movel_with_axis_group::movel_with_axis_group(const configuration::IJointConf* jointConf,
                                             const configuration::IToolConf* toolConf,
                                             const JointMoveParameters& parameters)
    : builtin_with_axis_group_and_frame_tracking<movel>(jointConf, toolConf, parameters) {
  name = builtinName(ID);
}

void movel_with_axis_group::init(bool& finished) {
  // The paths of an earlier call point into the line trajectory the start
  // replaces: drop them first.
  combinedPath_.reset();
  linePathCopy_.reset();
  movel::init(finished);
  // A move that ends in its start leaves the group where it is.
  if (finished) return;
  buildArmPath();
  prepareGroup();
  // A move that brakes first is fitted to the axes when it starts again; a
  // move entered through a blend is planned once (its blend is taken over
  // by the first plan) and keeps that plan.
  if (!startedInMotion_ && !blendEntry_ && fitArmToAxisLimits()) {
    finished = true;
    return;
  }
  startGroupMotion();
  finished = false;
}

bool movel_with_axis_group::restart() {
  combinedPath_.reset();
  linePathCopy_.reset();
  const bool finished = movel_base::restart();
  if (finished) return true;
  buildArmPath();
  prepareGroup();
  if (!blendEntry_ && fitArmToAxisLimits()) return true;
  startGroupMotion();
  return false;
}

void movel_with_axis_group::dropArmPath() {
  // The paths point into the line the plan replaces.
  combinedPath_.reset();
  linePathCopy_.reset();
}

void movel_with_axis_group::buildArmPath() {
  // Throws for a line that was not planned.
  const trajectory::ProfileBasedCartesianTrajectory& line = own();
  runtime::IRuntimeEnvironment& e = env();
  if (!blendEntry_) {
    linePathCopy_.emplace(e, line);
    return;
  }
  const trajectory::BlendTrajectoryH5& builder = blendBuilder();
  const trajectory::BlendVariant& blend = builder.getBlend();
  if (blend.holds<trajectory::SkipBlend>()) {
    combinedPath_.emplace(blend.getAs<trajectory::SkipBlend>(), line);
    return;
  }
  linePathCopy_.emplace(e, line, blend, builder.getBlendRadius());
}

double movel_with_axis_group::armPathDistance() const { return linePathCopy_.value().getCruiseDistance(); }

double movel_with_axis_group::armBlendDistance() const { return linePathCopy_.value().getBlendDistance(); }

const trajectory::AxisGroupPathVariant& movel_with_axis_group::armPath() {
  if (combinedPath_) {
    path_ = trajectory::AxisGroupPathVariant(*combinedPath_);
  } else {
    path_ = trajectory::AxisGroupPathVariant(linePathCopy_.value());
  }
  return path_;
}

std::optional<double> movel_with_axis_group::givenCompletionFraction() const {
  if (combinedPath_ || !linePathCopy_ || !linePathCopy_->isJointSpaceBlend()) return std::nullopt;
  const double length = (getTargetTransform().translation - getStartTransform().translation).norm();
  const double ratio = blendBuilder().getBlendRadius() / length;
  // A rotation-only line gives no number, a line shorter than its blend a
  // ratio the blend refuses: the block derives the fraction itself then.
  if (!std::isfinite(ratio) || !(ratio >= 0.0) || !(ratio < 1.0)) return std::nullopt;
  return ratio;
}

}  // namespace builtin::axis_group
