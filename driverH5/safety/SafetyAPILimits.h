#pragma once
// Limits requested by safety API clients (a lower tool speed, a shorter
// stopping distance, a safeguard stop and a fault signal), the parser of the
// three client messages that carry them, and the holder that the safety
// setup owns and every limit set reads each control cycle.
//
// Threads. The safety API bridge's receiver thread parses messages; the
// control cycle reads the requested limits. The holder keeps two copies of
// the limits: the published copy, written by parseMessage() and reset()
// under a short mutex, and the cycle copy, which only the control cycle
// reads. latchForCycle(), called once at the start of a cycle (the setup's
// updateLimits does it), copies the published copy into the cycle copy when
// it changed, with a try-lock: when the bridge holds the lock at that moment
// the cycle keeps last cycle's copy and takes the new one a cycle later. The
// cycle therefore never waits on the bridge and never sees a half-parsed
// message. The copies are of fixed size (the UUID keeps its 100-byte
// capacity), so latching allocates nothing.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "driverH5/safety/SafetyTolerances.h"
#include "driverH5/safety/Version.h"
#include "utility/Mutex.h"

namespace safety {

// One cycle monitor of a safety API client: its configuration (from
// CONFIGURATION 0.2 on) and its latest status (from DYNAMIC_LIMITS).
struct CycleMonitor {
  uint8_t id = 0;
  uint32_t SeedValue1 = 0;
  uint32_t SeedValue2 = 0;
  uint32_t HashValue1 = 0;
  uint32_t HashValue2 = 0;
  uint32_t MaxExecutionTime = 0;
  uint32_t MaxDurationBetweenStartingCycles = 0;
  uint32_t AutomaticRestartPeriodBeforeTriggerFault = 0;
  uint32_t latestSeedValue = 0;
  uint32_t latestHashValue = 0;
  uint32_t latestStartTime = 0;
  uint32_t latestEndTime = 0;
};

// Client message types.
enum SafetyAPIMessageType : uint8_t {
  UNDEFINED = 0,
  CONFIGURATION = 1,
  DYNAMIC_LIMITS = 2,
  ROBOT_STATUS = 3,
  LIMIT_CONSTRAINTS = 4,
  UUID_SEED = 5,
  UUID = 6,
  IDENTIFICATION = 7,
};
const char* safetyAPIMessageTypeName(uint8_t type);

// Wire sizes of the client messages (type byte included).
constexpr uint32_t kConfigurationMsgSize[5] = {7, 10, 126, 130, 134};
constexpr uint32_t kDynamicLimitsMsgSize = 122;
constexpr uint32_t kUuidSeedMsgSize = 104;
constexpr uint32_t kMaxUuidLength = 100;
static_assert(3 + 3 + 4 + 4 * (1 + 7 * 4) + 4 + 4 == 134, "CONFIGURATION 0.4 layout");
static_assert(3 + 1 + 16 + 2 + 4 + 4 + 12 + 4 * (1 + 4 * 4) + 4 + 8 == 122, "DYNAMIC_LIMITS layout");
static_assert(3 + 1 + kMaxUuidLength == 104, "UUID_SEED layout");

class SafetyAPILimits {
 public:
  SafetyAPILimits();
  virtual ~SafetyAPILimits() = default;
  SafetyAPILimits(const SafetyAPILimits&) = default;
  SafetyAPILimits& operator=(const SafetyAPILimits&) = default;

  // Size of a client message of that type and version; no value when the
  // version is not known (a type other than 1, 2 and 5 also logs).
  static std::optional<uint32_t> getSizeOfMessage(uint8_t type, uint8_t major, uint8_t minor);

  // Parses one client message of `length` bytes (type byte included).
  bool parse(uint8_t length, const uint8_t* bytes);
  // Back to the state of construction, except the UUID words, the cycle
  // monitors, the library version and the tolerances pointer.
  void reset();

  void setTolerances(SafetyTolerancesH5* tolerances) { tolerances_ = tolerances; }
  SafetyTolerancesH5* getTolerances() const { return tolerances_; }
  void setTcpSpeedTolerance(double tolerance);

  double getRequestedTcpSpeed() const;
  float getRequestedStoppingDistance() const;
  float getStaticResponseTime() const { return static_cast<float>(staticResponseTime) / 1000.0f; }

