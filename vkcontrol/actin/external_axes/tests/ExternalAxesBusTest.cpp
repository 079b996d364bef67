// The bus's state machine over a recording implementation, the simulated
// drive's answers, and the bus's refusals with their log lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/actin/tests/KitLogTestSupport.h"
#include "platform/actin/tests/ShmTestSupport.h"
#include "vkcontrol/actin/external_axes/ExternalAxesBus.h"
#include "vkcontrol/actin/external_axes/NullExternalAxesBusImpl.h"
#include "vkcontrol/actin/external_axes/SimulatedExternalAxesBusImpl.h"

namespace {

using actin::ExternalAxesBus;
using actin::external_axes::IExternalAxesBusImpl;
using actin::external_axes::SimulatedExternalAxesBusImpl;
namespace busex = actin::external_axes::exception;

// Records start and stop and keeps the command words it is given.
class RecordingImpl : public IExternalAxesBusImpl {
 public:
  // The counts live outside the implementation because the bus takes ownership of it: calls.stops
  // is still read after useSimulation() has put another one in its place. The Calls object must be
  // alive for as long as start() or stop() can run.
  struct Calls {
    int starts = 0;
    int stops = 0;
  };
  explicit RecordingImpl(Calls& calls) : calls_(calls) {}
  void start() override { ++calls_.starts; }
  void stop() override { ++calls_.stops; }
  void getLiveAxes(bool (&live)[6]) const override { std::fill(live, live + 6, true); }
  // The getters with empty bodies leave the caller's array as it was, so a test that reads through
  // one of them must fill the array first.
  void getTargetPositions(double (&)[6]) const override {}
  void setTargetPositions(const double (&)[6]) override {}
  void getActualPositions(double (&p)[6]) const override { std::fill(p, p + 6, 1.5); }
  void getCommandWords(std::int32_t (&w)[6]) const override { std::copy(words_, words_ + 6, w); }
  void setCommandWords(const std::int32_t (&w)[6]) override { std::copy(w, w + 6, words_); }
  void getStatusWords(std::int32_t (&)[6]) const override {}
  void getMotionStatusWords(std::uint32_t (&)[6]) const override {}
  void getAxisErrorCodes(std::int32_t (&)[6]) const override {}
  void getLastReceivedTimestamps(std::uint64_t (&)[6]) const override {}
  void getPrivilegeSets(std::uint64_t (&)[6]) const override {}
  void send() override {}
  void receive() override {}

