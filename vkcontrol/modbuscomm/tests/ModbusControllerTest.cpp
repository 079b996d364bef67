// The Modbus controller: definitions and deletions, status queries, custom
// commands, the error funnel, run-state outputs and the status report.

#include <gtest/gtest.h>

#include <netdb.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <thread>

#include "exceptions/RuntimeException.h"
#include "utility/Log.h"
#include "vkcontrol/modbuscomm/ModbusController.h"
#include "vkcontrol/modbuscomm/tests/ModbusTestSupport.h"

namespace {

using modbuscomm::ModbusController;
using modbuscomm::ModbusSignal;
using modbustest::Bytes;
using modbustest::LoopbackPeer;
using modbustest::response;
using modbustest::ScriptedResolver;
namespace type = modbuscomm::signal_type;

// Host names resolve to 127.0.0.1 with the named port.
struct Controller {
  // Declared before the controller because members are initialised in declaration order and the
  // controller takes it in its initialiser. The test and the controller share one resolver, so a
  // test can still set its error or hold lookups after the controller exists.
  std::shared_ptr<ScriptedResolver> resolver = std::make_shared<ScriptedResolver>();
  ModbusController controller{resolver};
  // Dereferences the lookup result at once, so the name must be defined at that moment. Tests for
  // an absent name call findSignal() themselves and compare with nullptr.
  ModbusSignal& signal(const std::string& name) { return *controller.findSignal(name); }
};

// The peer lives just long enough to be given a port. The returned string is built before the peer
// is destroyed, so callers hold a well-formed address with no server behind it.
std::string closedAddress() {
  LoopbackPeer peer;
  return peer.address();  // nothing listens there once the peer is gone
}

// Feeds a reply straight into the signal's unit, past the socket, so a signal can be answered
// without a working connection. The frame carries the signal's current transaction id and slave
// id, so that the unit can match it to this signal.
void dispatch(ModbusSignal& signal, std::initializer_list<uint8_t> pdu) {
  const Bytes frame = response(signal.getTransactionId(), static_cast<uint8_t>(signal.getSlaveId()), pdu);
  signal.getUnit().dispatchFrame(frame.data(), frame.size());
}

TEST(ModbusControllerStatus, KindsCombineSignalAndConnectionStatus) {
  Controller c;
  c.resolver->error = EAI_NONAME;
  ASSERT_TRUE(c.controller.addSignal("nohost:502", 1, 0, type::REGISTER_OUTPUT, false, "pump", 1));
  ASSERT_TRUE(c.controller.addSignal("nohost:502", 1, 1, type::REGISTER_OUTPUT, false, "silent", 1));
  // The lookup finishes on its own time, so the test waits for it before reconnect() collects the
  // result. Two signals were defined, yet one completed lookup is expected, because they share a
  // unit.
  ASSERT_TRUE(vktest::waitFor([&] { return c.controller.lookups().completedLookups() == 1; }));
  modbuscomm::ModbusUnit& unit = c.controller.getUnit("nohost:502");
  unit.resetSignals();
  unit.reconnect();  // takes the failed lookup
  // A failed lookup is reported as 10000 plus the resolver's error code. EAI_NONAME is -2 in
  // glibc, which gives 9998.
  ASSERT_EQ(unit.connectionStatus(), 9998);
  // 0x83 is function code 3 with the high bit set, the mark of an exception reply, and the
  // exception code 2 after it becomes the signal's status.
  dispatch(c.signal("pump"), {0x83, 0x02});
  c.signal("silent").setStatus(254);

  struct Row {
    const char* name;
    int kind;
    int expected;
  };
  // Kind 0 packs both figures as connection status * 65536 + signal status, so pump gives
  // 655228928 + 2. Kind 1 is the signal's part alone, kind 2 the connection's, and another kind
  // such as 3 gives 0. The status 254 of "silent" is reported as 0, both alone and in the packed
  // form.
  for (const Row& row : {Row{"pump", 0, 9998 * 65536 + 2}, Row{"pump", 1, 2}, Row{"pump", 2, 9998},
                         Row{"pump", 3, 0}, Row{"silent", 1, 0}, Row{"silent", 0, 9998 * 65536}}) {
    EXPECT_EQ(c.controller.getSignalStatus(row.name, row.kind), row.expected) << row.name << " kind " << row.kind;
  }
  EXPECT_EQ(vktest::thrownText<runtime::RuntimeException>([&] { c.controller.getSignalStatus("nosuch", 1); }),
            "MODBUS Signal nosuch has been deleted");
  EXPECT_EQ(vktest::thrownText<runtime::RuntimeException>([&] { c.controller.getUnit(""); }),
            "MODBUS Connection id is invalid: ");
  EXPECT_EQ(vktest::thrownText<runtime::RuntimeException>([&] { c.controller.getUnit("nowhere:502"); }),
            "MODBUS Connection does not exist: nowhere:502");
}

TEST(ModbusControllerSignals, DefinitionsKeepReplaceAndDeleteSignalsAndUnits) {
  LoopbackPeer peer;
  Controller c;
  const std::string address = peer.address();
  ASSERT_TRUE(c.controller.addSignal(address, 1, 5, type::REGISTER_OUTPUT, false, "pump", 2));
  ASSERT_TRUE(vktest::waitFor([&] { return peer.acceptPending(); }));
  // A reply to function 3 with 4 data bytes, the registers 1 and 2. It gives the signal a valid
  // status and values, so that the next definitions show whether the same signal is kept or a new
  // one made.
  dispatch(c.signal("pump"), {3, 4, 0, 1, 0, 2});
  ASSERT_EQ(c.signal("pump").getStatus(), 0);

  // Just the sequential flag differs here. It belongs to the unit and not to the signal, so it
  // takes effect while the signal keeps its values.
  EXPECT_TRUE(c.controller.addSignal(address, 1, 5, type::REGISTER_OUTPUT, true, "pump", 2));
  EXPECT_EQ(c.signal("pump").getStatus(), 0) << "the same definition keeps the signal";
  EXPECT_EQ(c.signal("pump").getValues(), (std::vector<int32_t>{1, 2}));
  EXPECT_TRUE(c.controller.getUnit(address).isSequential()) << "the flag is taken all the same";

  EXPECT_TRUE(c.controller.addSignal(address, 1, 5, type::REGISTER_OUTPUT, false, "pump", 3));
  // Status 255 means no data yet. The replaced signal starts there again and does not inherit the
  // two values read before.
  EXPECT_EQ(c.signal("pump").getStatus(), 255) << "another count replaces it";
  EXPECT_EQ(c.signal("pump").getReadCount(), 3);
  EXPECT_EQ(c.controller.signalCount(address), 1);

  // Deleting an unknown name counts as success and leaves the other signals alone.
  EXPECT_TRUE(c.controller.deleteSignal("nosuch"));
  EXPECT_EQ(c.controller.signalCount(address), 1);

  // Deleting the last signal of an address closes its connection.
  EXPECT_TRUE(c.controller.deleteSignal("pump"));
  EXPECT_TRUE(c.controller.units().empty());
  EXPECT_TRUE(vktest::waitFor([&] { return peer.closedByClient(); }));
  // Defining a signal there again connects anew.
  EXPECT_TRUE(c.controller.addSignal(address, 1, 5, type::DIGITAL_INPUT, false, "pump", 1));
  // The count starts at 1 again because the old unit went with its last signal and this is a new
  // one.
  EXPECT_EQ(c.controller.getUnit(address).getConnectionAttempts(), 1u);
  EXPECT_TRUE(vktest::waitFor([&] { return peer.acceptPending(); }));

  // A name defined on another address moves there; its old unit stays.
  const std::string other = closedAddress();
  // Unlike a deletion, a move leaves the emptied unit in place, so two units remain and the old
  // address has a signal count of 0.
  EXPECT_TRUE(c.controller.addSignal(other, 1, 5, type::DIGITAL_INPUT, false, "pump", 1));
  EXPECT_EQ(&c.signal("pump").getUnit(), &c.controller.getUnit(other));
  EXPECT_EQ(c.controller.signalCount(address), 0);
  EXPECT_EQ(c.controller.units().size(), 2u);
}

TEST(ModbusControllerSignals, CustomCommandsAreNamedInTurnAndNotRepeated) {
  Controller c;
  const std::string address = closedAddress();
  ASSERT_TRUE(c.controller.addSignal(address, 1, 0, type::DIGITAL_INPUT, false, "plain", 1));
  ASSERT_TRUE(c.controller.sendCustomCommand(address, 1, 0x41, {1, 2}));
  EXPECT_EQ(c.signal("customName").getCustomFunctionCode(), 0x41);
  // Data words are compared by their low 16 bits: 0x10001 & 0xFFFF is 1, so this equals {1, 2} and
  // no second signal is made. The count stays at 2, "plain" and "customName".
  EXPECT_TRUE(c.controller.sendCustomCommand(address, 1, 0x41, {0x10001, 2})) << "the same in 16 bits";
  EXPECT_EQ(c.controller.signalCount(address), 2);
  // Other data or another slave id makes a distinct command. These two get the next free numbers,
  // customName1 for the data {3} and customName2 for slave 2.
  ASSERT_TRUE(c.controller.sendCustomCommand(address, 1, 0x41, {3}));
  ASSERT_TRUE(c.controller.sendCustomCommand(address, 2, 0x41, {1, 2}));
  EXPECT_NE(c.controller.findSignal("customName1"), nullptr);
  EXPECT_EQ(c.signal("customName2").getSlaveId(), 2);
  // An ordinary signal is no custom command, though it has function code 0
  // and no data.
  ASSERT_TRUE(c.controller.sendCustomCommand(address, 1, 0, {}));
  EXPECT_NE(c.controller.findSignal("customName3"), nullptr);
  EXPECT_FALSE(c.controller.getUnit(address).isSequential()) << "custom commands leave the flag";
}

TEST(ModbusControllerSignals, OutputsReachOnlyOutputSignalsAndOnRequestSignalsAskAtOnce) {
  Controller c;
  const std::string address = closedAddress();
  ASSERT_TRUE(c.controller.addSignal(address, 1, 0, type::DIGITAL_OUTPUT, false, "coil", 1));
  ASSERT_TRUE(c.controller.addSignal(address, 1, 0, type::REGISTER_OUTPUT, false, "reg", 1));
  ASSERT_TRUE(c.controller.addReadWriteSignal(address, 1, 0, 10, false, "rw", 2, 2));
  const uint8_t on[] = {1};
  const int32_t values[] = {7, 8};
  // The return value tells whether the signal exists and is of a kind that takes this sort of
  // output. It does not tell whether the values were stored, as the oversized write to "reg" below
  // shows.
  EXPECT_FALSE(c.controller.setOutputBits(nullptr, on, 1));
  EXPECT_FALSE(c.controller.setOutputBits(&c.signal("reg"), on, 1));
  EXPECT_FALSE(c.controller.setOutputRegisters(&c.signal("coil"), values, 1));
  EXPECT_TRUE(c.controller.setOutputRegisters(&c.signal("rw"), values, 2));
  EXPECT_EQ(c.signal("rw").getOutputRegisters(), (std::vector<int32_t>{7, 8}));
  // Two values are offered to a signal of one register. The call succeeds by type, but no write
  // becomes pending.
  EXPECT_TRUE(c.controller.setOutputRegisters(&c.signal("reg"), values, 2)) << "true though it does not fit";
  EXPECT_FALSE(c.signal("reg").isWritePending());

  ModbusSignal& coil = c.signal("coil");
  // A frequency of -1 makes the signal work on request instead of polling. The reply that follows
  // clears the request left from its creation, so the later checks can see a new one being raised
  // by the output alone.
  coil.setUpdateFrequency(-1);
  dispatch(coil, {1, 1, 0});  // answered: no update requested any more
  ASSERT_FALSE(coil.isUpdateRequested());
  EXPECT_TRUE(c.controller.setOutputBits(&coil, on, 1));
  EXPECT_TRUE(coil.isWritePending());
  EXPECT_TRUE(coil.isUpdateRequested());
  // With a countdown of 1 the request does not wait for a polling interval.
  EXPECT_EQ(coil.getCountdown(), 1);
}

TEST(ModbusControllerSignals, ResetConnectionRemakesAWorkingAndAFailingUnit) {
  LoopbackPeer peer;
  Controller c;
  ASSERT_TRUE(c.controller.addSignal(peer.address(), 1, 0, type::REGISTER_OUTPUT, false, "good", 1));
  ASSERT_TRUE(vktest::waitFor([&] { return peer.acceptPending(); }));
  // This reply gives the signal status 0, so that the 255 expected after the reset can come from
  // nothing but the reset.
  dispatch(c.signal("good"), {3, 2, 0, 1});
  ASSERT_EQ(c.controller.getUnit(peer.address()).connectionStatus(), 0);
  c.controller.resetConnection(peer.address());
  EXPECT_EQ(c.signal("good").getStatus(), 255) << "no data until the new connection answers";
  // The attempt count goes on from 1 to 2 because a reset keeps the unit. Deleting the last signal
  // of an address instead discards the unit and its count.
  EXPECT_EQ(c.controller.getUnit(peer.address()).getConnectionAttempts(), 2u) << "a new connection at once";
  EXPECT_TRUE(vktest::waitFor([&] { return peer.acceptPending(); })) << "the peer sees the new connection";

  c.resolver->error = EAI_AGAIN;
  ASSERT_TRUE(c.controller.addSignal("badhost:502", 1, 0, type::REGISTER_OUTPUT, false, "bad", 1));
  ASSERT_TRUE(vktest::waitFor([&] { return c.controller.lookups().completedLookups() == 1; }));
  // The reference is used again after resetConnection(), so the test also relies on the reset
  // keeping the same unit object.
  modbuscomm::ModbusUnit& bad = c.controller.getUnit("badhost:502");
  bad.resetSignals();
  bad.reconnect();
  ASSERT_EQ(bad.connectionStatus(), 10000 + EAI_AGAIN);
  // The reply bypasses the failed connection, so the signal can hold valid data while its unit
  // cannot connect. The reset must drop that data all the same.
  dispatch(c.signal("bad"), {3, 2, 0, 1});
  ASSERT_EQ(c.signal("bad").getStatus(), 0);
  c.controller.resetConnection("badhost:502");
  EXPECT_EQ(c.signal("bad").getStatus(), 255);
  // The three attempts are the one made with the unit, the explicit reconnect() above and the one
  // made by the reset.
  EXPECT_EQ(bad.getConnectionAttempts(), 3u) << "an attempt at once";
  EXPECT_THROW(c.controller.resetConnection("nowhere:1"), runtime::RuntimeException);
}

// The runtime machine's per-cycle use: run-state outputs, the units' cycle,
// then at most one error text into its text message.
TEST(ModbusControllerErrors, TextsReachTheClientsOnePerCycleOldestFirstPerUnit) {
  Controller c;
  for (const char* name : {"a1", "a2"}) {
    ASSERT_TRUE(c.controller.addSignal("a-unit:1", 1, 0, type::REGISTER_OUTPUT, false, name, 1));
  }
  ASSERT_TRUE(c.controller.addSignal("b-unit:1", 1, 0, type::REGISTER_OUTPUT, false, "b1", 1));
  // Three exception replies with different codes, so that each text can be traced to its signal.
  // Two are for one unit and one for another, which shows the order both within a unit and between
  // units.
  dispatch(c.signal("a1"), {0x83, 2});
  dispatch(c.signal("a2"), {0x83, 3});
  dispatch(c.signal("b1"), {0x83, 4});

  std::vector<std::string> runStateSignals;
  modbustest::RecordingTextMessage message;
  // Six cycles for three texts: the surplus cycles show that nothing is repeated once the errors
  // are used up.
  for (int cycle = 0; cycle < 6; ++cycle) {
    c.controller.applyRunStateOutputs(runStateSignals, true, false, false);
    c.controller.cycle();
    const std::size_t before = message.texts.size();
    // collectErrors() comes first, since it tells whether there is a text to take. popErrorText()
    // is called just when there is one.
    if (c.controller.collectErrors()) c.controller.popErrorText(message);
    EXPECT_LE(message.texts.size(), before + 1);
  }
  // Oldest first holds within a unit, a1 before a2. Between units it does not: b1 failed last, yet
  // its text comes first.
  EXPECT_EQ(message.texts, (std::vector<std::string>{
                               "Modbus signal \"b1: Modbus exception 4 for function code 3",
                               "Modbus signal \"a1: Modbus exception 2 for function code 3",
                               "Modbus signal \"a2: Modbus exception 3 for function code 3",
                           }));

  // A text message holds 255 characters.
  const std::string longName(300, 'n');
  ASSERT_TRUE(c.controller.addSignal("a-unit:1", 1, 0, type::REGISTER_OUTPUT, false, longName, 1));
  // The name alone has 300 characters, so the whole text cannot fit and must be cut to exactly
  // 255.
  dispatch(c.signal(longName), {0x83, 2});
  ASSERT_TRUE(c.controller.collectErrors());
  c.controller.popErrorText(message);
  EXPECT_EQ(message.texts.back().size(), 255u);
}

TEST(ModbusControllerRunState, ListedOutputsFollowTheRunStateAndOtherNamesLeaveTheList) {
  Controller c;
  const std::string address = closedAddress();
  ASSERT_TRUE(c.controller.addSignal(address, 1, 0, type::DIGITAL_OUTPUT, false, "out", 2));
  ASSERT_TRUE(c.controller.addSignal(address, 1, 0, type::DIGITAL_INPUT, false, "in", 2));
  ASSERT_TRUE(c.controller.addSignal(address, 1, 0, type::DIGITAL_OUTPUT, false, "lamp", 1));
  // Over this test choice 5 gives on while running, off when aborted and on when stopped. Choice 2
  // leaves the lamp alone while running and switches it on at the abort.
  c.signal("out").setRunStateChoice(5);
  c.signal("lamp").setRunStateChoice(2);
  std::vector<std::string> names = {"out", "gone", "in", "lamp"};

  c.controller.applyRunStateOutputs(names, false, false, false);  // running
  // The call edits the caller's list: "gone" has no signal and "in" is an input, so both are
  // removed, while the order of the rest is kept.
  EXPECT_EQ(names, (std::vector<std::string>{"out", "lamp"}));
  // The run state is written to every bit of the signal, here both of them.
  EXPECT_EQ(c.signal("out").getOutputBits(), (std::vector<bool>{true, true}));
  EXPECT_FALSE(c.signal("lamp").isWritePending());

  c.controller.applyRunStateOutputs(names, true, false, true);  // not running, aborted
  EXPECT_EQ(c.signal("out").getOutputBits(), (std::vector<bool>{false, false}));
  EXPECT_EQ(c.signal("lamp").getOutputBits(), (std::vector<bool>{true}));

  c.signal("out").setRunStateChoice(5);
  c.controller.applyRunStateOutputs(names, true, false, false);  // stopped
  EXPECT_EQ(c.signal("out").getOutputBits(), (std::vector<bool>{true, true}));

  // Deleting a signal does not reach into the caller's list. The name stays there until the next
  // applyRunStateOutputs() finds no signal for it.
  c.controller.deleteSignal("out");
  c.controller.applyRunStateOutputs(names, true, false, false);
  EXPECT_EQ(names, std::vector<std::string>{"lamp"});
}

// ---- status report -------------------------------------------------------

uint32_t be32(const uint8_t* at) { return (uint32_t{modbustest::be16(at)} << 16) | modbustest::be16(at + 2); }

TEST(ModbusControllerReport, EmptyReportsAndTheUnitSection) {
  Controller c;
  uint8_t buffer[1416];
  // Filling with 0xAA makes zeros in the report count as written ones. In a cleared buffer a field
  // that was never filled in would look right.
  std::memset(buffer, 0xAA, sizeof(buffer));
  EXPECT_EQ(c.controller.buildSignalStatus(buffer, ModbusController::STATUS_REPORT_CAPACITY), 4);
  EXPECT_EQ(be32(buffer), 0u);

  const std::string address = closedAddress();
  c.controller.ensureUnit(address);
  std::memset(buffer, 0xAA, sizeof(buffer));
  // The 30 bytes are 4 for the signal count, 2 for the unit count and 24 for one unit entry. The
  // entry holds its own length (2), the address (16) and three figures of 2 bytes each, all
  // big-endian.
  ASSERT_EQ(c.controller.buildSignalStatus(buffer, ModbusController::STATUS_REPORT_CAPACITY), 30);
  EXPECT_EQ(be32(buffer), 0u);
  EXPECT_EQ(modbustest::be16(buffer + 4), 1) << "one unit";
  EXPECT_EQ(modbustest::be16(buffer + 6), 24);
  std::string text(reinterpret_cast<const char*>(buffer + 8), 16);
  EXPECT_EQ(text, address + std::string(16 - address.size(), '\0'));
  EXPECT_EQ(modbustest::be16(buffer + 24), 1) << "connection attempts";
  EXPECT_EQ(modbustest::be16(buffer + 26), 0) << "receive errors";
  EXPECT_EQ(modbustest::be16(buffer + 28), 0) << "connection status";

  // Many units: 58 entries fit, a 59th drops the whole unit section.
  Controller many;
  for (int i = 0; i < 58; ++i) many.controller.ensureUnit("unit-" + std::to_string(i) + ":1");
  // That is 1398 bytes. One more entry would need 1422, more than the 1416 bytes of the buffer,
  // and then the report shrinks to the signal count instead of listing some of the units.
  EXPECT_EQ(many.controller.buildSignalStatus(buffer, ModbusController::STATUS_REPORT_CAPACITY), 4 + 2 + 58 * 24);
  many.controller.ensureUnit("unit-58:1");
  EXPECT_EQ(many.controller.buildSignalStatus(buffer, ModbusController::STATUS_REPORT_CAPACITY), 4);
}

TEST(ModbusControllerReport, ASignalEntryCarriesItsFigures) {
  Controller c;
  c.resolver->hold();  // the lookup stays pending: the sends fail
  const std::string address = "modbus-unit-number-one:1";
  ASSERT_TRUE(c.controller.addSignal(address, 1, 0, type::REGISTER_INPUT, false, "pump", 1));
  ModbusSignal& pump = c.signal("pump");
  // At 500 Hz the signal is due in each 2 ms cycle, so the three cycles below make three failed
  // sends.
  pump.setUpdateFrequency(500);
  for (int i = 0; i < 3; ++i) c.controller.cycle();
  ASSERT_EQ(pump.getSendErrors(), 3);
  // Ticks advance the signal's clocks without sending. With the three cycles before, the reply
  // arrives 28 cycles, or 56 ms, after creation, which makes the frequency estimate about 17.86
  // Hz.
  for (int i = 0; i < 25; ++i) pump.tick();
  dispatch(pump, {4, 2, 0x12, 0x34});
  for (int i = 0; i < 10; ++i) pump.tick();
  // Adds to the time-out count alone; the report still shows status 0 for the signal.
  pump.countTimeout();

  uint8_t buffer[1416];
  const int length = c.controller.buildSignalStatus(buffer, ModbusController::STATUS_REPORT_CAPACITY);
  // A signal entry takes 15 bytes plus its name: 2 for the name length, 2 each for value, response
  // time and time since the request, 1 for the status, and 2 each for send errors, time-outs and
  // frequency. "pump" makes 19.
  ASSERT_EQ(length, 4 + 19 + 2 + 24);
  EXPECT_EQ(be32(buffer), 1u);
  const uint8_t* e = buffer + 4;
  EXPECT_EQ(modbustest::be16(e), 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e + 2), 4), "pump");
  EXPECT_EQ(modbustest::be16(e + 6), 0x1234) << "value";
  // The report truncates to whole milliseconds, so a result a hair under 52 would be sent as 51.
  // The test therefore applies the same cast here and checks the figure itself with a tolerance.
  EXPECT_EQ(modbustest::be16(e + 8), static_cast<uint16_t>(pump.getResponseTime())) << "response time";
  EXPECT_NEAR(pump.getResponseTime(), 52.0, 1e-6);
  EXPECT_EQ(modbustest::be16(e + 10), static_cast<uint16_t>(pump.getTimeSinceRequest() * 1000.0));
  EXPECT_NEAR(pump.getTimeSinceRequest() * 1000.0, 20.0, 1e-6);
  EXPECT_EQ(e[12], 0) << "status";
  EXPECT_EQ(modbustest::be16(e + 13), 3) << "send errors";
  EXPECT_EQ(modbustest::be16(e + 15), 1) << "time-outs";
  // The frequency is sent in tenths of a hertz, so about 17.86 Hz travels as 178.
  EXPECT_EQ(modbustest::be16(e + 17), static_cast<uint16_t>(pump.getFrequencyEstimate() * 10.0));
  EXPECT_NEAR(pump.getFrequencyEstimate(), 1.0 / (28 * 0.002), 1e-6) << "first response 28 cycles after creation";
  // The unit section follows the last signal entry directly, so its place depends on the lengths
  // of the names before it.
  const uint8_t* u = buffer + 4 + 19;
  EXPECT_EQ(modbustest::be16(u), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(u + 4), 16), "modbus-unit-numb") << "cut at 16";
  EXPECT_EQ(modbustest::be16(u + 2), 24);
  EXPECT_EQ(modbustest::be16(u + 20), 1) << "attempts";
  EXPECT_EQ(modbustest::be16(u + 22), 0) << "receive errors";
  EXPECT_EQ(modbustest::be16(u + 24), EAGAIN) << "connection status: sends wait for the connection";

  // An unread value and no estimate yet.
  ASSERT_TRUE(c.controller.addSignal(address, 1, 0, type::REGISTER_INPUT, false, "quiet", 1));
  ASSERT_EQ(c.controller.buildSignalStatus(buffer, ModbusController::STATUS_REPORT_CAPACITY),
            4 + 19 + 20 + 2 + 24);
  const uint8_t* q = buffer + 4 + 19;  // "quiet" sorts after "pump"
  // The name has five characters, so each field lies one byte further on than in the entry for
  // "pump": the value at 7, the status at 13, the frequency at 18.
  EXPECT_EQ(modbustest::be16(q + 7), 0xFFFF) << "value -1";
  EXPECT_EQ(q[13], 255);
  EXPECT_EQ(modbustest::be16(q + 18), 0xFFFF) << "no estimate";
  // Lets the pending lookup finish before the controller goes out of scope.
  c.resolver->release();
}

