// The console daemon's control-port commands: arbitrary bytes read as the
// receiver reads them (one length byte, then that many payload bytes, the
// last message cut where the input ends) and offered to a full handler
// chain: a device-0 handler, the six joint views, a teach-pendant and a
// safety-board handler, over a fake arm. After every message the six views
// run control cycles in and out of the running robot mode.
//
// Input: the first byte chooses the measured state (angle and revolution
// count of every joint); the rest is the message stream.
//
// Promises checked: no handler reads beyond the message (AddressSanitizer);
// every commanded velocity written is a finite number; outside the running
// mode it is 0 and a ramp is dropped by the second such cycle; the views' requested modes are 0, 238, 253 or 255 and the rotation
// limit count is 0 or 2.
// fuzz-deps: armconsole_console armconsole_netcontrol armconsole_arm

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "armconsole/arm/Arm.h"
#include "armconsole/arm/tests/FakeArm.h"
#include "armconsole/console/JointView.h"
#include "armconsole/netcontrol/ControlSocket.h"
#include "armconsole/netcontrol/NetHandler.h"
#include "fuzz/FuzzSupport.h"

namespace {

class CountingDevice : public logger::netcontrol::DeviceHandler {
 public:
  explicit CountingDevice(uint8_t device) : device_(device) {}
  bool handle(const uint8_t* bytes, size_t length) override {
    if (length >= 2 && bytes[0] == device_) {
      ++taken;
      return true;
    }
    return NetHandler::handle(bytes, length);
  }
  size_t taken = 0;

 private:
  uint8_t device_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::workDir();
  if (size == 0) return 0;
  logger::arm::test::FakeArm fake;
  const uint8_t state = data[0];
  for (int j = 0; j < 6; ++j) {
    const double angle = (state & (1u << j)) ? 6.2 : 0.05;
    const int32_t revolutions = (state & 0x40) ? ((state & 0x80) ? 1 : -1) : 0;
    fake.setMeasured(j, angle, revolutions, (state & 0x80) ? 0.5 : 0.0);
    fake.joints.modes[j] = (state & 0x20) ? 253 : 255;
  }
  logger::arm::Arm arm(fake.devices(), {0, 0, 0, 0, 0, 0}, 16);
  arm.publishSnapshot();
  CountingDevice device0(0), pendant(2), safetyBoard(3);
  std::vector<std::unique_ptr<logger::JointView>> views;
  for (int i = 0; i < 6; ++i) {
    views.push_back(std::make_unique<logger::JointView>(arm, static_cast<uint8_t>(i)));
    logger::netcontrol::ControlSocket::appendHandler(&device0, views.back()->getDeviceHandler());
  }
  logger::netcontrol::ControlSocket::appendHandler(&device0, &pendant);
  logger::netcontrol::ControlSocket::appendHandler(&device0, &safetyBoard);

  size_t at = 1;
  while (at < size) {
    const size_t length = data[at++];
    const size_t available = size - at < length ? size - at : length;
    // Exactly the message's bytes, on the heap, so a read past its end is
    // caught.
    std::unique_ptr<uint8_t[]> message(new uint8_t[available == 0 ? 1 : available]);
    if (available > 0) std::memcpy(message.get(), data + at, available);
    at += available;
    logger::netcontrol::ControlSocket::offer(&device0, message.get(), available);

    // Three cycles running, then two not: the first of those zeroes a
    // moving joint's velocity, the second drops its ramp.
    for (int cycle = 0; cycle < 5; ++cycle) {
      arm.drainRequests(nullptr);
      arm.publishSnapshot();
      math::Vector6d out{};
      const int32_t robotMode = cycle < 3 ? 7 : 3;
      for (auto& v : views) v->updateControl(out, robotMode);
      for (int j = 0; j < 6; ++j) FUZZ_CHECK(std::isfinite(out[j]));
      if (robotMode != 7) {
        for (auto& v : views) FUZZ_CHECK(v->getCommandedVelocity() == 0.0);
      }
    }
    for (auto& v : views) FUZZ_CHECK(v->getRamp().isDone());
  }
  for (auto& v : views) {
    const int32_t mode = v->getRequestedMode();
    FUZZ_CHECK(mode == 0 || mode == 238 || mode == 253 || mode == 255);
    FUZZ_CHECK(v->getRotationLimitCount() == 0 || v->getRotationLimitCount() == 2);
  }
  return 0;
}
