#include "vkcontrol/builtin/MovecWithAxisGroup.h"

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/builtin/AxisGroupBlendDistances.h"

namespace builtin::axis_group {

movec_with_axis_group::movec_with_axis_group(const configuration::IJointConf* jointConf,
                                             const configuration::IToolConf* toolConf)
    : builtin_with_axis_group_and_frame_tracking<movec>(jointConf, toolConf) {
  name = builtinName(ID);
}

void movec_with_axis_group::init(bool& finished) {
  // A move from rest that enters no blend plans the same each time it
  // starts: it can be started again slower for the axes. One that blends in
  // takes the blend over as it starts, and keeps that plan.
  const bool fromRest = startsFromRest();
  movec::init(finished);
  // A move that ends in its start leaves the group where it is.
  if (finished) return;
  // movec blends out of a moving start and never brakes first: the move base's
  // started-in-motion flag would have the group coast on its captured
  // speeds for the whole move instead of blending and following the path.
  startedInMotion_ = false;
  prepareGroup();
  if (fromRest && fitArmToAxisLimits()) {
    finished = true;
    return;
  }
  startGroupMotion();
  finished = false;
}

bool movec_with_axis_group::replanArmSlower(double factor) {
  const Arguments a = getStagedArguments();
  if (a.kind != POSE_TARGET || a.viaKind != POSE_TARGET) return false;
  const math::Vector6d via{a.viaPosition[0], a.viaPosition[1], a.viaPosition[2], 0.0, 0.0, 0.0};
  setArguments(via, a.pose, a.a * factor * factor, a.v * factor, a.r, a.viaFrameName, a.frameName, a.mode);
  bool finished = false;
  movec::init(finished);
  startedInMotion_ = false;
  return finished;
}

trajectory::MovecTrajectory* movec_with_axis_group::selectTrajectory(std::int32_t mode) {
  if (mode == UNCONSTRAINED) return &syncTrajectory_;
  return movec::selectTrajectory(mode);
}

const trajectory::MovecTrajectory& movec_with_axis_group::planned() const {
  const trajectory::MovecTrajectory* t = getTrajectory();
  if (t == nullptr) throw runtime_exception::unknownRuntimeErrorException(name + ": no planned trajectory");
  return *t;
}

double movec_with_axis_group::armPathDistance() const {
  const trajectory::BaseCombinedTrajectory* combined = planned().getCombinedTrajectory();
  if (combined == nullptr) throw runtime_exception::unknownRuntimeErrorException(name + ": no planned trajectory");
  return combined->getPathLength() - armBlendDistance();
}

double movec_with_axis_group::armBlendDistance() const {
  return movecArmBlendDistance(planned(), getBlendEntryDistance());
}

const trajectory::AxisGroupPathVariant& movec_with_axis_group::armPath() {
  path_ = trajectory::AxisGroupPathVariant(planned().getPositionMotion());
  return path_;
}

}  // namespace builtin::axis_group
