/*
 * Drives the pendant device through its control loop with hand-made bus records and a recording
 * sender. Status records set the device mode and flags; update() then feeds the button state
 * machine and chooses a pending command, and sendCommand() passes it on at a limited rate. Serial
 * number messages go straight to the receiver, which takes them while it is listening. Command
 * spacing follows the controller clock, while button timeouts count updates, so tests use cycle()
 * for the first and updates() for the second. A last test reads and writes the receiver from two
 * threads.
 */
#include "driverH5/dev/TP.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "driverH5/dev/tests/ToolTestSupport.h"
#include "utility/ControllerTime.h"
#include "utility/Log.h"

namespace {

using boardtest::RecordingDataSender;

constexpr uint8_t BOOTING = 247;
constexpr uint8_t IDLE = 255;
constexpr uint8_t RUNNING = 253;
// Flags: bit 2 the enabling device (a button), bit 3 input type 2.
constexpr uint8_t TYPE2 = 0x08;
constexpr uint8_t BUTTON = 0x04;

class TPTest : public ::testing::Test {
 protected:
  // The controller clock is shared by the whole process, so it is reset here; otherwise command
  // spacing would depend on the tests run before.
  void SetUp() override {
    utility::resetControllerTimeForTest();
    utility::advanceControllerTime(1000000);
  }
  void status(uint8_t mode, uint8_t flags = 0, uint32_t device = 2) {
    // Six payload bytes: mode, flags, then a little-endian float. 0, 0, 0x80, 0x3F is 0x3F800000,
    // or 1.0. The record stays in force over later updates until another one is parsed.
    tp.parse(boardtest::boardRecord(13, static_cast<uint8_t>(device), 5, {mode, flags, 0, 0, 0x80, 0x3F}));
  }
  // n updates; the button output after the last.
  int32_t updates(int n) {
    // The clock stands still here, so a button timeout reached through this helper is counted in
    // calls to update().
    for (int i = 0; i < n; ++i) tp.update();
    return tp.getButtonState();
  }
  // One control cycle of 2 ms: the link's read, then its send.
  void cycle() {
    // Time moves before the send, so command spacing sees 2000 microseconds more at each cycle.
    // update() comes first because it chooses the command that sendCommand() may send.
    utility::advanceControllerTime(2000);
    tp.update();
    tp.sendCommand(sender);
  }
  std::string stateName() const { return tp.getButtonStateContext().getState().getName(); }
  void serialNumberMessage(const std::vector<uint8_t>& payload, uint32_t type = 224) {
    // The payload is a leading byte, a length byte and then the text. It bypasses tp.parse and
    // goes to the receiver itself.
    auto package = boardtest::boardPackage(13, 0, type, payload);
    tp.getSerialNumberReceiver().parse(package);
  }

