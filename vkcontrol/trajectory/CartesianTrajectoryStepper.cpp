/*
 * Turns a Cartesian trajectory into joint setpoints one cycle at a time, in two ways. The first
 * stepper solves the inverse kinematics for the pose at the new time, seeded with the current
 * joints, and can take over a solution that prepareStep computed ahead. The other, CLIK,
 * integrates joint speeds and corrects the drift with feedback from the pose error of the step
 * before. Both advance their own clock by dt, derive accelerations from the change in joint speed,
 * and therefore depend on being called once per cycle in time order.
 */
#include "vkcontrol/trajectory/CartesianTrajectoryStepper.h"

#include <algorithm>
#include <cstring>

#include "vkcontrol/kinematics/InverseKinematics.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/trajectory/MovingFrame.h"

namespace trajectory {

namespace {

math::Vector3d positionOf(const math::Vector6d& pose) { return math::Vector3d(pose[0], pose[1], pose[2]); }

constexpr double kStepTolerance = 1e-10;
constexpr int kStepIterations = 15;

// The key covers every input of the position solve, including tolerance and iteration count.
// solveJoints must use the same constants, or a stored result could be taken for a solve with
// other settings.
kinematics::InverseKinematicsMemo::Key solveKey(const math::Transform3d& target, const math::Q& seed,
                                                const math::Transform3d& tcp, const kinematics::Links& links) {
  return kinematics::InverseKinematicsMemo::makeKey(target, seed, tcp, links, kStepTolerance, kStepTolerance,
                                                    kStepIterations);
}

// The joints of the target near the seed and their speeds for the tool
// velocity; the solver's best result is used whatever its status.
void solveJoints(const math::Transform3d& target, const math::Vector6d& velocity, const math::Q& seed,
                 const math::Transform3d& tcp, const kinematics::Links& links, math::Q& positions,
                 math::Vector6d& speeds) {
  int32_t status = 0;
  positions = kinematics::inverseKinematics(target, seed, tcp, links, status, true, nullptr, nullptr, kStepTolerance,
                                            kStepTolerance, kStepIterations);
  speeds = kinematics::inverseVelocity(positions, velocity, tcp, links);
}

}  // namespace

// A prepared result is used only if target, seed, tool, links and velocity all match those it was
// computed from; otherwise the solve runs now. A wrong forecast therefore costs time but does not
// change the setpoint.
void InverseKinematicsCartesianTrajectoryStepper::solve(double dt, JointSetpoint& setpoint,
                                                        const math::Transform3d& target,
                                                        const math::Vector6d& velocity, const math::Transform3d& tcp,
                                                        const kinematics::Links& links) {
  PreparedSolve& p = prepared_;
  if (p.valid && kinematics::InverseKinematicsMemo::sameKey(p.key, solveKey(target, setpoint.positions, tcp, links)) &&
      std::memcmp(&p.velocity, &velocity, sizeof velocity) == 0) {
    setpoint.positions = p.positions;
    setpoint.speeds = p.speeds;
  } else {
    // The setpoint's positions are both seed and output. This works because the solver has
    // returned before the result is assigned, and the seed is not read again.
    solveJoints(target, velocity, setpoint.positions, tcp, links, setpoint.positions, setpoint.speeds);
  }
  // A prepared result serves one step at most, whether or not it matched.
  p.valid = false;
  // Backward difference over one cycle: a joint going from 0.10 to 0.12 rad/s in 0.002 s gives 10
  // rad/s^2. It divides by dt, which is why the step methods return early on 0, and it must come
  // before previousSpeeds_ is overwritten.
  setpoint.accelerations = (setpoint.speeds - previousSpeeds_) / dt;
  previousSpeeds_ = setpoint.speeds;
}

// Works out the next step() without touching the clock, the setpoint or previousSpeeds_. It pays
// off when step() follows with the same dt and the same setpoint positions, since these determine
// the target and the seed in the key.
void InverseKinematicsCartesianTrajectoryStepper::prepareStep(double dt, const JointSetpoint& setpoint,
                                                              const math::Transform3d& tcp,
                                                              const kinematics::Links& links) {
  if (dt == 0.0) return;
  // The clock as step() advances it.
  double t = t_;
  t += dt;
  const math::Transform3d target(trajectory_->getPose(t));
  PreparedSolve& p = prepared_;
  p.velocity = trajectory_->getVel(t);
  p.key = solveKey(target, setpoint.positions, tcp, links);
  solveJoints(target, p.velocity, setpoint.positions, tcp, links, p.positions, p.speeds);
  p.valid = true;
}

void InverseKinematicsCartesianTrajectoryStepper::step(double dt, JointSetpoint& setpoint,
                                                       const math::Transform3d& tcp,
                                                       const kinematics::Links& links) {
  if (dt == 0.0) return;
  t_ += dt;
  const math::Transform3d target(trajectory_->getPose(t_));
  const int phase = trajectory_->getPhase(t_);
  solve(dt, setpoint, target, trajectory_->getVel(t_), tcp, links);
  setpoint.index = phase;
}

// Pose and velocity are both carried from the moving frame into the world before solving. Unlike
// step(), this leaves setpoint.index as it was.
void InverseKinematicsCartesianTrajectoryStepper::stepInMovingFrame(double dt, JointSetpoint& setpoint,
                                                                    const math::Transform3d& tcp,
                                                                    const kinematics::Links& links,
                                                                    const math::Transform3d& frame,
                                                                    const math::Vector6d& frameSpeed) {
  if (dt == 0.0) return;
  t_ += dt;
  const math::Vector6d pose = trajectory_->getPose(t_);
  const math::Transform3d target = frame * math::Transform3d(pose);
  const math::Vector6d velocity =
      kinematics::speedFromMovingFrame(positionOf(pose), trajectory_->getVel(t_), frame, frameSpeed);
  solve(dt, setpoint, target, velocity, tcp, links);
}

// Joint speeds that follow the trajectory at time tau from joints q: the trajectory's velocity
// seen in the world, plus the correction u, mapped through the inverse velocity kinematics.
math::Vector6d ClikIntegrator::derivative(double tau, const math::Vector6d& q, const math::Vector6d& u,
                                          const math::Transform3d& tcp, const kinematics::Links& links) const {
  const math::Vector6d p = trajectory->getPose(tau);
  const math::Vector6d v = trajectory->getVel(tau);
  const math::Vector6d world = kinematics::speedFromMovingFrame(positionOf(p), v, frame, frameSpeed) + u;
  return kinematics::inverseVelocity(math::Q(q), world, tcp, links);
}

// One classical fourth-order Runge-Kutta step with weights 1/6, 1/3, 1/3, 1/6. The correction u is
// held constant over its stages.
const math::Vector6d& ClikIntegrator::integrate(double h, const math::Vector6d& u, const math::Transform3d& tcp,
                                                const kinematics::Links& links) {
  // Only the first call computes k1 here. Later calls reuse the slope evaluated at the end of the
  // step before, which saves one evaluation and carries the u of that earlier call.
  if (k1Pending) {
    k1 = derivative(time, y, u, tcp, links);
    k1Pending = false;
  }
  k2 = derivative(time + h / 2.0, y + k1 * (h / 2.0), u, tcp, links);
  k3 = derivative(time + h / 2.0, y + k2 * (h / 2.0), u, tcp, links);
  k4 = derivative(time + h, y + k3 * h, u, tcp, links);
  y = y + k1 * (h / 6.0) + k2 * (h / 3.0) + k3 * (h / 3.0) + k4 * (h / 6.0);
  time = time + h;
  // This slope at the new time and joints is also what advance() reads as the setpoint's joint
  // speeds, so it must follow the updates of y and time.
  k1 = derivative(time, y, u, tcp, links);
  return y;
}

CLIK::CLIK(const CartesianTrajectory* trajectory, double t0, const math::Q& q0, const math::Vector6d& qd0,
           const math::Rotation3d& Kp, const math::Rotation3d& Ko)
    : trajectory_(trajectory), t_(t0), previousSpeeds_(qd0), integrator_(trajectory, t0, q0.toVector()) {
  // Kp fills the block acting on the position error and Ko the one acting on the orientation
  // error, so neither loop writes a coupling between the two.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      K_(r, c) = Kp(r, c);
      K_(r + 3, c + 3) = Ko(r, c);
    }
}

