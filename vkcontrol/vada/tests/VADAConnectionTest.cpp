// The client protocol of the real-time data exchange: recipes from name
// lists, the receiver's answers byte for byte (fed directly, without
// threads), the connection's release of what it held, and a Python client
// over a real loopback socket with the connection's own threads and a
// running control cycle.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "driverH5/safety/Setup.h"
#include "net/SocketException.h"
#include "utility/StopState.h"
#include "vkcontrol/vada/VADAProtocol.h"
#include "vkcontrol/vada/VADARecipeFactory.h"
#include "vkcontrol/vada/VADATCPConnection.h"
#include "vkcontrol/vada/tests/VadaConnectionRig.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace protocol = vada::protocol;

// Turns text into raw bytes by its length, so zero bytes inside survive. Together with the package
// and number builders next to it, it spells out what a client sends and what the controller must
// answer. The receiver tests push such packages straight into the connection and compare the
// replies caught by a recording socket. The later tests let the connection work against a control
// cycle, and finally against a client process, with the connection's own threads running.
Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
// The two-byte size in front counts the 3 header bytes as well: a payload of one byte gives size
// 4.
Bytes pkg(char type, const std::string& payload) { return protocol::package(static_cast<uint8_t>(type), payload); }
// The explicit length of 8 matters because most encodings contain zero bytes, which would
// otherwise end the string early.
std::string f64(double v) {
  uint8_t b[8];
  vada::be::putF64(b, v);
  return std::string(reinterpret_cast<char*>(b), 8);
}
// A version 2 text message of the controller.
Bytes text2(const std::string& message, const std::string& source, uint8_t level) {
  return protocol::textMessage(2, level, message, source);
}

// ---------------------------------------------------------------- recipes

TEST(VADARecipeFactory, OutputNamesGiveTypesInRequestOrder) {
  vada::OutputVariableRegistry registry;
  registry.init();
  struct Case {
    std::vector<std::string> names;
    bool created;
    std::string types;
  } cases[] = {
      {{"timestamp", "actual_q"}, true, "DOUBLE,VECTOR6D"},
      {{"timestamp", "nope", "actual_q", ""}, false, "DOUBLE,NOT_FOUND,VECTOR6D,NOT_FOUND"},
      {{"Timestamp"}, false, "NOT_FOUND"},  // exact case
      {{}, true, ""},
      {{"actual_q", "actual_q"}, true, "VECTOR6D,VECTOR6D"},
  };
  for (const Case& c : cases) {
    // The leftover entry must disappear; if the factory appended to the list, each expected text
    // would begin with it.
    std::vector<std::string> types{"stale"};
    auto recipe = vada::VADARecipeFactory::createOutputRecipe(registry, 1, c.names, types);
    // One unknown name is enough to refuse the recipe, yet the types are still listed for all
    // names. An empty request is not an error and gives an empty recipe.
    EXPECT_EQ(recipe != nullptr, c.created) << c.types;
    EXPECT_EQ(protocol::joinTypes(types), c.types);
    if (recipe) {
      EXPECT_EQ(recipe->getRecipeId(), 1u);
      EXPECT_EQ(recipe->getVariables().size(), c.names.size());
    }
  }
}

