#pragma once
// runtime::DelegatingJointMove: the joint move the run states hold for the
// move back to the pause point and for the retraction, passing every call
// to a joint move handed in later (the joint-move builtin, which the
// runtime cannot link: the start-up hands it in before the control cycle
// runs). Until one is handed in, and after it is taken back, a move
// finishes at once. The environment given to this object is given to every
// move handed in. The moves run on the runtime thread; the hand-over may come
// from another thread while no move runs (the pointer is atomic).
// Header-only.

#include <atomic>

#include "vkcontrol/runtime/IJointMove.h"

namespace runtime {

class DelegatingJointMove final : public IJointMove {
 public:
  // The move that does the work (not owned; null: finish at once).
  void setTarget(IJointMove* move) {
    if (move != nullptr) move->setEnvironment(environment_);
    target_.store(move, std::memory_order_release);
  }
  IJointMove* getTarget() const { return target_.load(std::memory_order_acquire); }

  // Before any move is handed in (the run states call it at construction).
  void setEnvironment(IRuntimeEnvironment* environment) override {
    environment_ = environment;
    if (IJointMove* move = getTarget()) move->setEnvironment(environment);
  }
  void configure(const math::Q& target, double acceleration, double speed, double time,
                 double blendRadius) override {
    if (IJointMove* move = getTarget()) move->configure(target, acceleration, speed, time, blendRadius);
  }
  bool start() override {
    IJointMove* move = getTarget();
    return move == nullptr || move->start();
  }
  bool step(double dt) override {
    IJointMove* move = getTarget();
    return move == nullptr || move->step(dt);
  }
  void release() override {
    if (IJointMove* move = getTarget()) move->release();
  }

 private:
  std::atomic<IJointMove*> target_{nullptr};
  IRuntimeEnvironment* environment_ = nullptr;
};

}  // namespace runtime
