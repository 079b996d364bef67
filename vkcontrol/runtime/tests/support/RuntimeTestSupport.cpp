// The shared test doubles' out-of-line constructors and destructors: the
// device doubles derive from a mock of some 250 operations, whose vtable and
// members are then compiled here once rather than in every test file.
#include "vkcontrol/runtime/tests/RuntimeTestSupport.h"

#include "vkcontrol/runtime/tests/EnvironmentTestSupport.h"
#include "vkcontrol/runtime/tests/RuntimeMachineTestSupport.h"

namespace runtimetest {

FakeRobotDevice::FakeRobotDevice() = default;
FakeRobotDevice::~FakeRobotDevice() = default;
ArmDevice::ArmDevice() = default;
ArmDevice::~ArmDevice() = default;

}  // namespace runtimetest

namespace machinetest {

MachineArm::MachineArm() { mode.raw = 3; }
MachineArm::~MachineArm() = default;

}  // namespace machinetest
