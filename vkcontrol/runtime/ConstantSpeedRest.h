#pragma once
// runtime::ConstantSpeedRest: the rest of the cycle in which a move ended at
// speed part way through (a servo call that reaches its end time inside a
// cycle). When no motion follows in that cycle, the runtime machine plays the
// time the move left unused at the speed the move ended with, so that the
// cycle's step is a whole one and agrees with its speed; from the next cycle
// on the arm brakes as after any motion that ends moving.
//
// Header-only; "RuntimeMachine" thread only.

#include "vkcontrol/runtime/IMotionRest.h"
#include "vkcontrol/runtime/Setpoint.h"

namespace runtime {

class ConstantSpeedRest : public IMotionRest {
 public:
  // The move's last setpoint and the (trajectory) time of its cycle it did
  // not use.
  void handOver(const Setpoint& last, double timeLeft) {
    last_ = last;
    left_ = timeLeft > 0.0 ? timeLeft : 0.0;
    pending_ = left_ > 0.0;
  }
  bool stepRest(double dt, Setpoint& out) override {
    if (!pending_) return false;
    pending_ = false;
    out = last_;
    out.positions = last_.positions + last_.speeds * dt;
    out.accelerations = math::Vector6d();
    out.index = -1;
    out.modified = true;
    return true;
  }
  bool hasRest() const override { return pending_; }
  double takeHandOverTimeLeft() override {
    const double left = left_;
    left_ = 0.0;
    return left;
  }

 private:
  Setpoint last_;
  double left_ = 0.0;
  bool pending_ = false;
};

}  // namespace runtime
