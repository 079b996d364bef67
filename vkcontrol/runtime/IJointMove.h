#pragma once
// A joint move the runtime itself runs, outside any script: the move back
// to the pause point and the retraction after a position-deviation stop.
// The joint-move builtin implements it; the object is built once at
// start-up and reused for every move, so nothing is allocated in the
// control cycle. Header-only.

#include "math/Q.h"

namespace runtime {

class IRuntimeEnvironment;

class IJointMove {
 public:
  virtual ~IJointMove() = default;
  // The environment the move runs in (not owned).
  virtual void setEnvironment(IRuntimeEnvironment* environment) = 0;
  // Sets the move up afresh: the joint target and the four move parameters
  // in the order of the joint move's parameter operation: acceleration
  // (rad/s^2), speed (rad/s), time (s) and blend radius (m).
  virtual void configure(const math::Q& target, double acceleration, double speed, double time,
                         double blendRadius) = 0;
  // Starts the configured move; true when it finished at once.
  virtual bool start() = 0;
  // One control cycle of dt seconds; true when the move has finished.
  virtual bool step(double dt) = 0;
  // Ends the move wherever it is (its abort).
  virtual void release() = 0;
};

}  // namespace runtime
