/*
 * Carries out script calls that read one output of the real-time data exchange, set an input's
 * watchdog, or switch the force/torque and tool acceleration inputs. popArguments takes the
 * arguments off the stack, last one first, into members, and start then acts on those members, so
 * it must run after popArguments. The exchange and the device are looked up anew at each use and
 * throw when absent. For get_vada_value, start only stores the value, and pushResult turns it into
 * a script value afterwards.
 */
#include "vkcontrol/builtin/VadaInputBuiltins.h"

#include <cctype>
#include <cinttypes>
#include <vector>

#include "driverH5/dev/IRobotDevice.h"
#include "driverH5/dev/IRobotDeviceExtension.h"
#include "exceptions/ScriptExceptions.h"
#include "utility/Log.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/ValueStack.h"
#include "vkcontrol/vada/IRTDataExchange.h"
#include "vkcontrol/vada/IVADAVariableManager.h"
#include "vkcontrol/vada/OutputVariableRegistry.h"

namespace builtin {

namespace rex = runtime_exception;

namespace {

// The largest signed 32-bit integer, which is what pushInt takes. An unsigned output above it is
// refused in pushResult, since a cast would turn 2147483648 into a negative number.
constexpr std::uint32_t MAX_SCRIPT_INT = 2147483647u;
// The watchdog an enabled sensor input gets when it has none.
constexpr double DEFAULT_WATCHDOG_HZ = 10.0;
// Must stay equal to the position of "pause" in the ACTIONS table of vada_set_watchdog::start,
// because both numbers go to the same setWatchdog.
constexpr std::int32_t WATCHDOG_PAUSE = 1;

// Throws instead of returning null, so callers can chain on the result without a check of their
// own.
vada::IRTDataExchange& hubOf(const runtime::builtin_fun& b) {
  vada::IRTDataExchange* hub = builtin::environmentOf(b).getRTDataExchange();
  if (hub == nullptr) throw rex::runtimeErrorUnknownProblemException(b.name + ": no real-time data exchange");
  return *hub;
}

dev::IRobotDevice& deviceOf(const runtime::builtin_fun& b) {
  dev::IRobotDevice* device = builtin::environmentOf(b).getRobotDevice();
  if (device == nullptr) throw rex::runtimeErrorUnknownProblemException(b.name + ": no robot device");
  return *device;
}

// Same length, then letter by letter without regard to case.
bool equalsIgnoringCase(const std::string& a, const char* b) {
  const std::string other(b);
  if (a.size() != other.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(other[i]))) {
      return false;
    }
  }
  return true;
}

// Arms the input's watchdog at 10 Hz with pause unless it already watches
// (a frequency other than 0 and an action other than ignore).
void ensureInputWatched(const runtime::builtin_fun& b, const char* input, bool force) {
  vada::IVADAVariableManager& variables = hubOf(b).getVariableManager();
  const std::pair<double, std::int32_t> watchdog = variables.getWatchdogParameters(input);
  // Either zero counts as unwatched, and then both values are replaced: 125 Hz with ignore becomes
  // 10 Hz with pause, while 2 Hz with stop is left as the script set it.
  if (watchdog.first == 0.0 || watchdog.second == 0) {
    // The flag only picks the log text; the watchdog set below is the same for both inputs.
    if (force) {
      utility::log(utility::LOG_INFO, "%s - Set default Watchdog for force input to 10 Hz and PAUSE program.",
                   b.name.c_str());
    } else {
      utility::log(utility::LOG_INFO, "%s - Set default Watchdog for acceleration input to 10 Hz and PAUSE program.",
                   b.name.c_str());
    }
    variables.setWatchdog(input, DEFAULT_WATCHDOG_HZ, WATCHDOG_PAUSE);
  }
}

}  // namespace

// ---- get_vada_value ----------------------------------------------------------------

get_vada_value::get_vada_value() { builtin::setSignature(*this, ID, 1, 0, {}); }

// The key is turned into its id here, so an unknown key fails before start reads anything, and
// variableId_ changes only for a key that was found.
void get_vada_value::popArguments(runtime::ValueStack& stack) {
  const std::string key = stack.popString();
  const std::int32_t id = hubOf(*this).getVariableManager().getOutputRegistry().findId(key);
  if (id == vada::RTOutputData::OUTPUT_VARIABLE_UNKNOWN) throw rex::invalidArgumentValueException(name, "key", key);
  variableId_ = id;
}

// The value is taken once here; pushResult works on this stored value and does not ask the
// exchange again.
void get_vada_value::start() { value_ = hubOf(*this).getOutputValue(variableId_); }