TEST(VADARecipeFactory, InputClaimsSizesAndHolders) {
  vada::VADAVariableManager manager;
  // Holders are told apart by these ids alone. Zero is not used, as it stands for a variable
  // without a holder.
  const vada::ConnectionId a = 0x1000, b = 0x2000;
  std::vector<std::string> types;
  auto r1 = vada::VADARecipeFactory::createInputRecipe(
      manager, a, 1, {"input_double_register_0", "standard_digital_output", "input_double_register_0"}, types);
  ASSERT_TRUE(r1);
  // The size is 8 + 1 + 8: a repeated name takes its place in the data again.
  EXPECT_EQ(r1->getSize(), 17u);  // counted twice
  EXPECT_EQ(protocol::joinTypes(types), "DOUBLE,UINT8,DOUBLE");
  // The same connection may share variables between its recipes.
  EXPECT_TRUE(vada::VADARecipeFactory::createInputRecipe(manager, a, 2, {"input_double_register_0"}, types));
  // Another connection: IN_USE at its position, no recipe; the free name it
  // asked for is its own from now on, even though it got no recipe.
  EXPECT_FALSE(vada::VADARecipeFactory::createInputRecipe(
      manager, b, 1, {"input_int_register_5", "input_double_register_0", "bogus"}, types));
  EXPECT_EQ(protocol::joinTypes(types), "INT32,IN_USE,NOT_FOUND");
  // The claim left over from b's failed request now blocks a; it lasts until b's variables are
  // unregistered.
  EXPECT_FALSE(vada::VADARecipeFactory::createInputRecipe(manager, a, 3, {"input_int_register_5"}, types));
  EXPECT_EQ(protocol::joinTypes(types), "IN_USE");
  manager.unregisterVariables(b);
  EXPECT_TRUE(vada::VADARecipeFactory::createInputRecipe(manager, a, 3, {"input_int_register_5"}, types));
}

TEST(VADAProtocol, NameListsAndCapacity) {
  // Blanks and line breaks around a name are dropped. An empty entry between two commas counts as
  // a name, while nothing after the last comma does, so lists may end with a comma.
  const std::string list = " timestamp ,\r\nactual_q\r\n,,";
  const auto names = protocol::parseNameList(reinterpret_cast<const uint8_t*>(list.data()), list.size());
  EXPECT_EQ(names, (std::vector<std::string>{"timestamp", "actual_q", ""}));
  EXPECT_TRUE(protocol::parseNameList(nullptr, 0).empty());
  vada::VADAVariableManager manager;
  EXPECT_EQ(protocol::receiveCapacity(manager.getOutputRegistry(), manager.getInputRegistry()), 10143);
}

// ---------------------------------------------------------------- receiver

class VADAReceiver : public ::testing::Test {
 protected:
  // The raw pointer is taken before ownership moves to the connection, and stays usable only as
  // long as the connection lives.
  VADAReceiver() {
    auto s = std::make_unique<vadatest::RecordingSocket>();
    socket = s.get();
    connection = std::make_unique<vada::VADATCPConnection>(rig.hub.get(), std::move(s), &setup);
  }
  // Runs the receiver on the test's own thread, so the replies are complete when the call returns.
  void feed(const Bytes& b) { connection->getReceiver().receive(b.data(), b.size()); }
  void feed(char type, const std::string& payload) { feed(pkg(type, payload)); }
  std::vector<Bytes> replies() { return socket->take(); }
  // Sends one package and expects exactly this reply.
  void expectReply(char type, const std::string& payload, const Bytes& want) {
    feed(type, payload);
    const auto got = replies();
    // Guards the access to got[0]. A fatal failure leaves only this helper, and the calling test
    // goes on.
    ASSERT_EQ(got.size(), 1u) << type;
    EXPECT_EQ(got[0], want) << type << " " << std::string(got[0].begin(), got[0].end());
  }
  // The length is passed explicitly because the version number starts with a zero byte.
  void useVersion2() { expectReply('V', std::string("\x00\x02", 2), bytes(std::string("\x00\x04V\x01", 4))); }

  // Members are destroyed in reverse order, so the connection goes first, while the hub and the
  // setup it points to still exist. Keep it declared last.
  vadatest::HubRig rig;
  safety::Setup setup{nullptr};
  vadatest::RecordingSocket* socket = nullptr;
  std::unique_ptr<vada::VADATCPConnection> connection;
};

