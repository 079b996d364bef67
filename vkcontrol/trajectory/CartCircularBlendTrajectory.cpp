/*
 * Plans and runs a blended corner between two straight tool moves as a line, a middle piece or
 * pause, and a second line. The constructor does the planning: it ranks closed-form pairs of blend
 * distance and speed by time, builds the parts for the first pair that passes, stretches the blend
 * if more time is needed, and fits the orientation to the final duration last. From then on the
 * step methods advance only the clock mT, sample pose and velocity there and solve them into
 * joints. The searchable functions at the end feed candidateTime to the bisections that slow a
 * blend down.
 */
#include "vkcontrol/trajectory/CartCircularBlendTrajectory.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "exceptions/ScriptExceptions.h"
#include "math/Matrix.h"
#include "math/Quaternion.h"
#include "math/VectorFunctions.h"
#include "vkcontrol/kinematics/InverseKinematics.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/trajectory/MovingFrame.h"

namespace trajectory {

namespace {

math::Vector3d linearPart(const math::Vector6d& v) { return math::Vector3d(v[0], v[1], v[2]); }
math::Vector3d angularPart(const math::Vector6d& v) { return math::Vector3d(v[3], v[4], v[5]); }

// Angle of a rotation matrix, acos((trace - 1) / 2) clamped.
double rotationAngle(const math::Rotation3d& R) { return math::safeAcos((R(0, 0) + R(1, 1) + R(2, 2) - 1.0) / 2.0); }

// A vector shorter than 1e-8 has no usable axis, so the default-constructed quaternion is returned
// rather than one derived from a near-zero length.
math::Quaternion quaternionOf(const math::Vector3d& rotationVector) {
  math::Quaternion q;
  if (rotationVector.norm() >= 1e-8) q.fromRotationVector(rotationVector);
  return q;
}

// d/dt q = 0.5 * (omega, 0) * q.
math::Quaternion quaternionRate(const math::Vector3d& omega, const math::Quaternion& q) {
  // The scalar part comes last, and omega multiplies from the left because it is expressed in the
  // fixed axes, not in the tool's own.
  return math::Quaternion(0.5 * omega[0], 0.5 * omega[1], 0.5 * omega[2], 0.0) * q;
}

double trapDuration(double distance, double A, double vs, double ve, double vmax) {
  return TrapBlendProfile(distance, A, vs, ve, vmax).getDuration();
}

}  // namespace

CartCircularBlendTrajectory::CartCircularBlendTrajectory(const math::Vector6d& startPose, const math::Vector6d& endPose,
                                                         const math::Vector6d& startVelocity,
                                                         const math::Vector6d& endVelocity, double maxSpeed,
                                                         double maxRotationSpeed, double acceleration,
                                                         const math::Vector3d& corner, double equivalentRadius,
                                                         double requiredDuration)
    : mMaxSpeed(maxSpeed), mAcceleration(acceleration), mMaxRotationSpeed(maxRotationSpeed), mCorner(corner) {
  mStartPoint = linearPart(startPose);
  mEndPoint = linearPart(endPose);
  mStartSpeed = linearPart(startVelocity).norm();
  mEndSpeed = linearPart(endVelocity).norm();
  mDistanceToCorner = (corner - mStartPoint).norm();
  mDistanceFromCorner = (corner - mEndPoint).norm();
  mMaxBlendDistance = std::min(mDistanceToCorner, mDistanceFromCorner);
  // This is the angle between the two lines at the corner: pi when the motion continues straight
  // on, pi/2 for a right-angle turn. It is taken from the velocities, while buildParts takes its
  // directions from the points, so both velocities have to point along their lines.
  mCornerAngle = M_PI - math::angleBetween(linearPart(startVelocity), linearPart(endVelocity));

  // The fastest candidate whose parts stay within the limits; without one,
  // the stop at the corner.
  double s = 0.0, v = 0.0;
  Candidate candidates[kMaxCandidates];
  const int n = feasibleCandidates(candidates);
  bool built = false;
  // isFeasible judges a pair by formula and partsMeetLimits judges the profiles really built, so a
  // pair can pass the first test and fail the second; the loop then tries the next one in time
  // order.
  for (int i = 0; i < n && !built; ++i) {
    s = candidates[i].s;
    v = std::sqrt(candidates[i].b);
    buildParts(s, v);
    built = partsMeetLimits();
  }
  // With s = v = 0 both lines run right up to the corner. If even these parts fail, built stays
  // false, the stretching below is skipped and meetsLimits() reports it.
  if (!built) {
    s = v = 0.0;
    buildParts(s, v);
    built = partsMeetLimits();
  }

  double T = requiredDuration;
  if (T == 0.0) {
    const math::Rotation3d Rs = math::rotationVectorToMatrix(angularPart(startPose));
    const math::Rotation3d Re = math::rotationVectorToMatrix(angularPart(endPose));
    // Time the turn takes at the rotation limit: 1 rad at 2 rad/s needs 0.5 s. A limit below 0.002
    // adds no time, which also avoids dividing by almost zero.
    const double h = std::fabs(maxRotationSpeed) < 0.002 ? 0.0 : rotationAngle(Rs.transpose() * Re) / maxRotationSpeed;
    const math::Rotation3d Ws = math::rotationVectorToMatrix(angularPart(startVelocity));
    const math::Rotation3d We = math::rotationVectorToMatrix(angularPart(endVelocity));
    // g is the angle between the rotations the two angular speeds would make in one second. Times
    // the equivalent radius it acts as a linear speed change: 0.4 rad/s at 0.1 m/rad and 0.8 m/s^2
    // asks for 0.05 s.
    const double g = rotationAngle(Ws.transpose() * We);
    T = std::max(h, g * equivalentRadius / acceleration);
  }

  const double D = getDuration();
  if (built && T > D) {
    // A blend that starts at rest with an empty first line can be lengthened without replanning.
    // That line lasts 0, so the maximum in getArcStartTime returns the wait and getDuration
    // becomes exactly T; the next branch does the same at the other end.
    if (mStartSpeed == 0.0 && mFirstPart.getDuration() == 0.0) {
      mFirstWait = T - D;
    } else if (mEndSpeed == 0.0 && mLastPart.getDuration() == 0.0) {
      mLastWait = T - D;
    } else {
      fixedDurationSearch(T, s, v);
      buildParts(s, v);
      const double rebuilt = getDuration();
      // The pause has to be set after buildParts, which resets mArcTime. If T is 2 s and the two
      // lines take 1.5 s, the tool rests at the corner for 0.5 s.
      if (mNoArc && T > rebuilt) mArcTime = T - rebuilt;
      if (!partsMeetLimits()) {
        // The slower blend the search found leaves the limits: stop at the
        // corner and pause there for the rest of the time instead.
        buildParts(0.0, 0.0);
        built = partsMeetLimits();
        const double stopped = getDuration();
        if (T > stopped) mArcTime = T - stopped;
      }
    }
  }
  mMeetsLimits = built;

  // The orientation is set up last because it spans the whole blend: getDuration() must already
  // include any wait, pause or slowdown, or the turn would end at a different time than the
  // motion.
  const math::Quaternion qs = quaternionOf(angularPart(startPose));
  const math::Quaternion qe = quaternionOf(angularPart(endPose));
  mOrientation.init(qs, quaternionRate(angularPart(startVelocity), qs), qe,
                    quaternionRate(angularPart(endVelocity), qe), getDuration());
}

// The middle piece is either the straight bridge of length 2s or an arc of radius tan(phi/2) * s
// sweeping pi - phi. For phi = pi/2, s = 0.1 and v = 0.5 the radius is 0.1, the arc 0.157 long and
// its time 0.314 s. A speed of 0 on a real middle piece divides by zero and gives an infinite
// time, which the callers rely on.
double CartCircularBlendTrajectory::candidateTime(double s, double b) const {
  const double phi = mCornerAngle;
  double v = std::sqrt(b);
  double middle = 0.0;
  if (phi * s < 0.001) {
    v = 1.0;
  } else if (std::fabs(phi - M_PI) < 1e-4) {
    middle = 2.0 * s / v;
  } else {
    middle = std::tan(phi / 2.0) * s * (M_PI - phi) / v;
  }
  const double A = mAcceleration;
  const double first = trapDuration(mDistanceToCorner - s, A, mStartSpeed, v, lineSpeedLimit(v, mStartSpeed));
  const double last = trapDuration(mDistanceFromCorner - s, A, v, mEndSpeed, lineSpeedLimit(mEndSpeed, v));
  return middle + first + last;
}

bool CartCircularBlendTrajectory::isFeasible(double s, double b) const {
  // Rounding can leave b a hair below zero. tryCandidate applies the same 1e-7 snap, so the value
  // tested here is the value stored there.
  if (std::fabs(b) < 1e-7) b = 0.0;
  const double A = mAcceleration;
  const double vs2 = mStartSpeed * mStartSpeed, ve2 = mEndSpeed * mEndSpeed;
  const double d1 = mDistanceToCorner - s, d2 = mDistanceFromCorner - s;
  // The speed changes on both lines and the centripetal acceleration on the
  // arc must fit the acceleration: the slack covers rounding only. (A wider
  // slack let candidates through whose lines need far more than A over a
  // short distance.)
  const double r1 = 2 * A * d1, r2 = 2 * A * d2;
  const double e1 = kFeasibleSlack * (vs2 + std::fabs(r1) + b) + 1e-15;
  const double e2 = kFeasibleSlack * (ve2 + std::fabs(r2) + b) + 1e-15;
  // Over a distance d the squared speed can change by at most 2 * A * d. With vs = 0.5, A = 1 and
  // d1 = 0.1, b must lie between 0.05 and 0.45. The negated comparisons also turn a NaN into a
  // rejection.
  if (!(vs2 - r1 - e1 <= b && b <= vs2 + r1 + e1)) return false;
  if (!(ve2 - r2 - e2 <= b && b <= ve2 + r2 + e2)) return false;
  if (!(b <= mMaxSpeed * mMaxSpeed * (1.0 + kFeasibleSlack))) return false;
  // Centripetal limit v^2 <= A * r, with the arc radius r = tan(phi/2) * s.
  if (!(b <= A * std::tan(mCornerAngle / 2.0) * s * (1.0 + kFeasibleSlack) + 1e-15)) return false;
  return true;
}

// The limits of isFeasible are straight lines in the (s, b) plane, and the pairs tried here come
// from where such lines cross or from the edge s = smax. There are ten tryCandidate calls, which
// is exactly kMaxCandidates; another call needs a larger array.
int CartCircularBlendTrajectory::feasibleCandidates(Candidate (&out)[kMaxCandidates]) const {
  const double A = mAcceleration, phi = mCornerAngle;
  const double vs2 = mStartSpeed * mStartSpeed, ve2 = mEndSpeed * mEndSpeed, vmax2 = mMaxSpeed * mMaxSpeed;
  const double d1 = mDistanceToCorner, d2 = mDistanceFromCorner, smax = mMaxBlendDistance;
  const double c = A * std::tan(phi / 2.0);
  int n = 0;
  auto tryCandidate = [&](double s, double b) {
    // Some formulas below can divide by zero, for example when c equals 2 * A. The resulting
    // infinity or NaN fails this range test, so they need no guard of their own.
    if (!(0.0 <= s && s <= smax)) return;
    if (!isFeasible(s, b)) return;
    const double bb = std::fabs(b) < 1e-7 ? 0.0 : b;
    const double t = candidateTime(s, bb);
    // Drops pairs with an infinite time, such as speed 0 on a real arc, and those whose time is
    // NaN.
    if (!(t < std::numeric_limits<double>::max())) return;
    // Sorted by time; on equal times the earlier candidate comes first.
    int i = n++;
    while (i > 0 && out[i - 1].time > t) {
      out[i] = out[i - 1];
      --i;
    }
    out[i] = Candidate{s, bb, t};
  };
  // When the lines continue straight on, tan(phi/2) grows without bound and the centripetal limit
  // no longer matters, so the pairs lying on it are skipped.
  if (std::fabs(phi - M_PI) > 1e-4) {
    tryCandidate(vmax2 / c, vmax2);
    // Here the arc's limit c * s meets the highest speed the first line can reach. With A = 1, phi
    // = pi/2, vs = 0.5 and d1 = 0.5, s = 1.25 / 3 = 0.417 and b = 0.417, which equals 0.25 + 2 *
    // (0.5 - 0.417).
    double s = (vs2 + 2 * A * d1) / (2 * A + c);
    tryCandidate(s, c * s);
    s = (vs2 - 2 * A * d1) / (c - 2 * A);
    tryCandidate(s, c * s);
    s = (ve2 + 2 * A * d2) / (2 * A + c);
    tryCandidate(s, c * s);
    s = (ve2 - 2 * A * d2) / (c - 2 * A);
    tryCandidate(s, c * s);
  }
  // The distance at which the first line, accelerating all the way, just reaches the speed limit
  // where the blend begins; the next call does the same for braking on the second line.
  tryCandidate((vs2 - vmax2) / (2 * A) + d1, vmax2);
  tryCandidate((ve2 - vmax2) / (2 * A) + d2, vmax2);
  double s = (vs2 - ve2 + 2 * A * d1 + 2 * A * d2) / (4 * A);
  tryCandidate(s, vs2 + 2 * A * (smax - s));
  s = (vs2 - ve2 - 2 * A * d1 - 2 * A * d2) / (-4 * A);
  tryCandidate(s, vs2 - 2 * A * (smax - s));
  // With equal end speeds the blend may use up the whole shorter line and hold that speed
  // throughout.
  if (std::fabs(mStartSpeed - mEndSpeed) < 1e-4) tryCandidate(smax, vs2);
  return n;
}

bool CartCircularBlendTrajectory::partsMeetLimits() const {
  const double slack = 1.0 + kFeasibleSlack;
  if (!(mBlendDistance >= 0.0 && mBlendDistance <= mMaxBlendDistance * slack + 1e-15)) return false;
  if (!mFirstPart.getProfile().getAs<TrapBlendProfile>().meetsLimits()) return false;
  if (!mLastPart.getProfile().getAs<TrapBlendProfile>().meetsLimits()) return false;
  // A build without an arc leaves mArcPart as an earlier build set it, so it may only be examined
  // when mNoArc is false.
  if (!mNoArc) {
    const double v = mBlendSpeed;
    if (!(v <= std::max({mMaxSpeed, mStartSpeed, mEndSpeed}) * slack)) return false;
    if (mArcPart.getPath().holds<CircularPositionPath>()) {
      const double r = mArcPart.getPath().getAs<CircularPositionPath>().getRadius();
      if (!(v * v <= mAcceleration * r * slack)) return false;
    } else if (!mArcPart.getProfile().getAs<TrapBlendProfile>().meetsLimits()) {
      return false;
    }
  }
  return std::isfinite(getDuration());
}

// Lengthens the blend in up to three stages. First s is kept and only v drops, as far as e, the
// slowest speed the remaining line still allows. Then v and s shrink together, and last v is 0 and
// only s is searched.
void CartCircularBlendTrajectory::fixedDurationSearch(double T, double& s, double& v) const {
  const double A = mAcceleration, smax = mMaxBlendDistance;
  const double a = std::max(mStartSpeed, mEndSpeed);
  const double d = std::max(1e-6, a * a - 2 * A * (smax - s));
  const double e = std::sqrt(d);
  if (T <= candidateTime(s, d)) {
    CalculateBlendTimeSearchableFunction1 f(this, T, s);
    v = math::bisectionSearch(v, e, true, &f, 1e-4);
    return;
  }
  // s0 leaves just enough line to brake from a to 0. With a = 0.5, A = 1 and smax = 0.2 it is
  // 0.075. If phi * s0 is at least 0.001 the time at speed 0 is infinite, so the second stage
  // accepts any remaining T.
  const double s0 = smax - a * a / (2 * A);
  if (T <= candidateTime(s0, 0.0)) {
    CalculateBlendTimeSearchableFunction2 f(this, T, a, A, smax);
    v = math::bisectionSearch(e, 1e-4, true, &f, 1e-5);
    // Keeps s on the full-braking curve for the speed found: with the same numbers, v = 0.3 gives
    // s = 0.2 - 0.16 / 2 = 0.12.
    s = smax - (a * a - v * v) / (2 * A);
    return;
  }
  CalculateBlendTimeSearchableFunction3 f(this, T);
  s = math::bisectionSearch(s0, 1e-4, true, &f, 1e-5);
  v = 0.0;
}

// Rebuilds all parts from s and v and clears both waits, so waits and corner pauses must be set
// afterwards. The values stored can differ from the arguments, because a blend that is too small
// collapses to the corner.
void CartCircularBlendTrajectory::buildParts(double s, double v) {
  const double A = mAcceleration;
  const math::Vector3d u1 = (mCorner - mStartPoint).normalized();
  const math::Vector3d u2 = (mEndPoint - mCorner).normalized();
  math::Vector3d P1 = mStartPoint + u1 * (mDistanceToCorner - s);
  math::Vector3d P2 = mEndPoint - u2 * (mDistanceFromCorner - s);
  // Tangent points less than 1 mm apart are treated as a stop. At a right angle the gap is 1.41 *
  // s, so s = 0.0007 already collapses.
  if ((P2 - P1).norm() < 0.001 || v == 0.0) {
    s = 0.0;
    v = 0.0;
    P1 = P2 = mCorner;
    mArcTime = 0.0;
    mNoArc = true;
  } else {
    mNoArc = false;
    if (std::fabs(mCornerAngle - M_PI) < 1e-4) {
      const LinePositionPath line(P1, P2);
      mArcPart.set(line, TrapBlendProfile((P2 - P1).norm(), A, v, v, v));
      mMiddleLength = (P2 - P1).norm();
    } else {
      CircularPositionPath arc;
      arc.fromTangent(P1, P2, u1 * v);
      TargetVelProfile profile;
      profile.init(arc.getLength(), A, v, v, 0.0);
      mArcPart.set(arc, profile);
      mMiddleLength = arc.getLength();
    }
    mArcTime = mArcPart.getDuration();
  }
  mBlendDistance = s;
  mBlendSpeed = v;
  // The lines' own lengths read 0 below 0.1 mm; the profiles and the path
  // lengths use the true distances, so that the tool never jumps over a
  // short line and the length queries add up.
  mFirstLength = mDistanceToCorner - s;
  mLastLength = mDistanceFromCorner - s;
  mFirstPart.set(LinePositionPath(mStartPoint, P1),
                 TrapBlendProfile(mFirstLength, A, mStartSpeed, v, lineSpeedLimit(mStartSpeed, v)));
  mFirstWait = 0.0;
  mLastPart.set(LinePositionPath(P2, mEndPoint),
                TrapBlendProfile(mLastLength, A, v, mEndSpeed, lineSpeedLimit(v, mEndSpeed)));
  mLastWait = 0.0;
}

double CartCircularBlendTrajectory::lineSpeedLimit(double a, double b) const {
  const double larger = std::max(a, b);
  return larger > 0.0 ? larger : mMaxSpeed;
}

double CartCircularBlendTrajectory::getArcStartTime() const { return std::max(mFirstWait, mFirstPart.getDuration()); }

double CartCircularBlendTrajectory::getLastPartDuration() const {
  return std::max(mLastWait, mLastPart.getDuration());
}

double CartCircularBlendTrajectory::getDuration() const {
  return getArcStartTime() + mArcTime + getLastPartDuration();
}

double CartCircularBlendTrajectory::getPathLength() const {
  return mFirstLength + mLastLength + (mNoArc ? 0.0 : mMiddleLength);
}

// Both interval limits belong to the middle piece, so a stop returns the exact corner there.
// linearVelocity splits the time the same way, which keeps speed and position from the same part.
math::Transform3d CartCircularBlendTrajectory::getPose(double t) const {
  const double t1 = mFirstPart.getDuration();
  math::Vector3d p;
  if (t < t1)
    p = mFirstPart.getPosition(t);
  else if (t > t1 + mArcTime)
    p = mLastPart.getPosition(t - t1 - mArcTime);
  else
    p = mNoArc ? mCorner : mArcPart.getPosition(t - t1);
  return math::Transform3d(mOrientation.getQuaternion(t).toRotationMatrix(), p);
}

math::Vector3d CartCircularBlendTrajectory::linearVelocity(double t) const {
  const double t1 = mFirstPart.getDuration();
  if (t < t1) return mFirstPart.getVelocity(t);
  if (t > t1 + mArcTime) return mLastPart.getVelocity(t - t1 - mArcTime);
  if (mNoArc) return math::Vector3d();
  return mArcPart.getVelocity(t - t1);
}

// Finds the part that contains L by subtracting the earlier lengths, then inverts that part's
// profile. With a first line of 0.3 and an arc of 0.1, L = 0.35 gives the arc's start time plus
// its time for 0.05.
double CartCircularBlendTrajectory::getTimeFromPathLength(double L) const {
  if ((mFirstWait > 0.0 && mFirstWait > mFirstPart.getDuration()) ||
      (mLastWait > 0.0 && mLastWait > mLastPart.getDuration()))
    throw runtime_exception::unknownRuntimeErrorException(
        "CartCircularBlendTrajectory::getTimeFromPathLength does not currently support rotationally dominant "
        "blends.");
  const double firstLength = mFirstLength;
  if (L < firstLength) return mFirstPart.getProfile().get().getTimeFromPos(L);
  double tau = getArcStartTime();
  L -= firstLength;
  if (!mNoArc) {
    const double middleLength = mMiddleLength;
    if (L < middleLength) return tau + mArcPart.getProfile().get().getTimeFromPos(L);
    tau += mArcTime;
    L -= middleLength;
  }
  if (L >= mLastLength) return tau + mLastPart.getDuration();
  return tau + mLastPart.getProfile().get().getTimeFromPos(L);
}

BlendStepResult CartCircularBlendTrajectory::step(double dt, const JointSetpoint& previous,
                                                  const math::Transform3d& tcp, const kinematics::Links& links) {
  return stepInMovingFrame(dt, previous, tcp, links, math::Transform3d(), math::Vector6d());
}

BlendStepResult CartCircularBlendTrajectory::stepInMovingFrame(double dt, const JointSetpoint& previous,
                                                               const math::Transform3d& tcp,
                                                               const kinematics::Links& links,
                                                               const math::Transform3d& frame,
                                                               const math::Vector6d& frameSpeed) {
  const double D = getDuration();
  double consumed;
  if (mT + dt < D) {
    mT += dt;
    consumed = dt;
  } else {
    // The last step may use less than dt: with D = 0.500, mT = 0.499 and dt = 0.002 it reports
    // 0.001, so the caller knows how much of the cycle is left.
    consumed = D - mT;
    mT = D;
  }
  const math::Transform3d P = getPose(mT);
  const math::Vector3d linear = linearVelocity(mT);
  // The angular speed is the rate of the orientation that getPose commands,
  // the normalised interpolation polynomial: its derivative, not the rate
  // of the polynomial itself. The polynomial is shorter than 1 between its
  // ends, so its own rate would give a speed short by that length (about 7 %
  // in the middle of a 1.5 rad turn), and the joint speeds handed out would
  // not match the positions of the neighbouring cycles.
  const math::Vector3d omega =
      angularVelocityFromQuaternionRate(mOrientation.getQuaternion(mT), mOrientation.getQuaternionDerivative(mT));
  const math::Vector6d local(linear[0], linear[1], linear[2], omega[0], omega[1], omega[2]);
  const math::Vector6d world = kinematics::speedFromMovingFrame(P.translation, local, frame, frameSpeed);
  const math::Transform3d worldPose = frame * P;

  BlendStepResult r;
  r.setpoint = previous;
  r.setpoint.targetCode = kOrigin;
  r.setpoint.originDetail = {};
  r.setpoint.modified = true;
  int32_t status = 0;
  // An unreachable pose leaves the solver's last iterate.
  r.setpoint.positions = kinematics::inverseKinematicsNumerical(worldPose, previous.positions, tcp, links, status,
                                                                nullptr, nullptr, 1e-10, 1e-10, 15);
  // Speeds are solved at the new joint positions, not the previous ones, so that both describe the
  // same instant.
  r.setpoint.speeds = kinematics::inverseVelocity(r.setpoint.positions, world, tcp, links);
  r.consumedTime = consumed;
  return r;
}

double CalculateBlendTimeSearchableFunction1::evaluate(double x) {
  return planner_->candidateTime(s_, x * x) - targetTime_;
}

double CalculateBlendTimeSearchableFunction2::evaluate(double x) {
  return planner_->candidateTime(smax_ - (a_ * a_ - x * x) / (2.0 * A_), x * x) - targetTime_;
}

double CalculateBlendTimeSearchableFunction3::evaluate(double x) {
  // A real arc at speed 0 would never end, so the bisection is told that the time is far too long.
  if (planner_->getCornerAngle() * x >= 0.001) return std::numeric_limits<double>::infinity();
  return planner_->candidateTime(x, 0.0) - targetTime_;
}

}  // namespace trajectory
