#pragma once
// runtime::RetractionHandler: after the joint position deviation handler
// stopped the arm because it deviated from the commanded joint positions,
// the run states pass through Retracting, in which the arm makes one short,
// fast joint move from where it stands to the retraction target the
// deviation handler computed. This object performs that move, one step per
// control cycle. It is owned by the runtime state data, which prepares it
// when Retracting is entered.
//
// Phases: 1 ready to start, 2 moving, 3 finished (reported by the next
// step). A retraction ends early, as if it had reached its target, when the
// safety system goes to violation or fault or the compliance time scale
// drops to zero while it moves.
//
// "RuntimeMachine" thread only; the move object is built once and reused,
// so nothing is allocated in the cycle.

#include <cstdint>
#include <memory>

#include "math/Q.h"
#include "utility/NonCopyable.h"
#include "vkcontrol/runtime/IJointMove.h"

namespace runtime {

class IRuntimeEnvironment;

class IRetractionHandler : public utility::NonCopyable {
 public:
  virtual ~IRetractionHandler() = default;
  // One cycle; the speed fraction is passed in and may be changed. True
  // once, in the cycle after the move finished or was given up.
  virtual bool step(double& speedFraction) = 0;
  virtual void setTarget(const math::Q& target, const math::Q& start) = 0;
};

class RetractionHandler : public IRetractionHandler {
 public:
  enum Phase : std::int32_t { READY = 1, MOVING = 2, FINISHED = 3 };
  // The target code of the first setpoint, where the arm stands.
  static constexpr std::int32_t START_TARGET_CODE = 47;
  // The joint move's parameters: acceleration, speed, time, blend radius.
  static constexpr double MOVE_ACCELERATION = 10.0;
  static constexpr double MOVE_SPEED = 1.0;

  // The environment is not owned; the move is taken over and told which
  // environment it runs in. A null move or environment is refused
  // (std::invalid_argument); the move is destroyed then.
  RetractionHandler(IRuntimeEnvironment* environment, double period, std::unique_ptr<IJointMove> move);
  ~RetractionHandler() override;

  bool step(double& speedFraction) override;
  void setTarget(const math::Q& target, const math::Q& start) override;

  std::int32_t phase() const { return phase_; }
  const math::Q& target() const { return target_; }
  const math::Q& start() const { return start_; }

 private:
  double timeScale() const;

  std::int32_t phase_ = READY;
  IRuntimeEnvironment* environment_;
  double period_;
  std::unique_ptr<IJointMove> move_;
  math::Q target_;
  math::Q start_;
};

}  // namespace runtime
