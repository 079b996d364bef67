// The conventions every device keeps, shown over a minimal concrete device
// whose I/O and target operations are written with the convention helpers
// the way the arm's devices write them.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <stdexcept>
#include <string>

#include "driverH5/dev/DeviceConstants.h"
#include "driverH5/dev/DeviceConventions.h"
#include "driverH5/dev/tests/MockRobotDevice.h"
#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"

namespace {

using dev::conventions::Port;
namespace conv = dev::conventions;

// A device whose I/O is a few arrays behind the convention helpers.
class PortDevice : public testing::NiceMock<dev::MockAbstractRobotDevice> {
 public:
  // Eight slots for the standard and configurable digital ports, two for each other family. The
  // lambdas below index these arrays without a check of their own, so the convention helper has to
  // refuse a bad port before it runs the lambda.
  std::array<bool, 8> standardOut{}, configurableOut{}, standardIn{}, configurableIn{};
  std::array<bool, 2> toolOut{}, toolIn{};
  std::array<double, 2> analogOut{}, analogIn{}, toolAnalogIn{};
  // Output domains start at 1 while the other two arrays start at 0, so a stray write of domain 0
  // to an output shows up in the refusal test. A toolInputMode of 0 reads back as domain 1.
  std::array<int, 2> analogOutDomain{1, 1}, analogInDomain{}, toolInputMode{};
  std::array<math::Q, 2> targetPositions;
  std::array<math::Vector6d, 2> targetSpeeds;
  int safetyMode = 1;
  conv::FlagTable flags;
  // Raised only in setStandardAnalogOutput, which lets a test tell whether a domain change went
  // through that setter and how often.
  int writesOfAnalogOut = 0;

