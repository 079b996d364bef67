// The device class tree: the world model each device owns and copies, the
// driver message queue of the arm's devices, and the extension interface.

#include <gtest/gtest.h>

#include <new>

#include <stdexcept>

#include "driverH5/dev/tests/MockRobotDevice.h"
#include "testsupport/TestEnvironment.h"
#include "vkcontrol/actin/exceptions/ActinExceptions.h"
#include "vkcontrol/actin/modules/ActinModuleCommon.h"
#include "vkcontrol/actin/modules/tests/WorldModelTestSupport.h"

namespace {

using Device = testing::NiceMock<dev::MockAbstractRobotDevice>;

// Sets a device's world model up as start-up does, with the named user
// frames.
void buildModel(dev::AbstractRobotDevice& device, std::initializer_list<const char*> frames) {
  actin::ActinWrapper& model = device.getWorldModel();
  actin::testing::setUpModel(model, vktest::confDir());
  for (const char* frame : frames)
    model.getWorldModelFrames().addFrame(model.getActinState().getJointPositions(), frame, math::Transform3d(),
                                         "world");
}

TEST(RobotDeviceTest, CopyWorldModelToMakesADeepCopyInTheOtherDevice) {
  Device source, target;
  buildModel(source, {"fixture", "part"});
  ASSERT_FALSE(target.getActinSetup().isSetUp());

  dev::IRobotDevice& device = source;
  device.copyWorldModelTo(target);
  EXPECT_TRUE(target.getActinSetup().isSetUp());
  EXPECT_TRUE(target.getWorldModelFrames().isFrame("part"));
  EXPECT_TRUE(target.getWorldModel() == source.getWorldModel());

  // Nothing is shared: later changes on either side stay there.
  source.getWorldModelFrames().addFrame(math::Vector6d(), "later", math::Transform3d(), "world");
  target.getWorldModel().impl().frameNames.erase(target.getWorldModel().impl().frameNames.begin());
  EXPECT_FALSE(target.getWorldModelFrames().isFrame("later"));
  EXPECT_TRUE(source.getWorldModelFrames().isFrame("fixture"));
  EXPECT_FALSE(target.getWorldModelFrames().isFrame("fixture"));
  EXPECT_NE(&target.getWorldModelFrames(), &source.getWorldModelFrames());

  // Copying onto itself changes nothing.
  source.copyWorldModelTo(source);
  EXPECT_TRUE(source.getWorldModelFrames().isFrame("later"));
}

TEST(RobotDeviceTest, CopyOfAModelThatIsNotSetUpThrowsAndLeavesTheTargetAsItWas) {
  Device empty, target;
  buildModel(target, {"kept"});
  EXPECT_THROW(empty.copyWorldModelTo(target), actin::exception::InternalActinException);
  EXPECT_TRUE(target.getActinSetup().isSetUp());
  EXPECT_TRUE(target.getWorldModelFrames().isFrame("kept"));
}

TEST(RobotDeviceTest, WorldModelAccessorsAnswerTheDevicesOwnWrapper) {
  Device device;
  const Device& constant = device;
  actin::ActinWrapper& model = device.getWorldModel();
  EXPECT_EQ(&device.getActinSetup(), &model.getActinSetup());
  EXPECT_EQ(&constant.getActinSetup(), &model.getActinSetup());
  EXPECT_EQ(&device.getActinState(), &model.getActinState());
  EXPECT_EQ(&constant.getActinState(), &model.getActinState());
  EXPECT_EQ(&device.getExternalAxesBus(), &model.getExternalAxesBus());
  EXPECT_EQ(&constant.getExternalAxesBus(), &model.getExternalAxesBus());
  EXPECT_EQ(&device.getAxisGroup(), &model.getAxisGroup());
  EXPECT_EQ(&constant.getAxisGroup(), &model.getAxisGroup());
  EXPECT_EQ(&device.getWorldModelFrames(), &model.getWorldModelFrames());
  EXPECT_EQ(&constant.getWorldModelFrames(), &model.getWorldModelFrames());
  EXPECT_EQ(&device.getWorldModelMassProperties(), &model.getWorldModelMassProperties());
  EXPECT_EQ(&constant.getWorldModelMassProperties(), &model.getWorldModelMassProperties());
}

TEST(RobotDeviceTest, DriverMessageQueueHolds256MessagesAndHandsThemOutInOrder) {
  testing::NiceMock<dev::MockRealRobotDevice> device;
  message::RobotDriverMessage out;
  EXPECT_FALSE(device.takeDriverMessage(out));
  for (uint32_t code = 0; code < dev::RealRobotDevice::kDriverMessageCapacity; ++code) {
    message::RobotDriverMessage m;
    m.setError(1000 + code, -1, 2, code, 1);
    ASSERT_TRUE(device.queueDriverMessage(m)) << code;
  }
  message::RobotDriverMessage dropped;
  dropped.setError(0, -1, 2, 999, 1);
  EXPECT_FALSE(device.queueDriverMessage(dropped));
  for (uint32_t code = 0; code < dev::RealRobotDevice::kDriverMessageCapacity; ++code) {
    ASSERT_TRUE(device.takeDriverMessage(out));
    EXPECT_EQ(out.getCode(), code);
    EXPECT_EQ(out.getTimestamp(), 1000u + code);
  }
  EXPECT_FALSE(device.takeDriverMessage(out));
  // Every slot went back to the pool.
  EXPECT_TRUE(device.queueDriverMessage(dropped));
}

// A device with the interface alone.
class BareDevice : public dev::IRobotDevice {
 public:
  VK_MOCK_ROBOT_DEVICE_OPERATIONS
  VK_MOCK_ROBOT_DEVICE_DEFAULTED_OPERATIONS
  VK_MOCK_ROBOT_DEVICE_WORLD_MODEL_OPERATIONS
};

TEST(RobotDeviceTest, ExtensionOfADevice) {
  Device device;
  dev::IRobotDevice& asDevice = device;
  EXPECT_EQ(&dev::extensionOf(asDevice), static_cast<dev::IRobotDeviceExtension*>(&device));
  EXPECT_FALSE(dev::extensionOf(asDevice).mountingCheckUnavailable());

  testing::NiceMock<dev::MockRobotDevice> mock;
  EXPECT_CALL(mock, isRealRobotConnected()).WillOnce(testing::Return(true));
  EXPECT_TRUE(dev::extensionOf(mock).isRealRobotConnected());

  BareDevice bare;
  EXPECT_THROW(dev::extensionOf(bare), std::logic_error);

  // The answer kept for a device is not handed to another one made at the
  // same address: one of another type without an extension is refused, one
  // of the same type gets its own.
  constexpr std::size_t kSize = sizeof(Device) > sizeof(BareDevice) ? sizeof(Device) : sizeof(BareDevice);
  alignas(alignof(Device) > alignof(BareDevice) ? alignof(Device) : alignof(BareDevice)) unsigned char place[kSize];
  auto* first = new (place) Device;
  EXPECT_EQ(&dev::extensionOf(*first), static_cast<dev::IRobotDeviceExtension*>(first));
  first->~Device();
  auto* other = new (place) BareDevice;
  EXPECT_THROW(dev::extensionOf(*other), std::logic_error);
  other->~BareDevice();
  auto* again = new (place) Device;
  EXPECT_EQ(&dev::extensionOf(*again), static_cast<dev::IRobotDeviceExtension*>(again));
  again->~Device();
}

}  // namespace

