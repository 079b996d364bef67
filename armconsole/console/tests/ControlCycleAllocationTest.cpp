// The per-cycle work of the console daemon allocates nothing: draining the
// mailbox, publishing the snapshot, the six joint views' updateControl,
// filling the status message and pushing it to a connected client.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "armconsole/arm/Arm.h"
#include "armconsole/arm/PowerStateMachine.h"
#include "armconsole/arm/tests/FakeArm.h"
#include "armconsole/console/ControlData.h"
#include "armconsole/console/JointView.h"
#include "armconsole/netcontrol/ControlSocket.h"
#include "testsupport/AllocationCounter.h"
#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"

namespace logger {
namespace {

// The counter is read only after one full cycle has run, so allocations made once on first use
// stay out of the result. The next 200 cycles must then leave it unchanged.
TEST(ControlCycle, PushDataSixUpdateControlsAndTheSnapshotPublishAllocateNothing) {
  arm::test::FakeArm fake;
  fake.robotMode.mode = 7;
  fake.joints.modes = {253, 253, 253, 253, 253, 253};
  arm::Arm armSeam(fake.devices(), {2, 2, 1, 0, 0, 0});
  PowerStateMachine machine(fake.link);
  std::vector<std::unique_ptr<JointView>> views;
  for (int i = 0; i < 6; ++i) views.push_back(std::make_unique<JointView>(armSeam, static_cast<uint8_t>(i)));
  netcontrol::ControlSocket socket(nullptr, 0, INADDR_LOOPBACK);
  socket.start();
  // The socket was given port 0, so the client cannot connect until the socket reports the port it
  // actually got.
  ASSERT_TRUE(vktest::waitFor([&] { return socket.getListeningPort() != 0; }));

  // A client that reads everything, so the queue path is the one taken.
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(socket.getListeningPort());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  std::atomic<bool> reading{true};
  std::atomic<long> received{0};
  std::thread reader([&] {
    char buffer[4096];
    while (reading.load()) {
      const ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      received.fetch_add(n);
    }
  });
  // connect can return as soon as the kernel has finished the handshake, before the server side
  // has taken the connection. Without this wait the first pushes could find no client.
  ASSERT_TRUE(vktest::waitFor([&] { return socket.hasClient(); }));

  // Every branch of updateControl: a ramp, a velocity ramp, a stop.
  fake.setMeasured(0, 1.0, 0, 0.0);
  fake.setMeasured(2, 1.0, 0, 0.5);
  armSeam.publishSnapshot();
  views[0]->setTargetPosition(3.0f);
  views[1]->setTargetSpeed(0.2);
  views[2]->stop();

  utility::stopConsoleLogger();
  math::Vector6d out{};
  netcontrol::ControlDataMessage message;
  auto oneCycle = [&] {
    armSeam.drainRequests(&machine);
    armSeam.publishSnapshot();
    machine.cycle(false).robotMode(fake.robotMode.mode);
    for (auto& v : views) v->updateControl(out, 7);
    fillControlData(armSeam.snapshot(), message);
    socket.pushData(message);
  };
  oneCycle();
  const long before = vktest::allocationCount();
  for (int i = 0; i < 200; ++i) {
    oneCycle();
    // Twenty pauses of 2 ms over the run give the reader thread time to empty the connection.
    if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Read before the logger restarts and before any check runs, so that their allocations are not
  // counted.
  const long after = vktest::allocationCount();
  utility::restartConsoleLoggerForTest();
  EXPECT_EQ(after - before, 0);
  // The move of joint 0 is still under way after all 201 cycles, so the ramp was active throughout
  // the counted ones.
  EXPECT_FALSE(views[0]->getRamp().isDone());
  // Shows that data really reached the client; a count of zero would mean little if nothing had
  // been sent.
  EXPECT_TRUE(vktest::waitFor([&] { return received.load() >= 357; }));

  // The order matters: the flag ends the loop, shutdown wakes a recv that is still blocking, and
  // the descriptor is closed only after the join, when the thread can no longer use it.
  reading.store(false);
  ::shutdown(client, SHUT_RDWR);
  reader.join();
  ::close(client);
}

}  // namespace
}  // namespace logger