TEST_F(VADAReceiver, VersionNegotiation) {
  expectReply('V', std::string("\x00\x05", 2), bytes(std::string("\x00\x04V\x00", 4)));
  EXPECT_FALSE(connection->isProtocolAccepted());
  useVersion2();
  EXPECT_TRUE(connection->isProtocolAccepted());
  // A refusal after an acceptance clears the flag and keeps the version.
  expectReply('V', std::string("\x00\x03", 2), bytes(std::string("\x00\x04V\x00", 4)));
  // Version 3 is refused, but packages are still read as version 2; the flag and the version are
  // separate state.
  EXPECT_FALSE(connection->isProtocolAccepted());
  EXPECT_EQ(connection->getProtocolVersion(), 2);
}

TEST_F(VADAReceiver, ParseErrorsInBothVersions) {
  const std::string head = "Parse Error: package type not supported or package invalid, package type: ";
  // Version 1: [level][text].
  expectReply('v', "x", pkg('M', std::string("\x00", 1) + head + "v data: x"));
  useVersion2();
  // Unknown data is quoted up to 20 characters. The third M case announces a source of 9 bytes
  // that the payload does not contain. For U, an id without a recipe is reported with the number
  // of recipes, here 0. An O payload must hold at least the 8 bytes of the frequency, which may be
  // neither 0 nor NaN.
  struct Case {
    char type;
    std::string payload;
    std::string text;
  } cases[] = {
      {'Z', "0123456789abcdefghijKLMN", head + "Z data: 0123456789abcdefghij"},
      {'V', "\x01", head + "V data: \x01"},
      {'M', "\x01", head + "M data: \x01"},
      {'M', std::string("\x02hi\x09src", 6), head + "M data: " + std::string("\x02hi\x09src", 6)},
      {'U', "", head + "U data: "},
      {'U', "\x01\x02", "Parse Error: package invalid, size: 0, id: \x01, data: \x01\x02"},
      {'U', std::string("\x00", 1), "Parse Error: package invalid, size: 0, id: " + std::string("\x00", 1) +
                                        ", data: " + std::string("\x00", 1)},
      {'M', std::string("\x02hi\x03src\x04", 8), "Parse Error: message type not supported, message type: \x04"},
      {'M', std::string("\x02hi\x03src\xff", 8), "Parse Error: message type not supported, message type: \xff"},
      {'O', "short", head + "O data: short"},
      {'O', f64(0.0) + "timestamp", protocol::invalidFrequencyText(0.0)},
      {'O', f64(std::nan("")) + "timestamp", protocol::invalidFrequencyText(std::nan(""))},
  };
  for (const Case& c : cases) expectReply(c.type, c.payload, text2(c.text, "VADA", 0));
  // None of the refused set-ups left a recipe behind, and no malformed text reached the message
  // list.
  EXPECT_FALSE(connection->getSender().hasOutputRecipe());
  EXPECT_TRUE(rig.messages.texts.empty());
}

TEST_F(VADAReceiver, OutputSetUpStartAndPause) {
  // Starting needs an output recipe and is answered with 0 without one; pausing is answered with 1
  // even when nothing runs.
  expectReply('S', "", pkg('S', std::string("\x00", 1)));
  expectReply('P', "", pkg('P', "\x01"));
  // Version 1: no recipe byte, 125 Hz.
  expectReply('O', "timestamp,actual_q", pkg('O', "DOUBLE,VECTOR6D"));
  EXPECT_EQ(connection->getSender().getFrequency(), 125.0);
  useVersion2();
  // The literal is split because D is a hexadecimal digit and would be read as part of the escape.
  // The recipe byte is 1 although the request failed, so a client learns of the failure only from
  // NOT_FOUND.
  expectReply('O', f64(20.0) + "timestamp,nothing", pkg('O', "\x01" "DOUBLE,NOT_FOUND"));
  EXPECT_EQ(connection->getSender().getFrequency(), 125.0);  // the previous recipe stays
  expectReply('O', f64(900.0) + "timestamp", pkg('O', "\x01" "DOUBLE"));
  EXPECT_EQ(connection->getSender().getFrequency(), 500.0);  // clamped
  // Three set-ups named the time stamp, but one subscription remains: the replaced recipe gave its
  // own back, and the failed one kept none.
  EXPECT_EQ(rig.hub->getSubscriptionCount(0), 1);
  expectReply('O', f64(250.0) + "", pkg('O', "\x01"));  // an empty recipe replaces it
  EXPECT_EQ(rig.hub->getSubscriptionCount(0), 0);
  // An empty recipe is enough to start, in contrast to having no recipe at all.
  expectReply('S', "", pkg('S', "\x01"));
  EXPECT_TRUE(connection->getSender().isStarted());
  expectReply('P', "", pkg('P', "\x01"));
  EXPECT_FALSE(connection->getSender().isStarted());
}

