// The Modbus unit: transaction ids, receiving frames from a real loopback
// peer, time-outs, sequential polling and reconnection.

#include <gtest/gtest.h>

#include <netdb.h>

#include <cerrno>
#include <memory>
#include <string>

#include "utility/Log.h"
#include "vkcontrol/modbuscomm/ModbusController.h"
#include "vkcontrol/modbuscomm/ModbusUnit.h"
#include "vkcontrol/modbuscomm/tests/ModbusTestSupport.h"

namespace {

using modbuscomm::ModbusSignal;
using modbuscomm::ModbusUnit;
using modbustest::Bytes;
using modbustest::LoopbackPeer;
using modbustest::RecordingUnit;
using modbustest::response;
namespace type = modbuscomm::signal_type;

ModbusSignal& addTo(ModbusUnit& unit, const std::string& name, int signalType = type::REGISTER_OUTPUT,
                    uint8_t count = 1) {
  auto signal = std::make_unique<ModbusSignal>(unit, 1, 0, signalType, name, count);
  ModbusSignal& ref = *signal;
  EXPECT_TRUE(unit.addSignal(std::move(signal)));
  return ref;
}

// A unit connected to a loopback peer.
struct ConnectedUnit {
  ConnectedUnit() : unit(peer.address()) {}
  void connect() {
    unit.reconnect();
    ASSERT_TRUE(vktest::waitFor([&] { return peer.acceptPending(); }));
  }
  // Runs receive until pred holds (the bytes cross the loopback meanwhile).
  template <class Pred>
  bool receiveUntil(Pred pred) {
    return vktest::waitFor([&] {
      unit.receive();
      return pred();
    });
  }
  LoopbackPeer peer;
  ModbusUnit unit;
};

TEST(ModbusUnitIds, IdsStartAt11WrapTo10AndSkipUsedOnes) {
  RecordingUnit unit;
  EXPECT_EQ(addTo(unit, "a").getTransactionId(), 11);
  EXPECT_EQ(addTo(unit, "b").getTransactionId(), 12);
  unit.setLastTransactionIdForTest(65535);
  EXPECT_EQ(addTo(unit, "c").getTransactionId(), 10);
  EXPECT_EQ(addTo(unit, "d").getTransactionId(), 13) << "11 and 12 are taken";
  EXPECT_FALSE(unit.addSignal(std::make_unique<ModbusSignal>(unit, 1, 0, 0, "a", 1))) << "name taken";
  EXPECT_EQ(unit.signalCount(), 4u);
  unit.removeSignal("a");
  unit.setLastTransactionIdForTest(10);
  EXPECT_EQ(addTo(unit, "e").getTransactionId(), 11) << "a's id is free again";
}

TEST(ModbusUnitReceive, FramesAreCutFromTheStreamWhateverTheirPieces) {
  utility::LogCapture capture;
  ConnectedUnit c;
  ModbusSignal& hr = addTo(c.unit, "hr");
  c.connect();
  const Bytes answer = response(hr.getTransactionId(), 1, {3, 2, 0x12, 0x34});

  // A frame in two pieces, the second arriving in a later cycle.
  c.peer.send(Bytes(answer.begin(), answer.begin() + 5));
  ASSERT_TRUE(c.receiveUntil([&] { return c.unit.framer().receivedCount() == 5; }));
  EXPECT_EQ(hr.getStatus(), 255);
  c.peer.send(Bytes(answer.begin() + 5, answer.end()));
  ASSERT_TRUE(c.receiveUntil([&] { return hr.getStatus() == 0; }));
  EXPECT_EQ(hr.getValues(), std::vector<int32_t>{0x1234});

  // Two frames in one piece, one of transaction id 0 (dropped, not
  // counted) and one for no signal (counted).
  Bytes both = response(0, 1, {3, 2, 0, 1});
  const Bytes orphan = response(999, 1, {3, 2, 0, 1});
  both.insert(both.end(), orphan.begin(), orphan.end());
  c.peer.send(both);
  ASSERT_TRUE(c.receiveUntil([&] { return c.unit.getReceiveErrors() == 1; }));
  EXPECT_TRUE(capture.contains("ModbusUnit::No signal for transaction id=999"));
  EXPECT_EQ(c.unit.framer().receivedCount(), 0);

  // The largest frame (length field 253, 259 bytes) is taken whole.
  Bytes largest = response(hr.getTransactionId(), 1, {3, 250});
  largest.resize(259, 0);
  largest[5] = 253;
  c.peer.send(largest);
  ASSERT_TRUE(c.receiveUntil([&] { return hr.getStatus() == 255; })) << "taken, and rejected by the signal";
  EXPECT_EQ(c.unit.getReceiveErrors(), 1u);
  EXPECT_EQ(c.unit.framer().receivedCount(), 0);
}

TEST(ModbusUnitReceive, AnInvalidHeaderIsLoggedAndEmptiesTheSocket) {
  struct Row {
    const char* name;
    uint8_t protocolHigh;
    uint16_t lengthField;
    const char* log;
  };
  const Row rows[] = {
      {"protocol id 1", 0, 6, "ModbusUnit::Header invalid. PDU=6"},
      {"length 254", 0, 254, "ModbusUnit::Header invalid. PDU=254"},
      {"length 1", 0, 1, "ModbusUnit::Header invalid. PDU=1"},
  };
  for (const Row& row : rows) {
    utility::LogCapture capture;
    ConnectedUnit c;
    ModbusSignal& hr = addTo(c.unit, "hr");
    c.connect();
    Bytes bad = response(hr.getTransactionId(), 1, {3, 2, 0, 1});
    if (std::string(row.name) == "protocol id 1") bad[3] = 1;
    bad[2] = row.protocolHigh;
    bad[4] = static_cast<uint8_t>(row.lengthField >> 8);
    bad[5] = static_cast<uint8_t>(row.lengthField & 0xFF);
    // A good frame right behind the bad one goes with it.
    const Bytes good = response(hr.getTransactionId(), 1, {3, 2, 0, 1});
    bad.insert(bad.end(), good.begin(), good.end());
    c.peer.send(bad);
    ASSERT_TRUE(c.receiveUntil([&] { return c.unit.getReceiveErrors() == 1; })) << row.name;
    EXPECT_TRUE(capture.contains(row.log)) << row.name;
    c.unit.receive();
    EXPECT_EQ(hr.getStatus(), 255) << row.name << ": the good frame was drained too";
    EXPECT_EQ(c.unit.framer().receivedCount(), 0) << row.name;
  }
}

TEST(ModbusUnitCycle, SequentialModeKeepsOneRequestOutstanding) {
  ConnectedUnit c;
  ModbusSignal& first = addTo(c.unit, "a");
  ModbusSignal& second = addTo(c.unit, "b");
  ModbusSignal& third = addTo(c.unit, "c");
  for (ModbusSignal* s : {&first, &second, &third}) s->setUpdateFrequency(500);
  first.setWatchdog(0.1);  // a time-out of 0.1 s for the whole unit
  c.unit.setSequential(true);
  c.connect();

  c.unit.cycle();
  ASSERT_TRUE(vktest::waitFor([&] { return c.peer.requests().size() == 1; }));
  EXPECT_EQ(modbustest::be16(c.peer.requests()[0].data()), first.getTransactionId());
  for (int i = 0; i < 10; ++i) c.unit.cycle();
  EXPECT_EQ(c.peer.requests().size(), 1u) << "the others wait for the first";

  c.peer.send(LoopbackPeer::readAnswer(c.peer.requests()[0], {0, 7}));
  ASSERT_TRUE(vktest::waitFor([&] {
    c.unit.cycle();
    return c.peer.requests().size() == 2;
  }));
  EXPECT_EQ(first.getStatus(), 0);
  EXPECT_EQ(modbustest::be16(c.peer.requests()[1].data()), second.getTransactionId());

  // The second is never answered: its time-out passes the turn on.
  int cycles = 0;
  while (c.peer.requests().size() == 2 && cycles < 200) {
    c.unit.cycle();
    ++cycles;
    c.peer.received();
  }
  ASSERT_TRUE(vktest::waitFor([&] { return c.peer.requests().size() >= 3; }));
  EXPECT_EQ(modbustest::be16(c.peer.requests()[2].data()), third.getTransactionId());
  EXPECT_GE(cycles, 50) << "not before the time-out";
  EXPECT_EQ(second.getTimeouts(), 1);
  EXPECT_EQ(second.getStatus(), 254);
}

// Cycles until the signal's request times out; the cycle of the time-out
// and the cycle of the repeated request.
struct TimeoutResult {
  int timeoutCycle = -1;
  int resendCycle = -1;
};

TimeoutResult runUntilResent(ModbusUnit& unit, ModbusSignal& signal, int limit) {
  TimeoutResult result;
  const uint16_t before = signal.getTimeouts();
  for (int cycle = 1; cycle <= limit; ++cycle) {
    unit.cycle();
    if (result.timeoutCycle < 0 && signal.getTimeouts() != before) result.timeoutCycle = cycle;
    if (result.timeoutCycle >= 0 && !signal.isReady()) {
      result.resendCycle = cycle;
      break;
    }
  }
  return result;
}

TEST(ModbusUnitCycle, UnansweredRequestsTimeOutAndAreRearmed) {
  ConnectedUnit c;
  ModbusSignal& periodic = addTo(c.unit, "periodic");
  c.connect();
  // Up to the first request.
  for (int i = 0; i < 200 && periodic.isReady(); ++i) c.unit.cycle();
  ASSERT_FALSE(periodic.isReady());
  const TimeoutResult twoSeconds = runUntilResent(c.unit, periodic, 2000);
  EXPECT_EQ(twoSeconds.timeoutCycle, 1001) << "time since request above 2 s";
  EXPECT_EQ(periodic.getStatus(), 254);
  EXPECT_GE(twoSeconds.resendCycle - twoSeconds.timeoutCycle, 0);
  EXPECT_LE(twoSeconds.resendCycle - twoSeconds.timeoutCycle, 9);
  EXPECT_EQ(periodic.getTimeouts(), 1) << "one time-out per request given up";

  // A watchdog of 0.5 s on the unit's first signal shortens the time-out
  // of every signal.
  ModbusSignal& other = addTo(c.unit, "other");
  periodic.setWatchdog(0.5);
  for (int i = 0; i < 200 && other.isReady(); ++i) c.unit.cycle();
  ASSERT_FALSE(other.isReady());
  const TimeoutResult halfSecond = runUntilResent(c.unit, other, 2000);
  EXPECT_EQ(halfSecond.timeoutCycle, 251);
  EXPECT_LE(halfSecond.resendCycle - halfSecond.timeoutCycle, 9);
}

// A slow signal that was answered has no request outstanding: the time-out
// check leaves it alone while it waits for its next turn, even when that
// turn is further away than the time-out.
TEST(ModbusUnitCycle, AnAnsweredSignalWaitingForItsTurnDoesNotTimeOut) {
  ConnectedUnit c;
  ModbusSignal& slow = addTo(c.unit, "slow");
  slow.setUpdateFrequency(1);  // a request every 500 cycles
  slow.setWatchdog(0.5);       // a time-out of 250 cycles
  c.connect();
  for (int i = 0; i < 200 && slow.isReady(); ++i) c.unit.cycle();
  ASSERT_FALSE(slow.isReady());
  c.unit.dispatchFrame(response(slow.getTransactionId(), 1, {3, 2, 0, 5}).data(), 11);
  ASSERT_EQ(slow.getStatus(), 0);
  for (int i = 0; i < 400; ++i) {
    c.unit.cycle();
    ASSERT_EQ(slow.getStatus(), 0) << "cycle " << i;
    ASSERT_TRUE(slow.isReady()) << "no early request, cycle " << i;
  }
  EXPECT_EQ(slow.getTimeouts(), 0);
}

// A signal whose status holds an exception code keeps polling after a
// time-out (its code stays), and so does an on-request signal whose repeated
// request was lost.
TEST(ModbusUnitCycle, ExceptionStatusAndOnRequestSignalsAreRearmedToo) {
  ConnectedUnit c;
  ModbusSignal& failing = addTo(c.unit, "failing");
  ModbusSignal& onRequest = addTo(c.unit, "onRequest");
  failing.setUpdateFrequency(500);
  onRequest.setUpdateFrequency(-1);
  c.connect();
  for (int i = 0; i < 5; ++i) c.unit.cycle();
  ASSERT_FALSE(failing.isReady());
  ASSERT_FALSE(onRequest.isReady());
  c.unit.dispatchFrame(response(failing.getTransactionId(), 1, {0x83, 0x02}).data(), 9);
  c.unit.dispatchFrame(response(onRequest.getTransactionId(), 1, {3, 2, 0, 5}).data(), 11);
  ASSERT_EQ(failing.getStatus(), 2);
  ASSERT_EQ(onRequest.getStatus(), 0);
  onRequest.requestUpdate();
  c.unit.cycle();  // both send again; neither is answered
  ASSERT_FALSE(failing.isReady());
  ASSERT_FALSE(onRequest.isReady());

  const TimeoutResult failingResult = runUntilResent(c.unit, failing, 2000);
  EXPECT_GE(failingResult.resendCycle, 0) << "re-armed";
  EXPECT_EQ(failing.getStatus(), 2) << "the exception code stays";
  EXPECT_EQ(failing.getTimeouts(), 1);
  const TimeoutResult onRequestResult = runUntilResent(c.unit, onRequest, 2000);
  EXPECT_GE(onRequestResult.resendCycle, 0) << "re-armed";
  EXPECT_EQ(onRequest.getStatus(), 0) << "an on-request signal's status is not touched";
}

TEST(ModbusUnitConnection, AddressesNameHostAndPortAndTheFirstAttemptIsAtOnce) {
  struct Row {
    std::string address;
    uint16_t port;
  };
  LoopbackPeer peer;
  for (const Row& row : {Row{"127.0.0.1", 502}, Row{"127.0.0.1:1502", 1502}, Row{peer.address(), peer.port()}}) {
    ModbusUnit unit(row.address);
    EXPECT_EQ(unit.connectionStatus(), 0) << "no socket yet";
    unit.reconnect();
    ASSERT_NE(unit.getSocket(), nullptr);
    EXPECT_EQ(ntohs(unit.getSocket()->getRemoteAddress().sin_port), row.port) << row.address;
    EXPECT_EQ(unit.getConnectionAttempts(), 1u);
    if (unit.connectError() == EINPROGRESS) {
      EXPECT_EQ(unit.getReconnectCountdown(), 150) << row.address;
    }
  }
  // A port text that does not parse (the script builtins refuse it first)
  // is never tried.
  ModbusUnit unit("127.0.0.1:99999");
  unit.reconnect();
  EXPECT_EQ(unit.connectionStatus(), EINVAL);
  EXPECT_EQ(unit.errorTexts(),
            std::vector<std::string>{"Modbus unit: No connection to server at 127.0.0.1:99999, last error=22"});
}

TEST(ModbusUnitConnection, AClosedPortIsRetriedAsTheSignalsFail) {
  std::string address;
  {
    LoopbackPeer closed;  // a port that nothing listens on once it is gone
    address = closed.address();
  }
  ModbusUnit unit(address);
  ModbusSignal& signal = addTo(unit, "s");
  signal.setUpdateFrequency(500);
  unit.reconnect();
  ASSERT_EQ(unit.connectError(), EINPROGRESS) << "a non-blocking connect is under way";
  EXPECT_EQ(unit.getReconnectCountdown(), 300);

  // The refusal shows in the connection status once the kernel has it.
  int status = 0;
  for (int i = 0; i < 1000 && (status == 0 || status == EAGAIN); ++i) {
    unit.cycle();
    status = unit.connectionStatus();
  }
  EXPECT_EQ(status, ECONNREFUSED);

  while (signal.getSendErrors() < 1000) unit.cycle();
  EXPECT_EQ(unit.getConnectionAttempts(), 4u) << "a new socket every 300 failed sends";
  EXPECT_EQ(signal.getStatus(), 254);
  EXPECT_NE(unit.connectionStatus(), 0);
  EXPECT_TRUE(unit.errorTexts().empty()) << "a connect under way is no connection failure";
}

TEST(ModbusUnitConnection, AFailedLookupIsReportedOncePerStreak) {
  utility::LogCapture capture;
  auto resolver = std::make_shared<modbustest::ScriptedResolver>();
  resolver->error = EAI_NONAME;
  modbuscomm::ModbusController controller(resolver);
  ASSERT_TRUE(controller.addSignal("nohost:1502", 1, 0, type::DIGITAL_INPUT, false, "s", 1));
  ModbusUnit& unit = controller.getUnit("nohost:1502");
  EXPECT_EQ(unit.getReconnectCountdown(), 150) << "the pending lookup counts as a connect under way";
  controller.findSignal("s")->setUpdateFrequency(500);

  ASSERT_TRUE(modbustest::cycleUntil(controller, [&] { return unit.getConnectionAttempts() >= 6; },
                                     std::chrono::seconds(30)));
  const std::string text = "Modbus unit: No connection to server at nohost:1502, last error=9998";
  EXPECT_EQ(capture.count(text), 1u);
  ASSERT_TRUE(controller.collectErrors());
  std::string popped;
  ASSERT_TRUE(controller.popErrorText(popped));
  EXPECT_EQ(popped, text);
  EXPECT_FALSE(controller.collectErrors());
  EXPECT_GE(resolver->callCount(), 2u);
  EXPECT_EQ(controller.getSignalStatus("s", 2), 9998);
}

TEST(ModbusUnitConnection, HostNamesAreNeverLookedUpOnTheControlThread) {
  LoopbackPeer peer;
  auto resolver = std::make_shared<modbustest::ScriptedResolver>();
  resolver->hold();  // every lookup hangs until released
  modbuscomm::ModbusController controller(resolver);
  const std::string address = "localhost:" + std::to_string(peer.port());
  ASSERT_TRUE(controller.addSignal(address, 1, 0, type::REGISTER_OUTPUT, false, "s", 1));
  ASSERT_TRUE(resolver->waitUntilEntered());
  ModbusSignal& signal = *controller.findSignal("s");
  signal.setUpdateFrequency(500);
  // The control cycle goes on while the name server does not answer.
  for (int i = 0; i < 400; ++i) controller.cycle();
  EXPECT_FALSE(peer.acceptPending());
  EXPECT_EQ(controller.getUnit(address).connectError(), EINPROGRESS);
  EXPECT_NE(resolver->threads.front(), std::this_thread::get_id());

  resolver->release();
  ASSERT_TRUE(vktest::waitFor([&] { return controller.lookups().completedLookups() == 1; }));
  ASSERT_TRUE(modbustest::cycleUntil(controller, [&] { return peer.acceptPending(); }));
  ASSERT_TRUE(modbustest::cycleUntil(controller, [&] { return !peer.requests().empty(); }));
  peer.send(LoopbackPeer::readAnswer(peer.requests()[0], {0, 42}));
  ASSERT_TRUE(modbustest::cycleUntil(controller, [&] { return signal.getStatus() == 0; }));
  EXPECT_EQ(signal.getValues(), std::vector<int32_t>{42});
  EXPECT_EQ(controller.getUnit(address).connectionStatus(), 0);
}

TEST(ModbusUnitConnection, AFinishedLookupConnectsInTheNextCycle) {
  LoopbackPeer peer;
  auto resolver = std::make_shared<modbustest::ScriptedResolver>();
  resolver->hold();
  modbuscomm::ModbusController controller(resolver);
  const std::string address = "localhost:" + std::to_string(peer.port());
  ASSERT_TRUE(controller.addSignal(address, 1, 0, type::REGISTER_OUTPUT, false, "s", 1));
  controller.findSignal("s")->setUpdateFrequency(500);
  ASSERT_TRUE(resolver->waitUntilEntered());
  for (int i = 0; i < 20; ++i) controller.cycle();
  resolver->release();
  ASSERT_TRUE(vktest::waitFor([&] { return controller.lookups().completedLookups() == 1; }));
  // One cycle takes the address and connects; no further failed sends are
  // needed for it.
  controller.cycle();
  ASSERT_TRUE(vktest::waitFor([&] { return peer.acceptPending(); }));
  EXPECT_EQ(controller.getUnit(address).getConnectionAttempts(), 1u);
}

TEST(ModbusUnitConnection, ANameLookedUpAgainKeepsItsResolverError) {
  auto resolver = std::make_shared<modbustest::ScriptedResolver>();
  resolver->error = EAI_NONAME;
  modbuscomm::ModbusController controller(resolver);
  ASSERT_TRUE(controller.addSignal("nohost:1502", 1, 0, type::DIGITAL_INPUT, false, "s", 1));
  controller.findSignal("s")->setUpdateFrequency(500);
  ModbusUnit& unit = controller.getUnit("nohost:1502");
  const int failed = modbuscomm::ModbusClientSocket::RESOLVER_ERROR_BASE + EAI_NONAME;
  ASSERT_TRUE(modbustest::cycleUntil(controller, [&] { return unit.connectionStatus() == failed; }));
  // The next attempt looks the name up again; while that lookup hangs, the
  // status stays the resolver's error (not the would-block of the sends).
  resolver->hold();
  ASSERT_TRUE(modbustest::cycleUntil(controller, [&] {
    EXPECT_EQ(unit.connectionStatus(), failed);
    return resolver->callCount() == 2;
  }));
  for (int i = 0; i < 50; ++i) {
    controller.cycle();
    ASSERT_EQ(unit.connectionStatus(), failed) << "cycle " << i;
    ASSERT_EQ(controller.getSignalStatus("s", 2), failed);
  }
  resolver->release();
}

}  // namespace