  // Stored values (read-only for users other than the parser).
  bool isDynamicLimitsReceived() const { return dynamicLimitsReceived; }
  const std::array<CycleMonitor, 4>& getCycleMonitors() const { return cycleMonitors; }
  uint8_t getLengthOfUUID() const { return lengthOfUUID; }
  const std::vector<uint8_t>& getUUID() const { return uuid; }
  const Version& getDynamicLimitsVersion() const { return dynamicLimitsVersion; }
  bool getFaultSignal() const { return faultSignal; }
  bool getSafeguardStop() const { return safeguardStop; }
  float getStoppingDistance() const { return stoppingDistance; }
  const std::array<uint32_t, 4>& getUUIDWords() const { return uuidWords; }
  float getToolSpeed() const { return toolSpeed; }
  uint32_t getScbTimestamp() const { return scbTimestamp; }
  uint32_t getHoldTimeInClient() const { return holdTimeInClient; }
  uint32_t getClientTimestamp() const { return clientTimestamp; }
  const Version& getConfigurationVersion() const { return configurationVersion; }
  const SemanticVersion& getLibraryVersion() const { return libraryVersion; }
  uint32_t getSafeguardResetTime() const { return safeguardResetTime; }
  uint32_t getStaticResponseTimeMs() const { return staticResponseTime; }
  uint32_t getHash() const { return hash; }

 private:
  bool parseConfiguration(uint8_t length, const uint8_t* bytes);
  bool parseDynamicLimits(uint8_t length, const uint8_t* bytes);
  bool parseUuidSeed(uint8_t length, const uint8_t* bytes);
  bool testConfigurationMsgLength(uint8_t length, uint8_t major, uint8_t minor);
  bool testDynamicLimitsMsgLength(uint8_t length, uint8_t major, uint8_t minor);
  bool testUUIDMsgLength(uint8_t length);

  bool dynamicLimitsReceived = false;
  SafetyTolerancesH5* tolerances_ = nullptr;
  std::array<CycleMonitor, 4> cycleMonitors{};
  uint8_t lengthOfUUID = 0;
  std::vector<uint8_t> uuid;
  Version dynamicLimitsVersion;
  bool faultSignal = false;
  bool safeguardStop = false;
  float stoppingDistance = -1.0f;
  std::array<uint32_t, 4> uuidWords{};
  float toolSpeed = -1.0f;
  uint32_t scbTimestamp = 0;
  uint32_t holdTimeInClient = 0;
  uint32_t clientTimestamp = 0;
  Version configurationVersion;
  SemanticVersion libraryVersion;
  uint32_t safeguardResetTime = 0;
  uint32_t staticResponseTime = 0;
  uint32_t hash = 0;
};

// Seconds × 1000 → milliseconds as the board expects them: truncation, with
// NaN and negative values giving 0 and values too large saturating.
uint32_t secondsToMilliseconds(float seconds);

class SafetyAPILimitHolder {
 public:
  SafetyAPILimitHolder();
  SafetyAPILimitHolder(const SafetyAPILimitHolder&) = delete;
  SafetyAPILimitHolder& operator=(const SafetyAPILimitHolder&) = delete;

  // Written by the compliance checker every control cycle; negative: none.
  void setGeneralSpeedLimit(double limit) { generalSpeedLimit_ = limit; }
  double getGeneralSpeedLimit() const { return generalSpeedLimit_; }

  // Control-cycle reads (of the cycle copy).
  double getTcpSpeedLimit() const;
  double getRequestedTcpSpeed() const { return cycle_.getRequestedTcpSpeed(); }
  float getRequestedStoppingDistance() const { return cycle_.getRequestedStoppingDistance(); }
  float getStaticResponseTime() const { return cycle_.getStaticResponseTime(); }
  void setTcpSpeedTolerance(double tolerance) { cycle_.setTcpSpeedTolerance(tolerance); }
  // The limits as the control cycle sees them this cycle.
  const SafetyAPILimits& getCycleLimits() const { return cycle_; }

  // Takes the published limits into the cycle copy (see the file comment).
  // Returns false when a newer copy could not be taken this time.
  bool latchForCycle();

  // Bridge side.
  void setTolerances(SafetyTolerancesH5* tolerances);
  bool parseMessage(uint8_t length, const uint8_t* bytes);
  void reset();
  // A copy of the published limits, taken under the lock (not for the cycle).
  SafetyAPILimits getPublishedCopy() const;

  static std::optional<uint32_t> getSizeOfMessage(uint8_t type, uint8_t major, uint8_t minor) {
    return SafetyAPILimits::getSizeOfMessage(type, major, minor);
  }

 private:
  double generalSpeedLimit_ = -1.0;
  mutable utility::Mutex mutex_{"SafetyAPILimitHolder::SafetyAPILimitHolder()"};
  SafetyAPILimits published_;  // guarded by mutex_
  std::atomic<bool> changed_{false};
  SafetyAPILimits cycle_;  // control cycle only
};

// Name under which the board bridge hands a client message over.
inline bool packetSniffer(SafetyAPILimitHolder& holder, uint8_t length, const uint8_t* bytes) {
  return holder.parseMessage(length, bytes);
}

}  // namespace safety
