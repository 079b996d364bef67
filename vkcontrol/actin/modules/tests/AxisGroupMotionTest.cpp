// Motion of objects carried by axes, the velocity reads under a time scale,
// and the system file.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <numbers>
#include <sys/stat.h>

#include "platform/actin/EcErrors.h"
#include "platform/actin/tests/KitLogTestSupport.h"
#include "testsupport/TestEnvironment.h"
#include "vkcontrol/actin/modules/tests/AxisGroupTestSupport.h"

namespace {

using axistest::AxisGroups;
using wmtest::pose;
namespace ex = actin::exception;

// Sets up frames and a robot base carried by rotary and linear axes and compares the velocities
// and accelerations derived from the commanded axis speeds with hand-worked values. Velocities are
// six numbers, three linear and then three angular, expressed in the axes of the reference frame.
// Further tests separate the speeds that follow the time scale from the kit's own, and save the
// system as XML and read it back with another parser. The commanded speeds come from the shared
// target block, so they have to be set before a query.
void expectVector(const math::Vector6d& actual, const math::Vector6d& expected, double tolerance,
                  const std::string& what) {
  for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " [" << i << "]";
}

// A turntable: a rotary axis at the world origin turning about world z, a
// frame 0.5 m from its line carried by it, and a frame that nothing carries,
// turned by 90 degrees about z.
class Carried : public AxisGroups {
 protected:
  void SetUp() override {
    AxisGroups::SetUp();
    addGroup("turn");
    addAxis("turn", "r", {.index = 0});
    // The second axis rides on the first, 0.1 m above it, which makes r upstream of r2.
    addAxis("turn", "r2", {.index = 2, .parent = "r", .pose = pose(0, 0, 0.1, 0, 0, 0)});
    impl().framesModule.addFrameAt(nullptr, "f", pose(0.5, 0, 0, 0, 0, 0), "world");
    impl().framesModule.attachFrameAt(nullptr, "f", "r");
    impl().framesModule.addFrameAt(nullptr, "f2", pose(0.5, 0, 0.2, 0, 0, 0), "world");
    // Hangs from f and not from the axis itself, so finding its carrier takes a walk up more than
    // one parent.
    impl().framesModule.attachFrameAt(nullptr, "f2", "f");
    impl().framesModule.addFrameAt(nullptr, "m", pose(0, 0, 0, 0, 0, std::numbers::pi / 2), "world");
    setCommandedVelocity(0, 1.0);
  }
};

TEST_F(Carried, AFrameOnATurningAxisMovesWithTheLeverOfItsDistance) {
  // The nearest axis on the way up to the world is the carrier, and an axis counts as its own. A
  // group, the world and a free frame have none.
  EXPECT_EQ(groups().getCarryingAxis("f2"), "r");
  EXPECT_EQ(groups().getCarryingAxis("r2"), "r2");
  EXPECT_FALSE(groups().getCarryingAxis("turn").has_value());
  EXPECT_FALSE(groups().getCarryingAxis("world").has_value());
  EXPECT_FALSE(groups().getCarryingAxis("m").has_value());
  EXPECT_TRUE(groups().isAxisUpstreamOf("r", "r2"));
  EXPECT_FALSE(groups().isAxisUpstreamOf("r2", "r"));

  // Turning at 1 rad/s with a lever of 0.5 m along x gives 1 * 0.5 = 0.5 m/s along y.
  expectVector(groups().getVelocityFromAxisMotion(target, "f", "world", 1.0), {0, 0.5, 0, 0, 0, 1}, 1e-12, "f");
  expectVector(groups().getVelocityFromAxisMotion(target, "f", "world", 0.5), {0, 0.25, 0, 0, 0, 0.5}, 1e-12,
               "scaled");
  // The axis itself: its link velocity, no lever.
  expectVector(groups().getVelocityFromAxisMotion(target, "r", "world", 1.0), {0, 0, 0, 0, 0, 1}, 1e-12, "axis");
  // The same from given group speeds.
  expectVector(groups().getMotionFromAxisMotion("f", "world", "turn", std::vector<double>{1.0, 0.0}, 1.0),
               {0, 0.5, 0, 0, 0, 1}, 1e-12, "motion");
  // A finite difference of the pose at given positions agrees.
  const double h = 1e-6;
  const math::Vector6d p0 = groups().getPoseFromAxisGroupPositions("turn", std::vector<double>{0.0, 0.0}, "f", "world");
  const math::Vector6d p1 = groups().getPoseFromAxisGroupPositions("turn", std::vector<double>{h, 0.0}, "f", "world");
  // Over a turn of h the frame also moves by about 0.5 * h * h / 2 in x, an error near 2.5e-7
  // after the division, well inside the tolerance of 1e-5.
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_NEAR((p1[i] - p0[i]) / h, groups().getVelocityFromAxisMotion(target, "f", "world", 1.0)[i], 1e-5) << i;
  // The group has two axes, so a single position is refused even though r2 does not affect the
  // pose of r.
  EXPECT_THROW(groups().getAxisPoseAtPositions("r", std::vector<double>{0.0}),
               ex::internal::GroupLengthMismatchException);

  // Relative to a frame: expressed in that frame's axes; relative to a
  // moving frame, minus the frame's motion carried to the object.
  expectVector(groups().getVelocityFromAxisMotion(target, "f", "m", 1.0), {0.5, 0, 0, 0, 0, 1}, 1e-12, "in m");
  // Seen from f, m lies 0.5 m back on the turning axis. The speed of f, 0.5 along y, and the lever
  // term of -0.5 cancel out, which leaves the reversed rotation.
  expectVector(groups().getVelocityFromAxisMotion(target, "m", "f", 1.0), {0, 0, 0, 0, 0, -1}, 1e-12, "m in f");
  expectVector(groups().getVelocityFromAxisMotion(target, "m", "world", 1.0), {}, 0.0, "uncarried");

  // The robot's own frames are refused by both queries with a message that names the query. These
  // internal exceptions do not invalidate the model, as the last check shows.
  for (const std::string name : {"flange", "tcp"}) {
    try {
      groups().getVelocityFromAxisMotion(target, name, "world", 1.0);
      ADD_FAILURE() << name;
    } catch (const ex::internal::NotImplementedException& e) {
      EXPECT_EQ(e.detail(), "getVelocityFromAxisMotionInWorld currently isn't implemented for the robot FLANGE or TCP");
    }
    try {
      groups().getAccelerationFromAxisMotion(target, name, "world", 1.0);
      ADD_FAILURE() << name;
    } catch (const ex::internal::NotImplementedException& e) {
      EXPECT_EQ(e.detail(),
                "getAccelerationFromAxisMotionInWorld currently isn't implemented for the robot FLANGE or TCP");
    }
  }
  EXPECT_TRUE(impl().isSceValid());
}

TEST_F(AxisGroups, TheBaseOnALinearTrackAcceleratesWithTheCommandedSpeedChange) {
  // With nothing carrying the base there is no value at all, which a caller can tell from an
  // acceleration of zero.
  EXPECT_FALSE(groups().getBaseAcceleration(target, 1.0).has_value());
  // A track along world x: the joint's z axis turned onto x.
  addGroup("track");
  // A linear joint moves along its own z axis, and the quarter turn about y lays that axis on
  // world x.
  addAxis("track", "t", {.index = 1, .type = 1, .pose = pose(0, 0, 0, 0, std::numbers::pi / 2, 0)});
  impl().framesModule.attachFrameAt(nullptr, "base", "t");
  EXPECT_EQ(groups().getCarryingAxis("base"), "t");
  // 0.002 m/s above the speed of the last step, over one 2 ms step.
  setCommandedVelocity(1, 0.002);
  const std::optional<math::Vector3d> a = groups().getBaseAcceleration(target, 1.0);
  ASSERT_TRUE(a.has_value());
  const math::Transform3d baseInWorld = frames().getPose("base", "world");
  // 0.002 m/s gained in 0.002 s is 1 m/s² along world x. The result is expressed in the axes of
  // the base, so the expected vector is rotated into them.
  const math::Vector3d expected = baseInWorld.inverse().rotation * math::Vector3d(1.0, 0.0, 0.0);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR((*a)[i], expected[i], 1e-9) << i;
  // An undefined position gives none.
  impl().axes[1].positionStatus = actin::kAxisPositionPending;
  // The commanded speed is unchanged; the pending position alone withholds the result.
  EXPECT_FALSE(groups().getBaseAcceleration(target, 1.0).has_value());
}

// The kit runs at 2.0 and the scale is 0.5, so the axis reads give 1.0 while the group's joint
// velocities stay at 2.0.
TEST_F(AxisGroups, TheTimeScaleScalesTheAxisVelocitiesButNotTheKitOnes) {
  addGroup("g");
  addAxis("g", "a", {.index = 3});
  setKitVelocities("g", {2.0});
  groups().setTimeScale(0.5);
  double v[6], vmax[6];
  EXPECT_EQ(groups().getAxisVelocities(v), 1u);
  EXPECT_EQ(v[3], 1.0);
  EXPECT_EQ(groups().getAxisVelocitiesAndLimits(v, vmax), 1u);
  EXPECT_EQ(v[3], 1.0);
  // The limit is not scaled, and a slot without an axis reports a limit of 0.
  EXPECT_EQ(vmax[3], 1.0);
  EXPECT_EQ(vmax[0], 0.0);
  EXPECT_EQ(groups().getGroupJointVelocities("g"), std::vector<double>{2.0});
}

// Returns the standard output of a shell command, or an empty string if the command could not be
// started. Error output and the exit status are not part of it, so a failing script shows up as a
// text that does not match.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  return out;
}

