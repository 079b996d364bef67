// The Modbus client builtins: their argument checks, and the life cycle of
// signals against Debian's pymodbus server on the loopback address (see
// vkcontrol/modbuscomm/tests/modbus_test_server.py for its data): keep and
// replace, frequency, watchdog, the two name lists, the status rules,
// modbus_get_error and the blocking reset.

#include <gtest/gtest.h>

#include "vkcontrol/builtin/tests/CommTestBench.h"
#include "vkcontrol/modbuscomm/tests/ModbusTestSupport.h"

namespace {

using commtest::CommBench;
using modbuscomm::ModbusSignal;

// One builtin call that must fail. The call is written without indentation, which the test adds,
// and the id has to match completely.
struct ErrorCase {
  std::string call;
  std::string id;
  std::string text;  // part of the message
};

// No signal is declared in these cases. Where all arguments pass, the call therefore goes on to
// look for its signal and ends in modbus_signal_deleted, which is how the accepted limits show:
// frequency 500 and watchdog 299.9 get that far, while 501 and 300 are refused as values.
TEST(ModbusBuiltins, ArgumentsAreCheckedLastFirstWithTheirTexts) {
  // Carries its own quotes, because it is pasted into script source as a string literal.
  const std::string h = "\"127.0.0.1\"";
  // Several cases have two bad arguments to show the order: an empty name with register count 0
  // reports the count, and an empty name with timeout -0.1 reports the timeout. The value given to
  // modbus_set_output_signal is likewise checked before the undeclared name. The name that is too
  // long has 21 letters, one over the limit, and the message shows its first 20.
  const std::vector<ErrorCase> cases = {
      {"modbus_add_signal(" + h + ", 1, 0, 23, \"n\")", "invalid_argument_value",
       "'signal_type' has invalid value ('Type 23 shall be used with modbus_add_rw_signal')"},
      {"modbus_add_signal(" + h + ", 1, 0, 4, \"n\")", "invalid_argument_value", "Must be one of 0,1,2,3,15,16"},
      {"modbus_add_signal(" + h + ", 1, 0, -1, \"n\")", "invalid_argument_value", "Must be one of 0,1,2,3,15,16"},
      {"modbus_add_signal(" + h + ", 1, 0, 0, \"abcdefghijklmnopqrstu\")", "modbus_signal_name_too_long",
       "The string \"abcdefghijklmnopqrst...\" is too long to be a name for a modbus signal (maximum number of "
       "characters is 20)."},
      {"modbus_add_signal(" + h + ", 1, 0, 0, \"\", False, 0)", "invalid_argument_value",
       "'register_count' has invalid value ('Must be between 1-123')"},
      {"modbus_add_signal(" + h + ", 1, 0, 0, \"n\", False, 124)", "invalid_argument_value", "Must be between 1-123"},
      {"modbus_add_signal(" + h + ", 1, -1, 0, \"n\")", "invalid_argument_value",
       "'signal_address' has invalid value ('Must be >= 0')"},
      {"modbus_add_signal(" + h + ", 256, 0, 0, \"n\")", "invalid_argument_value",
       "'slave_address' has invalid value ('Must be between 0-255')"},
      {"modbus_add_signal(\"256.0.0.1\", 1, 0, 0, \"n\")", "invalid_argument_value",
       "Invalid IP address or port number given"},
      {"modbus_add_signal(\"127.0.0.1:0\", 1, 0, 0, \"n\")", "invalid_argument_value",
       "Invalid IP address or port number given"},
      {"modbus_add_signal(\"127.0.0.1:65536\", 1, 0, 0, \"n\")", "invalid_argument_value", "Invalid IP address"},
      {"modbus_add_signal(\"127.0.0.1:\", 1, 0, 0, \"n\")", "invalid_argument_value", "Invalid IP address"},
      {"modbus_add_signal(\"-plc.local\", 1, 0, 0, \"n\")", "invalid_argument_value", "Invalid IP address"},
      {"modbus_add_signal(\"\", 1, 0, 0, \"n\")", "invalid_argument_value", "'host_ip' has invalid value ('Can not be empty')"},
      {"modbus_add_rw_signal(" + h + ", 1, 0, 1, 0, 124, \"n\")", "invalid_argument_value",
       "'write_register_count' has invalid value"},
      {"modbus_add_rw_signal(" + h + ", 1, -1, 1, 0, 1, \"n\")", "invalid_argument_value", "'read_address'"},
      {"modbus_delete_signal(\"\")", "invalid_argument_value", "'signal_name' has invalid value ('Can not be empty')"},
      {"modbus_set_signal_update_frequency(\"n\", -2)", "invalid_argument_value",
       "Must be between [0-500], or equal to -1"},
      {"modbus_set_signal_update_frequency(\"n\", 501)", "invalid_argument_value", "Must be between [0-500]"},
      {"modbus_set_signal_update_frequency(\"n\", 500)", "modbus_signal_deleted", "MODBUS Signal n has been deleted"},
      {"modbus_set_signal_watchdog(\"\", -0.1)", "invalid_argument_value",
       "'new_timeout_in_sec' has invalid value ('Can not be negative and must be less than 300 sec.')"},
      {"modbus_set_signal_watchdog(\"n\", 300)", "invalid_argument_value", "less than 300 sec."},
      {"modbus_set_signal_watchdog(\"n\", 299.9)", "modbus_signal_deleted", "has been deleted"},
      {"modbus_set_runstate_dependent_choice(\"n\", 6)", "invalid_argument_value", "Must be between [0-6)"},
      {"modbus_set_runstate_dependent_choice(\"n\", -1)", "invalid_argument_value", "Must be between [0-6)"},
      {"modbus_set_digital_input_action(\"n\", \"Freedrive\")", "got_an_unexpected_keyword_argument",
       "Type error:  modbus_set_digital_input_action() got an unexpected keyword argument 'Freedrive'"},
      {"modbus_set_digital_input_action(\"n\", \"\")", "invalid_argument_value", "'action'"},
      {"modbus_get_error(\"n\", 1.0)", "invalid_argument_value", "Must be an integer value"},
      {"modbus_get_error(\"n\", 3)", "invalid_argument_value", "Must be 0, 1 or 2"},
      {"modbus_reset_connection(\"c\", 1)", "invalid_argument_value", "'is_blocking' has invalid value ('Must be a bool value')"},
      {"modbus_send_custom_command(" + h + ", 256, 1, [1])", "invalid_argument_value",
       "'slave_address' has invalid value ('Must be between 0-255')"},
      {"modbus_send_custom_command(" + h + ", 1, 256, [1])", "invalid_argument_value", "'function_code'"},
      {"modbus_send_custom_command(\"\", 1, 1, [1])", "invalid_argument_value", "'host_ip'"},
      {"modbus_get_signal_status(\"n\")", "modbus_signal_deleted", "MODBUS Signal n has been deleted"},
      {"modbus_set_output_signal(\"n\", 1)", "invalid_argument_value", "Neither a bool or List"},
      {"modbus_set_output_register(\"n\", True)", "invalid_argument_value", "Neither a int or List"},
      {"modbus_set_output_signal(\"n\", [1, 2])", "invalid_argument_value", "Must be a list of bools"},
      {"modbus_set_output_register(\"n\", [True])", "invalid_argument_value", "Must be a list of numbers"},
  };
  for (const ErrorCase& c : cases) {
    // A fresh bench and client for each case, so that nothing an earlier call did can change which
    // error comes first.
    CommBench bench;
    bench.env.modbus = std::make_unique<modbuscomm::ModbusController>();
    const asttest::Error e = bench.error("  " + c.call);
    EXPECT_EQ(e.id, c.id) << c.call << ": " << e.message;
    EXPECT_NE(e.message.find(c.text), std::string::npos) << c.call << ": " << e.message;
  }
}

// These size checks need a declared signal to compare with, so unlike the test above all cases
// share one bench and one client.
TEST(ModbusBuiltins, OversizedOutputListsAndCustomDataAreRefused) {
  CommBench bench;
  bench.env.modbus = std::make_unique<modbuscomm::ModbusController>();
  // Declares three write registers under the name the cases use. The id "none" means that the
  // script ran through; no server has to answer for that.
  ASSERT_EQ(bench.error("  modbus_add_signal(\"127.0.0.1\", 1, 0, 16, \"regs\", False, 3)").id, "none");
  struct Case {
    std::string call;
    std::string text;
  };
  // Four values exceed the three declared registers. A list of 124 breaks both that limit and the
  // general one of 123, and the general one is reported. The custom command has its own limit, 252
  // elements, so its list has 253.
  const std::vector<Case> cases = {
      {"modbus_set_output_register(\"regs\", [1, 2, 3, 4])",
       "Input list size is bigger than the signal's declared write register count"},
      {"l = make_list(124, 0)\n  modbus_set_output_register(\"regs\", l)", "Max allowed list size is 123"},
      {"modbus_set_output_register(\"regs\", [])", "Can not be an empty list"},
      {"modbus_set_output_signal(\"regs\", True)",
       "does not match expected signal type MODBUS_TYPE_DIGITAL_OUTPUT or MODBUS_TYPE_MULTIPLE_DIGITAL_OUTPUT"},
      {"l = make_list(253, 0)\n  modbus_send_custom_command(\"127.0.0.1\", 1, 65, l)",
       "'data' has invalid value ('Max allowed list size is 252')"},
  };
  for (const Case& c : cases) {
    const asttest::Error e = bench.error("  " + c.call);
    EXPECT_NE(e.message.find(c.text), std::string::npos) << c.call << ": " << e.message;
  }
}

// The client lives in the bench's environment and outlasts a script, so a test can declare signals
// in one run, let cycles pass, and query them in the next. The bodies passed to run() share
// signals this way; deleting one is up to the test.
class ModbusLifeCycle : public ::testing::Test {
 protected:
  // A new client for each test, so signals and connections don't carry over.
  void SetUp() override {
    bench.env.modbus = std::make_unique<modbuscomm::ModbusController>();
    bench.realTime = true;
  }
  // Valid once SetUp has created the client.
  modbuscomm::ModbusController& client() { return *bench.env.modbus; }
  // Null when no signal has that name. The client owns the signal, so look it up again after a
  // script that may delete or replace it.
  ModbusSignal* signal(const std::string& name) { return client().findSignal(name); }
  // Runs the body; its script error id ("none" when it ran through).
  std::string run(const std::string& body) {
    const asttest::Error e = bench.error(body, 20000);
    // Records the message and carries on, so the log has the error's text; the caller's ASSERT_EQ
    // on the returned id is what stops the test.
    if (e.id != "none") ADD_FAILURE() << e.message;
    return e.id;
  }
  // The address in quotes, for pasting into a script. As a key of units() the plain
  // server.address() is used instead.
  std::string host() const { return "\"" + server.address() + "\""; }
  // Cycles until every signal has a valid answer (the client's first
  // requests may go before its connection is up).
  bool allValid() {
    // Status 0 stands for a valid answer. With no signals declared the condition holds at once, so
    // call this after the declarations have run.
    return bench.cycleUntil([&] {
      for (const auto& [address, unit] : client().units()) {
        for (const auto& [name, s] : unit->signalsByName()) {
          if (s->getStatus() != 0) return false;
        }
      }
      return true;
    });
  }

