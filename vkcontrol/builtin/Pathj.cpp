#include "vkcontrol/builtin/Pathj.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <utility>

#include "driverH5/dev/DeviceConstants.h"
#include "driverH5/safety/SafetyLimits.h"
#include "driverH5/safety/Setup.h"
#include "driverH5/safety/checks/ComplianceH5.h"
#include "exceptions/ScriptExceptions.h"
#include "utility/Log.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace builtin {

namespace rex = runtime_exception;
using math::Vector6d;

namespace {

// Speeds below this count as rest: a pathj started slower needs no braking.
constexpr double kRestSpeed = 1e-9;

// The path between two samples one period apart at the fraction f of the
// period: the cubic through both samples' positions and speeds, and the
// speeds and accelerations in proportion (so that no cycle changes the
// speeds by more than the samples do). At f = 1 it is the second sample
// exactly.
runtime::Setpoint between(const runtime::Setpoint& a, const runtime::Setpoint& b, double f, double period) {
  runtime::Setpoint out = b;
  if (!(f < 1.0)) return out;
  const double f2 = f * f;
  const double f3 = f2 * f;
  const double h00 = 2.0 * f3 - 3.0 * f2 + 1.0;
  const double h10 = f3 - 2.0 * f2 + f;
  const double h01 = 3.0 * f2 - 2.0 * f3;
  const double h11 = f3 - f2;
  const Vector6d p0 = a.positions.toVector();
  const Vector6d p1 = b.positions.toVector();
  Vector6d p;
  Vector6d v;
  Vector6d acc;
  for (unsigned j = 0; j < 6; ++j) {
    p[j] = h00 * p0[j] + h10 * period * a.speeds[j] + h01 * p1[j] + h11 * period * b.speeds[j];
    v[j] = (1.0 - f) * a.speeds[j] + f * b.speeds[j];
    acc[j] = (1.0 - f) * a.accelerations[j] + f * b.accelerations[j];
  }
  out.positions = math::Q(p);
  out.speeds = v;
  out.accelerations = acc;
  return out;
}

}  // namespace

pathj::pathj(const safety::Setup* safetySetup) : safetySetup_(safetySetup) {
  name = builtinName(ID);
  requiredArgumentCount = 1;
  optionalArgumentCount = 3;
  argumentNames = {"path", "beta", "vscale", "ascale"};
  setpoint_.index = -1;
  setpoint_.modified = false;
}

void pathj::popArguments(runtime::ValueStack& stack) {
  // Staged: the calling thread may not hold the robot, and a running
  // motion's path must stay as it is.
  Arguments& s = staged_;
  s.ascale = stack.popFloat();
  s.vscale = stack.popFloat();
  s.blendRadii = stack.popFloatVector();
  const std::vector<double> flat = stack.popFloatVector();
  s.points.clear();
  s.pointCount = 0;
  // A length that is not a multiple of six leaves no points at all, so the
  // start refuses it with the path length error.
  if (flat.size() % 6 == 0) {
    s.pointCount = static_cast<std::uint32_t>(flat.size() / 6);
    s.points.reserve(s.pointCount);
    for (std::size_t h = 0; h < flat.size(); h += 6) {
      s.points.emplace_back(flat[h], flat[h + 1], flat[h + 2], flat[h + 3], flat[h + 4], flat[h + 5]);
    }
  }
}

void pathj::setArgs(const std::vector<Vector6d>& points, const std::vector<double>& blendRadii, double vscale,
                    double ascale) {
  if (points.size() < 2 || blendRadii.size() != points.size() - 2) {
    utility::log(utility::LOG_ERROR, "pathj::%s - Invalid input arguments", "setArgs");
    return;
  }
  staged_.points = points;
  staged_.pointCount = static_cast<std::uint32_t>(points.size());
  staged_.blendRadii = blendRadii;
  staged_.vscale = vscale;
  staged_.ascale = ascale;
}

void pathj::checkJointLimits(const Vector6d& point, std::uint32_t index) const {
  if (safetySetup_ == nullptr) throw rex::unknownRuntimeErrorException("pathj called without safety configuration");
  // Only read here; the setup offers its active limit set without const.
  const safety::SafetyLimitsH5& limits = const_cast<safety::Setup*>(safetySetup_)->getActiveLimits();
  for (unsigned j = 0; j < 6; ++j) {
    // By total angle: the limit records keep the configured angle with its
    // own revolution count, not split as math::Q splits a joint position, so
    // comparing revolutions first would misjudge them. A value that is not
    // a number is outside every limit.
    const double p = point[j];
    const bool outside = !(p >= limits.jointPositionMin().getTotalAngle(j) &&
                           p <= limits.jointPositionMax().getTotalAngle(j));
    if (outside) throw rex::targetOutsideLimitsException("pathj", static_cast<std::int32_t>(index), j);
  }
}