TEST_F(VADAReceiver, OutputRecipeLargerThanTheSendBufferKeepsThePreviousOne) {
  useVersion2();
  expectReply('O', f64(100.0) + "timestamp", pkg('O', "\x01" "DOUBLE"));
  std::string names, types;
  for (int i = 0; i < 80; ++i) {  // 80 x 48 bytes > the 3787-byte record
    names += "actual_q,";
    types += i ? ",VECTOR6D" : "VECTOR6D";
  }
  feed('O', f64(10.0) + names);
  const auto got = replies();
  // The error text comes first, then the normal answer with all types. Nothing in that second
  // package shows the refusal.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], text2(protocol::outputRecipeTooLargeText(3840, 3787), "VADA", 0));
  EXPECT_EQ(got[1], pkg('O', "\x01" + types));
  EXPECT_EQ(connection->getSender().getFrequency(), 100.0);
  EXPECT_EQ(rig.hub->getSubscriptionCount(0), 1);
}

TEST_F(VADAReceiver, InputRecipesAndTheirData) {
  useVersion2();
  expectReply('I', "input_int_register_0,input_double_register_0", pkg('I', "\x01" "INT32,DOUBLE"));
  // A refused set-up is answered with id 0 and uses up no number, so the next recipe gets 2.
  expectReply('I', "input_int_register_1,none", pkg('I', std::string("\x00", 1) + "INT32,NOT_FOUND"));
  expectReply('I', "", pkg('I', "\x02"));
  // An input recipe larger than an input package is refused with id 0.
  std::string big;
  // 130 doubles make 1040 bytes, more than the 1024 an input package holds.
  for (int i = 0; i < 130; ++i) big += "input_double_register_7,";
  feed('I', big);
  auto got = replies();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], text2(protocol::inputRecipeTooLargeText(1040, 1024), "VADA", 0));
  // The recipe id is the first byte after the 3-byte header.
  EXPECT_EQ(got[1][3], 0);
  EXPECT_EQ(connection->getReceiver().inputRecipeCount(), 2u);

  expectReply('U', "\x03xyz", text2("Parse Error: package invalid, size: 2, id: \x03, data: \x03xyz", "VADA", 0));
  // Recipe 1 expects 4 + 8 = 12 bytes of values after its id; a single byte is reported and not
  // applied.
  expectReply('U', std::string("\x01\x00", 2), text2("Parse Error: recipe invalid (id: 1)", "VADA", 0));
  // The body is the id byte followed by the values in recipe order without padding: the integer at
  // 0, the double at 4.
  std::string body(1, '\x01');
  uint8_t v[12];
  vada::be::putI32(v, -7);
  vada::be::putF64(v + 4, 1.25);
  body.append(reinterpret_cast<char*>(v), 12);
  feed('U', body);
  feed('U', "\x02");
  // Accepted data is not acknowledged. It waits in the queue until the cycle writes it to the
  // registers, hence the register checks come after cycle().
  EXPECT_TRUE(replies().empty());
  rig.cycle();
  EXPECT_EQ(rig.machine.registers.getInputInt(0), -7);
  EXPECT_EQ(rig.machine.registers.getInputDouble(0), 1.25);
  // Once applied, the packages return to the pool, which is full at 160.
  EXPECT_EQ(rig.hub->getInputPackageQueues().freePool.getSize(), 160);

  // No free package: the data is dropped, nothing is answered.
  std::vector<vada::InputPackage*> taken;
  while (auto* p = rig.hub->getInputPackageQueues().freePool.pop()) taken.push_back(p);
  feed('U', body);
  EXPECT_TRUE(replies().empty());
  EXPECT_TRUE(rig.hub->getInputPackageQueues().filled.isEmpty());
  // Returns the packages emptied out of the pool above, so it is full again before the fixture is
  // destroyed.
  for (auto* p : taken) rig.hub->getInputPackageQueues().freePool.push(p);
}

