/*
 * Judges one joint setpoint per cycle against the last target, the measured positions and the
 * joint limits, and extrapolates a setpoint when asked. checkSetpoint() runs the single checks in
 * a fixed order and leaves the code of the last failing one in sanityError, then logs the setpoint
 * if it is refused. The stop check carries state from cycle to cycle in stopCycles, which grows
 * while the program is stopping and returns to 0 otherwise. The free function at the end shares no
 * state with the checker.
 */
#include "driverH5/safety/checks/SanityChecker.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

#include "math/Constants.h"
#include "math/Svd.h"
#include "utility/Log.h"
#include "vkcontrol/kinematics/InverseKinematics.h"
#include "vkcontrol/kinematics/Kinematics.h"

namespace runtime {

namespace {

constexpr double kZeroSpeed = math::SOLVER_EPS;
// A speed the trajectory limiter holds at a joint speed limit is the limit
// to a rounding error: the stop test allows that much above the limit.
constexpr double kLimitRounding = 1e-9;

// Wrapping makes angles a full turn apart count as equal: 3.1 and -3.1 differ by 6.2, which
// becomes about -0.083.
math::Vector6d wrappedDifference(const math::Q& a, const math::Q& b) {
  math::Vector6d d;
  for (unsigned i = 0; i < 6; ++i) d[i] = a.getTotalAngle(i) - b.getTotalAngle(i);
  d.wrapAngles(-M_PI, M_PI);
  return d;
}

bool isCartesianMotion(int32_t code) {
  static constexpr std::array<int32_t, 10> kCodes{11, 12, 14, 18, 20, 22, 24, 56, 66, 68};
  return std::find(kCodes.begin(), kCodes.end(), code) != kCodes.end();
}

}  // namespace

// The joint configuration is read here already, so it must not be null; the maximum accelerations
// are copied and do not follow later changes.
SanityChecker::SanityChecker(const configuration::IJointConf* jointConfiguration_, void* context_,
                             safety::ISafetyCRC* safetySetup_, double dt_)
    : jointConfiguration(jointConfiguration_),
      context(context_),
      safetySetup(safetySetup_),
      dt(dt_),
      sanityLimits(*jointConfiguration_, dt_, SAFETY_LIMIT_FACTOR, SAFETY_STEP_MARGIN, SAFETY_ACCELERATION_FACTOR),
      maxAccelerations(jointConfiguration_->getJointMaxAccelerations()) {}

// math::Q keeps a total angle that is not a number, or beyond the 32-bit
// revolution range (infinities included), as a saturated revolution count
// whose total angle is finite: a joint at either saturated end is an invalid
// number too. Speeds and accelerations must be finite.
bool SanityChecker::hasInvalidValue(const Setpoint& setpoint) const {
  for (unsigned i = 0; i < 6; ++i) {
    const std::int32_t revs = setpoint.positions.revolutions[i];
    if (revs == INT32_MIN || revs == INT32_MAX || !std::isfinite(setpoint.positions.getTotalAngle(i)) ||
        !std::isfinite(setpoint.speeds[i]) || !std::isfinite(setpoint.accelerations[i]))
      return true;
  }
  return false;
}

bool SanityChecker::isPositionJump(const math::Q& q, const math::Q& a, const math::Q& b) const {
  const math::Vector6d d1 = wrappedDifference(q, a);
  const math::Vector6d d2 = wrappedDifference(q, b);
  const math::Vector6d& step = sanityLimits.getMaxPositionStep();
  for (int i = 0; i < 6; ++i) {
    // Each joint is judged alone and fails only when it is too far from both references, so one
    // joint may pass by its distance to a and another by its distance to b.
    if (std::fabs(d1[i]) > step[i] && std::fabs(d2[i]) > step[i]) return true;
  }
  return false;
}

bool SanityChecker::isSuddenStop(const Setpoint& setpoint, const math::Vector6d& previousQd) const {
  // The norm must be exactly 0, so below this line the difference is simply the previous speed of
  // each joint. A setpoint that still creeps is left to the other checks.
  if (setpoint.speeds.norm() != 0.0) return false;
  const math::Vector6d& limit = sanityLimits.getMaxSpeedStepLong();
  for (int i = 0; i < 6; ++i) {
    if (std::fabs(setpoint.speeds[i] - previousQd[i]) > limit[i]) return true;
  }
  return false;
}

// Each call counts one cycle of the stop, so it may run only once per cycle; a second call would
// shorten the time allowed. With dt = 0.002 the reaction takes 80 cycles and the braking 400: at
// cycle 280 the factor is (480 - 280) / 400 = 0.5, and at 480 it is 0.
bool SanityChecker::isNotStopping(const Setpoint& setpoint) {
  const double r = kReactionTime / dt;
  const double b = kBrakingTime / dt;
  // Counting ends with the braking time, otherwise the factor would go on falling far below 0.
  if (static_cast<double>(stopCycles) < r + b) ++stopCycles;
  // A local copy, so the scaling below leaves the limits of the setup untouched.
  std::array<double, 6> limits = safetySetup->getSafetyLimits(1).getMaxJointSpeed();
  const double cycles = static_cast<double>(stopCycles);
  if (cycles > r) {
    const double factor = (r + b - cycles) / b;
    for (double& l : limits) l *= factor;
  }
  for (int i = 0; i < 6; ++i) {
    const double v = std::fabs(setpoint.speeds[i]);
    // Once the limits have shrunk to 0, the 1e-6 floor still lets a joint pass whose speed is only
    // numerical residue.
    if (v > limits[i] + kLimitRounding && v > 1e-6) return true;
  }
  return false;
}

bool SanityChecker::isAccelerationTooHigh(const math::Vector6d& qd, const math::Vector6d& previousQd) const {
  bool failed = false;
  for (int i = 0; i < 6; ++i) {
    const double acc = (qd[i] - previousQd[i]) / dt;
    // Skips a joint that is coming to rest, is slowing down or started from zero speed: in each
    // case acc and the previous speed do not share a sign.
    if (std::fabs(qd[i]) <= kZeroSpeed || acc * previousQd[i] <= 0.0) continue;
    // From 1.0 to 1.1 in 0.002 s is 50, which fails when the joint's maximum is below 12.5. The
    // loop goes on after a failure so that each offending joint is logged.
    if (std::fabs(acc) > 4.0 * maxAccelerations[i]) {
      utility::log(utility::LOG_ERROR, "acceleration check failed , joint %d, qdd %f, max %f", i, acc,
                   maxAccelerations[i]);
      failed = true;
    }
  }
  return failed;
}

bool SanityChecker::checkStopping(const Setpoint& setpoint, bool stopping) {
  if (stopping) return isNotStopping(setpoint);
  // Clearing the count gives the next stop its full reaction time again.
  stopCycles = 0;
  return false;
}

bool SanityChecker::checkSetpoint(const Setpoint& setpoint, bool stopping, const math::Q& lastTargetQ,
                                  const math::Vector6d& lastTargetQd, bool controlling,
                                  safety::Compliance& compliance, int32_t consistencyArgument,
                                  const math::Q& actualQ) {
  // A failure in the first three checks only clears ok; the later checks still run, so the stop
  // count keeps advancing and a later code can replace an earlier one. sanityError is not cleared
  // on success, so it means something only after a false return.
  bool ok = true;
  if (hasInvalidValue(setpoint)) {
    sanityError = kInvalidValue;
    ok = false;
  }
  if (isPositionJump(setpoint.positions, lastTargetQ, actualQ)) {
    sanityError = kPositionJump;
    ok = false;
  }
  if (compliance.checkForPositionAndVelocityInconsistency(setpoint, lastTargetQ.toVector(), dt,
                                                          consistencyArgument)) {
    sanityError = kInconsistency;
    ok = false;
  }
  // Evaluated on demand, because the acceleration check writes to the log itself; it counts only
  // while the program controls the robot.
  const auto accelerationFailed = [&] { return controlling && isAccelerationTooHigh(setpoint.speeds, lastTargetQd); };
  bool fail = false;
  bool stoppingCheck = false;
  if (isSuddenStop(setpoint, lastTargetQd)) {
    sanityError = kSuddenStop;
    if (!stopping) {
      stopCycles = 0;
      if (accelerationFailed()) sanityError = kAccelerationTooHigh;
      fail = true;
    } else {
      // During a stop a sudden standstill is still refused, but isNotStopping() has to run as well
      // to keep its count in step.
      ok = false;
      stoppingCheck = true;
    }
  } else if (!stopping) {
    stopCycles = 0;
  } else {
    stoppingCheck = true;
  }
  if (!fail) {
    if (stoppingCheck && isNotStopping(setpoint)) {
      sanityError = kNotStopping;
      if (accelerationFailed()) sanityError = kAccelerationTooHigh;
      fail = true;
    } else if (accelerationFailed()) {
      sanityError = kAccelerationTooHigh;
      fail = true;
    } else if (ok) {
      return true;
    }
  }
  // Comes last because the log line prints sanityError, which is settled only now.
  logSetpoint(setpoint, stopping, controlling, compliance.getComplianceResult().getScale(), lastTargetQ,
              lastTargetQd);
  return false;
}

void SanityChecker::logSetpoint(const Setpoint& s, bool stopping, bool controlling, double scale,
                                const math::Q& lastQ, const math::Vector6d& lastQd) const {
  utility::log(utility::LOG_ERROR, "SanityErrorArgument: %d ProgramStoppingOrStopped: %d IsProgramControllingRobot: %d Timescale: %f",
               sanityError, stopping ? 1 : 0, controlling ? 1 : 0, scale);
  const math::Vector6d q = s.positions.toVector();
  const math::Vector6d pq = lastQ.toVector();
  utility::log(utility::LOG_ERROR, "Setpoint q  : [%f,%f,%f,%f,%f,%f]", q[0], q[1], q[2], q[3], q[4], q[5]);
  utility::log(utility::LOG_ERROR, "Setpoint qd : [%f,%f,%f,%f,%f,%f]", s.speeds[0], s.speeds[1], s.speeds[2],
               s.speeds[3], s.speeds[4], s.speeds[5]);
  utility::log(utility::LOG_ERROR, "Setpoint qdd: [%f,%f,%f,%f,%f,%f]", s.accelerations[0], s.accelerations[1],
               s.accelerations[2], s.accelerations[3], s.accelerations[4], s.accelerations[5]);
  utility::log(utility::LOG_ERROR, "Previous q  : [%f,%f,%f,%f,%f,%f]", pq[0], pq[1], pq[2], pq[3], pq[4], pq[5]);
  utility::log(utility::LOG_ERROR, "Previous qd : [%f,%f,%f,%f,%f,%f]", lastQd[0], lastQd[1], lastQd[2], lastQd[3],
               lastQd[4], lastQd[5]);
}

Setpoint extrapolateSetpoint(const Setpoint& s, const math::Transform3d& tcp, const kinematics::Links& links,
                             double t) {
  Setpoint r;
  r.index = -1;
  if (isCartesianMotion(s.targetCode)) {
    const math::Matrix6d j = kinematics::jacobian(s.positions, tcp, links);
    const math::Matrix6d jd = kinematics::jacobianDerivative(s.positions, s.speeds, tcp, links);
    const math::Vector6d pose = kinematics::forwardKinematicsPose(s.positions, tcp, links);
    const math::Vector6d v = j * s.speeds;
    const math::Vector6d a = jd * s.speeds + j * s.accelerations;
    // The pose advances with the new velocity: for v = 0.1, a = 1 and t = 0.002, v1 is 0.102 and
    // the step 0.000204. The joint branch below steps with the old speed instead.
    const math::Vector6d v1 = v + a * t;
    const math::Vector6d pose1 = pose + v1 * t;
    int32_t status = 0;
    // The status is not checked: the extrapolation is a best effort whose
    // result the sanity check sees next cycle.
    const math::Q q1 = kinematics::inverseKinematics(math::Transform3d(pose1), s.positions, tcp, links, status, false,
                                                     nullptr, nullptr, 1e-10, 1e-10, 15);
    const math::Matrix6d j1 = kinematics::jacobian(q1, tcp, links);
    // A pseudo-inverse, because the Jacobian loses rank at a singular pose and has no plain
    // inverse there.
    const math::Matrix6d p = math::pseudoInverse(j1, 1e-8);
    const math::Vector6d qd1 = p * v1;
    const math::Matrix6d jd1 = kinematics::jacobianDerivative(q1, qd1, tcp, links);
    r.positions = q1;
    r.speeds = qd1;
    // Solves J * qdd + Jd * qd = 0, the joint acceleration that holds the TCP velocity constant.
    // Extrapolating the result again therefore continues at v1 without further Cartesian
    // acceleration.
    r.accelerations = p * (jd1 * qd1 * -1.0);
    // Code 56 is itself in the Cartesian list and 55 is not, so a repeated extrapolation stays in
    // the same branch.
    r.targetCode = 56;
  } else {
    r.speeds = s.speeds + s.accelerations * t;
    r.positions = s.positions + s.speeds * t;
    r.accelerations = s.accelerations;
    r.targetCode = 55;
  }
  r.modified = true;
  return r;
}

}  // namespace runtime
