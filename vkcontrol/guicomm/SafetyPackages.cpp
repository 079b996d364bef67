/*
 * Serialises the active safety set-up into two length-prefixed packages, and wraps both writers in
 * a callback that picks one by index.
 */
#include "vkcontrol/guicomm/SafetyPackages.h"

#include "driverH5/safety/SafetyTolerances.h"
#include "driverH5/safety/Setup.h"
#include "message/Message.h"
#include "message/MessageTable.h"
#include "message/PackageWriter.h"

namespace guicomm {

size_t writeUserConfigParameters(uint8_t* buffer, size_t capacity, safety::Setup& setup) {
  if (capacity == 0) return 0;
  const uint32_t written = setup.serializeUserConfigParameters(buffer + 1, static_cast<uint32_t>(capacity - 1));
  // A count above the room left is treated as nothing written, so the block shrinks to a single 0
  // flag byte and the result is 1.
  const size_t count = written <= capacity - 1 ? written : 0;
  buffer[0] = count != 0 ? 1 : 0;
  return count + 1;
}

size_t writeSafetyTolerancesPackage(uint8_t* buffer, const safety::Setup& setup) {
  // A reload rewrites the tolerances in place: read them under the set-up's
  // read lock (a client's introduction may run while the runtime thread
  // loads the safety configuration).
  const safety::SetupReadGuard guard(setup);
  const safety::SafetyTolerancesH5& t = setup.getTolerances();
  // The order of the writes is the wire layout: 4 + 1 + 16 * 8 + 6 * 4 + 3 * 8 = 181 bytes.
  message::PackageWriter w(buffer);
  w.u8(message::kPackageTypeSafetyComplianceTolerances);
  w.f64(t.tcpSpeedTolerance);
  w.f64(t.forceTolerance);
  w.f64(t.powerTolerance);
  w.f64(t.momentumToleranceOffset);
  for (double d : t.jointSpeedTolerance) w.f64(d);
  for (double d : t.jointPositionTolerance.angles) w.f64(d);
  for (int32_t r : t.jointPositionTolerance.revolutions) w.i32(r);
  w.f64(t.tcpOrientationTolerance);
  w.f64(t.planeTolerance);
  w.f64(t.extraTolerance);
  return w.finish();
}

size_t writeSafetySetupPackage(uint8_t* buffer, safety::Setup& setup) {
  buffer[4] = message::kPackageTypeSafetySetup;
  const size_t block = writeUserConfigParameters(buffer + 5, message::Message::MAX_SIZE - 5, setup);
  const size_t length = 5 + block;
  // The length goes in last, once the block's size is known, high byte first and counting its own
  // four bytes: 300 becomes 0, 0, 1, 44.
  for (int i = 0; i < 4; ++i) buffer[i] = static_cast<uint8_t>(length >> (24 - 8 * i));
  return length;
}

IntroductionPackages safetyIntroduction(safety::Setup& setup) {
  // The set-up is captured by reference, so it must outlive the returned callback. Index 2 and
  // above write nothing and return 0.
  return [&setup](size_t index, uint8_t* buffer) -> size_t {
    if (index == 0) return writeSafetyTolerancesPackage(buffer, setup);
    if (index == 1) return writeSafetySetupPackage(buffer, setup);
    return 0;
  };
}

}  // namespace guicomm