namespace {

TEST(RobotDeviceTest, JointValuesByTypeAreTheActualOnesForZeroAndTargetSetOneForOne) {
  using testing::Return;
  testing::StrictMock<dev::MockRobotDevice> device;
  math::Q actual, target;
  actual.setJoint(0, 0.5, 1);
  target.setJoint(0, 1.5, -1);
  const math::Vector6d actualSpeeds(std::array<double, 6>{1, 0, 0, 0, 0, 0});
  const math::Vector6d targetSpeeds(std::array<double, 6>{2, 0, 0, 0, 0, 0});
  EXPECT_CALL(device, getActualJointPositions()).WillOnce(Return(actual));
  EXPECT_CALL(device, getTargetJointPositions(1)).WillOnce(Return(target));
  EXPECT_CALL(device, getActualJointSpeeds()).WillOnce(Return(actualSpeeds));
  EXPECT_CALL(device, getTargetJointSpeeds(1)).WillOnce(Return(targetSpeeds));
  EXPECT_CALL(device, getActualJointAccelerations()).WillOnce(Return(actualSpeeds));
  EXPECT_CALL(device, getTargetJointAccelerations(1)).WillOnce(Return(targetSpeeds));
  EXPECT_EQ(device.getJointPositions(0), actual);
  EXPECT_EQ(device.getJointPositions(1), target);
  EXPECT_EQ(device.getJointSpeeds(0), actualSpeeds);
  EXPECT_EQ(device.getJointSpeeds(1), targetSpeeds);
  EXPECT_EQ(device.getJointAccelerations(0), actualSpeeds);
  EXPECT_EQ(device.getJointAccelerations(1), targetSpeeds);
  for (int bad : {-1, 2}) {
    EXPECT_EQ(vktest::thrownText<std::invalid_argument>([&] { device.getJointPositions(bad); }), "Invalid target type");
    EXPECT_EQ(vktest::thrownText<std::invalid_argument>([&] { device.getJointSpeeds(bad); }), "Invalid target type");
    EXPECT_EQ(vktest::thrownText<std::invalid_argument>([&] { device.getJointAccelerations(bad); }),
              "Invalid target type");
  }
}

}  // namespace
