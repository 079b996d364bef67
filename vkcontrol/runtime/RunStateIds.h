#pragma once
// The ids of the program's run states, as every component stores and
// compares them, and their names in the log. Header-only.

#include <cstdint>

namespace runtime::run_state {

constexpr std::int32_t UNDEFINED = -1;  // no state object
constexpr std::int32_t STOPPING = 0;
constexpr std::int32_t STOPPED = 1;
constexpr std::int32_t RUNNING = 2;
constexpr std::int32_t PAUSING = 3;
constexpr std::int32_t PAUSED = 4;
constexpr std::int32_t RESUMING = 5;
constexpr std::int32_t RETRACTING = 6;

inline const char* name(std::int32_t id) {
  switch (id) {
    case UNDEFINED: return "PROGRAM_STATE_UNDEFINED";
    case STOPPING: return "PROGRAM_STATE_STOPPING";
    case STOPPED: return "PROGRAM_STATE_STOPPED";
    case RUNNING: return "PROGRAM_STATE_RUNNING";
    case PAUSING: return "PROGRAM_STATE_PAUSING";
    case PAUSED: return "PROGRAM_STATE_PAUSED";
    case RESUMING: return "PROGRAM_STATE_RESUMING";
    case RETRACTING: return "PROGRAM_STATE_RETRACTING";
    default: return "Undefined_ProgramState";
  }
}

// A program is active in Stopping, Running, Pausing, Resuming and
// Retracting; not in Stopped, Paused or any other value.
inline bool isProgramActive(std::int32_t id) {
  return id == STOPPING || id == RUNNING || id == PAUSING || id == RESUMING || id == RETRACTING;
}

}  // namespace runtime::run_state
