/*
 * Decodes the byte messages of safety API clients into stored limits and answers which tool speed
 * and stopping distance a client asks for. parse() picks one of three decoders by the type byte,
 * and each checks the length before it reads past the version bytes. In the holder this happens on
 * the published copy under the mutex, and latchForCycle() carries the result to the copy that the
 * limit getters read. A stored speed or distance of -1 stands for no request, and
 * dynamicLimitsReceived lets the getters tell that apart from a request of zero.
 */
#include "driverH5/safety/SafetyAPILimits.h"

#include <cmath>
#include <cstring>

#include "utility/Log.h"

namespace safety {

namespace {

// Little-endian field readers at a byte offset (messages are unaligned).
uint8_t readU8(const uint8_t* bytes, std::size_t offset) { return bytes[offset]; }

// The low byte comes first: 0x34 0x12 gives 0x1234. None of these readers knows the message
// length, so the caller must have checked it.
uint16_t readU16(const uint8_t* bytes, std::size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

uint32_t readU32(const uint8_t* bytes, std::size_t offset) {
  // Each byte is widened to 32 bits before its shift, since a byte of 0x80 or more shifted by 24
  // as a plain int would reach the sign bit.
  return static_cast<uint32_t>(bytes[offset]) | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
         (static_cast<uint32_t>(bytes[offset + 2]) << 16) |
         (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

float readFloat(const uint8_t* bytes, std::size_t offset) {
  const uint32_t word = readU32(bytes, offset);
  float value;
  static_assert(sizeof(value) == sizeof(word), "IEEE 754 single precision");
  // The bit pattern is copied, not converted: the bytes 00 00 80 3F give 1.0. NaN and infinity
  // pass through, so the caller has to test for them.
  std::memcpy(&value, &word, sizeof(value));
  return value;
}

}  // namespace

const char* safetyAPIMessageTypeName(uint8_t type) {
  switch (type) {
    case UNDEFINED: return "UNDEFINED";
    case CONFIGURATION: return "CONFIGURATION";
    case DYNAMIC_LIMITS: return "DYNAMIC_LIMITS";
    case ROBOT_STATUS: return "ROBOT_STATUS";
    case LIMIT_CONSTRAINTS: return "LIMIT_CONSTRAINTS";
    case UUID_SEED: return "UUID_SEED";
    case UUID: return "UUID";
    case IDENTIFICATION: return "IDENTIFICATION";
    default: return "Undefined_SafetyAPIMessageType";
  }
}

uint32_t secondsToMilliseconds(float seconds) {
  const float ms = seconds * 1000.0f;
  // The test is negated because a comparison with NaN is false, so NaN leaves here and does not
  // reach the cast.
  if (!(ms > 0.0f)) return 0;  // NaN, zero and negative values
  // The bound is 2^32, which a float holds exactly, while 0xFFFFFFFF does not fit one. Casting a
  // float of 2^32 or more to uint32_t would be undefined.
  if (ms >= 4294967296.0f) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(ms);
}

SafetyAPILimits::SafetyAPILimits() {
  // Keep room for the longest UUID so that copies and UUID_SEED messages
  // never allocate after construction.
  uuid.reserve(kMaxUuidLength);
  uuid.assign(kMaxUuidLength, 0);
}

std::optional<uint32_t> SafetyAPILimits::getSizeOfMessage(uint8_t type, uint8_t major,
                                                          uint8_t minor) {
  switch (type) {
    case CONFIGURATION:
      // The limit on minor also keeps the index inside the five-entry size table. Another minor
      // version needs an entry there and its fields in parseConfiguration().
      if (major == 0 && minor <= 4) return kConfigurationMsgSize[minor];
      return std::nullopt;
    case DYNAMIC_LIMITS:
      if (major == 2 && minor == 2) return kDynamicLimitsMsgSize;
      return std::nullopt;
    case UUID_SEED:
      if (major == 1 && minor == 0) return kUuidSeedMsgSize;
      return std::nullopt;
    default:
      utility::log(utility::LOG_WARNING, "SafetyAPILimits::%s unexpected messageType got: %i ",
                   "getSizeOfMessage", static_cast<int>(type));
      return std::nullopt;
  }
}

bool SafetyAPILimits::parse(uint8_t length, const uint8_t* bytes) {
  // The decoders read the type, major and minor bytes before they test the exact length, so three
  // bytes are the least that may go on.
  if (length <= 2 || bytes == nullptr) return false;
  const uint8_t type = readU8(bytes, 0);
  switch (type) {
    case CONFIGURATION: return parseConfiguration(length, bytes);
    case DYNAMIC_LIMITS: return parseDynamicLimits(length, bytes);
    case UUID_SEED: return parseUuidSeed(length, bytes);
    default:
      utility::log(utility::LOG_WARNING, "%s unexpected messageType got: %i ", "packetSniffer",
                   static_cast<int>(type));
      return false;
  }
}

namespace {

// The length check of every client message; `expected` 0 stands for a
// version without a known size.
bool testMsgLength(const char* name, uint8_t length, uint32_t expected) {
  if (expected == 0 || length != expected) {
    utility::log(utility::LOG_WARNING, "%s unexpected lengthOfMsgInBytes got: %i expected: %i",
                 name, static_cast<int>(length), static_cast<int>(expected));
    return false;
  }
  return true;
}

// A message of a type whose sizes depend on its version: a version that
// getSizeOfMessage does not know is logged (as a wrong major version when
// the major is not `knownMajor`, else as a wrong minor version), then the
// length is checked.
bool testVersionedMsgLength(const char* name, uint8_t type, uint8_t knownMajor, uint8_t length,
                            uint8_t major, uint8_t minor) {
  const std::optional<uint32_t> size = SafetyAPILimits::getSizeOfMessage(type, major, minor);
  if (!size.has_value()) {
    if (major != knownMajor) {
      utility::log(utility::LOG_WARNING, "%s unexpected massage major version got: %i,%i ", name,
                   static_cast<int>(major), static_cast<int>(minor));
    } else {
      utility::log(utility::LOG_WARNING, "%s unexpected massage minor version got: %i,%i ", name,
                   static_cast<int>(major), static_cast<int>(minor));
    }
  }
  // An unknown version goes on with an expected size of 0 and so fails with two warnings:
  // CONFIGURATION 0.7 is logged as a wrong minor version, then as a wrong length.
  return testMsgLength(name, length, size.value_or(0));
}

}  // namespace

bool SafetyAPILimits::testConfigurationMsgLength(uint8_t length, uint8_t major, uint8_t minor) {
  return testVersionedMsgLength("testConfigurationMsgLength", CONFIGURATION, 0, length, major,
                                minor);
}

bool SafetyAPILimits::testDynamicLimitsMsgLength(uint8_t length, uint8_t major, uint8_t minor) {
  return testVersionedMsgLength("testDynamicLimitsMsgLength", DYNAMIC_LIMITS, 2, length, major,
                                minor);
}

bool SafetyAPILimits::testUUIDMsgLength(uint8_t length) {
  return testMsgLength("testUUIDMsgLength", length, kUuidSeedMsgSize);
}

bool SafetyAPILimits::parseConfiguration(uint8_t length, const uint8_t* bytes) {
  const uint8_t major = readU8(bytes, 1);
  const uint8_t minor = readU8(bytes, 2);
  // Stored before the length check, so a refused message still changes the version while the other
  // fields keep their values.
  configurationVersion = Version(major, minor);
  utility::log(utility::LOG_INFO,
               "SafetyAPIMsg of type %s with version: %i,%i and length in bytes %i received",
               "CONFIGURATION", static_cast<int>(major), static_cast<int>(minor),
               static_cast<int>(length));
  if (!testConfigurationMsgLength(length, major, minor)) return false;

  // Offset of the next field; the version decides which fields exist. In version 0.4 the reset
  // time is at 6, the monitors start at 10, 39, 68 and 97, the static response time is at 126 and
  // the hash at 130, which ends exactly at the 134 bytes already checked.
  std::size_t at = 3;
  if (minor >= 1) {
    libraryVersion = SemanticVersion(readU8(bytes, 3), readU8(bytes, 4), readU8(bytes, 5));
    at = 6;
  }
  // Versions 0.0 and 0.1 send this time as float seconds, later ones as whole milliseconds. Both
  // forms take 4 bytes, so the step after them is shared.
  if (minor <= 1) {
    safeguardResetTime = secondsToMilliseconds(readFloat(bytes, at));
  } else {
    safeguardResetTime = readU32(bytes, at);
  }
  at += 4;
  // Fields that a version lacks are not cleared: a 0.1 message after a 0.4 message leaves the
  // monitors, the static response time and the hash as they were.
  if (minor >= 2) {
    // Wire order: id, Seed1, Hash1, Seed2, Hash2, then the three times.
    for (CycleMonitor& m : cycleMonitors) {
      m.id = readU8(bytes, at);
      m.SeedValue1 = readU32(bytes, at + 1);
      m.HashValue1 = readU32(bytes, at + 5);
      m.SeedValue2 = readU32(bytes, at + 9);
      m.HashValue2 = readU32(bytes, at + 13);
      m.MaxExecutionTime = readU32(bytes, at + 17);
      m.MaxDurationBetweenStartingCycles = readU32(bytes, at + 21);
      m.AutomaticRestartPeriodBeforeTriggerFault = readU32(bytes, at + 25);
      at += 29;
    }
  }
  if (minor >= 3) {
    staticResponseTime = readU32(bytes, at);
    at += 4;
  }
  if (minor >= 4) {
    hash = readU32(bytes, at);
    at += 4;
  }

  if (minor >= 1) {
    utility::log(utility::LOG_INFO, "SafetyAPIConfiguration libraryVersion read as: %i.%i.%i",
                 static_cast<int>(libraryVersion.major), static_cast<int>(libraryVersion.minor),
                 static_cast<int>(libraryVersion.patch));
  }
  utility::log(utility::LOG_INFO, "SafetyAPIConfiguration safeguardResetTime set to: %i ms",
               static_cast<int>(safeguardResetTime));
  if (minor >= 2) {
    // Seeds and hashes let the safety board verify the client's cycles; they
    // stay out of the normal log.
    for (const CycleMonitor& m : cycleMonitors) {
      utility::log(utility::LOG_DEBUG,
                   "\nCycleMonitors with id: %i gave: \nSeedValue1 %i and HashValue1 %i "
                   "\nSeedValue2 %i and HashValue2 %i\nMaxExecutionTime %i "
                   "\nMaxDurationBetweenStartingCycles %i "
                   "\nAutomaticRestartPeriodBeforeTriggerFault %i\n",
                   static_cast<int>(m.id), static_cast<int>(m.SeedValue1),
                   static_cast<int>(m.HashValue1), static_cast<int>(m.SeedValue2),
                   static_cast<int>(m.HashValue2), static_cast<int>(m.MaxExecutionTime),
                   static_cast<int>(m.MaxDurationBetweenStartingCycles),
                   static_cast<int>(m.AutomaticRestartPeriodBeforeTriggerFault));
    }
  }
  if (minor >= 3) {
    utility::log(utility::LOG_INFO, "SafetyAPIConfiguration staticResponseTime set to: %i ms",
                 static_cast<int>(staticResponseTime));
  }
  if (minor >= 4) {
    utility::log(utility::LOG_INFO, "SafetyAPIConfiguration Hash value set to: %i ",
                 static_cast<int>(hash));
  }
  return true;
}

// Everything that can refuse the message comes first and changes nothing but dynamicLimitsVersion;
// the other fields are stored after that. A refused message therefore leaves the previous request
// in force.
bool SafetyAPILimits::parseDynamicLimits(uint8_t length, const uint8_t* bytes) {
  const uint8_t major = readU8(bytes, 1);
  const uint8_t minor = readU8(bytes, 2);
  dynamicLimitsVersion = Version(major, minor);
  if (!testDynamicLimitsMsgLength(length, major, minor)) return false;

  // A speed or distance that is not a number would make every check that uses
  // the limit undefined: refuse the whole message.
  const float requestedStoppingDistance = readFloat(bytes, 22);
  const float requestedToolSpeed = readFloat(bytes, 26);
  if (!std::isfinite(requestedStoppingDistance) || !std::isfinite(requestedToolSpeed)) {
    utility::log(utility::LOG_WARNING,
                 "SafetyAPILimits::%s non-finite stoppingDistance or toolSpeed, message ignored",
                 "parseDynamicLimits");
    return false;
  }

  // Byte 3 is skipped. The four words fill bytes 4 to 19, so the flags follow at 20.
  for (std::size_t i = 0; i < uuidWords.size(); ++i) uuidWords[i] = readU32(bytes, 4 + 4 * i);
  // From here until reset() the getters turn a negative result into a request of zero.
  dynamicLimitsReceived = true;
  const uint16_t flags = readU16(bytes, 20);
  // Both signals are overwritten by each accepted message: flags of 0x0002 set safeguardStop and
  // clear faultSignal. The other bits are ignored.
  faultSignal = (flags & 0x1u) != 0;
  safeguardStop = (flags & 0x2u) != 0;
  stoppingDistance = requestedStoppingDistance;
  toolSpeed = requestedToolSpeed;
  scbTimestamp = readU32(bytes, 30);
  holdTimeInClient = readU32(bytes, 34);
  clientTimestamp = readU32(bytes, 38);
  std::size_t at = 42;
  // Status is matched to a monitor by its position in the message, not by id, and the configured
  // seeds, hashes and times of that slot stay. Four blocks of 17 bytes run from 42 to 110.
  for (CycleMonitor& m : cycleMonitors) {
    m.id = readU8(bytes, at);
    m.latestSeedValue = readU32(bytes, at + 1);
    m.latestHashValue = readU32(bytes, at + 5);
    m.latestStartTime = readU32(bytes, at + 9);
    m.latestEndTime = readU32(bytes, at + 13);
    at += 17;
  }
  // The same field that CONFIGURATION 0.4 sets, so the message parsed last decides its value. The
  // 8 bytes after it are not read.
  hash = readU32(bytes, at);
  return true;
}

bool SafetyAPILimits::parseUuidSeed(uint8_t length, const uint8_t* bytes) {
  (void)readU8(bytes, 1);  // the version is not checked
  (void)readU8(bytes, 2);
  if (!testUUIDMsgLength(length)) return false;
  // Only 100 bytes follow: a longer stated length keeps those 100.
  const uint8_t stated = readU8(bytes, 3);
  lengthOfUUID = static_cast<uint8_t>(stated > kMaxUuidLength ? kMaxUuidLength : stated);
  uuid.clear();
  // The length check fixed the message at 104 bytes, so index 4 + 99 is the last one read. With a
  // stated length of 16 the first 16 bytes are kept and the rest dropped.
  for (uint32_t i = 0; i < kMaxUuidLength; ++i) {
    const uint8_t b = readU8(bytes, 4 + i);
    if (i < lengthOfUUID) uuid.push_back(b);
  }
  return true;
}

// The flag and the two -1 values belong together: with the flag still set, -1 would read as a
// request of zero instead of no request.
void SafetyAPILimits::reset() {
  dynamicLimitsReceived = false;
  staticResponseTime = 0;
  safeguardResetTime = 0;
  hash = 0;
  dynamicLimitsVersion = Version(0, 0);
  configurationVersion = Version(0, 0);
  lengthOfUUID = 0;
  uuid.clear();
  faultSignal = false;
  safeguardStop = false;
  stoppingDistance = -1.0f;
  toolSpeed = -1.0f;
  scbTimestamp = 0;
  holdTimeInClient = 0;
  clientTimestamp = 0;
}

void SafetyAPILimits::setTcpSpeedTolerance(double tolerance) {
  // Writes into the object behind the pointer, which both copies of a holder share, so a later
  // latch does not undo the value. Without a tolerances object the call does nothing.
  if (tolerances_ != nullptr) tolerances_->tcpSpeedTolerance = tolerance;
}

double SafetyAPILimits::getRequestedTcpSpeed() const {
  const double tolerance = tolerances_ != nullptr ? tolerances_->tcpSpeedTolerance : 0.0;
  const double requested = static_cast<double>(toolSpeed) - tolerance;
  // A tool speed of 0.25 with a tolerance of 0.3 gives -0.05, which must become 0.0 because
  // callers take a negative value as no limit. Before the first DYNAMIC_LIMITS message the stored
  // -1 stays negative on purpose.
  if (requested < 0.0 && dynamicLimitsReceived) return 0.0;
  return requested;
}

float SafetyAPILimits::getRequestedStoppingDistance() const {
  const float tolerance =
      tolerances_ != nullptr ? static_cast<float>(tolerances_->stoppingDistanceTolerance) : 0.0f;
  const float requested = stoppingDistance - tolerance;
  // Same rule as for the tool speed: once a request has arrived, a tolerance larger than the
  // distance gives 0 and not a negative value.
  if (requested < 0.0f && dynamicLimitsReceived) return 0.0f;
  return requested;
}

// ---------------------------------------------------------------------------

SafetyAPILimitHolder::SafetyAPILimitHolder() = default;

double SafetyAPILimitHolder::getTcpSpeedLimit() const {
  const double g = generalSpeedLimit_;
  const double r = getRequestedTcpSpeed();
  // Negative means no limit, so a plain minimum would let -1 win over a real limit. A general
  // limit of 1.5 without a request gives 1.5; with a request of 0.25 it gives 0.25.
  if (g < 0.0 && r < 0.0) return -1.0;
  if (g < 0.0) return r;
  if (r < 0.0) return g;
  return r < g ? r : g;
}

bool SafetyAPILimitHolder::latchForCycle() {
  if (!changed_.load(std::memory_order_acquire)) return true;
  utility::AutoTryLock lock(mutex_);
  // changed_ stays set here, so the next cycle tries again.
  if (!lock.ownsLock()) return false;
  cycle_ = published_;
  // Cleared while the lock is held. Writers set the flag under the same lock, so a message parsed
  // after the copy sets it again and is not lost.
  changed_.store(false, std::memory_order_release);
  return true;
}

void SafetyAPILimitHolder::setTolerances(SafetyTolerancesH5* tolerances) {
  utility::AutoLock lock(mutex_);
  published_.setTolerances(tolerances);
  // The cycle copy gets the pointer directly because changed_ is not set here. The published copy
  // needs it too, or the next latch would overwrite it with the old one.
  cycle_.setTolerances(tolerances);
}

bool SafetyAPILimitHolder::parseMessage(uint8_t length, const uint8_t* bytes) {
  utility::AutoLock lock(mutex_);
  const bool result = published_.parse(length, bytes);
  // Set even when parsing failed, since a refused message may already have stored its version.
  changed_.store(true, std::memory_order_release);
  return result;
}

void SafetyAPILimitHolder::reset() {
  utility::AutoLock lock(mutex_);
  published_.reset();
  changed_.store(true, std::memory_order_release);
}

SafetyAPILimits SafetyAPILimitHolder::getPublishedCopy() const {
  utility::AutoLock lock(mutex_);
  // The return value is copied before the lock is released. It can be newer than what the control
  // cycle currently uses.
  return published_;
}

}  // namespace safety