  // Declared before the bench and so destroyed after it: the client is gone before the server goes
  // away.
  modbustest::PymodbusServer server;
  CommBench bench;
};

TEST_F(ModbusLifeCycle, ReadsWaitForTheFirstAnswerAndWritesReachTheSlave) {
  // di and coils ask for three elements and are read as lists; ir and hr leave the count out and
  // give a single number.
  ASSERT_EQ(run("  modbus_add_signal(" + host() + ", 1, 0, 0, \"di\", False, 3)\n"
                "  modbus_add_signal(" + host() + ", 1, 5, 2, \"ir\")\n"
                "  modbus_add_signal(" + host() + ", 1, 7, 3, \"hr\")\n"
                "  modbus_add_signal(" + host() + ", 1, 10, 15, \"coils\", False, 3)\n"),
            "none");
  ASSERT_TRUE(allValid());
  // hr is read before it is written, so c must hold the server's own 21. The time since invalid is
  // 0 because allValid() has already seen an answer for ir.
  ASSERT_EQ(run("  a = modbus_get_signal_status(\"di\")\n"
                "  b = modbus_get_signal_status(\"ir\")\n"
                "  c = modbus_get_signal_status(\"hr\")\n"
                "  modbus_set_output_register(\"hr\", -2.9)\n"
                "  modbus_set_output_signal(\"coils\", [True, False, True])\n"
                "  t = modbus_get_time_since_signal_invalid(\"ir\")\n"),
            "none");
  EXPECT_EQ(bench.global("a").text, "[True,False,True]");
  EXPECT_EQ(bench.global("b").text, "40005");
  EXPECT_EQ(bench.global("c").text, "21");
  EXPECT_EQ(bench.global("t").text, "0");
  // The written values come back from the slave.
  bench.cycleUntil([&] {
    return signal("hr")->getValues() == std::vector<int32_t>{65534} &&
           signal("coils")->getValues() == std::vector<int32_t>{1, 0, 1};
  });
  // The wait above may run out without saying so; these two checks decide, and show which signal
  // differs. -2.9 loses its fraction and becomes -2, and 65536 - 2 = 65534.
  EXPECT_EQ(signal("hr")->getValues(), std::vector<int32_t>{65534}) << "-2 as a 16-bit register";
  EXPECT_EQ(signal("coils")->getValues(), (std::vector<int32_t>{1, 0, 1}));
}

TEST_F(ModbusLifeCycle, KeepReplaceDeleteAndTheOptionsOfASignal) {
  // The three options are set between two identical declarations. Had the second one built a new
  // signal, the watchdog would be back at -2.0 and the choice at 0, the values found after the
  // replacement further down.
  ASSERT_EQ(run("  modbus_add_signal(" + host() + ", 1, 7, 3, \"hr\")\n"
                "  modbus_set_signal_update_frequency(\"hr\", 50)\n"
                "  modbus_set_signal_watchdog(\"hr\", 0.5)\n"
                "  modbus_set_runstate_dependent_choice(\"hr\", 3)\n"
                "  modbus_add_signal(" + host() + ", 1, 7, 3, \"hr\")\n"),
            "none");
  const ModbusSignal* kept = signal("hr");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->getUpdateFrequency(), 50) << "an identical declaration keeps the signal";
  EXPECT_EQ(kept->getWatchdogTime(), 0.5);
  EXPECT_EQ(kept->getRunStateChoice(), 3);
  EXPECT_EQ(bench.env.runStateSignals, std::vector<std::string>{"hr"});

