#pragma once
// movep_with_axis_group: the constant-speed tool move of movep while one
// external axis group travels from its commanded positions to the given axis
// targets, so that tool and group start and arrive together. The group's
// progress is slaved to the path length the tool covers along movep's
// position motion (builtin_with_axis_group_and_frame_tracking).
//
// The group blends into this move over the entry part of the tool path (the
// entry blend piece, or twice the entry distance on a plain line) and then
// follows the rest of it. The tool's orientation settles in step with the
// axes: the incoming rotation is carried on through the whole orientation
// window, and a move from rest takes the shortest window, 5e-8 / v.

#include <cstdint>

#include "vkcontrol/builtin/AxisGroupSyncMove.h"
#include "vkcontrol/builtin/BuiltinNames.h"
#include "vkcontrol/builtin/Movep.h"

namespace builtin::axis_group {

class movep_with_axis_group : public builtin_with_axis_group_and_frame_tracking<movep> {
 public:
  static constexpr std::int32_t ID = builtinId("movep_with_axis_group");
  // The shortest orientation window, in metres of tool path.
  static constexpr double kShortestOrientationWindow = 5e-8;

  movep_with_axis_group(const configuration::IJointConf* jointConf, const configuration::IToolConf* toolConf);
  ~movep_with_axis_group() override = default;

  void init(bool& finished) override;

  // The whole orientation window.
  double orientationBlendDuration() const override { return getOrientationEntryTime(); }
  // 5e-8 / v.
  double defaultOrientationEntryTime() const override;

  // The length of the current position path less the blend distance.
  double armPathDistance() const override;
  // From the path pieces (movepArmBlendDistance); unknownRuntimeErrorException
  // for a path without an entry blend or a first line.
  double armBlendDistance() const override;
  // movep's position motion.
  const trajectory::AxisGroupPathVariant& armPath() override;

 protected:
  double blendRadiusArgument() const override { return getBlendRadius(); }
  // movep started again with its speed times the factor and its
  // acceleration times the square, for a pose target.
  bool replanArmSlower(double factor) override;

 private:
  trajectory::AxisGroupPathVariant path_;
};

}  // namespace builtin::axis_group
