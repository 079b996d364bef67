/*
 * Computes the kinematics of a six-joint arm and spreads requests for selections, names and values
 * over its joints. The joints are asked for their transforms on each call, so values linked to a
 * fit's vector take effect without a rebuild. chain produces the frames that forward kinematics
 * and the Jacobian share, and invKin repeats both to step the angles towards a target. Joint loops
 * run from 0 to 5, which keeps names, flags and values in one common order. The six slots must be
 * filled before a call that reads the joints.
 */
#include "calibserver/kinematic_models/Robot.h"

#include <ostream>
#include <stdexcept>
#include <vector>

#include "calibserver/comm/CalibrationFileHandler.h"
#include "math/Constants.h"
#include "math/Quaternion.h"
#include "math/Scalar.h"
#include "math/Svd.h"
#include "math/VectorFunctions.h"

namespace kinematicsCalib {
namespace {

constexpr double kStepLimit = 4.440892098500626e-16;  // 2^-51

double translationNorm(const math::Vector6d& e) { return std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]); }
double rotationNorm(const math::Vector6d& e) { return std::sqrt(e[3] * e[3] + e[4] * e[4] + e[5] * e[5]); }

bool allFinite(const math::Vector6d& v) {
  for (int i = 0; i < 6; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

}  // namespace

robot::robot(const std::string& name_, const std::string& model_)
    : joints(6), name(name_), model(model_), values(6) {}

robot::~robot() { deleteJoints(); }

// Clearing each slot lets setJoint, which asserts an empty slot, install a new joint, and stops
// the destructor from deleting the same one twice. Pointers handed out earlier by getSelected or
// getGroupValues dangle afterwards.
void robot::deleteJoints() {
  for (uint32_t i = 0; i < joints.size; ++i) {
    delete joints.data[i];
    joints.data[i] = nullptr;
  }
}

void robot::selectAll(bool flag) {
  for (int i = 0; i < 6; ++i) getJoint(i)->selectAll(flag);
}

int robot::getParameterSize() const {
  int n = 0;
  for (int i = 0; i < 6; ++i) n += static_cast<int>(getJoint(i)->getParameterSize());
  return n;
}

int robot::getSelectedSize() const {
  int n = 0;
  for (int i = 0; i < 6; ++i) n += static_cast<int>(getJoint(i)->getSelectedSize());
  return n;
}

calibUtil::vector<calibGeneral::parameter*> robot::getSelected() const {
  calibUtil::vector<calibGeneral::parameter*> all;
  for (int i = 0; i < 6; ++i) all = calibUtil::concatenate(all, getJoint(i)->getSelected());
  return all;
}

calibUtil::vector<std::string> robot::getSelectedNames() const {
  calibUtil::vector<std::string> names(static_cast<uint32_t>(getSelectedSize()));
  uint32_t k = 0;
  for (int i = 0; i < 6; ++i) {
    const calibUtil::vector<std::string> groupNames = getJoint(i)->getSelectedNames();
    for (uint32_t j = 0; j < groupNames.size; ++j) names.data[k++] = name + " - " + groupNames.data[j];
  }
  return names;
}

calibUtil::vector<bool> robot::getSelections() const {
  calibUtil::vector<bool> all;
  for (int i = 0; i < 6; ++i) all = calibUtil::concatenate(all, getJoint(i)->getSelections());
  return all;
}

// The total is checked before the first joint is touched, so a wrong size cannot leave only some
// joints changed. Each round cuts one joint's share off the front: with 4 parameters in joint 0
// and 5 in joint 1, flags 4 to 8 go to joint 1.
bool robot::setSelections(const calibUtil::vector<bool>& flags) {
  const int count = getParameterSize();
  if (flags.size != static_cast<uint32_t>(count)) {
    comm::calibrationFileHandler& log = comm::calibLog();
    log << comm::timeOfDay() << " " << "Error - robot::setSelections() size does not match ";
    log << comm::timeOfDay() << " " << flags.size << ":" << count << "\n";
    return false;
  }
  calibUtil::vector<bool> rest = flags;
  for (int i = 0; i < 6; ++i) {
    calibUtil::vector<bool> part(getJoint(i)->getParameterSize());
    rest = rest.split(part);
    getJoint(i)->setSelections(part);
  }
  return true;
}

void robot::unlinkValues() {
  for (int i = 0; i < 6; ++i) getJoint(i)->unlinkValues();
}

math::VectorNd robot::getSelectedValueList() const {
  math::VectorNd list(static_cast<std::size_t>(getSelectedSize()), 0.0);
  double* const begin = list.data();
  double* cursor = begin;
  for (int i = 0; i < 6; ++i) getJoint(i)->getSelectedValueList(cursor);
  // The list is sized by one walk and filled by another, so the cursor must have moved by exactly
  // that size. A difference is logged and the list is still returned.
  if (static_cast<std::size_t>(cursor - begin) != list.size()) {
    comm::calibLog() << comm::timeOfDay() << " " << "Error - parametergroup::getSelectedValueList() " << "\n";
  }
  return list;
}

calibUtil::vector<robot::GroupValues> robot::getGroupValues() const {
  calibUtil::vector<GroupValues> groups(6);
  for (int i = 0; i < 6; ++i) {
    joint* j = getJoint(i);
    calibUtil::vector<double> current(j->getParameterSize());
    for (uint32_t k = 0; k < current.size; ++k) current.data[k] = j->getParameter(k)->get();
    // The pair points at the robot's own joint, so it is usable only until the joints are
    // replaced, while the values are copies.
    groups.data[i] = GroupValues(j, current);
  }
  return groups;
}

DHParameterList robot::getDH(bool combineLast) const {
  std::vector<math::Transform3d> transforms;
  transforms.reserve(6);
  for (int i = 0; i < 6; ++i) transforms.push_back(getJoint(i)->transform(0.0));
  const DHParameterList converted = convertToDH(transforms);
  return combineLast ? combineLastSets(converted) : converted;
}

void robot::printSelected() const {
  comm::calibrationFileHandler& log = comm::calibLog();
  log << comm::timeOfDay() << " ";
  log.logToFile(name);
  log.logToFile(" has ");
  log.logToFile(std::to_string(getSelectedSize()));
  log.logToFile(" selected parameter ");
  log.logToFile("\n");
  for (int i = 0; i < 6; ++i) getJoint(i)->printToLog();
}

std::ostream& robot::print(std::ostream& os) const {
  os << name << " has " << getSelectedSize() << " selected parameter \n";
  for (int i = 0; i < 6; ++i) getJoint(i)->print(os);
  return os;
}

// ---- kinematics -----------------------------------------------------------------

void robot::chain(const double* q, int n, math::Transform3d* frames) const {
  // The caller's array needs n + 1 entries. Entry i is the frame before joint i turns, so its z
  // axis is the axis of joint i; the last entry is the end of the chain without a tool.
  frames[0] = math::Transform3d();
  for (int i = 0; i < n; ++i) frames[i + 1] = frames[i] * getJoint(i)->transform(q[i]);
}

math::Vector6d robot::forwardKinematics(const math::Vector6d& q, const math::Transform3d& tool) const {
  math::Transform3d frames[7];
  chain(q.data(), 6, frames);
  return (frames[6] * tool).toPose();
}

namespace {

math::Matrix6d jacobianOf(math::Transform3d* frames, int n, const math::Transform3d& tool) {
  // This overwrites the caller's last frame, so the array no longer holds the plain chain
  // afterwards.
  frames[n] = frames[n] * tool;
  const math::Vector3d& pn = frames[n].translation;
  math::Matrix6d j;
  for (int i = 0; i < n; ++i) {
    const math::Vector3d z = frames[i].rotation.getColumn(2);
    // Turning about z moves the tool point along z x (pn - origin): with z = (0, 0, 1) and an
    // offset of (0.5, 0, 0) the linear part is (0, 0.5, 0).
    const math::Vector3d linear = math::cross(z, pn - frames[i].translation);
    for (int r = 0; r < 3; ++r) {
      j(r, i) = linear[r];
      j(3 + r, i) = z[r];
    }
  }
  return j;
}

}  // namespace

math::Matrix6d robot::getJacobian(const math::Vector6d& q, const math::Transform3d& tool) const {
  math::Transform3d frames[7];
  chain(q.data(), 6, frames);
  return jacobianOf(frames, 6, tool);
}

math::Matrix6d robot::getJacobian(const calibUtil::vector<double>& q, const math::Transform3d& tool) const {
  if (q.size > 6) throw std::out_of_range("robot::getJacobian: more than six joint angles");
  const int n = static_cast<int>(q.size);
  math::Transform3d frames[7];
  chain(q.data, n, frames);
  return jacobianOf(frames, n, tool);
}

double robot::getDexterity(const calibUtil::vector<double>& q) const {
  if (q.size != 6) {
    comm::calibLog() << comm::timeOfDay() << " " << "Error - robot::getDexterity q[" << q.size << "] != DOF[" << 6
                     << "]" << "\n";
    return 0.0;
  }
  const math::Matrix6d j = getJacobian(q, math::Transform3d());
  // The matrix is square, so this equals the square of its determinant and drops to zero where the
  // arm is singular. A determinant of 0.2 gives 0.04.
  return (j.transpose() * j).determinant();
}

namespace {

// The rotation vector of a unit quaternion, its angle in (-pi, pi]. The
// library's conversion reads a vector part shorter than 1e-4 (rotations
// below 2e-4 rad) as no rotation; an error measure must not, or the inverse
// kinematics would report a pose as reached within 1e-6 rad while it is
// 2e-4 rad off. Small rotations therefore take the same formula directly.
math::Vector3d rotationVectorOf(const math::Quaternion& q) {
  const double s = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
  if (!(s <= 1e-4)) return math::rotationVectorFromQuaternion(q);
  if (s == 0.0) return math::Vector3d();
  // The half angle lies in [0, pi], so the full angle can reach 2 pi; above pi the shorter
  // opposite turn is taken. With w near -1 and s = 5e-5 the angle is about 2 pi - 1e-4, which
  // becomes -1e-4.
  double angle = 2.0 * std::atan2(s, q.w);
  if (angle > math::PI) angle -= math::TWO_PI;
  return math::Vector3d(q.x, q.y, q.z) * (angle / s);
}

}  // namespace

// The rotation part turns b into a and is expressed in base axes, like the angular rows of the
// Jacobian. invKin passes the goal first so that the error points from the current pose to the
// goal.
math::Vector6d poseError(const math::Vector6d& a, const math::Vector6d& b) {
  math::Quaternion qa, qb;
  qa.fromRotationVector(math::Vector3d(a[3], a[4], a[5]));
  qb.fromRotationVector(math::Vector3d(b[3], b[4], b[5]));
  const math::Vector3d r = rotationVectorOf(math::Quaternion::difference(qb, qa));
  return math::Vector6d(a[0] - b[0], a[1] - b[1], a[2] - b[2], r[0], r[1], r[2]);
}

// Each pass steps first and measures afterwards, so one step is tried even when the start already
// meets the tolerances or maxIterations is 0. With fewer than six start angles the others begin at
// 0 and take part in the search, but only the first n are returned.
calibUtil::vector<double> robot::invKin(const math::Transform3d& target, const calibUtil::vector<double>& start,
                                        const math::Transform3d& tool, double posTol, double oriTol, bool& found,
                                        double& posErr, double& oriErr, int maxIterations) const {
  if (start.size > 6) throw std::out_of_range("robot::invKin: more than six start angles");
  const uint32_t n = start.size;
  const math::Vector6d goal = target.toPose();
  math::Vector6d q;
  for (uint32_t i = 0; i < n; ++i) q[i] = start.data[i];

  math::Vector6d err = poseError(goal, forwardKinematics(q, tool));
  found = false;
  // Added to the diagonal of J * J^T, this limits the step near singular poses. Along a singular
  // value s the gain is s / (s * s + 0.01): 1 gives about 0.99, 0.1 gives 5 instead of 10, and 0
  // gives 0 instead of an unbounded step.
  const double damping = 0.1 * 0.1;
  const math::Matrix6d d = math::Matrix6d::identity() * damping;
  int k = 0;
  for (;;) {
    const math::Matrix6d j = getJacobian(q, tool);
    const math::Matrix6d jt = j.transpose();
    const math::Vector6d dq = (jt * math::pseudoInverse(j * jt + d)) * err;
    const math::Vector6d next = q + dq;
    if (!allFinite(next)) {
      // A step that is not a number (a model or target with non-finite
      // values, or a decomposition that failed) ends the search at the last
      // angles, whose errors decide.
      posErr = translationNorm(err);
      oriErr = rotationNorm(err);
      break;
    }
    q = next;
    err = poseError(goal, forwardKinematics(q, tool));
    posErr = translationNorm(err);
    oriErr = rotationNorm(err);
    if (posErr <= posTol && oriErr <= oriTol) {
      bool small = true;
      for (uint32_t i = 0; i < n; ++i)
        if (!(dq[i] < kStepLimit)) small = false;
      if (small) break;
    }
    ++k;
    if (k >= maxIterations) break;
  }

  // Angles of up to 2 pi in size are kept, so 5.0 and -5.0 both stay. The errors were measured
  // before this wrapping and are not computed again.
  for (int i = 0; i < 6; ++i) {
    if (q[i] > math::TWO_PI) {
      q[i] = math::wrapToInterval(q[i], 0.0, math::TWO_PI);
    } else if (q[i] < -math::TWO_PI) {
      q[i] = math::wrapToInterval(q[i], -math::TWO_PI, math::TWO_PI);
    }
  }
  // The last errors decide, not the way the loop ended: a search stopped by the iteration limit
  // still counts as found when both are within tolerance. NaN errors compare false and give not
  // found.
  found = posErr <= posTol && oriErr <= oriTol;
  if (!found) {
    comm::calibLog() << comm::timeOfDay() << " " << "InvKin not found!" << "\n"
                     << "achivedPositionError: " << posErr << "\n"
                     << "achivedOrientationError: " << oriErr << "\n";
  }
  calibUtil::vector<double> result(n);
  for (uint32_t i = 0; i < n; ++i) result.data[i] = q[i];
  return result;
}

}  // namespace kinematicsCalib
