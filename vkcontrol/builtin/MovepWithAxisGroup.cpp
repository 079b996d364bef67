#include "vkcontrol/builtin/MovepWithAxisGroup.h"

#include "vkcontrol/builtin/AxisGroupBlendDistances.h"

namespace builtin::axis_group {

movep_with_axis_group::movep_with_axis_group(const configuration::IJointConf* jointConf,
                                             const configuration::IToolConf* toolConf)
    : builtin_with_axis_group_and_frame_tracking<movep>(jointConf, toolConf) {
  name = builtinName(ID);
}

void movep_with_axis_group::init(bool& finished) {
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
  startGroupMotion();
  finished = false;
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