void pathj::validateArguments(const Arguments& args) const {
  const std::uint32_t n = static_cast<std::uint32_t>(args.points.size());
  if (n < 2 || args.pointCount != n) throw rex::pathjInputPathLengthErrorException("pathj");
  if (args.blendRadii.size() != static_cast<std::size_t>(n) - 2) throw rex::pathjInputPathBlendErrorException("pathj");
  for (std::uint32_t h = 0; h + 1 < n; ++h) {
    checkJointLimits(args.points[h], h);
    bool close = true;
    for (unsigned j = 0; j < 6; ++j) {
      if (!(std::fabs(args.points[h + 1][j] - args.points[h][j]) < kClosestPoints)) close = false;
    }
    if (close) {
      throw rex::pathjPositionsTooCloseException("pathj", static_cast<std::int32_t>(h),
                                                 static_cast<std::int32_t>(h + 1), kClosestPoints);
    }
  }
  checkJointLimits(args.points[n - 1], n - 1);
  for (std::size_t k = 0; k < args.blendRadii.size(); ++k) {
    if (!(args.blendRadii[k] >= 0.0)) throw rex::blendLessThanZeroException("pathj", static_cast<std::int32_t>(k + 1));
  }
  const auto inRange = [](double x) { return x >= kSmallestScale && x <= 1.0; };
  if (!inRange(args.vscale) || !inRange(args.ascale)) throw rex::vscaleascaleException("pathj", "vscale", "ascale");
}

void pathj::checkStartPoint(const Vector6d& first, const Vector6d& commanded) {
  // The planner starts its path at P[0]: a P[0] away from where the arm is
  // commanded would be a jump in the first cycle. One cycle at the joint
  // speed limit is as far as the arm can go in a cycle.
  const double allowed = kSpeedLimit * dev::getControlPeriod();
  double farthest = 0.0;
  unsigned joint = 0;
  for (unsigned j = 0; j < 6; ++j) {
    const double d = std::fabs(first[j] - commanded[j]);
    if (!(d <= farthest)) {
      farthest = d;
      joint = j;
    }
  }
  if (farthest <= allowed) return;
  std::ostringstream text;
  text << "joint " << joint << " is " << farthest << " rad from the commanded position, more than the " << allowed
       << " rad of one cycle at the joint speed limit";
  throw rex::invalidArgumentValueException("pathj", "P[0]", text.str());
}

void pathj::checkFirstSegment(const std::vector<Vector6d>& points) {
  for (unsigned j = 0; j < 6; ++j) {
    if (!(std::fabs(points[1][j] - points[0][j]) < kClosestPoints)) return;
  }
  throw rex::pathjPositionsTooCloseException("pathj", 0, 1, kClosestPoints);
}

void pathj::init(bool& finished) {
  runtime::IRuntimeEnvironment* env = environment();
  if (env == nullptr) throw rex::unknownRuntimeErrorException("pathj called without runtime environment");
  runtime::IComputedTarget* target = computedTarget();
  if (target == nullptr) throw rex::unknownRuntimeErrorException("pathj called without computed target");
  validateArguments(staged_);
  // Against this thread's commanded position only: while another thread
  // holds the robot the lock refuses the call.
  runtime::Thread* holder = env->getRobotLockHolder();
  const Vector6d commanded = target->getSetpoint().positions.toVector();
  if (holder == nullptr || holder == env->getCurrentThread()) checkStartPoint(staged_.points[0], commanded);
  // A first point within the accepted distance (a point taken from the
  // arm's actual joints, say) stands for where the arm is commanded: the
  // path starts there, so that its first cycle does not jump by the
  // difference.
  Arguments planned = staged_;
  planned.points[0] = commanded;
  checkFirstSegment(planned.points);
  // Refused while another thread holds the robot; nothing of the running
  // motion has changed by then.
  env->lockRobot();

  active_ = std::move(planned);
  for (unsigned j = 0; j < 6; ++j) limits_.speed[j] = kSpeedLimit * active_.vscale;
  for (Vector6d& set : limits_.acceleration) set = Vector6d(kAccelerationLimit * active_.ascale);
  planner_.reset(active_.points[0], limits_, dev::getControlPeriod());
  segmentIndex_ = 0;
  sampleIndex_ = 0;
  firstPlanning_ = true;
  blendRadius_ = 0.0;
  nextBlendRadius_ = 0.0;
  holdStarted_ = false;
  holdRamping_ = false;
  holdPosition_ = math::Q();
  holdSpeeds_ = Vector6d();
  holdTargetSpeeds_ = Vector6d();
  holdAcceleration_ = 0.0;
  finished = false;
  setpoint_ = target->getSetpoint();
  setpoint_.index = -1;
  // The planner plans from rest: a pathj started while the arm moves brakes
  // first and plans its path from where the arm comes to rest.
  braking_ = false;
  for (unsigned j = 0; j < 6; ++j) {
    if (!(std::fabs(setpoint_.speeds[j]) <= kRestSpeed)) braking_ = true;
  }
  motionTime_ = 0.0;
  samplesTaken_ = 0;
  previousSample_ = setpoint_;
  lastSample_ = setpoint_;
}

