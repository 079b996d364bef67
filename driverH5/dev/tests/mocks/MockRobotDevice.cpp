// The one place the device mocks' constructors, destructors and vtables are
// compiled (see ../MockRobotDevice.h).
#include "driverH5/dev/tests/MockRobotDevice.h"

namespace dev {

MockRobotDevice::MockRobotDevice() = default;
MockRobotDevice::~MockRobotDevice() = default;
MockAbstractRobotDevice::MockAbstractRobotDevice() = default;
MockAbstractRobotDevice::~MockAbstractRobotDevice() = default;
MockRealRobotDevice::MockRealRobotDevice() = default;
MockRealRobotDevice::~MockRealRobotDevice() = default;

}  // namespace dev

template class testing::NiceMock<dev::MockRobotDevice>;
template class testing::StrictMock<dev::MockRobotDevice>;
template class testing::NiceMock<dev::MockAbstractRobotDevice>;
template class testing::StrictMock<dev::MockAbstractRobotDevice>;
template class testing::NiceMock<dev::MockRealRobotDevice>;
template class testing::StrictMock<dev::MockRealRobotDevice>;
