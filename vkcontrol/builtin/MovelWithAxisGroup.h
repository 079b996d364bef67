#pragma once
// movel_with_axis_group: moves the tool on a straight line exactly like movel
// while one external axis group travels from its commanded positions to the
// given axis targets, so that tool and group start and arrive together. The
// line move sets the pace; the group's progress is slaved to the path length
// the tool covers (builtin_with_axis_group_and_frame_tracking).
//
// The class builds the path through which the group's control block reads
// the tool's progress: a copy of the line trajectory (with a copy of the
// entry blend when the move enters blended), or, for a move entered through
// a skip blend, the combined path of a copy of that skip blend and the line
// trajectory. The combined path points into the line trajectory this object
// owns; both are rebuilt at every start, so they live exactly as long as it.
//
// An entry through a joint-space blend prescribes the fraction of the axis
// path covered when the blend ends: the blend radius over the line's
// straight length. A ratio that is not a number below 1 (a rotation-only
// line, or a line shorter than its blend) is not prescribed; the block then
// derives the fraction from the distances, so such a valid move still runs.

#include <cstdint>
#include <optional>

#include "vkcontrol/builtin/AxisGroupSyncMove.h"
#include "vkcontrol/builtin/BuiltinNames.h"
#include "vkcontrol/builtin/Movel.h"
#include "vkcontrol/trajectory/AxisGroupTrajectoryHelpers.h"

namespace builtin::axis_group {

class movel_with_axis_group : public builtin_with_axis_group_and_frame_tracking<movel> {
 public:
  static constexpr std::int32_t ID = builtinId("movel_with_axis_group");

  movel_with_axis_group(const configuration::IJointConf* jointConf, const configuration::IToolConf* toolConf,
                        const JointMoveParameters& parameters = JointMoveParameters());
  ~movel_with_axis_group() override = default;

  void init(bool& finished) override;

  // The line's path length from the handover point (the start without an
  // entry blend) to the end.
  double armPathDistance() const override;
  // The entry blend's path length as the line copy holds it; 0 without one.
  double armBlendDistance() const override;
  // The combined path when engaged, else the line copy;
  // std::bad_optional_access without either.
  const trajectory::AxisGroupPathVariant& armPath() override;

  const std::optional<trajectory::MoveLWithAxisGroupTrajectoryHelper>& getLinePath() const { return linePathCopy_; }
  const std::optional<trajectory::SkipBlendAxisGroupTrajectoryHelper>& getCombinedPath() const {
    return combinedPath_;
  }

 protected:
  // The start again after the entry braking: the line re-planned, then the
  // paths and the group's motion.
  bool restart() override;
  double blendRadiusArgument() const override { return r_; }
  void dropArmPath() override;
  void rebuildArmPath() override { buildArmPath(); }
  std::optional<double> givenCompletionFraction() const override;

 private:
  void buildArmPath();

  std::optional<trajectory::MoveLWithAxisGroupTrajectoryHelper> linePathCopy_;
  std::optional<trajectory::SkipBlendAxisGroupTrajectoryHelper> combinedPath_;
  trajectory::AxisGroupPathVariant path_;
};

}  // namespace builtin::axis_group
