/*
 * Maps numbered bits and registers onto the robot device, the machine's bit registers and two sets
 * of values held here, the general-purpose registers and a latched clock. The public calls reduce
 * the address, serve what needs no device, and hand the rest to a private function whose
 * exceptions they turn into an illegal-address status. General-purpose registers exist twice:
 * writes and single reads use the live atomics, while readRegisters takes them from a snapshot
 * that publishSnapshot copies. That snapshot is guarded by a sequence number instead of a lock, so
 * the publishing thread never waits for readers, but there may be only one such thread.
 */
#include "vkcontrol/modbuscomm/ModbusPortMap.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <thread>

#include "driverH5/dev/IRobotDevice.h"
#include "driverH5/dev/IRobotDeviceExtension.h"
#include "driverH5/dev/IRobotMode.h"
#include "driverH5/dev/ISafetyStopAccessor.h"
#include "driverH5/dev/RealRobotDevice.h"
#include "utility/Log.h"
#include "vkcontrol/runtime/IRTDataFacilitator.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/startup/Version.h"
#include "vkcontrol/vada/GeneralPurposeRegisters.h"

namespace modbuscomm {

namespace {

// ADDRESS also answers for a missing device, a device call that threw and an output the device
// refused. VALUE is kept for register writes whose address is right but whose mode or voltage
// isn't accepted.
constexpr int DONE = IModbusPortMap::STATUS_DONE;
constexpr int ADDRESS = IModbusPortMap::STATUS_ILLEGAL_ADDRESS;
constexpr int VALUE = IModbusPortMap::STATUS_ILLEGAL_VALUE;

constexpr std::uint16_t GP_FIRST = IModbusPortMap::GENERAL_PURPOSE_REGISTER_BASE;
// The last valid address itself, hence the -1, as within() includes both ends.
constexpr std::uint16_t GP_LAST = GP_FIRST + IModbusPortMap::GENERAL_PURPOSE_REGISTER_COUNT - 1;

// Analog conversion factors: 65535 / 0.016 A and 65535 / 10 V.
constexpr double CURRENT_FACTOR = 4095937.5;
constexpr double VOLTAGE_FACTOR = 6553.5;

bool within(std::uint16_t a, std::uint16_t first, std::uint16_t last) { return a >= first && a <= last; }

// Addresses that differ by a multiple of the modulus name the same bit or register. Reads and
// writes both go through here, and the ranges further down assume a reduced address.
std::uint16_t reduce(std::uint16_t address) { return static_cast<std::uint16_t>(address % IModbusPortMap::ADDRESS_MODULUS); }

// The low 16 bits of an integer answer of the device.
std::int32_t low16(std::int64_t v) { return static_cast<std::uint16_t>(static_cast<std::uint64_t>(v) & 0xFFFFu); }

// Negative results come out in two's complement: -1.5 with a factor of 1000 gives 64036, which a
// client reads as -1500 when it takes the register as signed.
std::int32_t scaled(double value, double factor) { return ModbusPortMap::roundToRegister(value * factor); }

// Output words as the device reports them: standard outputs in bits 0-7,
// configurable in 8-15, tool in 16-17; the registers' layout puts the
// standard ones in bits 0-7 and the tool ones in bits 8-9.
std::int32_t standardAndTool(std::uint32_t bits) { return static_cast<std::int32_t>((bits & 0xFFu) | (((bits >> 16) & 3u) << 8)); }

// The outputs of a standard/tool mask (bits 0-7 standard, 8-9 tool): each
// named output is set by its own setter. Mode 0 sets them to `levels`, 1
// switches the named ones on, 2 off.
void setStandardAndTool(dev::IRobotDevice& device, std::uint16_t mask, std::uint16_t levels) {
  // Outputs outside the mask aren't touched. With mask 0x3FF and levels 0x005, standard outputs 0
  // and 2 go on and the other eight outputs off. They change one after another, so an exception
  // part way leaves the earlier ones changed.
  for (unsigned k = 0; k < 8; ++k)
    if (mask & (1u << k)) device.setStandardDigitalOutput(k, (levels & (1u << k)) != 0);
  for (unsigned k = 0; k < 2; ++k)
    if (mask & (1u << (8 + k))) device.setToolDigitalOutput(k, (levels & (1u << (8 + k))) != 0);
}

void setConfigurable(dev::IRobotDevice& device, std::uint16_t mask, std::uint16_t levels) {
  // Bit k of the mask stands for configurable output k, not for bit 8 + k as in the device's own
  // output word.
  for (unsigned k = 0; k < 8; ++k)
    if (mask & (1u << k)) device.setConfigurableDigitalOutput(k, (levels & (1u << k)) != 0);
}

}  // namespace

ModbusPortMap::ModbusPortMap(runtime::IRTDataFacilitator& machine) : machine_(machine) {
  // Relaxed order is enough, since no other thread can use the object before its constructor has
  // finished.
  for (auto& r : registers_) r.store(0, std::memory_order_relaxed);
  for (auto& c : clock_) c.store(0, std::memory_order_relaxed);
  for (auto& w : snapshotWords_) w.store(0, std::memory_order_relaxed);
}

ModbusPortMap::~ModbusPortMap() = default;

std::uint16_t ModbusPortMap::roundToRegister(double value) {
  // Rounding a NaN or an infinity to an integer has no defined result, so such readings become 0.
  if (!std::isfinite(value)) return 0;
  // Far beyond 16 bits the low bits carry no meaning; keep the conversion
  // defined.
  const double limited = value > 9.0e15 ? 9.0e15 : (value < -9.0e15 ? -9.0e15 : value);
  // Halves round away from zero and nothing saturates: -1.5 becomes -2 and reads 65534, while
  // 70000 wraps to 4464.
  return static_cast<std::uint16_t>(static_cast<std::uint64_t>(std::llround(limited)) & 0xFFFFu);
}

std::uint16_t ModbusPortMap::analogSIUnitToUINT16(double value, int domain) {
  if (domain == 0) {
    // Domain 0 maps 0.004-0.02 A onto the full 16 bits, so 0.008 A gives 16384. Values outside are
    // cut to the ends, because roundToRegister would wrap them.
    if (value < 0.004) return 0;
    if (value > 0.02) return 65535;
    // A NaN passes both comparisons above and becomes 0 in roundToRegister.
    return roundToRegister((value - 0.004) * CURRENT_FACTOR);
  }
  if (domain == 1) {
    // A NaN reading is no voltage: 0.
    if (!(value >= 0.0)) return 0;
    // 2 V gives 13107. The cut at 10 V keeps the result at 65535 or below, where it would
    // otherwise wrap to a small number.
    return roundToRegister((value < 10.0 ? value : 10.0) * VOLTAGE_FACTOR);
  }
  // An unknown domain isn't an error to the caller: the reading is 0 and the register read still
  // succeeds.
  utility::log(utility::LOG_ERROR, "analogSIUnitToUINT16 don't know the domain id %d", domain);
  return 0;
}

// ---- bits -----------------------------------------------------------------------------------

int ModbusPortMap::readBit(std::uint16_t address, bool& value) {
  std::uint16_t a = reduce(address);
  // Only the read functions apply this alias; writes use the reduced address as it is.
  if (a == ALIAS_OF_ZERO) a = 0;
  dev::IRobotDevice* device = machine_.getRobotDevice();
  if (device == nullptr) return ADDRESS;
  // Device calls may throw; caught here, the exception costs the client this one answer and
  // doesn't reach the caller.
  try {
    return readBitAt(*device, a, value);
  } catch (const std::exception& e) {
    utility::log(utility::LOG_ERROR, "ModbusPortMap: reading bit %u failed: %s", static_cast<unsigned>(a), e.what());
    return ADDRESS;
  }
}

int ModbusPortMap::readBitAt(dev::IRobotDevice& device, std::uint16_t a, bool& value) {
  // These are the machine's own bit registers, used for 300-427 and 500-627 below. They are
  // separate from registers_, which holds the 16-bit general-purpose registers.
  vada::GeneralPurposeRegisters& file = machine_.getRegisters();
  // Expects a reduced address. Gaps such as 10-15 and 26-63 end in the illegal-address branch, so
  // the switch-on and switch-off addresses that writeBitAt accepts can't be read back.
  if (within(a, 0, 7)) {
    value = device.getStandardDigitalInput(a) > 0;
  } else if (within(a, 8, 9)) {
    value = device.getToolDigitalInput(a - 8u) > 0;
  } else if (within(a, 16, 23)) {
    value = device.getStandardDigitalOutput(a - 16u) != 0;
  } else if (within(a, 24, 25)) {
    value = device.getToolDigitalOutput(a - 24u) > 0;
  } else if (within(a, 64, 95)) {
    value = device.getEuromapInput(static_cast<std::uint8_t>(a - 64u));
  } else if (within(a, 96, 127)) {
    value = device.getEuromapOutput(static_cast<std::uint8_t>(a - 96u));
  } else if (within(a, 128, 135)) {
    value = device.getConfigurableDigitalInput(a - 128u) > 0;
  } else if (within(a, 136, 143)) {
    value = device.getConfigurableDigitalOutput(a - 136u) > 0;
  } else if (a == 260) {
    value = device.getRobotMode().isPoweredOnOrArmActive();
  } else if (a == 261) {
    value = device.getSafetyStopAccessor().isProtectiveStopped();
  } else if (a == 262) {
    value = device.getSafetyStopAccessor().isThreePositionEnablingStopped();
  } else if (a == 263) {
    // True for exactly one control state; every other value of it reads as false.
    value = machine_.getEnvironment().getControlState() == 1;
  } else if (a == 264) {
    // The safety control board's status flag has no source on these
    // devices (the real-time output record reports it as 0 too).
    value = false;
  } else if (a == 265) {
    value = device.getSafetyStopAccessor().isStopped();
  } else if (within(a, 300, 427)) {
    value = file.getInputBit(a - 300u);
  } else if (within(a, 500, 627)) {
    // Output bits can be read here but have no branch in writeBitAt, so a client can change only
    // the input bits at 300-427.
    value = file.getOutputBit(a - 500u);
  } else {
    return ADDRESS;
  }
  return DONE;
}

int ModbusPortMap::writeBit(std::uint16_t address, std::uint8_t value) {
  const std::uint16_t a = reduce(address);
  dev::IRobotDevice* device = machine_.getRobotDevice();
  if (device == nullptr) return ADDRESS;
  try {
    // Any non-zero value counts as on.
    return writeBitAt(*device, a, value != 0);
  } catch (const std::exception& e) {
    utility::log(utility::LOG_ERROR, "ModbusPortMap: writing bit %u failed: %s", static_cast<unsigned>(a), e.what());
    return ADDRESS;
  }
}

int ModbusPortMap::writeBitAt(dev::IRobotDevice& device, std::uint16_t a, bool on) {
  // Outputs have three address groups: 16-25 take the written level, 32-41 switch on and 48-57
  // switch off. The last two ignore the value, so writing 0 to bit 34 still switches standard
  // output 2 on.
  if (within(a, 16, 23)) {
    device.setStandardDigitalOutput(a - 16u, on);
  } else if (within(a, 24, 25)) {
    device.setToolDigitalOutput(a - 24u, on);
  } else if (within(a, 32, 39)) {
    device.setStandardDigitalOutput(a - 32u, true);
  } else if (within(a, 40, 41)) {
    device.setToolDigitalOutput(a - 40u, true);
  } else if (within(a, 48, 55)) {
    device.setStandardDigitalOutput(a - 48u, false);
  } else if (within(a, 56, 57)) {
    device.setToolDigitalOutput(a - 56u, false);
  } else if (within(a, 136, 143)) {
    // The configurable outputs follow the same three-group pattern at 136, 144 and 152. Here the
    // setter's result is passed on: anything but 0 is answered as an illegal address.
    return device.setConfigurableDigitalOutput(a - 136u, on) == 0 ? DONE : ADDRESS;
  } else if (within(a, 144, 151)) {
    return device.setConfigurableDigitalOutput(a - 144u, true) == 0 ? DONE : ADDRESS;
  } else if (within(a, 152, 159)) {
    return device.setConfigurableDigitalOutput(a - 152u, false) == 0 ? DONE : ADDRESS;
  } else if (within(a, 300, 427)) {
    // The register file may refuse the write, which the client also sees as an illegal address.
    return machine_.getRegisters().trySetInputBit(a - 300u, on) ? DONE : ADDRESS;
  } else {
    return ADDRESS;
  }
  return DONE;
}

// ---- registers ------------------------------------------------------------------------------

int ModbusPortMap::readRegister(std::uint16_t address, std::int32_t& value) {
  std::uint16_t a = reduce(address);
  if (a == ALIAS_OF_ZERO) a = 0;
  // Served before the device is looked up, so these registers work without a device. The value is
  // the live one and may be newer than what readRegisters returns for the same address.
  if (within(a, GP_FIRST, GP_LAST)) {
    value = registers_[a - GP_FIRST].load(std::memory_order_relaxed);
    return DONE;
  }
  if (within(a, CLOCK_LATCH_REGISTER, CLOCK_LATCH_REGISTER + 5)) {
    // The latch register itself reads 0. The five after it hold milliseconds, seconds, minutes,
    // hours and days of the last latch, and 0 before the first one.
    value = a == CLOCK_LATCH_REGISTER ? 0 : clock_[a - CLOCK_LATCH_REGISTER - 1].load(std::memory_order_relaxed);
    return DONE;
  }
  dev::IRobotDevice* device = machine_.getRobotDevice();
  if (device == nullptr) return ADDRESS;
  try {
    return readRegisterAt(*device, a, value);
  } catch (const std::exception& e) {
    utility::log(utility::LOG_ERROR, "ModbusPortMap: reading register %u failed: %s", static_cast<unsigned>(a),
                 e.what());
    return ADDRESS;
  }
}

int ModbusPortMap::readRegisterAt(dev::IRobotDevice& device, std::uint16_t a, std::int32_t& value) {
  // The operations only an arm device has; other devices read 0 there, as
  // in the real-time output record.
  dev::RealRobotDevice* arm = dynamic_cast<dev::RealRobotDevice*>(&device);
  bool bit = false;
  // Registers 260-265 show the bits of the same numbers as 0 or 1. Going through readBitAt keeps
  // both views alike.
  if (within(a, 260, 265)) {
    const int status = readBitAt(device, a, bit);
    value = bit ? 1 : 0;
    return status;
  }
  switch (a) {
    case 0: value = standardAndTool(device.getDigitalInputBits()); return DONE;
    case 1: value = standardAndTool(device.getDigitalOutputBits()); return DONE;
    case 2:
    case 3: value = 0; return DONE;
    case 4:
    case 6: {
      // Value and domain registers alternate, two per port: 4 and 6 are the values of ports 0 and
      // 1, 5 and 7 their domains. The domain is read together with the value because it selects
      // the conversion.
      const unsigned port = (a - 4u) / 2u;
      value = analogSIUnitToUINT16(device.getStandardAnalogInput(port), device.getStandardAnalogInputDomain(port));
      return DONE;
    }
    case 5:
    case 7: value = low16(device.getStandardAnalogInputDomain((a - 5u) / 2u)); return DONE;
    case 8:
    case 10: {
      const unsigned port = (a - 8u) / 2u;
      value = analogSIUnitToUINT16(device.getToolAnalogInput(port), device.getToolAnalogInputDomain(port));
      return DONE;
    }
    case 9:
    case 11: value = low16(device.getToolAnalogInputDomain((a - 9u) / 2u)); return DONE;
    case 16:
    case 18: {
      const unsigned port = (a - 16u) / 2u;
      value = analogSIUnitToUINT16(device.getStandardAnalogOutput(port), device.getAnalogOutputDomain(port));
      return DONE;
    }
    case 17:
    case 19: value = low16(device.getAnalogOutputDomain((a - 17u) / 2u)); return DONE;
    case 20: value = low16(device.getToolOutputVoltage()); return DONE;
    // Tool inputs alone, moved down to bits 0-1; register 0 shows the same two in bits 8-9.
    case 21: value = static_cast<std::int32_t>((device.getDigitalInputBits() >> 16) & 3u); return DONE;
    case 22: value = static_cast<std::int32_t>((device.getDigitalOutputBits() >> 16) & 3u); return DONE;
    // The 32-bit input word takes two registers, low half first. Each half comes from its own
    // device call, so the two may stem from different moments.
    case 24: value = static_cast<std::int32_t>(device.getEuromapInputBits() & 0xFFFFu); return DONE;
    case 25: value = static_cast<std::int32_t>(device.getEuromapInputBits() >> 16); return DONE;
    case 26: value = static_cast<std::int32_t>(device.getEuromapOutputBits() & 0xFFFFu); return DONE;
    case 27: value = static_cast<std::int32_t>(device.getEuromapOutputBits() >> 16); return DONE;
    case 28: value = roundToRegister(std::trunc(dev::extensionOf(device).getEuromapVoltage()) * 1000.0); return DONE;
    case 29: value = roundToRegister(std::trunc(dev::extensionOf(device).getEuromapCurrent()) * 1000.0); return DONE;
    // The configurable inputs are bits 8-15 of the device word, the part that register 0 leaves
    // out.
    case 30: value = static_cast<std::int32_t>((device.getDigitalInputBits() >> 8) & 0xFFu); return DONE;
    case 31: value = static_cast<std::int32_t>((device.getDigitalOutputBits() >> 8) & 0xFFu); return DONE;
    case 32:
    case 33: value = 0; return DONE;
    case 256: value = low16(getMarketingVersionMajor()); return DONE;
    case 257: value = low16(getMarketingVersionMinor()); return DONE;
    case 258: value = low16(device.getRobotMode().getReportedRobotMode()); return DONE;
    case 266: value = low16(device.getSafetyMode()); return DONE;
    // A current of 1.25 reads as 1250; a device that isn't an arm reads 0 with a successful
    // status.
    case 450: value = arm != nullptr ? scaled(arm->getRobotCurrent(), 1000.0) : 0; return DONE;
    case 451: value = arm != nullptr ? scaled(arm->getIoCurrent(), 1000.0) : 0; return DONE;
    case 768: value = arm != nullptr ? low16(arm->getToolMode()) : 0; return DONE;
    case 769: value = arm != nullptr ? scaled(arm->getToolTemperature(), 1.0) : 0; return DONE;
    case 770: value = scaled(device.getToolOutputCurrent(), 1000.0); return DONE;
    default: break;
  }
  // Six consecutive registers for each quantity, one per joint, with gaps such as 276-279 left
  // illegal. An angle of -1.5708 is scaled to -1571 and reads 63965.
  if (within(a, 270, 275)) {
    value = scaled(device.getActualJointPositions().angles[a - 270u], 1000.0);
  } else if (within(a, 280, 285)) {
    value = scaled(device.getActualJointSpeeds()[a - 280u], 1000.0);
  } else if (within(a, 290, 295)) {
    value = arm != nullptr ? scaled(arm->getActualCurrents()[a - 290u], 1000.0) : 0;
  } else if (within(a, 300, 305)) {
    value = scaled(device.getJointTemperatures()[a - 300u], 1.0);
  } else if (within(a, 310, 315)) {
    value = arm != nullptr ? low16(arm->getJointMode(static_cast<int>(a - 310u))) : 0;
  } else if (within(a, 320, 325)) {
    // The whole turns belonging to the angles at 270-275; -1 reads 65535.
    value = low16(device.getActualJointPositions().revolutions[a - 320u]);
  } else if (within(a, 400, 402)) {
    // The first three pose elements use a factor of 10000 and the last three 1000, so 0.4567 reads
    // 4567 here, while 1.234 in the second group reads 1234.
    value = scaled(device.getActualTcpPose()[a - 400u], 10000.0);
  } else if (within(a, 403, 405)) {
    value = scaled(device.getActualTcpPose()[a - 400u], 1000.0);
  } else if (within(a, 410, 415)) {
    value = scaled(device.getActualTcpSpeed()[a - 410u], 1000.0);
  } else if (within(a, 420, 422)) {
    value = scaled(device.getTcp().toPose()[a - 420u], 1000.0);
  } else if (within(a, 423, 425)) {
    value = scaled(device.getTcp().toPose()[a - 420u], 1000.0);
  } else if (within(a, 426, 428)) {
    // The same three elements as at 420-422 with a ten times finer step: 0.1234 gives 1234 here
    // and 123 there.
    value = scaled(device.getTcp().toPose()[a - 426u], 10000.0);
  } else {
    return ADDRESS;
  }
  return DONE;
}

int ModbusPortMap::writeRegister(std::uint16_t address, std::int16_t value) {
  const std::uint16_t a = reduce(address);
  // Keeps the bit pattern, so -1 is handled as 65535 from here on and the range checks need no
  // test for negative values.
  const std::uint16_t v = static_cast<std::uint16_t>(value);
  if (within(a, GP_FIRST, GP_LAST)) {
    // A single read sees the value at once; readRegisters sees it only after the next
    // publishSnapshot.
    registers_[a - GP_FIRST].store(v, std::memory_order_relaxed);
    return DONE;
  }
  dev::IRobotDevice* device = machine_.getRobotDevice();
  if (device == nullptr) return ADDRESS;
  try {
    return writeRegisterAt(*device, a, v);
  } catch (const std::exception& e) {
    utility::log(utility::LOG_ERROR, "ModbusPortMap: writing register %u failed: %s", static_cast<unsigned>(a),
                 e.what());
    return ADDRESS;
  }
}

int ModbusPortMap::writeRegisterAt(dev::IRobotDevice& device, std::uint16_t a, std::uint16_t v) {
  switch (a) {
    // Register 1 sets all ten outputs to the written bits, 2 switches on and 3 switches off only
    // the ones whose bit is set. Writing 0x101 to register 2 switches on standard output 0 and
    // tool output 0 and leaves the rest alone.
    case 1: setStandardAndTool(device, 0x3FF, v); return DONE;
    case 2: setStandardAndTool(device, v & 0x3FFu, 0x3FF); return DONE;
    case 3: setStandardAndTool(device, v & 0x3FFu, 0); return DONE;
    case 5:
    // The device decides which modes it accepts; a result other than 0 is reported as an illegal
    // value.
    case 7: return device.setStandardAnalogInputMode((a - 5u) / 2u, v) == 0 ? DONE : VALUE;
    case 9:
    case 11: return device.setToolAnalogInputMode((a - 9u) / 2u, v) == 0 ? DONE : VALUE;
    // The device takes the output as a fraction of its range: 0 gives 0.0 and 65535 exactly 1.0.
    case 16:
    case 18: device.setStandardAnalogOutput((a - 16u) / 2u, v / 65535.0); return DONE;
    case 17:
    case 19:
      // Checked before the device is called, so a refused mode changes nothing.
      if (v > 1) return VALUE;
      device.setAnalogOutputMode((a - 17u) / 2u, v);
      return DONE;
    case 20:
      if (v != 0 && v != 12 && v != 24) return VALUE;
      device.setToolOutputVoltage(v);
      return DONE;
    // The mask 0x300 limits the write to the tool outputs, whose levels come from bits 0-1 of the
    // value. Writing 2 switches tool output 1 on and tool output 0 off.
    case 22: setStandardAndTool(device, 0x300, static_cast<std::uint16_t>((v & 3u) << 8)); return DONE;
    // Registers 31, 32 and 33 do for the configurable outputs what 1, 2 and 3 do for the standard
    // and tool ones: set all, switch on, switch off.
    case 31: setConfigurable(device, 0xFF, v); return DONE;
    case 32: setConfigurable(device, v & 0xFFu, 0xFF); return DONE;
    case 33: setConfigurable(device, v & 0xFFu, 0); return DONE;
    // The written value is ignored; the write itself takes the time. A client writes this register
    // first and then reads the five after it, which stay fixed until the next latch.
    case CLOCK_LATCH_REGISTER: latchClock(device.getTime()); return DONE;
    default: return ADDRESS;
  }
}

void ModbusPortMap::latchClock(double t) {
  // A clock that reads negative or not at all latches as 0.
  if (!std::isfinite(t) || t < 0.0) t = 0.0;
  // Keeps the conversion to an integer below defined for any finite time.
  if (t > 9.0e15) t = 9.0e15;
  const double whole = std::floor(t);
  const auto seconds = static_cast<std::uint64_t>(whole);
  // Cut off, not rounded, so the milliseconds don't run ahead of the seconds.
  const auto milliseconds = static_cast<std::uint64_t>((t - whole) * 1000.0);
  // A time of 93784.25 s gives 250 ms, 4 s, 3 min, 2 h and 1 day. The limit of 999 catches a
  // fraction so close to 1 that the multiplication rounds it up to 1000.
  const std::uint64_t parts[5] = {milliseconds > 999 ? 999 : milliseconds, seconds % 60, (seconds / 60) % 60,
                                  (seconds / 3600) % 24, seconds / 86400};
  for (int i = 0; i < 5; ++i) clock_[i].store(static_cast<std::uint16_t>(parts[i] & 0xFFFFu), std::memory_order_relaxed);
}

int ModbusPortMap::readRegisters(std::uint16_t start, std::uint16_t count,
                                 std::uint16_t (&values)[MAX_REGISTERS_PER_READ]) {
  // Refused before any element of values is written, since a larger count would run past the end
  // of the array.
  if (count > MAX_REGISTERS_PER_READ) return ADDRESS;
  // The snapshot is copied once for the whole request, at its first
  // general-purpose register, so every register of the request (and every
  // alias of one) comes from the same cycle.
  enum class Source { Undecided, Snapshot, None } source = Source::Undecided;
  std::uint16_t snapshot[GENERAL_PURPOSE_REGISTER_COUNT];
  int status = DONE;
  // Stops at the first register that fails; values read before it are already in the array, so the
  // caller has to go by the status.
  for (std::uint16_t i = 0; i < count && status == DONE; ++i) {
    // The cast wraps at 16 bits, so a request that runs past 65535 continues at 0.
    const auto address = static_cast<std::uint16_t>(start + i);
    // The general-purpose range is decided on the reduced address, as a
    // single read decides it.
    std::uint16_t reduced = reduce(address);
    if (reduced == ALIAS_OF_ZERO) reduced = 0;
    if (!within(reduced, GP_FIRST, GP_LAST)) {
      std::int32_t v = 0;
      // Gets the unreduced address because readRegister reduces it itself. These registers are
      // read from the device one by one and aren't part of the snapshot.
      status = readRegister(address, v);
      if (status == DONE) values[i] = static_cast<std::uint16_t>(static_cast<std::uint32_t>(v) & 0xFFFFu);
      continue;
    }
    // Both outcomes are remembered: a failed try isn't repeated either, so a publication in the
    // middle of a request can't fill just its later registers.
    if (source == Source::Undecided) source = readSnapshot(snapshot) ? Source::Snapshot : Source::None;
    // Before the first publication the caller's value stays.
    if (source == Source::Snapshot) values[i] = snapshot[reduced - GP_FIRST];
  }
  return status;
}

bool ModbusPortMap::readSnapshot(std::uint16_t (&out)[GENERAL_PURPOSE_REGISTER_COUNT]) const {
  std::uint64_t words[SNAPSHOT_WORDS];
  for (unsigned attempt = 0;; ++attempt) {
    // Acquire order pairs with the release store that ends a publication, so the words belonging
    // to this sequence number are visible once it has been read.
    const std::uint32_t before = snapshotSequence_.load(std::memory_order_acquire);
    if (before == 0) return false;
    // An odd number means that a copy is being written. Such an attempt is skipped and the loop
    // reads the sequence again.
    if ((before & 1u) == 0) {
      // Acquire loads: a word of a newer publication brings that
      // publication's odd sequence with it, so the check below sees it.
      for (unsigned k = 0; k < SNAPSHOT_WORDS; ++k) words[k] = snapshotWords_[k].load(std::memory_order_acquire);
      // An unchanged number proves that no publication began while the words were copied;
      // otherwise they may mix two cycles, and the copy is taken again.
      if (snapshotSequence_.load(std::memory_order_relaxed) == before) break;
    }
    // The cycle's copy takes well under a microsecond; a cycle thread put
    // aside in the middle of it gets the processor back.
    if (attempt % 64 == 63) std::this_thread::yield();
  }
  // Undoes the packing of publishSnapshot, lowest 16 bits first: register 5 is bits 16-31 of word
  // 1.
  for (unsigned k = 0; k < SNAPSHOT_WORDS; ++k)
    for (unsigned j = 0; j < 4; ++j) out[4 * k + j] = static_cast<std::uint16_t>(words[k] >> (16 * j));
  return true;
}

void ModbusPortMap::publishSnapshot() {
  // The cycle is the only writer.
  const std::uint32_t sequence = snapshotSequence_.load(std::memory_order_relaxed);
  // Makes the number odd before the first word changes, which tells readers to discard what they
  // copy from now on. Done after the words, it would let a torn copy pass as valid.
  snapshotSequence_.store(sequence + 1, std::memory_order_relaxed);
  for (unsigned k = 0; k < SNAPSHOT_WORDS; ++k) {
    std::uint64_t word = 0;
    // Reads the live registers while clients may be writing them; a value that arrives after its
    // register was read goes into the next snapshot.
    for (unsigned j = 0; j < 4; ++j)
      word |= static_cast<std::uint64_t>(registers_[4 * k + j].load(std::memory_order_relaxed)) << (16 * j);
    // Release stores: a reader that sees a new word also sees the odd sequence.
    snapshotWords_[k].store(word, std::memory_order_release);
  }
  // Skips 0, which stands for "never published", after a wrap-around.
  const std::uint32_t next = sequence + 2 == 0 ? 2 : sequence + 2;
  // Even again, and two higher than before, so a reader that began with the old number notices the
  // change. The release order makes all words visible to whoever reads this number.
  snapshotSequence_.store(next, std::memory_order_release);
}

}  // namespace modbuscomm
