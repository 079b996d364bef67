#pragma once
// runtime::IMotionRest: the rest of a move that ended while still moving and
// keeps its own trajectory to rest (a process move that ends on its blend
// radius). The move registers it with the computed target after its last
// write; when no motion follows, the runtime machine plays it to its end,
// where the arm stands at the move's target. Any other write of the computed
// target forgets it.
//
// A move may register a rest whose costly part of the plan is still to be
// done (most hand-overs are taken over by the next move in the same cycle,
// and the plan would be thrown away): the runtime resolves the registered
// rest (resolve()) before it reads it, and plays the one that gives, or
// none.
//
// Header-only; "RuntimeMachine" thread only.

#include "vkcontrol/runtime/Setpoint.h"

namespace runtime {

class IMotionRest {
 public:
  virtual ~IMotionRest() = default;
  // Plays dt (trajectory time) more of the rest into `out` (modified set,
  // index -1; zero speeds at the end). False when nothing is left.
  virtual bool stepRest(double dt, Setpoint& out) = 0;
  // True while the rest has time left to play.
  virtual bool hasRest() const = 0;
  // The trajectory time of the hand-over cycle that the move did not use;
  // given once (0 afterwards).
  virtual double takeHandOverTimeLeft() = 0;
  // The rest to play in this one's place: this one (a rest planned whole),
  // another, or null (none: the plan left nothing to play). Finishes a plan
  // that was left for the first use; the same answer every later time.
  virtual IMotionRest* resolve() { return this; }
};

}  // namespace runtime
