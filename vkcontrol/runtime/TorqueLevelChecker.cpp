/*
 * Tests each command's six target torques against the joint's configured maximum and against the
 * previous command. check() runs both tests joint by joint and hands hits to reportViolation(),
 * which limits the rate, adds the program position, queues a message and writes the log. The tests
 * share one report time per joint, so a level report silences a jump found in the same cycle.
 * Results depend on state kept between calls: the last targets, the last check time and a latch
 * per joint.
 */
#include "vkcontrol/runtime/TorqueLevelChecker.h"

#include <cmath>

#include "message/RobotDriverMessage.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"

namespace runtime {

namespace {
constexpr std::int8_t kRuntimeSource = static_cast<std::int8_t>(253);
constexpr std::int32_t kReportLevelWarning = 2;
}  // namespace

TorqueLevelChecker::TorqueLevelChecker(IRuntimeMessageQueue* queue, configuration::IJointConf& joints,
                                       unsigned controlFrequencyHz)
    : queue_(queue), joints_(joints), jumpWindowUs_(1.1 / controlFrequencyHz * 1000000.0) {}

TorqueLevelChecker::~TorqueLevelChecker() = default;

void TorqueLevelChecker::check(std::uint64_t nowUs, const math::Vector6d& targetTorques, const Program* program,
                               const Thread* thread) {
  // On the first call lastCheckUs_ is still 0, so a clock already past the window skips the jump
  // test against the zeroed previousTarget_.
  const double elapsed = static_cast<double>(nowUs - lastCheckUs_);
  for (std::size_t j = 0; j < 6; ++j) {
    const double limit = joints_.getJoint(static_cast<int>(j))->torque_max;
    const double target = targetTorques[j];
    if (std::fabs(target) > LIMIT_FACTOR * limit) {
      if (!levelExceeded_[j]) {
        // The latch gives one level report per excursion; it clears once the magnitude is back at
        // or below the threshold.
        levelExceeded_[j] = true;
        reportViolation(TOO_HIGH_TORQUE, nowUs, target, limit, program, j, thread);
      }
    } else {
      levelExceeded_[j] = false;
    }
    if (elapsed < jumpWindowUs_) {
      const double change = std::fabs(target - previousTarget_[j]);
      if (change > LIMIT_FACTOR * limit) {
        // Passes the scaled limit, unlike the level report: with torque_max 100 the log shows 120
        // here and 100 there.
        reportViolation(TOO_HIGH_TORQUE_JUMP, nowUs, change, LIMIT_FACTOR * limit, program, j, thread);
      }
    }
    previousTarget_[j] = target;
  }
  lastCheckUs_ = nowUs;
}

void TorqueLevelChecker::reportViolation(std::uint32_t code, std::uint64_t nowUs, double value, double limit,
                                         const Program* program, std::size_t joint, const Thread* thread) {
  if (nowUs - lastReportUs_[joint] <= REPORT_GAP_US) return;
  lastReportUs_[joint] = nowUs;
  std::int32_t programLine = -1;
  std::int32_t scriptLine = -1;
  if (program != nullptr) {
    const auto position = program->getProgramPosition(thread);
    programLine = position.first;
    scriptLine = position.second;
  }
  message::RobotDriverMessage m;
  if (programLine >= 0) {
    // A known program line shifts the sub-code by 6: joint 2 gives 8 with the line as argument,
    // against plain 2 without a line.
    m.setErrorWithData(nowUs, kRuntimeSource, code, static_cast<std::uint32_t>(joint + 6), kReportLevelWarning,
                       errorcodes::ARGUMENT_UNSIGNED, static_cast<std::uint32_t>(programLine));
  } else {
    m.setError(nowUs, kRuntimeSource, kReportLevelWarning, code, static_cast<std::uint32_t>(joint));
  }
  if (queue_ == nullptr || !queue_->push(m)) {
    utility::log(utility::LOG_ERROR, "Cannot send torque warning message as queue is full.");
  }
  utility::log(utility::LOG_WARNING,
               "Target torque %s exceeds limit (Joint: %zu) while executing program line %d (script line %d). "
               "Target=%f N*m. Limit=%f N*m",
               code == TOO_HIGH_TORQUE ? "level" : "jump", joint, static_cast<int>(programLine),
               static_cast<int>(scriptLine), value, limit);
}

}  // namespace runtime
