/*
 * Derives a chain of drawing frames from a robot's joints at angle zero and reads six joint angle
 * offsets from it. build walks the joints once, placing each frame and carrying the remaining
 * motion on to the next. angleOffsets then compares axis directions between neighbouring frames,
 * with p entering only the first offset and q only the last, and wraps the results.
 */
#include "calibserver/kinematic_models/RobotDrawModel.h"

#include <cmath>

#include "calibserver/comm/CalibrationFileHandler.h"
#include "math/Constants.h"
#include "math/Geometry.h"
#include "math/VectorFunctions.h"

namespace kinematicsCalib {
namespace {

// atan2(v.y, v.x).
double ang(const math::Vector3d& v) { return std::atan2(v[1], v[0]); }

// The rotation takes its elements row by row, so the columns are interleaved here.
math::Rotation3d fromColumns(const math::Vector3d& x, const math::Vector3d& y, const math::Vector3d& z) {
  return math::Rotation3d(x[0], y[0], z[0], x[1], y[1], z[1], x[2], y[2], z[2]);
}

// Beyond this magnitude the turns are first taken off in one exact step, so
// that the loop below stays short for any finite value.
constexpr double kLargeAngle = 1048576.0 * math::PI;

}  // namespace

robotDrawModel::robotDrawModel(const robot& r) : base(), frames(), values() { build(r); }

void robotDrawModel::build(const robot& r) {
  calibUtil::vector<math::Transform3d> built(6);
  math::Transform3d a;
  for (int i = 0; i < 5; ++i) {
    const math::Transform3d b = a * r.getJoint(i)->transform(0.0);
    const math::Vector3d z = b.rotation.getColumn(2);
    const math::Vector3d v = math::projectPointOnLine(a.translation, b.translation, z);
    const double length = v.norm();
    math::Vector3d u = length != 0.0 ? v / length : v;
    math::Vector3d w = math::cross(z, u);
    // The norm is the sine of the angle between z and the unit vector u, and 0.5 corresponds to 30
    // degrees. A zero v also ends here, because its cross product is zero.
    if (w.norm() < 0.5) {
      u = b.rotation.getColumn(0);
      w = b.rotation.getColumn(1);
      comm::calibLog() << comm::timeOfDay() << " " << "  note" << "\n";
    }
    built.data[i] = math::Transform3d(fromColumns(u, w, z), v);
    // Carries what is left between the drawing frame and the link's own frame. The frames built so
    // far times this remainder equal the real chain at angle zero, so moving a frame does not
    // shift the links after it.
    a = built.data[i].inverse() * b;
  }
  built.data[5] = a * r.getJoint(5)->transform(0.0);
  frames = built;
}

calibUtil::vector<double> angleOffsets(const robot& r, const math::Transform3d& p, const math::Transform3d& q) {
  calibUtil::vector<math::Transform3d> f;
  {
    const robotDrawModel model(r);
    f = model.getFrames();
  }
  const math::Vector3d zOfJ0 = r.getJoint(0)->transform(0.0).rotation.getColumn(2);

  calibUtil::vector<double> offsets(6);
  // Half a turn is added or taken off at most once: 2.0 becomes about -1.142, while 0.5 stays.
  double o0 = ang(p.rotation.getColumn(2)) - ang(zOfJ0) + math::HALF_PI;
  if (o0 >= math::HALF_PI) {
    o0 -= math::PI;
  } else if (o0 < -math::HALF_PI) {
    o0 += math::PI;
  }
  offsets.data[0] = o0;
  // The z column of an inverted frame is the previous axis as seen from that frame, which puts
  // both directions in the same coordinates before their angles are subtracted.
  offsets.data[1] = ang(f.data[0].inverse().rotation.getColumn(2)) - ang(f.data[1].rotation.getColumn(0)) + math::HALF_PI;
  offsets.data[2] = -ang(f.data[2].rotation.getColumn(0));
  offsets.data[3] = math::HALF_PI - ang(f.data[3].rotation.getColumn(2));
  offsets.data[4] = ang(f.data[3].inverse().rotation.getColumn(2)) - ang(f.data[4].rotation.getColumn(2));
  const math::Vector3d n = f.data[5] * q.rotation.getColumn(2);
  offsets.data[5] = ang(f.data[4].inverse().rotation.getColumn(2)) - ang(n) + math::PI;
  wrapAngles(offsets);
  return offsets;
}

void wrapAngles(calibUtil::vector<double>& angles) {
  for (uint32_t i = 0; i < angles.size; ++i) {
    double& a = angles.data[i];
    // Infinity would never leave the loops below, since subtracting a turn does not change it. A
    // finite 3.5 takes one turn and becomes about -2.783.
    if (!std::isfinite(a)) continue;
    if (std::fabs(a) > kLargeAngle) a = std::remainder(a, math::TWO_PI);
    while (a > math::PI) a -= math::TWO_PI;
    while (a < -math::PI) a += math::TWO_PI;
  }
}

}  // namespace kinematicsCalib
