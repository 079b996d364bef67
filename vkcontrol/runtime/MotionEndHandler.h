#pragma once
// runtime::MotionEndHandler: what the runtime machine commands in a cycle in
// which no motion builtin drives the arm while the arm still moves.
//
// - A move that handed its rest over to the blend builder (the pending mark
//   set) and found no move to blend into: the handler takes the stored rest
//   of the trajectory, clears the pending mark and plays the rest to its end,
//   where the arm stands at the move's target. Its time runs with the cycle's
//   time scale, so a lowered speed slider or a stopping program slows it as
//   it slows the moves.
// - A move that left a rest of its own (IMotionRest, registered with the
//   computed target) and found no move to follow: the handler plays that
//   rest to its end, from the part of the hand-over cycle the move left
//   unused on.
// - Any other motion that ends with speed (a servo stream that stops, a speed
//   move at the end of a program, a program stopped during a move): the
//   handler brakes from the last commanded setpoint within the joint
//   acceleration limits until the arm stands.
//
// A move that hands its rest over part way through a cycle leaves the rest of
// that cycle's time unused when no move follows in the same cycle; the
// handler then plays the rest from that cycle on, so that the cycle's step
// is a whole one.
//
// A rest being played waits while the program is paused and returns to the
// pause point, and is played on once the program runs again (the runtime
// machine's motion-end stage keeps it over the pause).
//
// A command that went out in place of the handler's setpoint (a position
// limit's stop continues the arm from the device's target for a cycle)
// leaves the computed target holding the handler's record: the handler then
// brakes from the command the arm was sent, never from its own record.
//
// A builtin that writes the computed target takes over at once. Positions
// and speeds of every setpoint the handler writes agree: each position step
// is the one the setpoint's speeds give.
//
// "RuntimeMachine" thread only; nothing allocated per cycle.

#include <cstdint>

#include "math/Transform3d.h"
#include "vkcontrol/kinematics/Links.h"
#include "vkcontrol/runtime/IMotionRest.h"
#include "vkcontrol/runtime/Setpoint.h"
#include "vkcontrol/trajectory/TrajectorySegmentVariant.h"

namespace trajectory {
class BlendTrajectoryH5;
}
namespace motion_control {
class BrakingHandler;
}

namespace runtime {

class MotionEndHandler {
 public:
  // Target codes of the handler's setpoints. The rest is scaled in time like
  // a move; the braking code is the decelerating stop's, never scaled.
  static constexpr std::int32_t REST_CODE = 73;
  static constexpr std::int32_t BRAKING_CODE = 13;
  // A handed-over rest is played only when it starts where the arm was
  // commanded; farther than this (rad, per joint) the arm brakes instead.
  static constexpr double REST_START_TOLERANCE = 1e-6;
  // Speeds up to this count as standing (rad/s).
  static constexpr double REST_SPEED = 1e-9;

  enum class Mode { IDLE, PLAYING, PLAYING_MOVE_REST, BRAKING };

  struct Input {
    // A motion builtin (or a run state's own motion) wrote this cycle's
    // setpoint; a plain hold of the last target does not count.
    bool driven = false;
    // A handed-over rest may be started (the program runs).
    bool mayPlayRest = false;
    // The cycle's time scale (0 to 1).
    double timeScale = 1.0;
    // The last commanded setpoint: positions and (scaled) speeds.
    math::Q lastPositions;
    math::Vector6d lastSpeeds;
    // The computed target: this cycle's record (as a builtin left it) and
    // the last cycle's positions.
    Setpoint current;
    math::Q previousPositions;
    // The rest a move registered with the computed target, or null.
    IMotionRest* moveRest = nullptr;
  };

  explicit MotionEndHandler(motion_control::BrakingHandler& braking, double period = 0.002)
      : braking_(braking), period_(period) {}

  // True when the handler commands this cycle; `out` is then its setpoint
  // (modified set, index -1).
  bool step(const Input& in, trajectory::BlendTrajectoryH5& blend, Setpoint& out);
  // Forgets a rest being played (a new program, a protective stop).
  void reset() {
    mode_ = Mode::IDLE;
    wrote_ = false;
  }
  Mode mode() const { return mode_; }
  // A rest (handed over or the move's own) is being played.
  bool isPlaying() const { return mode_ == Mode::PLAYING || mode_ == Mode::PLAYING_MOVE_REST; }

 private:
  bool stepMode(const Input& in, trajectory::BlendTrajectoryH5& blend, Setpoint& out);
  bool startRest(trajectory::BlendTrajectoryH5& blend, const math::Q& from);
  bool takeOverFreshHandOver(const Input& in, trajectory::BlendTrajectoryH5& blend, Setpoint& out);
  bool playRest(const Input& in, Setpoint& out);
  bool brake(const Input& in, Setpoint& out);
  bool playMoveRest(const Input& in, Setpoint& out);

  motion_control::BrakingHandler& braking_;
  double period_;
  Mode mode_ = Mode::IDLE;
  trajectory::TrajectorySegmentVariant rest_;
  double t_ = 0.0;
  math::Transform3d tcp_;
  kinematics::Links links_;
  Setpoint previous_;
  // The setpoint the handler wrote in the last cycle (when it wrote one).
  Setpoint written_;
  bool wrote_ = false;
};

}  // namespace runtime