  // Only the address differs, 8 instead of 7, and that is enough for a new signal to take the
  // place of the old one under the same name.
  ASSERT_EQ(run("  modbus_add_signal(" + host() + ", 1, 8, 3, \"hr\")\n"
                "  modbus_set_signal_update_frequency(\"hr\", 0)\n"),
            "none");
  // Looked up anew, since kept refers to the signal that has just been replaced.
  const ModbusSignal* replaced = signal("hr");
  EXPECT_EQ(replaced->getReadAddress(), 8);
  EXPECT_EQ(replaced->getUpdateFrequency(), -1) << "0 is on request only";
  EXPECT_EQ(replaced->getWatchdogTime(), -2.0);
  EXPECT_EQ(replaced->getRunStateChoice(), 0);
  // The name stems from the choice 3 of the earlier signal and stays although the new signal's
  // choice is 0.
  EXPECT_EQ(bench.env.runStateSignals, std::vector<std::string>{"hr"}) << "the add builtins leave the lists";

  // On request only: a status query asks for the value and waits for it.
  ASSERT_EQ(run("  c = modbus_get_signal_status(\"hr\")"), "none");
  EXPECT_EQ(bench.global("c").text, "24");
  // Another signal writes the register: the on-request signal keeps its old
  // value until it is asked again.
  ASSERT_EQ(run("  modbus_add_signal(" + host() + ", 1, 8, 3, \"w\")"), "none");
  // The write has to wait for a valid answer, because a signal that is invalid within its watchdog
  // is not written (see ExceptionCodesAreErrorsOnlyPastTheWatchdog).
  ASSERT_TRUE(bench.cycleUntil([&] { return signal("w")->getStatus() == 0; }));
  ASSERT_EQ(run("  modbus_set_output_register(\"w\", 99)"), "none");
  // Reading 99 back through w proves that the server has the new value, so an old value in hr
  // afterwards can only mean that hr was not asked.
  ASSERT_TRUE(bench.cycleUntil([&] { return signal("w")->getValues() == std::vector<int32_t>{99}; }));
  // Gives a signal that wrongly polls by itself time to pick up the 99; without these cycles the
  // next check could pass merely because it came too early.
  for (int i = 0; i < 100; ++i) bench.cycle();
  EXPECT_EQ(signal("hr")->getValues(), std::vector<int32_t>{24});
  // A query of a valid signal asks for the exchange and answers with the
  // values it holds; the answer to that request is there for the next one.
  ASSERT_EQ(run("  c = modbus_get_signal_status(\"hr\")"), "none");
  // Still the old value: the query starts the exchange but does not wait for it, unlike the first
  // query of this signal, which had no value to give.
  EXPECT_EQ(bench.global("c").text, "24");
  ASSERT_TRUE(bench.cycleUntil([&] { return signal("hr")->getValues() == std::vector<int32_t>{99}; }));
  ASSERT_EQ(run("  c = modbus_get_signal_status(\"hr\")"), "none");
  EXPECT_EQ(bench.global("c").text, "99");
  // Removed first, so that hr is the last signal on the connection when it is deleted below.
  ASSERT_EQ(run("  modbus_delete_signal(\"w\")"), "none");