TEST_F(VADAReceiver, The255thInputSetUpIsNotAnswered) {
  // Recipe ids fill one byte and start at 1; the last one given out is 254, and the next request
  // adds no recipe.
  for (int i = 1; i <= 254; ++i) {
    feed('I', "");
    ASSERT_EQ(replies().size(), 1u) << i;
  }
  feed('I', "");
  EXPECT_TRUE(replies().empty());
  EXPECT_EQ(connection->getReceiver().inputRecipeCount(), 254u);
}

TEST_F(VADAReceiver, TextMessagesAreLoggedAndForwarded) {
  // The length 14 is 1 + 5 + 1 + 6 + 1. The literal is split before "client" because c would be
  // read as a hexadecimal digit of the escape.
  feed('M', std::string("\x05hello\x06" "client\x02", 14));
  feed('M', std::string("\x04oops\x03src\x00", 10));
  EXPECT_TRUE(replies().empty());
  ASSERT_EQ(rig.messages.texts.size(), 2u);
  EXPECT_NE(rig.messages.texts[0].find("hello"), std::string::npos);
  EXPECT_NE(rig.messages.texts[0].find("client"), std::string::npos);
}

TEST_F(VADAReceiver, FramingAcrossSegmentsAndTheSizeLimits) {
  // Two packages in one segment, then one in three pieces.
  Bytes two = pkg('P', "");
  const Bytes s = pkg('S', "");
  two.insert(two.end(), s.begin(), s.end());
  feed(two);
  EXPECT_EQ(replies().size(), 2u);
  const Bytes v = pkg('V', std::string("\x00\x02", 2));
  // The first piece ends inside the two-byte size, and the second completes the header but leaves
  // one payload byte missing, so there must be no answer before the third.
  feed(Bytes(v.begin(), v.begin() + 1));
  feed(Bytes(v.begin() + 1, v.begin() + 4));
  EXPECT_TRUE(replies().empty());
  feed(Bytes(v.begin() + 4, v.end()));
  EXPECT_EQ(replies().size(), 1u);
  // A package of exactly the capacity is accepted (an unknown type here).
  const size_t capacity = connection->getReceiver().getCapacity();
  feed('Q', std::string(capacity - 3, 'a'));
  EXPECT_EQ(replies().size(), 1u);
  // One byte too many, and two sizes smaller than the 3-byte header itself. The header alone is
  // enough to throw, before the receiver waits for a payload.
  for (uint16_t size : {static_cast<uint16_t>(capacity + 1), uint16_t{2}, uint16_t{0}}) {
    uint8_t head[3];
    protocol::writeHeader(head, size, 'P');
    EXPECT_THROW(connection->getReceiver().receive(head, 3), net::SocketException) << size;
    EXPECT_TRUE(replies().empty());
  }
}

