#include "vkcontrol/builtin/Speedl.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <sstream>

#include "driverH5/dev/IRobotDevice.h"
#include "exceptions/ScriptExceptions.h"
#include "math/Matrix.h"
#include "vkcontrol/actin/wrapper/IActinState.h"
#include "vkcontrol/actin/wrapper/IWorldModelFrames.h"
#include "vkcontrol/builtin/StopSetpoints.h"
#include "vkcontrol/builtin/MoveGoal.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "driverH5/safety/Setup.h"
#include "driverH5/safety/checks/ComplianceH5.h"
#include "vkcontrol/kinematics/InverseKinematics.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/kinematics/MovingFrame.h"
#include "vkcontrol/motion_control/FrameTracker.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/TargetMotionInfo.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/StructValue.h"
#include "vkcontrol/runtime/vm/Value.h"
#include "vkcontrol/runtime/vm/ValueStack.h"
#include "vkcontrol/runtime/vm/ValueTypes.h"

namespace builtin {

namespace rex = runtime_exception;
using math::Vector3d;
using math::Vector6d;

namespace {

constexpr double kIkTolerance = 1e-10;
constexpr int kIkIterations = 15;
// The inverse kinematics' status of a singular pose.
constexpr std::int32_t kIkSingular = 2;
// The torque factor never falls below this, however slow the cycle.
constexpr double kSmallestTorqueFactor = 0.1;
// The rounding of a sum of cycle times.
constexpr double kWholeCycleRounding = 1e-9;
// The share of the profile's speed the joints can follow: found on the
// model of speeds proportional to it, then again from the speeds it gives
// (at most this often), and where no share keeps the limits, the least
// excess to a (2/3)^60 part of the range.
constexpr int kRateRefinements = 3;
constexpr int kRateSearchSteps = 60;
// The path ahead that the rate looks at, in profile time, and at how many
// points; the share of the joints' acceleration limits the path's change of
// the joint speeds may take (the rest is the rate's own change).
constexpr double kLookaheadTime = 0.26;
constexpr double kPathShare = 0.5;
// A look at the path ahead takes this many of its points a cycle, each
// solved to this tolerance in this many iterations at most.
constexpr std::size_t kLookaheadPointsPerCycle = 4;
constexpr double kLookaheadIkTolerance = 1e-7;
constexpr int kLookaheadIkIterations = 4;

Vector6d rotateHalves(const math::Rotation3d& r, const Vector6d& v) {
  const Vector3d lin = r * Vector3d(v[0], v[1], v[2]);
  const Vector3d ang = r * Vector3d(v[3], v[4], v[5]);
  return Vector6d(lin[0], lin[1], lin[2], ang[0], ang[1], ang[2]);
}

// a and aRot as the stack holds them, aRot on top: a number, the text "a"
// (the same as a), or nothing of either (then a only).
void popAccelerations(runtime::ValueStack& stack, double& a, double& aRot, double* t) {
  const std::uint32_t type = stack.empty() ? runtime::RUNTIME_VARIABLE_TYPE_NONE : stack.typeFromTop(0);
  if (runtime::isNumberType(type)) {
    aRot = stack.popFloat();
    if (t != nullptr) *t = stack.popFloat();
    a = stack.popFloat();
    return;
  }
  if (runtime::isStringType(type)) stack.popString();
  if (t != nullptr) *t = stack.popFloat();
  a = stack.popFloat();
  aRot = a;
}

runtime::TargetMotionSegment noMotion() { return runtime::TargetMotionSegment(); }

// How far joint speeds `rate` times `perRate` go beyond their limits (1 at a
// limit): the speed limits vMax and the largest change from `previous` a
// cycle allows, `step` (a limit of 0 is none).
double limitExcess(double rate, const Vector6d& perRate, const Vector6d& previous, const Vector6d& vMax,
                   const Vector6d& step) {
  double worst = 0.0;
  for (unsigned j = 0; j < 6; ++j) {
    const double qd = rate * perRate[j];
    if (vMax[j] > 0.0) worst = std::max(worst, std::fabs(qd) / vMax[j]);
    if (step[j] > 0.0) worst = std::max(worst, std::fabs(qd - previous[j]) / step[j]);
  }
  return worst;
}

}  // namespace

// The rate of a cycle: the speed steps allow the rates of [low, high]; of
// those the largest that keeps the speed limits and the cap. Where the cap
// (what the path ahead allows) lies below them, the lowest: the rate comes
// down as fast as the joints may. Where the speed limits and the steps
// allow no rate together, the rate that exceeds them least (the excess is
// convex in the rate: a ternary search finds its least).
double limitedRate(const Vector6d& perRate, const Vector6d& previous, const Vector6d& vMax, const Vector6d& step,
                   double cap) {
  double low = 0.0;
  double high = 1.0;
  double speedCap = 1.0;
  bool stepsMet = true;
  for (unsigned j = 0; j < 6; ++j) {
    const double u = perRate[j];
    if (u == 0.0) {
      if (step[j] > 0.0 && std::fabs(previous[j]) > step[j]) stepsMet = false;
      continue;
    }
    if (vMax[j] > 0.0) speedCap = std::min(speedCap, vMax[j] / std::fabs(u));
    if (step[j] > 0.0) {
      const double a = (previous[j] - step[j]) / u;
      const double b = (previous[j] + step[j]) / u;
      low = std::max(low, std::min(a, b));
      high = std::min(high, std::max(a, b));
    }
  }
  if (stepsMet && low <= high && speedCap >= low) return std::max(low, std::min({high, speedCap, cap}));
  double a = 0.0;
  double b = 1.0;
  for (int i = 0; i < kRateSearchSteps; ++i) {
    const double m1 = a + (b - a) / 3.0;
    const double m2 = b - (b - a) / 3.0;
    if (limitExcess(m1, perRate, previous, vMax, step) <= limitExcess(m2, perRate, previous, vMax, step)) {
      b = m2;
    } else {
      a = m1;
    }
  }
  return 0.5 * (a + b);
}

// ---- speedl ------------------------------------------------------------------------

speedl::speedl(const configuration::IJointConf* jointConf, const safety::Setup* safetySetup)
    : speed(MOTION_ID, jointConf), safetySetup_(safetySetup) {
  name = builtinName(ID);
  requiredArgumentCount = 2;
  optionalArgumentCount = 2;
  argumentNames = {"xd", "a", "t", "aRot"};
}

speedl::speedl(double t, const configuration::IJointConf* jointConf, const safety::Setup* safetySetup)
    : speed(0, jointConf), safetySetup_(safetySetup) {
  staged_.t = t;
  args_ = staged_;
}

void speedl::pushDefaultArguments(runtime::ValueStack& heap) {
  heap.pushFloat(-1.0);
  heap.pushString("a");
}

void speedl::popArguments(runtime::ValueStack& stack) {
  SpeedlArguments s;
  popAccelerations(stack, s.a, s.aRot, &s.t);
  if (stack.empty()) throw rex::typeNotListException("None");
  const std::uint32_t type = stack.typeFromTop(0);
  if (type == runtime::RUNTIME_VARIABLE_TYPE_LIST) {
    s.xd = stack.popList6();
  } else if (type == runtime::RUNTIME_VARIABLE_TYPE_STRUCT) {
    const runtime::struct_val value = runtime::struct_val::of(stack.fromTop(0));
    s.xd = value.getVector6("vel");
    s.frame = value.getString("frame");
    if (value.memberCount() >= 3) {
      // The struct's text is only a value of the message.
      std::ostringstream text;
      value.print(text);
      throw rex::gotAnUnexpectedKeywordArgumentException("speedl", text.str());
    }
    stack.pop();
  } else {
    throw rex::typeNotListException(runtime::getTypeName(stack.fromTop(0)));
  }
  // A speed that is not finite would reach the inverse kinematics, a time
  // or acceleration that is not a number would never end the call.
  checkFiniteGoal(s.xd, name, "xd", "");
  checkNumberArgument(s.a, name, "a");
  checkNumberArgument(s.aRot, name, "aRot");
  checkNumberArgument(s.t, name, "t");
  staged_ = s;
}

Vector6d speedl::speedInBase(const Vector6d& xd, const std::string& frame) const {
  if (frame == "base") return xd;
  dev::IRobotDevice* device = env().getRobotDevice();
  if (device == nullptr) throw rex::unknownRuntimeErrorException(name + ": no world model for frame \"" + frame + "\"");
  // An unknown name raises the world model's own exception. A frame carried
  // by the tool is taken where the arm is commanded now.
  math::Transform3d pose;
  if (device->getWorldModelState().isBelowFlange(frame)) {
    pose = device->getWorldModelFrames().getRelativePoseAt(device->getTargetJointPositions(0).toVector(), frame,
                                                           "base");
  } else {
    pose = device->getWorldModelFrames().getRelativePoseAt(frame, "base");
  }
  return rotateHalves(pose.rotation, xd);
}

void speedl::init(bool& finished) {
  startFromCurrentSetpoint(finished);
  args_ = staged_;
  trackedState_ = FrameState{};
  frameStateProvider_.reset();
  try {
    motion_control::frame_tracking::FrameTracker* tracker = findFrameTracker();
    if (tracker != nullptr && tracker->isTracking()) {
      setpoint_ = trackedStartSetpoint();
      trackedState_ = trackedFrameState();
    }
    const math::Transform3d t = tcp();
    const kinematics::Links l = links();
    startPose_ = kinematics::forwardKinematics(setpoint_.positions, t, l);
    Vector6d startSpeed = kinematics::forwardVelocity(setpoint_.positions, setpoint_.speeds, t, l);
    Vector6d xd = speedInBase(args_.xd, args_.frame);
    if (frameTracked()) {
      const math::Transform3d relative = trackedState_.pose.inverse() * startPose_;
      startSpeed = kinematics::speedInMovingFrame(trackedState_.pose, trackedState_.twist, relative, startSpeed);
      xd = rotateHalves(trackedState_.pose.rotation.transpose(), xd);
      startPose_ = relative;
    }
    initToolSpeedProfile(profile_, args_.a, args_.aRot, startSpeed, xd);
    turned_ = math::Rotation3d::identity();
    profileTime_ = 0.0;
    rate_ = 1.0;
    offProfile_ = false;
    lookahead_ = Lookahead{};
    pendingLookahead_ = Lookahead{};
    if (args_.t < 0.0) args_.t = profile_.getRampTime();
    writeSetpoint(MOTION_ID);
  } catch (...) {
    handBackTrackingAfterFailure();
    throw;
  }
}

double speedl::advance(double s, bool& finished) {
  runtime::IComputedTarget& ct = target();
  const runtime::Setpoint previous = ct.getSetpoint();
  setpoint_ = previous;
  // The cycle in which t runs out is played whole: the speed written with
  // the last setpoint has to agree with the step the position made in its
  // cycle, and nothing after the move fills the rest of it (a sleep or the
  // program's end would brake from a position that lags that speed). So the
  // move ends on the cycle boundary after t, at most one cycle later. A
  // move with no time left (t = 0) ends at once, where it started.
  double used = s;
  double tn = elapsedTime_ + s;
  // (A t of whole cycles ends on its own boundary, whatever the rounding of
  // the summed cycle times.)
  const bool ends = tn >= args_.t - kWholeCycleRounding;
  if (ends && !(args_.t > elapsedTime_)) {
    used = 0.0;
    tn = elapsedTime_;
  }
  const bool tracked = frameTracked();
  const math::Transform3d t = tcp();
  const kinematics::Links l = links();
  Candidate c;
  if (tracked) {
    // Relative to the tracked frame the profile runs as given.
    c = candidateAt(1.0, used);
    const math::Vector3d relative = c.pose.translation;
    trackedState_ = trackedFrameState();
    c.pose = trackedState_.pose * c.pose;
    solveJoints(c, setpoint_.positions);
    c.toolSpeed = kinematics::speedFromMovingFrame(relative, c.toolSpeed, trackedState_.pose, trackedState_.twist);
    if (c.status == 0) c.qd = kinematics::inverseVelocity(c.q, c.toolSpeed, t, l);
  } else {
    c = limitedCandidate(used, previous);
  }
  // A failing cycle writes nothing and keeps the robot.
  if (c.status == kIkSingular) throw rex::invKinSingularityException();
  if (c.status != 0) throw rex::invKinConvergenceException("speedl");
  setpoint_.positions = c.q;
  setpoint_.speeds = c.qd;
  setpoint_.accelerations = c.jointsStepped
                                ? c.qdd
                                : kinematics::inverseAcceleration(c.q, setpoint_.speeds, c.toolAcceleration, t, l);
  setpoint_.index = -1;
  setpoint_.targetCode = MOTION_ID;
  setpoint_.originDetail = {};
  setpoint_.modified = true;

  elapsedTime_ = tn;
  profileTime_ = c.profileTime;
  rate_ = c.rate;
  turned_ = c.turned;
  if (ends) {
    finished = true;
    unlockRobotAfterMotion(runtime::continue_motion::END_MOTION);
  }
  // One write a cycle: the last one of a tracked motion hands the tracking
  // back with it.
  if (ends && tracked) {
    writeTrackedSetpoint(trackedState_, previous, s, noMotion());
  } else {
    ct.updateSetpointPlain(setpoint_);
  }
  storeFrameSpeeds(setpoint_.positions, trackedState_);
  return used;
}

speedl::Candidate speedl::candidateAt(double rate, double used) const {
  // The rate changes evenly over the cycle: the profile advances by the
  // mean of the last rate and this one, so that the positions step with
  // the mean of the joint speeds as they change.
  return profileCandidate(profileTime_ + 0.5 * (rate_ + rate) * used, rate);
}

speedl::Candidate speedl::profileCandidate(double profileTime, double rate) const {
  return profileCandidate(profileTime, rate, profileTime_, turned_);
}

speedl::Candidate speedl::profileCandidate(double profileTime, double rate, double from,
                                           const math::Rotation3d& turned) const {
  Candidate c;
  c.rate = rate;
  c.profileTime = profileTime;
  const Vector6d d = profile_.getPos(c.profileTime);
  c.toolSpeed = profile_.getVel(c.profileTime) * rate;
  c.toolAcceleration = profile_.getAcc(c.profileTime) * (rate * rate);
  // The tool turns by the angular speed over this cycle. (The rotation
  // vector of the summed angular way would turn it at another rate than its
  // speed wherever the angular speed changes its axis.)
  c.turned = profile_.rotationBetween(from, c.profileTime) * turned;
  c.pose.rotation = c.turned * startPose_.rotation;
  c.pose.translation = startPose_.translation + Vector3d(d[0], d[1], d[2]);
  return c;
}

void speedl::solveJoints(Candidate& c, const math::Q& seed) const {
  const math::Transform3d t = tcp();
  const kinematics::Links l = links();
  c.q = kinematics::inverseKinematicsNumerical(c.pose, seed, t, l, c.status, nullptr, nullptr, kIkTolerance,
                                               kIkTolerance, kIkIterations);
  if (c.status == 0) c.qd = kinematics::inverseVelocity(c.q, c.toolSpeed, t, l);
}

void speedl::lookAhead(const math::Q& from, const Vector6d& perRateNow, const Vector6d& vMax, const Vector6d& aMax,
                       std::size_t points) {
  Lookahead& scan = pendingLookahead_;
  if (scan.count == 0) {
    scan.seed = from;
    scan.perRateNow = perRateNow;
    scan.start = profileTime_;
    scan.done = false;
    scan.turnedAt = profileTime_;
    scan.turned = turned_;
  }
  const double spacing = kLookaheadTime / kLookaheadPoints;
  for (std::size_t i = 0; i < points && !scan.done; ++i) {
    const std::size_t n = scan.count;
    const double at = scan.start + spacing * static_cast<double>(n + 1);
    Candidate c = profileCandidate(at, 1.0, scan.turnedAt, scan.turned);
    scan.turnedAt = at;
    scan.turned = c.turned;
    // Near enough for the speeds ahead: each point seeded by the one before.
    c.q = kinematics::inverseKinematicsNumerical(c.pose, scan.seed, tcp(), links(), c.status, nullptr, nullptr,
                                                 kLookaheadIkTolerance, kLookaheadIkTolerance, kLookaheadIkIterations);
    if (c.status != 0) {
      // A pose ahead that the arm cannot take: the tool is at rest there.
      scan.points[scan.count++] = LookaheadPoint{at, 0.0, Vector6d()};
      scan.done = true;
      break;
    }
    c.qd = kinematics::inverseVelocity(c.q, c.toolSpeed, tcp(), links());
    scan.seed = c.q;
    double local = 1.0;
    for (unsigned j = 0; j < 6; ++j) {
      if (vMax[j] > 0.0 && c.qd[j] != 0.0) local = std::min(local, vMax[j] / std::fabs(c.qd[j]));
      const double before = n > 0 ? scan.points[n - 1].perRate[j] : scan.perRateNow[j];
      const double change = std::fabs(c.qd[j] - before) / spacing;
      if (aMax[j] > 0.0 && change > 0.0) local = std::min(local, std::sqrt(kPathShare * aMax[j] / change));
    }
    scan.points[scan.count++] = LookaheadPoint{at, local, c.qd};
    scan.done = scan.count == scan.points.size();
  }
  if (!scan.done) return;
  // The rate may fall as fast as the rest of the acceleration limits allow
  // at the fastest joint speeds per rate ahead.
  scan.fall = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < scan.count; ++k) {
    for (unsigned j = 0; j < 6; ++j) {
      const double u = std::fabs(scan.points[k].perRate[j]);
      if (aMax[j] > 0.0 && u > 0.0) scan.fall = std::min(scan.fall, (1.0 - kPathShare) * aMax[j] / u);
    }
  }
  lookahead_ = scan;
  scan.count = 0;
}

