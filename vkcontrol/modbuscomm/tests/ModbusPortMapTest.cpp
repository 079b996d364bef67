// The Modbus register map over a recording arm device: address aliases,
// the bit and register tables with their refusals, the analog conversion,
// the output registers that change only the outputs they name, the clock
// latch and the snapshot lag of multi-register reads.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "math/Q.h"
#include "utility/Log.h"
#include "vkcontrol/modbuscomm/ModbusPortMap.h"
#include "vkcontrol/runtime/ControlMode.h"
#include "vkcontrol/startup/Version.h"
#include "vkcontrol/vada/tests/VadaTestSupport.h"

namespace {

using modbuscomm::ModbusPortMap;
using ::testing::_;
using ::testing::Return;

class PortMapTest : public ::testing::Test {
 protected:
  dev::MockRealRobotDevice& device() { return arm.device; }
  // Reads one register and records a failure with the address if the map refuses it. The start
  // value of -1 differs from any 16-bit register value, so an untouched result is noticed as well.
  std::int32_t reg(std::uint16_t address) {
    std::int32_t v = -1;
    EXPECT_EQ(map.readRegister(address, v), 0) << address;
    return v;
  }

  // The order matters: the machine takes the arm's device and the map takes the machine, so each
  // must exist before the next and outlive it.
  vadatest::MockArm arm;
  vadatest::FakeMachine machine{&arm.device};
  ModbusPortMap map{machine};
};

TEST_F(PortMapTest, BitAddressesAliasModulo10000AndRefuseWhatTheyDoNotServe) {
  ON_CALL(device(), getStandardDigitalInput(0)).WillByDefault(Return(1));
  ON_CALL(device(), getStandardDigitalOutput(0)).WillByDefault(Return(1));
  ON_CALL(device(), getEuromapInput(31)).WillByDefault(Return(true));
  ON_CALL(device(), getConfigurableDigitalOutput(7)).WillByDefault(Return(1));
  machine.registers.trySetInputBit(127, true);
  machine.registers.setOutputBit(0, true);
  machine.environment.controlMode.mode = runtime::control_mode::FREEDRIVE;
  // Addresses count modulo 10000, so 10016 and 20016 both read standard output 0 like 16. 9999 is
  // a special alias of 0. Input-register bits start at 300, which puts bit 127 at 427, and
  // output-register bits start at 500.
  for (std::uint16_t address : {0, 9999, 16, 10016, 20016, 95, 143, 263, 427, 500}) {
    bool v = false;
    EXPECT_EQ(map.readBit(address, v), 0) << address;
    EXPECT_TRUE(v) << address;
  }
  // The result 2 is the Modbus exception for an illegal data address. 428 lies just past the last
  // input-register bit, and 9998 shows that 9999 is the one special case at the upper end.
  for (std::uint16_t address : {10, 26, 63, 160, 259, 266, 428, 499, 628, 9998}) {
    bool v = false;
    EXPECT_EQ(map.readBit(address, v), 2) << address;
  }
  // Inputs, status and output-register bits are read only; 9999 is never
  // written.
  for (std::uint16_t address : {0, 9, 64, 128, 260, 500, 9999, 58}) EXPECT_EQ(map.writeBit(address, 1), 2) << address;
}

TEST_F(PortMapTest, BitWritesSetSwitchOnAndSwitchOffWhateverTheValue) {
  ::testing::InSequence order;
  // The coil's number alone decides: coils from 32 switch on and coils from 48 switch off, so
  // writing 0 to coil 32 still switches output 0 on. Coil 25, by contrast, addresses tool output 1
  // directly.
  EXPECT_CALL(device(), setStandardDigitalOutput(0, true)).WillOnce(Return(0));  // coil 32, value 0
  EXPECT_CALL(device(), setStandardDigitalOutput(0, false)).WillOnce(Return(0));  // coil 48, value 1
  EXPECT_CALL(device(), setToolDigitalOutput(1, true)).WillOnce(Return(0));  // coil 25
  EXPECT_CALL(device(), setConfigurableDigitalOutput(2, true)).WillOnce(Return(0));  // coil 146
  EXPECT_CALL(device(), setConfigurableDigitalOutput(7, false)).WillOnce(Return(-1));  // coil 159, refused
  EXPECT_EQ(map.writeBit(32, 0), 0);
  // 10048 is coil 48 through the modulo alias, so the aliases hold for writes too.
  EXPECT_EQ(map.writeBit(10048, 1), 0);
  EXPECT_EQ(map.writeBit(25, 1), 0);
  EXPECT_EQ(map.writeBit(146, 0), 0);
  EXPECT_EQ(map.writeBit(159, 1), 2) << "a refusing device answers 2";
  // 305 is input-register bit 5, which is writable here although it counts as an input for the
  // program side.
  EXPECT_EQ(map.writeBit(305, 1), 0);
  EXPECT_TRUE(machine.registers.getInputBit(5));
}

TEST_F(PortMapTest, OutputRegistersChangeOnlyTheOutputsTheyName) {
  // 0x0201: standard output 0 and tool output 1 on, every other standard
  // and tool output off; the configurable outputs are not touched.
  EXPECT_CALL(device(), setConfigurableDigitalOutput(_, _)).Times(0);
  EXPECT_CALL(device(), setStandardDigitalOutput(0, true));
  // Register 1 is a complete picture of the outputs: a zero bit is an order to switch off, so all
  // eight standard outputs get a call.
  for (unsigned k = 1; k < 8; ++k) EXPECT_CALL(device(), setStandardDigitalOutput(k, false));
  EXPECT_CALL(device(), setToolDigitalOutput(0, false));
  EXPECT_CALL(device(), setToolDigitalOutput(1, true));
  // 0x0201 has bits 0 and 9 set. The low byte holds the standard outputs and bits 8 and 9 the two
  // tool outputs.
  EXPECT_EQ(map.writeRegister(1, 0x0201), 0);
  ::testing::Mock::VerifyAndClearExpectations(&device());

  // Register 2 switches on, 3 off, only where a bit is set; 32/33 the same
  // for the configurable outputs.
  EXPECT_CALL(device(), setStandardDigitalOutput(_, _)).Times(0);
  EXPECT_CALL(device(), setToolDigitalOutput(1, false));
  EXPECT_CALL(device(), setConfigurableDigitalOutput(3, true));
  // 0x0200 is bit 9, tool output 1. In a register that switches off, a set bit means off and a
  // zero bit means no change.
  EXPECT_EQ(map.writeRegister(3, 0x0200), 0);
  EXPECT_EQ(map.writeRegister(32, 0x0008), 0);
}

TEST_F(PortMapTest, RegisterReadsOfDeviceStateAndTheirScaling) {
  // The device word has the standard inputs in bits 0 to 7, the configurable ones in 8 to 15 and
  // the tool inputs from 16. Register 0 joins standard and tool inputs to 0x3A5, and register 30
  // gets the configurable 0x02.
  ON_CALL(device(), getDigitalInputBits()).WillByDefault(Return(0x2A5u | (3u << 16)));  // std 0xA5, conf 0x02
  ON_CALL(device(), getDigitalOutputBits()).WillByDefault(Return(0x10001u));
  ON_CALL(device(), getEuromapInputBits()).WillByDefault(Return(0x12345678u));
  // Register 28 gives 23000 for 23.9: the fraction is dropped before the scaling by 1000.
  ON_CALL(device(), getEuromapVoltage()).WillByDefault(Return(23.9));
  ON_CALL(device(), getToolVoltage()).WillByDefault(Return(24));
  ON_CALL(device(), getSafetyMode()).WillByDefault(Return(3));
  math::Q q;
  // The second argument is the position within a turn and the third the number of whole turns,
  // which have registers of their own from 320.
  q.setJoint(0, 1.25, 0);
  q.setJoint(1, 0.0625, 0);
  q.setJoint(2, 0.0, -2);
  ON_CALL(device(), getActualJointPositions()).WillByDefault(Return(q));
  ON_CALL(device(), getActualTcpPose()).WillByDefault(Return(math::Vector6d{0.5, -0.03125, 0, -0.0625, 0, 0}));
  ON_CALL(device(), getActualCurrents()).WillByDefault(Return(math::Vector6d{1.5, 0, 0, 0, 0, 0}));
  ON_CALL(device(), getJointTemperatures()).WillByDefault(Return(math::Vector6d{0, 0, 0, 0, 0, 36.5}));
  // The version is global state, which registers 256 and 257 split into 5 and 11. It is set back
  // at the end so that other tests do not see it.
  setMarketingVersion("5.11.2");

  const struct {
    std::uint16_t address;
    std::int32_t value;
  } cases[] = {
      {0, 0xA5 | (3 << 8)}, {9999, 0xA5 | (3 << 8)}, {1, 0x101}, {2, 0}, {21, 3}, {22, 1}, {30, 2},
      {24, 0x5678}, {25, 0x1234}, {28, 23000}, {20, 24}, {266, 3}, {256, 5}, {257, 11},
      {270, 1250}, {271, 63},       // 62.5 mrad rounds away from zero
      {322, 0xFFFE},                 // -2 revolutions in two's complement
      {400, 5000}, {401, 65536 - 313},  // -312.5 tenths of a millimetre round to -313
      {403, 65536 - 63}, {290, 1500}, {305, 37}, {2048, 0},
  };
  // Negative values arrive as unsigned 16-bit numbers. -0.0625 in the pose becomes -62.5, rounds
  // away from zero to -63 and reads as 65473.
  for (const auto& c : cases) EXPECT_EQ(reg(c.address), c.value) << c.address;
  for (std::uint16_t address : {12, 23, 34, 127, 259, 267, 326, 429, 452, 771, 2047, 2054, 9998}) {
    std::int32_t v = 0;
    EXPECT_EQ(map.readRegister(address, v), 2) << address;
  }
  setMarketingVersion("0.0.0");
}

TEST_F(PortMapTest, AnalogConversionAndTheRefusedSettings) {
  const struct {
    double value;
    int domain;
    std::uint16_t expected;
  } cases[] = {{0.012, 0, 32768}, {0.003, 0, 0}, {0.025, 0, 65535}, {0.004, 0, 0},
               {5.0, 1, 32768},   {-1.0, 1, 0},  {12.0, 1, 65535}, {std::nan(""), 1, 0}};
  // Domain 0 is 4 to 20 mA and domain 1 is 0 to 10 V, each spread over 0 to 65535. 12 mA is (0.012
  // - 0.004) / 0.016 = 0.5 of the range, and 32767.5 rounds up to 32768. Values outside the range
  // are held at its ends, and a NaN gives 0.
  for (const auto& c : cases)
    EXPECT_EQ(ModbusPortMap::analogSIUnitToUINT16(c.value, c.domain), c.expected) << c.value << " " << c.domain;
  {
    utility::LogCapture log;
    // An unknown domain is not an error to the caller: it gets 0, and the log names the domain.
    EXPECT_EQ(ModbusPortMap::analogSIUnitToUINT16(5.0, 2), 0);
    EXPECT_TRUE(log.contains("analogSIUnitToUINT16 don't know the domain id 2"));
  }
  ON_CALL(device(), getStandardAnalogInput(1)).WillByDefault(Return(0.012));
  ON_CALL(device(), getStandardAnalogInputDomain(1)).WillByDefault(Return(0));
  EXPECT_EQ(reg(6), 32768);

  EXPECT_CALL(device(), setToolVoltage(12));
  EXPECT_EQ(map.writeRegister(20, 12), 0);
  // The result 3 is the Modbus exception for an illegal data value: the register exists but does
  // not take this setting. An address that cannot be written gives 2, as the last two checks show.
  EXPECT_EQ(map.writeRegister(20, 5), 3);
  EXPECT_EQ(map.writeRegister(17, 2), 3);
  EXPECT_CALL(device(), setStandardAnalogInputDomain(1, 7)).WillOnce(Return(-1));
  EXPECT_EQ(map.writeRegister(7, 7), 3) << "a domain the device refuses";
  EXPECT_CALL(device(), setStandardAnalogOutput(0, 1.0));
  // The parameter is a signed 16-bit value, so 0xFFFF arrives as -1. It must be read as 65535,
  // which is the fraction 1.0.
  EXPECT_EQ(map.writeRegister(16, -1), 0) << "0xFFFF is the whole range";
  EXPECT_EQ(map.writeRegister(0, 1), 2);
  // 9999 reads as register 0 but is refused for writing, just like 0 itself.
  EXPECT_EQ(map.writeRegister(9999, 1), 2);
}

TEST_F(PortMapTest, TheClockLatchSplitsTheControllerTime) {
  // 1 day, 2 h, 3 min, 4.125 s.
  ON_CALL(device(), getTime()).WillByDefault(Return(86400.0 + 7200.0 + 180.0 + 4.125));
  for (std::uint16_t a = 2049; a <= 2053; ++a) EXPECT_EQ(reg(a), 0) << "not latched yet";
  // The value written does not matter; the write itself takes the time. The parts then stay fixed,
  // so a client can read them one by one without a carry between two reads.
  EXPECT_EQ(map.writeRegister(2048, 77), 0);
  // The parts run from the smallest unit up: milliseconds, seconds, minutes, hours, days. The
  // register that triggers the latch still reads 0.
  EXPECT_EQ(reg(2049), 125);
  EXPECT_EQ(reg(2050), 4);
  EXPECT_EQ(reg(2051), 3);
  EXPECT_EQ(reg(2052), 2);
  EXPECT_EQ(reg(2053), 1);
  EXPECT_EQ(reg(2048), 0);
}

// Several clients at once: each reply is one cycle's registers, while the
// writer goes on writing the registers one by one and publishing a snapshot
// after each whole round.
TEST_F(PortMapTest, ConcurrentMultiRegisterReadsEachSeeOneCycle) {
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> reads{0};
  std::thread writer([&] {
    // The counter runs from 1 to 30000 and starts over, so it stays positive in 16 bits. Within a
    // round all 100 registers get the same number, which makes any mixture of two rounds visible
    // as unequal values.
    for (std::int16_t c = 1; !done.load(); c = static_cast<std::int16_t>(c % 30000 + 1)) {
      for (std::uint16_t i = 0; i < 100; ++i) EXPECT_EQ(map.writeRegister(static_cast<std::uint16_t>(128 + i), c), 0);
      map.publishSnapshot();
    }
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      // Zeroed so that a read before the first snapshot, which leaves the buffer as it is, still
      // yields equal values.
      std::uint16_t values[125] = {};
      for (int k = 0; k < 20000; ++k) {
        // One reader goes through the alias 10128, so aliased and direct reads are tested against
        // the same writer.
        ASSERT_EQ(map.readRegisters(r == 1 ? 10128 : 128, 100, values), 0);
        if (std::any_of(values, values + 100, [&](std::uint16_t v) { return v != values[0]; })) ++torn;
        ++reads;
      }
    });
  }
  // The readers are joined before the writer is told to stop, so writes and snapshots go on for as
  // long as anyone reads.
  for (auto& reader : readers) reader.join();
  done.store(true);
  writer.join();
  EXPECT_EQ(reads.load(), 60000);
  EXPECT_EQ(torn.load(), 0) << "replies that mix two rounds of writes";
}

