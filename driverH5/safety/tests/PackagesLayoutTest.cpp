// Byte layout of the twelve safety parameter packages: golden bytes of
// package 0, the version gates, optional bytes and the robot packages.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "driverH5/safety/SafetyChecksums.h"
#include "driverH5/safety/SafetyParameterPackages.h"
#include "driverH5/safety/tests/PackagesTestFakes.h"
#include "utility/Log.h"

namespace sp = safety::safetypackages;
using packagestest::Bytes;
using packagestest::FakeRobotConf;
using packagestest::TestSetup;

namespace {

std::vector<uint8_t> serialized(const sp::ISafetyPackage& p) {
  sp::ByteBufferWriter w;
  p.serialize(w);
  return w.bytes();
}

std::vector<uint8_t> forCrc(const sp::ISafetyPackage& p) {
  sp::ByteBufferWriter w;
  p.serializeForCrc(w);
  return w.bytes();
}

class PackagesTest : public ::testing::Test {
 protected:
  void load(int major, int minor) {
    ASSERT_TRUE(packagestest::loadText(setup, safetytest::withVersion(major, minor)))
        << major << "." << minor;
  }
  std::unique_ptr<sp::ISafetyPackage> package(int id) {
    return sp::createSafetyPackage(id, packagestest::sourcesOf(setup, conf, 0x2A));
  }
  size_t bodySize(int id) { return forCrc(*package(id)).size(); }