double speedl::lookaheadCap(const math::Q& from, const Vector6d& perRateNow, const Vector6d& vMax,
                            const Vector6d& aMax) {
  // The first cycle looks at the whole path ahead; later ones each go on
  // with a few points of the next look, which replaces the last one when
  // complete. The cap follows every cycle as the tool comes nearer.
  lookAhead(from, perRateNow, vMax, aMax, lookahead_.done ? kLookaheadPointsPerCycle : kLookaheadPoints);
  double cap = 1.0;
  for (std::size_t k = 0; k < lookahead_.count; ++k) {
    const LookaheadPoint& p = lookahead_.points[k];
    const double distance = std::max(0.0, p.profileTime - profileTime_);
    const double reach =
        std::isfinite(lookahead_.fall) ? 2.0 * lookahead_.fall * distance : std::numeric_limits<double>::infinity();
    cap = std::min(cap, std::sqrt(p.local * p.local + reach));
  }
  return cap;
}

speedl::Candidate speedl::limitedCandidate(double used, const runtime::Setpoint& previous) {
  const Vector6d aMax = jointConf_ != nullptr ? jointConf_->getJointAccelerationLimits() : Vector6d();
  Candidate c = rateLimitedCandidate(used, previous, aMax);
  if (c.status == 0 && used > 0.0) keepAccelerationLimits(c, previous, aMax * kStopPeriod, used);
  return c;
}