void pathj::writeSample() {
  const PathjSample s = planner_.sample(sampleIndex_);
  lastSampleTime_ = planner_.sampleTime(std::min(sampleIndex_, planner_.getLastSampleIndex()));
  setpoint_.positions = math::Q(s.positions);
  setpoint_.speeds = s.speeds;
  setpoint_.accelerations = s.accelerations;
  setpoint_.targetCode = kMotionId;
  setpoint_.originDetail = {};
  setpoint_.modified = true;
}

void pathj::brakeStep(double period) {
  // The path's own acceleration limit: the braking is part of its motion.
  const double change = limits_.acceleration[0][0] * period;
  bool moving = false;
  Vector6d speeds;
  for (unsigned j = 0; j < 6; ++j) {
    const double v = setpoint_.speeds[j];
    if (std::fabs(v) > change) {
      speeds[j] = v - (v > 0.0 ? change : -change);
      moving = true;
    } else {
      speeds[j] = 0.0;
    }
  }
  const Vector6d accelerations = (speeds - setpoint_.speeds) / period;
  setpoint_.positions = setpoint_.positions + (setpoint_.speeds + speeds) * (0.5 * period);
  setpoint_.speeds = speeds;
  setpoint_.accelerations = accelerations;
  setpoint_.targetCode = kMotionId;
  setpoint_.originDetail = {};
  setpoint_.modified = true;
  if (!moving) replanFromRest();
}

void pathj::replanFromRest() {
  braking_ = false;
  active_.points[0] = setpoint_.positions.toVector();
  checkFirstSegment(active_.points);
  planner_.reset(active_.points[0], limits_, dev::getControlPeriod());
  segmentIndex_ = 0;
  sampleIndex_ = 0;
  firstPlanning_ = true;
}

void pathj::unlock(std::int32_t continueMotionState) {
  runtime::IRuntimeEnvironment* env = environment();
  // Only this thread's own lock (or none) is released.
  runtime::Thread* holder = env->getRobotLockHolder();
  if (holder != nullptr && holder != env->getCurrentThread()) {
    utility::log(utility::LOG_WARNING, "%s", "pathj: robot lock held by another thread is left alone");
    return;
  }
  env->unlockRobot(continueMotionState);
}

void pathj::holdStep(double dt, bool& finished) {
  if (!holdStarted_) {
    holdPosition_ = setpoint_.positions;
    holdSpeeds_ = setpoint_.speeds;
    holdTargetSpeeds_ = Vector6d();
    holdAcceleration_ = limits_.acceleration[0][0];
    holdStarted_ = true;
  }
  const double change = holdAcceleration_ * dt;
  holdRamping_ = false;
  Vector6d speeds;
  for (unsigned j = 0; j < 6; ++j) {
    const double d = holdTargetSpeeds_[j] - holdSpeeds_[j];
    if (std::fabs(d) > change) {
      speeds[j] = holdSpeeds_[j] + (d > 0.0 ? change : -change);
      holdRamping_ = true;
    } else {
      speeds[j] = holdTargetSpeeds_[j];
    }
  }
  const Vector6d accelerations = (speeds - holdSpeeds_) / dt;
  // The way of a constant acceleration from the old speeds to the new.
  const math::Q position = holdPosition_ + (holdSpeeds_ + speeds) * (0.5 * dt);
  setpoint_.positions = position;
  setpoint_.speeds = speeds;
  setpoint_.accelerations = accelerations;
  if (holdRamping_) {
    holdPosition_ = position;
    holdSpeeds_ = speeds;
    if (finished) unlock(runtime::continue_motion::END_MOTION);
    return;
  }
  finished = true;
  unlock(runtime::continue_motion::END_MOTION);
}

