// The shared test doubles' out-of-line members (see ForceControlTestDoubles.h).
#include "vkcontrol/motion_control/force_control/tests/ForceControlTestDoubles.h"

namespace forcetest {

FakeArmDevice::FakeArmDevice(const configuration::RobotKinematicModel& model) : model_(model) {}
FakeArmDevice::~FakeArmDevice() = default;
NiceFakeArmDevice::NiceFakeArmDevice(const configuration::RobotKinematicModel& model)
    : ::testing::NiceMock<FakeArmDevice>(model) {}
NiceFakeArmDevice::~NiceFakeArmDevice() = default;

}  // namespace forcetest