// A path that cannot be queried counts as absent, for whatever reason.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

TEST_F(AxisGroups, TheSystemFileIsPlainXmlThatAnotherParserReads) {
  // The name contains characters that XML reserves in attributes, so a writer that does not escape
  // them produces a file the parser rejects or reads differently.
  const std::string name = "a<b&\"c";
  impl().framesModule.addFrameAt(nullptr, name, pose(0, 0, 0, 0, 0, 0), "world");
  const std::string path = vktest::confDir() + "/system.xml";
  // An error code converts to true on failure, so false means the file was written.
  ASSERT_FALSE(groups().saveSystemXml(path));
  // Python's own parser reads the file back with the name unescaped.
  const std::string script =
      "import sys, xml.etree.ElementTree as E\n"
      "r = E.parse(sys.argv[1]).getroot()\n"
      "print(r.tag, r.get('version'), any(e.get('name') == sys.argv[2] for e in r.iter()))\n";
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before Python starts.
  std::ofstream(vktest::confDir() + "/read.py") << script;
  // The single quotes keep the shell from interpreting the special characters. True at the end
  // means an element with exactly this name was found.
  EXPECT_EQ(run("python3 " + vktest::confDir() + "/read.py " + path + " 'a<b&\"c'"),
            "systemControlExecutive 8.2.0 True\n");

  const std::string missing = vktest::confDir() + "/no/such/system.xml";
  const std::error_code error = groups().saveSystemXml(missing);
  EXPECT_TRUE(error);
  // The missing directories are not created; the error is reported and nothing is left behind.
  EXPECT_FALSE(exists(missing));

  kit_test::captureDefaultLogger();
  // Discards the lines logged so far, so that the search below sees just those of the refused
  // save.
  kit_test::CapturedLines::instance().take();
  const std::string compressed = vktest::confDir() + "/system.xml.gz";
  // The ending .gz selects compression, which is refused with an error code and a log line and
  // leaves no file.
  const std::error_code refused = groups().saveSystemXml(compressed);
  EXPECT_EQ(refused.value(), 1);
  EXPECT_STREQ(refused.category().name(), "EcXmlObjectSerialization::ErrorCodes");
  EXPECT_FALSE(exists(compressed));
  bool logged = false;
  for (const auto& line : kit_test::CapturedLines::instance().take())
    logged = logged || line.text == "EcXmlObjectSerialization: Could not open GZip output file stream for '" +
                                        compressed + "'. This Actin build doesn't support compression.";
  EXPECT_TRUE(logged);
  // Without a model nothing is written.
  EXPECT_TRUE(actin::ActinWrapper().getAxisGroup().saveSystemXml(vktest::confDir() + "/none.xml"));
  EXPECT_FALSE(exists(vktest::confDir() + "/none.xml"));
}

}  // namespace