  dev::TP tp;
  RecordingDataSender sender;
};

TEST_F(TPTest, StatusFlags) {
  EXPECT_EQ(tp.getDeviceMode(), 245);
  EXPECT_EQ(tp.getInputType(), 0);
  status(RUNNING, 0x08);
  tp.update();
  EXPECT_EQ(tp.getInputType(), 2);
  EXPECT_TRUE(tp.isThreePositionEnablingType());
  EXPECT_FALSE(tp.getStatusFlag0());
  EXPECT_FALSE(tp.getStatusFlag1());
  EXPECT_FALSE(tp.getStatusFlag2());
  EXPECT_FALSE(tp.isButtonPressed());
  EXPECT_FLOAT_EQ(tp.getStatusFloat(), 1.0f);

  // 0x06 sets bits 1 and 2, which are flags 1 and 2. With bit 3 clear the input type is 1, and
  // either flag counts as the button.
  status(RUNNING, 0x06);
  tp.update();
  EXPECT_EQ(tp.getInputType(), 1);
  EXPECT_FALSE(tp.getStatusFlag0());
  EXPECT_TRUE(tp.getStatusFlag1());
  EXPECT_TRUE(tp.getStatusFlag2());
  EXPECT_TRUE(tp.isButtonPressed());

  // Another source device, and a message shorter than its 6 bytes, are not
  // taken.
  utility::LogCapture capture;
  status(IDLE, 0x01, 4);
  tp.parse(boardtest::boardRecord(13, 2, 5, {IDLE, 0x01, 0, 0, 0}));
  tp.update();
  // Both records asked for IDLE with flag 0 set, so a mode still at RUNNING shows that neither was
  // taken.
  EXPECT_EQ(tp.getDeviceMode(), RUNNING);
  EXPECT_FALSE(tp.getStatusFlag0());
  EXPECT_TRUE(capture.contains("TP::parse: Status message of 5 bytes is shorter than 6 bytes, dropped."));
}

TEST_F(TPTest, ButtonAlreadyHeldAtTheFirstRunningStatusIsAPlainPress) {
  // No released state has been seen before this press, so it is not timed as the start of a click.
  status(RUNNING, TYPE2 | BUTTON);
  EXPECT_EQ(updates(1), 1);
  EXPECT_EQ(stateName(), "TPButtonState_3PEPressed");
  EXPECT_EQ(updates(300), 1) << "no timeouts from a plain press";
  status(RUNNING, TYPE2);
  EXPECT_EQ(updates(1), 0);
  EXPECT_EQ(stateName(), "TPButtonState_3PEReleased");
}

TEST_F(TPTest, ThreePositionEnablingSequences) {
  status(RUNNING, TYPE2);
  EXPECT_EQ(updates(1), 0);
  EXPECT_EQ(stateName(), "TPButtonState_3PEReleased");

  // A press released within 24 cycles: no click.
  status(RUNNING, TYPE2 | BUTTON);
  // The first update makes the transition and the counter lags one behind: 24 updates reach 23,
  // short of the 25 that makes a click.
  EXPECT_EQ(updates(24), 1);
  status(RUNNING, TYPE2);
  EXPECT_EQ(updates(1), 0);
  EXPECT_EQ(stateName(), "TPButtonState_3PEReleased");

  // Press for 60 cycles, release, press again 100 cycles later and hold.
  status(RUNNING, TYPE2 | BUTTON);
  EXPECT_EQ(updates(25), 1);
  EXPECT_EQ(stateName(), "TPButtonState_3PEClickInit");
  EXPECT_EQ(updates(1), 1);
  EXPECT_EQ(stateName(), "TPButtonState_3PEClicked") << "the counter reached 25";
  // Brings the press to 25 + 1 + 34 = 60 updates, long enough for a click and too short for a
  // plain press.
  updates(34);
  status(RUNNING, TYPE2);
  EXPECT_EQ(updates(100), 0);
  EXPECT_EQ(stateName(), "TPButtonState_3PEClickedAndReleased");
  status(RUNNING, TYPE2 | BUTTON);
  // The counter starts again at the second press. Until it reaches 125 the output is 1, as for an
  // ordinary press; update 126 turns it into 2, which then lasts as long as the button is held.
  EXPECT_EQ(updates(125), 1) << "counter 124 after the new press";
  EXPECT_EQ(updates(1), 2) << "counter 125: clicked and held";
  EXPECT_EQ(updates(500), 2);
  status(RUNNING, TYPE2);
  EXPECT_EQ(updates(1), 0);

  // Held for 125 cycles or more: a plain press, no click.
  status(RUNNING, TYPE2 | BUTTON);
  // The first update enters the click state, so 126 updates bring the counter to 125, where the
  // press stops being a possible click.
  EXPECT_EQ(updates(126), 1);
  EXPECT_EQ(stateName(), "TPButtonState_3PEPressed");
  status(RUNNING, TYPE2);
  EXPECT_EQ(updates(1), 0);
  EXPECT_EQ(stateName(), "TPButtonState_3PEReleased");
}

TEST_F(TPTest, ClickWithoutASecondPressFallsBackAfter250Cycles) {
  status(RUNNING, TYPE2);
  updates(1);
  status(RUNNING, TYPE2 | BUTTON);
  updates(60);
  status(RUNNING, TYPE2);
  // The first update after the release changes the state, so 250 updates leave the counter at 249.
  // The next one reaches 250 and drops the click, and a later press starts from the released
  // state.
  EXPECT_EQ(updates(250), 0);
  EXPECT_EQ(stateName(), "TPButtonState_3PEClickedAndReleased") << "counter 249";
  updates(1);
  EXPECT_EQ(stateName(), "TPButtonState_3PEReleased");
  updates(1000);
  EXPECT_EQ(stateName(), "TPButtonState_3PEReleased");
}

TEST_F(TPTest, LeavingRunningDisablesAndReturningFollowsTheButton) {
  status(RUNNING, TYPE2);
  updates(1);
  status(RUNNING, TYPE2 | BUTTON);
  EXPECT_EQ(updates(30), 1);
  // The button is still held, but any mode other than RUNNING used here must give output 0. On the
  // return to RUNNING the held button is a plain press at once, so no click timing survives the
  // gap.
  status(IDLE, TYPE2 | BUTTON);
  EXPECT_EQ(updates(1), 0);
  EXPECT_EQ(stateName(), "TPButtonState_Disabled");
  EXPECT_EQ(updates(300), 0) << "no timeout leaves Disabled";
  status(RUNNING, TYPE2 | BUTTON);
  EXPECT_EQ(updates(1), 1);
  EXPECT_EQ(stateName(), "TPButtonState_3PEPressed");
}

TEST_F(TPTest, FreedrivePendantFollowsTheButton) {
  // Without bit 3 there is no click detection: the output is 1 while flag 1 or flag 2 is set and 0
  // otherwise.
  status(RUNNING, 0);
  EXPECT_EQ(updates(1), 0);
  EXPECT_EQ(stateName(), "TPButtonState_FreedriveReleased");
  status(RUNNING, BUTTON);
  EXPECT_EQ(updates(1), 1);
  EXPECT_EQ(updates(300), 1) << "timeouts have no effect";
  status(RUNNING, 0x02);
  EXPECT_EQ(updates(1), 1) << "flag 1 is a button as well";
  status(RUNNING, 0);
  EXPECT_EQ(updates(1), 0);
  // A change of the input type while running is a type event.
  status(RUNNING, TYPE2 | BUTTON);
  // The button was already down when the type changed, so the state goes straight to pressed, as
  // with a button held at the first running status.
  EXPECT_EQ(updates(1), 1);
  EXPECT_EQ(stateName(), "TPButtonState_3PEPressed");
}

TEST_F(TPTest, BootingPendantIsToldToLeaveBootAndListensForItsSerialNumber) {
  status(BOOTING);
  utility::LogCapture capture;
  for (int i = 0; i < 10; ++i) cycle();
  EXPECT_TRUE(capture.contains("TP::update: TP state changed from SELF_DIAGNOSTIC to BOOTING"));
  // At most one every 0.01 s: cycles 1 and 6 of ten (2 ms each).
  const std::vector<RecordingDataSender::Command> leaveBoot(2, {13, 6, {42}});
  EXPECT_EQ(sender.commands(), leaveBoot);
  EXPECT_TRUE(tp.getSerialNumberReceiver().isListening());

  // Each new choice of 42 clears the received flag.
  serialNumberMessage({0, 3, 'A', 'B', 'C'});
  EXPECT_TRUE(tp.getSerialNumberReceiver().isSerialNumberReceived());
  // The 10 ms let the pending 42 go out. sendCommand then leaves nothing pending, so the update
  // after it has to choose 42 anew.
  utility::advanceControllerTime(10000);
  tp.sendCommand(sender);
  tp.update();
  EXPECT_FALSE(tp.getSerialNumberReceiver().isSerialNumberReceived());
}

TEST_F(TPTest, IdlePendantIsAskedForItsSerialNumberThenToldToRun) {
  status(BOOTING);
  // One booting cycle starts the listening, and that is what makes the idle pendant be asked for
  // its number. It also sends a 42, from which the spacing of the next command counts.
  cycle();
  status(IDLE);
  sender.clear();
  // 25 cycles of 2 ms are 50 ms, room for five commands 10 ms apart. The fifth goes out in the
  // last cycle, so no 20 is left pending.
  for (int i = 0; i < 25; ++i) cycle();
  const std::vector<RecordingDataSender::Command> requests(5, {13, 6, {20}});
  EXPECT_EQ(sender.commands(), requests);

  serialNumberMessage({0, 6, 'T', 'P', '-', '0', '4', '2'});
  std::string serial;
  EXPECT_TRUE(tp.getSerialNumber(serial));
  EXPECT_EQ(serial, "TP-042");
  sender.clear();
  for (int i = 0; i < 10; ++i) cycle();
  // The first command after the number has arrived is already 4. The receiver stops listening and
  // the request count goes back to 0.
  EXPECT_EQ(sender.commands().front(), (RecordingDataSender::Command{13, 6, {4}}));
  EXPECT_FALSE(tp.getSerialNumberReceiver().isListening());
  EXPECT_EQ(tp.getSerialNumberRequestCount(), 0);
}

TEST_F(TPTest, SerialNumberRequestsGiveUpAfter501) {
  status(BOOTING);
  cycle();
  status(IDLE);
  sender.clear();
  // 3000 cycles last 6 s, room for 600 commands, so the 501 requests end well inside the loop.
  for (int i = 0; i < 3000; ++i) cycle();
  const auto commands = sender.commands();
  size_t requests = 0;
  for (const auto& c : commands) requests += c.bytes == std::vector<uint8_t>{20} ? 1 : 0;
  EXPECT_EQ(requests, 501u);
  ASSERT_FALSE(commands.empty());
  // Index 501 is the 502nd command, the first after the last request: the pendant is told to run
  // even without a number.
  EXPECT_EQ(commands[501], (RecordingDataSender::Command{13, 6, {4}}));
  std::string serial = "unchanged";
  // On failure the caller's string is left as it was.
  EXPECT_FALSE(tp.getSerialNumber(serial));
  EXPECT_EQ(serial, "unchanged");
}

TEST_F(TPTest, SerialNumberAlreadyReceivedAtTheFirstIdleUpdateMeansRunAtOnce) {
  status(BOOTING);
  cycle();
  // The number arrives while the pendant is still booting, when the receiver already listens. The
  // first idle update finds it and chooses 4 with no request in between.
  serialNumberMessage({0, 2, 'O', 'K'});
  status(IDLE);
  utility::advanceControllerTime(10000);
  tp.update();
  EXPECT_EQ(tp.getPendingCommand(), 4);
  EXPECT_FALSE(tp.getSerialNumberReceiver().isListening());
}

TEST_F(TPTest, PendantIdleAtStartIsToldToRunWithoutSerialNumberRequest) {
  // Without a booting phase the receiver never started listening, so there is no number to wait
  // for and the first command is 4.
  status(IDLE);
  cycle();
  EXPECT_EQ(sender.commands(), (std::vector<RecordingDataSender::Command>{{13, 6, {4}}}));
}

TEST_F(TPTest, SerialNumberMessagesOutsideListeningOrMalformedAreIgnored) {
  serialNumberMessage({0, 2, 'N', 'O'});
  EXPECT_FALSE(tp.getSerialNumberReceiver().isSerialNumberReceived()) << "not listening";
  tp.getSerialNumberReceiver().startListening();
  serialNumberMessage({0, 2, 'N', 'O'}, 225);
  EXPECT_FALSE(tp.getSerialNumberReceiver().isSerialNumberReceived()) << "another type";

  // The length byte announces more than the message holds (8 bytes on the
  // bus): dropped, never read past the payload.
  utility::LogCapture capture;
  // The length byte claims 200 characters where three follow. The 8 bytes in the log are the 5
  // payload bytes and 3 of header.
  serialNumberMessage({0, 200, 'X', 'Y', 'Z'});
  EXPECT_FALSE(tp.getSerialNumberReceiver().isSerialNumberReceived());
  EXPECT_TRUE(capture.contains("TPSerialNumberReceiver::parse: Serial number message of 8 bytes"));
  // Here the payload ends before the length byte, so there is no length to check against.
  serialNumberMessage({0});
  EXPECT_FALSE(tp.getSerialNumberReceiver().isSerialNumberReceived());

  // The longest text a length byte can announce.
  std::vector<uint8_t> longest{0, 255};
  // 257 is the leading byte, the length byte and 255 characters.
  longest.resize(257, 'S');
  serialNumberMessage(longest);
  std::string serial;
  ASSERT_TRUE(tp.getSerialNumber(serial));
  EXPECT_EQ(serial, std::string(255, 'S'));
}

TEST_F(TPTest, ResetTestReplacesThePendingCommandWhileRunning) {
  utility::LogCapture capture;
  tp.toggleResetTest();
  EXPECT_TRUE(capture.contains("TP::toggleResetTest - reset test enabled"));
  status(RUNNING, TYPE2);
  // While the test is on and the pendant runs, update() overwrites the 20 with 36. After the
  // second toggle the same sequence leaves 20 alone.
  tp.setCommand(20);
  tp.update();
  EXPECT_EQ(tp.getPendingCommand(), 36);
  tp.toggleResetTest();
  EXPECT_TRUE(capture.contains("TP::toggleResetTest - reset test disabled"));
  tp.setCommand(20);
  tp.update();
  EXPECT_EQ(tp.getPendingCommand(), 20);
}

TEST_F(TPTest, SendCommandAtItsOwnSpacing) {
  tp.setCommand(42);
  EXPECT_TRUE(tp.sendCommand(sender));
  tp.setCommand(4);
  // 5 ms is half the spacing, so the call returns false and keeps the command. Another 5 ms
  // completes the 10 ms and it goes out.
  utility::advanceControllerTime(5000);
  EXPECT_FALSE(tp.sendCommand(sender));
  EXPECT_EQ(tp.getPendingCommand(), 4) << "the command stays pending";
  utility::advanceControllerTime(5000);
  EXPECT_TRUE(tp.sendCommand(sender));
  EXPECT_EQ(tp.getPendingCommand(), 0);
  // Nothing is pending any more, so the call returns false and records no third command.
  EXPECT_FALSE(tp.sendCommand(sender));
  EXPECT_EQ(sender.commands(), (std::vector<RecordingDataSender::Command>{{13, 6, {42}}, {13, 6, {4}}}));
}

}  // namespace

