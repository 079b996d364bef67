// The boot status socket on a free loopback port: netcat as the client,
// a second client replacing the first, a client that stops reading, and a
// port that is taken.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "driverH5/bootloader/BootStatusReport.h"
#include "driverH5/bootloader/BootloaderStatusSocket.h"
#include "driverH5/bootloader/tests/StatusProviderFakes.h"
#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"

namespace {

using bootloader::BootloaderStatusSocket;

const std::string CLEAR = "\x1b[2J\x1b[1;1H";

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// A plain client socket on 127.0.0.1:port; -1 when it cannot connect.
int connectTo(uint16_t port, int receiveBuffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads until `pred(all read)` or the peer closes or the time-out passes;
// false when the peer closed.
template <class Pred>
bool readUntil(int fd, std::string& into, Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const timeval tv{0, 100000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const auto end = std::chrono::steady_clock::now() + timeout;
  char buffer[4096];
  while (!pred(into) && std::chrono::steady_clock::now() < end) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) return false;
    if (n > 0) into.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

struct SocketRig {
  SocketRig() {
    provider.nodes.push_back(std::make_shared<boottest::FakeBootNode>(13, 9));
    socket.start();
    EXPECT_TRUE(vktest::waitFor([&] { return socket.getPort() != 0; }));
  }
  boottest::FakeStatusProvider provider;
  BootloaderStatusSocket socket{provider, 0};
};

}  // namespace

// netcat sees the clear-screen sequence and the report about every 100 ms;
// what it sends is ignored.
TEST(BootloaderStatusSocketTest, NetcatReceivesTheRefreshedReport) {
  SocketRig rig;
  const std::string command = "(printf 'ignored input\\n'; sleep 1.2) | timeout 2 nc 127.0.0.1 " +
                              std::to_string(rig.socket.getPort()) + " 2>/dev/null";
  std::string out;
  const auto start = std::chrono::steady_clock::now();
  FILE* p = ::popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  ::pclose(p);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string report = bootloader::formatBootStatus(rig.provider);
  const size_t refreshes = occurrences(out, CLEAR);
  ASSERT_GE(refreshes, 3u) << out.size() << " bytes in " << seconds << " s";
  EXPECT_LE(static_cast<double>(refreshes), seconds * 10.0 + 2.0);
  EXPECT_EQ(out.substr(0, CLEAR.size() + report.size()), CLEAR + report);
  EXPECT_EQ(occurrences(out, report), refreshes);
}

TEST(BootloaderStatusSocketTest, ASecondClientReplacesTheFirst) {
  SocketRig rig;
  const int first = connectTo(rig.socket.getPort());
  ASSERT_GE(first, 0);
  std::string a;
  ASSERT_TRUE(readUntil(first, a, [](const std::string& s) { return s.find(CLEAR) != std::string::npos; }));
  const int second = connectTo(rig.socket.getPort());
  ASSERT_GE(second, 0);
  // The first connection is closed without notice.
  std::string rest;
  EXPECT_FALSE(readUntil(first, rest, [](const std::string&) { return false; }));
  std::string b;
  EXPECT_TRUE(readUntil(second, b, [](const std::string& s) { return occurrences(s, CLEAR) >= 2; }));
  EXPECT_GE(occurrences(b, CLEAR), 2u);
  EXPECT_TRUE(vktest::waitFor([&] { return rig.socket.getClients() == 2; }));
  ::close(first);
  ::close(second);
}

// A client that stops reading is dropped after the send time-out; the next
// client is served. Without the time-out the writer would block for ever
// while holding the lock the server needs to hand over the next client.
TEST(BootloaderStatusSocketTest, AClientThatDoesNotReadIsDroppedAndTheNextServed) {
  SocketRig rig;
  // Large reports fill the buffers quickly.
  for (uint8_t node = 0; node < 15; ++node) {
    auto n = std::make_shared<boottest::FakeBootNode>(node, 2);
    for (int d = 0; d < 3; ++d) n->devices[static_cast<size_t>(d)] = std::make_shared<boottest::FakeBootDevice>(node, 1 << d, 4);
    rig.provider.nodes.push_back(n);
  }
  utility::LogCapture log;
  const int stalled = connectTo(rig.socket.getPort(), 1024);
  ASSERT_GE(stalled, 0);
  ASSERT_TRUE(vktest::waitFor([&] { return log.contains("Boot status client disconnected"); },
                              std::chrono::seconds(60)));
  const uint64_t before = rig.socket.getSender().getRefreshes();
  const int next = connectTo(rig.socket.getPort());
  ASSERT_GE(next, 0);
  std::string got;
  EXPECT_TRUE(readUntil(next, got, [](const std::string& s) { return s.find(CLEAR) != std::string::npos; }));
  // The refresh count may be raised just after the text went out.
  EXPECT_TRUE(vktest::waitFor([&] { return rig.socket.getSender().getRefreshes() > before; }));
  ::close(stalled);
  ::close(next);
}

// A taken port ends only the server thread; the sender runs on, and
// stopping needs no cancel.
TEST(BootloaderStatusSocketTest, ATakenPortEndsOnlyTheServerThread) {
  SocketRig holder;
  boottest::FakeStatusProvider provider;
  utility::LogCapture log;
  BootloaderStatusSocket second(provider, holder.socket.getPort());
  second.start();
  ASSERT_TRUE(vktest::waitFor([&] { return log.contains("BootloaderStatusSocket::run - Cannot listen on port"); }));
  EXPECT_TRUE(vktest::waitFor([&] { return !second.isRunning(); }));
  EXPECT_TRUE(second.getSender().isRunning());
  EXPECT_EQ(second.getPort(), 0);
  // The holder still serves.
  const int client = connectTo(holder.socket.getPort());
  ASSERT_GE(client, 0);
  std::string got;
  EXPECT_TRUE(readUntil(client, got, [](const std::string& s) { return s.find(CLEAR) != std::string::npos; }));
  ::close(client);
  const auto start = std::chrono::steady_clock::now();
  holder.socket.stop();
  EXPECT_FALSE(holder.socket.isRunning());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}
