// The line receiver on a real loopback connection: program framing, the
// order of the line steps, the secondary queue, the compile error that only
// its sender sees, the read-only refusal and the bounds on lines and
// programs.

#include <array>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "message/RobotDriverMessage.h"
#include "message/TextMessage.h"
#include "net/ServerSocket.h"
#include "utility/Log.h"
#include "utility/StopState.h"
#include "vkcontrol/compiler/SyntaxTreeBackend.h"
#include "vkcontrol/compiler/tests/CodeGenTestSupport.h"
#include "vkcontrol/guicomm/ClientTypes.h"
#include "vkcontrol/guicomm/IHmcExecutor.h"
#include "vkcontrol/guicomm/CompileTurn.h"
#include "vkcontrol/guicomm/TCPConnection.h"
#include "vkcontrol/guicomm/TCPReceiver.h"
#include "vkcontrol/guicomm/tests/GuicommTestSupport.h"

namespace {

using guicommtest::FakeClientMachine;

class RecordingHmc : public guicomm::IHmcExecutor {
 public:
  bool execute(const std::string& line, std::vector<uint8_t>& reply) override {
    lines.push_back(line);
    if (line.find("known") == std::string::npos) return false;
    reply = {0, 0, 0, 6, 22, 7};
    return true;
  }
  std::vector<std::string> lines;
};

// A connection of the given type whose receiver the test drives directly
// (no receiver thread), with the peer's end of the socket.
struct ReceiverRig {
  explicit ReceiverRig(uint32_t type = guicomm::CLIENTTYPE_PRIMARY_CLIENT) {
    utility::resetStopStateForTest();
    compiler::setCompilerBackend(&backend);
    net::ServerSocket listener(0, 0x7f000001u);
    peer = guicommtest::connectTo(listener.getLocalPort());
    auto socket = std::make_unique<net::ServerSocket>(true, "test ClientSocket");
    listener.accept(socket.get());
    socket->set_non_blocking(true);
    auto owned = std::make_unique<guicomm::TCPReceiver>(machine, nullptr, &factory, &hmc);
    receiver = owned.get();
    connection = std::make_unique<guicomm::TCPConnection>(std::move(socket), nullptr, std::move(owned), type);
  }
  ~ReceiverRig() {
    connection.reset();
    ::close(peer);
    compiler::setCompilerBackend(nullptr);
  }