double pathj::step(double dt, bool& finished) {
  // A cycle with (almost) no time leaves everything as it is.
  if (!(dt >= kSmallestCycle)) return std::isfinite(dt) ? dt : 0.0;
  if (active_.pointCount < 2) {
    finished = true;
    return dt;
  }
  runtime::IComputedTarget* target = computedTarget();
  if (target == nullptr) throw rex::unknownRuntimeErrorException("pathj called without computed target");
  // The path advances in motion time: the cycle's time times the safety
  // time scale, counted in sample periods. A halted scale holds the path
  // where it is.
  const double period = dev::getControlPeriod();
  runtime::IRuntimeEnvironment* env = environment();
  const safety::ComplianceH5* checker = env == nullptr ? nullptr : env->getComplianceChecker();
  const double scale = checker == nullptr ? 1.0 : checker->getComplianceResult().getScale();
  if (scale > 0.0) motionTime_ += dt * scale / period;
  // Samples up to the one at or after the path's time; a time within
  // rounding of a sample is that sample.
  constexpr double kOnSample = 1e-9;
  while (!finished && static_cast<double>(samplesTaken_) < motionTime_ - kOnSample) {
    previousSample_ = lastSample_;
    stepSample(period, finished);
    lastSample_ = setpoint_;
    ++samplesTaken_;
  }
  const double f = finished ? 1.0 : motionTime_ - static_cast<double>(samplesTaken_ - 1);
  runtime::Setpoint out = between(previousSample_, lastSample_, f, period);
  out.index = -1;
  out.targetCode = kMotionId;
  out.modified = true;
  target->updateSetpointPlain(out);
  return dt;
}

void pathj::stepSample(double dt, bool& finished) {
  if (braking_) {
    brakeStep(dt);
    return;
  }
  const std::int64_t n = active_.pointCount;
  const std::int64_t i = segmentIndex_;
  const std::int32_t K = planner_.getLastSampleIndex();
  const std::vector<Vector6d>& P = active_.points;
  // "k >= K" rather than "k == K": a planning of a single sample must not
  // run the index past its end.
  const bool atEnd = sampleIndex_ >= K;
  if (n == 2 && i == 0 && sampleIndex_ == 0) {
    segmentIndex_ = 1;
    planner_.planFinalPart(P[1] - P[0]);
    writeSample();
    ++sampleIndex_;
  } else if (n == 3 && i == 0 && sampleIndex_ == 0) {
    segmentIndex_ = 1;
    blendRadius_ = active_.blendRadii[0];
    nextBlendRadius_ = 0.0;
    planner_.planBlendPart(P, 1, blendRadius_, nextBlendRadius_);
    sampleIndex_ = 0;
    writeSample();
    ++sampleIndex_;
  } else if (i == n - 2 && atEnd) {
    writeSample();
    planner_.planFinalPart(P[static_cast<std::size_t>(n - 1)] - P[static_cast<std::size_t>(n - 2)]);
    sampleIndex_ = 0;
    ++segmentIndex_;
  } else if (i == n - 1 && atEnd) {
    holdStep(dt, finished);
  } else if (i < n - 2 && atEnd) {
    const std::size_t radii = active_.blendRadii.size();
    blendRadius_ = active_.blendRadii[static_cast<std::size_t>(i)];
    nextBlendRadius_ = static_cast<std::size_t>(i + 1) + 1 < radii ? active_.blendRadii[static_cast<std::size_t>(i + 1)]
                                                                    : 0.0;
    ++segmentIndex_;
    if (firstPlanning_) {
      planner_.planBlendPart(P, static_cast<std::uint32_t>(segmentIndex_), blendRadius_, nextBlendRadius_);
      sampleIndex_ = 0;
      writeSample();
      ++sampleIndex_;
      firstPlanning_ = false;
    } else {
      writeSample();
      planner_.planBlendPart(P, static_cast<std::uint32_t>(segmentIndex_), blendRadius_, nextBlendRadius_);
      sampleIndex_ = 0;
    }
  } else {
    writeSample();
    ++sampleIndex_;
  }
}

}  // namespace builtin