// Near a singularity of the wrist the joint solution of the tool's speed
// can ask two nearly aligned joints for equal and opposite jumps that no
// rate of the profile mends: going on at the tool's own speed already asks
// too much of them. Where the chosen candidate asks a joint for more change
// of speed than its acceleration limit allows in a cycle, the change of the
// joint speeds from the last cycle's is scaled down (one share for all
// joints, so that the change keeps its direction in joint space) until every
// joint can follow it, and the positions step with the mean of the last and
// the new speeds. The tool then leaves its profile for these cycles: it is
// where those joints put it, and the profile's way is counted on from there
// (the start pose is moved by the deviation), so that the next cycle goes on
// from where the arm is and nothing catches up.
void speedl::keepAccelerationLimits(Candidate& c, const runtime::Setpoint& previous, const Vector6d& step,
                                    double used) {
  double share = 1.0;
  for (unsigned j = 0; j < 6; ++j) {
    const double change = std::fabs(c.qd[j] - previous.speeds[j]);
    if (step[j] > 0.0 && change > step[j]) share = std::min(share, step[j] / change);
  }
  // The first cycle back on the profile after such cycles still changes its
  // speeds by up to a cycle's limit from the scaled ones: its positions too
  // step with the mean of the two, not with the profile's way.
  const bool wasOff = offProfile_;
  offProfile_ = share < 1.0;
  if (!offProfile_ && !wasOff) return;
  const Vector6d qd = previous.speeds + (c.qd - previous.speeds) * share;
  c.q = previous.positions + (previous.speeds + qd) * (0.5 * used);
  c.qd = qd;
  c.jointsStepped = true;
  c.qdd = (qd - previous.speeds) * (1.0 / used);
  const math::Transform3d pose = kinematics::forwardKinematics(c.q, tcp(), links());
  startPose_.rotation = c.turned.transpose() * pose.rotation;
  startPose_.translation = startPose_.translation + (pose.translation - c.pose.translation);
  c.pose = pose;
  c.toolSpeed = kinematics::forwardVelocity(c.q, c.qd, tcp(), links());
}