  TestSetup setup;
  FakeRobotConf conf;
};

TEST_F(PackagesTest, Package0GoldenBytes) {
  load(5, 0);
  setup.setTeachPendant(0x1FF);
  setup.setEuromap67(0x102);
  safety::SafetyIOConfiguration io;
  io.entry(1).assign(4);
  io.entry(15).assign(9);
  io.entry(16).assign(1);  // a plane input: package 7, not 0
  io.entry(40).assign(7);
  io.entry(48).assign(2);  // a plane output: package 7, not 0
  setup.setSafetyIOConfiguration(&io);
  safety::RawTriggerPlanes trigger;
  trigger.toolFlangeRead = 1;
  trigger.toolFlangeMask = 0x81;
  trigger.planes[0].coefficients = {1.0f, 2.0f, 3.0f, 4.0f};  // not normalised on the wire
  trigger.planes[2].restrictElbow = 1.0f;
  trigger.planes[7].coefficients = {-1.0f, 0.0f, 0.5f, 0.25f};
  trigger.planes[7].restrictElbow = -1.0f;
  setup.setTriggerPlanes(&trigger);

  Bytes body;
  body.u8(0xFF).u8(0x02).u8(4).u8(9).u8(7).u8(0x84).u8(0x81).fs({1, 2, 3, 4});
  for (int i = 1; i < 7; ++i) body.fs({0, 0, 0, 0});
  body.fs({-1, 0, 0.5, 0.25});

  auto p0 = package(0);
  EXPECT_EQ(p0->getPackageId(), 0);
  EXPECT_EQ(forCrc(*p0), body.get());
  EXPECT_EQ(serialized(*p0), Bytes().u8(5).u8(0).append(body.get()).get());
}

TEST_F(PackagesTest, Package0WithoutAssignedIOIsFixedLength) {
  // The sample file names every input and output (as 255), which counts as
  // assigned; an empty table leaves only the fixed fields.
  const safety::SafetyIOConfiguration none;
  load(5, 6);  // tool-flange flags of the trigger planes are read from 5.7 on
  setup.setSafetyIOConfiguration(&none);
  EXPECT_EQ(serialized(*package(0)).size(), 2u + 2u + 1u + 128u);
  load(5, 7);
  setup.setSafetyIOConfiguration(&none);
  EXPECT_EQ(serialized(*package(0)).size(), 2u + 2u + 1u + 1u + 128u);
}

// Body length of each user package by file version: every gate of the
// layout opens at its version and not before.
TEST_F(PackagesTest, VersionGates) {
  struct Case {
    int major, minor;
    size_t p1, p2, p6, p7;
  };
  // Package 1: count, 3 spheres of 16 (+1 sphere mode from 5.7), direction
  // 8, safe home angles 24 from 5.2, TP3PE 2 from 5.3, OSSD 1 from 5.5,
  // safe-home flag 1 and PROFIsafe 6 from 5.6.
  const size_t p1v50 = 1 + 48 + 8;
  const size_t limits0 = 32 + 1 + 128;
  const size_t planesWithIO = 2 + 8 * 16;
  const Case cases[] = {
      {5, 0, p1v50, limits0, 0, 0},
      {5, 2, p1v50 + 24, limits0, 0, 0},
      {5, 3, p1v50 + 26, limits0, 0, 0},
      {5, 5, p1v50 + 27, limits0, 0, 0},
      {5, 6, p1v50 + 34, limits0, 0, 0},
      {5, 7, p1v50 + 37, limits0 + 1, 0, 0},
      {5, 8, p1v50 + 37, limits0 + 1, 0, 0},
      {5, 9, p1v50 + 37, limits0 + 1, 1, 0},
      {5, 11, p1v50 + 37, limits0 + 1, 1, 0},
      {200, 0, p1v50 + 37, limits0 + 1, 1, planesWithIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.major << "." << c.minor);
    load(c.major, c.minor);
    const safety::SafetyIOConfiguration noIO;  // no optional I/O bytes in package 7
    setup.setSafetyIOConfiguration(&noIO);
    EXPECT_EQ(bodySize(1), c.p1);
    EXPECT_EQ(bodySize(2), c.p2);
    EXPECT_EQ(bodySize(4), c.p2);
    EXPECT_EQ(bodySize(6), c.p6);
    EXPECT_EQ(bodySize(7), c.p7);
    // Packages 3 and 5: 3 + 1 + 6 floats, 6 int32, 6 floats, 6 int32, 6 floats.
    EXPECT_EQ(bodySize(3), 4u * (3 + 1 + 6 * 5));
    for (int id = 0; id <= 7; ++id) {
      const std::vector<uint8_t> full = serialized(*package(id));
      ASSERT_GE(full.size(), 2u);
      EXPECT_EQ(full[0], c.major);
      EXPECT_EQ(full[1], c.minor);
      EXPECT_EQ(std::vector<uint8_t>(full.begin() + 2, full.end()), forCrc(*package(id)));
    }
  }
}

TEST_F(PackagesTest, Package1GoldenBytesWithEveryGateOpen) {
  load(200, 0);
  safety::ToolSphereRecord spheres;
  spheres.entries[0].center = {0.1f, 0.2f, 0.3f};
  spheres.entries[0].radius = 0.05f;
  spheres.entries[0].sphereMode = 2;
  spheres.toolDirectionInclination = 0.5f;
  spheres.toolDirectionAzimuth = -0.25f;
  setup.setToolSpheres(&spheres);
  math::Q home;
  for (int j = 0; j < 6; ++j) home.setJoint(j, 0.1 * j, 3);
  setup.setSafeHomePosition(&home);
  setup.setSafeHomeEnabled(true);
  setup.setUseTP3PE(true);
  setup.setAllowManualHighSpeed(false);
  setup.setOssdConfiguration(1, true);
  setup.setProfisafeEnabled(true);
  setup.setProfisafeSourceAddress(0x1234);
  setup.setProfisafeDestinationAddress(0xBEEF);
  setup.setProfisafeOperationalMode(true);

  Bytes b;
  b.u8(3).fs({0.1, 0.2, 0.3, 0.05}).u8(2);
  for (int i = 1; i < 3; ++i) b.fs({0, 0, 0, 0}).u8(0);
  b.fs({0.5, -0.25}).u8(1).fs({0.0, 0.1, 0.2, 0.3, 0.4, 0.5});  // revolutions are not sent
  b.u8(1).u8(0).u8(0x02).u8(1).u16(0x1234).u16(0xBEEF).u8(1);
  EXPECT_EQ(forCrc(*package(1)), b.get());
}

TEST_F(PackagesTest, Package1SafeHomeAnglesOnlyWhenHandedOver) {
  load(5, 2);
  EXPECT_EQ(bodySize(1), 1u + 48 + 8 + 24);
  setup.hideSafeHome = true;
  EXPECT_EQ(bodySize(1), 1u + 48 + 8);
}

TEST_F(PackagesTest, Package1WrongSphereCountLogsAndWritesNoSpheres) {
  load(5, 0);
  safety::ToolSphereRecord record;
  record.entries.resize(2);
  record.toolDirectionInclination = 1.0f;
  record.toolDirectionAzimuth = 2.0f;
  setup.setToolSpheres(&record);

  utility::LogCapture capture;
  EXPECT_EQ(forCrc(*package(1)), Bytes().u8(2).fs({1.0, 2.0}).get());
  EXPECT_TRUE(capture.contains(
      "SafetyUserParameters1::writeToolSpheres Toolsphere size is not equal to the maximum number "
      "of tool spheres! This should never happen. size: 2, max: 3"));
}

TEST_F(PackagesTest, Packages2To5FromTheLimitSetsAsRead) {
  load(5, 7);
  safety::RawSafetyLimitsH5 normal;
  normal.maxTcpSpeed = 1.0f;
  normal.maxForce = 2.0f;
  normal.maxElbowSpeed = 3.0f;
  normal.maxElbowForce = 4.0f;
  normal.maxStoppingDistance = 5.0f;
  normal.maxStoppingTime = 6.0f;
  normal.maxPower = 7.0f;
  normal.maxMomentum = 8.0f;
  normal.plane[1].coefficients = {0.0f, 0.0f, 2.0f, 0.5f};
  normal.plane[1].restrictElbow = 1.0f;
  normal.toolFlangeRead = 1;
  normal.toolFlangeMask = 0x02;
  normal.tcpOrientationVector = {0.0f, 1.0f, 0.0f};
  normal.maximumTcpOrientationDeviation = 0.75f;
  normal.maxJointSpeed = {1, 2, 3, 4, 5, 6};
  normal.minJointRevolutions = {-1, -2, -3, -4, -5, -6};
  normal.minJointPosition = {-0.5f, -0.5f, -0.5f, -0.5f, -0.5f, -0.5f};
  normal.maxJointRevolutions = {1, 2, 3, 4, 5, 6};
  normal.maxJointPosition = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
  setup.setNormalModeLimits(&normal);

  Bytes p2;
  p2.fs({1, 2, 3, 4, 5, 6, 7, 8}).u8(0x02).u8(0x02).fs({0, 0, 0, 0}).fs({0, 0, 2, 0.5});
  for (int i = 2; i < 8; ++i) p2.fs({0, 0, 0, 0});
  EXPECT_EQ(forCrc(*package(2)), p2.get());

  Bytes p3;
  p3.fs({0, 1, 0, 0.75}).fs({1, 2, 3, 4, 5, 6});
  for (int r : {-1, -2, -3, -4, -5, -6}) p3.i32(r);
  p3.fs({-0.5, -0.5, -0.5, -0.5, -0.5, -0.5});
  for (int r : {1, 2, 3, 4, 5, 6}) p3.i32(r);
  p3.fs({0.5, 0.5, 0.5, 0.5, 0.5, 0.5});
  EXPECT_EQ(forCrc(*package(3)), p3.get());

  // The reduced set is read from its own section (sample file values).
  const std::vector<uint8_t> p4 = forCrc(*package(4));
  EXPECT_EQ(std::vector<uint8_t>(p4.begin(), p4.begin() + 8), Bytes().fs({0.75, 120}).get());
}

TEST_F(PackagesTest, Packages6And7) {
  load(200, 0);
  uint8_t uuid[16];
  for (int i = 0; i < 16; ++i) uuid[i] = static_cast<uint8_t>(0xA0 + i);
  setup.setNumberOfEnabledSafetyDevices(1);
  setup.setSafetyDevice(3, uuid, 0xCAFEF00D);
  Bytes p6;
  p6.u8(1).u8(3);
  for (int i = 0; i < 16; ++i) p6.u8(0xA0 + i);
  p6.u32(0xCAFEF00D);
  EXPECT_EQ(forCrc(*package(6)), p6.get());

  safety::SafetyIOConfiguration io;
  io.entry(safety::io::PLANE_INPUT_A + 2).assign(11);
  io.entry(safety::io::PLANE_OUTPUT_B + 2).assign(12);
  io.entry(safety::io::PLANE_OUTPUT_A + 7).assign(13);
  setup.setSafetyIOConfiguration(&io);
  safety::RawTriggerPlanes planes;
  planes.planes[2].coefficients = {1.0f, 0.0f, 0.0f, 0.3f};
  planes.planes[2].restrictElbow = 1.0f;
  planes.planes[5].restrictToolFlange = 0.0f;
  setup.setPlanesWithIO(&planes);
  Bytes p7;
  p7.u8(0x04).u8(0xDF);
  for (int i = 0; i < 8; ++i) {
    if (i == 2) p7.fs({1, 0, 0, 0.3}).u8(11).u8(12);
    else p7.fs({0, 0, 0, 0});
    if (i == 7) p7.u8(13);
  }
  EXPECT_EQ(forCrc(*package(7)), p7.get());
}

TEST_F(PackagesTest, RobotPackagesGoldenBytesAndNoHeader) {
  load(200, 0);
  conf.direction[1] = -1.7;  // truncated toward zero
  conf.direction[2] = 0.9;

  Bytes p8;
  p8.u8(0x2A);
  for (const double* v : {conf.a, conf.d, conf.alpha, conf.home})
    for (int j = 0; j < 6; ++j) p8.f(v[j]);
  for (int dir : {1, -1, 0, -1, 1, -1}) p8.i8(dir);
  for (int j = 0; j < 6; ++j) p8.f(conf.masses[j]);
  for (int j = 0; j < 6; ++j) p8.fs({conf.centres[j][0], conf.centres[j][1], conf.centres[j][2]});
  EXPECT_EQ(serialized(*package(8)), p8.get());
  EXPECT_EQ(forCrc(*package(8)), p8.get());

  Bytes p9;
  for (int j = 0; j < 6; ++j)
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) p9.f(conf.inertia[j](r, c));
  p9.fs({0.045, 0.055, 0.065});
  EXPECT_EQ(serialized(*package(9)), p9.get());
  EXPECT_EQ(p9.get().size(), 228u);  // the largest package

  Bytes p10;
  p10.fs({0.0, 0.01, 0.13, 0.075});
  for (const JointParameters& j : conf.joints) {
    p10.i8(j.size).fs({j.gear_ratio, j.torque_max});
    for (double t : j.temperature_model_parameters) p10.f(t);
    p10.f(j.rotor_inertia);
  }
  EXPECT_EQ(serialized(*package(10)), p10.get());
}

TEST_F(PackagesTest, Package11CarriesBothChecksums) {
  ASSERT_TRUE(packagestest::loadText(
      setup, safetytest::setKey(safetytest::withVersion(5, 11), "Checksum", "safetyParameters",
                                "0x11223344")));
  conf.robotChecksum = 0xA1B2C3D4;
  const auto p11 = package(11);
  EXPECT_EQ(serialized(*p11), Bytes().u8(5).u8(11).u32(0x11223344).u32(0xA1B2C3D4).get());
  EXPECT_EQ(forCrc(*p11), Bytes().u32(0x11223344).u32(0xA1B2C3D4).get());
  EXPECT_EQ(package(12), nullptr);
  EXPECT_EQ(package(-1), nullptr);
}

}  // namespace
