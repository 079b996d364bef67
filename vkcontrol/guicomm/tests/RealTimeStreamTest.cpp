// The real-time interface stream: one package of 1220 bytes per control
// cycle from the hub's newest record, a client that stops reading is dropped
// without holding up the others, and a Python client reads the stream from
// the client TCP server's real-time port.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "net/ServerSocket.h"
#include "utility/PThread.h"
#include "utility/StopState.h"
#include "vkcontrol/compiler/SyntaxTreeBackend.h"
#include "vkcontrol/compiler/tests/CodeGenTestSupport.h"
#include "vkcontrol/guicomm/TCPRTSender.h"
#include "vkcontrol/guicomm/TCPServer.h"
#include "vkcontrol/guicomm/tests/GuicommTestSupport.h"
#include "vkcontrol/vada/tests/VadaConnectionRig.h"

namespace {

// An accepted real-time client as the sender sees it.
class StreamClient : public guicomm::BidirectionalTCPConnection {
 public:
  explicit StreamClient(std::unique_ptr<net::ServerSocket> socket) : socket_(std::move(socket)) {}
  bool isConnected() override { return connected_.load(); }
  void markDisconnected() override { connected_.store(false); }
  bool isReadOnly() override { return false; }
  bool start() override { return true; }
  net::ServerSocket& getSocket() override { return *socket_; }
  uint32_t getClientType() const override { return guicomm::CLIENTTYPE_MATLAB_CLIENT; }

 private:
  std::unique_ptr<net::ServerSocket> socket_;
  std::atomic<bool> connected_{true};
};

struct StreamRig {
  StreamRig() {
    utility::resetStopStateForTest();
    thread.init(&sender, utility::PThread::SCHEDULER_FIFO, 60, "TCPRTSender", 0x100000);
    thread.start();
  }
  ~StreamRig() {
    requestShutdown(0);
    hub.hub->stop();  // wakes the sender at once
    thread.join();
    for (int fd : peers) ::close(fd);
  }
  // A connected client: the peer's descriptor, the accepted side added to
  // the sender. A small buffer on both sides makes a client that stops
  // reading block after a few packages.
  StreamClient& connect(bool smallBuffers) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    if (smallBuffers) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(listener.getLocalPort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    peers.push_back(fd);
    auto socket = std::make_unique<net::ServerSocket>(true, "CLIENTTYPE_MATLAB_CLIENT ClientSocket");
    listener.accept(socket.get());
    socket->set_non_blocking(true);
    if (smallBuffers)
      ::setsockopt(socket->getSocket().getFd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    clients.push_back(std::make_unique<StreamClient>(std::move(socket)));
    sender.addClient(clients.back().get());
    return *clients.back();
  }

  vadatest::HubRig hub;
  guicomm::TCPRTSender sender{*hub.hub};
  utility::PThread thread;
  net::ServerSocket listener{true, "MATLABServerSocket", 0, 0};
  std::vector<int> peers;
  std::vector<std::unique_ptr<StreamClient>> clients;
};

double stampOf(const uint8_t* package) { return vada::be::getF64(package + 4); }

TEST(RealTimeStream, OnePackageOf1220BytesPerCycle) {
  StreamRig rig;
  rig.connect(false);
  const int fd = rig.peers[0];
  double last = 0.0;
  for (int cycle = 0; cycle < 100; ++cycle) {
    rig.hub.cycle();
    uint8_t package[1220];
    ASSERT_TRUE(guicommtest::readExact(fd, package, sizeof package, std::chrono::milliseconds(3000))) << cycle;
    ASSERT_EQ(package[0], 0);
    ASSERT_EQ(package[1], 0);
    ASSERT_EQ(package[2], 4);
    ASSERT_EQ(package[3], 196);
    // Each package is the record of its own cycle.
    if (cycle > 0) {
      ASSERT_NEAR(stampOf(package) - last, 0.002, 1e-9) << cycle;
    }
    last = stampOf(package);
  }
  // Nothing more than one package per cycle was sent.
  uint8_t extra;
  EXPECT_FALSE(guicommtest::readExact(fd, &extra, 1, std::chrono::milliseconds(50)));
}

TEST(RealTimeStream, AClientThatStopsReadingIsDroppedAndTheOthersGoOn) {
  StreamRig rig;
  StreamClient& slow = rig.connect(true);
  rig.connect(false);
  const int reader = rig.peers[1];
  std::atomic<int> received{0};
  std::atomic<bool> readerFailed{false};
  std::atomic<bool> reading{true};
  std::thread readerThread([&] {
    uint8_t package[1220];
    while (reading.load()) {
      if (!guicommtest::readExact(reader, package, sizeof package, std::chrono::milliseconds(3000))) {
        readerFailed = reading.load();
        return;
      }
      if (guicommtest::be32(package) != 1220) readerFailed = true;
      ++received;
    }
  });
  rig.hub.startCycle();
  EXPECT_TRUE(guicommtest::waitFor([&] { return rig.sender.clientCount() == 1; }, std::chrono::seconds(20)));
  // Dropped from the stream for blocking, its link kept: the server ends it
  // only once it sends nothing either.
  EXPECT_TRUE(slow.isConnected());
  EXPECT_NE(slow.discontinuedNs(), 0);
  const int before = received.load();
  EXPECT_TRUE(guicommtest::waitFor([&] { return received.load() > before + 50; }, std::chrono::seconds(10)));
  rig.hub.stopCycle();
  reading = false;
  rig.hub.cycle();  // one more package wakes the reader
  readerThread.join();
  EXPECT_FALSE(readerFailed.load());
}

TEST(RealTimeStream, APythonClientReadsTheRealTimePort) {
  utility::resetStopStateForTest();
  compiler::SyntaxTreeBackend backend;
  compiler::setCompilerBackend(&backend);
  cgtest::TestBuiltinFactory factory;
  guicommtest::FakeClientMachine machine;
  vadatest::HubRig hub;
  guicomm::TCPServerParts parts;
  parts.realTimeSender = std::make_unique<guicomm::TCPRTSender>(*hub.hub);
  auto server = std::make_unique<guicomm::TCPServer>(&factory, machine, nullptr, guicomm::StateStreamConfiguration{},
                                                     guicommtest::freePorts(), std::move(parts));
  ASSERT_TRUE(server->isRunning());
  hub.startCycle();
  const std::string command = std::string("python3 ") + GUICOMM_TEST_DIR + "/rt_client.py " +
                              std::to_string(server->getPort(guicomm::CLIENTTYPE_MATLAB_CLIENT)) + " 500 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) output += line;
  EXPECT_EQ(::pclose(pipe), 0) << output;
  EXPECT_NE(output.find("OK 500 packages of 1220 bytes"), std::string::npos) << output;
  std::printf("%s", output.c_str());
  requestShutdown(0);
  server.reset();
  hub.stopCycle();
  compiler::setCompilerBackend(nullptr);
}

}  // namespace