// A connection destroyed while packages of its recipes wait in the queue:
// with a running cycle they are applied; without one they are discarded
// after a second, never applied from the destroying thread. Either way the
// pool refills and the input variables become free.
TEST(VADAConnection, DestructionGivesBackPackagesAndVariables) {
  for (bool cycleRuns : {true, false}) {
    vadatest::HubRig rig;
    auto connection =
        std::make_unique<vada::VADATCPConnection>(rig.hub.get(), std::make_unique<vadatest::RecordingSocket>(), nullptr);
    // This becomes recipe 1, whose id starts each data package below; the four bytes after it are
    // the integer 9.
    const Bytes setUp = pkg('I', "input_int_register_3");
    connection->getReceiver().receive(setUp.data(), setUp.size());
    std::string body(1, '\x01');
    body.append("\x00\x00\x00\x09", 4);
    for (int i = 0; i < 5; ++i) {
      const Bytes data = pkg('U', body);
      connection->getReceiver().receive(data.data(), data.size());
    }
    // No cycle runs yet, so all five packages must still be waiting when the connection is
    // destroyed.
    EXPECT_EQ(rig.hub->getInputPackageQueues().filled.getSize(), 5);
    if (cycleRuns) rig.startCycle();
    connection.reset();
    rig.stopCycle();
    EXPECT_EQ(rig.hub->getInputPackageQueues().freePool.getSize(), 160) << cycleRuns;
    // The register tells the two outcomes apart: 9 if the cycle took the packages, 0 if they were
    // discarded.
    EXPECT_EQ(rig.machine.registers.getInputInt(3), cycleRuns ? 9 : 0);
    auto* manager = dynamic_cast<vada::VADAVariableManager*>(&rig.hub->getVariableManager());
    ASSERT_NE(manager, nullptr);
    // A holder of 0 means that another connection can claim the register again.
    EXPECT_EQ(manager->getHolder(vada::RTInputData::INPUT_INT_REGISTER_0 + 3), 0u);
  }
}

TEST(VADAConnection, RefusesAMissingSocket) {
  vadatest::HubRig rig;
  try {
    vada::VADATCPConnection connection(rig.hub.get(), nullptr, nullptr);
    ADD_FAILURE();
  } catch (const net::SocketException& e) {
    EXPECT_STREQ(e.what(), "VADA Socket NULL");
  }
}

// ---------------------------------------------------------------- end to end

TEST(VADAConnection, APythonClientWalksTheProtocol) {
  utility::resetStopStateForTest();
  vadatest::HubRig rig;
  safety::Setup setup{nullptr};  // not confirmed: the notice is due
  // Port 0 lets the system choose a free port, which is then passed to the client on its command
  // line.
  net::ServerSocket listener(true, "VADAServerSocket", 0, 0);
  rig.startCycle();

  // Error output is merged into the pipe, so a Python traceback appears in the failure message.
  const std::string command = std::string("python3 ") + VADA_TEST_DIR + "/vada_client.py " +
                              std::to_string(listener.getLocalPort()) + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  // Waits a limited time for the client to connect, so a client that fails to start does not block
  // accept().
  ASSERT_GT(listener.select(10, 0), 0);
  auto socket = std::make_unique<net::ServerSocket>(true, "VADA ClientSocket");
  listener.accept(socket.get());
  socket->set_non_blocking(true);
  auto connection = std::make_unique<vada::VADATCPConnection>(rig.hub.get(), std::move(socket), &setup);
  ASSERT_TRUE(connection->start());
  // As the client TCP server does: a connection that reports itself
  // disconnected is destroyed, which closes its socket.
  std::atomic<bool> disconnected{false};
  std::thread server([&] {
    // Polls for at most 3000 x 10 ms, about 30 seconds.
    for (int i = 0; i < 3000 && connection->isConnected(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The state is read before reset(), since the pointer is empty afterwards.
    disconnected = !connection->isConnected();
    connection.reset();
  });

  // Reading until the pipe closes keeps the client from blocking on a full pipe, and pclose() then
  // waits for its exit status.
  std::string output;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) output += line;
  const int status = ::pclose(pipe);
  // The join comes before stopCycle() because destroying the connection relies on a running cycle
  // to apply what is still queued. It also makes the flag final before it is checked.
  server.join();
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("OK a size field of 2 closes the connection"), std::string::npos) << output;
  EXPECT_TRUE(disconnected.load());
  rig.stopCycle();
  bool forwarded = false;
  for (const std::string& text : rig.messages.texts) forwarded |= text.find("hello") != std::string::npos;
  EXPECT_TRUE(forwarded);
  EXPECT_EQ(rig.hub->getInputPackageQueues().freePool.getSize(), 160);
}

}  // namespace
