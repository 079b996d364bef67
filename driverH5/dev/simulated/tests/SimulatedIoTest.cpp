// The I/O of both simulated devices: outputs read back from the next
// receive, inputs only as set, analog values in their domain's unit, ports
// out of range refused.

#include <gtest/gtest.h>

#include <functional>

#include "driverH5/dev/simulated/SimulationDevice.h"
#include "driverH5/dev/simulated/tests/SampleArmFixture.h"

namespace {

// Runs the check on the simulated arm and on the simulation device.
void onBothDevices(const std::function<void(dev::IRobotDevice&)>& check) {
  {
    // The trace adds the device name to failure messages. Both devices run the same check body, so
    // a failing line number alone would not tell which one broke.
    SCOPED_TRACE("RealRobotDeviceSim");
    simtest::SampleArm sample;
    check(*sample.arm);
  }
  {
    SCOPED_TRACE("SimulationDevice");
    // The sample is declared before the device because the device receives raw pointers to its
    // model, configuration and setup. Locals are destroyed in reverse order, so the device goes
    // first and never outlives what it was given.
    simtest::SampleConfiguration sample;
    dev::SimulationDevice device(sample.model.get(), &sample.configuration, &sample.configuration, {},
                                 sample.setup.get(), 0.002);
    check(device);
  }
}

TEST(SimulatedIo, DigitalOutputsLoopBackAtTheNextReceiveAndInputsReadAsSet) {
  onBothDevices([](dev::IRobotDevice& d) {
    using Set = int (dev::IRobotDevice::*)(unsigned, bool);
    using Get = int (dev::IRobotDevice::*)(unsigned);
    // Pointers to members let one loop drive the three port families through the same steps.
    // firstBit is where a family starts in the packed bit words: standard ports take bits 0 to 7,
    // configurable ports 8 to 15 and the two tool ports 16 and 17.
    const struct {
      const char* family;
      Set setOutput;
      Get getOutput;
      Set setInput;
      Get getInput;
      unsigned ports;
      unsigned firstBit;
    } families[] = {
        {"standard", &dev::IRobotDevice::setStandardDigitalOutput, &dev::IRobotDevice::getStandardDigitalOutput,
         &dev::IRobotDevice::setStandardDigitalInput, &dev::IRobotDevice::getStandardDigitalInput, 8, 0},
        {"configurable", &dev::IRobotDevice::setConfigurableDigitalOutput,
         &dev::IRobotDevice::getConfigurableDigitalOutput, &dev::IRobotDevice::setConfigurableDigitalInput,
         &dev::IRobotDevice::getConfigurableDigitalInput, 8, 8},
        {"tool", &dev::IRobotDevice::setToolDigitalOutput, &dev::IRobotDevice::getToolDigitalOutput,
         &dev::IRobotDevice::setToolDigitalInput, &dev::IRobotDevice::getToolDigitalInput, 2, 16},
    };
    for (const auto& f : families) {
      SCOPED_TRACE(f.family);
      // Outputs are exercised on the last port and inputs on port 0. The last port checks the
      // upper edge of the range, and keeping the two apart shows that an output does not turn up
      // as an input.
      const unsigned last = f.ports - 1;
      EXPECT_EQ((d.*f.setOutput)(last, true), 0);
      EXPECT_EQ((d.*f.getOutput)(last), 0);  // not before the next receive
      d.receive();
      EXPECT_EQ((d.*f.getOutput)(last), 1);
      // The shift binds tighter than the mask, so the family is moved down to bit 0 first and then
      // cut to its width. In the tool pass the word is 0x28080, with bits 7 and 15 left from the
      // earlier families: shifted by 16 it gives 2, and masked with 3 it is still 2, which is 1 <<
      // 1.
      EXPECT_EQ(d.getDigitalOutputBits() >> f.firstBit & ((1u << f.ports) - 1), 1u << last);
      // The inputs are never derived from the outputs.
      EXPECT_EQ((d.*f.getInput)(last), 0);
      EXPECT_EQ((d.*f.setInput)(0, true), 0);
      // An input reads back at once, with no receive in between, unlike the outputs above.
      EXPECT_EQ((d.*f.getInput)(0), 1);
      EXPECT_EQ(d.getDigitalInputBits() >> f.firstBit & 1u, 1u);
      // Ports out of range: refused, nothing changes.
      const uint32_t outputs = d.getDigitalOutputBits(), inputs = d.getDigitalInputBits();
      // f.ports is the first refused port, one past the last valid one. 0xFFFFFFFF would wrap to 0
      // if a range check added one to it.
      for (unsigned bad : {f.ports, 255u, 0xFFFFFFFFu}) {
        EXPECT_EQ((d.*f.setOutput)(bad, true), -1);
        EXPECT_EQ((d.*f.getOutput)(bad), -1);
        EXPECT_EQ((d.*f.setInput)(bad, true), -1);
        EXPECT_EQ((d.*f.getInput)(bad), -1);
      }
      // Outputs only show after a receive, so without this call a wrongly accepted write would
      // stay hidden from the two comparisons below.
      d.receive();
      EXPECT_EQ(d.getDigitalOutputBits(), outputs);
      EXPECT_EQ(d.getDigitalInputBits(), inputs);
    }
  });
}

TEST(SimulatedIo, OutputBitWordsSetAllThreeFamilies) {
  onBothDevices([](dev::IRobotDevice& d) {
    // 0x30001 has bits 0, 16 and 17 set: standard port 0 and both tool ports. The configurable
    // ports are covered by the all-ones word further down.
    d.setDigitalOutputBits(0x30001);
    EXPECT_EQ(d.getDigitalOutputBits(), 0u);
    d.receive();
    EXPECT_EQ(d.getDigitalOutputBits(), 0x30001u);
    EXPECT_EQ(d.getStandardDigitalOutput(0), 1);
    EXPECT_EQ(d.getToolDigitalOutput(0), 1);
    EXPECT_EQ(d.getToolDigitalOutput(1), 1);
    // Bits above the 18 ports are ignored.
    d.setDigitalOutputBits(0xFFFFFFFFu);
    d.receive();
    // 8 + 8 + 2 ports make 18 bits, and 18 ones are 0x3FFFF.
    EXPECT_EQ(d.getDigitalOutputBits(), 0x3FFFFu);
  });
}

TEST(SimulatedIo, AnalogOutputsReadInTheUnitOfTheirDomainAndInputsReadZero) {
  onBothDevices([](dev::IRobotDevice& d) {
    // The value is a fraction from 0 to 1 that the domain scales. Domain 0 spans 0.004 to 0.020,
    // so 0.5 reads 0.004 + 0.5 * 0.016 = 0.012. Domain 1 spans 0 to 10, so 0.5 reads 5.0.
    const struct {
      int domain;
      double value, reads;
    } cases[] = {{0, 0.5, 0.012}, {0, 0.0, 0.004}, {0, 1.0, 0.020}, {1, 0.5, 5.0}, {1, 1.0, 10.0}};
    for (unsigned port : {0u, 1u})
      for (const auto& c : cases) {
        // The domain is set before the value is read back because it decides the unit of the
        // reading. ASSERT_EQ returns from this lambda only, so a failure ends the check for one
        // device and the other still runs.
        ASSERT_EQ(d.setStandardAnalogOutputDomain(port, c.domain), 0);
        EXPECT_EQ(d.getAnalogOutputDomain(port), c.domain);
        ASSERT_EQ(d.setStandardAnalogOutput(port, c.value), 0);
        // No receive comes before this read: analog outputs take effect immediately, unlike the
        // digital ones.
        EXPECT_NEAR(d.getStandardAnalogOutput(port), c.reads, 1e-6) << port << " " << c.domain << " " << c.value;
      }
    // A domain change keeps the stored value, which then reads in the new
    // domain's unit; any non-zero domain is stored and reads in volts.
    const struct {
      int domain;
      double reads;
    } changes[] = {{1, 5.0}, {0, 0.012}, {2, 5.0}, {-1, 5.0}, {0, 0.012}};
    for (unsigned port : {0u, 1u}) {
      ASSERT_EQ(d.setStandardAnalogOutputDomain(port, 0), 0);
      ASSERT_EQ(d.setStandardAnalogOutput(port, 0.5), 0);
      // The value 0.5 is written once, before this loop, and only the domain changes inside it.
      // Reading 0.012 again after 5.0 shows that the conversion happens on reading and is not
      // written back into the stored value.
      for (const auto& c : changes) {
        EXPECT_EQ(d.setStandardAnalogOutputDomain(port, c.domain), 0);
        EXPECT_EQ(d.getAnalogOutputDomain(port), c.domain);
        EXPECT_NEAR(d.getStandardAnalogOutput(port), c.reads, 1e-6) << port << " domain " << c.domain;
      }
    }

    for (unsigned port : {0u, 1u})
      for (int domain : {1, 2, 0}) {
        EXPECT_EQ(d.setStandardAnalogInputDomain(port, domain), 0);
        EXPECT_EQ(d.setToolAnalogInputDomain(port, domain), 0);
        EXPECT_EQ(d.getStandardAnalogInputDomain(port), domain);
        EXPECT_EQ(d.getToolAnalogInputDomain(port), domain);
        EXPECT_EQ(d.getStandardAnalogInput(port), 0.0);
        EXPECT_EQ(d.getToolAnalogInput(port), 0.0);
      }
    // Out of range: refused, and read as 0.
    for (unsigned bad : {2u, 3u, 0xFFFFFFFFu}) {
      EXPECT_EQ(d.setStandardAnalogOutput(bad, 1.0), -1);
      EXPECT_EQ(d.getStandardAnalogOutput(bad), 0.0);
      EXPECT_EQ(d.setStandardAnalogInputDomain(bad, 1), -1);
      EXPECT_EQ(d.setToolAnalogInputDomain(bad, 1), -1);
      EXPECT_EQ(d.setStandardAnalogOutputDomain(bad, 1), -1);
      EXPECT_EQ(d.getStandardAnalogInputDomain(bad), 0);
      EXPECT_EQ(d.getToolAnalogInputDomain(bad), 0);
      // 0 is also a valid domain, so a caller cannot recognise a refused port from this reading;
      // the -1 of the setter is what tells.
      EXPECT_EQ(d.getAnalogOutputDomain(bad), 0);
      EXPECT_EQ(d.getStandardAnalogInput(bad), 0.0);
      EXPECT_EQ(d.getToolAnalogInput(bad), 0.0);
    }
  });
}

TEST(SimulatedIo, FlagsEuromapAndToolSettingsAreStoredWithinTheirRanges) {
  onBothDevices([](dev::IRobotDevice& d) {
    // Read before any setter runs, so these are the settings a new device starts with, as are the
    // two output modes below.
    EXPECT_EQ(d.getToolCommunicationSettings(), (dev::ToolCommunicationSettings{115200, 0, 1, 1.5f, 3.5f}));
    EXPECT_EQ(d.getToolDigitalOutputMode(0), 1);
    EXPECT_EQ(d.getToolDigitalOutputMode(1), 1);
    d.setToolDigitalOutputMode(1, 3);
    d.setToolDigitalOutputMode(2, 9);  // out of range: logged and ignored
    d.setToolDigitalOutputMode(255, 9);
    EXPECT_EQ(d.getToolDigitalOutputMode(1), 3);
    // The mode getter answers -1 for a port out of range, whereas the flag and analog getters
    // answer 0.
    EXPECT_EQ(d.getToolDigitalOutputMode(2), -1);
    d.setToolVoltage(24);
    EXPECT_EQ(d.getToolVoltage(), 24);

    d.setFlag(31, 5);
    // 32 and -1 lie directly outside the valid indices 0 to 31, so they catch a bound that is off
    // by one at either end.
    for (int bad : {32, -1, 1000}) d.setFlag(bad, 7);
    EXPECT_EQ(d.getFlag(31), 5);
    for (int bad : {32, -1, 1000}) EXPECT_EQ(d.getFlag(bad), 0);

    d.setEuromapOutput(15, true);
    d.setEuromapOutput(3, true);
    // Clearing bit 3 must leave bit 15 alone; the exact comparison of the whole word below checks
    // both.
    d.setEuromapOutput(3, false);
    d.setEuromapOutput(32, true);  // no shift by 32 or more
    d.setEuromapOutput(200, true);
    // Some processors take a shift count modulo 32, so 32 would set bit 0 and 200 would set bit
    // 200 - 192 = 8. Comparing the whole word rules out both.
    EXPECT_EQ(d.getEuromapOutputBits(), 1u << 15);
    EXPECT_TRUE(d.getEuromapOutput(15));
    EXPECT_FALSE(d.getEuromapOutput(40));
    // The inputs stay 0 although outputs were written: there is no loop back from one to the
    // other.
    EXPECT_EQ(d.getEuromapInputBits(), 0u);
    EXPECT_FALSE(d.getEuromapInput(2));
  });
}

}  // namespace
