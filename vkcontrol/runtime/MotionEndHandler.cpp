#include "vkcontrol/runtime/MotionEndHandler.h"

#include <algorithm>
#include <cmath>

#include "vkcontrol/kinematics/InverseKinematics.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/motion_control/BrakingHandler.h"
#include "vkcontrol/trajectory/BlendTrajectoryH5.h"

namespace runtime {

namespace {

constexpr std::size_t kJointSegment = 1;
constexpr std::size_t kCartesianSegment = 2;

bool isMoving(const math::Vector6d& qd) {
  for (unsigned j = 0; j < 6; ++j) {
    if (!(std::fabs(qd[j]) <= MotionEndHandler::REST_SPEED)) return true;
  }
  return false;
}

bool isFinite(const math::Vector6d& v) {
  for (unsigned j = 0; j < 6; ++j) {
    if (!std::isfinite(v[j])) return false;
  }
  return true;
}

// The joint state of the rest at time t: positions near `near`, speeds and
// accelerations. False when the rest gives no finite state there.
bool sampleRest(const trajectory::TrajectorySegmentVariant& rest, double t, const math::Q& near,
                const math::Transform3d& tcp, const kinematics::Links& links, math::Q& q, math::Vector6d& qd,
                math::Vector6d& qdd) {
  if (rest.index() == kJointSegment) {
    const auto& joint = rest.getAs<trajectory::JointTrajectorySegment>();
    const math::Vector6d p = joint.getPos(t);
    qd = joint.getVel(t);
    qdd = joint.getAcc(t);
    if (!isFinite(p) || !isFinite(qd) || !isFinite(qdd)) return false;
    q = math::Q(p);
    return true;
  }
  if (rest.index() == kCartesianSegment) {
    const auto& cartesian = rest.getAs<trajectory::CartTrajectorySegment>();
    const math::Vector6d pose = cartesian.getPose(t);
    if (!isFinite(pose)) return false;
    std::int32_t status = 0;
    q = kinematics::inverseKinematics(math::Transform3d(pose), near, tcp, links, status, true, nullptr, nullptr,
                                      1e-10, 1e-10, 15);
    qd = kinematics::inverseVelocity(q, cartesian.getVel(t), tcp, links);
    qdd = math::Vector6d();
    return isFinite(q.toVector()) && isFinite(qd);
  }
  return false;
}

bool sameRecord(const Setpoint& a, const Setpoint& b) {
  return a.targetCode == b.targetCode && a.positions == b.positions && a.speeds == b.speeds;
}

}  // namespace

bool MotionEndHandler::step(const Input& in, trajectory::BlendTrajectoryH5& blend, Setpoint& out) {
  // The computed target still holds what this handler wrote last cycle, yet
  // the command that went out was another one (a position limit's stop
  // continued the arm from the device's target instead): no builtin has
  // written since, and the arm has left the rest's path. What it was sent is
  // where it is: it brakes from there. Taking the handler's own record for a
  // builtin's would send it again, a step back along the arm's speeds.
  const bool ownRecord = wrote_ && sameRecord(in.current, written_);
  wrote_ = false;
  bool commanded;
  if (ownRecord && in.driven) {
    blend.clearBlendPending();
    mode_ = Mode::BRAKING;
    commanded = brake(in, out);
  } else {
    commanded = stepMode(in, blend, out);
  }
  if (commanded) {
    written_ = out;
    wrote_ = true;
  }
  return commanded;
}

bool MotionEndHandler::stepMode(const Input& in, trajectory::BlendTrajectoryH5& blend, Setpoint& out) {
  // A move's rest starts while the program runs or stops; one already being
  // played goes on while the program pauses, slowed by the time scale.
  if (in.moveRest != nullptr && (in.mayPlayRest || mode_ == Mode::PLAYING_MOVE_REST)) {
    if (playMoveRest(in, out)) return true;
    if (in.driven) {
      mode_ = Mode::IDLE;
      return false;
    }
  }
  if (in.driven) {
    mode_ = Mode::IDLE;
    return in.mayPlayRest && blend.isBlendPending() && takeOverFreshHandOver(in, blend, out);
  }
  if (mode_ == Mode::IDLE && in.mayPlayRest && blend.isBlendPending() && startRest(blend, in.lastPositions)) {
    mode_ = Mode::PLAYING;
  }
  if (mode_ == Mode::PLAYING) {
    if (playRest(in, out)) return true;
    mode_ = Mode::IDLE;
  }
  if (!isMoving(in.lastSpeeds)) {
    mode_ = Mode::IDLE;
    return false;
  }
  // A rest that is not played is no blend candidate any more: the arm
  // leaves the stored state.
  blend.clearBlendPending();
  mode_ = Mode::BRAKING;
  return brake(in, out);
}

bool MotionEndHandler::takeOverFreshHandOver(const Input& in, trajectory::BlendTrajectoryH5& blend, Setpoint& out) {
  // Fresh: the builtin's record of this cycle is the rest's first state (a
  // move that took the blend over would have written a later one).
  const trajectory::TrajectorySegmentVariant& first = blend.getFirstSegment();
  if (first.index() != kJointSegment && first.index() != kCartesianSegment) return false;
  if (blend.getTrackedFrame().has_value()) return false;
  math::Q q;
  math::Vector6d qd, qdd;
  if (!sampleRest(first, 0.0, in.current.positions, blend.getTcp(), blend.getKinematics(), q, qd, qdd)) {
    return false;
  }
  const math::Vector6d here = in.current.positions.toVector();
  const math::Vector6d start = q.toVector();
  for (unsigned j = 0; j < 6; ++j) {
    if (!(std::fabs(start[j] - here[j]) <= 1e-9)) return false;
  }
  // The trajectory time the move used of this cycle, from its step along
  // the fastest joint; the rest of the cycle's (scaled) time is played now.
  unsigned fastest = 0;
  for (unsigned j = 1; j < 6; ++j) {
    if (std::fabs(qd[j]) > std::fabs(qd[fastest])) fastest = j;
  }
  const double scale = std::clamp(in.timeScale, 0.0, 1.0);
  if (!(scale > 0.0)) return false;
  // The move's speed changed over the part it used (a move that brakes into
  // its blend): the mean of the speed the cycle began with and the one it
  // handed over at, which is exact for a constant acceleration.
  const double began = in.lastSpeeds[fastest] / scale;
  const double speed = std::isfinite(began) && began * qd[fastest] > 0.0 ? 0.5 * (began + qd[fastest]) : qd[fastest];
  if (!(std::fabs(speed) > 1e-6)) return false;
  const double used = (here[fastest] - in.previousPositions.toVector()[fastest]) / speed;
  const double left = period_ * scale - used;
  if (!(left > 1e-9) || !(left < period_ * scale)) return false;
  if (!startRest(blend, in.current.positions)) return false;
  previous_.positions = in.previousPositions;
  t_ = left - period_ * scale;  // playRest adds one cycle's time
  if (!playRest(in, out)) {
    mode_ = Mode::IDLE;
    return false;
  }
  mode_ = t_ < rest_.get().getDuration() ? Mode::PLAYING : Mode::IDLE;
  return true;
}

bool MotionEndHandler::startRest(trajectory::BlendTrajectoryH5& blend, const math::Q& from) {
  // The rest is no longer a blend candidate: a move that comes later starts
  // from where the rest has brought the arm.
  blend.clearBlendPending();
  const trajectory::TrajectorySegmentVariant& first = blend.getFirstSegment();
  if (first.index() != kJointSegment && first.index() != kCartesianSegment) return false;
  // A rest relative to a moving frame is not replayed here: the frame goes
  // on moving. The arm brakes instead.
  if (blend.getTrackedFrame().has_value()) return false;
  rest_ = first;
  tcp_ = blend.getTcp();
  links_ = blend.getKinematics();
  t_ = 0.0;
  math::Q q;
  math::Vector6d qd, qdd;
  if (!sampleRest(rest_, 0.0, from, tcp_, links_, q, qd, qdd)) return false;
  const math::Vector6d start = q.toVector();
  const math::Vector6d last = from.toVector();
  for (unsigned j = 0; j < 6; ++j) {
    if (!(std::fabs(start[j] - last[j]) <= REST_START_TOLERANCE)) return false;
  }
  previous_.positions = from;
  previous_.speeds = qd;
  return true;
}

bool MotionEndHandler::playRest(const Input& in, Setpoint& out) {
  const double duration = rest_.get().getDuration();
  const double scale = std::clamp(in.timeScale, 0.0, 1.0);
  t_ = std::min(duration, t_ + period_ * scale);
  math::Q q;
  math::Vector6d qd, qdd;
  if (!sampleRest(rest_, t_, previous_.positions, tcp_, links_, q, qd, qdd)) return false;
  const bool end = t_ >= duration;
  if (end) qd = math::Vector6d();
  if (rest_.index() == kCartesianSegment || end) qdd = (qd - previous_.speeds) / period_;
  out = Setpoint();
  out.positions = q;
  out.speeds = qd;
  out.accelerations = qdd;
  out.index = -1;
  out.targetCode = REST_CODE;
  out.modified = true;
  previous_ = out;
  if (end) mode_ = Mode::IDLE;
  return true;
}

bool MotionEndHandler::playMoveRest(const Input& in, Setpoint& out) {
  IMotionRest& rest = *in.moveRest;
  // In the hand-over cycle the time the move left unused, later whole
  // (scaled) cycles.
  const double dt = in.driven ? rest.takeHandOverTimeLeft() : period_ * std::clamp(in.timeScale, 0.0, 1.0);
  if (in.driven && !(dt > 0.0)) return false;
  if (!rest.stepRest(dt, out)) return false;
  mode_ = rest.hasRest() ? Mode::PLAYING_MOVE_REST : Mode::IDLE;
  return true;
}

bool MotionEndHandler::brake(const Input& in, Setpoint& out) {
  Setpoint last;
  last.positions = in.lastPositions;
  last.speeds = in.lastSpeeds;
  last.targetCode = BRAKING_CODE;
  out = braking_.computeBrakingSetpoint(last, 1.0, false);
  out.index = -1;
  out.targetCode = BRAKING_CODE;
  out.originDetail = {0, 0, 0};
  out.modified = true;
  if (!isMoving(out.speeds)) mode_ = Mode::IDLE;
  return true;
}

}  // namespace runtime
