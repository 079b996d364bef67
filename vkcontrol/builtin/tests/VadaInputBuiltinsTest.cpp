// The VADA builtins over a stand-in data hub with the real variable
// manager, and a recording device: the value kinds of get_vada_value and
// the refusal of unsigned values a script Int cannot hold, the watchdog
// actions, and the default watchdog that enabling a sensor input arms.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "driverH5/dev/tests/MockRobotDevice.h"
#include "utility/Log.h"
#include "vkcontrol/builtin/tests/CommTestBench.h"
#include "vkcontrol/vada/IRTDataExchange.h"
#include "vkcontrol/vada/VADAVariableManager.h"

namespace {

using commtest::CommBench;
using ::testing::_;
using ::testing::DoAll;
using ::testing::NiceMock;
using ::testing::SaveArg;

// A hub that hands out the values the test sets, by output id.
class FakeHub : public vada::IRTDataExchange {
 public:
  // The client, tick and recipe calls are inert: registration hands back -1 and no tick ever
  // arrives. A script can therefore get data here only through readOutputVariable and the variable
  // manager.
  int registerClient(double) override { return -1; }
  void unregisterClient(int) override {}
  void setClientFrequency(int, double) override {}
  double getClientFrequency(int) override { return 0.0; }
  void collectOutputs() override {}
  void processInputs() override {}
  bool waitForClientTick(int) override { return false; }
  int readOutputs(uint8_t*, vada::VADAOutputRecipe&) override { return 0; }
  // Looks the value up under the id that the manager's output registry gives the key. An id
  // without an entry throws instead of yielding a default, so a test has to fill `values` before
  // its script reads.
  vada::VADAValue readOutputVariable(int outputId) override {
    const auto found = values.find(outputId);
    if (found == values.end()) throw std::runtime_error("Failed to fill buffer");
    return found->second;
  }
  // The return type is a reference and there is no queue to refer to, so the call throws. A
  // builtin that strayed here would end its script with an error instead of passing unnoticed.
  vada::InputPackageQueues& getInputPackageQueues() override { throw std::logic_error("not in this test"); }
  void pushMessage(const message::Message&) override {}
  message::IMessageQueue& getMessageQueue() override { throw std::logic_error("not in this test"); }
  vada::IVADAVariableManager& getVariableManager() override { return manager; }
  const vada::IVADAVariableManager& getVariableManager() const override { return manager; }
  void subscribe(int) override {}
  void unsubscribe(int) override {}
  bool isSubscribed(int) override { return false; }
  bool fillOutputRecipe(vada::VADAOutputRecipe&, int) override { return false; }

