/*
 * Turns the distance a move still has to cover and its speed into a braking time. getStoppingTime
 * picks jointBranch or cartesianBranch by motion type; the first call works from the setpoint
 * passed in, the second from the positions and speeds that update stored. The flags targetStable
 * and jacobianValid carry over between cycles: a second call that finds targetStable unset only
 * records its prediction, and getCruiseScale stays at 1.0 until the flag is set. update has to
 * come after the cycle's other calls, since it makes the current Jacobian the previous one.
 */
#include "driverH5/safety/checks/ProtectiveStopPreventerH5.h"

#include <cmath>

#include "utility/Log.h"
#include "vkcontrol/kinematics/Kinematics.h"

namespace safety {

namespace {

// Below this a speed, an acceleration or a Cartesian speed counts as none.
constexpr double kMinSpeed = 0.001;
// A Cartesian target this close in every axis is reached (2^-51 m).
constexpr double kAtTarget = 4.440892098500626e-16;

bool isJointMotion(int32_t type) { return type == 1 || type == 2 || type == 7; }
bool isCartesianMotion(int32_t type) { return type == 3 || type == 4 || type == 8; }

math::Vector3d linearRows(const math::Matrix6d& j, const math::Vector6d& qd) {
  const math::Vector6d t = j * qd;
  return math::Vector3d(t[0], t[1], t[2]);
}

}  // namespace

// The period is kept in milliseconds, so a frequency of 500 gives 2.0; getLookAhead converts to
// seconds at the end.
ProtectiveStopPreventerH5::ProtectiveStopPreventerH5(uint64_t frequency, const ComplianceSettings& settings)
    : periodMs(1000.0 / static_cast<double>(frequency)),
      lookAheadExtensionMs(settings.lookAheadExtensionMs),
      cruiseLimit(settings.cruiseLimit) {}

void ProtectiveStopPreventerH5::update(const math::Q& q, const math::Vector6d& qd, double scale) {
  lastQ = q;
  // Only the speeds and accelerations depend on the scale. The position above and the Jacobian
  // below are taken over in held cycles too.
  if (std::fabs(scale) >= 1e-6) {
    const math::Vector6d unscaled = qd / scale;
    // The difference needs the old speeds, so it is formed before they are overwritten. Dividing
    // by milliseconds gives the change of speed per millisecond, not per second.
    accelerations = (unscaled - speeds) / periodMs;
    speeds = unscaled;
  }
  previousJacobian = jacobian;
}

double ProtectiveStopPreventerH5::getLookAhead() const {
  const double m = speeds.maxAbs();
  // The fastest joint sets the extension: none up to 0.5 rad/s, all of it from 1 rad/s. At 0.75
  // rad/s r is 0.5, so with an extension of 20 ms and a period of 2 ms the look-ahead is (10 + 4)
  // / 1000 = 0.014 s.
  const double r = std::fmin(std::fmax(2.0 * (m - 0.5), 0.0), 1.0);
  return (r * lookAheadExtensionMs + 2.0 * periodMs) / 1000.0;
}

void ProtectiveStopPreventerH5::storeTarget(const MotionRecord& motion) {
  lastTarget = motion.targetPosition;
  lastTargetKind = motion.targetKind;
}

StoppingTime ProtectiveStopPreventerH5::getStoppingTime(const math::Q& q, const math::Vector6d& qd, bool skip,
                                                        double f, const MotionRecord& motion,
                                                        const kinematics::Links& links, const math::Transform3d& tcp,
                                                        bool second) {
  math::Vector6d v;
  if (second) {
    // A changed kind or value of the target clears targetStable, so that the branch below records
    // afresh instead of predicting. Values are compared with zero tolerance; even a tiny change
    // counts as a new target.
    if (motion.targetKind != lastTargetKind) {
      targetStable = false;
    } else if (motion.targetKind == MotionRecord::kJointTarget) {
      const math::Q* now = std::get_if<math::Q>(&motion.targetPosition);
      const math::Q* before = std::get_if<math::Q>(&lastTarget);
      if (now == nullptr || before == nullptr || !now->isClose(*before, 0.0)) targetStable = false;
    } else if (motion.targetKind == MotionRecord::kPoseTarget) {
      const math::Vector6d* now = std::get_if<math::Vector6d>(&motion.targetPosition);
      const math::Vector6d* before = std::get_if<math::Vector6d>(&lastTarget);
      bool same = now != nullptr && before != nullptr;
      for (int i = 0; same && i < 6; ++i) same = (*now)[i] == (*before)[i];
      if (!same) targetStable = false;
    }
    storeTarget(motion);
    // Leaving here also ends cruising and resets its count, so a later cruise starts from zero.
    if (skip || std::fabs(f) < 1e-6 || (motion.motionCode != 79 && motion.motionCode != -1)) {
      stopCruising();
      targetStable = false;
      return StoppingTime();
    }
    v = speeds;
  } else {
    storeTarget(motion);
    // The first call leaves targetStable and the cruise state alone; only the second call manages
    // them.
    if (skip || std::fabs(f) < 1e-6) return StoppingTime();
    v = qd * f;
  }

  const double lookAhead = getLookAhead();
  double time = 0.0;
  bool predicted = false;
  if (isJointMotion(motion.motionType)) {
    predicted = jointBranch(q, qd, v, motion, lookAhead, second, time);
  } else if (isCartesianMotion(motion.motionType)) {
    predicted = cartesianBranch(q, v, f, motion, links, tcp, lookAhead, second, time);
  } else if (second) {
    // Other motion types have no prediction. Clearing both flags makes the next Cartesian move
    // seed its Jacobian anew and the next move of either kind record first.
    jacobianValid = false;
    targetStable = false;
  }
  if (!predicted) return StoppingTime();
  return StoppingTime(std::fmax(time, 0.0), second ? kSecondCallReason : kFirstCallReason);
}

bool ProtectiveStopPreventerH5::jointBranch(const math::Q& q, const math::Vector6d& qd, const math::Vector6d& v,
                                            const MotionRecord& motion, double lookAhead, bool second,
                                            double& time) {
  // No Jacobian is computed during joint moves, so the stored one goes stale and must not serve as
  // last cycle's when a Cartesian move follows.
  if (second) jacobianValid = false;
  const math::Q* target = std::get_if<math::Q>(&motion.targetPosition);
  if (motion.targetKind != MotionRecord::kJointTarget || target == nullptr) {
    targetStable = false;
    return false;
  }
  math::Vector6d d;
  if (second) {
    predictedJointQ = lastQ + v * lookAhead;
    if (!targetStable) {
      // The first cycle after a change only records.
      targetStable = true;
      return false;
    }
    d = (*target - predictedJointQ).toVector();
  } else {
    d = (*target - q).toVector();
  }

  bool any = false;
  double longest = 0.0;
  // The move ends when its slowest joint arrives, so the longest time counts. With 0.1 rad and 0.3
  // rad left, both at 0.4 rad/s, the times are 0.5 s and 1.5 s, and 1.5 s is kept. A joint that
  // moves but has no distance left contributes 0.
  for (int i = 0; i < 6; ++i) {
    const double s = second ? v[i] : qd[i];
    if (d[i] * s < 0.0) {
      if (std::fabs(s) >= kMinSpeed) return false;  // moving away: no prediction at all
      continue;
    }
    if (std::fabs(s) < kMinSpeed) continue;
    if (second) {
      const double sh = std::fabs(s) < kMinSpeed ? 0.0 : s;
      const double ah = std::fabs(accelerations[i]) < kMinSpeed ? 0.0 : accelerations[i];
      if (sh * ah < 0.0) continue;  // already decelerating
    }
    const double t = 2.0 * d[i] / v[i];
    if (!any || t > longest) longest = t;
    any = true;
  }
  // Happens when each joint is at rest or, in the second call, already slowing down.
  if (!any) return false;
  time = std::fmax(0.0, longest);
  return true;
}

bool ProtectiveStopPreventerH5::cartesianBranch(const math::Q& q, const math::Vector6d& v, double f,
                                                const MotionRecord& motion, const kinematics::Links& links,
                                                const math::Transform3d& tcp, double lookAhead, bool second,
                                                double& time) {
  math::Vector3d target;
  math::Transform3d point;  // the TCP whose position is predicted
  // Target and present position must belong to the same point. A joint target is converted to a
  // flange position and point keeps its default; a pose target is compared at the TCP.
  if (motion.targetKind == MotionRecord::kJointTarget) {
    const math::Q* joints = std::get_if<math::Q>(&motion.targetPosition);
    if (joints == nullptr) return false;
    target = kinematics::forwardKinematicsFlange(*joints, links).translation;
  } else if (motion.targetKind == MotionRecord::kPoseTarget) {
    const math::Vector6d* pose = std::get_if<math::Vector6d>(&motion.targetPosition);
    if (pose == nullptr) return false;
    target = pose->getTranslation();
    point = tcp;
  } else {
    return false;
  }

  jacobian = kinematics::jacobian(q, point, links);
  // Without a usable Jacobian from last cycle the current one stands in for it, so that
  // cartesianVelocity below does not mix the speeds with an outdated arm position.
  if (!jacobianValid) {
    previousJacobian = jacobian;
    jacobianValid = true;
  }
  const math::Vector3d u = linearRows(jacobian, v);
  const math::Vector3d pLast = kinematics::forwardKinematics(lastQ, point, links).translation;
  // Stored speeds and previous Jacobian both come from the last cycle and belong together;
  // getCruiseScale reads the result later.
  cartesianVelocity = linearRows(previousJacobian, speeds);

  math::Vector3d w;
  if (second) {
    predictedCartesianQ = lastQ + speeds * lookAhead;
    if (!targetStable) {
      targetStable = true;
      return false;
    }
    w = target - (pLast + cartesianVelocity * lookAhead);
  } else {
    w = target - kinematics::forwardKinematics(q, point, links).translation;
  }
  // Also keeps the projection below from dividing by a zero w.dot(w).
  if (std::fabs(w[0]) <= kAtTarget && std::fabs(w[1]) <= kAtTarget && std::fabs(w[2]) <= kAtTarget) return false;

  // Only the part of the velocity along the way to the target counts. With w = (0.1, 0, 0) and u =
  // (0.2, 0.1, 0), p is (0.2, 0, 0) and the time is 2 * 0.1 / 0.2 = 1 s.
  const math::Vector3d p = w * (u.dot(w) / w.dot(w));
  const double speed = p.norm();
  // In the first call v carries the factor f, so dividing by it compares the setpoint's own speed
  // with the threshold.
  if (std::fabs(speed / f) < kMinSpeed) return false;
  if (p.dot(w) < 0.0) return false;  // moving away from the target
  time = 2.0 * w.norm() / speed;
  return true;
}

math::Q ProtectiveStopPreventerH5::getPredictedPosition(int32_t motionType) const {
  if (motionType == 1) return predictedJointQ;
  if (motionType == 3) return predictedCartesianQ;
  return math::Q();
}

double ProtectiveStopPreventerH5::getCruiseScale(const math::Vector6d& qd, const MotionRecord& motion) const {
  if (!targetStable) return 1.0;
  double r = 1.0;
  if (motion.motionType == 1) {
    for (int i = 0; i < 6; ++i) {
      if (std::fabs(qd[i]) < kMinSpeed) continue;
      const double c = std::fmax(speeds[i] / qd[i], 0.0);
      if (speeds[i] * qd[i] > 0.0 && c < r) r = c;
    }
  } else if (motion.motionType == 3) {
    const math::Vector3d a = linearRows(jacobian, qd);
    for (int k = 0; k < 3; ++k) {
      if (std::fabs(a[k]) < kMinSpeed) continue;
      const double c = std::fmax(cartesianVelocity[k] / a[k], 0.0);
      if (a[k] * cartesianVelocity[k] > 0.0 && c < r) r = c;
    }
  }
  return r;
}

// The limit counts cycles at x = 1 and stretches as x shrinks: a limit of 10 at x = 0.5 allows 20.
// After 19 calls of cruise this still holds, after the 20th it does not.
bool ProtectiveStopPreventerH5::isCruising(double x) const {
  return cruising && static_cast<double>(cruiseLimit) / x > static_cast<double>(cruiseCount);
}

void ProtectiveStopPreventerH5::cruise(double x) {
  cruising = true;
  cruiseCount += 1;
  // Logs in each further cycle past the limit, as the count grows until stopCruising resets it.
  if (static_cast<double>(cruiseCount) >= static_cast<double>(cruiseLimit) / x) {
    utility::log(utility::LOG_INFO, "Cruising for longer than expected");
  }
}

void ProtectiveStopPreventerH5::stopCruising() {
  cruising = false;
  cruiseCount = 0;
}

}  // namespace safety
