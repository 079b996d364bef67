#pragma once
// The two safety packages of the introduction a primary client receives,
// written from the active safety set-up:
//   type 24, safety tolerances (181 bytes): int32 length, uint8 24, sixteen
//     doubles (TCP speed, force, power, momentum offset, six joint speeds,
//     six joint position angles), six int32 (the joint position revolution
//     counters), three doubles (orientation, plane, extra);
//   type 23, safety set-up: int32 length, uint8 23, then the block of
//     writeUserConfigParameters (a flag byte and the user configuration
//     parameters), at most 1410 bytes.

#include <cstddef>
#include <cstdint>

#include "vkcontrol/guicomm/TCPSender.h"

namespace safety {
class Setup;
}

namespace guicomm {

// Writes the set-up's user configuration parameters behind a one-byte flag
// (1 when it wrote any); capacity counts the flag. Returns the bytes written
// (written count + 1), never more than capacity; 0 when capacity is 0.
size_t writeUserConfigParameters(uint8_t* buffer, size_t capacity, safety::Setup& setup);

// The tolerance package into buffer (room for 1416 bytes); returns 181.
size_t writeSafetyTolerancesPackage(uint8_t* buffer, const safety::Setup& setup);
// The set-up package into buffer (room for 1416 bytes); returns its length.
size_t writeSafetySetupPackage(uint8_t* buffer, safety::Setup& setup);

// The introduction hook of the state sender: the tolerance package, then the
// set-up package.
IntroductionPackages safetyIntroduction(safety::Setup& setup);

}  // namespace guicomm
