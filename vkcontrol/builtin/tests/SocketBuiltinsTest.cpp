// The socket builtins against a scripted TCP peer on the loopback address:
// the bytes each send builtin puts on the wire, what the readers make of
// partial, framed and surplus bytes, time-outs counted in control cycles,
// the owners that keep a shared connection open, and host names resolved
// off the control thread.

#include <gtest/gtest.h>

#include <netdb.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "net/tests/ScriptedResolver.h"
#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"
#include "vkcontrol/builtin/tests/CommTestBench.h"

namespace {

using commtest::CommBench;
using commtest::Peer;
using nettest::ScriptedResolver;

// The port is 32 bits wide so that a test can write a number above 65535 into the script. The
// result lands in the global ok, and the closing newline lets further script lines follow
// directly.
std::string openLine(std::uint32_t port, const std::string& name = "s") {
  return "  ok = socket_open(\"127.0.0.1\", " + std::to_string(port) + ", \"" + name + "\")\n";
}

// Runs the script until the peer sees its connection, accepts it, sends the
// bytes and runs the script to its end.
int runAgainst(CommBench& bench, Peer& peer, const std::string& body, const std::string& bytes) {
  // Returns what runToEnd returns, which callers require to be above 0. The checks in here are
  // EXPECT because ASSERT needs a function returning void, so a missing connection is reported but
  // the script still runs on.
  bench.load(body);
  EXPECT_TRUE(bench.cycleUntil([&] { return peer.pending(); }, 100));
  EXPECT_EQ(peer.accept(), 0);
  // With empty bytes the peer accepts and stays silent, as tests that only send or only open need.
  if (!bytes.empty()) peer.send(bytes);
  return bench.runToEnd();
}

// Covers how an argument becomes a byte: 256 wraps to 00, -1 gives FF, True gives 01, 2.9 is cut
// to 02, and the string "x" goes out as 00 while the call still returns True. Integers take four
// bytes, highest first, so -2 is FF FF FF FE. An empty string adds nothing to the wire, an empty
// line just its newline.
TEST(SocketWire, EachSendBuiltinPutsItsBytesOnTheWire) {
  Peer peer;
  CommBench bench;
  const std::string body = openLine(peer.port()) +
                           "  r1 = socket_send_byte(256, \"s\")\n"
                           "  r2 = socket_send_byte(-1, \"s\")\n"
                           "  r3 = socket_send_byte(True, \"s\")\n"
                           "  r4 = socket_send_byte(2.9, \"s\")\n"
                           "  r5 = socket_send_byte(\"x\", \"s\")\n"
                           "  r6 = socket_send_int(1, \"s\")\n"
                           "  r7 = socket_send_int(-2, \"s\")\n"
                           "  r8 = socket_send_string(\"\", \"s\")\n"
                           "  r9 = socket_send_line(\"\", \"s\")\n"
                           "  r10 = socket_send_string(\"ab\", \"s\")\n"
                           "  socket_set_var(\"speed\", -3, \"s\")\n"
                           "  r11 = socket_send_line(\"hi\", \"s\")\n"
                           "  u1 = socket_send_byte(1, \"never_opened\")\n"
                           "  u2 = socket_send_line(\"x\", \"never_opened\")\n";
  ASSERT_GT(runAgainst(bench, peer, body, ""), 0);
  EXPECT_EQ(bench.global("ok").text, "True");
  for (int i = 1; i <= 11; ++i) EXPECT_EQ(bench.global("r" + std::to_string(i)).text, "True") << i;
  EXPECT_EQ(bench.global("u1").text, "False");
  EXPECT_EQ(bench.global("u2").text, "False");
  // The pieces holding zero bytes are built with an explicit length, since a string made from a
  // plain literal would end at its first \x00.
  const std::string expected = std::string("\x00\xFF\x01\x02\x00", 5) + std::string("\x00\x00\x00\x01", 4) +
                               "\xFF\xFF\xFF\xFE" + "\n" + "ab" + "SET speed -3\n" + "hi\n";
  // Asks for one byte more than the 32 expected, so that a surplus byte would show up as a
  // mismatch.
  EXPECT_EQ(peer.receive(expected.size() + 1), expected);
}

// An empty numbers list marks a string case. List results cannot be mistaken for one, because they
// start with a count and so hold at least one number.
struct ReadCase {
  std::string expression;
  std::string bytes;
  std::vector<double> numbers;  // the list result (NaN matches NaN)
  std::string text;             // or the string result
};

// The leading count is what the reader found, not what it returns: asking for 2 values of
// [1,2,3,4] gives 4, 1, 2. Missing places are filled with nan for floats and -1 for integers and
// bytes. A byte FF also reads as -1, so in {2, 65, -1, -1, -1} just the count 2 tells that the
// first -1 was received. Six bytes hold one whole integer, and the two left over are not counted.
TEST(SocketWire, ReadersTakeWhatTheirFormatSaysAndLeaveTheRest) {
  const double nan = std::nan("");
  const std::vector<ReadCase> cases = {
      {"socket_read_ascii_float(3, \"s\")", "xx(1.5, -2,+3.25)", {3, 1.5, -2, 3.25}, ""},
      {"socket_read_ascii_float(2, \"s\")", "[1,2,3,4]", {4, 1, 2}, ""},
      {"socket_read_ascii_float(2, \"s\")", "{7}", {1, 7, nan}, ""},
      {"socket_read_ascii_float(2, \"s\")", "(1 2)", {2, 1, 2}, ""},
      {"socket_read_binary_integer(2, \"s\")", std::string("\x00\x00\x00\x05\xFF\xFF", 6), {1, 5, -1}, ""},
      {"socket_read_binary_integer(0, \"s\")", "", {0}, ""},
      {"socket_read_byte_list(4, \"s\")", "A\xFF", {2, 65, -1, -1, -1}, ""},
      {"socket_read_line(\"s\")", "abc\r\n", {}, "abc"},
      {"socket_read_line(\"s\")", "\n", {}, ""},
      {"socket_read_string(\"s\", \"#\", \"#\")", "ab#cd#ef", {}, "cd"},
      {"socket_read_string(\"s\", \"ab\", \"bc\")", "abcbcd", {}, "c"},
      {"socket_read_string(\"s\", \"\", \"\\n\", True)", "hello\nrest", {}, "hello"},
      {"socket_read_string(\"s\")", "everything", {}, "everything"},
  };
  for (const ReadCase& c : cases) {
    // A fresh peer and bench for each case keep bytes one reader leaves behind from reaching the
    // next.
    Peer peer;
    CommBench bench;
    ASSERT_GT(runAgainst(bench, peer, openLine(peer.port()) + "  a = " + c.expression, c.bytes), 0) << c.expression;
    const builtintest::Value a = bench.global("a");
    if (c.numbers.empty()) {
      EXPECT_EQ(a.text, c.text) << c.expression << " on " << c.bytes;
      continue;
    }
    // The sizes are asserted first because the loop below indexes both lists by the expected
    // length.
    ASSERT_EQ(a.numbers.size(), c.numbers.size()) << c.expression << " on " << c.bytes << ": " << a.text;
    for (std::size_t i = 0; i < c.numbers.size(); ++i) {
      // NaN compares unequal to itself, so an expected NaN needs its own check.
      if (std::isnan(c.numbers[i])) {
        EXPECT_TRUE(std::isnan(a.numbers[i])) << c.expression << " [" << i << "]";
      } else {
        EXPECT_EQ(a.numbers[i], c.numbers[i]) << c.expression << " on " << c.bytes << " [" << i << "]";
      }
    }
  }
}

TEST(SocketWire, SurplusBytesStayForTheNextReadAndDiscardsAreGone) {
  Peer peer;
  CommBench bench;
  // The two bytes after the integer stay; the bytes before the prefix go;
  // what follows the suffix stays; the bracket text that is no number list
  // is consumed, its last parenthesis discarded by the next attempt of the
  // same call, which then takes the list behind it; nothing is left for the
  // last call.
  const std::string body = openLine(peer.port()) +
                           "  a = socket_read_binary_integer(1, \"s\")\n"
                           "  b = socket_read_byte_list(2, \"s\")\n"
                           "  c = socket_read_string(\"s\", \"#\", \"#\")\n"
                           "  d = socket_read_line(\"s\")\n"
                           "  e = socket_read_ascii_float(1, \"s\", 0.1)\n"
                           "  f = socket_read_ascii_float(1, \"s\", 0.1)\n";
  // The first four bytes are 0x00000100, that is 256, and 80 7F read as signed bytes are -128 and
  // 127. "junk" falls before the first #, "mid" lies between the two, and "tail" is the rest of
  // that line without its \r\n.
  const std::string bytes = std::string("\x00\x00\x01\x00\x80\x7F", 6) + "junk#mid#tail\r\n" + "([1])" + "[5]";
  ASSERT_GT(runAgainst(bench, peer, body, bytes), 0);
  EXPECT_EQ(bench.global("a").numbers, (std::vector<double>{1, 256}));
  EXPECT_EQ(bench.global("b").numbers, (std::vector<double>{2, -128, 127}));
  EXPECT_EQ(bench.global("c").text, "mid");
  EXPECT_EQ(bench.global("d").text, "tail");
  EXPECT_EQ(bench.global("e").numbers, (std::vector<double>{1, 5}));
  // Here the count alone is compared: the call finds nothing more to read and comes back with 0
  // after its 0.1 s.
  EXPECT_EQ(bench.global("f").numbers[0], 0);
}

// The first 4096 bytes are lost as a block, not the ones that no longer fit: of 5000 letters the
// last 904 come back as the line.
TEST(SocketWire, ALineLongerThanTheReceiveBufferLosesItsFirst4096Bytes) {
  Peer peer;
  CommBench bench;
  const std::string bytes = std::string(5000, 'a') + "\n";
  ASSERT_GT(runAgainst(bench, peer, openLine(peer.port()) + "  a = socket_read_line(\"s\")", bytes), 0);
  EXPECT_EQ(bench.global("a").text, std::string(5000 - 4096, 'a'));
}

// Both reads have time-out 0, so they wait without limit and only the bytes can end them. The
// integer needs four bytes and gets two at first; the line needs its newline.
TEST(SocketWire, PartialArrivalsWaitUntilTheirGroupIsComplete) {
  Peer peer;
  CommBench bench;
  bench.load(openLine(peer.port()) + "  a = socket_read_binary_integer(1, \"s\", 0)\n  b = socket_read_line(\"s\", 0)");
  ASSERT_TRUE(bench.cycleUntil([&] { return peer.pending(); }, 100));
  ASSERT_EQ(peer.accept(), 0);
  peer.send(std::string("\x00\x00", 2));
  for (int i = 0; i < 50; ++i) bench.cycle();
  EXPECT_FALSE(bench.finished());
  // One send completes the integer (00 00 00 07 is 7) and begins the line, so "li" has to survive
  // the end of the first read and be joined with "ne\n" later.
  peer.send(std::string("\x00\x07", 2) + "li");
  for (int i = 0; i < 50; ++i) bench.cycle();
  EXPECT_EQ(bench.global("a").numbers, (std::vector<double>{1, 7}));
  EXPECT_FALSE(bench.finished());
  peer.send("ne\n");
  EXPECT_GT(bench.runToEnd(10), 0);
  EXPECT_EQ(bench.global("b").text, "line");
}

// The counts follow from a control cycle of 2 ms. socket_get_var is the exception in the table: on
// an unknown name it gives up in its first cycle with a socket error instead of waiting.
TEST(SocketWire, TimeOutsAreCountedInControlCycles) {
  struct Case {
    std::string expression;
    int cycles;
    std::string message;
    std::string result;
  };
  // On a name that was never opened every attempt fails, so the time-out
  // alone ends the call: 0.5 s are 250 cycles, the default 2 s 1000.
  const std::vector<Case> cases = {
      {"socket_read_line(\"none\", 0.5)", 250, "socket_read_line: timeout", ""},
      {"socket_read_string(\"none\", timeout=0.5)", 250, "socket_read_string: timeout", ""},
      {"socket_read_ascii_float(2, \"none\")", 1000, "socket_read_ascii_float: timeout", "[0,nan,nan]"},
      {"socket_read_binary_integer(1, \"none\", 0.5)", 250, "socket_read_binary_integer: timeout", "[0,-1]"},
      {"socket_read_byte_list(0, \"none\", 0.5)", 250, "socket_read_byte_list(): timeout", "[0]"},
      {"socket_get_var(\"x\", \"none\")", 1, "socket_get_var: socket error", "0"},
  };
  for (const Case& c : cases) {
    CommBench bench;
    bench.load("  a = " + c.expression);
    const int cycles = bench.runToEnd();
    EXPECT_EQ(cycles, c.cycles) << c.expression;
    ASSERT_EQ(bench.env.messages.texts.size(), 1u) << c.expression;
    EXPECT_EQ(bench.env.messages.texts[0], c.message);
    // An empty result in the table means that the value is not compared, not that an empty string
    // is expected.
    if (!c.result.empty()) {
      EXPECT_EQ(bench.global("a").text, c.result) << c.expression;
    }
  }
  // A time-out of 0 waits without limit.
  CommBench bench;
  bench.load("  a = socket_read_line(\"none\", 0)");
  // 3000 cycles are 6 s, three times the default time-out, so a 0 mistaken for the default would
  // have ended the call by now.
  for (int i = 0; i < 3000; ++i) bench.cycle();
  EXPECT_FALSE(bench.finished());
}

// The name was never opened, so the count is refused as a script error without any connection
// being needed. 31 is one above the limit of 30.
TEST(SocketWire, ListReadersRefuseCountsTheyCannotReturn) {
  CommBench bench;
  const asttest::Error tooMany = bench.error("  a = socket_read_ascii_float(31, \"none\")");
  EXPECT_EQ(tooMany.id, "socket_max_values_read");
  EXPECT_NE(tooMany.message.find("socket_read_ascii_float: Can only read 30 values from socket at a time"),
            std::string::npos)
      << tooMany.message;
  EXPECT_EQ(bench.error("  a = socket_read_byte_list(-1, \"none\")").id, "argument_out_of_range");
}

TEST(SocketWire, GetVarMatchesTheReplyToTheVariableName) {
  struct Case {
    std::string reply;
    std::string result;
    int timeouts;
  };
  // The reply counts once its newline has come: "spee" without one runs into the time-out, as
  // silence does. "speedy 7" yields 0 without a time-out message, "12abc" yields its leading
  // digits, and of two replies the first is taken.
  const std::vector<Case> cases = {
      {"speed 42\n", "42", 0}, {"speedy 7\n", "0", 0}, {"speed 12abc\n", "12", 0},
      {"speed 1\nspeed 2\n", "1", 0}, {"spee", "0", 1},  {"", "0", 1},
  };
  for (const Case& c : cases) {
    Peer peer;
    CommBench bench;
    bench.load(openLine(peer.port()) + "  a = socket_get_var(\"speed\", \"s\")");
    ASSERT_TRUE(bench.cycleUntil([&] { return peer.pending(); }, 100));
    ASSERT_EQ(peer.accept(), 0);
    // The reply is sent only after the request has arrived; "GET speed\n" is exactly the 10 bytes
    // read below.
    ASSERT_TRUE(bench.cycleUntil([&] { return peer.readable(); }, 100));
    EXPECT_EQ(peer.receive(10), "GET speed\n");
    if (!c.reply.empty()) peer.send(c.reply);
    ASSERT_GT(bench.runToEnd(), 0);
    EXPECT_EQ(bench.global("a").text, c.result) << c.reply;
    EXPECT_EQ(bench.env.messages.texts.size(), static_cast<std::size_t>(c.timeouts)) << c.reply;
    if (c.timeouts > 0) {
      EXPECT_EQ(bench.env.messages.texts[0], "socket_get_var: timeout");
    }
  }
}

TEST(SocketWire, PeerTextReachesTheLogEscapedAndBounded) {
  Peer peer;
  CommBench bench;
  // The capture has to exist before the script runs, since it is checked for lines logged along
  // the way.
  utility::LogCapture capture;
  bench.load(openLine(peer.port()) + "  a = socket_get_var(\"speed\", \"s\")\n"
             "  b = socket_read_ascii_float(1, \"s\", 0.05)\n"
             "  c = socket_read_line(\"s\")\n  u = socket_send_byte(1, \"never_opened\")");
  ASSERT_TRUE(bench.cycleUntil([&] { return peer.pending(); }, 100));
  ASSERT_EQ(peer.accept(), 0);
  ASSERT_TRUE(bench.cycleUntil([&] { return peer.readable(); }, 100));
  peer.send("spe\x1b[2J\nforged line" + std::string(400, 'x'));
  // These cycles let the bad text be read by itself, before the valid reply is sent.
  for (int i = 0; i < 5; ++i) bench.cycle();
  // The refused text does not end the call: it is logged, and the later reply still gives a its
  // value 1.
  peer.send("speed 1\n");
  ASSERT_TRUE(bench.cycleUntil([&] { return bench.global("a").text == "1"; }, 100));
  peer.send("(1, x\x01)");
  // The list is refused and b ends by its 0.05 s time-out. Only then is the newline sent, so that
  // it is socket_read_line that receives it.
  ASSERT_TRUE(bench.cycleUntil([&] { return bench.global("b").type != "<unset>"; }, 100));
  peer.send("\n");
  ASSERT_GT(bench.runToEnd(), 0);
  // The doubled backslashes stand for the visible characters \x1b and \x0a in the log. An
  // unescaped newline would have let the peer start a log line of its own.
  EXPECT_EQ(capture.count("SocketController: Error: invalid reply: spe\\x1b[2J\\x0aforged line"), 1u);
  EXPECT_EQ(capture.count("SocketClient: Error: invalid reply: >>> 1, x\\x01 <<<"), 1u);
  for (const std::string& line : capture.lines()) {
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << "no control byte of the peer reaches the log";
    EXPECT_EQ(line.find("never_opened"), std::string::npos) << "an unknown name fails silently";
  }
  EXPECT_EQ(capture.count("socket_read_line: received an empty line"), 1u);
  EXPECT_EQ(bench.global("u").text, "False");
}

// Unlike bracket text such as ([1]), which is consumed while the call tries again, the # raises an
// error that leaves runToEnd and ends the program. An ASSERT failing inside the lambda leaves only
// the lambda, so the check of the id still runs.
TEST(SocketWire, ACharacterTheLexerRefusesStopsTheReadWithTheLexersError) {
  Peer peer;
  CommBench bench;
  const asttest::Error e = asttest::errorOf([&] {
    bench.load(openLine(peer.port()) + "  b = socket_read_ascii_float(2, \"s\", 2)\n");
    ASSERT_TRUE(bench.cycleUntil([&] { return peer.pending(); }, 100));
    ASSERT_EQ(peer.accept(), 0);
    peer.send("(1 # 2)");
    bench.runToEnd();
  });
  EXPECT_EQ(e.id, "syntax_error_lexer") << e.message;
}

TEST(SocketConnection, RefusedConnectionsTimeOutAfter1000CyclesShowingThePortAsGiven) {
  std::uint16_t closedPort = 0;
  {
    // The peer lives only in this block. Once it is gone its port no longer listens, and
    // connecting to it is refused.
    Peer gone;
    closedPort = gone.port();
  }
  CommBench bench;
  // For a closed port 40000 this gives 105536: the connection goes to 40000, while the message
  // shows 105536.
  const std::uint32_t given = closedPort + 65536u;
  bench.load(openLine(given));
  EXPECT_EQ(bench.runToEnd(), 1000);
  EXPECT_EQ(bench.global("ok").text, "False");
  ASSERT_EQ(bench.env.messages.texts.size(), 1u);
  EXPECT_EQ(bench.env.messages.texts[0],
            "Not able to open socket s to host: 127.0.0.1 at port: " + std::to_string(given) +
                " : Connection timed out\n");
}

TEST(SocketConnection, APortIsTakenModulo65536) {
  Peer peer;
  CommBench bench;
  ASSERT_GT(runAgainst(bench, peer, openLine(peer.port() + 65536u), ""), 0);
  EXPECT_EQ(bench.global("ok").text, "True");
}

TEST(SocketConnection, OwnersKeepASharedConnectionUntilTheLastReleasesIt) {
  Peer peer;
  Peer other;
  CommBench bench;
  SocketController& sockets = *bench.env.sockets;
  ASSERT_GT(runAgainst(bench, peer, openLine(peer.port()), ""), 0);
  // The owner is derived from the program's address, so the program is kept while others are
  // loaded and a and b stay distinct.
  runtime::Program& first = bench.keepProgram();
  const SocketController::Owner a = SocketController::ownerOf(&first);

  // A second program joins in its first step, without a new connection.
  bench.load(openLine(peer.port()));
  // One cycle is enough because the connection under this name and address is already open; the
  // peer sees no second one.
  EXPECT_EQ(bench.runToEnd(), 1);
  EXPECT_EQ(bench.global("ok").text, "True");
  EXPECT_FALSE(peer.pending());
  runtime::Program& second = bench.keepProgram();
  const SocketController::Owner b = SocketController::ownerOf(&second);
  EXPECT_EQ(sockets.referencesOf("s")[0], a);
  EXPECT_EQ(sockets.referencesOf("s")[1], b);

  // Closing by one of two owners keeps it; a name never opened is ignored.
  bench.load("  socket_close(\"s\")\n  socket_close(\"never_opened\")");
  ASSERT_GT(bench.runToEnd(), 0);
  EXPECT_EQ(sockets.referencesOf("s")[1], b) << "the third program owns nothing";
  // Frees the slot of b alone. The slot of a keeps its place and keeps the connection open.
  sockets.clearFromReferencesIfKnown("s", b);
  EXPECT_EQ(sockets.referencesOf("s")[1], SocketController::FREE_SLOT);
  EXPECT_TRUE(sockets.isKnown("s"));
  EXPECT_FALSE(peer.closedByOther());

  // Another address under the same name: the old connection closes, the old
  // owners stay, the caller does not become one.
  bench.load(openLine(other.port()));
  ASSERT_GT(bench.runToEnd(), 0);
  EXPECT_EQ(bench.global("ok").text, "True");
  EXPECT_TRUE(peer.closedByOther());
  // Accepting after the script has ended works because the system completes a TCP connection in
  // the listening queue.
  EXPECT_EQ(other.accept(), 0);
  EXPECT_EQ(sockets.referencesOf("s")[0], a);
  EXPECT_EQ(sockets.referencesOf("s")[1], SocketController::FREE_SLOT);

  // The last owner's release (the runtime machine's at program end) closes.
  sockets.clearFromReferencesIfKnown(a);
  EXPECT_FALSE(sockets.isKnown("s"));
  EXPECT_TRUE(other.closedByOther());
}

TEST(SocketConnection, HostNamesAreResolvedOffTheControlThread) {
  Peer peer;
  // A resolver that hangs: the cycle goes on, and the call times out after
  // its 1000 cycles as for a refused connection.
  {
    auto resolver = std::make_shared<ScriptedResolver>();
    resolver->hold();
    CommBench bench;
    // The controller is replaced before the script is loaded, so that its socket_open uses the
    // scripted resolver.
    bench.env.sockets = std::make_unique<SocketController>(resolver);
    bench.load("  ok = socket_open(\"robot.example\", " + std::to_string(peer.port()) + ", \"s\")");
    EXPECT_EQ(bench.runToEnd(), 1000);
    EXPECT_EQ(bench.global("ok").text, "False");
    ASSERT_TRUE(resolver->waitUntilEntered());
    // waitUntilEntered shows that the lookup really began; the recorded thread then proves it did
    // not run on the thread that drives the cycles.
    EXPECT_NE(resolver->threads.at(0), std::this_thread::get_id());
    // Lets the held lookup return before the bench and its controller are destroyed at the end of
    // the block.
    resolver->release();
  }
  // A name that cannot be resolved: False with the socket-error message once
  // the lookup has answered.
  {
    auto resolver = std::make_shared<ScriptedResolver>();
    resolver->error = EAI_NONAME;
    CommBench bench;
    bench.env.sockets = std::make_unique<SocketController>(resolver);
    bench.load("  ok = socket_open(\"no.such.host\", 80, \"s\")");
    bench.cycle();
    bench.cycle();
    // The lookup runs in real time on another thread while cycles run as fast as the test drives
    // them. Without this wait the 1000 cycles could pass before the answer came, and the call
    // would end by time-out instead.
    ASSERT_TRUE(vktest::waitFor([&] { return bench.env.sockets->completedLookups() == 1; }));
    EXPECT_LT(bench.runToEnd(), 1000);
    EXPECT_EQ(bench.global("ok").text, "False");
    ASSERT_EQ(bench.env.messages.texts.size(), 1u);
    EXPECT_EQ(bench.env.messages.texts[0], std::string("Not able to open socket s to host: no.such.host at port: 80 "
                                                       ": SocketException: ") +
                                               ::gai_strerror(EAI_NONAME) + "\n");
  }
  // A name that resolves connects to its address, looked up once.
  {
    auto resolver = std::make_shared<ScriptedResolver>();
    CommBench bench;
    bench.env.sockets = std::make_unique<SocketController>(resolver);
    bench.load("  ok = socket_open(\"peer.test\", " + std::to_string(peer.port()) + ", \"s\")\n"
               "  r = socket_send_line(\"x\", \"s\")");
    bench.cycle();
    ASSERT_TRUE(vktest::waitFor([&] { return bench.env.sockets->completedLookups() == 1; }));
    ASSERT_GT(bench.runToEnd(), 0);
    EXPECT_EQ(bench.global("ok").text, "True");
    // A single entry shows that the lookup is not repeated while the call goes on over several
    // cycles.
    EXPECT_EQ(resolver->calls, std::vector<std::string>{"peer.test:" + std::to_string(peer.port())});
    ASSERT_EQ(peer.accept(), 0);
    EXPECT_EQ(peer.receive(2), "x\n");
  }
}

}  // namespace
