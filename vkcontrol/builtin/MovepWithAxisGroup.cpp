#include "vkcontrol/builtin/MovepWithAxisGroup.h"

#include "vkcontrol/builtin/AxisGroupBlendDistances.h"

namespace builtin::axis_group {

movep_with_axis_group::movep_with_axis_group(const configuration::IJointConf* jointConf,
                                             const configuration::IToolConf* toolConf)
    : builtin_with_axis_group_and_frame_tracking<movep>(jointConf, toolConf) {
  name = builtinName(ID);
}

void movep_with_axis_group::init(bool& finished) {
  // A move from rest that enters no blend plans the same each time it
  // starts: it can be started again slower for the axes. One that blends in
  // takes the blend over as it starts, and keeps that plan.
  const bool fromRest = startsFromRest();
  // A piece this start does not build must not report an earlier call's
  // length.
  resetPathPieces();
  movep::init(finished);
  // A move that ends in its start leaves the group where it is.
  if (finished) return;
  // movep blends out of a moving start and never brakes first: the move base's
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

bool movep_with_axis_group::replanArmSlower(double factor) {
  const MovepArguments a = getArguments();
  if (a.kind != POSE_TARGET) return false;
  setArguments(a.pose, a.a * factor * factor, a.v * factor, a.r, a.frameName);
  resetPathPieces();
  bool finished = false;
  movep::init(finished);
  startedInMotion_ = false;
  return finished;
}

double movep_with_axis_group::defaultOrientationEntryTime() const {
  return kShortestOrientationWindow / getArguments().v;
}

double movep_with_axis_group::armPathDistance() const { return activePath().getLength() - armBlendDistance(); }

double movep_with_axis_group::armBlendDistance() const {
  return movepArmBlendDistance(firstCompositeLength(), secondLineLength(), firstLineLength(),
                               getBlendEntryDistance());
}

const trajectory::AxisGroupPathVariant& movep_with_axis_group::armPath() {
  path_ = trajectory::AxisGroupPathVariant(getPositionMotion());
  return path_;
}

}  // namespace builtin::axis_group