TEST(ModbusControllerReport, ManySignalsDropTheUnitSectionThenEmptyTheReportWarningOnce) {
  utility::LogCapture capture;
  Controller c;
  const std::string address = closedAddress();
  auto name = [](int i) {
    // The offset of 10000000 keeps the number at eight digits, so each name has 12 + 8 = 20
    // characters and each signal entry 35 bytes.
    std::string n = "signal-name-" + std::to_string(10000000 + i);  // 20 characters
    return n;
  };
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(c.controller.addSignal(address, 1, i, type::DIGITAL_INPUT, false, name(i), 1));
  }
  ASSERT_EQ(name(0).size(), 20u);
  uint8_t buffer[1416];
  // 4 + 40 * 35 = 1404. The unit section would add 26 bytes and reach 1430, more than the buffer
  // holds, so it is dropped while the signals stay complete.
  EXPECT_EQ(c.controller.buildSignalStatus(buffer, ModbusController::STATUS_REPORT_CAPACITY), 1404);
  EXPECT_EQ(be32(buffer), 40u);

  // The 41st entry would bring the signals alone to 1439 bytes. The report is then cut to its
  // 4-byte count and not to the entries that would still fit.
  ASSERT_TRUE(c.controller.addSignal(address, 1, 40, type::DIGITAL_INPUT, false, name(40), 1));
  for (int report = 0; report < 3; ++report) {
    EXPECT_EQ(c.controller.buildSignalStatus(buffer, ModbusController::STATUS_REPORT_CAPACITY), 4);
  }
  const std::string warning =
      "Modbus signal status message buffer overflow at 1404 bytes, consider changing buffer size, number of "
      "signals: 41";
  EXPECT_EQ(capture.count(warning), 1u);

  // A complete report forgets the warning.
  c.controller.deleteSignal(name(40));
  EXPECT_EQ(c.controller.buildSignalStatus(buffer, ModbusController::STATUS_REPORT_CAPACITY), 1404);
  ASSERT_TRUE(c.controller.addSignal(address, 1, 40, type::DIGITAL_INPUT, false, name(40), 1));
  EXPECT_EQ(c.controller.buildSignalStatus(buffer, ModbusController::STATUS_REPORT_CAPACITY), 4);
  // The deletion made room for a complete report, so the second overflow is logged once more, with
  // the same text.
  EXPECT_EQ(capture.count(warning), 2u);
}

