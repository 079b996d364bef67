#pragma once
// The process-wide controller clock.
//
// While driven (from process start) it stands still except for
// advanceControllerTime(): the component that paces the control cycle advances
// it per received control packet or per simulated cycle. While running (after
// resetControllerTime()) it follows the wall clock from the value it had.
// It reads 0 until it is first advanced or switched to running. One thread
// writes it at a time; any thread reads it without locks.

#include <cstdint>

namespace utility {

uint64_t getControllerTimeUs();
double getControllerTimeSeconds();

// Moves a driven clock forward by the step.
void advanceControllerTime(uint64_t stepUs);
// Switches to driven mode, keeping the time reached.
void freezeControllerTime();
// Switches to running mode from now on, continuing from the stored time.
void resetControllerTime();

// Test only: back to the process-start state (driven, 0 microseconds).
void resetControllerTimeForTest();

}  // namespace utility
