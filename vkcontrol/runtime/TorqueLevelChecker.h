#pragma once
// runtime::TorqueLevelChecker: warns the clients and the log when a joint
// torque of the cycle's command, or its change since the previous cycle, is
// too high for the joint. It never stops the arm. The runtime machine calls
// it once per cycle while a script thread holds the robot in a visible,
// running program without a safety stop. "RuntimeMachine" thread only.

#include <array>
#include <cstddef>
#include <cstdint>

#include "math/FixedVector.h"

namespace configuration {
class IJointConf;
}

namespace runtime {

class IRuntimeMessageQueue;
class Program;
class Thread;

class TorqueLevelChecker {
 public:
  static constexpr std::uint32_t TOO_HIGH_TORQUE = 173;
  static constexpr std::uint32_t TOO_HIGH_TORQUE_JUMP = 174;
  // A torque counts as too high above this factor of the joint's torque_max.
  static constexpr double LIMIT_FACTOR = 1.2;
  // At most one report per joint in this time.
  static constexpr std::uint64_t REPORT_GAP_US = 99999;

  // controlFrequencyHz sets the jump window: 1.1 cycle periods (2200 us at
  // 500 Hz). The queue may be null (nothing is pushed then).
  TorqueLevelChecker(IRuntimeMessageQueue* queue, configuration::IJointConf& joints, unsigned controlFrequencyHz);
  virtual ~TorqueLevelChecker();

  // nowUs: the controller clock; targetTorques: the command's torques, N*m.
  void check(std::uint64_t nowUs, const math::Vector6d& targetTorques, const Program* program,
             const Thread* thread);

  double jumpWindowUs() const { return jumpWindowUs_; }

 private:
  void reportViolation(std::uint32_t code, std::uint64_t nowUs, double value, double limit, const Program* program,
                       std::size_t joint, const Thread* thread);

  IRuntimeMessageQueue* queue_;
  configuration::IJointConf& joints_;
  std::uint64_t lastCheckUs_ = 0;
  std::array<std::uint64_t, 6> lastReportUs_{};
  std::array<bool, 6> levelExceeded_{};
  std::array<double, 6> previousTarget_{};
  double jumpWindowUs_;
};

}  // namespace runtime