speedl::Candidate speedl::rateLimitedCandidate(double used, const runtime::Setpoint& previous,
                                               const Vector6d& aMax) {
  const Vector6d vMax = jointSpeedLimits();
  const Vector6d step = aMax * kStopPeriod;
  const auto at = [&](double rate) {
    Candidate c = candidateAt(rate, used);
    solveJoints(c, previous.positions);
    return c;
  };
  // A cycle that does not move keeps the last rate; without limits known
  // the profile runs as given.
  if (!(used > 0.0)) return at(rate_);
  Candidate c = at(1.0);
  if (c.status != 0 || (vMax.norm() == 0.0 && aMax.norm() == 0.0)) return c;
  const double cap = lookaheadCap(previous.positions, c.qd, vMax, aMax);
  // The joint speeds scale with the rate (up to the little the pose a
  // cycle on depends on it): the rate is found on that model and taken
  // again from the speeds it gives. A pose the arm cannot take fails as it
  // is.
  for (int i = 0; i < kRateRefinements && c.status == 0; ++i) {
    const Vector6d perRate = c.qd * (1.0 / c.rate);
    const double rate = limitedRate(perRate, previous.speeds, vMax, step, cap);
    if (i == 0 && rate >= 1.0) return c;
    if (rate == c.rate) break;
    if (!(rate > 0.0)) return at(0.0);
    c = at(rate);
  }
  return c;
}

