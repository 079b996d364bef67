// net::Socket over loopback: receive outcomes, sends, options, connection
// texts, waiting on descriptors above 1023, and address lookups.

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "net/AddressInfo.h"
#include "net/ServiceAddress.h"
#include "net/Socket.h"
#include "net/SocketException.h"
#include "net/tests/SocketTestSupport.h"
#include "utility/Log.h"

namespace {

TEST(Socket, RecvWithMinimumConsumesAllOrNothing) {
  nettest::LoopbackPair pair;
  net::Socket& s = pair.connection.getSocket();
  char buffer[16] = {};
  pair.clientSends("abc");
  // Three bytes wait and five are the minimum, so the answer is 0 and nothing is taken. The count
  // of 3 below proves that the failed attempts consumed nothing.
  EXPECT_EQ(s.recv(buffer, sizeof(buffer), 5), 0);
  EXPECT_EQ(s.recv_exact(buffer, 4), 0);
  EXPECT_EQ(s.recv_exact(buffer, 0), 0);  // an empty payload is not a dead peer
  EXPECT_EQ(pair.connection.recv_exact(buffer, 0), 0);
  EXPECT_EQ(pair.waitingAtConnection(), 3u);
  EXPECT_EQ(s.recv_exact(buffer, 2), 2);
  EXPECT_EQ(std::string(buffer, 2), "ab");
  EXPECT_EQ(s.recv(buffer, sizeof(buffer), 1), 1);  // up to size, not limited to minimum
  EXPECT_EQ(buffer[0], 'c');

  ASSERT_EQ(s.set_non_blocking(true), 0);
  EXPECT_EQ(s.recv(buffer, sizeof(buffer), 1), 0);  // nothing waiting

  pair.client.close();
  // recv answers 0 until the close arrives and -1 afterwards. The framed readers differ: they
  // answer 0 for a closed peer.
  ASSERT_TRUE(vktest::waitFor([&] { return s.recv(buffer, sizeof(buffer), 1) != 0; }));
  EXPECT_EQ(s.recv(buffer, sizeof(buffer), 1), -1);  // peer closed
}

TEST(Socket, RecvExactIntoTextOfAnySize) {
  nettest::LoopbackPair pair;
  net::Socket& s = pair.connection.getSocket();
  std::string text = "old";
  pair.clientSends("12345");
  // Six bytes are asked for and five wait: text must keep its old value, not receive a part.
  EXPECT_EQ(s.recv_exact(text, 6), 0);
  EXPECT_EQ(text, "old");
  EXPECT_EQ(s.recv_exact(text, 5), 5);
  EXPECT_EQ(text, "12345");

  // Larger than the socket's own 4096-byte buffer.
  std::string big(10000, '\0');
  // The pattern repeats every 26 bytes, and 4096 = 157 * 26 + 14, so the second buffer starts with
  // 'o', not 'a'. Pieces joined in the wrong order or repeated would therefore show.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  pair.clientSends(big);
  EXPECT_EQ(s.recv_exact(text, big.size()), static_cast<int32_t>(big.size()));
  EXPECT_EQ(text, big);
}

TEST(Socket, ShiftOperatorsSendAndReceive) {
  nettest::LoopbackPair pair;
  net::Socket& s = pair.connection.getSocket();
  EXPECT_TRUE(pair.client << std::string());  // one send of zero bytes
  EXPECT_TRUE(pair.client << std::string("hi"));
  // >> takes what is there at the moment, so the test first waits until both bytes have arrived.
  ASSERT_TRUE(vktest::waitFor([&] { return pair.waitingAtConnection() >= 2; }));
  std::string text = "previous";
  EXPECT_EQ(s >> text, 2);
  EXPECT_EQ(text, "hi");
  s.set_non_blocking(true);
  // With nothing waiting, >> answers 0 and leaves text alone instead of clearing it.
  EXPECT_EQ(s >> text, 0);
  EXPECT_EQ(text, "hi");
}

TEST(Socket, SendAllWithRetriesUsesTheCallersBudget) {
  nettest::LoopbackPair pair;
  net::Socket& s = pair.connection.getSocket();
  ASSERT_EQ(s.set_non_blocking(true), 0);
  const std::string chunk(1 << 16, 'x');
  // Fill both socket buffers: the client never reads.
  int32_t noRetries = 0;
  while (s.sendall(chunk.data(), chunk.size(), noRetries, 0)) {
  }
  // errno tells a full buffer from a broken connection, as sendall answers false for both. It has
  // to be read before another call changes it.
  EXPECT_EQ(errno, EAGAIN);
  // The caller's variable is the budget itself: it counts down to 0, so a caller that sends again
  // with it has no retries left unless it sets it anew.
  int32_t retries = 3;
  EXPECT_FALSE(s.sendall(chunk.data(), chunk.size(), retries, 100));
  EXPECT_EQ(retries, 0);
}

TEST(Socket, SendToResetPeerFailsWithoutSignal) {
  nettest::LoopbackPair pair;
  linger hard{1, 0};
  ASSERT_EQ(::setsockopt(pair.client.getFd(), SOL_SOCKET, SO_LINGER, &hard, sizeof(hard)), 0);
  pair.client.close();  // sends a reset
  net::Socket& s = pair.connection.getSocket();
  // The process would die of SIGPIPE here without MSG_NOSIGNAL.
  EXPECT_TRUE(vktest::waitFor([&] { return !s.sendall("x", 1); }));
}

TEST(Socket, WithoutDescriptor) {
  utility::LogCapture capture;
  // No descriptor is opened by the constructor. Bind, listen and connect must then answer false
  // without a log line, and close() must do nothing.
  net::Socket s;
  EXPECT_FALSE(s.isOpen());
  EXPECT_FALSE(s.bind(0, INADDR_LOOPBACK));
  EXPECT_FALSE(s.listen());
  EXPECT_FALSE(s.connect("127.0.0.1", 1));
  EXPECT_FALSE(s.isConnectedTo("127.0.0.1", 1));
  EXPECT_FALSE(s.getConnectionInfo().has_value());
  s.close();
  EXPECT_TRUE(capture.lines().empty());
  // A failed option names the socket and carries the empty info text.
  EXPECT_FALSE(s.setTcpNoDelay(true));
  ASSERT_EQ(capture.lines().size(), 1u);
  // rfind with position 0 matches only at the start of the line. The two blanks after the name
  // enclose the place of the empty info text; 9 is EBADF.
  EXPECT_EQ(capture.lines()[0].rfind("\"UnNamed\"  Socket::setTcpNoDelay failed. Error_code = 9, ", 0), 0u)
      << capture.lines()[0];
}

TEST(Socket, ConnectionTextsAndTheirLogLines) {
  // Declared outside the block, so that it outlives the pair and still catches the line logged
  // when the connection is destroyed.
  utility::LogCapture capture;
  uint16_t clientPort = 0;
  {
    nettest::LoopbackPair pair(true);
    clientPort = pair.client.getLocalPort();
    const std::string server = "127.0.0.1:" + std::to_string(pair.port);
    const std::string client = "127.0.0.1:" + std::to_string(clientPort);

    EXPECT_EQ(pair.client.getConnectionInfo().value_or(""), " client with address " + client + " connected to " + server);
    EXPECT_TRUE(capture.contains("Socket \"Client\"  client with address " + client + " connected to 127.0.0.1:" +
                                 std::to_string(pair.port)));
    // The listener's text names the client it accepted last, with the server's own address first.
    EXPECT_EQ(pair.listener.getSocket().getConnectionInfo().value_or(""),
              " server with address " + server + " connected to " + client);
    EXPECT_TRUE(capture.contains("Socket \"Listener\"  server with address " + server));

    // Accepting fills in the listener's text but not the new connection's, which is empty until
    // copied. The copy has no leading blank, unlike the texts of the client and the listener.
    EXPECT_FALSE(pair.connection.getSocket().getConnectionInfo().has_value());
    pair.connection.getSocket().copyConnectionInfo(pair.listener.getSocket());
    EXPECT_EQ(pair.connection.getSocket().getConnectionInfo().value_or(""),
              "client with address " + client + " connected to " + server);
    EXPECT_EQ(pair.connection.getSocket().getIpAddress(), "127.0.0.1");

    EXPECT_TRUE(pair.client.isConnectedTo("127.0.0.1", pair.port));
    EXPECT_FALSE(pair.client.isConnectedTo("127.0.0.1", static_cast<uint16_t>(pair.port + 1)));
    // No events are asked for: an idle healthy connection answers false.
    EXPECT_FALSE(pair.client.poll());

    capture.clear();
    pair.client.close();
    // A second close finds nothing open and must not log again; the count of 1 below checks that.
    pair.client.close();
    EXPECT_EQ(capture.count("disconnected by Socket::close()"), 1u);
    EXPECT_TRUE(capture.contains("Socket \"Client\"  client with address " + client));
    EXPECT_FALSE(pair.client.getConnectionInfo().has_value());
  }
  EXPECT_TRUE(capture.contains("Socket \"Connection\" object was destroyed."));
}

// A non-blocking listener with nobody waiting says so through errno and
// logs nothing (an event loop accepts until that is so, every time); an
// accept that fails for another reason is logged.
TEST(Socket, AnEmptyNonBlockingListenerIsNoFailure) {
  utility::LogCapture capture;
  net::ServerSocket listener(true, "Listener", 0, INADDR_LOOPBACK);
  listener.set_non_blocking(true);
  net::Socket none;
  // errno is checked straight after the call, since it is the only sign that tells "nobody is
  // waiting" from a real failure: both answer false.
  EXPECT_FALSE(listener.getSocket().accept(none));
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_FALSE(capture.contains("accept failed"));
  net::Socket closed;
  EXPECT_FALSE(closed.accept(none));
  EXPECT_TRUE(capture.contains("\"UnNamed\" Socket::accept failed. Error_code = 9"));
}

TEST(Socket, UnresolvableHostThrows) {
  net::Socket s;
  // The socket has to exist first: connect on one without a descriptor just answers false, as
  // WithoutDescriptor shows, and would not throw.
  ASSERT_TRUE(s.create(false, false));
  EXPECT_THROW(s.connect("", 80), net::SocketException);
}

// Raises the lowest free descriptor above 1100 for the lifetime of the object.
class HighDescriptors {
 public:
  // Opens descriptors until one lies above 1100 and keeps them all, so that a socket made later
  // gets a higher number still. It has to be constructed before the sockets under test.
  HighDescriptors() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // Many systems set the soft limit to 1024, too low for this. A process may raise it up to the
    // hard limit without privileges; if that is below 2048, the limit stays and ok() may answer
    // false.
    if (limit.rlim_cur < 2048 && limit.rlim_max >= 2048) {
      limit.rlim_cur = 2048;
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    const int base = ::open("/dev/null", O_RDONLY);
    fds_.push_back(base);
    for (;;) {
      // dup gives the lowest free number, so each copy fills the next gap. It fails at the limit,
      // or at once if /dev/null did not open and base is -1; the loop ends and ok() answers false.
      const int fd = ::dup(base);
      if (fd < 0) break;
      fds_.push_back(fd);
      if (fd > 1100) break;
    }
  }
  ~HighDescriptors() {
    for (int fd : fds_) ::close(fd);
  }
  bool ok() const { return !fds_.empty() && fds_.back() > 1100; }