  // Deleting a name that was never declared is not an error, so the script must run through.
  ASSERT_EQ(run("  modbus_delete_signal(\"hr\")\n  modbus_delete_signal(\"never_declared\")"), "none");
  EXPECT_EQ(signal("hr"), nullptr);
  // Deleting a signal takes its name out of the list, which adding one under the same name did not
  // do.
  EXPECT_TRUE(bench.env.runStateSignals.empty());
  EXPECT_EQ(client().units().size(), 0u) << "the connection goes with its last signal";
}

TEST_F(ModbusLifeCycle, TheTwoNameListsFollowTheirBuiltins) {
  // The action and the choice are both set twice, and the lists checked below must still hold the
  // name once.
  ASSERT_EQ(run("  modbus_add_signal(" + host() + ", 1, 0, 0, \"di\")\n"
                "  modbus_add_signal(" + host() + ", 1, 0, 2, \"ir\")\n"
                "  modbus_add_signal(" + host() + ", 1, 0, 15, \"coils\", False, 2)\n"
                "  modbus_add_signal(" + host() + ", 1, 0, 1, \"coil\")\n"
                "  modbus_set_digital_input_action(\"di\", \"freedrive\")\n"
                "  modbus_set_digital_input_action(\"di\", \"freedrive\")\n"
                "  modbus_set_runstate_dependent_choice(\"coil\", 5)\n"
                "  modbus_set_runstate_dependent_choice(\"coil\", 5)\n"),
            "none");
  EXPECT_EQ(bench.env.freedriveSignals, std::vector<std::string>{"di"});
  EXPECT_EQ(bench.env.runStateSignals, std::vector<std::string>{"coil"});
  // Calls bench.error directly, since an error is expected here and run() would record it as a
  // failure. The action is refused for ir, of type 2, and the choice for coils, of type 15, though
  // coil, of type 1, accepted one above.
  EXPECT_EQ(bench.error("  modbus_set_digital_input_action(\"ir\", \"freedrive\")").id, "modbus_signal_incorrect_type");
  EXPECT_EQ(bench.error("  modbus_set_runstate_dependent_choice(\"coils\", 1)").id, "modbus_signal_incorrect_type");
  // "default" and choice 0 take the name off its list. The second "default" finds nothing to
  // remove and must not fail.
  EXPECT_EQ(run("  modbus_set_digital_input_action(\"di\", \"default\")\n"
                "  modbus_set_digital_input_action(\"di\", \"default\")\n"
                "  modbus_set_runstate_dependent_choice(\"coil\", 0)"),
            "none");
  EXPECT_TRUE(bench.env.freedriveSignals.empty());
  EXPECT_TRUE(bench.env.runStateSignals.empty());
  // Put back on the list so that the deletion has a name to remove.
  ASSERT_EQ(run("  modbus_set_digital_input_action(\"di\", \"freedrive\")\n  modbus_delete_signal(\"di\")"), "none");
  EXPECT_TRUE(bench.env.freedriveSignals.empty());
}

