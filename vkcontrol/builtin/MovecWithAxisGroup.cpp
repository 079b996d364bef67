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
  movec::init(finished);
  // A move that ends in its start leaves the group where it is.
  if (finished) return;
  // movec blends out of a moving start and never brakes first: the move base's
  // started-in-motion flag would have the group coast on its captured
  // speeds for the whole move instead of blending and following the path.
  startedInMotion_ = false;
  prepareGroup();
  startGroupMotion();
  finished = false;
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
