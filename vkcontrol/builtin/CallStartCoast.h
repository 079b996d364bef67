#pragma once
// A motion call that starts part way into a cycle that nothing has driven
// yet (the program slept up to here while the arm still moved: a blend's
// rest, a move that ended moving) would lose the part of the cycle before
// it, and the cycle's step would lag the speed it writes. The computed
// target's setpoint is first moved on at its own speeds over that part.

#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/Setpoint.h"

namespace builtin {

// Moves the computed target's setpoint on over `before` seconds of the cycle
// at `scale` (motion time per real time) when nothing has written this
// cycle's setpoint and the arm moves. True, with the setpoint moved to,
// when it did.
inline bool coastToCallStart(runtime::IComputedTarget& target, double before, double scale,
                             runtime::Setpoint& moved) {
  constexpr double kSmallestCoast = 1e-9;
  if (!(before > kSmallestCoast)) return false;
  if (target.isUpdated()) return false;
  runtime::Setpoint sp = target.getSetpoint();
  if (!(sp.speeds.norm() > 0.0)) return false;
  sp.positions = sp.positions + sp.speeds * (before * scale);
  sp.modified = true;
  target.update(sp);
  moved = sp;
  return true;
}

}  // namespace builtin
