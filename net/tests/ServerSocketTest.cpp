// net::ServerSocket: failures as exceptions with their texts, would-block
// outcomes without, and separate send and receive locks.

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testsupport/TestEnvironment.h"

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "net/ServerSocket.h"
#include "net/tests/SocketTestSupport.h"
#include "utility/Log.h"

namespace {

// Counts this process's open descriptors through Linux's /proc, skipping "." and "..". The
// descriptor that opendir itself uses is counted too, so the number serves for comparing two
// calls, not as an absolute count.
std::size_t openDescriptorCount() {
  std::size_t count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (const dirent* e = ::readdir(dir)) count += e->d_name[0] != '.';
  ::closedir(dir);
  return count;
}

// Gives the text of the SocketException that f throws, or "<no exception>" when it throws none;
// the reset test below waits on that second answer.
std::string exceptionText(const std::function<void()>& f) { return vktest::thrownText<net::SocketException>(f); }

TEST(ServerSocket, BusyPortThrowsBindTextAndLeaksNothing) {
  // Port 0 lets the kernel choose a free port, so the test can't clash with another program;
  // getLocalPort() then tells which port is busy.
  net::ServerSocket first(false, "First", 0, INADDR_LOOPBACK);
  const uint16_t port = first.getLocalPort();
  ASSERT_NE(port, 0);
  utility::LogCapture capture;
  const std::size_t before = openDescriptorCount();
  EXPECT_EQ(exceptionText([&] { net::ServerSocket second(true, "Second", port, INADDR_LOOPBACK); }),
            "ServerSocket: Socket::bind() failed.");
  EXPECT_EQ(openDescriptorCount(), before);
  // 98 is EADDRINUSE on Linux.
  EXPECT_TRUE(capture.contains("\"Second\" Socket::bind failed. Error_code = 98, "));
  EXPECT_TRUE(capture.contains("Socket \"Second\" object was destroyed."));
}

TEST(ServerSocket, AcceptErrors) {
  net::ServerSocket listener(false, "L", 0, INADDR_LOOPBACK);
  EXPECT_EQ(exceptionText([&] { listener.accept(nullptr); }), "ServerSocket: Input arg ServerSocket is NULL.");
  EXPECT_EQ(listener.select(0, 0), 0);
  // Default-constructed, so it has no descriptor: the calls on it fail with 9, EBADF, and each
  // failure must become an exception.
  net::ServerSocket unbound;
  net::ServerSocket connection(false, "C");
  utility::LogCapture capture;
  EXPECT_EQ(exceptionText([&] { unbound.accept(&connection); }), "ServerSocket: Socket::accept() failed.");
  EXPECT_TRUE(capture.contains("\"UnNamed\" Socket::accept failed. Error_code = 9, "));
  EXPECT_EQ(exceptionText([&] { unbound.select(0, 0); }), "ServerSocket: Socket::select() failed.");
  EXPECT_EQ(exceptionText([&] { unbound.set_non_blocking(true); }),
            "ServerSocket: Socket::set_non_blocking() failed.");
}

TEST(ServerSocket, NothingToReadOnNonBlockingConnection) {
  nettest::LoopbackPair pair(true);
  pair.connection.set_non_blocking(true);
  char buffer[8];
  // 0 means that nothing is waiting yet, which is normal for a non-blocking socket and does not
  // throw. The >> operator has no return value for that case and throws instead.
  EXPECT_EQ(pair.connection.recv(buffer, sizeof(buffer), 1), 0);
  EXPECT_EQ(pair.connection.recv_exact(buffer, sizeof(buffer)), 0);
  std::string text;
  // Without connection info the text ends with the blank.
  EXPECT_EQ(exceptionText([&] { pair.connection >> text; }), "ServerSocket: Socket::OperatorOverload >> failed. ");

  // The accepted connection has no description of its own; the listener's is copied in, and from
  // then on it ends each exception text.
  pair.connection.getSocket().copyConnectionInfo(pair.listener.getSocket());
  const std::string description = *pair.connection.getSocket().getConnectionInfo();
  EXPECT_EQ(exceptionText([&] { pair.connection >> text; }),
            "ServerSocket: Socket::OperatorOverload >> failed. " + description);

  pair.clientSends("hello");
  pair.connection >> text;
  EXPECT_EQ(text, "hello");

  pair.client.close();
  ASSERT_TRUE(vktest::waitFor([&] {
    char c;
    return ::recv(pair.connection.getSocket().getFd(), &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }));
  // The same call that gave 0 above throws now: a closed peer is a failure, an empty socket is
  // not.
  EXPECT_EQ(exceptionText([&] { pair.connection.recv(buffer, sizeof(buffer), 1); }),
            "ServerSocket: Socket::recv() failed. " + description);
  EXPECT_EQ(exceptionText([&] { pair.connection.recv_exact(buffer, 1); }),
            "ServerSocket: Socket::recv_exact() failed. " + description);
}

TEST(ServerSocket, SendFullBufferReturnsFalseResetPeerThrows) {
  nettest::LoopbackPair pair;
  pair.connection.set_non_blocking(true);
  const std::string chunk(1 << 16, 'x');
  int32_t retries = 0;
  // The client never reads, so this fills the buffers of both ends. With a budget of 0 retries,
  // sendall gives up as soon as the socket would block.
  while (pair.connection.sendall(chunk.data(), chunk.size(), retries, 0)) {
  }
  retries = 2;
  // The budget is passed by reference and used up, from 2 to 0, before the call answers false.
  EXPECT_FALSE(pair.connection.sendall(chunk.data(), chunk.size(), retries, 50));
  EXPECT_EQ(retries, 0);
  EXPECT_FALSE(pair.connection.sendall(chunk.data(), chunk.size()));
  // The same full buffer, but << reports it by an exception. No description was copied here, so
  // the text ends with the blank.
  EXPECT_EQ(exceptionText([&] { pair.connection << chunk; }), "ServerSocket: Socket::OperatorOverload << failed. ");

  // Linger on with a time of 0 makes close() send a reset instead of an orderly end.
  linger hard{1, 0};
  ASSERT_EQ(::setsockopt(pair.client.getFd(), SOL_SOCKET, SO_LINGER, &hard, sizeof(hard)), 0);
  pair.client.close();
  std::string text;
  // Until the reset arrives the buffer is still full and sendall just answers false, so the send
  // is repeated until it throws.
  ASSERT_TRUE(vktest::waitFor([&] {
    text = exceptionText([&] { pair.connection.sendall("x", 1); });
    return text != "<no exception>";
  }));
  EXPECT_EQ(text, "ServerSocket: Socket::sendall() failed. ");
}

// The system call a thread is blocked in (first field of its syscall file).
long currentSyscall(pid_t tid) {
  // While the thread is not blocked the file holds the word "running"; the extraction then fails
  // and sets number to 0. With nothing to read, number stays -1. Neither equals SYS_recvfrom,
  // which the caller waits for.
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  in >> number;
  return number;
}

TEST(ServerSocket, BlockedReceiverDoesNotBlockSender) {
  nettest::LoopbackPair pair;
  std::atomic<pid_t> receiverTid{0};
  // -2 stands for "recv has not returned".
  std::atomic<int32_t> received{-2};
  std::thread receiver([&] {
    receiverTid = static_cast<pid_t>(::syscall(SYS_gettid));
    char buffer[4];
    received = pair.connection.recv(buffer, sizeof(buffer), 1);  // blocks holding the receive lock
  });
  // Only once the receiver sits in the system call is it certain to hold the receive lock. Sending
  // earlier could pass even if both directions shared one lock.
  ASSERT_TRUE(vktest::waitFor([&] { return receiverTid != 0 && currentSyscall(receiverTid) == SYS_recvfrom; }));

  const std::string message = "from the sender";
  EXPECT_TRUE(pair.connection.sendall(message.data(), message.size()));
  pair.connection << std::string("!");
  std::string got;
  // TCP keeps no message boundaries, so the two sends may arrive in any split; the loop collects
  // 15 + 1 bytes.
  while (got.size() < message.size() + 1) {
    char buffer[64];
    const int32_t n = pair.client.recv(buffer, sizeof(buffer), 1);
    ASSERT_GE(n, 0);
    got.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, message + "!");
  EXPECT_EQ(received, -2);  // still blocked

  // Wakes the receiver, which otherwise would never return and would hang the join.
  ASSERT_TRUE(pair.client.sendall("z", 1));
  receiver.join();
  EXPECT_EQ(received, 1);
}

}  // namespace