TEST_F(ModbusLifeCycle, ExceptionCodesAreErrorsOnlyPastTheWatchdog) {
  // Coils from 100 on are beyond the slave's block: exception code 2.
  ASSERT_EQ(run("  modbus_add_signal(" + host() + ", 1, 200, 1, \"far\")\n"
                "  modbus_add_signal(" + host() + ", 1, 0, 2, \"near\")\n"
                "  modbus_set_signal_watchdog(\"far\", 299)\n"
                "  a = modbus_get_signal_status(\"far\")\n"
                "  modbus_set_output_signal(\"far\", True)\n"
                "  e0 = modbus_get_error(\"far\")\n"
                "  e1 = modbus_get_error(\"far\", 1)\n"
                "  e2 = modbus_get_error(\"far\", 2)\n"
                "  t = modbus_get_time_since_signal_invalid(\"far\")\n"),
            "none");
  // A watchdog of 299 seconds keeps the exception from counting as an error yet, so the query ends
  // with -1 instead of stopping the script, and the write that follows it passes without effect.
  EXPECT_EQ(bench.global("a").text, "-1") << "no value yet";
  // Mode 0, the default, joins both parts as connection error * 65536 + exception code: 0 * 65536
  // + 2 = 2. Modes 1 and 2 give the code and the connection error on their own.
  EXPECT_EQ(bench.global("e0").text, "2");
  EXPECT_EQ(bench.global("e1").text, "2");
  EXPECT_EQ(bench.global("e2").text, "0");
  EXPECT_GT(bench.global("t").number, 0.0);
  EXPECT_FALSE(signal("far")->isWritePending()) << "an invalid signal within its watchdog is not written";
  // With a watchdog of 0 the time already spent invalid is past the limit, so the query that
  // returned -1 before now raises the exception code as a script error.
  const asttest::Error e = bench.error("  modbus_set_signal_watchdog(\"far\", 0)\n  a = modbus_get_signal_status(\"far\")");
  EXPECT_EQ(e.id, "modbus_signal_exception");
  EXPECT_NE(e.message.find("MODBUS Signal far returned exception code 2"), std::string::npos) << e.message;
}