// ---- stopl -------------------------------------------------------------------------

stopl::stopl(const configuration::IJointConf* jointConf, const safety::Setup* safetySetup)
    : speedl(-1.0, jointConf, safetySetup) {
  name = builtinName(ID);
  requiredArgumentCount = 1;
  optionalArgumentCount = 1;
  argumentNames = {"a", "aRot"};
}

Vector6d speedl::jointSpeedLimits() const {
  if (safetySetup_ == nullptr) return jointConf_ != nullptr ? jointConf_->getJointSpeedLimits() : Vector6d();
  // Only read here; the setup offers its active limit set without const.
  return safety::ComplianceH5::enforcedJointSpeedLimits(jointConf_,
                                                         const_cast<safety::Setup*>(safetySetup_)->getActiveLimits());
}

void stopl::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushString("a"); }

void stopl::popArguments(runtime::ValueStack& stack) {
  SpeedlArguments s;
  popAccelerations(stack, s.a, s.aRot, nullptr);
  // A deceleration of no magnitude (or none that is a number) would never
  // stop the tool: the script ends instead, and its stop brakes the arm. A
  // negative deceleration counts as its magnitude.
  const auto refuse = [this](const char* argument, double value) {
    checkNumberArgument(value, name, argument);
    if (value != 0.0) return;
    std::ostringstream text;
    text << value;
    throw rex::invalidArgumentValueException(name, argument, text.str());
  };
  refuse("a", s.a);
  refuse("aRot", s.aRot);
  s.xd = Vector6d();
  s.t = -1.0;
  s.frame = "base";
  staged_ = s;
}

