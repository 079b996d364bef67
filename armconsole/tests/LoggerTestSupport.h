#pragma once
// A Logger over the arm seam's recording fakes: no driver stack, the console
// headless on /dev/null, the control socket on a free loopback port, the log
// files in the test's variable-data folder and a fixed boot report. The
// control loop is driven by the test (cycle, run) or by its own thread.

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "armconsole/Logger.h"
#include "armconsole/arm/tests/FakeArm.h"
#include "testsupport/TestEnvironment.h"
#include "utility/StopState.h"
#include "vkcontrol/configuration/tests/BoardTestSupport.h"

namespace logger {
namespace test {

struct LoggerRig {
  LoggerRig() {
    utility::resetStopStateForTest();
    devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    options.controlPort = 0;
    options.controlAddress = INADDR_LOOPBACK;
    options.logFolder = vktest::varDir();
    options.terminalInput = devNull;
    options.terminalOutput = devNull;
    options.addressInterface = "vk-none0";
    options.bootReport = [] { return std::string("------------ Bootstatus ------------\r\n"); };
  }
  ~LoggerRig() {
    logger.reset();
    if (devNull >= 0) ::close(devNull);
    utility::resetStopStateForTest();
  }

  Logger& build() {
    logger = std::make_unique<Logger>(fake.devices(), joints, options);
    return *logger;
  }

  // A cycle, and if it started the boards' restart (on its own thread),
  // the wait for its end and the cycle that takes it back.
  void cycleThroughRestart() {
    logger->cycle();
    if (!logger->isRestarting()) return;
    vktest::waitFor([&] { return !logger->isRestarting(); });
    logger->cycle();
  }

  arm::test::FakeArm fake;
  cfgtest::FakeJointConf joints;
  LoggerOptions options;
  int devNull = -1;
  std::unique_ptr<Logger> logger;
};

}  // namespace test
}  // namespace logger