math::Vector6d CLIK::feedback() const {
  math::Vector6d u = K_ * e_;
  // Each component is limited on its own, so a large error in one axis does not scale down the
  // correction in the others.
  for (double& x : u) x = std::clamp(x, -kFeedbackLimit, kFeedbackLimit);
  return u;
}

math::Vector6d CLIK::poseError(const math::Vector6d& desired, const math::Vector6d& actual) {
  math::Vector6d e;
  math::Vector3d c1, c2;
  for (int i = 0; i < 3; ++i) {
    e[i] = desired[i] - actual[i];
    c1[i] = -desired[i + 3] - actual[i + 3];
    c2[i] = desired[i + 3] - actual[i + 3];
  }
  // Near half a turn, opposite rotation vectors describe almost the same orientation. For desired
  // 3.14 and actual -3.14 about one axis the plain difference is 6.28, while the flipped one is 0
  // and is chosen.
  const math::Vector3d& r = c1.norm() < c2.norm() ? c1 : c2;
  for (int i = 0; i < 3; ++i) e[i + 3] = r[i];
  return e;
}

// Expects t_ to be advanced already and desired to be the world pose at that time. The feedback is
// taken first, from the error the previous call left in e_; the error of the new joints is stored
// for the next call.
void CLIK::advance(double dt, JointSetpoint& setpoint, const math::Transform3d& tcp, const kinematics::Links& links,
                   const math::Vector6d& desired, bool writePhase) {
  const math::Vector6d u = feedback();
  const math::Vector6d& y = integrator_.integrate(dt, u, tcp, links);
  setpoint.positions = setpoint.positions.unwrapNear(y);
  setpoint.speeds = integrator_.k1;
  setpoint.accelerations = (setpoint.speeds - previousSpeeds_) / dt;
  if (writePhase) setpoint.index = trajectory_->getPhase(t_);
  const math::Vector6d actual = kinematics::forwardKinematicsPose(setpoint.positions, tcp, links);
  e_ = poseError(desired, actual);
  previousSpeeds_ = setpoint.speeds;
}

void CLIK::step(double dt, JointSetpoint& setpoint, const math::Transform3d& tcp, const kinematics::Links& links) {
  if (dt == 0.0) return;
  t_ += dt;
  advance(dt, setpoint, tcp, links, trajectory_->getPose(t_), true);
}

void CLIK::stepInMovingFrame(double dt, JointSetpoint& setpoint, const math::Transform3d& tcp,
                             const kinematics::Links& links, const math::Transform3d& frame,
                             const math::Vector6d& frameSpeed) {
  t_ += dt;
  if (dt == 0.0) return;
  // The frame has to reach the integrator before advance(), because derivative() reads it at each
  // stage; the desired pose below uses the same frame, so that the error compares world poses.
  integrator_.frame = frame;
  integrator_.frameSpeed = frameSpeed;
  const math::Vector6d desired = (frame * math::Transform3d(trajectory_->getPose(t_))).toPose();
  advance(dt, setpoint, tcp, links, desired, false);
}

}  // namespace trajectory