  // The counter sits inside the lambda, so a refused port leaves both the count and the value as
  // they were.
  int setStandardAnalogOutput(unsigned port, double value) override {
    return conv::writePort(Port::StandardAnalog, port, [&] {
      ++writesOfAnalogOut;
      analogOut[port] = value;
    });
  }
  int setStandardAnalogInputDomain(unsigned port, int domain) override {
    return conv::writePortDomain(Port::StandardAnalog, port, domain, [&] { analogInDomain[port] = domain; });
  }
  // The stored mode is the domain inverted: 1 ^ 1 = 0 and 0 ^ 1 = 1. This holds only for 0 and 1;
  // a domain of 2 would be stored as 3, so the helper must refuse it before the lambda runs.
  int setToolAnalogInputDomain(unsigned port, int domain) override {
    return conv::writePortDomain(Port::ToolAnalog, port, domain, [&] { toolInputMode[port] = domain ^ 1; });
  }
  int getStandardAnalogInputDomain(unsigned port) override {
    return conv::readInputDomain("getStandardAnalogInputDomain", Port::StandardAnalog, port,
                                 [&] { return analogInDomain[port]; });
  }
  // The helper gets the whole device because it zeroes the output through the device's own
  // setStandardAnalogOutput; the lambda stores nothing but the new domain.
  int setStandardAnalogOutputDomain(unsigned port, int domain) override {
    return conv::changeAnalogOutputDomain(*this, port, domain, [&] { analogOutDomain[port] = domain; });
  }
  int getAnalogOutputDomain(unsigned port) override {
    return conv::readOutputDomain("getAnalogOutputDomain", Port::StandardAnalog, port,
                                  [&] { return analogOutDomain[port]; });
  }
  double getStandardAnalogInput(unsigned port) override {
    return conv::readAnalog("getStandardAnalogInput", Port::StandardAnalog, port, [&] { return analogIn[port]; });
  }
  double getStandardAnalogOutput(unsigned port) override {
    return conv::readAnalog("getStandardAnalogOutput", Port::StandardAnalog, port, [&] { return analogOut[port]; });
  }
  // 1 - mode undoes the ^ 1 of the setter for the values 0 and 1. The answer for a bad port comes
  // from the helper and is not inverted.
  int getToolAnalogInputDomain(unsigned port) override {
    return conv::readInputDomain("getToolAnalogInputDomain", Port::ToolAnalog, port,
                                 [&] { return 1 - toolInputMode[port]; });
  }
  double getToolAnalogInput(unsigned port) override {
    return conv::readAnalog("getToolAnalogInput", Port::ToolAnalog, port, [&] { return toolAnalogIn[port]; });
  }
  int setStandardDigitalOutput(unsigned port, bool level) override {
    return conv::writePort(Port::StandardDigital, port, [&] { standardOut[port] = level; });
  }
  int setToolDigitalOutput(unsigned port, bool level) override {
    return conv::writePort(Port::ToolDigital, port, [&] { toolOut[port] = level; });
  }
  int setConfigurableDigitalOutput(unsigned port, bool level) override {
    return conv::writePort(Port::ConfigurableDigital, port, [&] { configurableOut[port] = level; });
  }
  // The result is an int and not a bool, so that -1 for a bad port stays distinct from the levels
  // 0 and 1.
  int getStandardDigitalOutput(unsigned port) override {
    return conv::readDigital("getStandardDigitalOutput", Port::StandardDigital, port, [&] { return standardOut[port]; });
  }
  int getToolDigitalOutput(unsigned port) override {
    return conv::readDigital("getToolDigitalOutput", Port::ToolDigital, port, [&] { return toolOut[port]; });
  }
  int getConfigurableDigitalOutput(unsigned port) override {
    return conv::readDigital("getConfigurableDigitalOutput", Port::ConfigurableDigital, port,
                             [&] { return configurableOut[port]; });
  }
  int getStandardDigitalInput(unsigned port) override {
    return conv::readDigital("getStandardDigitalInput", Port::StandardDigital, port, [&] { return standardIn[port]; });
  }
  int getToolDigitalInput(unsigned port) override {
    return conv::readDigital("getToolDigitalInput", Port::ToolDigital, port, [&] { return toolIn[port]; });
  }
  int getConfigurableDigitalInput(unsigned port) override {
    return conv::readDigital("getConfigurableDigitalInput", Port::ConfigurableDigital, port,
                             [&] { return configurableIn[port]; });
  }
  // Tool digital output modes: the index is a tool digital port.
  void setToolDigitalOutputMode(uint8_t output, int mode) override {
    // Any non-zero mode raises the port's output level. A mode that slipped through for a refused
    // port would thus be visible in the digital output bits.
    conv::writeToolDigitalOutputMode(output, [&] { toolOut[output] = mode != 0; });
  }
  // The fixed 3 differs from the -1 of a refused port, and the mode last set plays no part in it.
  int getToolDigitalOutputMode(uint8_t output) override {
    return conv::readToolDigitalOutputMode(output, [&] { return 3; });
  }
  uint32_t getDigitalOutputBits() override {
    uint32_t bits = 0;
    // Standard port p lands on bit p, configurable port p on bit 8 + p, tool port p on bit 16 + p.
    // The bool is widened to uint32_t before the shift. With standard 7, configurable 1 and tool 1
    // on, the result is 0x80 | 0x200 | 0x20000 = 0x20280.
    for (unsigned p = 0; p < 8; ++p) bits |= uint32_t{standardOut[p]} << p | uint32_t{configurableOut[p]} << (8 + p);
    for (unsigned p = 0; p < 2; ++p) bits |= uint32_t{toolOut[p]} << (16 + p);
    return bits;
  }
  void setDigitalOutputBits(uint32_t bits) override { conv::setDigitalOutputBitsThrough(*this, bits); }
  math::Q getTargetJointPositions(int targetType) override {
    // The check throws and so must precede the cast: a target type of -1 cast to size_t would
    // become a huge index.
    conv::checkTargetType(targetType);
    return targetPositions[static_cast<size_t>(targetType)];
  }
  math::Vector6d getTargetJointSpeeds(int targetType) override {
    conv::checkTargetType(targetType);
    return targetSpeeds[static_cast<size_t>(targetType)];
  }
  int getSafetyMode() override { return safetyMode; }
  // The mode is fetched anew on each call, so a test may change safetyMode between calls without
  // building another device.
  int getReportedSafetyMode() override { return conv::reportedSafetyMode(getSafetyMode()); }
  void setFlag(int index, int32_t value) override { flags.set(index, value); }
  int32_t getFlag(int index) override { return flags.get(index); }
};

// The pointer refers to one static string that the next call overwrites, so compare or copy the
// text before calling again. The port is printed as unsigned: 4000000000 appears in full and not
// as a negative number.
const char* invalidPortLine(const std::string& operation, unsigned port) {
  static std::string line;
  line = "RealRobotDeviceH5::" + operation + ": Invalid portNo was specified (" + std::to_string(port) + ").";
  return line.c_str();
}

TEST(DeviceConventionsTest, GettersOfAPortOutOfRangeLogAndAnswerTheFamilysValue) {
  struct Case {
    const char* operation;
    unsigned port;
    // Returning double lets the int and the double getters share one table; the small values
    // expected here are exact in a double.
    std::function<double(PortDevice&, unsigned)> call;
    double expected;
  };
  // Input domains answer 0, the output domain answers 2, analog values 0.0, and digital levels and
  // the tool mode -1. The ports are the first one past each range, except 4000000000, which as a
  // 32-bit int would be negative and so slip under a check for the upper bound alone.
  const Case cases[] = {
      {"getStandardAnalogInputDomain", 2, [](PortDevice& d, unsigned p) { return d.getStandardAnalogInputDomain(p); }, 0},
      {"getAnalogOutputDomain", 2, [](PortDevice& d, unsigned p) { return d.getAnalogOutputDomain(p); }, 2},
      {"getToolAnalogInputDomain", 2, [](PortDevice& d, unsigned p) { return d.getToolAnalogInputDomain(p); }, 0},
      {"getStandardAnalogInput", 2, [](PortDevice& d, unsigned p) { return d.getStandardAnalogInput(p); }, 0.0},
      {"getStandardAnalogOutput", 2, [](PortDevice& d, unsigned p) { return d.getStandardAnalogOutput(p); }, 0.0},
      {"getToolAnalogInput", 2, [](PortDevice& d, unsigned p) { return d.getToolAnalogInput(p); }, 0.0},
      {"getStandardDigitalInput", 8, [](PortDevice& d, unsigned p) { return d.getStandardDigitalInput(p); }, -1},
      {"getConfigurableDigitalInput", 8, [](PortDevice& d, unsigned p) { return d.getConfigurableDigitalInput(p); }, -1},
      {"getToolDigitalInput", 2, [](PortDevice& d, unsigned p) { return d.getToolDigitalInput(p); }, -1},
      {"getStandardDigitalOutput", 8, [](PortDevice& d, unsigned p) { return d.getStandardDigitalOutput(p); }, -1},
      {"getConfigurableDigitalOutput", 4000000000u,
       [](PortDevice& d, unsigned p) { return d.getConfigurableDigitalOutput(p); }, -1},
      {"getToolDigitalOutput", 2, [](PortDevice& d, unsigned p) { return d.getToolDigitalOutput(p); }, -1},
      {"getToolDigitalOutputMode", 2,
       [](PortDevice& d, unsigned p) { return d.getToolDigitalOutputMode(static_cast<uint8_t>(p)); }, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    PortDevice device;
    // The capture has to exist before the call, or the line logged by the getter would be missed.
    utility::LogCapture capture;
    EXPECT_EQ(c.call(device, c.port), c.expected);
    // ASSERT and not EXPECT, because the next two checks read entry 0 and need it to exist.
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries()[0].level, utility::LOG_ERROR);
    EXPECT_EQ(capture.entries()[0].text, invalidPortLine(c.operation, c.port));
    // The highest valid port is read without a log.
    capture.clear();
    // Port 2 is the first invalid one of a two-port family, so 1 is its last valid port; the other
    // rows, 8 and 4000000000, belong to eight-port families ending at 7. A row with another
    // invalid port for a two-port family would need this choice extended.
    c.call(device, c.port == 2 ? 1 : 7);
    EXPECT_TRUE(capture.entries().empty());
  }
}

TEST(DeviceConventionsTest, SettersOutOfRangeRefuseWithoutALogAndChangeNothing) {
  struct Case {
    const char* what;
    std::function<int(PortDevice&)> call;
  };
  // Domain rows use a valid port with a bad domain, and port rows a valid value with a bad port,
  // so each row can be refused for one reason only.
  const Case cases[] = {
      {"standard digital port 8", [](PortDevice& d) { return d.setStandardDigitalOutput(8, true); }},
      {"configurable digital port 8", [](PortDevice& d) { return d.setConfigurableDigitalOutput(8, true); }},
      {"tool digital port 2", [](PortDevice& d) { return d.setToolDigitalOutput(2, true); }},
      {"analog output port 2", [](PortDevice& d) { return d.setStandardAnalogOutput(2, 0.5); }},
      {"analog input domain port 2", [](PortDevice& d) { return d.setStandardAnalogInputDomain(2, 1); }},
      {"analog input domain 2", [](PortDevice& d) { return d.setStandardAnalogInputDomain(0, 2); }},
      {"analog input domain -1", [](PortDevice& d) { return d.setStandardAnalogInputDomain(0, -1); }},
      {"tool input domain port 2", [](PortDevice& d) { return d.setToolAnalogInputDomain(2, 0); }},
      {"tool input domain 2", [](PortDevice& d) { return d.setToolAnalogInputDomain(1, 2); }},
      {"analog output domain port 2", [](PortDevice& d) { return d.setStandardAnalogOutputDomain(2, 0); }},
      {"analog output domain 2", [](PortDevice& d) { return d.setStandardAnalogOutputDomain(0, 2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PortDevice device;
    utility::LogCapture capture;
    EXPECT_EQ(c.call(device), -1);
    EXPECT_TRUE(capture.entries().empty());
    // One read covers the three digital arrays, since all their levels are packed into these bits.
    EXPECT_EQ(device.getDigitalOutputBits(), 0u);
    EXPECT_EQ(device.analogOut, (std::array<double, 2>{}));
    // The rows for this setter try to store 0 or 2, so an array still holding 1, 1 proves that
    // neither was written.
    EXPECT_EQ(device.analogOutDomain, (std::array<int, 2>{1, 1}));
    EXPECT_EQ(device.analogInDomain, (std::array<int, 2>{}));
    EXPECT_EQ(device.toolInputMode, (std::array<int, 2>{}));
  }
  // A tool digital output mode above 1 is refused too, but logged: its
  // setter has no result that would tell the caller.
  PortDevice device;
  utility::LogCapture capture;
  // Mode 1 would have raised a tool output level if the port had been accepted, so the zero bits
  // show that the write was dropped.
  device.setToolDigitalOutputMode(2, 1);
  EXPECT_EQ(device.getDigitalOutputBits(), 0u);
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 "RealRobotDeviceH5::setToolDigitalOutputMode: Invalid portNo was specified (2)."}));
}

TEST(DeviceConventionsTest, ToolAnalogInputDomainIsStoredInvertedAndReadBack) {
  PortDevice device;
  EXPECT_EQ(device.setToolAnalogInputDomain(0, 1), 0);
  // The raw mode is checked as well as the value read back: a setter and getter that both left out
  // the inversion would pass the round trip alone.
  EXPECT_EQ(device.toolInputMode[0], 0);
  EXPECT_EQ(device.getToolAnalogInputDomain(0), 1);
  // Modes start at 0, so port 1 is the one where the stored value really changes: domain 0 is kept
  // as 1 and read as 1 - 1 = 0.
  EXPECT_EQ(device.setToolAnalogInputDomain(1, 0), 0);
  EXPECT_EQ(device.getToolAnalogInputDomain(1), 0);
}

TEST(DeviceConventionsTest, AnalogOutputDomainChangeZeroesTheOutputFirst) {
  using testing::_;
  PortDevice device;
  // Both outputs start non-zero and unequal, so a value that is zeroed, or swapped between the
  // ports, can be seen.
  device.analogOut = {0.7, 0.3};
  // The same domain: nothing is written.
  EXPECT_EQ(device.setStandardAnalogOutputDomain(0, 1), 0);
  EXPECT_EQ(device.analogOut[0], 0.7);
  EXPECT_EQ(device.writesOfAnalogOut, 0);
  // Another domain: the value becomes 0, then the domain changes; the other
  // port is untouched.
  EXPECT_EQ(device.setStandardAnalogOutputDomain(0, 0), 0);
  EXPECT_EQ(device.analogOut[0], 0.0);
  EXPECT_EQ(device.analogOutDomain[0], 0);
  EXPECT_EQ(device.analogOut[1], 0.3);
  // Exactly one write in total: none for the unchanged domain and one for the real change. A
  // domain change that set the value behind the setter's back would leave this at 0.
  EXPECT_EQ(device.writesOfAnalogOut, 1);
}

TEST(DeviceConventionsTest, DigitalOutputBitsGoThroughTheDevicesOwnSetters) {
  // The strict mock fails on any call not expected below, and the sequence fixes the order:
  // standard ports, then configurable, then tool, each upwards from port 0.
  testing::StrictMock<dev::MockRobotDevice> device;
  testing::InSequence order;
  // Bits 0 and 7 standard, 9 configurable, 17 tool; bit 18 and above ignored.
  const uint32_t bits = (1u << 0) | (1u << 7) | (1u << 9) | (1u << 17) | (1u << 18) | (1u << 31);
  // Every port is expected exactly once, the low ones with false, so 8 + 8 + 2 = 18 calls are
  // needed even though only four of them raise an output. Bit 9 is configurable port 9 - 8 = 1 and
  // bit 17 is tool port 17 - 16 = 1.
  for (unsigned p = 0; p < 8; ++p) EXPECT_CALL(device, setStandardDigitalOutput(p, p == 0 || p == 7));
  for (unsigned p = 0; p < 8; ++p) EXPECT_CALL(device, setConfigurableDigitalOutput(p, p == 1));
  for (unsigned p = 0; p < 2; ++p) EXPECT_CALL(device, setToolDigitalOutput(p, p == 1));
  dev::conventions::setDigitalOutputBitsThrough(device, bits);

  PortDevice ports;
  ports.setDigitalOutputBits(bits);
  // The mask keeps the 18 bits that have a port. Bits 18 and 31 fall away, which leaves 0x1 + 0x80
  // + 0x200 + 0x20000 = 0x20281.
  EXPECT_EQ(ports.getDigitalOutputBits(), bits & 0x3FFFFu);
  // The same word built from the three groups: 0x81 stays in place, 0x02 moves up 8 bits to 0x200
  // and 0x2 moves up 16 bits to 0x20000.
  EXPECT_EQ(dev::conventions::digitalBits(0x81, 0x02, 0x2), bits & 0x3FFFFu);
}

TEST(DeviceConventionsTest, TargetTypeZeroAndOneSelectTheSetsAnythingElseThrows) {
  PortDevice device;
  // Positions are changed for type 1 only and speeds for type 0 only, so a getter that ignored the
  // type or mixed up the sets would fail below.
  device.targetPositions[1].setJoint(2, 1.25, 3);
  device.targetSpeeds[0][4] = -0.5;
  EXPECT_EQ(device.getTargetJointPositions(1).angles[2], 1.25);
  EXPECT_EQ(device.getTargetJointPositions(0), math::Q());
  EXPECT_EQ(device.getTargetJointSpeeds(0)[4], -0.5);
  // 2 is the first index past the two sets, and -1 checks the lower bound.
  for (int bad : {2, -1, 100}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(vktest::thrownText<std::invalid_argument>([&] { device.getTargetJointPositions(bad); }),
              "Invalid target type");
    EXPECT_EQ(vktest::thrownText<std::invalid_argument>([&] { device.getTargetJointSpeeds(bad); }),
              "Invalid target type");
  }
}

TEST(DeviceConventionsTest, ReportedSafetyModeFoldsTheFurtherSafeguardStops) {
  PortDevice device;
  // The range runs past the folded modes on both sides and covers the gaps between them: 14 is
  // reported as 5, while 15, 17, 20 and 21 come back unchanged, as does -1.
  for (int mode = -1; mode <= 30; ++mode) {
    SCOPED_TRACE(mode);
    device.safetyMode = mode;
    const bool folded = mode == 12 || mode == 13 || mode == 14 || mode == 16 || mode == 18 || mode == 19 ||
                        mode == 22 || mode == 23;
    EXPECT_EQ(device.getReportedSafetyMode(), folded ? 5 : mode);
  }
}

TEST(DeviceConventionsTest, FlagTableRefusesAnIndexOutsideItsSize) {
  PortDevice device;
  // 0 and 31 are the two ends of the table, so it holds 32 flags; a flag that was not set reads 0.
  device.setFlag(0, 11);
  device.setFlag(31, -5);
  EXPECT_EQ(device.getFlag(0), 11);
  EXPECT_EQ(device.getFlag(31), -5);
  EXPECT_EQ(device.getFlag(1), 0);
  // Started only after the valid accesses, so the lines compared below hold the four refusals
  // alone, in call order.
  utility::LogCapture capture;
  device.setFlag(32, 7);
  device.setFlag(-1, 7);
  EXPECT_EQ(device.getFlag(32), 0);
  EXPECT_EQ(device.getFlag(-1), 0);
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 "RealRobotDeviceH5::setFlag: Invalid flag index was specified (32).",
                                 "RealRobotDeviceH5::setFlag: Invalid flag index was specified (-1).",
                                 "RealRobotDeviceH5::getFlag: Invalid flag index was specified (32).",
                                 "RealRobotDeviceH5::getFlag: Invalid flag index was specified (-1).",
                             }));
  // The last valid flag is read once more to show that the refused write to index 32 was not
  // redirected into it.
  EXPECT_EQ(device.getFlag(31), -5);
}