TEST_F(PortMapTest, MultiRegisterReadsSeeTheSnapshotOfTheLastCycle) {
  std::uint16_t values[125] = {};
  EXPECT_EQ(map.readRegisters(100, 30, values), 2) << "address 100 is not served";
  // 125 registers is the most that one Modbus read may ask for, and also the size of this buffer.
  EXPECT_EQ(map.readRegisters(128, 126, values), 2) << "more than 125";

  EXPECT_EQ(map.writeRegister(200, static_cast<std::int16_t>(0xFFFF)), 0);
  EXPECT_EQ(reg(200), 0xFFFF) << "single reads see the live register";
  EXPECT_EQ(reg(10200), 0xFFFF);
  EXPECT_EQ(map.readRegisters(128, 125, values), 0);
  // Index 72 is register 200, as the block starts at 128.
  EXPECT_EQ(values[72], 0) << "no snapshot yet: the caller's value stays";
  map.publishSnapshot();
  EXPECT_EQ(map.writeRegister(200, 5), 0);
  EXPECT_EQ(map.readRegisters(128, 125, values), 0);
  EXPECT_EQ(values[72], 0xFFFF) << "the previous cycle's value until the next snapshot";
  map.publishSnapshot();
  // The read starts at 199, so register 200 is at index 1.
  EXPECT_EQ(map.readRegisters(199, 2, values), 0);
  EXPECT_EQ(values[1], 5);
  // The aliases of 128-255 read the same snapshot: one register never reads
  // two values within one cycle.
  EXPECT_EQ(map.writeRegister(201, 9), 0);
  EXPECT_EQ(map.readRegisters(10200, 2, values), 0);
  EXPECT_EQ(values[0], 5);
  EXPECT_EQ(values[1], 0) << "the snapshot, as a read of 200-201 sees it";
  EXPECT_EQ(map.readRegisters(200, 2, values), 0);
  EXPECT_EQ(values[1], 0);
  map.publishSnapshot();
  EXPECT_EQ(map.readRegisters(20200, 2, values), 0);
  // After the snapshot the pending 9 appears, this time through the alias at 20200.
  EXPECT_EQ(values[1], 9);
  // Registers around the block are read one by one, in address order.
  EXPECT_EQ(map.readRegisters(2048, 3, values), 0);
  // Register 2048 itself reads 0, in a block as in a single read.
  EXPECT_EQ(values[0], 0);
}

}  // namespace
