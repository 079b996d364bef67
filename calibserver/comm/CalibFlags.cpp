/*
 * Defines the process-wide flags, constant-initialised before any dynamic initialiser runs.
 */
#include "calibserver/comm/CalibFlags.h"

namespace comm {

std::atomic<bool> simulationMode{false};
std::atomic<bool> toolMode{true};
std::atomic<bool> terminationRequested{false};

}  // namespace comm