void get_vada_value::pushResult(runtime::ValueStack& stack) {
  const vada::VADAValue& v = value_;
  // The kind tells which member of the value is filled, so each case reads only the member that
  // belongs to it.
  switch (v.kind) {
    case vada::VADAValue::VECTOR6UINT32: {
      // The list is completed before it is pushed, so one element that is too large throws with
      // nothing of the list on the stack.
      std::vector<std::int32_t> list(6);
      for (std::size_t i = 0; i < 6; ++i) {
        if (v.uints[i] > MAX_SCRIPT_INT) {
          utility::log(utility::LOG_ERROR, "Value of %u is greater than the maximum supported uint32 value: %u",
                       v.uints[i], MAX_SCRIPT_INT);
          throw rex::invalidVariableValueException();
        }
        list[i] = static_cast<std::int32_t>(v.uints[i]);
      }
      stack.pushIntList(list);
      return;
    }
    case vada::VADAValue::VECTOR6INT32: stack.pushIntList(std::vector<std::int32_t>(v.ints, v.ints + 6)); return;
    case vada::VADAValue::VECTOR3D: stack.pushNumberList(v.doubles, 3); return;
    case vada::VADAValue::VECTOR6D: stack.pushNumberList(v.doubles, 6); return;
    case vada::VADAValue::DOUBLE: stack.pushFloat(v.doubles[0]); return;
    case vada::VADAValue::UINT8: stack.pushInt(v.u8); return;
    case vada::VADAValue::BOOL: stack.pushBool(v.boolean); return;
    case vada::VADAValue::INT32: stack.pushInt(v.ints[0]); return;
    case vada::VADAValue::UINT32:
      if (v.uints[0] > MAX_SCRIPT_INT) {
        utility::log(utility::LOG_ERROR, "Value of %u is greater than the maximum supported uint32 value of %u",
                     v.uints[0], MAX_SCRIPT_INT);
        throw rex::invalidVariableValueException();
      }
      stack.pushInt(static_cast<std::int32_t>(v.uints[0]));
      return;
    case vada::VADAValue::UINT64:
      // Compared in 64 bits before the cast: 4294967297 would otherwise be cut to 1 and pass as a
      // valid number.
      if (v.u64 > MAX_SCRIPT_INT) {
        utility::log(utility::LOG_ERROR, "Value of %" PRIu64 " is greater than the maximum supported uint64 value of %" PRIu64,
                     v.u64, static_cast<std::uint64_t>(MAX_SCRIPT_INT));
        throw rex::invalidVariableValueException();
      }
      stack.pushInt(static_cast<std::int32_t>(v.u64));
      return;
    // Reached by a value whose kind has no case above; throwing keeps the call from ending without
    // a result.
    default: throw rex::unknownRuntimeErrorException("get_vada_value: no value");
  }
}

// ---- vada_set_watchdog ---------------------------------------------------------------

vada_set_watchdog::vada_set_watchdog() { builtin::setSignature(*this, ID, 2, 1, {"variable", "min_frequency", "action"}); }

// Only the action is optional, so it is the only default pushed.
void vada_set_watchdog::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushConstString("pause"); }

void vada_set_watchdog::popArguments(runtime::ValueStack& stack) {
  action_ = stack.popString();
  minimumFrequency_ = stack.popFloat();
  variable_ = stack.popString();
}

void vada_set_watchdog::start() {
  // The position in this table is the action code handed to setWatchdog: "Pause" matches entry 1
  // and gives 1. Reordering the entries would change what scripts get.
  static const char* const ACTIONS[] = {"ignore", "pause", "stop"};
  std::int32_t action = -1;
  for (std::int32_t i = 0; i < 3; ++i) {
    if (equalsIgnoringCase(action_, ACTIONS[i])) {
      action = i;
      break;
    }
  }
  // An unknown action throws before the variable's present watchdog is touched.
  if (action < 0) throw rex::vadaWatchdogActionUnknownException();
  hubOf(*this).getVariableManager().setWatchdog(variable_, minimumFrequency_, action);
}

// ---- the force/torque and acceleration inputs ------------------------------------------

ft_vada_input_enable::ft_vada_input_enable(std::int32_t id, bool externalSensor) : externalSensor_(externalSensor) {
  // The id comes in as a parameter so that enable_external_ft_sensor can share this signature and
  // all methods, differing only in its id and the externalSensor flag.
  builtin::setSignature(*this, id, 1, 3, {"enable", "sensor_mass", "sensor_measuring_offset", "sensor_cog"});
}

// Pushed in signature order (mass, measuring offset, centre of gravity), which popArguments relies
// on when it pops them in reverse.
void ft_vada_input_enable::pushDefaultArguments(runtime::ValueStack& heap) {
  heap.pushFloat(0.0);
  heap.pushNumberList(0.0, 0.0, 0.0);
  heap.pushNumberList(0.0, 0.0, 0.0);
}

void ft_vada_input_enable::popArguments(runtime::ValueStack& stack) {
  centreOfGravity_ = stack.popVector3();
  measuringOffset_ = stack.popVector3();
  sensorMass_ = stack.popFloat();
  enable_ = stack.popBool();
}

void ft_vada_input_enable::start() {
  // The watchdog is armed before the device is switched, so a missing exchange throws while the
  // device is still unchanged. Disabling leaves the watchdog as it is.
  if (enable_) {
    ensureInputWatched(*this, "external_force_torque", true);
  }
  dev::IRobotDevice& device = deviceOf(*this);
  device.enableExternalFtSensor(enable_, externalSensor_);
  // The parameters are sent on disabling too, so a call with only enable = false passes the zero
  // defaults on.
  device.setExternalFtSensorParameters(sensorMass_, measuringOffset_, centreOfGravity_);
}

accel_vada_input_enable::accel_vada_input_enable() {
  builtin::setSignature(*this, ID, 1, 1, {"enable", "sensor_measuring_offset"});
}

void accel_vada_input_enable::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushNumberList(0.0, 0.0, 0.0); }

void accel_vada_input_enable::popArguments(runtime::ValueStack& stack) {
  measuringOffset_ = stack.popVector3();
  enable_ = stack.popBool();
}

// Same order as for the force input: watchdog first, then the device. The offset is sent whether
// the input is enabled or disabled.
void accel_vada_input_enable::start() {
  if (enable_) {
    ensureInputWatched(*this, "external_tool_accel", false);
  }
  dev::IRobotDevice& device = deviceOf(*this);
  device.enableExternalToolAcceleration(enable_);
  dev::extensionOf(device).setExternalToolAccelerationOffset(measuringOffset_);
}

}  // namespace builtin
