#include "vkcontrol/motion_control/MotionFilterBlock.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "utility/Log.h"
#include "vkcontrol/configuration/ParametersConfig.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/kinematics/tests/TestArm.h"
#include "vkcontrol/motion_control/InputShaper.h"
#include "vkcontrol/motion_control/MovingAverageMotionFilter.h"
#include "vkcontrol/motion_control/TvistFilter.h"
#include "vkcontrol/motion_control/tests/FilterTestSupport.h"

namespace {

using filtertest::closeTo;
using filtertest::joints;
using motion_control::avd::MotionFilterBlock;

constexpr double kDt = 0.002;
const char* const kNoMap = "No dynamics map for robot type.";
const math::Q kQ0 = joints(0.3, -1.1, 1.2, -0.4, 1.5, 0.7);
const math::Transform3d kTcp = filtertest::pose(0.0, 0.0, 0.12, 0.0, 0.0, 0.4);

class MotionFilterBlockTest : public ::testing::Test {
 protected:
  MotionFilterBlock block(uint32_t robotType) {
    return MotionFilterBlock(kDt, *arm.dynamics, configuration::getParametersConfigForRobotType(robotType),
                             *arm.model);
  }
  std::unique_ptr<MotionFilterBlock> make(uint32_t robotType) {
    return std::make_unique<MotionFilterBlock>(kDt, *arm.dynamics,
                                               configuration::getParametersConfigForRobotType(robotType), *arm.model);
  }
  math::Transform3d startPose() { return kinematics::forwardKinematics(kQ0, kTcp, arm.model->getCalibratedLinks()); }

