#pragma once
// movej_with_axis_group: moves the arm exactly like movej while one external
// axis group travels from its commanded positions to the given axis targets,
// so that arm and group start and arrive together. The arm's joint move sets
// the pace; the group's progress is slaved to the joint-space distance the
// arm covers (builtin_with_axis_group_and_frame_tracking).
//
// The class builds the path through which the group's control block reads
// the arm's progress: the joint path over the arm's joint trajectory (with a
// copy of the entry blend when the move enters blended), or, for a move
// entered through a skip blend, the combined path of that skip blend and the
// trajectory. Both are rebuilt at every start and point into the arm's
// trajectory, which this object owns: they live exactly as long as it.

#include <cstdint>
#include <optional>

#include "vkcontrol/builtin/AxisGroupSyncMove.h"
#include "vkcontrol/builtin/BuiltinNames.h"
#include "vkcontrol/builtin/Movej.h"
#include "vkcontrol/trajectory/AxisGroupTrajectoryHelpers.h"

namespace builtin::axis_group {

class movej_with_axis_group : public builtin_with_axis_group_and_frame_tracking<movej> {
 public:
  static constexpr std::int32_t ID = builtinId("movej_with_axis_group");

  movej_with_axis_group(const configuration::IJointConf* jointConf, const configuration::IToolConf* toolConf,
                        const JointMoveParameters& parameters = JointMoveParameters());
  ~movej_with_axis_group() override = default;

  void init(bool& finished) override;

  // The joint path's cruise distance: from the handover point (the start
  // without an entry blend) to the end. After a tool-space entry blend,
  // which gives the group no blend, the whole path from the blend's start,
  // the blend measured one control cycle at a time.
  double armPathDistance() const override;
  // The entry blend's path length for a joint-space blend, else 0.
  double armBlendDistance() const override;
  // The combined path when engaged, else the joint path;
  // std::bad_optional_access without either.
  const trajectory::AxisGroupPathVariant& armPath() override;

  const std::optional<trajectory::MoveJWithAxisGroupTrajectoryHelper>& getJointPath() const { return jointPath_; }
  const std::optional<trajectory::SkipBlendAxisGroupTrajectoryHelper>& getCombinedPath() const {
    return combinedPath_;
  }

 protected:
  // The start again after the entry braking: the arm re-planned, then the
  // paths and the group's motion.
  bool restart() override;
  double blendRadiusArgument() const override { return r_; }
  void rebuildArmPath() override { buildArmPath(); }

 private:
  void buildArmPath();

  std::optional<trajectory::MoveJWithAxisGroupTrajectoryHelper> jointPath_;
  std::optional<trajectory::SkipBlendAxisGroupTrajectoryHelper> combinedPath_;
  trajectory::AxisGroupPathVariant path_;
};

}  // namespace builtin::axis_group