  // Ids and watchdog parameters live in this one object. The scripts change it through the hub,
  // and the tests read the result back from it directly.
  vada::VADAVariableManager manager;
  std::map<int, vada::VADAValue> values;
};

class VadaBuiltins : public ::testing::Test {
 protected:
  // The bench keeps plain addresses of both doubles. They are declared before `bench`, so they are
  // destroyed after it and the addresses stay valid for its whole life.
  VadaBuiltins() {
    bench.env.hub = &hub;
    bench.env.device = &device;
  }
  int idOf(const std::string& key) { return hub.manager.getOutputRegistry().findId(key); }
  FakeHub hub;
  NiceMock<dev::MockRobotDevice> device;
  CommBench bench;
};

TEST_F(VadaBuiltins, OutputValuesBecomeScriptValuesOfTheirKind) {
  struct Case {
    std::string key;
    vada::VADAValue value;
    std::string result;  // or the error id
  };
  // Starts from a default value, sets the kind and lets `fill` write just the element under test.
  // The remaining elements are expected to be zero: doubles[5] = 6 has to come out as
  // [0,0,0,0,0,6].
  auto make = [](std::int32_t kind, auto fill) {
    vada::VADAValue v;
    v.kind = kind;
    fill(v);
    return v;
  };
  // The kind stored in the value decides the script type, not the key, which is why "timestamp"
  // can carry nearly all kinds. The unsigned limit is 2147483647 (2^31 - 1): that value passes,
  // and one more is refused. In a vector a single element above the limit, here index 3, refuses
  // the whole value.
  const std::vector<Case> cases = {
      {"timestamp", make(vada::VADAValue::DOUBLE, [](auto& v) { v.doubles[0] = 1.5; }), "1.5"},
      {"target_q", make(vada::VADAValue::VECTOR6D, [](auto& v) { v.doubles[5] = 6; }), "[0,0,0,0,0,6]"},
      {"timestamp", make(vada::VADAValue::BOOL, [](auto& v) { v.boolean = true; }), "True"},
      {"timestamp", make(vada::VADAValue::INT32, [](auto& v) { v.ints[0] = -4; }), "-4"},
      {"timestamp", make(vada::VADAValue::UINT8, [](auto& v) { v.u8 = 255; }), "255"},
      {"timestamp", make(vada::VADAValue::UINT32, [](auto& v) { v.uints[0] = 2147483647u; }), "2147483647"},
      {"timestamp", make(vada::VADAValue::UINT32, [](auto& v) { v.uints[0] = 2147483648u; }),
       "invalid_variable_value"},
      {"timestamp", make(vada::VADAValue::UINT64, [](auto& v) { v.u64 = 2147483648u; }), "invalid_variable_value"},
      {"timestamp", make(vada::VADAValue::VECTOR6UINT32, [](auto& v) { v.uints[3] = 4000000000u; }),
       "invalid_variable_value"},
      {"timestamp", make(vada::VADAValue::VECTOR6INT32, [](auto& v) { v.ints[0] = -1; }), "[-1,0,0,0,0,0]"},
  };
  // The capture has to exist before the loop, because the messages counted at the end are logged
  // while the scripts run.
  utility::LogCapture capture;
  for (const Case& c : cases) {
    // Overwrites the entry the previous case left under the same id, so each script reads its own
    // value.
    hub.values[idOf(c.key)] = c.value;
    const asttest::Error e = bench.error("  a = get_vada_value(\"" + c.key + "\")");
    // The id "none" means that the script ended without an error, and then `a` holds the result. A
    // case that should fail but does not is caught too, since the text of `a` is compared with the
    // error id it expects.
    if (e.id == "none") {
      EXPECT_EQ(bench.global("a").text, c.result) << c.key << " kind " << c.value.kind;
    } else {
      EXPECT_EQ(e.id, c.result) << c.key << " kind " << c.value.kind;
    }
  }
  // The same number is refused once as uint32 and once as uint64, so only the type name tells
  // these two messages apart. The vector's message is worded differently, with a colon before the
  // limit. Each must appear exactly once.
  EXPECT_EQ(capture.count("Value of 2147483648 is greater than the maximum supported uint32 value of 2147483647"), 1u);
  EXPECT_EQ(capture.count("Value of 2147483648 is greater than the maximum supported uint64 value of 2147483647"), 1u);
  EXPECT_EQ(capture.count("Value of 4000000000 is greater than the maximum supported uint32 value: 2147483647"), 1u);
  // A key the registry does not know is reported as a bad argument, with the key quoted, and not
  // as the hub's failure to fill a buffer.
  const asttest::Error unknown = bench.error("  a = get_vada_value(\"target_qq\")");
  EXPECT_EQ(unknown.id, "invalid_argument_value");
  EXPECT_NE(unknown.message.find("'key' has invalid value ('target_qq')"), std::string::npos) << unknown.message;
}

TEST_F(VadaBuiltins, WatchdogActionsIgnoreCaseAndDefaultToPause) {
  // Each action is spelled in a different mix of upper and lower case, paired with the number the
  // manager stores for it.
  const std::vector<std::pair<std::string, std::int32_t>> accepted = {
      {"\"IGNORE\"", 0}, {"\"Pause\"", 1}, {"\"sToP\"", 2}};
  for (const auto& [action, number] : accepted) {
    ASSERT_EQ(bench.error("  vada_set_watchdog(\"external_force_torque\", 20, " + action + ")").id, "none");
    EXPECT_EQ(hub.manager.getWatchdogParameters("external_force_torque"), std::make_pair(20.0, number));
  }
  // With the third argument left out the stored action is 1, the number that "Pause" gave above.
  ASSERT_EQ(bench.error("  vada_set_watchdog(\"external_tool_accel\", 5)").id, "none");
  EXPECT_EQ(hub.manager.getWatchdogParameters("external_tool_accel"), std::make_pair(5.0, 1));
  // Only case is ignored. The trailing space is not trimmed, so "pause " is an unknown action.
  EXPECT_EQ(bench.error("  vada_set_watchdog(\"external_tool_accel\", 5, \"pause \")").id,
            "vada_watchdog_action_unknown");
  // Both arguments are wrong here and the action is the one reported, so it is checked before the
  // input name. With the action left to its default, the next call gets as far as the name.
  EXPECT_EQ(bench.error("  vada_set_watchdog(\"no_such_input\", 5, \"halt\")").id, "vada_watchdog_action_unknown");
  EXPECT_EQ(bench.error("  vada_set_watchdog(\"no_such_input\", 5)").id, "input_variable_unknown");
}

TEST_F(VadaBuiltins, EnablingASensorInputArmsItsWatchdogUnlessItWatchesAlready) {
  // The watchdog's frequency and action before the sensor is enabled, and the pair expected
  // afterwards.
  struct Case {
    double frequency;
    std::int32_t action;
    std::pair<double, std::int32_t> after;
  };
  // A watchdog counts as watching only if both its frequency and its action are nonzero. So {5, 2}
  // is kept, while {5, 0}, which ignores a missing input, and {0, 2}, which has no frequency, are
  // both replaced by 10 and action 1.
  const std::vector<Case> cases = {
      {0.0, 0, {10.0, 1}}, {5.0, 0, {10.0, 1}}, {5.0, 2, {5.0, 2}}, {0.0, 2, {10.0, 1}}};
  for (const Case& c : cases) {
    // Sets the starting state anew for each case, since the case before may have left the watchdog
    // armed.
    hub.manager.setWatchdog("external_force_torque", c.frequency, c.action);
    ASSERT_EQ(bench.error("  ft_vada_input_enable(True)").id, "none");
    EXPECT_EQ(hub.manager.getWatchdogParameters("external_force_torque"), c.after) << c.frequency << " " << c.action;
  }
  // Off: the watchdog stays as it is, the parameters are stored anyway.
  hub.manager.setWatchdog("external_force_torque", 0.0, 0);
  // SaveArg copies the vectors out of the mock call, so they can be compared after the script has
  // ended.
  math::Vector3d offset{};
  math::Vector3d cog{};
  // Both calls are required even though the sensor is being switched off: the parameters reach the
  // device regardless of the first argument.
  EXPECT_CALL(device, enableExternalFtSensor(false, false));
  EXPECT_CALL(device, setExternalFtSensorParameters(1.5, _, _)).WillOnce(DoAll(SaveArg<1>(&offset), SaveArg<2>(&cog)));
  ASSERT_EQ(bench.error("  ft_vada_input_enable(False, 1.5, [1, 2, 3], [4, 5, 6])").id, "none");
  EXPECT_EQ(hub.manager.getWatchdogParameters("external_force_torque"), std::make_pair(0.0, 0));
  // One element of each vector is enough to notice swapped arguments: with the two lists
  // exchanged, offset[2] would be 6 and cog[0] would be 1.
  EXPECT_EQ(offset[2], 3.0);
  EXPECT_EQ(cog[0], 4.0);
  // The external sensor differs only in its mode.
  EXPECT_CALL(device, enableExternalFtSensor(true, true));
  // The script passes no mass, offset or centre of gravity, and the mass then defaults to 0.
  EXPECT_CALL(device, setExternalFtSensorParameters(0.0, _, _));
  ASSERT_EQ(bench.error("  enable_external_ft_sensor(True)").id, "none");

  // Starts from a watchdog that is off, so the 10 and 1 read back at the end can only come from
  // the enabling call.
  hub.manager.setWatchdog("external_tool_accel", 0.0, 0);
  EXPECT_CALL(device, setAccelerometerOverrideEnabled(true));
  // Reuses `offset`, whose first element is still 1 from the force sensor part, so reading 0.5
  // shows that this call delivered its own vector.
  EXPECT_CALL(device, setExternalToolAccelerationOffset(_)).WillOnce(SaveArg<0>(&offset));
  ASSERT_EQ(bench.error("  accel_vada_input_enable(True, [0.5, 0, 0])").id, "none");
  EXPECT_EQ(offset[0], 0.5);
  EXPECT_EQ(hub.manager.getWatchdogParameters("external_tool_accel"), std::make_pair(10.0, 1));
}

}  // namespace