TEST_F(ModbusLifeCycle, ConnectionErrorsAndTheBlockingReset) {
  std::uint16_t closed = 0;
  {
    // Lives just long enough to be given a port. Once it is destroyed nothing listens there, and
    // connections to that port fail.
    commtest::Peer gone;
    closed = gone.port();
  }
  const std::string dead = "\"127.0.0.1:" + std::to_string(closed) + "\"";
  ASSERT_EQ(run("  modbus_add_signal(" + dead + ", 1, 0, 2, \"lost\")\n"
                "  modbus_set_signal_watchdog(\"lost\", 299)"),
            "none");
  // Waits for the failed connection to show in the signal, so that modbus_get_error has something
  // to report.
  ASSERT_TRUE(bench.cycleUntil([&] { return signal("lost")->getStatus() == 254; }));
  // The last two calls must return without an error or a wait: the first names a connection that
  // doesn't exist, the second passes False for is_blocking.
  ASSERT_EQ(run("  e0 = modbus_get_error(\"lost\", 0)\n"
                "  e1 = modbus_get_error(\"lost\", 1)\n"
                "  e2 = modbus_get_error(\"lost\", 2)\n"
                "  modbus_reset_connection(\"never_declared\")\n"
                "  modbus_reset_connection(" + dead + ", False)\n"),
            "none");
  // Not answering: the code is 0, the connection's error the system's.
  const double connectionError = bench.global("e2").number;
  // The number comes from the operating system, so the test asks just that there is one and checks
  // how the other modes relate to it. With error 111, mode 0 would give 111 * 65536 = 7274496.
  EXPECT_GT(connectionError, 0);
  EXPECT_EQ(bench.global("e0").number, connectionError * 65536);
  EXPECT_EQ(bench.global("e1").number, 0);

  // A reset of a failing connection gives its signals no data and connects
  // anew; the blocking form waits while the connection reports an error.
  const std::uint32_t attempts = client().units().begin()->second->getConnectionAttempts();
  // Loaded and stepped by hand instead of going through run(), because this script is meant to
  // stay in the blocking call.
  bench.load("  modbus_reset_connection(" + dead + ")");
  bench.cycle();
  EXPECT_GT(client().units().begin()->second->getConnectionAttempts(), attempts);
  // While the server stays unreachable it waits, through the new attempts
  // the failing sends make.
  for (int i = 0; i < 1000; ++i) {
    bench.cycle();
    ASSERT_FALSE(bench.finished()) << "cycle " << i << ", connection status "
                                   << client().units().begin()->second->connectionStatus();
  }
  // One attempt belongs to the reset itself; a higher count shows that further attempts were made
  // and failed while the script kept waiting.
  EXPECT_GT(client().units().begin()->second->getConnectionAttempts(), attempts + 1);
  // It ends when the connection is gone with its last signal.
  client().deleteSignal("lost");
  EXPECT_EQ(bench.runToEnd(5), 1);

  // On a working connection (nothing is re-made) it ends at the server's
  // next answer: an answer from before the reset does not count.
  ASSERT_EQ(run("  modbus_add_signal(" + host() + ", 1, 0, 2, \"ok\")"), "none");
  // The connection has to be working first, otherwise this would repeat the failing case above.
  ASSERT_TRUE(bench.cycleUntil([&] { return signal("ok")->getStatus() == 0; }));
  // Read before the reset is loaded, so the count covers every answer that came earlier.
  const std::uint32_t answers = client().units().at(server.address())->getAnswersReceived();
  bench.load("  modbus_reset_connection(" + host() + ")");
  bench.cycle();
  ASSERT_TRUE(bench.cycleUntil([&] { return bench.finished(); }));
  // Strictly greater: a reset that returned at once, content with an earlier answer, would leave
  // the count unchanged and fail here.
  EXPECT_GT(client().units().at(server.address())->getAnswersReceived(), answers);
}

