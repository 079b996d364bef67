// The Logger's control cycle allocates nothing once it runs: mailbox drain,
// both steps of the power state machine, read, snapshot publish, the six
// joint views, the status message pushed to a connected client, send.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "armconsole/tests/LoggerTestSupport.h"
#include "armconsole/tests/QuietArm.h"
#include "testsupport/AllocationCounter.h"
#include "utility/Log.h"

namespace logger {
namespace {

TEST(LoggerCycle, AllocatesNothingPerCycle) {
  test::QuietArm quiet;
  quiet.fake.robotMode.mode = 7;
  quiet.fake.joints.modes = {253, 253, 253, 253, 253, 253};
  test::LoggerRig rig;
  Logger logger(quiet.devices(), rig.joints, rig.options);
  logger.controlSocket().start();
  ASSERT_TRUE(vktest::waitFor([&] { return logger.controlSocket().getListeningPort() != 0; }));
  // A client that reads everything.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(logger.controlSocket().getListeningPort());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    char buffer[4096];
    while (reading.load() && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
  });
  ASSERT_TRUE(vktest::waitFor([&] { return logger.controlSocket().hasClient(); }));
  logger.jointView(1).setTargetSpeed(0.5);
  logger.arm().post(arm::ArmRequest::jointCommand(2, 8));
  // Warm-up: the first cycles may take lazily built state.
  for (int i = 0; i < 10; ++i) logger.cycle();

  utility::stopConsoleLogger();
  const long before = vktest::allocationCount();
  for (int i = 0; i < 500; ++i) logger.cycle();
  const long after = vktest::allocationCount();
  utility::restartConsoleLoggerForTest();
  EXPECT_EQ(after - before, 0);
  EXPECT_GT(quiet.link.sends.load(), 500);
  reading.store(false);
  ::shutdown(fd, SHUT_RDWR);
  reader.join();
  ::close(fd);
  logger.controlSocket().stop();
}

}  // namespace
}  // namespace logger
