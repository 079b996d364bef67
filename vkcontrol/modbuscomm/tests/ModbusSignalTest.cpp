// Modbus signals: schedule, status, exception texts, run-state outputs, and
// the request frames and response checks.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "utility/Log.h"
#include "vkcontrol/modbuscomm/ModbusSignal.h"
#include "vkcontrol/modbuscomm/tests/ModbusTestSupport.h"

namespace {

using modbuscomm::ModbusSignal;
using modbustest::Bytes;
using modbustest::RecordingUnit;
using modbustest::response;
namespace type = modbuscomm::signal_type;

// A signal added to the unit (which gives it its transaction id).
ModbusSignal& addTo(RecordingUnit& unit, int slave, int address, int signalType, const std::string& name,
                    uint8_t count) {
  // The reference is taken before the move because the unit owns the signal afterwards. It is
  // valid only while the unit lives, so tests declare the unit first.
  auto signal = std::make_unique<ModbusSignal>(unit, slave, address, signalType, name, count);
  ModbusSignal& ref = *signal;
  EXPECT_TRUE(unit.addSignal(std::move(signal)));
  return ref;
}

// Hands the frame straight to the signal, past the unit's dispatch, so a test can deliver a
// response without a request having been sent.
void handle(ModbusSignal& signal, const Bytes& frame) { signal.handleResponse(frame.data(), frame.size()); }

TEST(ModbusSignalSchedule, FirstRequestIsStaggeredThenEveryPeriodWhileAnswered) {
  // The stagger counter is static and shared by the signals of all tests in the process, so it is
  // set here to make the first countdown predictable whatever ran before.
  ModbusSignal::setStaggerCounterForTest(73);
  RecordingUnit unit;
  ModbusSignal& signal = addTo(unit, 1, 0, type::DIGITAL_INPUT, "di", 1);
  EXPECT_EQ(signal.getCountdown(), 73);  // 50 + 73 mod 50
  EXPECT_EQ(ModbusSignal::staggerCounter(), 74);

  std::vector<int> sendCycles;
  for (int cycle = 1; cycle <= 200; ++cycle) {
    // A send is recognised by the unit having recorded one more frame during the cycle.
    const std::size_t before = unit.frames.size();
    unit.sendCycle();
    if (unit.frames.size() != before) {
      sendCycles.push_back(cycle);
      // The answer must carry the signal's current transaction id. Its 10 bytes are the 7 bytes of
      // header and slave plus a PDU of 3; the temporary vector lives until the call returns, so
      // the pointer stays valid.
      unit.dispatchFrame(response(signal.getTransactionId(), 1, {2, 1, 0x01}).data(), 10);
    }
  }
  // The first send comes when the countdown of 73 runs out, then one follows every 50 cycles: 73,
  // 123, 173. The next would be cycle 223, past the 200 run here.
  EXPECT_EQ(sendCycles, (std::vector<int>{73, 123, 173}));
  EXPECT_EQ(signal.getStatus(), 0);
  EXPECT_EQ(signal.getValues(), std::vector<int32_t>{1});
}

TEST(ModbusSignalSchedule, SameFrequencyChangesNothingAndOnRequestSignalsSendOnlyWhenAsked) {
  ModbusSignal::setStaggerCounterForTest(0);
  RecordingUnit unit;
  ModbusSignal& signal = addTo(unit, 1, 0, type::DIGITAL_OUTPUT, "coil", 1);
  const uint16_t countdown = signal.getCountdown();
  const uint16_t stagger = ModbusSignal::staggerCounter();
  // 10 Hz is already the frequency of a new signal: one cycle is 2 ms, so 50 cycles are 100 ms.
  // Setting it again must neither restart the countdown nor draw a new number from the shared
  // stagger counter.
  signal.setUpdateFrequency(10);
  EXPECT_EQ(signal.getCountdown(), countdown);
  EXPECT_EQ(ModbusSignal::staggerCounter(), stagger);

  signal.setUpdateFrequency(-1);
  // Counts the requests sent in n cycles and answers them at once, so that no missing response
  // influences the count. 200 cycles are four periods of 10 Hz, enough for polling that wrongly
  // goes on to show up as more than one send.
  auto runCycles = [&](int n) {
    int sent = 0;
    for (int i = 0; i < n; ++i) {
      const std::size_t before = unit.frames.size();
      unit.sendCycle();
      if (unit.frames.size() != before) {
        ++sent;
        unit.dispatchFrame(response(signal.getTransactionId(), 1, {1, 1, 0x00}).data(), 10);
      }
    }
    return sent;
  };
  EXPECT_EQ(runCycles(200), 1) << "once after the change to on-request polling";
  signal.requestUpdate();
  EXPECT_EQ(runCycles(200), 1) << "once after requestUpdate";
  // Choice 3 acts on the running state: it sets the outputs to one and marks a write as pending,
  // and that alone triggers a send in on-request mode.
  signal.setRunStateChoice(3);
  signal.outputWhenRunning();
  EXPECT_EQ(runCycles(200), 1) << "once after an acting run-state handler";
  // The given 0 differs from the stored -1, so it counts as a change and causes one send, although
  // the stored value ends up the same.
  signal.setUpdateFrequency(0);  // a change of value, stored as -1
  EXPECT_EQ(signal.getUpdateFrequency(), -1);
  EXPECT_EQ(runCycles(200), 1) << "once after a frequency change";
}

TEST(ModbusSignalSchedule, FrequencyEstimateIsSmoothedAndIgnoresResponsesOfTheSameCycle) {
  RecordingUnit unit;
  ModbusSignal& signal = addTo(unit, 1, 0, type::REGISTER_INPUT, "ir", 1);
  const Bytes answer = response(signal.getTransactionId(), 1, {4, 2, 0x00, 0x07});
  // 50 ticks of 2 ms are 100 ms between responses, which gives 10 Hz.
  for (int i = 0; i < 50; ++i) signal.tick();
  handle(signal, answer);
  EXPECT_NEAR(signal.getFrequencyEstimate(), 10.0, 1e-9);
  // 100 ticks are 200 ms, or 5 Hz. The new estimate keeps four fifths of the old one: 0.8 * 10 +
  // 0.2 * 5 = 9.
  for (int i = 0; i < 100; ++i) signal.tick();
  handle(signal, answer);
  EXPECT_NEAR(signal.getFrequencyEstimate(), 9.0, 1e-9);
  // No tick has passed since the last response, so there is no interval to compute a frequency
  // from and the estimate stays at 9.
  handle(signal, answer);
  EXPECT_NEAR(signal.getFrequencyEstimate(), 9.0, 1e-9);
  // Response time: time since request plus one period, in ms.
  for (int i = 0; i < 5; ++i) signal.tick();
  handle(signal, answer);
  // (5 + 1) * 2 ms = 12 ms. The 150 earlier ticks do not count, although no request was sent in
  // between: a response restarts the time as well.
  EXPECT_NEAR(signal.getResponseTime(), 12.0, 1e-9);
}

TEST(ModbusSignalStatus, UnansweredRequestsMarkTheSignalNotAnswering) {
  RecordingUnit unit;
  // The unit now refuses frames, so each poll that is due fails and counts as a send error and as
  // a request without response.
  unit.accept = false;
  ModbusSignal& never = addTo(unit, 1, 0, type::DIGITAL_INPUT, "never", 1);
  never.setUpdateFrequency(500);  // due every cycle; a failed send retries at once
  // Status 255 means that no valid response has come yet. The bound of 200 ends the loop even if
  // the status never changes.
  for (int i = 0; i < 200 && never.getStatus() == 255; ++i) {
    never.tick();
    EXPECT_FALSE(never.poll());
  }
  EXPECT_EQ(never.getStatus(), 254);
  // A signal that never had a valid response is given 50 unanswered requests; the 51st turns 255
  // into 254.
  EXPECT_EQ(never.getSendErrors(), 51);
  EXPECT_EQ(never.getRequestsSinceResponse(), 51);

  RecordingUnit other;
  ModbusSignal& valid = addTo(other, 1, 0, type::DIGITAL_INPUT, "valid", 1);
  valid.setUpdateFrequency(500);
  while (other.frames.empty()) {
    valid.tick();
    valid.poll();
  }
  // A valid response brings the status to 0, which starts the second case: a signal that worked
  // before and then falls silent.
  handle(valid, response(valid.getTransactionId(), 1, {2, 1, 0x00}));
  ASSERT_EQ(valid.getStatus(), 0);
  other.accept = false;
  for (int i = 0; i < 200 && valid.getStatus() == 0; ++i) {
    valid.tick();
    valid.poll();
  }
  // Once a signal has been valid, the tolerance is much smaller: three unanswered requests leave
  // the status at 0 and the fourth makes it 254.
  EXPECT_EQ(valid.getSendErrors(), 4);
  EXPECT_EQ(valid.getStatus(), 254);
}

TEST(ModbusSignalStatus, ExceptionResponsesSetTheCodeAndOneTextPerChange) {
  RecordingUnit unit;
  ModbusSignal& pump = addTo(unit, 1, 0, type::REGISTER_OUTPUT, "pump", 1);
  // An exception response carries the function code with the top bit set, then the exception code.
  // With no write pending, a register output reads with function 3, hence 0x83.
  handle(pump, response(pump.getTransactionId(), 1, {0x83, 0x02}));
  EXPECT_EQ(pump.getStatus(), 2);
  ASSERT_TRUE(pump.isErrorPending());
  // Taking the text also clears the pending flag, so one change of status is reported once.
  EXPECT_EQ(pump.takeErrorText(), "Modbus signal \"pump: Modbus exception 2 for function code 3");
  EXPECT_FALSE(pump.isErrorPending());
  handle(pump, response(pump.getTransactionId(), 1, {0x83, 0x02}));
  EXPECT_FALSE(pump.isErrorPending()) << "the same exception again gives no new text";

  ModbusSignal& block = addTo(unit, 1, 0, type::MULTIPLE_REGISTER_OUTPUT, "block", 2);
  const int32_t values[] = {1, 2};
  // Setting outputs makes a write pending, so the signal now expects function 16 and its exception
  // is 0x90 (0x80 + 0x10).
  block.setOutputRegisters(values, 2);
  handle(block, response(block.getTransactionId(), 1, {0x90, 0x0B}));
  // Both numbers in the text are hexadecimal: b is exception 11 and 10 is function 16.
  EXPECT_EQ(block.takeErrorText(), "Modbus signal \"block: Modbus exception b for function code 10");

  // An exception frame of 8 bytes only makes the signal ready.
  ModbusSignal& shortOne = addTo(unit, 1, 0, type::REGISTER_INPUT, "short", 1);
  // At 500 Hz the signal is due on every 2 ms cycle, so a single tick is enough for the poll to
  // send.
  shortOne.setUpdateFrequency(500);
  shortOne.tick();
  ASSERT_TRUE(shortOne.poll());
  for (int i = 0; i < 10; ++i) shortOne.tick();
  // This frame ends after the function byte, so there is no exception code to store. The status
  // stays at its initial 255 and no text is made, but the response time is still taken: (10 + 1) *
  // 2 ms = 22 ms.
  handle(shortOne, response(shortOne.getTransactionId(), 1, {0x84}));
  EXPECT_TRUE(shortOne.isReady());
  EXPECT_NEAR(shortOne.getResponseTime(), 22.0, 1e-9);
  EXPECT_EQ(shortOne.getStatus(), 255);
  EXPECT_FALSE(shortOne.isErrorPending());
}

TEST(ModbusSignalStatus, OutputsThatDoNotFitAreIgnoredAndWatchdogDelaysThePendingError) {
  RecordingUnit unit;
  ModbusSignal& coils = addTo(unit, 1, 0, type::MULTIPLE_DIGITAL_OUTPUT, "coils", 2);
  const uint8_t three[] = {1, 1, 1};
  // Three bits for a signal of two coils are dropped as a whole, not cut to the first two: no
  // write becomes pending and the outputs keep their zeros.
  coils.setOutputBits(three, 3);
  EXPECT_FALSE(coils.isWritePending());
  EXPECT_EQ(coils.getOutputBits(), (std::vector<bool>{false, false}));

  EXPECT_TRUE(coils.hasPendingError()) << "without a watchdog every non-zero status is an error";
  coils.setWatchdog(1.5);
  // 500 ticks are 1.0 s, still within the watchdog's 1.5 s; the 300 that follow make 1.6 s, and
  // the error shows.
  for (int i = 0; i < 500; ++i) coils.tick();
  EXPECT_FALSE(coils.hasPendingError());
  EXPECT_NEAR(coils.timeSinceInvalid(), 1.0, 1e-9);
  for (int i = 0; i < 300; ++i) coils.tick();
  EXPECT_TRUE(coils.hasPendingError());
}

// One row per choice and run state: whether the handler acts (then write
// pending is set) and what it does to outputs that were {1, 0}.
TEST(ModbusSignalRunState, ChoicesDriveTheOutputsOfEachRunState) {
  enum State { Running, Stopped, Aborted };
  // ActsUnchanged differs from Unchanged only in the pending write: the handler sends the present
  // outputs again without altering them.
  enum Effect { Unchanged, AllZero, AllOne, ActsUnchanged };
  struct Row {
    int choice;
    State state;
    Effect effect;
  };
  // The table is complete, with six choices times three run states. A new choice needs three more
  // rows.
  const Row rows[] = {
      {0, Running, Unchanged}, {0, Stopped, Unchanged},     {0, Aborted, Unchanged}, {1, Running, Unchanged},
      {1, Stopped, AllZero},   {1, Aborted, AllZero},       {2, Running, Unchanged}, {2, Stopped, AllOne},
      {2, Aborted, AllOne},    {3, Running, AllOne},        {3, Stopped, AllZero},   {3, Aborted, AllZero},
      {4, Running, Unchanged}, {4, Stopped, ActsUnchanged}, {4, Aborted, AllZero},   {5, Running, AllOne},
      {5, Stopped, AllOne},    {5, Aborted, AllZero},
  };
  for (const Row& row : rows) {
    for (int signalType : {type::DIGITAL_OUTPUT, type::REGISTER_OUTPUT}) {
      RecordingUnit unit;
      // Two signals are needed. Only fresh can show whether the handler set the pending write,
      // since preset already has one from its setters; only preset, starting from {1, 0}, can tell
      // zeroed, set and untouched outputs apart.
      ModbusSignal fresh(unit, 1, 0, signalType, "fresh", 2);
      ModbusSignal preset(unit, 1, 0, signalType, "preset", 2);
      const uint8_t bits[] = {1, 0};
      const int32_t registers[] = {1, 0};
      // Both setters are called whatever the type; only the outputs that belong to the type are
      // read back below.
      preset.setOutputBits(bits, 2);
      preset.setOutputRegisters(registers, 2);
      for (ModbusSignal* s : {&fresh, &preset}) {
        s->setRunStateChoice(static_cast<uint8_t>(row.choice));
        if (row.state == Running) s->outputWhenRunning();
        if (row.state == Stopped) s->outputWhenStopped();
        if (row.state == Aborted) s->outputWhenAborted();
      }
      const std::string where = "choice " + std::to_string(row.choice) + " state " + std::to_string(row.state) +
                                " type " + std::to_string(signalType);
      EXPECT_EQ(fresh.isWritePending(), row.effect != Unchanged) << where;
      std::vector<int> after;
      if (signalType == type::DIGITAL_OUTPUT) {
        for (bool b : preset.getOutputBits()) after.push_back(b ? 1 : 0);
      } else {
        for (int32_t r : preset.getOutputRegisters()) after.push_back(r);
      }
      const std::vector<int> expected = row.effect == AllZero ? std::vector<int>{0, 0}
                                        : row.effect == AllOne ? std::vector<int>{1, 1}
                                                               : std::vector<int>{1, 0};
      EXPECT_EQ(after, expected) << where;
    }
  }
}

TEST(ModbusSignalRunState, OtherOutputTypesAreLogged) {
  utility::LogCapture capture;
  RecordingUnit unit;
  ModbusSignal multiple(unit, 1, 0, type::MULTIPLE_DIGITAL_OUTPUT, "multiple", 2);
  // Run-state handling knows the types DIGITAL_OUTPUT and REGISTER_OUTPUT. For type 15 the choice
  // still marks a write as pending, but the values stay as they were and the log names the type.
  multiple.setRunStateChoice(3);
  multiple.outputWhenRunning();
  EXPECT_TRUE(capture.contains(
      "Error handling runstate dependent output when running. Modbus type 15 is not a known output type."));
  EXPECT_TRUE(multiple.isWritePending());
  EXPECT_EQ(multiple.getOutputBits(), (std::vector<bool>{false, false}));
}

// ---- frames --------------------------------------------------------------

struct RequestRow {
  const char* name;
  // The signal keeps using the unit it is built on, so the factory receives the unit from the
  // loop, where it is declared before the signal and destroyed after it.
  std::function<std::unique_ptr<ModbusSignal>(RecordingUnit&)> make;
  Bytes expected;
};

// Builds a signal for slave 7 without adding it to the unit, which would assign a transaction id.
// The fixed id 0x0A0B makes the expected bytes constant.
std::unique_ptr<ModbusSignal> single(RecordingUnit& unit, int signalType, int address, uint8_t count) {
  auto s = std::make_unique<ModbusSignal>(unit, 7, address, signalType, "s", count);
  s->setTransactionId(0x0A0B);
  return s;
}

TEST(ModbusSignalFrames, RequestsFollowTypeAndWritePending) {
  // Expected frames start with the transaction id, two zero bytes of protocol id and the length,
  // which counts from the slave byte on: 6 for a slave, a function and two 16-bit fields. Address
  // 70000 is 0x11170, so 0x1170 is sent.
  const RequestRow rows[] = {
      {"read discrete inputs", [](RecordingUnit& u) { return single(u, type::DIGITAL_INPUT, 0x1234, 10); },
       {0x0A, 0x0B, 0, 0, 0, 6, 7, 2, 0x12, 0x34, 0, 10}},
      {"read coils", [](RecordingUnit& u) { return single(u, type::MULTIPLE_DIGITAL_OUTPUT, 5, 3); },
       {0x0A, 0x0B, 0, 0, 0, 6, 7, 1, 0, 5, 0, 3}},
      {"read input registers, address taken as 16 bits",
       [](RecordingUnit& u) { return single(u, type::REGISTER_INPUT, 70000, 2); },
       {0x0A, 0x0B, 0, 0, 0, 6, 7, 4, 0x11, 0x70, 0, 2}},
      {"read holding registers", [](RecordingUnit& u) { return single(u, type::MULTIPLE_REGISTER_OUTPUT, 1, 4); },
       {0x0A, 0x0B, 0, 0, 0, 6, 7, 3, 0, 1, 0, 4}},
      {"write single coil",
       [](RecordingUnit& u) {
         // A digital output of one coil writes with function 5, where on is sent as 0xFF00 rather
         // than as 1.
         auto s = single(u, type::DIGITAL_OUTPUT, 16, 1);
         const uint8_t on[] = {1};
         s->setOutputBits(on, 1);
         return s;
       },
       {0x0A, 0x0B, 0, 0, 0, 6, 7, 5, 0, 16, 0xFF, 0x00}},
      {"write single register, low 16 bits",
       [](RecordingUnit& u) {
         auto s = single(u, type::REGISTER_OUTPUT, 2, 1);
         const int32_t v[] = {0x12345};
         s->setOutputRegisters(v, 1);
         return s;
       },
       {0x0A, 0x0B, 0, 0, 0, 6, 7, 6, 0, 2, 0x23, 0x45}},
      {"write 9 coils",
       [](RecordingUnit& u) {
         // With more than one coil the same type switches to function 15. Coils are packed lowest
         // bit first: coils 0, 2 and 3 give 1 + 4 + 8 = 0x0D, and the ninth starts a second byte
         // as 0x01.
         auto s = single(u, type::DIGITAL_OUTPUT, 0, 9);
         const uint8_t bits[] = {1, 0, 1, 1, 0, 0, 0, 0, 1};
         s->setOutputBits(bits, 9);
         return s;
       },
       {0x0A, 0x0B, 0, 0, 0, 9, 7, 15, 0, 0, 0, 9, 2, 0x0D, 0x01}},
      {"multiple digital output of one coil writes with 15",
       [](RecordingUnit& u) {
         auto s = single(u, type::MULTIPLE_DIGITAL_OUTPUT, 3, 1);
         const uint8_t bits[] = {1};
         s->setOutputBits(bits, 1);
         return s;
       },
       {0x0A, 0x0B, 0, 0, 0, 8, 7, 15, 0, 3, 0, 1, 1, 0x01}},
      {"read/write multiple registers",
       [](RecordingUnit& u) {
         // This constructor takes the read address and count, then the write address and count.
         // With a write pending, both go out in one function 23 request, and -1 is sent as 0xFFFF.
         auto s = std::make_unique<ModbusSignal>(u, 7, 0x10, 3, 0x20, 2, "rw");
         s->setTransactionId(0x0A0B);
         const int32_t v[] = {1, -1};
         s->setOutputRegisters(v, 2);
         return s;
       },
       {0x0A, 0x0B, 0, 0, 0, 15, 7, 23, 0, 0x10, 0, 3, 0, 0x20, 0, 2, 4, 0, 1, 0xFF, 0xFF}},
      {"read/write signal before any write reads holding registers",
       [](RecordingUnit& u) {
         // Without a pending write the write half is left out, and only the three registers at
         // 0x10 are requested.
         auto s = std::make_unique<ModbusSignal>(u, 7, 0x10, 3, 0x20, 2, "rw");
         s->setTransactionId(0x0A0B);
         return s;
       },
       {0x0A, 0x0B, 0, 0, 0, 6, 7, 3, 0, 0x10, 0, 3}},
      {"custom command without data",
       [](RecordingUnit& u) {
         auto s = std::make_unique<ModbusSignal>(u, type::CUSTOM_COMMAND);
         s->setCustomCommand("c", 7, 0x29, {});
         s->setTransactionId(0x0A0B);
         return s;
       },
       {0x0A, 0x0B, 0, 0, 0, 2, 7, 0x29}},
      {"custom command sends the low byte of each element",
       [](RecordingUnit& u) {
         // The function code is cut to its low byte like the data: 0x141 becomes 0x41 and 0x1FF
         // becomes 0xFF.
         auto s = std::make_unique<ModbusSignal>(u, type::CUSTOM_COMMAND);
         s->setCustomCommand("c", 7, 0x141, {0x1FF, 2});
         s->setTransactionId(0x0A0B);
         return s;
       },
       {0x0A, 0x0B, 0, 0, 0, 4, 7, 0x41, 0xFF, 0x02}},
      {"custom command of 253 elements is not sent",
       [](RecordingUnit& u) {
         // The function byte and 253 data bytes would make a PDU of 254, one more than Modbus
         // allows. The builder returns size 0, and no transaction id is needed for the comparison.
         auto s = std::make_unique<ModbusSignal>(u, type::CUSTOM_COMMAND);
         s->setCustomCommand("c", 7, 0x41, std::vector<int32_t>(253, 1));
         return s;
       },
       {}},
      {"types without a request", [](RecordingUnit& u) { return single(u, 9, 0, 1); }, {}},
  };
  for (const RequestRow& row : rows) {
    RecordingUnit unit;
    auto signal = row.make(unit);
    uint8_t frame[ModbusSignal::MAX_REQUEST_SIZE];
    const std::size_t size = signal->buildRequest(frame);
    EXPECT_EQ(Bytes(frame, frame + size), row.expected) << row.name;
  }
}

TEST(ModbusSignalFrames, MultipleRegisterWriteIsCutAt123Registers) {
  RecordingUnit unit;
  auto signal = single(unit, type::MULTIPLE_REGISTER_OUTPUT, 0, 200);
  std::vector<int32_t> values(200);
  for (int i = 0; i < 200; ++i) values[static_cast<std::size_t>(i)] = 1000 + i;
  signal->setOutputRegisters(values.data(), 200);
  uint8_t frame[ModbusSignal::MAX_REQUEST_SIZE];
  // 13 bytes precede the data and 123 registers take 246, giving 259. The length field leaves out
  // the first 6 bytes and so holds 253.
  ASSERT_EQ(signal->buildRequest(frame), 259u);
  EXPECT_EQ(modbustest::be16(frame + 4), 253);
  EXPECT_EQ(frame[7], 16);
  EXPECT_EQ(modbustest::be16(frame + 10), 123);
  EXPECT_EQ(frame[12], 246);
  // The last register sent has index 122 and value 1000 + 122; the other 77 values are not in this
  // frame.
  EXPECT_EQ(modbustest::be16(frame + 13 + 2 * 122), 1122);
}

struct ResponseRow {
  const char* name;
  int signalType;
  uint8_t count;
  // Puts the signal in the state the response is checked against, for example with a write
  // pending, because that decides which function code is accepted.
  std::function<void(ModbusSignal&)> prepare;
  Bytes frame;  // transaction id 0x0A0B, slave 7
  uint8_t status;
  // A rejected frame leaves -1 in each value, the mark of a value never read.
  std::vector<int32_t> values;
};

Bytes frameOf(std::initializer_list<uint8_t> pdu) { return response(0x0A0B, 7, pdu); }

TEST(ModbusSignalFrames, ResponsesAreCheckedAgainstWhatWasAsked) {
  auto none = [](ModbusSignal&) {};
  // With this write pending the signal expects an echo of function 5 instead of a read response.
  auto writeCoil = [](ModbusSignal& s) {
    const uint8_t on[] = {1};
    s.setOutputBits(on, 1);
  };
  Bytes registers123 = frameOf({3, 246});
  for (int i = 0; i < 123; ++i) {
    // The high byte is 0x80 for all 123 registers, so a signed 16-bit reading would turn the
    // values negative; 0x8000 + i is expected instead.
    registers123.push_back(static_cast<uint8_t>(0x80 + (i >> 8)));
    registers123.push_back(static_cast<uint8_t>(i & 0xFF));
  }
  // The frame was built with only two PDU bytes, so the length is set again for the added data:
  // slave, function and byte count plus 246 make 249.
  registers123[4] = 0;
  registers123[5] = 249;
  std::vector<int32_t> expected123(123);
  for (int i = 0; i < 123; ++i) expected123[static_cast<std::size_t>(i)] = 0x8000 + i;

  const std::vector<int32_t> unread10(10, -1);
  const ResponseRow rows[] = {
      {"10 coils in 11 bytes", type::MULTIPLE_DIGITAL_OUTPUT, 10, none, frameOf({1, 2, 0x05, 0x02}), 0,
       {1, 0, 1, 0, 0, 0, 0, 0, 0, 1}},
      {"10 coils in 12 bytes", type::MULTIPLE_DIGITAL_OUTPUT, 10, none,
       [] {
         Bytes f = frameOf({1, 2, 0x05, 0x02, 0});
         f[5] = 5;  // header as for 11 bytes
         return f;
       }(),
       255, unread10},
      {"wrong slave", type::DIGITAL_INPUT, 10, none, response(0x0A0B, 8, {2, 2, 0x05, 0x02}), 255, unread10},
      {"wrong function", type::DIGITAL_INPUT, 10, none, frameOf({1, 2, 0x05, 0x02}), 255, unread10},
      {"wrong transaction id", type::DIGITAL_INPUT, 10, none, response(0x0A0C, 7, {2, 2, 0x05, 0x02}), 255,
       unread10},
      {"123 holding registers, unsigned", type::REGISTER_OUTPUT, 123, none, registers123, 0, expected123},
      {"write single coil echoed", type::DIGITAL_OUTPUT, 1, writeCoil, frameOf({5, 0, 0, 0xFF, 0x00}), 0, {1}},
      {"write single coil echoed as off", type::DIGITAL_OUTPUT, 1, writeCoil, frameOf({5, 0, 0, 0x00, 0x00}), 255,
       {-1}},
      {"write multiple coils echoed", type::MULTIPLE_DIGITAL_OUTPUT, 2,
       [](ModbusSignal& s) {
         const uint8_t bits[] = {0, 1};
         s.setOutputBits(bits, 2);
       },
       frameOf({15, 0, 0, 0, 2}), 0, {0, 1}},
      {"write multiple registers echoed", type::MULTIPLE_REGISTER_OUTPUT, 2,
       [](ModbusSignal& s) {
         // The echo of a multiple write holds only start and quantity, so the values come from the
         // outputs that were written, as unsigned 16 bits: -2 reads back as 0xFFFE.
         const int32_t v[] = {5, -2};
         s.setOutputRegisters(v, 2);
       },
       frameOf({16, 0, 0, 0, 2}), 0, {5, 0xFFFE}},
      {"write multiple registers, wrong quantity", type::MULTIPLE_REGISTER_OUTPUT, 2,
       [](ModbusSignal& s) {
         const int32_t v[] = {5, 6};
         s.setOutputRegisters(v, 2);
       },
       frameOf({16, 0, 0, 0, 3}), 255, {-1, -1}},
      {"custom command answered", type::CUSTOM_COMMAND, 1,
       [](ModbusSignal& s) { s.setCustomCommand("c", 7, 0x41, {1}); }, frameOf({0x41, 1}), 255, {-1}},
  };
  for (const ResponseRow& row : rows) {
    RecordingUnit unit;
    std::unique_ptr<ModbusSignal> signal = row.signalType == type::CUSTOM_COMMAND
                                               ? std::make_unique<ModbusSignal>(unit, type::CUSTOM_COMMAND)
                                               : single(unit, row.signalType, 0, row.count);
    row.prepare(*signal);
    // Set after prepare and for both kinds of construction, so that the frames match on the id
    // except in the row that tests a wrong one.
    signal->setTransactionId(0x0A0B);
    signal->tick();
    signal->handleResponse(row.frame.data(), row.frame.size());
    EXPECT_EQ(signal->getStatus(), row.status) << row.name;
    EXPECT_EQ(signal->getValues(), row.values) << row.name;
    // Rejected frames also make the signal ready, even one with a foreign transaction id: a bad
    // response does not block the next request.
    EXPECT_TRUE(signal->isReady()) << row.name;
  }
}

}  // namespace