 private:
  std::vector<int> fds_;
};

TEST(Socket, WaitingWorksForDescriptorsAbove1023) {
  HighDescriptors high;
  if (!high.ok()) GTEST_SKIP() << "cannot open descriptors above 1100";
  nettest::LoopbackPair pair;
  net::Socket& s = pair.connection.getSocket();
  // 1023 is the highest descriptor that an fd_set can hold with the usual FD_SETSIZE of 1024, so
  // waiting through one would fail or corrupt memory here.
  ASSERT_GT(s.getFd(), 1023);
  EXPECT_EQ(s.select(0, 1000), 0);
  EXPECT_TRUE(net::Socket::selectReadable(0, 1000, {&s, &pair.client}).empty());
  pair.clientSends("x");
  EXPECT_EQ(s.select(1, 0), 1);
  // The answer holds positions in the list passed in, not descriptors: s comes second here, hence
  // 1.
  EXPECT_EQ(net::Socket::selectReadable(1, 0, {&pair.client, &s}), std::vector<unsigned>{1});
  EXPECT_EQ(pair.listener.select(0, 0), 0);
}

TEST(Socket, SelectOnClosedSocketFails) {
  net::Socket s;
  // -1 keeps a failure apart from 0, which means that nothing became ready in time.
  // ServerSocket::select turns the failure into an exception.
  EXPECT_EQ(s.select(0, 0), -1);
}

TEST(AddressInfo, ResolvesNumericHostAndCopiesTheAddress) {
  addrinfo hints{};
  // Restricts the answer to IPv4, so that the address has the size of a sockaddr_in and can be
  // copied into one.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  net::AddressInfo info("127.0.0.1", "502", &hints);
  const auto [address, length] = info.resolve();
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(length, sizeof(sockaddr_in));
  sockaddr_in copy{};
  EXPECT_TRUE(info.copyAddress(copy));
  EXPECT_EQ(ntohs(copy.sin_port), 502);
  EXPECT_EQ(ntohl(copy.sin_addr.s_addr), INADDR_LOOPBACK);

  // A failed lookup is reported by a null address and a nonzero getError(), not by an exception;
  // copyAddress then answers false.
  net::AddressInfo missing("", "502", &hints);
  EXPECT_EQ(missing.resolve().first, nullptr);
  EXPECT_NE(missing.getError(), 0);
  EXPECT_FALSE(missing.copyAddress(copy));
}

TEST(ServiceAddress, SplitsIntoItsParts) {
  struct Case {
    const char* text;
    const char* protocol;
    const char* host;
    int32_t port;
    const char* path;
  };
  const Case cases[] = {
      {"Abc://Node:8080/RPC2", "abc", "node", 8080, "/RPC2"},
      {"node:1234", "", "node", 1234, ""},
      {"abc://node", "abc", "node", 0, ""},
      {"abc://node:xyz/p", "abc", "node", 0, "/p"},
      {"abc://node/a:b", "abc", "node", 0, "/a:b"},
      {"http://h: 42/x", "http", "h", 42, "/x"},
      {"HTTP://H:-1", "http", "h", -1, ""},
      {"", "", "", 0, ""},
  };
  for (const Case& c : cases) {
    const net::ServerAddress a(c.text);
    EXPECT_EQ(a.protocol, c.protocol) << c.text;
    EXPECT_EQ(a.scheme(), c.protocol) << c.text;
    EXPECT_EQ(a.host, c.host) << c.text;
    EXPECT_EQ(a.port, c.port) << c.text;
    EXPECT_EQ(a.path, c.path) << c.text;
  }
}

}  // namespace