// The report is written on the client sender's thread while the runtime
// machine's thread adds, deletes and reconnects; run under the thread
// sanitizer this shows that the report touches nothing unguarded.
TEST(ModbusControllerReport, TheReportRunsBesideTheControlThread) {
  Controller c;
  const std::string address = closedAddress();
  std::atomic<bool> stop{false};
  std::atomic<int> reports{0};
  std::thread sender([&] {
    uint8_t buffer[1416];
    while (!stop.load()) {
      const int length = c.controller.buildSignalStatus(buffer, ModbusController::STATUS_REPORT_CAPACITY);
      EXPECT_GE(length, 4);
      reports.fetch_add(1);
    }
  });
  for (int i = 0; i < 300; ++i) {
    // Seven names are used in turn with a new address each time, so a definition either replaces a
    // signal or creates one that was deleted before.
    c.controller.addSignal(address, 1, i, type::DIGITAL_INPUT, false, "s" + std::to_string(i % 7), 1);
    c.controller.findSignal("s" + std::to_string(i % 7))->setUpdateFrequency(500);
    c.controller.cycle();
    if (i % 5 == 0) c.controller.resetConnection(address);
    // The name deleted is the one the next pass defines, never the one just added. The unit thus
    // keeps at least one signal, and resetConnection() always finds the address.
    if (i % 3 == 0) c.controller.deleteSignal("s" + std::to_string((i + 1) % 7));
  }
  // The loop above may end before the other thread has done much, so the test waits for more than
  // ten reports before stopping it.
  ASSERT_TRUE(vktest::waitFor([&] { return reports.load() > 10; }));
  stop = true;
  // The thread uses the controller and both atomics by reference, so it must end before they go
  // out of scope.
  sender.join();
}

}  // namespace
