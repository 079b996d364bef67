/*
 * Keeps the pending request in one atomic byte where a larger value outranks a smaller one, so
 * threads can raise or cancel it without a lock.
 */
#include "vkcontrol/runtime/vm/ProgramPlayerBase.h"

#include "utility/Log.h"

namespace runtime {

std::uint8_t ProgramPlayerBase::pause(std::uint8_t kind) {
  std::uint8_t limit;
  std::uint8_t raised;
  if (kind == 0) {
    limit = 4;
    raised = PAUSE_FLAG0;
  } else if (kind == 1) {
    limit = 2;
    raised = PAUSE_FLAG1;
  } else {
    utility::log(utility::LOG_ERROR, "Unhandled pause type: %d", static_cast<int>(kind));
    return request_.load();
  }
  std::uint8_t r = request_.load();
  // A failed exchange reloads r, so the limit is tested against the newest request: if a 6 arrives
  // meanwhile, the loop ends and the 6 stays.
  while (r <= limit && !request_.compare_exchange_weak(r, raised)) {
  }
  return r;
}

std::uint8_t ProgramPlayerBase::raiseRequest(std::uint8_t code) {
  std::uint8_t r = request_.load();
  while (r < code && !request_.compare_exchange_weak(r, code)) {
  }
  return r;
}

bool ProgramPlayerBase::cancelRequest(std::uint8_t code) {
  std::uint8_t expected = code;
  return request_.compare_exchange_strong(expected, NONE);
}

void ProgramPlayerBase::forceStop() {
  IRuntimeState* s = state_.load();
  if (s != nullptr) s->forceStop();
}

}  // namespace runtime