void stopl::init(bool& finished) {
  speedl::init(finished);
  args_.a = std::min(std::fabs(args_.a), kLargestDeceleration);
  args_.aRot = std::min(std::fabs(args_.aRot), kLargestRotationalDeceleration);
  previousSpeedScale_ = currentTimeScale();
  jointStopDeceleration_ = 0.0;
  if (frameTracked()) {
    const Vector6d relative =
        jointSpeedRelativeToFrame(tcp(), links(), setpoint_.positions, setpoint_.speeds, trackedState_);
    if (relative.norm() < kRestRelativeToFrame) {
      // Already at rest relative to the frame.
      unlockRobotAfterMotion(runtime::continue_motion::END_MOTION);
      writeCurrentSetpoint(MOTION_ID, noMotion());
      finished = true;
    }
  }
}

double stopl::advance(double s, bool& finished) {
  const double factor = std::max(s / kStopPeriod, kSmallestTorqueFactor);
  // stopl goes on from its own setpoint; the one it started from may have
  // been written at a lower safety scale.
  const runtime::Setpoint previous = setpoint_;
  runtime::Setpoint own = setpoint_;
  own.speeds = own.speeds * previousSpeedScale_;
  own.speeds = stopStartSpeeds(env(), own.speeds);
  previousSpeedScale_ = 1.0;
  // The arm was sent the record's positions moved along its speeds where
  // the checker re-timed the last command: the stop goes on from there.
  // Dropping that lead in this cycle would step the arm ahead of its speed.
  if (dev::IRobotDevice* device = env().getRobotDevice()) {
    own.positions = own.positions + retimedCommandOffset(*device, target(), own);
    own.speeds = noFasterThanSent(*device, target(), own.speeds);
  }
  const bool tracked = frameTracked();
  if (tracked) trackedState_ = trackedFrameState();

  LinearStopContext context = linearStopContext(env());
  context.torques = compliance().moveLimits();
  context.jointSpeedLimits = jointSpeedLimits();
  if (jointConf_ != nullptr) context.jointAccelerationLimits = jointConf_->getJointAccelerationLimits();
  context.jointStop = &jointStopDeceleration_;
  context.scale = currentTimeScale();
  setpoint_ = linearStopSetpoint(context, own, args_.a, args_.aRot, factor, trackedState_, tracked, finished);
  // The stop step spans a whole period; a stop that starts where another
  // motion ended inside the cycle advances only by the rest of it, as the
  // joint stop does, so that the cycle carries one period of motion.
  if (context.scale > 0.0) {
    setpoint_ = partOfStopStep(own, setpoint_, stopStepFraction(target(), s, context.scale), finished);
  }
  setpoint_.modified = true;
  setpoint_.targetCode = MOTION_ID;
  setpoint_.originDetail = {};
  if (finished) {
    unlockRobotAfterMotion(runtime::continue_motion::END_MOTION);
    if (tracked) {
      writeTrackedSetpoint(trackedState_, previous, s, noMotion());
      return s;
    }
  }
  target().updateSetpointPlain(setpoint_);
  return s;
}