TEST(DeviceConventionsTest, JointModeAndJointIndexRanges) {
  utility::LogCapture capture;
  // The result depends on the index, so 200 and 206 prove that the right index reached the reader.
  // For index 7 it would give 207, which cannot be confused with the fallback 245.
  auto modeOf = [](int index) { return 200 + index; };
  EXPECT_EQ(conv::readJointMode("getJointMode", 0, modeOf), 200);
  EXPECT_EQ(conv::readJointMode("getJointMode", 6, modeOf), 206);  // the tool
  EXPECT_TRUE(capture.entries().empty());
  EXPECT_EQ(conv::readJointMode("getJointMode", 7, modeOf), 245);
  EXPECT_EQ(conv::readJointMode("getJointMode", -1, modeOf), 245);
  // Joint indices end at 5, one lower than for the mode reader, which also accepts 6. The check
  // answers with a bool and writes the log line itself, under the operation name it is given.
  EXPECT_TRUE(conv::checkJointIndex("zeroJoint", 5));
  EXPECT_FALSE(conv::checkJointIndex("zeroJoint", 6));
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 "RealRobotDeviceH5::getJointMode: Invalid number of joints was specified (7).",
                                 "RealRobotDeviceH5::getJointMode: Invalid number of joints was specified (-1).",
                                 "RealRobotDeviceH5::zeroJoint: Invalid joint index was specified (6).",
                             }));
}