  kintest::TestArm arm;
};

// The robot types with a map get a two-mode twist filter pair; the others
// none, silently.
TEST_F(MotionFilterBlockTest, DefaultFiltersFromTheParameterMap) {
  for (uint32_t type = 1; type <= 9; ++type) {
    utility::LogCapture capture;
    auto b = make(type);
    const bool hasMap = type == 1 || type == 2 || type == 3 || type == 7;
    EXPECT_EQ(b->hasDynamicsMap(), hasMap) << type;
    EXPECT_EQ(b->getNumberOfCartesianFilters(), 0);
    b->reset(math::Q(), math::Transform3d());
    ASSERT_EQ(b->getNumberOfCartesianFilters(), hasMap ? 1 : 0) << type;
    ASSERT_EQ(b->getNumberOfJointFilters(), hasMap ? 1 : 0) << type;
    EXPECT_TRUE(capture.lines().empty()) << type;
    if (!hasMap) continue;
    auto* joint = dynamic_cast<motion_control::avd::TwoModeTvistFilter<math::Q>*>(&b->getJointFilter(0));
    auto* cart = dynamic_cast<motion_control::avd::TwoModeTvistFilter<math::Transform3d>*>(&b->getCartesianFilter(0));
    ASSERT_NE(joint, nullptr);
    ASSERT_NE(cart, nullptr);
    EXPECT_EQ(joint->getModeOffset(), 0.0);
    EXPECT_EQ(joint->getModel().getDynamicsMap(), configuration::getParametersConfigForRobotType(type).dynamicsMap);
    EXPECT_FALSE(b->isEnabled());  // the start-up reset ignores the switch
  }
}

TEST_F(MotionFilterBlockTest, FilterTypesAndTheirParameters) {
  MotionFilterBlock b = block(1);
  b.addFilter(kQ0, kTcp, motion_control::avd::INPUT_SHAPER, 10.0, 0.1, 0.0);
  b.addFilter(kQ0, kTcp, motion_control::avd::INPUT_SHAPER, 8.0, 0.0, 0.0);
  b.addFilter(kQ0, kTcp, motion_control::avd::MOVING_AVERAGE, 0.0, 0.0, 0.01);
  b.addFilter(kQ0, kTcp, motion_control::avd::TVIST, 0.0, 0.0, 0.0);
  b.addFilter(kQ0, kTcp, 7, 1.0, 1.0, 1.0);
  ASSERT_EQ(b.getNumberOfCartesianFilters(), 4);
  ASSERT_EQ(b.getNumberOfJointFilters(), 4);

  struct Expected {
    int32_t capacity;
    double filterTime;
  };
  const Expected expected[] = {{30, 0.05}, {36, 0.0625}, {5, 0.01}, {1, 0.0}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(b.getJointFilter(i).getCapacity(), expected[i].capacity) << i;
    EXPECT_EQ(b.getCartesianFilter(i).getCapacity(), expected[i].capacity) << i;
    EXPECT_EQ(b.getJointFilter(i).getCycleTime(), kDt);
    // Every filter starts at q0 and its forward kinematics with the TCP.
    EXPECT_TRUE(closeTo(b.getJointFilter(i).getHistory().at(0), kQ0, 0.0)) << i;
    EXPECT_TRUE(closeTo(b.getCartesianFilter(i).getHistory().at(0), startPose(), 0.0)) << i;
  }
  for (int i = 0; i < 2; ++i) {
    auto* shaper = dynamic_cast<motion_control::avd::InputShaper<math::Transform3d>*>(&b.getCartesianFilter(i));
    ASSERT_NE(shaper, nullptr);
    EXPECT_NEAR(shaper->getFilterTime(), expected[i].filterTime, 1e-15);
    EXPECT_EQ(shaper->getDamping(), i == 0 ? 0.1 : 0.0);
    EXPECT_NE(dynamic_cast<motion_control::avd::InputShaper<math::Q>*>(&b.getJointFilter(i)), nullptr);
  }
  EXPECT_NE(dynamic_cast<common_filters::motion::MovingAverageMotionFilter<math::Q>*>(&b.getJointFilter(2)), nullptr);
  EXPECT_NE(dynamic_cast<motion_control::avd::TvistFilter<math::Transform3d>*>(&b.getCartesianFilter(3)), nullptr);

  b.clearFilters();
  EXPECT_EQ(b.getNumberOfCartesianFilters(), 0);
  EXPECT_EQ(b.getNumberOfJointFilters(), 0);
  b.addFilter(kQ0, kTcp, motion_control::avd::MOVING_AVERAGE, 0.0, 0.0, 0.01);
  b.resetFiltersToDefault(kQ0, kTcp);
  EXPECT_EQ(b.getNumberOfCartesianFilters(), 1);
  EXPECT_EQ(b.getNumberOfJointFilters(), 1);
}

TEST_F(MotionFilterBlockTest, RefusedFiltersLeaveTheListsUnchanged) {
  MotionFilterBlock none = block(5);
  for (int32_t type : {motion_control::avd::TVIST, motion_control::avd::TWO_MODE_TVIST}) {
    utility::LogCapture capture;
    none.addFilter(kQ0, kTcp, type, 0.0, 0.0, 0.0);
    EXPECT_EQ(capture.count(kNoMap), 1u) << type;
  }
  EXPECT_EQ(none.getNumberOfCartesianFilters(), 0);

  MotionFilterBlock b = block(1);
  b.addFilter(kQ0, kTcp, motion_control::avd::INPUT_SHAPER, 10.0, 0.0, 0.0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double f : {0.0, -10.0, nan, std::numeric_limits<double>::infinity(), 1e-3})
    EXPECT_THROW(b.addFilter(kQ0, kTcp, motion_control::avd::INPUT_SHAPER, f, 0.0, 0.0), std::invalid_argument) << f;
  for (double window : {0.0, nan, 1e6})
    EXPECT_THROW(b.addFilter(kQ0, kTcp, motion_control::avd::MOVING_AVERAGE, 0.0, 0.0, window), std::invalid_argument)
        << window;
  EXPECT_EQ(b.getNumberOfCartesianFilters(), 1);
  EXPECT_EQ(b.getNumberOfJointFilters(), 1);
  EXPECT_EQ(motion_control::avd::inputShaperCapacity(10.0, kDt), 30);
  EXPECT_THROW(motion_control::avd::inputShaperCapacity(10.0, 0.0), std::invalid_argument);
}

TEST_F(MotionFilterBlockTest, InertOperationsModeAndSwitch) {
  MotionFilterBlock b = block(2);
  b.reset(math::Q(), math::Transform3d());
  dev::IMotionFilter& stage = b;

  trajectory::JointSetpoint in;
  in.positions = kQ0;
  in.speeds = math::Vector6d(1, 2, 3, 4, 5, 6);
  in.accelerations = math::Vector6d(-1, -2, -3, -4, -5, -6);
  in.index = 3;
  in.marked = true;
  in.targetCode = 80;
  in.originDetail = {1, 2, 3};
  in.modified = true;
  const trajectory::JointSetpoint out = stage.filter(0.5, in);
  EXPECT_EQ(out.positions, in.positions);
  EXPECT_EQ(out.speeds, in.speeds);
  EXPECT_EQ(out.accelerations, in.accelerations);
  EXPECT_EQ(out.index, in.index);
  EXPECT_EQ(out.marked, in.marked);
  EXPECT_EQ(out.targetCode, in.targetCode);
  EXPECT_EQ(out.originDetail, in.originDetail);
  EXPECT_EQ(out.modified, in.modified);

  EXPECT_EQ(b.getMode(), 1);
  EXPECT_EQ(b.getModeBlendFactor(), 1.0);
  stage.setMode(2, 0.5);
  EXPECT_EQ(b.getMode(), 2);
  EXPECT_EQ(b.getPreviousMode(), 1);
  EXPECT_EQ(b.getModeBlendFactor(), 0.0);
  stage.setMode(3, 0.0);
  EXPECT_EQ(b.getModeBlendFactor(), 1.0);
  EXPECT_EQ(b.getAuxiliaryValue(), 0.0);

  EXPECT_TRUE(b.isResetRequested());
  stage.requestReset();
  b.setEnabled(true);
  EXPECT_TRUE(b.isEnabled());
  EXPECT_TRUE(b.isResetRequested());
  b.setEnabled(false);
  EXPECT_FALSE(b.isEnabled());
  EXPECT_TRUE(b.isResetRequested());
  EXPECT_EQ(b.getNumberOfJointFilters(), 1);  // none of these touch the filters
}

}  // namespace