 private:
  Calls& calls_;
  // Neither start() nor stop() clears the words, so zeros read back after a new enable must have
  // been written by the bus through setCommandWords().
  std::int32_t words_[6] = {};
};

class BusTest : public ::testing::Test {
 protected:
  void SetUp() override { kit_test::captureDefaultLogger(); }
  void TearDown() override { EcLogging::resetForTesting(); }
  // Takes the lines captured since the last call and checks that each is at level 4 of the
  // "default" logger, so a line at another level fails the test even where the result is dropped.
  // Taking empties the capture; a call with its result unused therefore gives the next exact
  // comparison a clean start.
  static std::vector<std::string> loggedErrors() {
    std::vector<std::string> texts;
    for (const auto& l : kit_test::CapturedLines::instance().take()) {
      EXPECT_EQ(l.logger, "default");
      EXPECT_EQ(l.level, 4);
      texts.push_back(l.text);
    }
    return texts;
  }
};

TEST_F(BusTest, AnUnconfiguredBusRefusesEnableAndSaveAndKeepsItsNullImplementation) {
  ExternalAxesBus bus;
  EXPECT_FALSE(bus.isConfigured());
  EXPECT_FALSE(bus.isEnabled());
  // The address is kept to show that a refused enable swaps nothing: the same object must be
  // active afterwards.
  IExternalAxesBusImpl* before = &bus.activeImpl();
  for (bool restart : {true, false}) {
    // A try block rather than EXPECT_THROW, because the message is checked too. Both restart
    // values run, since the refusal must not depend on the flag.
    try {
      bus.enable(restart);
      ADD_FAILURE() << "enable of an unconfigured bus";
    } catch (const busex::UninitializedBusException& e) {
      EXPECT_STREQ(e.what(), "External axes bus has not been set up.");
    }
  }
  EXPECT_FALSE(bus.isEnabled());
  EXPECT_EQ(&bus.activeImpl(), before);
  double positions[6] = {7, 7, 7, 7, 7, 7};
  bus.activeImpl().getActualPositions(positions);
  EXPECT_EQ(positions[0], 7.0);  // the null implementation leaves the array as it is
  EXPECT_THROW(bus.save("/tmp/x.xml"), busex::UninitializedBusException);
}

TEST_F(BusTest, EnableDisableAndReinstallFollowTheStateMachine) {
  ExternalAxesBus bus;
  RecordingImpl::Calls calls;
  auto owned = std::make_unique<RecordingImpl>(calls);
  // Taken before the move, as owned is empty afterwards. The pointer serves only to compare
  // identities and must not be dereferenced once the bus has replaced the implementation.
  RecordingImpl* impl = owned.get();
  IExternalAxesBusImpl* null = &bus.activeImpl();
  bus.setImplementation(std::move(owned));
  EXPECT_TRUE(bus.isConfigured());
  EXPECT_FALSE(bus.isEnabled());  // installing never enables
  EXPECT_EQ(&bus.activeImpl(), null);

  bus.enable(false);
  EXPECT_TRUE(bus.isEnabled());
  EXPECT_EQ(&bus.activeImpl(), impl);
  EXPECT_EQ(calls.starts, 1);
  bus.enable(false);  // enabled already, no restart: nothing
  EXPECT_EQ(calls.starts, 1);
  bus.enable(true);  // restart: start again
  EXPECT_EQ(calls.starts, 2);

  // Words set while enabled are zero at the first exchange after the next
  // enable.
  const std::int32_t words[6] = {0xF, 0xF, 0, 0, 6, 0x40000};
  bus.activeImpl().setCommandWords(words);
  bus.disable();
  bus.disable();
  // One stop covers the restart and both disables. The restart called start() a second time with
  // no stop() in between, and the second disable() finds the bus disabled and does nothing.
  EXPECT_EQ(calls.stops, 1);
  EXPECT_FALSE(bus.isEnabled());
  EXPECT_EQ(&bus.activeImpl(), null);
  bus.enable(true);
  // Filled with ones so that a getter that wrote nothing could not pass for cleared words.
  std::int32_t now[6] = {1, 1, 1, 1, 1, 1};
  bus.activeImpl().getCommandWords(now);
  EXPECT_TRUE(std::all_of(now, now + 6, [](std::int32_t w) { return w == 0; }));

  // Installing on an enabled bus stops the old implementation and leaves the
  // bus disabled with the new one on standby.
  bus.useSimulation();
  // The first stop came from disable(), the second from the installation, which found the bus
  // enabled again.
  EXPECT_EQ(calls.stops, 2);
  EXPECT_FALSE(bus.isEnabled());
  EXPECT_TRUE(bus.isConfigured());
  EXPECT_EQ(&bus.activeImpl(), null);
  bus.enable(false);
  EXPECT_NE(dynamic_cast<SimulatedExternalAxesBusImpl*>(&bus.activeImpl()), nullptr);
}

TEST_F(BusTest, AFailedConfigureDisablesAndKeepsTheInstalledImplementation) {
  ExternalAxesBus bus;
  RecordingImpl::Calls calls;
  auto owned = std::make_unique<RecordingImpl>(calls);
  RecordingImpl* impl = owned.get();
  bus.setImplementation(std::move(owned));
  bus.enable(true);
  // Drops whatever was logged so far, so that the comparison below sees the lines of configure()
  // alone.
  loggedErrors();
  // A layout file that does not exist, on objects of this test's own.
  const std::string sync = kit_test::uniqueName("sync");
  const kit_test::ScopedUnlink unlinkSync(sync);
  // A named string, since the configuration holds the file name as a view; a temporary would have
  // to last until configure() returns. The synchronisation name is a usable one, so the failure
  // under test is that of the data channel.
  const std::string missing = std::string(std::getenv("HOME")) + "/missing-eab.xml";
  try {
    bus.configure({missing, "", sync, 0.5, 5});
    ADD_FAILURE() << "configure from a missing layout file";
  } catch (const busex::BusSetupException& e) {
    EXPECT_STREQ(e.what(), "Error occurred during external axes bus initialization.");
  }
  // The old implementation is stopped although the new setup fails. It stays installed, so the bus
  // is still configured, and the later enable(false) brings back the very same object.
  EXPECT_EQ(calls.stops, 1);
  EXPECT_FALSE(bus.isEnabled());
  EXPECT_TRUE(bus.isConfigured());
  EXPECT_EQ(loggedErrors(), std::vector<std::string>{"ExternalAxesBus: failed to create SHM Data Channel: shm config "
                                                     "file load failed: file could not be opened"});
  bus.enable(false);
  EXPECT_EQ(&bus.activeImpl(), impl);

  // No synchronisation channel can have an empty name.
  ExternalAxesBus fresh;
  EXPECT_THROW(fresh.configure({}), busex::BusSetupException);
  EXPECT_FALSE(fresh.isConfigured());
  EXPECT_EQ(loggedErrors(), std::vector<std::string>{"ExternalAxesBus: failed to create SHM Sync Channel"});
}

TEST_F(BusTest, SaveRefusesAnImplementationOtherThanTheSharedMemoryOne) {
  // Declared before the buses, so it is destroyed after them and after the implementation that
  // refers to it.
  RecordingImpl::Calls calls;
  ExternalAxesBus simulated;
  // This bus is never enabled, while the recorded one below is. Both get the same refusal, so it
  // depends on the kind of implementation and not on the enabled state.
  simulated.useSimulation();
  loggedErrors();
  try {
    simulated.save("/tmp/none.xml");
    ADD_FAILURE() << "save of the simulated bus";
  } catch (const busex::BusOperationNotSupportedException& e) {
    EXPECT_STREQ(e.what(), "External axes bus does not support requested operation.");
  }
  EXPECT_EQ(loggedErrors(), std::vector<std::string>{"ExternalAxesBus: current bus implementation cannot be saved"});
  ExternalAxesBus recorded;
  recorded.setImplementation(std::make_unique<RecordingImpl>(calls));
  recorded.enable(false);
  EXPECT_THROW(recorded.save("/tmp/none.xml"), busex::BusOperationNotSupportedException);
  EXPECT_TRUE(recorded.isEnabled());
  EXPECT_EQ(loggedErrors(), std::vector<std::string>{"ExternalAxesBus: current bus implementation cannot be saved"});
}

TEST_F(BusTest, AMovedFromBusIsUnconfiguredWithAWorkingNullImplementation) {
  RecordingImpl::Calls calls;
  ExternalAxesBus source;
  auto owned = std::make_unique<RecordingImpl>(calls);
  RecordingImpl* impl = owned.get();
  source.setImplementation(std::move(owned));
  source.enable(false);
  ExternalAxesBus target(std::move(source));
  EXPECT_TRUE(target.isEnabled());
  // An installed implementation is active only while the bus is enabled, so finding it here shows
  // that the move carried the enabled state along with the ownership.
  EXPECT_EQ(&target.activeImpl(), impl);
  EXPECT_FALSE(source.isConfigured());  // NOLINT: a moved-from bus is usable
  EXPECT_FALSE(source.isEnabled());
  double p[6] = {3, 3, 3, 3, 3, 3};
  source.activeImpl().getActualPositions(p);
  // The moved-from bus must hold a null implementation of its own: activeImpl() returns a
  // reference, and calls through it still have to work.
  source.activeImpl().send();
  EXPECT_EQ(p[5], 3.0);
  EXPECT_THROW(source.enable(true), busex::UninitializedBusException);

  ExternalAxesBus assigned;
  assigned.useSimulation();
  assigned = std::move(target);
  EXPECT_EQ(&assigned.activeImpl(), impl);
  EXPECT_FALSE(target.isConfigured());  // NOLINT
  EXPECT_EQ(calls.stops, 0);            // neither a move nor a destruction stops
}

TEST_F(BusTest, BusExceptionsCarryTheirFixedMessages) {
  EXPECT_STREQ(busex::BusSendException().what(), "Failed to send data on external axes bus.");
  EXPECT_STREQ(busex::BusReceiveException().what(), "Failed to receive data on external axes bus.");
  const actin::external_axes::ExternalAxesBusException any("any text");
  // Read through the standard base, as a handler that catches std::exception would see it.
  const std::exception& base = any;
  EXPECT_STREQ(base.what(), "any text");
}

// ---- the simulated drive --------------------------------------------------------

std::int32_t statusOf(const SimulatedExternalAxesBusImpl& s, int axis) {
  std::int32_t w[6];
  s.getStatusWords(w);
  return w[axis];
}
std::uint32_t motionStatusOf(const SimulatedExternalAxesBusImpl& s, int axis) {
  std::uint32_t w[6];
  s.getMotionStatusWords(w);
  return w[axis];
}
void command(SimulatedExternalAxesBusImpl& s, int axis, std::int32_t word) {
  std::int32_t w[6] = {};
  // The setter takes all six words at once, so the current ones are read first and only one is
  // changed; the other axes get their own words again.
  s.getCommandWords(w);
  w[axis] = word;
  s.setCommandWords(w);
}

TEST(SimulatedBus, StartAndStopGrantAndTakeLivenessAndPrivileges) {
  SimulatedExternalAxesBusImpl s;
  bool live[6];
  std::uint64_t privileges[6];
  s.getLiveAxes(live);
  EXPECT_TRUE(std::none_of(live, live + 6, [](bool b) { return b; }));
  s.start();
  s.getLiveAxes(live);
  s.getPrivilegeSets(privileges);
  EXPECT_TRUE(std::all_of(live, live + 6, [](bool b) { return b; }));
  EXPECT_TRUE(std::all_of(privileges, privileges + 6, [](std::uint64_t p) { return p == ~std::uint64_t{0}; }));
  s.stop();
  s.getLiveAxes(live);
  s.getPrivilegeSets(privileges);
  EXPECT_TRUE(std::none_of(live, live + 6, [](bool b) { return b; }));
  EXPECT_TRUE(std::all_of(privileges, privileges + 6, [](std::uint64_t p) { return p == 0; }));
}

TEST(SimulatedBus, CommandWordsStepTheDriveStateAsATable) {
  struct Step {
    std::int32_t statusBefore;  // -1: keep the state of the previous step
    std::int32_t command;
    std::int32_t statusAfter;
    std::uint32_t motionAfter;
  };
  // In the second sequence 0x3000F turns 0 into 0x30027, carrying bits 16 and 17 over. With
  // 0x1000F the status keeps both bits although the command has dropped bit 17; only 0x000F,
  // without bit 16, brings it to 0x27. A zero command clears the bits of 0x27 and leaves the rest,
  // so 0x2F becomes 0x8. A command of 0x0006 leaves 0x1234 alone, and 0x000F removes bit 18 from
  // 0x40027.
  const std::vector<std::vector<Step>> sequences = {
      {{0, 0x000F, 0x27, 0x27}},
      {{0, 0x3000F, 0x30027, 0x30027}, {-1, 0x1000F, 0x30027, 0x30027}, {-1, 0x000F, 0x27, 0x27}},
      {{0, 0x1000F, 0x10027, 0x10027}},
      {{0x27, 0, 0, 0}},
      {{0x2F, 0, 0x8, 0x8}},
      {{0x8, 0, 0x8, 0x8}},
      {{0x1234, 0x0006, 0x1234, 0x1234}},
      {{0x40027, 0x000F, 0x27, 0x27}},
  };
  for (std::size_t n = 0; n < sequences.size(); ++n) {
    // A new drive for each sequence, so no state passes from one to the next; within a sequence
    // the steps share it, which the -1 rows need.
    SimulatedExternalAxesBusImpl s;
    s.start();
    for (const Step& step : sequences[n]) {
      if (step.statusBefore >= 0) {
        // Seeds axis 2, the one the step commands and checks, and sets the status of the other
        // axes to zero.
        const std::int32_t words[6] = {0, 0, step.statusBefore, 0, 0, 0};
        s.setStatusWords(words);
      }
      command(s, 2, step.command);
      EXPECT_EQ(statusOf(s, 2), step.statusAfter) << "sequence " << n;
      EXPECT_EQ(motionStatusOf(s, 2), step.motionAfter) << "sequence " << n;
    }
  }
}

TEST(SimulatedBus, EnabledLiveAxesReachTheirTargetsAtOnceAndBit18TakesAnAxisOut) {
  SimulatedExternalAxesBusImpl s;
  s.start();
  const std::int32_t enable[6] = {0xF, 0xF, 0xF, 0, 0xF, 0xF};
  // The words come before the targets because an axis moves when a target is set, and only if it
  // is enabled and live by then. Axis 3 has word 0: its target 0.4 is stored, but its actual
  // position stays 0.
  s.setCommandWords(enable);
  const double targets[6] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  s.setTargetPositions(targets);
  double actual[6];
  s.getActualPositions(actual);
  EXPECT_EQ(actual[0], 0.1);
  EXPECT_EQ(actual[3], 0.0);  // not enabled
  double stored[6];
  s.getTargetPositions(stored);
  EXPECT_EQ(stored[3], 0.4);

  // Bit 18 takes axis 1 out of the live set; its status follows the low half.
  const std::int32_t leave[6] = {0xF, 0x4000F, 0xF, 0, 0xF, 0xF};
  s.setCommandWords(leave);
  bool live[6];
  s.getLiveAxes(live);
  EXPECT_FALSE(live[1]);
  EXPECT_TRUE(live[0]);
  EXPECT_EQ(statusOf(s, 1), 0x27);
  const double next[6] = {1, 2, 3, 4, 5, 6};
  s.setTargetPositions(next);
  s.getActualPositions(actual);
  // Axis 1 has status 0x27 but is not live, so it stays at the earlier 0.2 while axis 0 moves on
  // to 1.
  EXPECT_EQ(actual[1], 0.2);
  EXPECT_EQ(actual[0], 1.0);
  // The next start brings it back.
  s.start();
  // No command word is set after the restart, so axis 1 reaching 2 shows that start() restores
  // liveness and keeps the axis enabled. The targets are set again because setting them is what
  // moves the axes.
  s.setTargetPositions(next);
  s.getActualPositions(actual);
  EXPECT_EQ(actual[1], 2.0);

  // send and receive change nothing; the direct setters copy six values.
  s.send();
  s.receive();
  const std::int32_t codes[6] = {1, 2, 3, 4, 5, 6};
  const std::uint64_t stamps[6] = {9, 8, 7, 6, 5, 4};
  s.setAxisErrorCodes(codes);
  s.setReceivedTimestamps(stamps);
  std::int32_t readCodes[6];
  std::uint64_t readStamps[6];
  s.getAxisErrorCodes(readCodes);
  s.getLastReceivedTimestamps(readStamps);
  EXPECT_EQ(readCodes[5], 6);
  EXPECT_EQ(readStamps[0], 9u);
}

TEST(SimulatedBus, AsTheBusesImplementationItAnswersAfterEnable) {
  ExternalAxesBus bus;
  bus.useSimulation();
  bus.enable(true);
  // Starts out false, so an implementation that left the array untouched would fail the check.
  bool live[6] = {};
  bus.activeImpl().getLiveAxes(live);
  EXPECT_TRUE(std::all_of(live, live + 6, [](bool b) { return b; }));
  // A restart on an enabled bus brings back an axis that left the live set.
  const std::int32_t leave[6] = {0x40000, 0, 0, 0, 0, 0};
  bus.activeImpl().setCommandWords(leave);
  bus.activeImpl().getLiveAxes(live);
  EXPECT_FALSE(live[0]);
  // The restart flag matters here: on an enabled bus, enable(false) does not call start(), and
  // axis 0 would stay out.
  bus.enable(true);
  bus.activeImpl().getLiveAxes(live);
  EXPECT_TRUE(live[0]);
}

}  // namespace
