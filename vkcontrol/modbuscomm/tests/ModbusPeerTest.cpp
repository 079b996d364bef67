// The Modbus client against a real Modbus TCP server: Debian's pymodbus,
// started by the test on 127.0.0.1 (see modbus_test_server.py for its data).

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vkcontrol/modbuscomm/ModbusController.h"
#include "vkcontrol/modbuscomm/tests/ModbusTestSupport.h"

namespace {

using modbuscomm::ModbusController;
using modbuscomm::ModbusSignal;
namespace type = modbuscomm::signal_type;

// Returns count consecutive values, so range(0x8000, 123) ends at 0x807A.
std::vector<int32_t> range(int32_t first, int count) {
  std::vector<int32_t> values;
  for (int i = 0; i < count; ++i) values.push_back(first + i);
  return values;
}

TEST(ModbusPeer, ReadsWritesAndExceptionsAgainstARealServer) {
  // Declared before the controller and so destroyed after it: the server outlives the client's
  // connections.
  modbustest::PymodbusServer server;
  ModbusController controller;
  const std::string a = server.address();

  ASSERT_TRUE(controller.addSignal(a, 1, 0, type::DIGITAL_INPUT, false, "di", 10));
  ASSERT_TRUE(controller.addSignal(a, 1, 98, type::REGISTER_INPUT, false, "ir", 2));
  ASSERT_TRUE(controller.addSignal(a, 1, 100, type::REGISTER_OUTPUT, false, "hr123", 123));
  // The server has no register at this address and answers with exception 2. The signal stays
  // defined and is expected to carry that code as its status.
  ASSERT_TRUE(controller.addSignal(a, 1, 300, type::REGISTER_OUTPUT, false, "beyond", 1));
  // The server refuses function 0x29 with exception 1. The error text below gives function codes
  // in hexadecimal, so it says 29 and not 41.
  ASSERT_TRUE(controller.sendCustomCommand(a, 1, 0x29, {1, 2}));
  // Writes of every kind, and reads of the same addresses.
  ASSERT_TRUE(controller.addSignal(a, 1, 3, type::DIGITAL_OUTPUT, false, "coil", 1));
  ASSERT_TRUE(controller.addSignal(a, 1, 10, type::MULTIPLE_DIGITAL_OUTPUT, false, "coils", 9));
  ASSERT_TRUE(controller.addSignal(a, 1, 5, type::REGISTER_OUTPUT, false, "reg", 1));
  ASSERT_TRUE(controller.addSignal(a, 1, 20, type::MULTIPLE_REGISTER_OUTPUT, false, "regs", 3));
  // Reads two registers at 0 and writes two at 50 in one request. Its own values are therefore {0,
  // 3}, while the written 7 and 8 appear in "hrBack" at 50 and 51.
  ASSERT_TRUE(controller.addReadWriteSignal(a, 1, 0, 50, false, "rw", 2, 2));
  // The two read-back signals cover all the addresses written above. They show what the server
  // stored, independently of what the writing signals report about themselves.
  ASSERT_TRUE(controller.addSignal(a, 1, 0, type::DIGITAL_OUTPUT, false, "coilsBack", 20));
  ASSERT_TRUE(controller.addSignal(a, 1, 0, type::REGISTER_OUTPUT, false, "hrBack", 60));
  const uint8_t on[] = {1};
  const uint8_t pattern[] = {1, 0, 1, 1, 0, 0, 0, 0, 1};
  const int32_t single[] = {0xBEEF};
  const int32_t three[] = {1, 2, 3};
  const int32_t pair[] = {7, 8};
  ASSERT_TRUE(controller.setOutputBits(controller.findSignal("coil"), on, 1));
  ASSERT_TRUE(controller.setOutputBits(controller.findSignal("coils"), pattern, 9));
  ASSERT_TRUE(controller.setOutputRegisters(controller.findSignal("reg"), single, 1));
  ASSERT_TRUE(controller.setOutputRegisters(controller.findSignal("regs"), three, 3));
  ASSERT_TRUE(controller.setOutputRegisters(controller.findSignal("rw"), pair, 2));

  std::vector<int32_t> coilsBack(20, 0);
  coilsBack[3] = 1;
  for (int i = 0; i < 9; ++i) coilsBack[10 + static_cast<std::size_t>(i)] = pattern[i];
  // The server's holding registers start out as three times their address. The written registers
  // then replace single entries of this pattern.
  std::vector<int32_t> hrBack = range(0, 60);
  for (int32_t& v : hrBack) v *= 3;
  hrBack[5] = 0xBEEF;
  hrBack[20] = 1;
  hrBack[21] = 2;
  hrBack[22] = 3;
  hrBack[50] = 7;
  hrBack[51] = 8;
  const std::map<std::string, std::vector<int32_t>> expected = {
      {"di", {1, 0, 1, 1, 0, 0, 0, 1, 1, 0}},
      {"ir", {40098, 40099}},
      {"hr123", range(0x8000, 123)},
      {"coil", {1}},
      {"coils", {1, 0, 1, 1, 0, 0, 0, 0, 1}},
      {"reg", {0xBEEF}},
      {"regs", {1, 2, 3}},
      {"rw", {0, 3}},
      {"coilsBack", coilsBack},
      {"hrBack", hrBack},
  };
  // Values are compared along with the status, because a read-back answered before the writes
  // arrive is valid but still shows the old data. Polling goes on until each signal has caught up.
  auto allValid = [&] {
    for (const auto& [name, values] : expected) {
      const ModbusSignal* s = controller.findSignal(name);
      if (s->getStatus() != 0 || s->getValues() != values) return false;
    }
    return controller.findSignal("beyond")->getStatus() == 2 && controller.findSignal("customName")->getStatus() == 1;
  };
  // The message expression runs just when the wait fails, and then lists the status of each signal
  // that did not have to fail.
  ASSERT_TRUE(modbustest::cycleUntil(controller, allValid, std::chrono::seconds(30))) << [&] {
    std::string state;
    for (const auto& [name, values] : expected) {
      state += name + "=" + std::to_string(controller.findSignal(name)->getStatus()) + " ";
    }
    return state;
  }();

  // A failing signal may be polled more than once and report the same text each time. The set
  // makes the result independent of how often that happened and in which order.
  std::set<std::string> texts;
  while (controller.collectErrors()) {
    std::string text;
    controller.popErrorText(text);
    texts.insert(text);
  }
  EXPECT_EQ(texts, (std::set<std::string>{
                       "Modbus signal \"beyond: Modbus exception 2 for function code 3",
                       "Modbus signal \"customName: Modbus exception 1 for function code 29",
                   }));
  const modbuscomm::ModbusUnit& unit = controller.getUnit(a);
  EXPECT_EQ(unit.connectionStatus(), 0);
  EXPECT_EQ(unit.getConnectionAttempts(), 1u);
  EXPECT_EQ(unit.getReceiveErrors(), 0u);
  // Kind 0 is connection status * 65536 + signal status. With a connection status of 0 just the
  // exception code is left.
  EXPECT_EQ(controller.getSignalStatus("beyond", 0), 2);
  EXPECT_EQ(controller.findSignal("hr123")->getTimeouts(), 0);
}

TEST(ModbusPeer, SequentialPollingAgainstARealServer) {
  modbustest::PymodbusServer server;
  ModbusController controller;
  const std::string a = server.address();
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(controller.addSignal(a, 1, i, type::REGISTER_OUTPUT, true, "r" + std::to_string(i), 1));
    controller.findSignal("r" + std::to_string(i))->setUpdateFrequency(500);
  }
  // Raised inside allValid(), so it covers each moment at which that check runs, during the wait
  // as well as in the loop after it.
  int maxOutstanding = 0;
  auto allValid = [&] {
    int outstanding = 0;
    bool valid = true;
    for (int i = 0; i < 4; ++i) {
      const ModbusSignal* s = controller.findSignal("r" + std::to_string(i));
      outstanding += s->isReady() ? 0 : 1;
      // Register i of the server holds 3 * i, so an answer given to the wrong signal would show as
      // a wrong value.
      valid = valid && s->getStatus() == 0 && s->getValues() == std::vector<int32_t>{3 * i};
    }
    maxOutstanding = std::max(maxOutstanding, outstanding);
    return valid;
  };
  ASSERT_TRUE(modbustest::cycleUntil(controller, allValid, std::chrono::seconds(30)));
  // Keep polling a while: never more than one request out at a time.
  for (int i = 0; i < 200; ++i) {
    controller.cycle();
    // Called for its count of open requests; the result is not needed here.
    allValid();
  }
  // Exactly 1 also shows that requests were seen in flight. A count of 0 would mean the check had
  // missed them all.
  EXPECT_EQ(maxOutstanding, 1);
  EXPECT_GT(controller.findSignal("r3")->getFrequencyEstimate(), 0.0);
}

}  // namespace
