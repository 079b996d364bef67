/*
 * Stores a mode per output and translates it, cycle by cycle, into high, low or untouched. The
 * setters all go through store(), which keeps the arrays within modes 0 to 7. update() picks one
 * of three run-state steps and then the power step, for the registers if there are any and for the
 * device. Each step pairs a level function with apply(), which writes just the outputs that
 * function has a level for.
 */
#include "vkcontrol/runtime/RunStateDependentIO.h"

#include "driverH5/dev/IRobotDevice.h"
#include "driverH5/dev/ISafetyStopAccessor.h"
#include "utility/Log.h"

namespace runtime {

namespace {

// The level an apply operation gives a mode: 1 high, 0 low, -1 untouched.
int runningLevel(std::int32_t mode) { return mode == 3 || mode == 5 ? 1 : -1; }

// Mode 4 gives -1 here; it is driven low only by the static step.
int notRunningLevel(std::int32_t mode) {
  if (mode == 1 || mode == 3) return 0;
  if (mode == 2 || mode == 5) return 1;
  return -1;
}

// The run-state modes give -1, so the power step cannot overwrite what the run-state step wrote.
int powerLevel(std::int32_t mode, bool powered) {
  if (mode == 6) return powered ? 1 : 0;
  if (mode == 7) return powered ? 0 : 1;
  return -1;
}

// A negative level skips the write altogether, leaving the output at whatever value the program or
// another writer gave it.
template <std::size_t N, class Level, class Write>
void apply(const std::array<std::int32_t, N>& modes, Level level, Write write) {
  for (std::size_t i = 0; i < N; ++i) {
    const int l = level(modes[i]);
    if (l >= 0) write(static_cast<std::uint32_t>(i), l == 1);
  }
}

// The list is not all or nothing: with N = 2, {0, 5, 1} sets outputs 0 and 1 and returns false. An
// empty list returns true. The setter's own result can be ignored because the index has been
// checked already.
template <std::size_t N>
bool setListLow(RunStateDependentIO& io, const std::vector<std::int32_t>& indexes,
                std::int32_t (RunStateDependentIO::*setter)(std::int32_t, std::int32_t)) {
  bool allSet = true;
  for (std::int32_t i : indexes) {
    if (i < 0 || static_cast<std::size_t>(i) >= N) {
      allSet = false;
      continue;
    }
    (io.*setter)(i, 1);
  }
  return allSet;
}

}  // namespace

RunStateDependentIO::RunStateDependentIO() = default;

RunStateDependentIO::~RunStateDependentIO() = default;

// The index is checked first, so a bad index returns -1 without logging the mode. A bad mode still
// counts as success: mode 9 at a valid index is stored as 0 and returns 0.
template <std::size_t N>
std::int32_t RunStateDependentIO::store(std::array<std::int32_t, N>& modes, std::int32_t index, std::int32_t mode) {
  if (index < 0 || static_cast<std::size_t>(index) >= N) return -1;
  if (mode < 0 || mode > MAX_MODE) {
    utility::log(utility::LOG_ERROR, "RunStateDependentIO::%s error. Unknown state type specified (%d)",
                 "determineRunstateOutputType", static_cast<int>(mode));
    mode = 0;
  }
  modes[static_cast<std::size_t>(index)] = mode;
  return 0;
}

// --- registers ------------------------------------------------------------------------------

void RunStateDependentIO::applyRunningToRegisters(IRunStateOutputRegisters& r) {
  // Integer and double registers have no high or low of their own, so 1 and 0 stand for them here
  // and in the steps below.
  apply(booleanRegisters_, runningLevel, [&](std::uint32_t i, bool high) { r.setBitRegister(i, high); });
  apply(integerRegisters_, runningLevel, [&](std::uint32_t i, bool high) { r.setIntegerRegister(i, high ? 1 : 0); });
  apply(doubleRegisters_, runningLevel, [&](std::uint32_t i, bool high) { r.setDoubleRegister(i, high ? 1.0 : 0.0); });
}

void RunStateDependentIO::applyNotRunningToRegisters(IRunStateOutputRegisters& r) {
  apply(booleanRegisters_, notRunningLevel, [&](std::uint32_t i, bool high) { r.setBitRegister(i, high); });
  apply(integerRegisters_, notRunningLevel,
        [&](std::uint32_t i, bool high) { r.setIntegerRegister(i, high ? 1 : 0); });
  apply(doubleRegisters_, notRunningLevel,
        [&](std::uint32_t i, bool high) { r.setDoubleRegister(i, high ? 1.0 : 0.0); });
}

// Among modes 1 to 5 only 2 stays high; 5, high in an ordinary stop, goes low here. Modes 0, 6 and
// 7 are not static and give -1.
void RunStateDependentIO::applyStaticToRegisters(IRunStateOutputRegisters& r) {
  auto level = [this](std::int32_t m) { return isStaticMode(m) ? (m == 2 ? 1 : 0) : -1; };
  apply(booleanRegisters_, level, [&](std::uint32_t i, bool high) { r.setBitRegister(i, high); });
  apply(integerRegisters_, level, [&](std::uint32_t i, bool high) { r.setIntegerRegister(i, high ? 1 : 0); });
  apply(doubleRegisters_, level, [&](std::uint32_t i, bool high) { r.setDoubleRegister(i, high ? 1.0 : 0.0); });
}

void RunStateDependentIO::applyPowerToRegisters(IRunStateOutputRegisters& r, bool powered) {
  auto level = [powered](std::int32_t m) { return powerLevel(m, powered); };
  apply(booleanRegisters_, level, [&](std::uint32_t i, bool high) { r.setBitRegister(i, high); });
  apply(integerRegisters_, level, [&](std::uint32_t i, bool high) { r.setIntegerRegister(i, high ? 1 : 0); });
  apply(doubleRegisters_, level, [&](std::uint32_t i, bool high) { r.setDoubleRegister(i, high ? 1.0 : 0.0); });
}

// --- device ---------------------------------------------------------------------------------

namespace {

// The array sizes are written out and must equal the output counts in the class, otherwise the
// calls do not compile. Analog outputs get 1.0 for high and 0.0 for low.
template <class Level>
void applyToDevice(dev::IRobotDevice& d, const std::array<std::int32_t, 8>& standard,
                   const std::array<std::int32_t, 2>& tool, const std::array<std::int32_t, 8>& configurable,
                   const std::array<std::int32_t, 2>& analog, const std::array<std::int32_t, 16>& euromap,
                   Level level) {
  apply(standard, level, [&](std::uint32_t i, bool high) { d.setStandardDigitalOutput(i, high); });
  apply(tool, level, [&](std::uint32_t i, bool high) { d.setToolDigitalOutput(i, high); });
  apply(configurable, level, [&](std::uint32_t i, bool high) { d.setConfigurableDigitalOutput(i, high); });
  apply(analog, level, [&](std::uint32_t i, bool high) { d.setStandardAnalogOutput(i, high ? 1.0 : 0.0); });
  // The narrowing loses nothing, as the index is at most 15.
  apply(euromap, level, [&](std::uint32_t i, bool high) { d.setEuromapOutput(static_cast<std::uint8_t>(i), high); });
}

}  // namespace

// Keep the argument order: standard and configurable arrays have the same type, as do tool and
// analog, so a swap would compile and drive the wrong outputs.
void RunStateDependentIO::applyRunningToDevice(dev::IRobotDevice& d) {
  applyToDevice(d, standardDigital_, toolDigital_, configurableDigital_, analog_, euromap_, runningLevel);
}

void RunStateDependentIO::applyNotRunningToDevice(dev::IRobotDevice& d) {
  applyToDevice(d, standardDigital_, toolDigital_, configurableDigital_, analog_, euromap_, notRunningLevel);
}

// Same level rule as in applyStaticToRegisters(); change both together, or registers and device
// outputs with equal modes will differ.
void RunStateDependentIO::applyStaticToDevice(dev::IRobotDevice& d) {
  auto level = [this](std::int32_t m) { return isStaticMode(m) ? (m == 2 ? 1 : 0) : -1; };
  applyToDevice(d, standardDigital_, toolDigital_, configurableDigital_, analog_, euromap_, level);
}

void RunStateDependentIO::applyPowerToDevice(dev::IRobotDevice& d, bool powered) {
  auto level = [powered](std::int32_t m) { return powerLevel(m, powered); };
  applyToDevice(d, standardDigital_, toolDigital_, configurableDigital_, analog_, euromap_, level);
}

bool RunStateDependentIO::isSafetyStopped(dev::IRobotDevice& device) {
  return device.getSafetyStopAccessor().isFaultProtectiveStopOrViolation();
}

// Exactly one run-state step runs per call, then the power step. For example, with notRunning and
// programFailed set, a mode 5 output goes low, while a mode 6 output follows powered as in any
// other cycle.
void RunStateDependentIO::update(dev::IRobotDevice& device, IRunStateOutputRegisters* registers, bool notRunning,
                                 bool programFailed, bool powered) {
  // Running is tested first, so programFailed and the safety stop have no effect until notRunning
  // is set; a mode 3 output stays high up to then.
  if (!notRunning) {
    if (registers != nullptr) applyRunningToRegisters(*registers);
    applyRunningToDevice(device);
  } else if (programFailed || isSafetyStopped(device)) {
    // Reached for either cause; the device is asked about a safety stop only if the program has
    // not failed.
    if (registers != nullptr) applyStaticToRegisters(*registers);
    applyStaticToDevice(device);
  } else {
    if (registers != nullptr) applyNotRunningToRegisters(*registers);
    applyNotRunningToDevice(device);
  }
  // Done whatever the run state is, since modes 6 and 7 depend on the drives alone.
  if (registers != nullptr) applyPowerToRegisters(*registers, powered);
  applyPowerToDevice(device, powered);
}

// --- settings -------------------------------------------------------------------------------

bool RunStateDependentIO::setStandardDigitalOutputsLowWhenStopped(const std::vector<std::int32_t>& l) {
  // The template argument is the only bound on the listed indexes, so in each of these methods it
  // must match the array behind the setter. Going through the setter also keeps any override of it
  // in effect.
  return setListLow<STANDARD_DIGITAL_OUTPUTS>(*this, l, &RunStateDependentIO::setStandardDigitalOutputMode);
}
bool RunStateDependentIO::setBooleanRegistersLowWhenStopped(const std::vector<std::int32_t>& l) {
  return setListLow<BOOLEAN_REGISTERS>(*this, l, &RunStateDependentIO::setBooleanRegisterMode);
}
bool RunStateDependentIO::setToolDigitalOutputsLowWhenStopped(const std::vector<std::int32_t>& l) {
  return setListLow<TOOL_DIGITAL_OUTPUTS>(*this, l, &RunStateDependentIO::setToolDigitalOutputMode);
}
bool RunStateDependentIO::setConfigurableDigitalOutputsLowWhenStopped(const std::vector<std::int32_t>& l) {
  return setListLow<CONFIGURABLE_DIGITAL_OUTPUTS>(*this, l, &RunStateDependentIO::setConfigurableDigitalOutputMode);
}
bool RunStateDependentIO::setAnalogOutputsLowWhenStopped(const std::vector<std::int32_t>& l) {
  return setListLow<ANALOG_OUTPUTS>(*this, l, &RunStateDependentIO::setAnalogOutputMode);
}

std::int32_t RunStateDependentIO::setBooleanRegisterMode(std::int32_t i, std::int32_t m) {
  return store(booleanRegisters_, i, m);
}
std::int32_t RunStateDependentIO::setIntegerRegisterMode(std::int32_t i, std::int32_t m) {
  return store(integerRegisters_, i, m);
}
std::int32_t RunStateDependentIO::setDoubleRegisterMode(std::int32_t i, std::int32_t m) {
  return store(doubleRegisters_, i, m);
}
std::int32_t RunStateDependentIO::setStandardDigitalOutputMode(std::int32_t i, std::int32_t m) {
  return store(standardDigital_, i, m);
}
// Power modes are accepted by store() and then undone, so the caller gets 0 although the output
// ends up untouched by any step. Output 1 with mode 6 logs an error and holds mode 0; output 2
// returns -1 and logs nothing.
std::int32_t RunStateDependentIO::setToolDigitalOutputMode(std::int32_t i, std::int32_t m) {
  const std::int32_t result = store(toolDigital_, i, m);
  if (result == 0 && (m == 6 || m == 7)) {
    utility::log(utility::LOG_ERROR, "Tool digital output %i cannot be used as drive power indicator",
                 static_cast<int>(i));
    // Indexing with i is valid here because a result of 0 means store() accepted it.
    toolDigital_[static_cast<std::size_t>(i)] = 0;
  }
  return result;
}
std::int32_t RunStateDependentIO::setConfigurableDigitalOutputMode(std::int32_t i, std::int32_t m) {
  return store(configurableDigital_, i, m);
}
std::int32_t RunStateDependentIO::setAnalogOutputMode(std::int32_t i, std::int32_t m) { return store(analog_, i, m); }
std::int32_t RunStateDependentIO::setEuromapOutputMode(std::int32_t i, std::int32_t m) {
  return store(euromap_, i, m);
}

}  // namespace runtime