double stopl::step(double available, bool& finished) {
  if (followsProgramStop_ && !frameTracked() && !programSlowsToRest(env())) {
    // The program runs again (resumed from its pause): the stop goes back to
    // real time from the command the arm was last sent, its positions and
    // the real speeds it went out with. After a pause that is where the
    // return to the pause point left the arm, at rest: the stop ends at
    // once. Going on from its own setpoint of the pause, it took up that
    // setpoint's motion-time speeds again and sped the arm up from rest, and
    // under a slider below 1 its part steps never counted the one that
    // reached rest as its last. Resumed while the program still paused, the
    // record's motion-time speeds times this cycle's scale are not what
    // went out either: the scale has moved since, and they would speed the
    // arm up.
    followsProgramStop_ = false;
    setpoint_ = target().getSetpoint();
    previousSpeedScale_ = currentTimeScale();
    dev::IRobotDevice* device = env().getRobotDevice();
    if (device != nullptr && !target().isUpdated()) {
      const runtime::Setpoint sent = device->getLastCommand();
      bool finite = true;
      for (unsigned j = 0; j < 6; ++j) {
        finite = finite && std::isfinite(sent.positions.getTotalAngle(j)) && std::isfinite(sent.speeds[j]);
      }
      if (finite) {
        setpoint_.positions = sent.positions;
        setpoint_.speeds = sent.speeds;
        previousSpeedScale_ = 1.0;
      }
    }
  }
  // A tracked stop ends at rest relative to its frame, which goes on
  // moving: it keeps its own time.
  if (frameTracked() || (!followsProgramStop_ && !programSlowsToRest(env()))) {
    return speed::step(available, finished);
  }
  // The program pauses or stops: as the torque-limited joint stop, the stop
  // runs in motion time from here on, its speeds scaled by the time scale,
  // so that it is at rest when the scale has run down.
  const double scale = currentTimeScale();
  runtime::Setpoint own = setpoint_;
  if (!followsProgramStop_) {
    if (!(scale > 0.0)) return speed::step(available, finished);
    own.speeds = own.speeds * (previousSpeedScale_ / scale);
    previousSpeedScale_ = 1.0;
    followsProgramStop_ = true;
  }
  bool done = false;
  if (scale > 0.0) {
    LinearStopContext context = linearStopContext(env());
    context.torques = compliance().moveLimits();
    context.jointSpeedLimits = jointSpeedLimits();
    if (jointConf_ != nullptr) context.jointAccelerationLimits = jointConf_->getJointAccelerationLimits();
    context.jointStop = &jointStopDeceleration_;
    context.scale = scale;
    const runtime::Setpoint full =
        linearStopSetpoint(context, own, args_.a, args_.aRot, 1.0, trackedState_, false, done);
    const double part = std::min(scale, 1.0) * stopStepFraction(target(), available * scale, scale);
    setpoint_ = partOfStopStep(own, full, part, done);
  } else {
    setpoint_ = own;
    setpoint_.accelerations = Vector6d();
  }
  setpoint_.index = -1;
  setpoint_.modified = true;
  setpoint_.targetCode = kScaledToolStopCode;
  setpoint_.originDetail = {};
  if (done) {
    finished = true;
    unlockRobotAfterMotion(runtime::continue_motion::END_MOTION);
  }
  target().updateSetpointPlain(setpoint_);
  return available;
}

}  // namespace builtin
