// The console daemon's control-port commands: arbitrary bytes read as the
// receiver reads them (one length byte, then that many payload bytes, the
// last message cut where the input ends) and offered to the daemon's whole
// handler chain: the Logger's device-0 handler with its six commands, the
// six joint views, the teach pendant's and the safety board's handlers, of
// one Logger over a fake arm. After every message the Logger runs control
// cycles in and out of the running robot mode, which applies what the
// handlers posted.
//
// Input: the first byte chooses the measured state (angle and revolution
// count of every joint); the rest is the message stream.
//
// Promises checked: no handler reads beyond the message (AddressSanitizer);
// every view's target velocity is a finite number (an infinite one would
// make the commanded velocity grow without end); a ramp a message starts
// ends within an hour (limits too small are refused);
// every target speed the cycle gives the joints is a finite number; outside
// the running mode every commanded velocity is 0 and a ramp is dropped by
// the second such cycle; the views' requested modes are 0, 238, 253 or 255
// and the rotation limit count is 0 or 2; the firmware folder never holds
// more than 200 bytes.
// fuzz-deps: armconsole_daemon armconsole_console armconsole_netcontrol armconsole_arm

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "armconsole/Logger.h"
#include "armconsole/arm/tests/FakeArm.h"
#include "armconsole/netcontrol/ControlSocket.h"
#include "fuzz/FuzzSupport.h"
#include "vkcontrol/configuration/tests/BoardTestSupport.h"

namespace {

// One daemon for the whole run, never destroyed; its two log threads are
// stopped and joined at exit, before the statics they use are destroyed.
struct Daemon {
  Daemon() {
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    logger::LoggerOptions options;
    options.controlPort = 0;
    options.controlAddress = 0x7F000001;
    options.logFolder = fuzz::workDir();
    options.terminalInput = options.terminalOutput = devNull;
    options.addressInterface = "vk-none0";
    options.bootReport = [] { return std::string(); };
    logger = std::make_unique<logger::Logger>(fake.devices(), joints, options);
  }
  logger::arm::test::FakeArm fake;
  cfgtest::FakeJointConf joints;
  std::unique_ptr<logger::Logger> logger;
};

Daemon* theInstance = nullptr;

void stopLogThreads() {
  if (theInstance != nullptr) theInstance->logger->stopLogThreads();
}

Daemon& theDaemon() {
  if (theInstance == nullptr) {
    theInstance = new Daemon();
    std::atexit(stopLogThreads);
  }
  return *theInstance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::workDir();
  if (size == 0) return 0;
  Daemon& d = theDaemon();
  logger::Logger& logger = *d.logger;
  logger::arm::test::FakeArm& fake = d.fake;
  const uint8_t state = data[0];
  for (int j = 0; j < 6; ++j) {
    const double angle = (state & (1u << j)) ? 6.2 : 0.05;
    const int32_t revolutions = (state & 0x40) ? ((state & 0x80) ? 1 : -1) : 0;
    fake.setMeasured(j, angle, revolutions, (state & 0x80) ? 0.5 : 0.0);
    fake.joints.modes[j] = (state & 0x20) ? 253 : 255;
  }
  logger.arm().publishSnapshot();

  size_t at = 1;
  while (at < size) {
    const size_t length = data[at++];
    const size_t available = size - at < length ? size - at : length;
    // Exactly the message's bytes, on the heap, so a read past its end is
    // caught.
    std::unique_ptr<uint8_t[]> message(new uint8_t[available == 0 ? 1 : available]);
    if (available > 0) std::memcpy(message.get(), data + at, available);
    at += available;
    logger::netcontrol::ControlSocket::offer(&logger.loggerHandler(), message.get(), available);
    FUZZ_CHECK(logger.getFirmwareFolder().size() <= 200);
    for (int j = 0; j < 6; ++j) {
      FUZZ_CHECK(std::isfinite(logger.jointView(j).getTargetVelocity()));
      const logger::CSpline ramp = logger.jointView(j).getRamp();
      FUZZ_CHECK(ramp.isDone() || ramp.getDuration() <= 3600.0);
    }

    // Three cycles running, then two not: the first of those zeroes a
    // moving joint's velocity, the second drops its ramp.
    for (int cycle = 0; cycle < 5; ++cycle) {
      fake.robotMode.mode = cycle < 3 ? 7 : 3;
      logger.cycle();
      for (int j = 0; j < 6; ++j) FUZZ_CHECK(std::isfinite(fake.joints.lastSpeeds[j]));
      if (cycle >= 3) {
        for (int j = 0; j < 6; ++j) FUZZ_CHECK(logger.jointView(j).getCommandedVelocity() == 0.0);
      }
    }
    for (int j = 0; j < 6; ++j) FUZZ_CHECK(logger.jointView(j).getRamp().isDone());
    fake.calls.clear();
  }
  for (int j = 0; j < 6; ++j) {
    const int32_t mode = logger.jointView(j).getRequestedMode();
    FUZZ_CHECK(mode == 0 || mode == 238 || mode == 253 || mode == 255);
    const uint8_t limit = logger.jointView(j).getRotationLimitCount();
    FUZZ_CHECK(limit == 0 || limit == 2);
  }
  return 0;
}