// Sends the same command twice. The client keeps a custom command as a signal with a name of its
// own making, and the repeat must find that signal instead of adding another.
TEST_F(ModbusLifeCycle, ACustomCommandIsAddedOnce) {
  ASSERT_EQ(run("  modbus_send_custom_command(" + host() + ", 1, 6, [3, 7])\n"
                "  modbus_send_custom_command(" + host() + ", 1, 6, [3, 7])\n"),
            "none");
  ASSERT_NE(signal("customName"), nullptr);
  EXPECT_EQ(signal("customName1"), nullptr);
  // Counts the signals as well, so a duplicate under some name other than customName1 would be
  // noticed too.
  EXPECT_EQ(client().signalCount(server.address()), 1);
}

// Uses 251 elements, close to the limit of 252 whose other side
// OversizedOutputListsAndCustomDataAreRefused checks with 253.
TEST_F(ModbusLifeCycle, CustomCommandsOfUpTo252ElementsAreSent) {
  // Write multiple registers (16) of 123 registers from 100 on: 5 bytes of
  // address, count and byte count, and 246 value bytes, 251 elements.
  ASSERT_EQ(run("  l = make_list(251, 1)\n"
                "  l[0] = 0\n  l[1] = 100\n  l[2] = 0\n  l[3] = 123\n  l[4] = 246\n"
                "  modbus_send_custom_command(" + host() + ", 1, 16, l)\n"),
            "none");
  ModbusSignal* custom = signal("customName");
  ASSERT_NE(custom, nullptr);
  // 5 leading bytes and 2 * 123 value bytes; a shortened list would show here before the server is
  // asked.
  EXPECT_EQ(custom->getCustomData().size(), 251u);
  // The server takes the frame: its registers read the written values.
  ASSERT_EQ(run("  modbus_add_signal(" + host() + ", 1, 222, 3, \"last\")"), "none");
  // Register 222 is the last one written, 100 + 123 - 1, so its value shows that the end of the
  // frame arrived too. Both of its bytes are the list's fill value 1, which makes 0x0101.
  ASSERT_TRUE(bench.cycleUntil([&] {
    return signal("last")->getStatus() == 0 && signal("last")->getValues() == std::vector<std::int32_t>{0x0101};
  }));
  // The value alone could also be the outcome of a later attempt; a count of 0 shows that no send
  // of the frame failed.
  EXPECT_EQ(custom->getSendErrors(), 0);
}

}  // namespace