TEST(DeviceConventionsTest, SharedComputations) {
  // Only the first three components count: sqrt(9 + 16 + 144) = sqrt(169) = 13. The three values
  // of 100 would spoil the result if they were included.
  EXPECT_DOUBLE_EQ(conv::tcpForceScalar(math::Vector6d(std::array<double, 6>{3, 4, 12, 100, 100, 100})), 13.0);
  // All six products are summed with their sign: 1 + 2 + 3 + 4 + 5 - 6 = 9.
  EXPECT_DOUBLE_EQ(conv::tcpPower(math::Vector6d(std::array<double, 6>{1, 2, 3, 4, 5, 6}),
                                  math::Vector6d(std::array<double, 6>{1, 1, 1, 1, 1, -1})),
                   9.0);
  // Single precision product: 0.1f * 3.0f is not the double 0.3.
  EXPECT_EQ(conv::robotPower(0.1f, 3.0f), static_cast<double>(0.1f * 3.0f));
  // n cycles at 48 V and 1 A.
  double total = 0.0;
  // 500 cycles a second for 60 seconds, which makes 30000 cycles of 0.002 s each.
  const int cycles = 500 * 60;
  for (int i = 0; i < cycles; ++i) total += conv::cycleEnergyWh(conv::robotPower(48.0f, 1.0f));
  // The energy of many single cycles is added up, so rounding builds up and a tolerance is needed.
  // Both checks come to 0.8 Wh: the first from the cycle length, the second from the elapsed
  // minute alone.
  EXPECT_NEAR(total, cycles * 0.002 / 3600 * 48, 1e-12);
  EXPECT_NEAR(total, 48.0 / 60.0, 1e-9);  // one minute at 48 W
}

TEST(DeviceConventionsTest, ControlCycleConstantsAndMetricsFolder) {
  // Checked while compiling, so both functions must stay usable in constant expressions; 1 / 500
  // Hz gives the 0.002 s.
  static_assert(dev::getControlFrequency() == 500);
  static_assert(dev::getControlPeriod() == 0.002);
  EXPECT_EQ(dev::getControlPeriod(), safety::kControlPeriod);
  // Unset: "/tmp"; set, even to the empty text: the value as given.
  EXPECT_EQ(dev::metricsFolderFrom(nullptr), "/tmp/metrics");
  // The folder name is appended to whatever is given, so an empty text yields a path at the root,
  // while a null pointer falls back to the default.
  EXPECT_EQ(dev::metricsFolderFrom(""), "/metrics");
  EXPECT_EQ(dev::metricsFolderFrom("/var/vk"), "/var/vk/metrics");
  // The process-wide value comes from VKCONTROL_VARDIR, which every test
  // sets to its own folder.
  EXPECT_EQ(dev::getMetricsFolder(), dev::metricsFolderFrom(std::getenv("VKCONTROL_VARDIR")));
}

}  // namespace
