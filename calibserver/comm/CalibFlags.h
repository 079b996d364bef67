#pragma once
// The calibration back end's process-wide flags. The simulation and tool
// flags are set by the server's constructor before any thread that reads
// them exists; the stop flag is set by SIGINT or a front end's termination
// request and read afresh by every loop. None is cleared during a run.

#include <atomic>

namespace comm {

// "sim" on the command line: the controllers are simulated.
extern std::atomic<bool> simulationMode;  // false at start
// Tool variant of the per-model constants ("tool=0" clears it).
extern std::atomic<bool> toolMode;  // true at start
// Ends the accept loop and every connection loop.
extern std::atomic<bool> terminationRequested;  // false at start

}  // namespace comm
