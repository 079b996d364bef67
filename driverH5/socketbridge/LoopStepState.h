#pragma once
// The result of one step of an embedded server's loop.

#include <cstdint>

namespace socketbridge {

enum class LoopStepState : int32_t {
  // Nothing to do, or the step failed: the loop sleeps its idle time.
  IDLE = 0,
  // A client was accepted: the loop goes on at once.
  CLIENT_ACCEPTED = 1,
};

}  // namespace socketbridge