namespace {

// The data reader writes serial numbers while the device's callers read
// them: a reader sees one whole number, never parts of two.
TEST(TPSerialNumberThreadTest, ReadersSeeWholeNumbers) {
  dev::TPSerialNumberReceiver receiver;
  // Without this the receiver would drop the messages and the reads below would fail.
  receiver.startListening();
  std::vector<uint8_t> shortNumber{0, 10};
  shortNumber.resize(12, 'A');
  std::vector<uint8_t> longNumber{0, 20};
  longNumber.resize(22, 'B');
  auto first = boardtest::boardPackage(13, 0, 224, shortNumber);
  // Stored before the writer starts, so that the first read already finds a number.
  receiver.parse(first);

  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) {
      // Odd rounds write ten A, even rounds twenty B. The two differ in length and letter, so a
      // mixture such as ten A followed by ten B matches neither and is counted as torn.
      auto package = boardtest::boardPackage(13, 0, 224, i % 2 ? shortNumber : longNumber);
      receiver.parse(package);
    }
    done.store(true);
  });
  int torn = 0;
  std::string serial;
  // Reads until the writer has finished, so the two threads overlap for as long as messages are
  // being written.
  while (!done.load()) {
    ASSERT_TRUE(receiver.getSerialNumber(serial));
    torn += serial == std::string(10, 'A') || serial == std::string(20, 'B') ? 0 : 1;
  }
  // The writer uses the locals of this test by reference, so it must end before they go out of
  // scope.
  writer.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
