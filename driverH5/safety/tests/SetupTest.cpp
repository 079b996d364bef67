/*
 * Loads complete safety.conf texts through Setup and checks what ends up in its limits, I/O table,
 * planes, spheres and mode handling. Many tests take a known text, change single keys, write it to
 * the test configuration folder and load it; the return value and the captured log show whether it
 * was accepted. Later tests pick limit sets by safety mode, serialise packages through a fake, and
 * run reloads or a lock holder on a second thread against the cycle calls.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "driverH5/safety/Setup.h"
#include "driverH5/safety/tests/SafetyConfFixture.h"
#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"

using namespace safety;
using safetytest::removeKey;
using safetytest::setKey;
using safetytest::withVersion;

namespace {

// writeFile is given a path relative to the test directory, so that prefix and the separator after
// it (the + 1) are cut off. This requires the configuration folder to lie below the test
// directory.
void writeConf(const std::string& text) {
  vktest::writeFile(vktest::vkConfDir().substr(vktest::testDir().size() + 1) + "/safety.conf",
                    text);
}

// Replaces the file before loading, so a second call on the same Setup acts as a reload with new
// contents.
bool load(safety::Setup& setup, const std::string& text) {
  writeConf(text);
  return setup.loadConfiguration();
}

}  // namespace

TEST(SafetySetup, SampleFileLoads) {
  safety::Setup setup(nullptr);
  writeConf(safetytest::sampleText());
  ASSERT_TRUE(setup.loadConfiguration());
  EXPECT_EQ(setup.getVersion(), Version(200, 0));
  EXPECT_EQ(setup.getSafetyParametersChecksum(), 0x03A3DFFBu);
  EXPECT_DOUBLE_EQ(setup.getNormalModeLimits().getConfiguredMaxTcpSpeed(), 1.5);
  // Mode 1 selects the normal limits with tolerances applied: 1.5 less the largest speed tolerance
  // of 0.15 gives 1.35.
  EXPECT_NEAR(setup.getSafetyLimits(1).getConfiguredMaxTcpSpeed(), 1.35, 1e-12);
  EXPECT_EQ(setup.getToolSpheres().getSpheres().getCount(), 1u);
}

// One file per supported version: every version reads its own keys (the
// sample holds the keys of every version).
TEST(SafetySetup, EveryVersionLoads) {
  struct Case {
    int major, minor;
  } cases[] = {{5, 0}, {5, 2}, {5, 3}, {5, 4}, {5, 5}, {5, 6}, {5, 7},
               {5, 8}, {5, 9}, {5, 10}, {5, 11}, {200, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    // Ranks the versions so that "v >= n" reads as "has the feature that came with 5.n". 200.0
    // becomes 100 and so ranks above all the 5.x versions.
    const int v = c.major == 200 ? 100 : c.minor;  // order of the features
    // The keys of newer versions are set in each case, also for old ones, so the checks below
    // prove that an old reader leaves them unread.
    std::string text = withVersion(c.major, c.minor);
    text = setKey(text, "SafetyIOConfiguration", "automaticModeSafeguardStopInputA", "3");
    text = setKey(text, "SafetyIOConfiguration", "automaticModeSafeguardStopInputB", "4");
    text = setKey(text, "SafetyIOConfiguration", "configOut2and3_OSSD", "1");
    text = setKey(text, "Profisafe", "profisafeSourceAddress", "0x10");
    text = setKey(text, "ThreePositionEnabling", "useTP3PE", "1");
    text = setKey(text, "WorkpieceConfiguration", "toolSpheres", "[[0, 0, 0.1, 0.05, 2]]");
    // The sixth value is the tool flange flag. Versions from 5.7 on read its 0; older ones do not
    // and keep the plane restricting the tool flange.
    text = setKey(text, "NormalModeSafetyLimits", "plane0", "[0, 0, 1, 0.2, 0, 0]");
    // 300 does not fit the 8-bit number and is kept as 300 - 256 = 44.
    text = setKey(text, "SafetyIOConfiguration", "freedriveOnRobotInputA", "300");
    text = setKey(text, "SafetyDevices", "numberOfEnabledDevices", "0");
    text = setKey(text, "SafetyIOConfiguration", "threePositionEnablingOutputA", "6");
    // Four plane coefficients are followed by two restriction flags, two input numbers and two
    // output numbers. The last value, -1, is stored as 255.
    text = setKey(text, "PlanesWithIO", "plane2", "[0, 0, 1, 0.5, 1, 1, 2, 3, 4, -1]");
    safety::Setup setup(nullptr);
    // Preset to false, so that a true result further down can only come from the file.
    setup.setUseTP3PE(false);
    ASSERT_TRUE(load(setup, text));
    EXPECT_EQ(setup.getVersion(), Version(c.major, c.minor));
    EXPECT_TRUE(setup.isTeachPendantEnabled());
    EXPECT_EQ(setup.hasSafeHomePosition(), v >= 2);
    EXPECT_EQ(setup.getUseTP3PE(), v >= 3);
    EXPECT_EQ(setup.getSafetyIOConfiguration().isAutomaticModeSafeguardStopInputConfigured(),
              v >= 4);
    // The switch for outputs 2 and 3 is bit 1 of the mask, hence 0b10.
    EXPECT_EQ(setup.getOssdConfiguration(), v >= 5 ? 0b10 : 0);
    EXPECT_EQ(setup.getProfisafeSourceAddress(), v >= 6 ? 16 : 0);
    EXPECT_EQ(setup.getNormalModeLimits().planeRestrictsToolFlange(0), v < 7);
    EXPECT_EQ(setup.getToolSpheres().getSpheres().getSphere(0).isToolFlange(), v >= 7);
    EXPECT_EQ(setup.getSafetyIOConfiguration().entry(io::FREEDRIVE_ON_ROBOT_INPUT).number,
              v >= 8 ? 44 : 255);
    EXPECT_EQ(setup.getSafetyIOConfiguration().entry(io::THREE_POSITION_ENABLING_OUTPUT).number,
              v >= 11 ? 6 : 255);
    EXPECT_EQ(setup.getPlanesWithIO().planeRestrictsElbow(2), v >= 100);
    EXPECT_EQ(setup.getSafetyIOConfiguration().entry(io::PLANE_INPUT_A + 2).number,
              v >= 100 ? 2 : 255);
    // Holds for all versions: 200.0 turns the -1 into 255, and the others leave the entry at its
    // unset value, which is also 255.
    EXPECT_EQ(setup.getSafetyIOConfiguration().entry(io::PLANE_OUTPUT_B + 2).number, 255);
  }
}

TEST(SafetySetup, UnsupportedVersions) {
  struct Case {
    int major, minor;
    const char* log;
  } cases[] = {{5, 1, "Setup::getSafetyReader Safety version not in scope, version 5.1"},
               {5, 12, "Setup::getSafetyReader Safety version not in scope, version 5.12"},
               {200, 1, "Setup::getSafetyReader Safety version not in scope, version 200.1"},
               {4, 0, "Setup::getSafetyReader Safety version not in scope, version 4.0"}};
  for (const Case& c : cases) {
    utility::LogCapture capture;
    safety::Setup fresh(nullptr);
    EXPECT_FALSE(load(fresh, withVersion(c.major, c.minor))) << c.log;
    EXPECT_TRUE(capture.contains(c.log));

    // After a good load the old values stay, and the load succeeds.
    safety::Setup loaded(nullptr);
    ASSERT_TRUE(load(loaded, withVersion(5, 0)));
    EXPECT_TRUE(load(loaded, withVersion(c.major, c.minor)));
    EXPECT_DOUBLE_EQ(loaded.getNormalModeLimits().getConfiguredMaxTcpSpeed(), 1.5);
  }
}

TEST(SafetySetup, MissingFileAndMissingMinorVersion) {
  utility::LogCapture capture;
  safety::Setup setup(nullptr);
  // Nothing has been written yet. The version then falls back to 1.0, for which there is no
  // reader, and that is the message to expect.
  EXPECT_FALSE(setup.loadConfiguration());
  EXPECT_TRUE(capture.contains("Safety version not in scope, version 1.0"));

  capture.clear();
  // A missing minor version is logged but counts as 0, so the file is read as 5.0 and the load
  // succeeds.
  EXPECT_TRUE(load(setup, removeKey(withVersion(5, 0), "Checksum", "minorVersion")));
  EXPECT_TRUE(capture.contains("\"minorVersion\""));
  EXPECT_EQ(setup.getVersion(), Version(5, 0));
}

TEST(SafetySetup, HomeUnsetFailsWithoutReadingTheRoot) {
  // Copied into strings because the pointers from getenv need not stay valid once the variables
  // are unset. Both variables have to be set when the test starts, since a string cannot be built
  // from a null pointer.
  const std::string home = std::getenv("HOME");
  const std::string conf = std::getenv("VK_CONFDIR");
  ::unsetenv("VK_CONFDIR");
  ::unsetenv("HOME");
  // With neither variable set the path is empty, not "/.vkcontrol/safety.conf", which would point
  // into the root directory.
  EXPECT_EQ(safety::Setup::findConfigurationFile(), "");
  utility::LogCapture capture;
  safety::Setup setup(nullptr);
  EXPECT_FALSE(setup.loadConfiguration());
  EXPECT_TRUE(capture.contains("No configuration folder"));
  ::setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(safety::Setup::findConfigurationFile(), home + "/.vkcontrol/safety.conf");
  // The option takes precedence over HOME, which is set again at this point.
  safety::Setup::setConfigurationFolderOption("/some/folder");
  EXPECT_EQ(safety::Setup::findConfigurationFile(), "/some/folder/safety.conf");
  // The option belongs to the class and not to one Setup, so it outlives this test. Without this
  // reset and the restored VK_CONFDIR, later tests would look for their file in another folder.
  safety::Setup::setConfigurationFolderOption("");
  ::setenv("VK_CONFDIR", conf.c_str(), 1);
}

// Lists shorter than what is read, or longer than their record, fail the
// load cleanly with the configuration error; other odd lists are accepted.
TEST(SafetySetup, ShortAndLongLists) {
  const char* N = "NormalModeSafetyLimits";
  // A list is checked as its elements are read, so the expected size in a message depends on how
  // far reading got: a plane with 4 values fails at size 5, one with 5 values at size 6, and with
  // 8 values the surplus is ignored. The sphere matrix needs five columns and takes up to three
  // rows; it may be empty or end in a comma. A safe home position may be short, but not longer
  // than six.
  struct Case {
    std::string section, key, value, error;  // empty error: the load succeeds
  } cases[] = {
      {N, "plane3", "[0, 0, 1, 0.2]",
       "Array for field \"plane3\" in section \"NormalModeSafetyLimits\" was not of expected size 5"},
      {N, "plane3", "[0, 0, 1, 0.2, 0]", "was not of expected size 6 but actual size 5"},
      {N, "plane3", "[0, 0, 1, 0.2, 0, 1, 7, 8]", ""},
      {N, "tcpOrientationVector", "[0, 1]", "was not of expected size 3 but actual size 2"},
      {N, "maxJointSpeed", "[1, 1, 1, 1, 1, 1, 1]", "was not of expected size 6 but actual size 7"},
      // Speeds not read keep the zero of a new set, which the tolerance makes negative.
      {N, "maxJointSpeed", "[1, 1, 1]", "Error: Max joint speed is in violation."},
      {N, "minJointPosition", "[0, 0, 0, 0, 0]", "\"minJointPosition\""},
      {N, "maxJointPosition", "[0, 0, 0, 0, 0, 0, 0]", "\"maxJointPosition\""},
      {N, "minJointRevolutions", "[-2, -2, -2, -2, -2]",
       "was not of expected size 6 but actual size 5"},
      {"WorkpieceConfiguration", "toolSpheres", "[[0, 0, 0.1, 0.05, 1], [0, 0, 0.2, 0.03, 1],]", ""},
      {"WorkpieceConfiguration", "toolSpheres", "[]", ""},
      {"WorkpieceConfiguration", "toolSpheres", "[[0, 0, 0.1, 0.05]]",
       "Matrix for field \"toolSpheres\" in section \"WorkpieceConfiguration\" was not properly "
       "specified in config file."},
      {"WorkpieceConfiguration", "toolSpheres", "[[0,0,0,1,1],[0,0,0,2,1],[0,0,0,3,1],[0,0,0,4,1]]",
       "Matrix for field \"toolSpheres\""},
      {"WorkpieceConfiguration", "toolSpheres", "[[0, 0, 0.1, 0.05, 1], [0, 0, 0.2, 1]]",
       "inconsistent number of columns in row1 expected 5 but actual was 4"},
      {"SafeHome", "safeHomePosition", "[0.1, 0.2]", ""},
      {"SafeHome", "safeHomePosition", "[ ]", ""},
      {"SafeHome", "safeHomePosition", "[1, 2, 3, 4, 5, 6, 7]", "\"safeHomePosition\""},
      {"PlanesWithIO", "plane7", "[0, 0, 0, 0, 0, 1, -1, -1, -1]",
       "was not of expected size 10 but actual size 9"},
      {"ReducedModeTriggerPlanes", "plane0", "[0, 0, 0]", "\"plane0\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " = " + c.value);
    utility::LogCapture capture;
    safety::Setup setup(nullptr);
    // Each case changes one key of a text that loads, so a failure can be traced to that key
    // alone.
    const bool ok = load(setup, setKey(safetytest::sampleText(), c.section, c.key, c.value));
    if (c.error.empty()) {
      EXPECT_TRUE(ok);
    } else {
      EXPECT_FALSE(ok);
      // An expected text that starts with "Error:" comes from the validation after reading, so the
      // exception message must be absent. For the other texts reading itself fails and the message
      // must be there.
      EXPECT_EQ(capture.contains("Error: Exception caught reading safety.conf. Reason: "),
                c.error.rfind("Error:", 0) != 0);
      EXPECT_TRUE(capture.contains(c.error));
    }
  }
}

TEST(SafetySetup, ReaderValueRules) {
  safety::Setup setup(nullptr);
  std::string t = withVersion(5, 9);
  // Hexadecimal is accepted, giving 16. The -1 below becomes 255 but still marks the entry as
  // assigned, so "assigned" does not mean that a usable number was given.
  t = setKey(t, "SafetyIOConfiguration", "emergencyStopInputA", "0x10");
  t = setKey(t, "SafetyIOConfiguration", "emergencyStopInputB", "-1");
  // The two switches treat odd numbers differently: 3 leaves the teach pendant disabled, while 5
  // enables Euromap 67.
  t = setKey(t, "MiscConfiguration", "teach_pendant", "3");
  t = setKey(t, "MiscConfiguration", "euromap67", "5");
  // The angle 7 is kept as it is, not wrapped into one turn, and the joints that are not listed
  // stay 0. Values pass through float, so 0.1 comes back as the double of 0.1f.
  t = setKey(t, "SafeHome", "safeHomePosition", "[7, 0.1]");
  t = setKey(t, "SafetyDevices", "numberOfEnabledDevices", "3");
  // Three devices are announced but just one section is added, and the load still succeeds.
  // Hyphens in the UUID are skipped.
  t += "\n[SafetyDevice0]\nsafetyDeviceIndex = 2\nsafetyDeviceChecksum = 99\n"
       "safetyDeviceUUID = 0x0011-2233-4455-6677-8899-aabb-ccdd-eeff\n";
  ASSERT_TRUE(load(setup, t));
  const SafetyIOConfiguration& io = setup.getSafetyIOConfiguration();
  EXPECT_EQ(io.entry(io::EMERGENCY_STOP_INPUT).number, 16);
  EXPECT_EQ(io.entry(io::EMERGENCY_STOP_INPUT + 1).number, 255);
  EXPECT_EQ(io.entry(io::EMERGENCY_STOP_INPUT + 1).assigned, 1);
  EXPECT_FALSE(setup.isTeachPendantEnabled());
  EXPECT_TRUE(setup.isEuromap67Enabled());
  EXPECT_EQ(setup.getSafeHomePosition().angles[0], 7.0);
  EXPECT_EQ(setup.getSafeHomePosition().angles[1], static_cast<double>(0.1f));
  EXPECT_EQ(setup.getSafeHomePosition().angles[2], 0.0);
  EXPECT_EQ(setup.getNumberOfEnabledSafetyDevices(), 3);
  EXPECT_TRUE(setup.hasSafetyDevices());
  EXPECT_EQ(setup.getSafetyDeviceIndex(), 2);
  EXPECT_EQ(setup.getSafetyDeviceChecksum(), 99u);
  // The digits pair up as 00, 11, 22 up to ff, so byte k is k * 0x11; byte 2 is 0x22 and byte 15
  // is 0xff.
  for (uint8_t k = 0; k < 16; ++k) EXPECT_EQ(setup.getSafetyDeviceUuidByte(k), k * 0x11);

  // A UUID of 31 digits keeps sixteen zero bytes; reading goes on.
  utility::LogCapture capture;
  // A new Setup is needed here, because the first one already holds the full UUID and could hide a
  // failed read.
  safety::Setup second(nullptr);
  const std::size_t uuid = t.find("safetyDeviceUUID");
  std::string shortUuid = t.substr(0, uuid) + "safetyDeviceUUID = 00112233445566778899aabbccddeef\n";
  ASSERT_TRUE(load(second, shortUuid));
  EXPECT_TRUE(capture.contains("SafetyDevice0->safetyDeviceUUID shall be a 32 chars, not counting -"));
  // Byte 1 would be 0x11 if any part of the short UUID had been kept.
  EXPECT_EQ(second.getSafetyDeviceUuidByte(1), 0);
  EXPECT_EQ(second.getSafetyDeviceChecksum(), 99u);
}

TEST(SafetySetup, AlternativeKeyAndErrors) {
  // "safety001" is the primary key and "useTP3PE" the alternative. The alternative counts when the
  // primary is absent; with both present the primary's 0 wins over the 1. A value that cannot be
  // read as a number, such as "true" or "fast", fails the load in the same way as a missing key.
  struct Case {
    std::string text, error;
    bool useTP3PE;
  } cases[] = {
      {setKey(withVersion(5, 3), "ThreePositionEnabling", "useTP3PE", "1"), "", true},
      {setKey(withVersion(5, 3), "ThreePositionEnabling", "useTP3PE", "1") +
           "\n[ThreePositionEnabling]\nsafety001 = 0\n",
       "", false},
      {removeKey(withVersion(5, 3), "ThreePositionEnabling", "useTP3PE"),
       "Prime Field \"safety001\" section \"ThreePositionEnabling\" andAlternative Field "
       "\"useTP3PE\" section \"ThreePositionEnabling\" were not found in config file.",
       false},
      {setKey(withVersion(5, 5), "SafetyIOConfiguration", "configOut0and1_OSSD", "true"),
       "Settings for \"configOut0and1_OSSD\" was not found in config file section "
       "\"SafetyIOConfiguration\"",
       false},
      {setKey(withVersion(5, 6), "Profisafe", "profisafeSourceAddress", "70000"),
       "\"profisafeSourceAddress\"", false},
      {setKey(withVersion(5, 0), "NormalModeSafetyLimits", "maxTcpSpeed", "fast"),
       "Settings for \"maxTcpSpeed\"", false},
      {removeKey(withVersion(5, 4), "SafetyIOConfiguration", "automaticModeSafeguardStopResetInputB"),
       "Field \"automaticModeSafeguardStopResetInputB\" section \"SafetyIOConfiguration\" was not "
       "found in config file.",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    utility::LogCapture capture;
    safety::Setup setup(nullptr);
    setup.setUseTP3PE(false);
    const bool ok = load(setup, c.text);
    EXPECT_EQ(ok, c.error.empty());
    if (!c.error.empty()) {
      EXPECT_TRUE(capture.contains(c.error));
    }
    // The flag is compared for accepted files alone; after a failed load the table's value has no
    // meaning.
    if (ok) {
      EXPECT_EQ(setup.getUseTP3PE(), c.useTP3PE);
    }
  }
}

TEST(SafetySetup, FailedLoadEmptiesTheConfiguration) {
  safety::Setup setup(nullptr);
  // A good load comes first, so that the empty values checked below prove that the failed load
  // cleared them and that they were not simply never set.
  ASSERT_TRUE(load(setup, safetytest::sampleText()));
  std::string bad = setKey(safetytest::sampleText(), "PlanesWithIO", "plane1",
                           "[0, 0, 1, 0.5, 1, 1, 5, 6, 7, 7]");
  bad = setKey(bad, "NormalModeSafetyLimits", "maxForce", "10");  // 10 - 2.5 fine ...
  bad = setKey(bad, "NormalModeSafetyLimits", "maxPower", "-1");   // ... but power is not
  utility::LogCapture capture;
  EXPECT_FALSE(load(setup, bad));
  EXPECT_TRUE(capture.contains("Error: General limits are in violation."));
  EXPECT_TRUE(capture.contains(
      "Error: Safety configuration values are invalid! Safety.conf file corrupt or missing."));
  // The sample's joint speeds are in range, so the invalid power must not bring up messages about
  // other limits.
  EXPECT_EQ(capture.count("Error: Max joint speed"), 0u);
  EXPECT_EQ(setup.getSafetyParametersChecksum(), 0u);
  EXPECT_FALSE(setup.isTeachPendantEnabled());
  EXPECT_FALSE(setup.isEuromap67Enabled());
  EXPECT_FALSE(setup.isEnablingInputsConfigured());
  EXPECT_EQ(setup.getToolSpheres().getSpheres().getCount(), 0u);
  EXPECT_EQ(setup.getTolerances().forceTolerance, 0.0);
  EXPECT_FALSE(setup.getSafetyIOConfiguration().isPlaneOutputConfigured(1));
  // The I/O numbers are an exception: 5 is the first input number of plane1 in the file that
  // failed, so they are read and kept.
  EXPECT_EQ(setup.getSafetyIOConfiguration().entry(io::PLANE_INPUT_A + 1).number, 5);
  // The active limits are back to those of a new set, with all eight elbow bits on and an elbow
  // force of 0. Code that still uses them after a failed load gets the restrictive values, not the
  // old ones.
  EXPECT_EQ(setup.getActiveLimits().getRestrictsElbowBits(), 0xFF);
  EXPECT_EQ(setup.getActiveLimits().getMaxElbowForce(), 0.0);
  EXPECT_FALSE(setup.isValid());
}

TEST(SafetySetup, ToleranceUsesTheSmallerForce) {
  safety::Setup setup(nullptr);
  // One tolerance serves both sets and follows the smaller force. For 80 it is 20, so the normal
  // limit becomes 150 - 20 = 130; taken from 150 alone it would be 25, giving 125.
  std::string t = setKey(safetytest::sampleText(), "ReducedModeSafetyLimits", "maxForce", "80");
  ASSERT_TRUE(load(setup, t));
  EXPECT_DOUBLE_EQ(setup.getTolerances().forceTolerance, 20.0);
  EXPECT_DOUBLE_EQ(setup.getSafetyLimits(1).getMaxForce(), 130.0);
}

TEST(SafetySetup, ModeTable) {
  safety::Setup setup(nullptr);
  ASSERT_TRUE(load(setup, safetytest::sampleText()));
  // Modes 3 and 23 return the active limits silently, whereas 0, 11, 21 and 24 return the same set
  // with a log message. Modes 4 and 10 share the recovery limits.
  struct Case {
    int mode;
    const SafetyLimitsH5* expected;
    bool logs;
  } cases[] = {
      {1, &setup.getNormalModeLimitsWithTolerances(), false},
      {2, &setup.getReducedModeLimitsWithTolerances(), false},
      {4, &setup.getRecoveryModeLimits(), false},
      {10, &setup.getRecoveryModeLimits(), false},
      {3, &setup.getActiveLimits(), false},
      {23, &setup.getActiveLimits(), false},
      {0, &setup.getActiveLimits(), true},
      {11, &setup.getActiveLimits(), true},
      {21, &setup.getActiveLimits(), true},
      {24, &setup.getActiveLimits(), true},
  };
  for (const Case& c : cases) {
    utility::LogCapture capture;
    // Compares addresses, so the very object has to be returned; an equal copy would fail.
    EXPECT_EQ(&setup.getSafetyLimits(c.mode), c.expected) << c.mode;
    EXPECT_EQ(capture.contains("getSafetyLimits - Safety mode unknown ( " +
                               std::to_string(c.mode) + " ), returning active limits"),
              c.logs)
        << c.mode;
  }

  utility::LogCapture capture;
  setup.updateActiveLimits(2);
  EXPECT_EQ(setup.getActiveLimits().getLimitSetType(), LIMIT_SET_REDUCED);
  // The switch takes over the contents and the type of the reduced set, but the active set keeps
  // its own name.
  EXPECT_EQ(setup.getActiveLimits().getName(), "ActiveLimits");
  // Switching is stricter than looking up: getSafetyLimits(3) returns the active limits without a
  // message, while here mode 3 is logged and leads to recovery.
  setup.updateActiveLimits(3);
  EXPECT_TRUE(capture.contains("updateActiveLimits - Safety mode unknown ( 3 ), setting to RECOVERY"));
  EXPECT_EQ(setup.getActiveLimits().getLimitSetType(), LIMIT_SET_RECOVERY);

  // Goes back to normal first, so that the force check at the end can tell the normal values from
  // the reduced ones.
  setup.updateActiveLimits(1);
  // The active set follows the reduced set's per-cycle values, its tool
  // speed limit in force in the same cycle (the scale makes the descent).
  setup.updateLimits(2);
  EXPECT_DOUBLE_EQ(setup.getActiveLimits().getMaxTcpSpeed(),
                   setup.getReducedModeLimitsWithTolerances().getMaxTcpSpeed());
  EXPECT_EQ(setup.getActiveLimits().getLimitSetType(), LIMIT_SET_REDUCED);
  // The force is not a per-cycle value. updateLimits(2) changes the type and the speed but leaves
  // the force of the last full switch, which was to normal.
  EXPECT_DOUBLE_EQ(setup.getActiveLimits().getMaxForce(),
                   setup.getNormalModeLimitsWithTolerances().getMaxForce());
}

TEST(SafetySetup, OssdBitsAndSafeHome) {
  safety::Setup setup(nullptr);
  // The index is the bit position: 2 and 0 give 0b100 | 0b001 = 0b101. Clearing one bit must leave
  // the other as it was.
  setup.setOssdConfiguration(2, true);
  setup.setOssdConfiguration(0, true);
  EXPECT_EQ(setup.getOssdConfiguration(), 0b101);
  setup.setOssdConfiguration(2, false);
  EXPECT_EQ(setup.getOssdConfiguration(), 0b001);

  std::string t = setKey(withVersion(5, 2), "SafetyIOConfiguration", "safeHomeOutputA", "1");
  t = setKey(t, "SafetyIOConfiguration", "safeHomeOutputB", "2");
  ASSERT_TRUE(load(setup, t));
  EXPECT_TRUE(setup.isSafeHomeEnabled());
}

namespace {
// Stands in for the real serialiser with twelve packages. The returned pointers refer to the
// fake's own vectors, so they stay valid until a package is reassigned or the fake is destroyed.
struct FakeSerializer : IConfigurationSerializer {
  std::vector<std::vector<uint8_t>> packages = std::vector<std::vector<uint8_t>>(12);
  std::vector<bool> present = std::vector<bool>(12, true);
  const uint8_t* getPayloadForPackage(int id, unsigned& size) override {
    size = 0;
    // A separate flag marks a package as missing, because an empty vector may also return a null
    // pointer from data().
    if (!present[id]) return nullptr;
    size = static_cast<unsigned>(packages[id].size());
    return packages[id].data();
  }
};
}  // namespace

TEST(SafetySetup, SerializeUserConfigParameters) {
  safety::Setup setup(nullptr);
  uint8_t buffer[64] = {};
  // Without a serialiser there is nothing to write, and the result is 0.
  EXPECT_EQ(setup.serializeUserConfigParameters(buffer, sizeof buffer), 0u);
  FakeSerializer fake;
  // Each package holds three bytes of its own number, so a byte in the buffer tells which package
  // it came from.
  for (int i = 0; i < 12; ++i) fake.packages[i].assign(3, static_cast<uint8_t>(i));
  setup.setConfigurationSerializer(&fake);
  // 24 bytes are eight packages of three, and the last byte is 7, so packages 8 to 11 are not part
  // of the output.
  EXPECT_EQ(setup.serializeUserConfigParameters(buffer, sizeof buffer), 24u);
  EXPECT_EQ(buffer[23], 7);

  utility::LogCapture capture;
  // One byte short of 24. The call returns 0, not the count of the packages that would have
  // fitted.
  EXPECT_EQ(setup.serializeUserConfigParameters(buffer, 23), 0u);
  EXPECT_TRUE(capture.contains("Buffer too small for data!"));
  fake.present[5] = false;
  EXPECT_EQ(setup.serializeUserConfigParameters(buffer, sizeof buffer), 0u);
  EXPECT_TRUE(capture.contains(
      "Setup::serializeUserConfigParameters - corrupt or non-existing package data!"));
  // Package 5 is still missing, yet nothing is logged. Package 11 is therefore looked at first,
  // and its absence ends the call quietly although it is not written to the buffer.
  fake.present[11] = false;
  capture.clear();
  EXPECT_EQ(setup.serializeUserConfigParameters(buffer, sizeof buffer), 0u);
  EXPECT_TRUE(capture.lines().empty());
}

// A reload on another thread while the cycle runs: the cycle either skips
// (try-lock refused) or sees a complete configuration of one of the files.
TEST(SafetySetup, ReloadWhileTheCycleRuns) {
  safety::Setup setup(nullptr);
  const std::string fast = safetytest::sampleText();
  // Speed and force change together, 1.5 with 150 against 1.0 with 100. A half-loaded
  // configuration would show up as a mixed pair.
  const std::string slow = setKey(setKey(fast, "NormalModeSafetyLimits", "maxTcpSpeed", "1.0"),
                                  "NormalModeSafetyLimits", "maxForce", "100");
  ASSERT_TRUE(load(setup, fast));
  // Written before the thread starts, so the file does not change while it is being read. The
  // setup still holds the fast values until the first reload.
  writeConf(slow);
  std::atomic<bool> stop{false};
  std::thread reloader([&] {
    for (int i = 0; i < 30; ++i) {
      setup.loadConfigurationFile(vktest::vkConfDir() + "/safety.conf");
    }
    stop = true;
  });
  int checked = 0;
  while (!stop) {
    // Called before the guard is taken, because updateLimits() tries for the setup lock itself and
    // does nothing when it is refused.
    setup.updateLimits(1);
    safety::Setup::CycleGuard guard(setup);
    // A refused lock is normal during a reload. The loop tries again, since a cycle must not wait
    // for the loader.
    if (!guard.ownsLock()) continue;
    const SafetyLimitsH5& n = setup.getSafetyLimits(1);
    // The raw values carry no tolerances, so they can be compared exactly with the numbers in the
    // file.
    const double tcp = n.getRawLimitsH5().maxTcpSpeed;
    EXPECT_EQ(n.getRawLimitsH5().maxForce, tcp == 1.0f ? 100.0f : 150.0f);
    ++checked;
  }
  reloader.join();
  // If the lock had been refused each time, no pair would have been compared and the test would
  // pass without proof.
  EXPECT_GT(checked, 0);
}

// A safety mode switch (or the simulation limits) requested while another
// thread holds the setup lock is not lost: the next cycle that gets the lock
// makes it.
TEST(SafetySetup, RefusedSwitchIsMadeByTheNextCycle) {
  safety::Setup setup(nullptr);
  ASSERT_TRUE(load(setup, safetytest::sampleText()));
  const double reducedForce = setup.getReducedModeLimitsWithTolerances().getMaxForce();
  // The two forces have to differ, or the last check would pass even if the switch were lost.
  ASSERT_NE(reducedForce, setup.getActiveLimits().getMaxForce());

  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::thread reader([&] {
    // The guard is held on another thread until release is set, which makes the refusal certain
    // instead of a matter of timing.
    const safety::SetupReadGuard guard(setup);
    held = true;
    while (!release) std::this_thread::yield();
  });
  // Waits until the reader really has the lock; otherwise the switch below could succeed at once.
  ASSERT_TRUE(vktest::waitFor([&] { return held.load(); }));
  setup.updateActiveLimits(2);
  setup.updateLimits(2);  // refused as well: nothing changes
  EXPECT_EQ(setup.getActiveLimits().getLimitSetType(), LIMIT_SET_NORMAL);
  release = true;
  // The join ensures that the guard is gone before the next cycle call, which might otherwise be
  // refused again.
  reader.join();

  setup.updateLimits(2);
  EXPECT_EQ(setup.getActiveLimits().getLimitSetType(), LIMIT_SET_REDUCED);
  // updateLimits() on its own would leave the force unchanged, so the reduced force shows that the
  // postponed updateActiveLimits(2) was carried out.
  EXPECT_DOUBLE_EQ(setup.getActiveLimits().getMaxForce(), reducedForce);  // a full switch
}
