#include "vkcontrol/builtin/MovejWithAxisGroup.h"

#include <algorithm>
#include <optional>

#include "math/FixedVector.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/trajectory/BlendTrajectoryH5.h"
#include "vkcontrol/trajectory/SkipBlend.h"

namespace builtin::axis_group {

namespace {
// The control cycle, in which the group's control measures the arm's path.
constexpr double kCyclePeriod = 0.002;
}  // namespace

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

bool movej_with_axis_group::restart() {
  const bool finished = movej_base::restart();
  if (finished) return true;
  buildArmPath();
  prepareGroup();
  if (!blendEntry_ && fitArmToAxisLimits()) return true;
  startGroupMotion();
  return false;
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

double movej_with_axis_group::armPathDistance() const {
  const trajectory::MoveJWithAxisGroupTrajectoryHelper& path = jointPath_.value();
  if (!path.containsBlend() || trajectory::isJointSpaceBlendIndex(path.getBlendIndex()))
    return path.getRemainingPathDistance();
  // An entry blend without a joint-space length (a tool-space blend) gives
  // the group no blend: it follows a plain path from the blend's start, and
  // the control measures the arm's progress along the blend as well. So
  // that the group arrives with the arm, the distance covers the blend too,
  // measured as the control measures it, one control cycle at a time; after
  // the blend the trajectory runs straight in joint space to its end.
  const double blendEnd = path.getBlendDuration();
  const double end = path.getPathDuration();
  math::Vector6d previous = path.jointPositionsAt(0.0);
  double length = 0.0;
  double t = 0.0;
  while (t < blendEnd && t < end) {
    t = std::min(t + kCyclePeriod, end);
    const math::Vector6d next = path.jointPositionsAt(t);
    length += math::distance(previous, next);
    previous = next;
  }
  return length + math::distance(previous, path.jointPositionsAt(end));
}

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
