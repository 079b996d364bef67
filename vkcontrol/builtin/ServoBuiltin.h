#pragma once
// builtin::servo: the base of the streaming builtins (servoj, servoc,
// servol). A script calls them again and again, each call giving the next
// target a short time ahead, and each call holds the robot only for that
// short time. Nothing is planned in advance: every cycle the derived advance
// computes the next setpoint from the computed target's last setpoint and
// the call's target.
//
// The base supplies:
//   - the start shared by the family: freedrive refusal, robot lock, the
//     current setpoint as the start state;
//   - the per-cycle step: the cycle time scaled by the safety time scale
//     goes to the derived advance, and the time used is scaled back (a
//     scale of 0, or no number, uses the whole cycle and advances nothing,
//     so that no 0/0 reaches the script thread's time keeping);
//   - the release of the robot that leaves another thread's lock alone.
//
// One object serves every script thread of a program: each builtin pops a
// call's arguments into a staging record and takes them over only once that
// call holds the robot, so a refused call never changes the running one.
//
// Runs in the runtime thread inside the calling script thread's step; no
// lock is taken and nothing is allocated per cycle.

#include <cstdint>
#include <iosfwd>

#include "math/Transform3d.h"
#include "vkcontrol/builtin/MoveBuiltin.h"
#include "vkcontrol/kinematics/Links.h"
#include "vkcontrol/runtime/Setpoint.h"
#include "vkcontrol/runtime/vm/Builtin.h"

namespace configuration {
class IJointConf;
class IToolConf;
}  // namespace configuration

namespace builtin {

class servo : public runtime::builtin_fun {
 public:
  ~servo() override = default;

  double step(double available, bool& finished) override;
  // The streaming builtins go on while the program lock is missed.
  bool runsWithoutLock() const override { return true; }
  // The name followed by "()".
  void print(std::ostream& out) const override;

  // Advances by the scaled dt; returns the scaled time used.
  virtual double advance(double dt, bool& finished) = 0;
  // Whether a call that starts inside a cycle nothing has driven yet first
  // moves the setpoint on at its speed over the part of the cycle before it
  // (see step); true for the builtins that go on from the last setpoint
  // every cycle rather than from a plan made at the start.
  virtual bool coastsToCallStart() const { return false; }

  const runtime::Setpoint& getCurrentSetpoint() const { return setpoint_; }
  double getElapsedTime() const { return elapsedTime_; }

  // The compliance seam (the cycle's time scale); null returns to the
  // environment's checker.
  void setMoveCompliance(IMoveCompliance* compliance) { complianceOverride_ = compliance; }

 protected:
  servo(const configuration::IJointConf* jointConf, const configuration::IToolConf* toolConf);

  // Freedrive refusal, robot lock, start state; resets the elapsed time.
  void startFromCurrentSetpoint(bool& finished);
  // The computed target's positions, speeds and accelerations into the
  // builtin's setpoint, segment index -1.
  void copyCurrentSetpoint();
  // For a call that plans from where it starts: when it starts inside a
  // cycle nothing has driven yet, the computed target's setpoint is moved on
  // at its speed over the part of the cycle before the call, and the
  // builtin's setpoint copied again, so that the plan starts where the arm
  // is at the call and the cycle's step agrees with its speed.
  void startAtCallTime();
  // Stamps the motion id (the three integers after it zero), marks the
  // setpoint modified and hands it to the computed target.
  void writeSetpoint(std::int32_t motionId);
  // Releases the robot when the calling thread (or no thread) holds it.
  void releaseRobot(std::int32_t continueMotionState);

  runtime::IRuntimeEnvironment& env() const;
  runtime::IComputedTarget& target() const;
  kinematics::CalibLinks calibratedLinks() const;
  double timeScale();

  const configuration::IJointConf* jointConf_;
  const configuration::IToolConf* toolConf_;
  double elapsedTime_ = 0.0;
  runtime::Setpoint setpoint_;

 private:
  // Moves the computed target's setpoint on at its speed over the part of
  // the cycle before a call that starts inside it (real time `before`,
  // motion time before * scale), when nothing has written it this cycle.
  void coastToCallStart(double before, double scale);

  bool firstStep_ = false;
  IMoveCompliance* complianceOverride_ = nullptr;
  CheckerMoveCompliance checkerCompliance_;
};

}  // namespace builtin
