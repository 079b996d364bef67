#pragma once
// Drawing frames of a six-joint model and the joint angle offsets read from
// them. The drawing model places one frame on each joint axis at zero joint
// angles, each relative to the one before (F0 relative to the robot base),
// with its x axis pointing from the previous frame's origin to the foot of
// the perpendicular on the next axis. The frames are not normalised.

#include "calibserver/dual_robot_sequence/CalibVector.h"
#include "calibserver/kinematic_models/Robot.h"
#include "math/Transform3d.h"

namespace kinematicsCalib {

class robotDrawModel {
 public:
  // Builds the frames from the robot's current joint values.
  explicit robotDrawModel(const robot& r);
  virtual ~robotDrawModel() = default;

  // Replaces the frames; a degenerate link (axis through the previous
  // origin, or within 30 degrees of the direction to it) takes the link's
  // own x and y axes and logs "  note".
  void build(const robot& r);
  calibUtil::vector<math::Transform3d> getFrames() const { return frames; }

 private:
  math::Transform3d base;  // identity, unused
  calibUtil::vector<math::Transform3d> frames;
  calibUtil::vector<double> values;  // empty, unused
};

// Six joint angle offsets in [-pi, pi] from the robot's drawing frames and
// the two poses p and q.
calibUtil::vector<double> angleOffsets(const robot& r, const math::Transform3d& p, const math::Transform3d& q);

// Brings every element above pi down and every element below -pi up by
// whole turns; pi and -pi stay. Non-finite elements are left as they are.
void wrapAngles(calibUtil::vector<double>& angles);

}  // namespace kinematicsCalib
