#pragma once
// runtime::IMotionRest: the rest of a move that ended while still moving and
// keeps its own trajectory to rest (a process move that ends on its blend
// radius). The move registers it with the computed target after its last
// write; when no motion follows, the runtime machine plays it to its end,
// where the arm stands at the move's target. Any other write of the computed
// target forgets it.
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
};

}  // namespace runtime
