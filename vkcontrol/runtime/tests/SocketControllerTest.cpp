// The registry of script sockets against a loopback peer: sharing between
// owners and the release with the last one, the re-creation for another
// peer, the seventh owner, the byte and integer sends, the variable
// exchange, byte lists, binary integers and the ASCII number lists; and the
// same exchange with a peer written with Python's socket module.

#include "vkcontrol/runtime/SocketController.h"

#include "exceptions/ScriptExceptions.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "net/ServerSocket.h"
#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"

namespace {

using Owner = SocketController::Owner;

// A listener on 127.0.0.1 and the connection it accepted.
struct Peer {
  // Port 0 makes the system pick a free port, so no fixed port has to be available; port() then
  // tells the tests which one to dial.
  net::ServerSocket listener{false, "Peer", 0, INADDR_LOOPBACK};
  net::ServerSocket connection{false, "PeerConnection"};
  std::uint16_t port() const { return listener.getLocalPort(); }

  // Connects the registry's socket `name` to this peer.
  void connect(SocketController& sockets, const std::string& name, Owner owner) {
    // The result of open is dropped because the connection need not be up yet: openStep is polled
    // until it reports true, and then the listener has a connection to accept.
    sockets.open("127.0.0.1", port(), name, owner);
    // A failing ASSERT leaves this helper and not the test that called it, so the test body would
    // go on without an accepted connection.
    ASSERT_TRUE(vktest::waitFor([&] { return sockets.openStep("127.0.0.1", port(), name, owner); }));
    ASSERT_TRUE(listener.accept(&connection));
  }
  void send(const std::string& bytes) { ASSERT_TRUE(connection.getSocket().sendall(bytes.data(), bytes.size())); }
  std::string receive(std::size_t count) {
    std::string all;
    // The poll ends once count bytes are there or waitFor gives up. Its result is dropped, so a
    // short reply shows up as a mismatch in the caller's comparison. One read takes up to 256
    // bytes, so more than count can come back.
    vktest::waitFor([&] {
      char buffer[256];
      const ssize_t n = ::recv(connection.getSocket().getFd(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) all.append(buffer, static_cast<std::size_t>(n));
      return all.size() >= count;
    });
    return all;
  }
};

TEST(SocketControllerTest, OwnersShareASocketThatClosesWithTheLastOne) {
  utility::LogCapture log;
  SocketController sockets;
  Peer peer;
  const Owner a = 0x1000;
  const Owner b = 0x2000;
  peer.connect(sockets, "s", a);
  EXPECT_TRUE(log.contains("SocketController::open New socket object s was created with owner: 0x1000"));
  EXPECT_TRUE(sockets.open("127.0.0.1", peer.port(), "s", b));
  // Opening again as an owner already recorded succeeds too, and the single release of b further
  // down is still enough to close the socket.
  EXPECT_TRUE(sockets.open("127.0.0.1", peer.port(), "s", b));
  EXPECT_TRUE(log.contains("SocketController::open New reference: 0x2000 added to socket object s"));
  // References fill the slots in order: a holds slot 0, b slot 1.
  EXPECT_EQ(sockets.referencesOf("s")[1], b);
  sockets.clearFromReferencesIfKnown("s", a);
  EXPECT_TRUE(log.contains("SocketController::clearFromReferencesIfKnown Removed reference: 0x1000 from socket object s"));
  EXPECT_TRUE(sockets.isKnown("s"));
  EXPECT_TRUE(sockets.sendString("s", "still"));
  // This overload takes the owner without a socket name; b is the last owner left, so "s" goes
  // with it.
  sockets.clearFromReferencesIfKnown(b);
  EXPECT_FALSE(sockets.isKnown("s"));
  EXPECT_FALSE(sockets.sendString("s", "gone"));
  // The peer sees the close.
  EXPECT_EQ(peer.receive(5), "still");
  char byte;
  // recv returns 0 at an orderly close and -1 while nothing has arrived. The five bytes of "still"
  // had to be read first, or recv would return one of them instead.
  EXPECT_TRUE(vktest::waitFor([&] { return ::recv(peer.connection.getSocket().getFd(), &byte, 1, MSG_DONTWAIT) == 0; }));
}

TEST(SocketControllerTest, AnotherPeerRecreatesTheSocketAndASeventhOwnerIsNotRecorded) {
  utility::LogCapture log;
  SocketController sockets;
  Peer first;
  Peer second;
  first.connect(sockets, "s", 1);
  // Owner 1 came in through connect, so owners 2 to 6 fill the remaining five of the six slots.
  for (Owner o = 2; o <= 6; ++o) EXPECT_TRUE(sockets.open("127.0.0.1", first.port(), "s", o));
  // open still answers true here, since the socket itself is there; the missing reference shows in
  // the log and in the slots.
  EXPECT_TRUE(sockets.open("127.0.0.1", first.port(), "s", 7));
  EXPECT_TRUE(log.contains(
      "SocketControllerinsertToFirstFreeReference: No more reference slots available. There was probably an incorrect "
      "cleanup"));
  EXPECT_FALSE(log.contains("New reference: 0x7 added")) << "the seventh owner is not added";
  for (Owner slot : sockets.referencesOf("s")) EXPECT_NE(slot, 7u);
  // The seventh owner's release changes nothing.
  sockets.clearFromReferencesIfKnown("s", 7);
  EXPECT_TRUE(sockets.isKnown("s"));

  // Another peer: a new socket with the old owners, the caller not added.
  EXPECT_FALSE(sockets.open("127.0.0.1", second.port(), "s", 8));
  EXPECT_TRUE(log.contains("SocketController::open socket object s was recreated"));
  const auto references = sockets.referencesOf("s");
  // Owner o sits in slot o - 1, just as before the re-creation.
  for (Owner o = 1; o <= 6; ++o) EXPECT_EQ(references[o - 1], o);
  // The recreated socket has to be stepped to its connection again, this time towards the second
  // listener.
  ASSERT_TRUE(vktest::waitFor([&] { return sockets.openStep("127.0.0.1", second.port(), "s", 8); }));
  ASSERT_TRUE(second.listener.accept(&second.connection));
  EXPECT_TRUE(sockets.sendString("s", "to second"));
  EXPECT_EQ(second.receive(9), "to second");
}

TEST(SocketControllerTest, SendsOfBytesIntegersAndVariables) {
  SocketController sockets;
  Peer peer;
  peer.connect(sockets, "io", 1);
  // 258 is 0x0102: sendByte keeps the low byte 0x02, while sendInt sends 00 00 01 02, high byte
  // first. With the nine characters of "SET x -7\n" that makes 1 + 4 + 9 = 14 bytes.
  EXPECT_TRUE(sockets.sendByte("io", 258));
  EXPECT_TRUE(sockets.sendInt("io", 258));
  EXPECT_TRUE(sockets.setVar("x", -7, "io"));
  // The length 5 is given because the literal holds zero bytes, at which a plain string
  // constructor would stop.
  EXPECT_EQ(peer.receive(14), std::string("\x02\x00\x00\x01\x02", 5) + "SET x -7\n");
  EXPECT_FALSE(sockets.sendByte("unknown", 1));
  EXPECT_FALSE(sockets.setVar("x", 1, "unknown"));

  bool finished = false;
  // The request sends the question and leaves finished false, as the answer is collected later
  // with get_var_receive. Without a socket no answer can come, so -1 and finished end the exchange
  // at once.
  EXPECT_EQ(sockets.get_var_request_receive("speed", "io", finished), 0);
  EXPECT_FALSE(finished);
  EXPECT_EQ(peer.receive(10), "GET speed\n");
  EXPECT_EQ(sockets.get_var_request_receive("speed", "unknown", finished), -1);
  EXPECT_TRUE(finished);
}

TEST(SocketControllerTest, VariableRepliesAndTheirRefusals) {
  utility::LogCapture log;
  SocketController sockets;
  Peer peer;
  peer.connect(sockets, "v", 1);
  bool received = false;
  std::int32_t value = 0;
  peer.send("speed 42");
  ASSERT_TRUE(vktest::waitFor([&] {
    value = sockets.get_var_receive("speed", "v", received);
    return received;
  }));
  EXPECT_EQ(value, 42);
  peer.send("spee");
  // A refused reply leaves received false, the same as no reply at all, so the poll has to watch
  // the log for the refusal.
  ASSERT_TRUE(vktest::waitFor([&] {
    value = sockets.get_var_receive("speed", "v", received);
    return log.contains("SocketController: Error: invalid reply: spee");
  }));
  EXPECT_EQ(value, -1);
  EXPECT_FALSE(received);
  // 99999999999 does not fit 32 bits: the value is held at INT32_MAX and the reply still counts as
  // received.
  peer.send("speed 99999999999");
  ASSERT_TRUE(vktest::waitFor([&] {
    value = sockets.get_var_receive("speed", "v", received);
    return received;
  }));
  EXPECT_EQ(value, INT32_MAX);
  EXPECT_EQ(sockets.get_var_receive("speed", "unknown", received), -1);
}

TEST(SocketControllerTest, ByteListsBinaryIntegersAndAsciiNumbers) {
  utility::LogCapture log;
  SocketController sockets;
  Peer peer;
  peer.connect(sockets, "r", 1);

  // Never more than 30 bytes, whatever the count.
  peer.send(std::string(35, 'b'));
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(vktest::waitFor([&] { return sockets.readByteList("r", 40, bytes); }));
  EXPECT_EQ(bytes.size(), 30u);
  bytes.clear();
  // 35 - 30 = 5 bytes were left over; a request for 30 returns these 5 instead of waiting for a
  // full count.
  ASSERT_TRUE(vktest::waitFor([&] { return sockets.readByteList("r", 30, bytes); }));
  EXPECT_EQ(bytes.size(), 5u);

  // Six bytes for two integers: one integer, two bytes stay.
  peer.send(std::string("\x00\x00\x01\x02\xff\xff", 6));
  std::vector<std::int32_t> integers;
  ASSERT_TRUE(vktest::waitFor([&] { return sockets.get_vars_receive_binary_integers("r", 2, integers); }));
  EXPECT_EQ(integers, std::vector<std::int32_t>({258}));
  bytes.clear();
  ASSERT_TRUE(vktest::waitFor([&] { return sockets.readByteList("r", 30, bytes); }));
  EXPECT_EQ(bytes, std::vector<std::uint8_t>({0xff, 0xff}));
  // A count of zero succeeds in one call, with nothing waiting on the socket.
  EXPECT_TRUE(sockets.get_vars_receive_binary_integers("r", 0, integers));

  // The text before the first parenthesis is skipped. The second list is kept for the next call,
  // which refuses it because "a" is not a number.
  peer.send("noise (1, -2.5, +3) (1 a)");
  std::vector<double> numbers;
  ASSERT_TRUE(vktest::waitFor([&] { return sockets.get_vars_receive_ascii("r", numbers); }));
  EXPECT_EQ(numbers, std::vector<double>({1.0, -2.5, 3.0}));
  numbers.clear();
  EXPECT_TRUE(vktest::waitFor([&] {
    sockets.get_vars_receive_ascii("r", numbers);
    return log.contains("SocketClient: Error: invalid reply: >>> 1 a <<<");
  }));
  EXPECT_TRUE(numbers.empty());
  // A character the script lexer refuses raises the lexer's syntax error.
  EXPECT_THROW(SocketController::parseNumberList("1 # 2", numbers), compile_exception::syntaxErrorLexerException);
  // The 1 that stands before the refused character does not reach the caller's vector.
  EXPECT_TRUE(numbers.empty());

  peer.send("<a>text<b>");
  std::string text;
  // A true result alone does not end the poll; the text between the two marks must have arrived as
  // well.
  ASSERT_TRUE(vktest::waitFor([&] { return sockets.get_vars_receive_string("r", "<a>", "<b>", text) && !text.empty(); }));
  EXPECT_EQ(text, "text");
  EXPECT_FALSE(sockets.readByteList("unknown", 1, bytes));
}

// A peer in Python (Debian's python3): it listens on an ephemeral port of
// 127.0.0.1, prints it, and answers one connection: "GET <v>" with "<v> 42",
// "SET <v> <n>" with the ASCII list "(<n>, 2.5, +3)", and four bytes with
// their big-endian integer doubled, then closes.
const char* const PYTHON_PEER = R"PY(
import socket, struct
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(1)
print(listener.getsockname()[1], flush=True)
connection, _ = listener.accept()
lines = connection.makefile("rb")
request = lines.readline().split()
connection.sendall(request[1] + b" 42")
request = lines.readline().split()
connection.sendall(b"(" + request[2] + b", 2.5, +3)")
value = struct.unpack(">i", lines.read(4))[0]
connection.sendall(struct.pack(">i", 2 * value))
connection.close()
)PY";

TEST(SocketControllerTest, ThePeerOfPythonsSocketModule) {
  const std::string script = ::testing::TempDir() + "/socket_peer_" + std::to_string(::getpid()) + ".py";
  // The temporary stream is closed at the end of this statement, so the script is complete on disk
  // before Python opens it.
  std::ofstream(script) << PYTHON_PEER;
  FILE* peer = ::popen(("/usr/bin/python3 " + script).c_str(), "r");
  ASSERT_NE(peer, nullptr);
  char line[32] = {};
  // fgets blocks until the peer prints its port, which it does after listen, so the connection
  // cannot be tried too early.
  ASSERT_NE(std::fgets(line, sizeof line, peer), nullptr);
  const auto port = static_cast<std::uint16_t>(std::atoi(line));
  ASSERT_NE(port, 0);

  SocketController sockets;
  sockets.open("127.0.0.1", port, "py", 1);
  ASSERT_TRUE(vktest::waitFor([&] { return sockets.openStep("127.0.0.1", port, "py", 1); }));
  bool finished = false;
  // The calls must follow the order of the script: GET, SET, then four bytes. In another order
  // both sides would wait for each other.
  ASSERT_EQ(sockets.get_var_request_receive("speed", "py", finished), 0);
  bool received = false;
  std::int32_t value = 0;
  ASSERT_TRUE(vktest::waitFor([&] {
    value = sockets.get_var_receive("speed", "py", received);
    return received;
  }));
  EXPECT_EQ(value, 42);
  ASSERT_TRUE(sockets.setVar("x", -7, "py"));
  std::vector<double> numbers;
  ASSERT_TRUE(vktest::waitFor([&] { return sockets.get_vars_receive_ascii("py", numbers); }));
  EXPECT_EQ(numbers, std::vector<double>({-7.0, 2.5, 3.0}));
  // A negative number shows that the sign survives both directions: -258 goes out, 2 * -258 = -516
  // comes back.
  ASSERT_TRUE(sockets.sendInt("py", -258));
  std::vector<std::int32_t> integers;
  ASSERT_TRUE(vktest::waitFor([&] { return sockets.get_vars_receive_binary_integers("py", 1, integers); }));
  EXPECT_EQ(integers, std::vector<std::int32_t>({-516}));
  sockets.clearFromReferencesIfKnown(1);
  // pclose waits for the script to exit; status 0 means that it ran to its end without an
  // exception.
  EXPECT_EQ(::pclose(peer), 0);
  std::remove(script.c_str());
}

}  // namespace
