// Safety API client messages (CONFIGURATION, DYNAMIC_LIMITS, UUID_SEED and
// anything else) in any order, lengths and versions, through the limit
// holder as the board bridge hands them over, each followed by a control
// cycle's latch of the limits.
//
// Input: records of [length byte][length bytes]; length 0 resets the limits.
//
// Promises checked: a message is accepted only at the size its type and
// version call for; a refused message leaves the requested limits (tool
// speed, stopping distance, safeguard stop, fault signal, UUID) as they were;
// accepted limits are finite, so the speed and stopping-distance limits the
// cycle reads are never NaN; the UUID never exceeds its 100 bytes, and an
// accepted UUID_SEED leaves as many bytes as its stated length (at most 100).
// fuzz-deps: safety utility

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "driverH5/safety/SafetyAPILimits.h"
#include "driverH5/safety/SafetyTolerances.h"
#include "fuzz/FuzzSupport.h"

namespace {

struct Requested {
  float toolSpeed, stoppingDistance;
  bool safeguardStop, faultSignal, received;
  std::vector<uint8_t> uuid;
  explicit Requested(const safety::SafetyAPILimits& l)
      : toolSpeed(l.getToolSpeed()),
        stoppingDistance(l.getStoppingDistance()),
        safeguardStop(l.getSafeguardStop()),
        faultSignal(l.getFaultSignal()),
        received(l.isDynamicLimitsReceived()),
        uuid(l.getUUID()) {}
  bool operator==(const Requested& o) const {
    return std::memcmp(&toolSpeed, &o.toolSpeed, sizeof toolSpeed) == 0 &&
           std::memcmp(&stoppingDistance, &o.stoppingDistance, sizeof stoppingDistance) == 0 &&
           safeguardStop == o.safeguardStop && faultSignal == o.faultSignal &&
           received == o.received && uuid == o.uuid;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::workDir();
  safety::SafetyTolerancesH5 tolerances;
  safety::SafetyAPILimitHolder holder;
  holder.setTolerances(&tolerances);
  holder.setGeneralSpeedLimit(1.0);
  fuzz::Input in(data, size);
  while (in.remaining() > 0) {
    const uint8_t length = in.u8();
    if (length == 0) {
      holder.reset();
      continue;
    }
    if (in.remaining() < length) break;
    const std::vector<uint8_t> bytes = in.bytes(length);
    // Exactly the message's bytes, so a read past them is seen.
    std::unique_ptr<uint8_t[]> message(new uint8_t[length]);
    std::memcpy(message.get(), bytes.data(), length);

    const Requested before(holder.getPublishedCopy());
    const bool accepted = holder.parseMessage(length, message.get());
    const safety::SafetyAPILimits after = holder.getPublishedCopy();
    if (accepted) {
      FUZZ_CHECK(length >= 3);
      // A UUID_SEED's version is not checked; the others' sizes depend on it.
      const auto expected =
          bytes[0] == safety::UUID_SEED
              ? std::optional<uint32_t>(safety::kUuidSeedMsgSize)
              : safety::SafetyAPILimits::getSizeOfMessage(bytes[0], bytes[1], bytes[2]);
      FUZZ_CHECK(expected.has_value() && *expected == length);
    } else {
      FUZZ_CHECK(Requested(after) == before);
    }
    FUZZ_CHECK(std::isfinite(after.getToolSpeed()));
    FUZZ_CHECK(std::isfinite(after.getStoppingDistance()));
    FUZZ_CHECK(after.getUUID().size() <= safety::kMaxUuidLength);
    if (accepted && bytes[0] == safety::UUID_SEED)
      FUZZ_CHECK(after.getUUID().size() == after.getLengthOfUUID());

    FUZZ_CHECK(holder.latchForCycle());
    FUZZ_CHECK(!std::isnan(holder.getTcpSpeedLimit()));
    FUZZ_CHECK(!std::isnan(holder.getRequestedStoppingDistance()));
    FUZZ_CHECK(holder.getCycleLimits().getToolSpeed() == after.getToolSpeed());
  }
  return 0;
}
