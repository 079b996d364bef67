// The safety API bridge's stream cutter on any byte stream, as the receiver
// meets it: whatever waits, the next step either waits for more bytes (and
// then throws the part away once it has waited too long), forwards one
// whole message of exactly the size its header gives, or throws away bytes
// that were really waiting. The forwarded messages go to the limits' parser.
//
// Promises checked: every step makes progress; a forwarded message has a
// known header, its exact size and fits the 244-byte buffer; a discard
// takes between 1 and all waiting bytes; the stream is used up.
// fuzz-deps: safetyapibridge socketbridge safety lowlevelinterface net utility

#include <algorithm>
#include <cstdint>
#include <optional>

#include "driverH5/dev/safetyAPIbridge/SafetyAPIbridge.h"
#include "driverH5/safety/SafetyAPILimits.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::workDir();
  using Action = safetyAPIbridge::StreamStep::Action;
  static safety::SafetyAPILimitHolder* holder = new safety::SafetyAPILimitHolder();
  size_t at = 0;
  bool waited = false;
  while (at < size) {
    const int32_t waiting = static_cast<int32_t>(std::min<size_t>(size - at, 1 << 20));
    const safetyAPIbridge::StreamStep step = safetyAPIbridge::cutSafetyApiStream(data + at, waiting, waited);
    FUZZ_CHECK(step.action != Action::CLOSED);
    if (step.action == Action::WAIT) {
      FUZZ_CHECK(!waited);
      waited = true;  // the rest never comes: the next look is too late
      continue;
    }
    waited = false;
    FUZZ_CHECK(step.bytes >= 1 && step.bytes <= static_cast<uint32_t>(waiting));
    if (step.action == Action::FORWARD) {
      FUZZ_CHECK(waiting >= 3);
      const std::optional<uint32_t> expected =
          safety::SafetyAPILimits::getSizeOfMessage(data[at], data[at + 1], data[at + 2]);
      FUZZ_CHECK(expected && *expected == step.bytes);
      FUZZ_CHECK(step.bytes <= safetyAPIbridge::MESSAGE_BUFFER_SIZE);
      uint8_t message[safetyAPIbridge::MESSAGE_BUFFER_SIZE] = {};
      std::copy(data + at, data + at + step.bytes, message);
      safety::packetSniffer(*holder, static_cast<uint8_t>(step.bytes), message);
    }
    at += step.bytes;
  }
  const safetyAPIbridge::StreamStep end = safetyAPIbridge::cutSafetyApiStream(data, 0, false);
  FUZZ_CHECK(end.action == Action::CLOSED);
  return 0;
}
