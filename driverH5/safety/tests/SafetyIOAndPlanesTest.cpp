/*
 * Feeds small raw records into the I/O table, the trigger planes and the tool sphere set, then
 * reads the derived values back through queries, printed text or the captured log. The expected
 * results can be worked out by hand from the raw numbers. Some tests change one object several
 * times, so the order of statements inside them matters.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "driverH5/safety/SafetyIOConfiguration.h"
#include "driverH5/safety/ToolSpheres.h"
#include "driverH5/safety/TriggerPlanes.h"
#include "utility/Log.h"

using namespace safety;

TEST(SafetyIOConfiguration, QueriesUseTheNumbers) {
  SafetyIOConfiguration io;
  EXPECT_FALSE(io.isOperationalModeInputConfigured());
  EXPECT_FALSE(io.isSafeHomeOutputConfigured());
  EXPECT_FALSE(io.isPlaneOutputConfigured(3));

  struct Case {
    uint8_t a, b;
    // 3 with 8 forms a configured pair and 3 with 9 does not, so two assigned numbers are not
    // enough. 0 with 0 counts, so zero is a real number here, unlike 255.
    bool configured;
  } operational[] = {{3, 8, true}, {3, 9, false}, {0, 0, true}, {255, 255, false}};
  for (const Case& c : operational) {
    io.entry(io::OPERATIONAL_MODE_INPUT).assign(c.a);
    io.entry(io::OPERATIONAL_MODE_INPUT + 1).assign(c.b);
    EXPECT_EQ(io.isOperationalModeInputConfigured(), c.configured) << int(c.a) << "," << int(c.b);
  }

  io.entry(io::SAFE_HOME_OUTPUT).assign(255);  // assigned, but not configured
  // The second number stays 4 from here on, so the answer turns true because the first changes
  // from 255 to 5.
  io.entry(io::SAFE_HOME_OUTPUT + 1).assign(4);
  EXPECT_EQ(io.entry(io::SAFE_HOME_OUTPUT).assigned, 1);
  EXPECT_FALSE(io.isSafeHomeOutputConfigured());
  io.entry(io::SAFE_HOME_OUTPUT).assign(5);
  EXPECT_TRUE(io.isSafeHomeOutputConfigured());

  io.entry(io::PLANE_OUTPUT_A + 3).assign(1);
  io.entry(io::PLANE_OUTPUT_B + 3).assign(2);
  EXPECT_TRUE(io.isPlaneOutputConfigured(3));
  EXPECT_FALSE(io.isPlaneOutputConfigured(200));
}

TEST(TriggerPlanes, FromRawResetAndPrint) {
  RawTriggerPlanes raw;
  // The normal has length 5, so 3 and 4 become 0.6 and 0.8. The offset 0.25 is not divided, as the
  // printed plane shows.
  raw.planes[0].coefficients = {0.0f, 3.0f, 4.0f, 0.25f};
  raw.planes[0].restrictElbow = 0.6f;
  raw.planes[1].coefficients = {0.0f, 0.0f, 0.0f, 0.2f};
  raw.planes[1].restrictToolFlange = 0.0f;
  raw.toolFlangeRead = 1;
  raw.toolFlangeMask = 0xFD;
  TriggerPlanes planes("TriggerPlanes");
  EXPECT_TRUE(planes.planeRestrictsToolFlange(0));  // new: all tool-flange bits set
  planes.setFromRaw(raw);
  EXPECT_DOUBLE_EQ(planes.getPlane(0).ny, 0.6);
  EXPECT_DOUBLE_EQ(planes.getPlane(0).nz, 0.8);
  EXPECT_TRUE(planes.getPlane(1).hasZeroNormal());
  EXPECT_TRUE(planes.planeRestrictsElbow(0));
  EXPECT_FALSE(planes.planeRestrictsToolFlange(1));
  EXPECT_TRUE(planes.planeRestrictsToolFlange(2));
  EXPECT_EQ(planes.getToolFlangeMask(), 0xFD);

  std::ostringstream os;
  os << planes;
  // A backward search from position 0 can match only at the start, which makes this a prefix test.
  // Each plane prints two lines, one for the elbow flag and one for the tool flange flag.
  EXPECT_EQ(os.str().rfind("plane0 = [0, 0.6, 0.8, 0.25] (TOOL+ELBOW)\n"
                           "plane0 = [0, 0.6, 0.8, 0.25] (TOOL+ToolFlange)\n",
                           0),
            0u);
  EXPECT_NE(os.str().find("plane1 = [0, 0, 0, 0.2] (TOOL)\nplane1 = [0, 0, 0, 0.2] (TOOL)\n"),
            std::string::npos);

  planes.reset();
  EXPECT_FALSE(planes.planeRestrictsElbow(0));
  // After reset() plane 1 restricts the tool flange again although the stored mask still has bit 1
  // clear, so the query is not answered from that mask.
  EXPECT_TRUE(planes.planeRestrictsToolFlange(1));
  EXPECT_DOUBLE_EQ(planes.getPlane(0).nz, 0.8);  // derived planes stay
  EXPECT_EQ(planes.getRawPlanes()[0].coefficients[1], 0.0f);
  EXPECT_EQ(planes.getToolFlangeMask(), 0xFD);
}

namespace {
ToolSphereEntry entry(float x, float y, float z, float r, uint8_t mode) {
  ToolSphereEntry e;
  e.center = {x, y, z};
  e.radius = r;
  e.sphereMode = mode;
  return e;
}
}  // namespace

TEST(ToolSphereSet, DuplicatesAndDirection) {
  struct Case {
    const char* name;
    ToolSphereEntry a, b, c;
    unsigned count;
    double firstRadius;
  } cases[] = {
      {"equal spheres keep the first", entry(0, 0, 0.1f, 0.05f, 1), entry(0, 0, 0.1f, 0.05f, 1),
       ToolSphereEntry(), 1, 0.05f},
      {"larger first", entry(0, 0, 0.1f, 0.08f, 1), entry(0, 0, 0.1f, 0.05f, 1), ToolSphereEntry(),
       1, 0.08f},
      {"larger second", entry(0, 0, 0.1f, 0.05f, 1), entry(0, 0, 0.1f, 0.08f, 1), ToolSphereEntry(),
       1, 0.08f},
      {"mode 2 never hides", entry(0, 0, 0.1f, 0.05f, 1), entry(0, 0, 0.1f, 0.08f, 2),
       ToolSphereEntry(), 2, 0.05f},
      {"empty entry at the origin hides nothing", entry(0, 0, 0, 0, 1), ToolSphereEntry(),
       ToolSphereEntry(), 1, 0.0},
  };
  for (const Case& c : cases) {
    ToolSphereRecord record;
    record.entries = {c.a, c.b, c.c};
    ToolSphereSet set("WorkpieceConfiguration");
    set.applyToolSphereRecord(record);
    // Of two mode 1 spheres with the same centre the larger remains, whichever comes first. The
    // count is asserted because getSphere(0) needs a sphere to exist.
    ASSERT_EQ(set.getSpheres().getCount(), c.count) << c.name;
    EXPECT_DOUBLE_EQ(set.getSpheres().getSphere(0).getRadius(), c.firstRadius) << c.name;
  }

  ToolSphereRecord record;
  record.entries[0] = entry(0, 0, 0.1f, 0.05f, 2);
  // An inclination of π/2 puts the direction on the x axis. The float differs from π/2 by about
  // 4e-8, hence the 1e-7 tolerance below.
  record.toolDirectionInclination = static_cast<float>(M_PI / 2);
  ToolSphereSet set("WorkpieceConfiguration");
  set.applyToolSphereRecord(record);
  EXPECT_TRUE(set.getSpheres().getSphere(0).isToolFlange());
  EXPECT_NEAR(set.getToolDirection()[0], 1.0, 1e-7);
  EXPECT_NEAR(set.getToolDirection()[2], 0.0, 1e-7);
  set.clear();
  EXPECT_EQ(set.getSpheres().getCount(), 0u);
  EXPECT_EQ(set.getToolDirection()[0], 0.0);
}

TEST(ToolSphereSet, CountCheckAndCapacity) {
  utility::LogCapture capture;
  ToolSphereRecord record;
  record.entries.clear();
  ToolSphereSet set("WorkpieceConfiguration");
  set.applyToolSphereRecord(record);
  EXPECT_TRUE(capture.contains("Illegal number of tool spheres: 0 (must be between 1 and 3)"));
  // An empty list is just logged, but four entries are logged and also throw.
  record.entries.assign(4, entry(0, 0, 0, 0.1f, 2));
  EXPECT_THROW(set.applyToolSphereRecord(record), std::length_error);
  EXPECT_TRUE(capture.contains("Illegal number of tool spheres: 4 (must be between 1 and 3)"));
}