  compiler::SyntaxTreeBackend backend;
  cgtest::TestBuiltinFactory factory;
  FakeClientMachine machine;
  RecordingHmc hmc;
  int peer = -1;
  guicomm::TCPReceiver* receiver = nullptr;
  std::unique_ptr<guicomm::TCPConnection> connection;
};

TEST(LineFraming, DefAndSecStartProgramsOnlyAsWholeWords) {
  struct Case {
    const char* line;
    bool starts;
  } cases[] = {
      {"def p():\n", true},  {"def\n", true},       {"def \t\r\n", true}, {"sec s():\n", true},
      {"sec\tt():\n", true}, {"sec\n", true},       {" def p():\n", false}, {"defp():\n", false},
      {"def(\n", false},     {"second = 1\n", false}, {"section\n", false},
  };
  for (const Case& c : cases) {
    ReceiverRig rig;
    rig.receiver->parseLine(c.line);
    EXPECT_EQ(rig.receiver->isInProgram(), c.starts) << c.line;
  }
}

TEST(LineFraming, OnlyALineTrimmingToEndClosesTheProgram) {
  ReceiverRig rig;
  rig.receiver->handleChunk("def p():\n  x = 1\n");
  for (const char* notEnd : {" end\n", "endx\n", "end # c\n"}) {
    rig.receiver->parseLine(notEnd);
    EXPECT_TRUE(rig.receiver->isInProgram()) << notEnd;
  }
  rig.receiver->parseLine("end \r\n");
  EXPECT_FALSE(rig.receiver->isInProgram());
}

TEST(LineFraming, ChunksAreCutAtLineFeedsAndTheTailWaits) {
  ReceiverRig rig;
  rig.receiver->handleChunk("def p():\n  x = 1\n  y");
  EXPECT_TRUE(rig.receiver->isInProgram());
  rig.receiver->handleChunk(" = 2\nen");
  EXPECT_EQ(rig.machine.programs.mainPrograms.load(), 0);
  rig.receiver->handleChunk("d\n");
  EXPECT_FALSE(rig.receiver->isInProgram());
  EXPECT_EQ(rig.machine.programs.mainPrograms.load(), 1);
}

TEST(LineSteps, CommentsHmcControlCommandsAndStatementsInOrder) {
  ReceiverRig rig;
  rig.receiver->handleChunk("# power on\n");
  rig.receiver->handleChunk(" # x\n");  // not a comment: compiled and refused as a statement
  EXPECT_TRUE(rig.machine.executedCommands().empty());

  rig.receiver->handleChunk("hmc 1 known()\n");
  uint8_t reply[6];
  ASSERT_TRUE(guicommtest::readExact(rig.peer, reply, 6, std::chrono::milliseconds(2000)));
  EXPECT_EQ(reply[4], 22);

  // An hmc line the front end does not take goes on to the later steps.
  rig.receiver->handleChunk("hmc other\n");
  rig.receiver->handleChunk("power on\n");
  rig.receiver->handleChunk("stop program\n");
  EXPECT_EQ(rig.machine.executedCommands(),
            (std::vector<std::int32_t>{runtime::control_command::POWER_ON, runtime::control_command::STOP}));
  EXPECT_EQ(rig.hmc.lines.size(), 2u);

  rig.receiver->handleChunk("\n");
  rig.receiver->handleChunk("x = 1\n");
  EXPECT_EQ(rig.machine.programs.mainPrograms.load(), 1);
}

TEST(CompileErrors, AMainProgramErrorReachesItsSenderAsOneExceptionMessage) {
  ReceiverRig rig;
  ReceiverRig other;
  rig.receiver->handleChunk("def p():\n  x = = 1\nend\n");
  EXPECT_EQ(rig.machine.programs.mainPrograms.load(), 0);
  const std::vector<uint8_t> package = guicommtest::readPackage(rig.peer);
  ASSERT_GE(package.size(), 23u);
  EXPECT_EQ(package[4], 20);     // robot message
  EXPECT_EQ(package[14], 10);    // runtime exception message
  EXPECT_EQ(guicommtest::be32(package.data() + 15), 2);  // the script line
  EXPECT_TRUE(guicommtest::readPackage(rig.peer, std::chrono::milliseconds(100)).empty());
  EXPECT_TRUE(guicommtest::readPackage(other.peer, std::chrono::milliseconds(100)).empty());
}

TEST(SecondaryPrograms, QueueHoldsTwentyAndWaitsForRoom) {
  ReceiverRig rig;
  rig.machine.programs.room = false;
  utility::LogCapture log;
  for (int i = 0; i < 21; ++i) rig.receiver->handleChunk("sec s():\n  x = 1\nend\n");
  EXPECT_EQ(rig.receiver->queuedSecondaryPrograms(), 20u);
  EXPECT_EQ(log.count("Secondary program queue is full. The secondary program was discarded!"), 1u);
  EXPECT_FALSE(rig.receiver->isInProgram());

  for (int pass = 0; pass < 3; ++pass) rig.receiver->consumeRawSecondaryPrograms();
  EXPECT_EQ(log.count("seq. prog queue full. Postpone execution"), 1u);

  rig.machine.programs.room = true;
  rig.receiver->consumeRawSecondaryPrograms();
  EXPECT_EQ(rig.machine.programs.secondaryPrograms.load(), 20);
  EXPECT_EQ(rig.receiver->queuedSecondaryPrograms(), 0u);
}

TEST(InputBounds, AnEndlessLineIsDroppedWithItsProgramAndTheReceiverStartsAfresh) {
  ReceiverRig rig;
  utility::LogCapture log;
  rig.receiver->handleChunk("def p():\n");
  const std::string block(4096, 'a');
  for (size_t sent = 0; sent <= guicomm::TCPReceiver::MAX_LINE_LENGTH; sent += block.size())
    rig.receiver->handleChunk(block);
  EXPECT_EQ(log.count("dropped"), 1u);
  EXPECT_EQ(log.count("Program not run: a line is longer than the limit of 1048576 bytes"), 1u);
  EXPECT_FALSE(rig.receiver->isInProgram());
  // The tail of the over-long line up to its line feed is dropped too, and
  // so is the rest of its program up to its end: none of it is taken as a
  // line of its own. What follows the end is handled again.
  rig.receiver->handleChunk("tail of it\n  power off\n  if True:\n  end\nend\npower on\n");
  EXPECT_EQ(rig.machine.executedCommands(), (std::vector<std::int32_t>{runtime::control_command::POWER_ON}));
  EXPECT_EQ(log.count("Program not run"), 1u);
}

TEST(InputBounds, AProgramOverTheSizeLimitIsDroppedWhole) {
  ReceiverRig rig;
  utility::LogCapture log;
  rig.receiver->handleChunk("def p():\n");
  std::string block;
  for (int i = 0; i < 1024; ++i) block += "  # " + std::string(1019, 'c') + "\n";
  for (size_t sent = 0; sent <= guicomm::TCPReceiver::MAX_PROGRAM_LENGTH; sent += block.size())
    rig.receiver->handleChunk(block);
  EXPECT_EQ(log.count("Program not run: its text is longer than the limit of " +
                      std::to_string(guicomm::TCPReceiver::MAX_PROGRAM_LENGTH) + " bytes"),
            1u);
  EXPECT_FALSE(rig.receiver->isInProgram());
  // Neither the rest of its body nor its tail runs as lines of their own.
  rig.receiver->handleChunk(block);
  rig.receiver->handleChunk("power off\n  if True:\n  end\nend\npower on\n");
  EXPECT_EQ(rig.machine.executedCommands(), (std::vector<std::int32_t>{runtime::control_command::POWER_ON}));
  EXPECT_EQ(log.count("Program not run"), 1u);
}

TEST(CompileTurn, ProgramsWaitForTheTurnInOrderAndShortStatementsDoNot) {
  ReceiverRig rig;
  guicomm::CompileTurn& turn = guicomm::CompileTurn::instance();
  int otherClient = 0;
  ASSERT_TRUE(turn.tryTake(&otherClient, {}));  // another client compiles
  rig.receiver->handleChunk("x = 1\n");
  EXPECT_EQ(rig.machine.programs.mainPrograms.load(), 1) << "a statement compiles beside the other compile";
  rig.receiver->handleChunk("def p():\n  x = 2\nend\npower on\n");
  rig.receiver->handleChunk("stop program\n");
  EXPECT_EQ(rig.machine.programs.mainPrograms.load(), 1) << "the program waits for the turn";
  EXPECT_TRUE(rig.machine.executedCommands().empty()) << "what follows it waits, in order";
  EXPECT_EQ(rig.receiver->serviceInput(), guicomm::IReceiver::Service::WAITING);
  turn.release();
  EXPECT_EQ(rig.receiver->serviceInput(), guicomm::IReceiver::Service::DRAINED);
  EXPECT_EQ(rig.machine.programs.mainPrograms.load(), 2);
  EXPECT_EQ(rig.machine.executedCommands(),
            (std::vector<std::int32_t>{runtime::control_command::POWER_ON, runtime::control_command::STOP}));
  // The turn is free again for the next program.
  ASSERT_TRUE(turn.tryTake(&otherClient, {}));
  turn.release();
}

// A released turn is handed to the oldest waiter: a receiver that compiles
// again at once never passes one that waits, and a turn handed to a
// receiver that goes passes on.
TEST(CompileTurn, AReleasedTurnGoesToTheOldestWaiter) {
  guicomm::CompileTurn& turn = guicomm::CompileTurn::instance();
  int a = 0, b = 0, c = 0;
  ASSERT_TRUE(turn.tryTake(&a, {}));
  bool bWoken = false, cWoken = false;
  EXPECT_FALSE(turn.tryTake(&b, [&] { bWoken = true; }));
  EXPECT_FALSE(turn.tryTake(&c, [&] { cWoken = true; }));
  turn.release();
  EXPECT_TRUE(bWoken);
  EXPECT_FALSE(turn.tryTake(&a, {})) << "the one that released it takes it again before the waiter";
  turn.forget(&b);  // b goes before it took the turn: it passes to c
  EXPECT_TRUE(cWoken);
  EXPECT_TRUE(turn.tryTake(&c, {}));
  turn.release();  // to a, which waits since its last try
  EXPECT_TRUE(turn.tryTake(&a, {}));
  turn.release();
  EXPECT_TRUE(turn.tryTake(&b, {})) << "a free turn is taken at once";
  turn.release();
}

// 64 comment lines of 1 KiB.
std::string commentBlock() {
  std::string block;
  for (int i = 0; i < 64; ++i) block += "  # " + std::string(1019, 'c') + "\n";
  return block;
}

// One secondary program of almost the largest size.
void queueLargeProgram(ReceiverRig& queuing, const std::string& block) {
  queuing.receiver->handleChunk("sec s():\n");
  for (size_t sent = block.size(); sent + block.size() < guicomm::TCPReceiver::MAX_PROGRAM_LENGTH; sent += block.size())
    queuing.receiver->handleChunk(block);
  queuing.receiver->handleChunk("end\n");
}

// The clients that fill the budget: each holds as much as one client may.
constexpr size_t kQueuingClients = guicomm::TCPReceiver::PROGRAM_TEXT_BUDGET / guicomm::TCPReceiver::MAX_TEXT_PER_CLIENT;
using QueuingRigs = std::array<ReceiverRig, kQueuingClients>;

// Eight secondary programs of almost the largest size, queued by receivers
// whose runtime takes none: the program text budget is all but full.
size_t queueProgramsUpToTheBudget(QueuingRigs& queuing) {
  const std::string block = commentBlock();
  const size_t programs = guicomm::TCPReceiver::PROGRAM_TEXT_BUDGET / guicomm::TCPReceiver::MAX_PROGRAM_LENGTH;
  for (size_t p = 0; p < programs; ++p) {
    ReceiverRig& rig = queuing[p % queuing.size()];
    rig.machine.programs.room = false;
    queueLargeProgram(rig, block);
  }
  return programs;
}

// Two lines without their line feeds take what the budget has left (the
// first bytes of each are its connection's own).
using HoldingRigs = std::array<ReceiverRig, 2>;
void holdTheRest(HoldingRigs& holding) {
  const size_t left = guicomm::TCPReceiver::PROGRAM_TEXT_BUDGET - guicomm::TCPReceiver::heldProgramText();
  ASSERT_LT(left / 2 + guicomm::TCPReceiver::OWN_LINE_BYTES + 1, guicomm::TCPReceiver::MAX_LINE_LENGTH);
  holding[0].receiver->handleChunk(std::string(left / 2 + guicomm::TCPReceiver::OWN_LINE_BYTES, 'x'));
  holding[1].receiver->handleChunk(std::string(left - left / 2 + guicomm::TCPReceiver::OWN_LINE_BYTES, 'x'));
  ASSERT_EQ(guicomm::TCPReceiver::heldProgramText(), guicomm::TCPReceiver::PROGRAM_TEXT_BUDGET);
}

size_t queuedPrograms(QueuingRigs& queuing) {
  size_t queued = 0;
  for (ReceiverRig& rig : queuing) queued += rig.receiver->queuedSecondaryPrograms();
  return queued;
}

TEST(InputBounds, TheProgramTextOfAllClientsIsBoundedAndTheSenderTold) {
  utility::LogCapture log;
  ReceiverRig sender;
  {
    QueuingRigs queuing;
    const size_t programs = queueProgramsUpToTheBudget(queuing);
    EXPECT_EQ(queuedPrograms(queuing), programs);
    compiler::setCompilerBackend(&sender.backend);
    const std::string block = commentBlock();
    // Another client's program passes what is left: dropped whole, its
    // sender told; the line after it is handled.
    sender.receiver->handleChunk("def p():\n");
    for (int i = 0; i < 16; ++i) sender.receiver->handleChunk(block);
    sender.receiver->handleChunk("end\npower on\n");
    EXPECT_EQ(sender.machine.programs.mainPrograms.load(), 0);
    EXPECT_EQ(sender.machine.executedCommands(), (std::vector<std::int32_t>{runtime::control_command::POWER_ON}));
    const std::vector<uint8_t> package = guicommtest::readPackage(sender.peer);
    const std::string text(package.begin(), package.end());
    EXPECT_NE(text.find("Program not run: the program text held for all clients reaches the limit of " +
                        std::to_string(guicomm::TCPReceiver::PROGRAM_TEXT_BUDGET) + " bytes"),
              std::string::npos);
    EXPECT_LE(guicomm::TCPReceiver::heldProgramText(), guicomm::TCPReceiver::PROGRAM_TEXT_BUDGET);
  }
  // The queue's text went with its connection: the next program is taken.
  EXPECT_EQ(guicomm::TCPReceiver::heldProgramText(), 0u);
  compiler::setCompilerBackend(&sender.backend);  // the other rig's end unset it
  sender.receiver->handleChunk("def p():\n  x = 2\nend\n");
  EXPECT_EQ(sender.machine.programs.mainPrograms.load(), 1);
}

// A program whose first line comes while the budget is full is dropped
// whole, even when there is room again by the time its other lines come:
// none of them runs as a line of its own.
TEST(InputBounds, AProgramWhoseFirstLineMeetsTheFullBudgetIsDroppedWhole) {
  utility::LogCapture log;
  ReceiverRig sender;
  {
    QueuingRigs queuing;
    queueProgramsUpToTheBudget(queuing);
    // Lines without their line feeds take what is left.
    HoldingRigs holding;
    holdTheRest(holding);
    compiler::setCompilerBackend(&sender.backend);
    sender.receiver->handleChunk("sec refused():\n");
  }
  // Room again: the rest of the refused program still goes, up to its end.
  EXPECT_EQ(guicomm::TCPReceiver::heldProgramText(), 0u);
  compiler::setCompilerBackend(&sender.backend);
  sender.receiver->handleChunk("power off\n  x = 1\nend\npower on\n");
  EXPECT_EQ(sender.machine.programs.mainPrograms.load(), 0);
  EXPECT_EQ(sender.machine.executedCommands(), (std::vector<std::int32_t>{runtime::control_command::POWER_ON}));
  const std::vector<uint8_t> package = guicommtest::readPackage(sender.peer);
  const std::string text(package.begin(), package.end());
  EXPECT_NE(text.find("Program not run: the program text held for all clients reaches the limit of "),
            std::string::npos);
}

// The package's runtime exception text ("" without one).
std::string packageText(ReceiverRig& rig) {
  const std::vector<uint8_t> package = guicommtest::readPackage(rig.peer);
  return std::string(package.begin(), package.end());
}

// With the budget full, a connection's first bytes of a line are its own: a
// control command and a short statement still run. What one client holds
// is bounded on its own, and an over-long line is told like a refused one.
TEST(InputBounds, ACommandRunsWithTheBudgetFullAndOneClientHoldsItsShareAtMost) {
  utility::LogCapture log;
  ReceiverRig sender;
  {
    QueuingRigs queuing;
    queueProgramsUpToTheBudget(queuing);
    HoldingRigs holding;
    holdTheRest(holding);
    compiler::setCompilerBackend(&sender.backend);
    sender.receiver->handleChunk("stop program\n");
    sender.receiver->handleChunk("x = 1\n");
    EXPECT_EQ(sender.machine.executedCommands(), (std::vector<std::int32_t>{runtime::control_command::STOP}));
    EXPECT_EQ(sender.machine.programs.mainPrograms.load(), 1);
    // A line past its first bytes is refused, and its sender told.
    sender.receiver->handleChunk(std::string(guicomm::TCPReceiver::OWN_LINE_BYTES + 1, 'y') + "\n");
    EXPECT_NE(packageText(sender).find("Line not run: the program text held for all clients reaches the limit of"),
              std::string::npos);
  }
  compiler::setCompilerBackend(&sender.backend);
  EXPECT_EQ(guicomm::TCPReceiver::heldProgramText(), 0u);
  // One client: two programs of the largest size, then no more.
  sender.machine.programs.room = false;
  const std::string block = commentBlock();
  for (int i = 0; i < 3; ++i) queueLargeProgram(sender, block);
  EXPECT_EQ(sender.receiver->queuedSecondaryPrograms(), 2u);
  EXPECT_NE(packageText(sender).find("Program not run: the program text held for this client reaches the limit of " +
                                     std::to_string(guicomm::TCPReceiver::MAX_TEXT_PER_CLIENT) + " bytes"),
            std::string::npos);
  sender.receiver->handleChunk("power on\n");
  EXPECT_EQ(sender.machine.executedCommands(),
            (std::vector<std::int32_t>{runtime::control_command::STOP, runtime::control_command::POWER_ON}));
  // An over-long line on its own is told too.
  sender.receiver->handleChunk(std::string(guicomm::TCPReceiver::MAX_LINE_LENGTH + 1, 'z') + "\n");
  EXPECT_NE(packageText(sender).find("Line not run: a line is longer than the limit of " +
                                     std::to_string(guicomm::TCPReceiver::MAX_LINE_LENGTH) + " bytes"),
            std::string::npos);
}

TEST(ReadOnly, InputIsRefusedWithError210AndTheConnectionStays) {
  ReceiverRig rig(guicomm::CLIENTTYPE_SECONDARY_CLIENT_READ_ONLY);
  EXPECT_TRUE(rig.connection->isReadOnly());
  ASSERT_TRUE(rig.connection->start());
  utility::LogCapture log;
  ASSERT_TRUE(guicommtest::sendText(rig.peer, "power on\n"));
  message::MessageQueue& low = rig.machine.queue.getLowPriorityQueue();
  ASSERT_TRUE(guicommtest::waitFor([&] { return !low.isEmpty(); }));
  const auto* refusal = dynamic_cast<const message::RobotDriverMessage*>(low.front());
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->getCode(), 210u);
  EXPECT_EQ(refusal->getReportLevel(), 2);
  EXPECT_EQ(static_cast<uint8_t>(refusal->getSource()), 253);
  EXPECT_TRUE(rig.machine.executedCommands().empty());
  EXPECT_TRUE(rig.connection->isConnected());
  EXPECT_TRUE(guicommtest::waitFor([&] { return log.contains("Message received by CLIENTTYPE_SECONDARY_CLIENT_READ_ONLY:"); }));
}

