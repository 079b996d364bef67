// The Modbus client socket over real loopback connections.

#include <gtest/gtest.h>

#include <netdb.h>

#include <cerrno>
#include <memory>

#include "vkcontrol/modbuscomm/HostLookup.h"
#include "vkcontrol/modbuscomm/ModbusClientSocket.h"
#include "vkcontrol/modbuscomm/tests/ModbusTestSupport.h"

namespace {

using modbuscomm::ModbusClientSocket;
using modbustest::LoopbackPeer;

// The 5 is planted beforehand so that an untouched connect error can be told from one reset to 0.
// The locals start at -1 to show that getErrors really writes the two zeros.
TEST(ModbusClientSocket, ConnectWithoutDescriptorChangesNoError) {
  ModbusClientSocket socket;
  socket.recordConnectError(5);
  EXPECT_EQ(socket.connect("127.0.0.1", 502), -1);
  int receive = -1, send = -1, connect = -1;
  socket.getErrors(&receive, &send, &connect);
  EXPECT_EQ(receive, 0);
  EXPECT_EQ(send, 0);
  EXPECT_EQ(connect, 5);
  EXPECT_FALSE(socket.peek());
  EXPECT_EQ(socket.drain(), -1);
}

TEST(ModbusClientSocket, IdlePeekDrainAndAClosedPeer) {
  LoopbackPeer peer;
  ModbusClientSocket socket;
  ASSERT_TRUE(socket.create());
  const int result = socket.connect("127.0.0.1", peer.port());
  // A non-blocking connect may finish at once or still be under way, even on loopback, so both
  // results pass.
  EXPECT_TRUE(result == 0 || result == EINPROGRESS) << result;
  ASSERT_TRUE(vktest::waitFor([&] { return peer.acceptPending(); }));

  int receive = -1;
  EXPECT_FALSE(socket.peek()) << "nothing waits";
  socket.getErrors(&receive, nullptr, nullptr);
  EXPECT_EQ(receive, 0) << "would-block is no error";

  peer.send(modbustest::Bytes(150, 0x55));
  ASSERT_TRUE(vktest::waitFor([&] { return socket.peek(); }));
  // All 150 bytes are on the socket before the drain (they went as one send).
  ASSERT_TRUE(vktest::waitFor([&] {
    // MSG_PEEK leaves the bytes in place for the drain, and the 200-byte buffer would reveal more
    // than the expected 150.
    uint8_t probe[200];
    return ::recv(socket.getDescriptor(), probe, sizeof(probe), MSG_PEEK | MSG_DONTWAIT) == 150;
  }));
  // The result is -1 although data was read, the same as without a descriptor; it is the peek
  // afterwards that shows the socket was emptied.
  EXPECT_EQ(socket.drain(), -1);
  EXPECT_FALSE(socket.peek());

  peer.closeConnection();
  ASSERT_TRUE(vktest::waitFor([&] {
    const bool waiting = socket.peek();
    socket.getErrors(&receive, nullptr, nullptr);
    char byte = 0;
    // A recv of 0 is the end of the stream, which peek reports as nothing waiting and no error.
    return !waiting && receive == 0 && ::recv(socket.getDescriptor(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }));
  // Writing into the closed connection fails with the broken-pipe error and
  // raises no signal (the test would end here otherwise).
  const uint8_t request[12] = {0, 11, 0, 0, 0, 6, 1, 3, 0, 0, 0, 1};
  int sendError = 0;
  // The first write after the peer has closed can still succeed, because the failure only shows
  // once the peer's reset has arrived; hence the repeated sends.
  ASSERT_TRUE(vktest::waitFor([&] {
    if (socket.send(request, sizeof(request))) return false;
    socket.getErrors(nullptr, &sendError, nullptr);
    return true;
  }));
  EXPECT_EQ(sendError, EPIPE);
}

// The first connect starts the lookup and the second, with the same HostLookup, collects its
// result, so the resolver is called once for both.
TEST(ModbusClientSocket, HostNamesAreLookedUpOffThreadAndNumericHostsNever) {
  auto resolver = std::make_shared<modbustest::ScriptedResolver>();
  resolver->error = EAI_NONAME;
  modbuscomm::HostLookupService service(resolver);
  modbuscomm::HostLookup lookup(&service);

  ModbusClientSocket socket;
  ASSERT_TRUE(socket.create());
  EXPECT_EQ(socket.connect("nohost", 502, &lookup), EINPROGRESS) << "the lookup runs";
  ASSERT_TRUE(vktest::waitFor([&] { return service.completedLookups() == 1; }));
  EXPECT_EQ(socket.connect("nohost", 502, &lookup), ModbusClientSocket::RESOLVER_ERROR_BASE + EAI_NONAME);
  int connect = 0;
  socket.getErrors(nullptr, nullptr, &connect);
  // The resolver's code is added to a base of 10000, apart from errno values; with glibc, where
  // EAI_NONAME is -2, this is 9998.
  EXPECT_EQ(connect, 10000 + EAI_NONAME);
  EXPECT_EQ(resolver->calls, std::vector<std::string>{"nohost:502"});
  EXPECT_NE(resolver->threads.front(), std::this_thread::get_id());

  LoopbackPeer peer;
  ModbusClientSocket numeric;
  ASSERT_TRUE(numeric.create());
  const int result = numeric.connect("127.0.0.1", peer.port(), &lookup);
  EXPECT_TRUE(result == 0 || result == EINPROGRESS) << result;
  EXPECT_EQ(resolver->callCount(), 1u) << "a dotted address needs no lookup";
  // sin_port is in network byte order and has to be converted before the comparison.
  EXPECT_EQ(ntohs(numeric.getRemoteAddress().sin_port), peer.port());
}

}  // namespace
