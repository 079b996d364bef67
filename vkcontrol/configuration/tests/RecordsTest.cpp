#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vkcontrol/configuration/JointParameters.h"
#include "vkcontrol/configuration/KinematicCalibration.h"
#include "vkcontrol/configuration/ParametersConfig.h"
#include "vkcontrol/configuration/PayloadData.h"
#include "vkcontrol/configuration/RobotType.h"

namespace {

using configuration::PayloadData;

TEST(PayloadData, SphereInertia) {
  struct Case {
    double mass;
    math::Vector3d cog;
    double diagonal;
  };
  const Case cases[] = {{2, {0, 0, 0.5}, 0.2}, {1, {3, 4, 0}, 10}, {5, {0, 0, 0}, 0}};
  for (const Case& c : cases) {
    const math::Matrix3d m = PayloadData(c.mass, c.cog).getSphereInertia();
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(m(r, k), r == k ? c.diagonal : 0.0, 1e-12);
  }
}

TEST(PayloadData, Inequality) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const math::Vector3d cog(0.1, 0.2, 0.3);
  const math::Vector6d inertia(1, 2, 3, 4, 5, 6);
  EXPECT_TRUE(PayloadData(nan, cog, inertia) != PayloadData(nan, cog, inertia));
  math::Vector6d withNan = inertia;
  withNan[2] = nan;
  EXPECT_FALSE(PayloadData(1, cog, withNan) != PayloadData(1, cog, inertia));
  EXPECT_TRUE(PayloadData(1, math::Vector3d(nan, 0, 0)) != PayloadData(1, math::Vector3d(nan, 0, 0)));
  EXPECT_FALSE(PayloadData() != PayloadData(0, math::Vector3d(0, 0, 0)));
  EXPECT_TRUE(PayloadData(1, cog) != PayloadData(1, cog, inertia));
}

TEST(Records, Defaults) {
  const JointParameters joint;
  EXPECT_EQ(joint.size, -1);
  EXPECT_EQ(joint.index, 0);
  EXPECT_EQ(joint.torque_constant, 0.0);
  const configuration::KinematicCalibration calibration;
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(calibration.reportedChecksum[i], 0xFFFFFFFFu);
    EXPECT_EQ(calibration.joint_checksum[i], 0u);
    EXPECT_EQ(calibration.delta_theta[i], 0.0);
  }
  EXPECT_EQ(calibration.calibration_status, 0);
}

TEST(Records, HardwareItemsAreHeldInTheirSlotOrder) {
  JointParameters joint;
  for (int id = 0; id < 5; ++id) joint.hardwareItem(id) = 100 + id;
  // Slots hold the items 4, 2, 3, 0, 1.
  const int32_t expected[5] = {104, 102, 103, 100, 101};
  for (int slot = 0; slot < 5; ++slot) EXPECT_EQ(joint.hardware_information[slot], expected[slot]);
}

TEST(KinematicCalibration, SerialisesSeventyLittleEndianWords) {
  configuration::KinematicCalibration c;
  c.leadingWords[0] = 0x01020304u;
  c.calibration_status = 2;
  c.joint_checksum[5] = 0xAABBCCDDu;
  c.delta_a[0] = 1.0;
  c.delta_theta[5] = -0.5;
  c.file_save_count = 7;
  c.armComparisonDone = 1;
  c.spareWord = -1;
  const configuration::KinematicCalibrationBytes bytes = configuration::serialise(c);
  static_assert(sizeof(bytes) == 280);
  EXPECT_EQ(bytes[0], 0x04);
  EXPECT_EQ(bytes[3], 0x01);
  EXPECT_EQ(bytes[24], 2);  // word 6: the status
  EXPECT_EQ(bytes[4 * 12 + 3], 0xAA);  // word 12: last joint checksum, high byte
  // delta_a[0] = 1.0 starts at word 19 (0x3FF0000000000000, low word first).
  EXPECT_EQ(bytes[19 * 4 + 7], 0x3F);
  EXPECT_EQ(bytes[19 * 4 + 6], 0xF0);
  EXPECT_EQ(bytes[67 * 4], 7);  // file_save_count
  EXPECT_EQ(bytes[279], 0xFF);  // spareWord
  EXPECT_EQ(configuration::deserialise(bytes), c);
}

TEST(ParametersConfig, RobotTypes) {
  const configuration::ParametersConfig birch = configuration::getParametersConfigForRobotType(1);
  EXPECT_EQ(birch.robotModel.robotType, 1);
  EXPECT_TRUE(birch.wristInertiaFloor.enabled);
  EXPECT_EQ(birch.wristInertiaFloor.firstFactor, 3.0);
  EXPECT_EQ(birch.dynamicsMap.k[0], 14.97);
  EXPECT_TRUE(birch.dynamicsMap.engaged);
  EXPECT_EQ(birch.robotModel.rotation[0], 1.0);

  const configuration::ParametersConfig larch = configuration::getParametersConfigForRobotType(5);
  EXPECT_FALSE(larch.wristInertiaFloor.enabled);
  EXPECT_EQ(larch.wristInertiaFloor.firstFactor, 0.0);
  EXPECT_EQ(larch.wristInertiaFloor.secondFactor, 0.0);
  EXPECT_NEAR(larch.robotModel.rotation[0], std::sqrt(2.0) / 2, 1e-15);
  EXPECT_NEAR(larch.robotModel.rotation[3], -std::sqrt(2.0) / 2, 1e-15);
  EXPECT_TRUE(larch.runtimeEnvironmentFlag);
  EXPECT_FALSE(larch.dynamicsMap.engaged);

  const configuration::ParametersConfig alder = configuration::getParametersConfigForRobotType(3);
  EXPECT_TRUE(alder.robotModel.lastJointUnwrapped);
  EXPECT_TRUE(alder.complianceLimits.flag);
  EXPECT_EQ(alder.freedriveControl.scalars[0], 350.0);

  for (uint32_t type = 1; type <= 9; ++type) {
    const configuration::ParametersConfig p = configuration::getParametersConfigForRobotType(type);
    EXPECT_EQ(p, configuration::getParametersConfigForRobotType(type));
    EXPECT_EQ(p.complianceControl.powerSupply, 0.0);
    EXPECT_EQ(p.robotModel.robotType, type);
  }
}

TEST(ParametersConfig, TypesWithoutASetThrowTheirTexts) {
  struct Case {
    uint32_t type;
    const char* text;
  };
  const Case cases[] = {
      {0, "Cannot get config for ROBOT_TYPE_UNDEFINED."},
      {167, "Internal robot types are not available in production builds."},
      {10, "Missing ParametersConfig for robot type: Undefined_RobotType"},
  };
  for (const Case& c : cases) {
    try {
      configuration::getParametersConfigForRobotType(c.type);
      ADD_FAILURE() << c.type;
    } catch (const configuration::UnknownRobotTypeException& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

}  // namespace