TEST(ClientTypes, NamesPortsAndReadOnlyFlags) {
  EXPECT_STREQ(guicomm::clientTypeName(3), "CLIENTTYPE_MATLAB_CLIENT");
  EXPECT_STREQ(guicomm::clientTypeName(8), "Undefined_ClientType");
  struct Case {
    int32_t configured;
    int32_t used;
  } cases[] = {{0, 30001}, {-5, 30001}, {65536, 30001}, {1, 1}, {65535, 65535}};
  for (const Case& c : cases) EXPECT_EQ(guicomm::portOrDefault(c.configured, 30001), c.used) << c.configured;
  for (uint32_t type = 0; type < 8; ++type) EXPECT_EQ(guicomm::isReadOnlyClientType(type), type >= 5) << type;
}

}  // namespace

#include "vkcontrol/guicomm/MultiTCPSender.h"

namespace {

class ListOnlySender : public guicomm::MultiTCPSender {
 public:
  void* run() override { return nullptr; }
};

// Two clients whose peers reset their connections are both dropped from the
// stream in one cycle; their receivers end them, after running what the
// peer sent before its reset. The remaining client still gets every
// package, and a secondary client never gets robot messages.
TEST(MultiSender, BrokenClientsAreDroppedAndTheOthersStillServed) {
  ReceiverRig good;
  ReceiverRig goneA;
  ReceiverRig goneB;
  ReceiverRig secondary(guicomm::CLIENTTYPE_SECONDARY_CLIENT);
  ListOnlySender sender;
  EXPECT_EQ((sender.sendToAll(reinterpret_cast<const uint8_t*>("x"), 1), sender.clientCount()), 0u);
  for (ReceiverRig* rig : {&goneA, &good, &goneB, &secondary}) sender.addClient(rig->connection.get());
  ASSERT_EQ(::send(goneA.peer, "stop program\n", 13, 0), 13);
  for (ReceiverRig* rig : {&goneA, &goneB}) {
    linger hard{1, 0};  // the peer resets the connection on close
    ::setsockopt(rig->peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(rig->peer);
    rig->peer = -1;
  }
  const uint8_t package[5] = {0, 0, 0, 5, 16};
  ASSERT_TRUE(guicommtest::waitFor([&] {
    sender.sendToAll(package, sizeof package);
    return sender.clientCount() == 2;
  }));
  for (ReceiverRig* rig : {&goneA, &goneB}) {
    EXPECT_TRUE(rig->connection->isConnected());
    EXPECT_EQ(rig->receiver->serviceInput(), guicomm::IReceiver::Service::ENDED);
    EXPECT_FALSE(rig->connection->isConnected());
  }
  EXPECT_EQ(goneA.machine.executedCommands(), (std::vector<std::int32_t>{runtime::control_command::STOP}));
  EXPECT_TRUE(goneB.machine.executedCommands().empty());
  EXPECT_TRUE(good.connection->isConnected());
  uint8_t got[5];
  ASSERT_TRUE(guicommtest::readExact(good.peer, got, 5, std::chrono::milliseconds(1000)));
  EXPECT_EQ(got[4], 16);

  sender.sendMessage(message::TextMessage("m"));
  bool gotMessage = false;
  for (int i = 0; i < 1000 && !gotMessage; ++i) {
    const std::vector<uint8_t> next = guicommtest::readPackage(good.peer, std::chrono::milliseconds(500));
    if (next.empty()) break;
    gotMessage = next[4] == 20;
  }
  EXPECT_TRUE(gotMessage);
  uint8_t buffer[64];
  // The secondary client saw only state packages.
  size_t n = 0;
  while (guicommtest::readExact(secondary.peer, buffer, 5, std::chrono::milliseconds(50))) {
    EXPECT_EQ(buffer[4], 16);
    ++n;
  }
  EXPECT_GE(n, 1u);
  for (ReceiverRig* rig : {&goneA, &good, &goneB, &secondary}) sender.removeClient(rig->connection.get(), false);
}

}  // namespace

namespace {

// A state-stream client that stops reading is given up on but keeps its
// connection (it may still send programs), marked with the time the sender
// gave up, which the server uses to choose whom to close when a port is full.
TEST(MultiSender, AStateClientThatStopsReadingIsDiscontinuedButKept) {
  ReceiverRig slow;
  ListOnlySender sender;
  sender.addClient(slow.connection.get());
  EXPECT_EQ(slow.connection->discontinuedNs(), 0);
  const std::vector<uint8_t> package(1400, 16);
  for (int i = 0; i < 100000 && sender.clientCount() > 0; ++i) sender.sendToAll(package.data(), package.size());
  EXPECT_EQ(sender.clientCount(), 0u);
  EXPECT_TRUE(slow.connection->isConnected());
  EXPECT_NE(slow.connection->discontinuedNs(), 0);
}

}  // namespace
