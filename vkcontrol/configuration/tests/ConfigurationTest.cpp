// The configuration object, its loading from files and the manager.
#include "vkcontrol/configuration/Configuration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/ConfigurationManager.h"
#include "vkcontrol/startup/CommandLineOptions.h"

namespace {

namespace fs = std::filesystem;

// Climbs from this source file through tests, configuration and vkcontrol to the folder that holds
// them, then enters config. Moving the file to another depth breaks the path, and the path the
// compiler puts into __FILE__ has to be valid where the test runs.
std::string sampleFolder() {
  return fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "config";
}

// text with the first occurrence of `from` (which must be there) replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // If the text is not found, find returns npos and replace throws out_of_range. A case whose
  // search text no longer matches the sample therefore stops the test instead of quietly loading
  // an unchanged file.
  text.replace(text.find(from), from.size(), to);
  return text;
}

// A copy of the sample folder in `folder`.
void copySample(const std::string& folder) {
  // Existing files are overwritten, so a second copy brings a folder with spoilt files back to the
  // sample. The manager tests depend on this, since their cases change files in the same folder
  // one after another.
  fs::create_directories(folder);
  for (const auto& entry : fs::directory_iterator(sampleFolder()))
    fs::copy_file(entry.path(), fs::path(folder) / entry.path().filename(),
                  fs::copy_options::overwrite_existing);
}

// A joint file that loads without error. The failure cases derive theirs from it by replacing one
// exact line, so changing the spelling or spacing of a line here means changing those cases as
// well.
const char* const kJoint =
    "[Joint]\nsize = 3\nmin_limit = -6.28\nmax_limit = 6.28\nv_max = 3.14\na_max = 40\n"
    "torque_max = 150\ntorque_window_min = 0\ntorque_window_max = 160\ngear_ratio = 101\n"
    "temperature_model_parameters = [1, 0, 0, 0]\n[Motor]\nrotor_inertia = 0.00004\n"
    "winding_resistance = 0.3\ntorque_constant = 0.125\n";

// The keys of the arm's kinematic and mass model, which every main file needs.
const char* const kRobotModel =
    "[DH]\na = [0, -0.42, -0.39, 0, 0, 0]\nd = [0.16, 0, 0, 0.13, 0.1, 0.1]\nalpha = [1.57, 0, 0, 1.57, -1.57, 0]\n"
    "q_home_offset = [0, 0, 0, 0, 0, 0]\n[Link]\nmass = [3.7, 8.4, 2.3, 1.22, 1.22, 0.19]\n"
    "center_of_mass = [[0, 0, 0], [0, 0, 0], [0, 0, 0], [0, 0, 0], [0, 0, 0], [0, 0, 0]]\n"
    "inertia_matrix = [[1, 0, 0, 0, 1, 0, 0, 0, 1], [1, 0, 0, 0, 1, 0, 0, 0, 1], [1, 0, 0, 0, 1, 0, 0, 0, 1], "
    "[1, 0, 0, 0, 1, 0, 0, 0, 1], [1, 0, 0, 0, 1, 0, 0, 0, 1], [1, 0, 0, 0, 1, 0, 0, 0, 1]]\n";

// A minimal main file naming one joint file six times, plus that file. The
// model keys come after `extraMain`, so keys there win.
std::string writeMinimal(const std::string& extraMain, const std::string& joint = kJoint) {
  // Since the first occurrence of a key wins, the order of the parts matters. The text in
  // extraMain starts inside the open [Hardware] section, so a bare "robot_type = 2" lands there
  // without a header of its own. [Joint] may already have been opened by extraMain; the header at
  // the end then just adds the joint list to it.
  vktest::writeFile("conf/j.conf", joint);
  return vktest::writeFile("conf/vkcontrol.conf", "[Energy Eater]\nenergy_eater_type = [1]\n"
                                                  "[Hardware]\npower_supply = 48\n" +
                                                      extraMain + "\n" + kRobotModel +
                                                      "\n[Joint]\njoint = [j.conf, j.conf, j.conf, "
                                                      "j.conf, j.conf, j.conf]\n");
}

// Takes the object by reference, so a test can go on to inspect what a successful load stored or
// what a failed one left behind.
std::string loadError(Configuration& c, const std::string& path) {
  try {
    c.loadMainConfiguration(path);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "<no error>";
}

// Gives every test a fresh object that already knows its folder. The state files are looked up
// there even when no main file has been loaded, which the tests of the last seen positions use.
class ConfigurationLoad : public testing::Test {
 protected:
  void SetUp() override { configuration_.setConfigurationFolder(vktest::confDir()); }
  Configuration configuration_;
};

// Pins the state before any load. Some of these values differ from what a load without the key
// leaves: the warning temperature is 80 here but 60 after the minimal file is loaded.
TEST(ConfigurationObject, ConstructedValuesAndGetters) {
  Configuration c;
  EXPECT_EQ(c.getScbWarningTemperature(true), 80.0f);  // constructed 80 / 85
  EXPECT_EQ(c.getEnergyEaterTypes(), std::vector<int32_t>{0});
  EXPECT_EQ(c.getCableExtenderType(), 0);
  EXPECT_TRUE(c.isKnownCableExtenderType());
  EXPECT_EQ(c.getCableTypeLimit(), 1.0e9f);
  EXPECT_FALSE(c.isCableExtenderConfigured());
  // The parameters depend on the robot type, which is unknown until a load, so asking for them
  // early throws instead of returning placeholder numbers.
  EXPECT_THROW(c.getParametersConfig(), std::runtime_error);
  try {
    c.getParametersConfig();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Trying to get uninitialized parameters config in getParametersConfig "
                           "are you running with an undefined robot type?");
  }
  // There are six joints with indexes 0 to 5, so 6 is the first bad one. The check after it shows
  // that the refused write changed no angle.
  EXPECT_THROW(c.setLastSeenJointAngle(6, 1.0), std::out_of_range);
  EXPECT_EQ(c.getLastSeenJointAngles(), math::Vector6d(0.0));

  std::string folder = c.getConfigurationFolder();
  folder += "x";
  EXPECT_EQ(c.getConfigurationFolder(), "");
}

// Runs the shipped sample through the whole load, joint files included, so an edit to the sample
// that breaks loading or changes one of these values fails here.
TEST_F(ConfigurationLoad, SampleFolderLoads) {
  copySample(vktest::confDir());
  ASSERT_EQ(loadError(configuration_, vktest::confDir() + "/vkcontrol.conf"), "<no error>");
  EXPECT_EQ(configuration_.getNumberOfJoints(), 6);
  EXPECT_EQ(configuration_.getRobotType(), 1);
  EXPECT_EQ(configuration_.getParametersConfig().complianceControl.powerSupply, 48.0);
  EXPECT_EQ(configuration_.getRobotConfigChecksum(), 0x5FEE7553u);
  EXPECT_EQ(configuration_.getGravity(), math::Vector3d(0, 0, 9.82));
  EXPECT_EQ(configuration_.getJointDirections()[2], -1.0);
  EXPECT_TRUE(configuration_.ignoreMissingBaseFilterBoard());  // types 1 to 4
  // The limit is the difference of two doubles, which need not be exactly 3.14, hence the
  // tolerance.
  EXPECT_NEAR(configuration_.getJointSpeedLimits()[0], 3.14, 1e-12);  // v_max - 0.2
  // Wrist 1 to 3 share one file: read once, copied with the index of joint 3.
  EXPECT_EQ(configuration_.getJoint(5)->index, 3);
  EXPECT_EQ(configuration_.getJoint(2)->index, 2);
}

// Shows which keys may be left out and what takes their place. Missing optional settings lead to
// log lines, not to a failed load.
TEST_F(ConfigurationLoad, MinimalFileUsesDefaults) {
  utility::LogCapture capture;
  ASSERT_EQ(loadError(configuration_, writeMinimal("")), "<no error>");
  EXPECT_EQ(configuration_.getRobotType(), 1);
  EXPECT_EQ(configuration_.getEnergyEaterTypes(), std::vector<int32_t>{1});
  EXPECT_EQ(configuration_.getEnergyEaterResistance(true), 5.0f / 6.0f);
  EXPECT_EQ(configuration_.getEnergyEaterResistance(false), 5.0f / 3.0f);
  // Loading without the key discards the constructed 80: the stored value becomes 0, and the
  // getter then answers 60.
  EXPECT_EQ(configuration_.getScbWarningTemperature(true), 60.0f);  // a load stores 0
  EXPECT_EQ(configuration_.getScbStopTemperature(false), 85.0f);
  EXPECT_EQ(configuration_.getFanRampDownTime(), 50.0f);
  EXPECT_EQ(configuration_.getGravity(), math::Vector3d(0, 0, 9.82));
  EXPECT_FALSE(configuration_.isJtagLockDisabled());
  // With no joint_direction in the file, joint 2 turns the other way from the rest.
  const double directions[6] = {1, 1, -1, 1, 1, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(configuration_.getJointDirections()[i], directions[i]);
  // All six entries name the same file. It is read once for joint 0 and copied to the others, and
  // the copies keep the index of the joint it was read for.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(configuration_.getJoint(i)->index, 0);
  EXPECT_TRUE(capture.contains("Configuration property \"robot_type\" not found in section "
                               "\"Hardware\"; setting to default value: \"1\""));
  // A missing checksum does not stop the load. It is logged and reads as 0.
  EXPECT_TRUE(capture.contains("Configuration::loadMainConfiguration: RobotConfig CRC checksum not "
                               "present in vkcontrol.conf, the SCB will fault.\n"));
  // The file of last seen positions does not exist in this folder. The load still succeeds, but
  // the positions are marked as not valid.
  EXPECT_TRUE(capture.contains("readLastSeenJointPositions: Error: Cannot open configuration file"));
  EXPECT_EQ(configuration_.getRobotConfigChecksum(), 0u);
  EXPECT_FALSE(configuration_.isLastSeenJointPositionsValid());
}

// Sets many keys in one main file. The [DH] and [Link] entries stand before the standard model, so
// these win over the model's own values. The repeated [Energy Eater] section adds its keys to the
// one that is already there.
TEST_F(ConfigurationLoad, KeyEffects) {
  ASSERT_EQ(loadError(configuration_,
                      writeMinimal("robot_type = 2\njtag_lock = 0\n[HACKS]\nEnableEMBLog = 2\n"
                                   "[DH]\njoint_direction = [-1, 1, 1, 1, 1, 1]\n"
                                   "[RobotConfig]\nChecksum = 0x1A2B\n"
                                   "[Energy Eater]\nresistance = 2\nscb_warning_temperature = "
                                   "70.5\n[Link]\ninertia_matrix = []\n"
                                   "center_of_mass = [[1, 2, 3, 4], [5, 6, 7], [0, 0, 0], [0, 0, 0], "
                                   "[0, 0, 0], [0, 0, 0], [9, 9, 9]]\n")),
            "<no error>");
  // 0x1A2B is 4096 + 2560 + 32 + 11 = 6699.
  EXPECT_EQ(configuration_.getRobotConfigChecksum(), 6699u);
  // The key and the getter have opposite senses: a lock value of 0 means that the lock is
  // disabled.
  EXPECT_TRUE(configuration_.isJtagLockDisabled());
  // The value 2 does not switch the log on, so a non-zero number is not enough.
  EXPECT_FALSE(configuration_.isEmbLogEnabled());
  // A list in the file replaces the default as a whole: joint 0 is now reversed, and joint 2 loses
  // the reversal it has by default.
  EXPECT_EQ(configuration_.getJointDirections()[0], -1.0);
  EXPECT_EQ(configuration_.getJointDirections()[2], 1.0);
  // Type 2 with an empty inertia_matrix: the built-in table (asymmetric first link kept).
  EXPECT_EQ(configuration_.getInertiaMatrices()[0](0, 2), -0.00425);
  // The two mirrored elements have opposite signs, so the table must not be made symmetric or be
  // read with rows and columns swapped.
  EXPECT_EQ(configuration_.getInertiaMatrices()[0](2, 0), 0.00425);
  EXPECT_EQ(configuration_.getEnergyEaterResistance(true), 2.0f);
  EXPECT_EQ(configuration_.getScbWarningTemperature(true), 70.5f);
  // Extra matrix values and rows are ignored.
  EXPECT_EQ(configuration_.getCentersOfMass()[0], math::Vector3d(1, 2, 3));
  // Surplus data is dropped: the fourth number of row 0 and the whole seventh row leave no trace.
  // Too few rows or columns are an error, which RobotModelKeysAreRequired covers.
  EXPECT_EQ(configuration_.getCentersOfMass()[1], math::Vector3d(5, 6, 7));
  EXPECT_EQ(configuration_.getCentersOfMass()[5], math::Vector3d(0, 0, 0));
}

// Type 1 ignores a missing board, as the sample test shows. For type 5 the key counts, and its 0
// means that the board is required.
TEST_F(ConfigurationLoad, BaseFilterBoardIsReadOnlyAboveType4) {
  ASSERT_EQ(loadError(configuration_,
                      writeMinimal("robot_type = 5\n[Base Filter Board]\nignore_missing_bfb = 0\n")),
            "<no error>");
  EXPECT_FALSE(configuration_.ignoreMissingBaseFilterBoard());
  EXPECT_TRUE(configuration_.getParametersConfig().runtimeEnvironmentFlag);
}

// Each case spoils one part of a loadable set of files and expects the exact text. Numbers in the
// messages come with six decimals, so a speed of -1 appears as -1.000000.
TEST_F(ConfigurationLoad, FailuresGiveTheirTexts) {
  struct Case {
    std::string main;
    std::string joint;
    std::string error;
  };
  const std::string negativeSpeed = replaced(kJoint, "v_max = 3.14", "v_max = -1");
  // A missing gear ratio is not reported as a missing key. It reads as 0 and is then refused by
  // the range check, hence 0.000000 in the expected text.
  const std::string noGear = replaced(kJoint, "gear_ratio = 101\n", "");
  // A minimum of 7 lies above the maximum of 6.28, which is what the order check refuses.
  const std::string limits = replaced(kJoint, "min_limit = -6.28", "min_limit = 7");
  // A size of -1 marks the joint as absent, yet its file must still hold the torque constant.
  const std::string absentNoTorque =
      replaced(replaced(kJoint, "size = 3", "size = -1"), "torque_constant = 0.125\n", "");
  // Combines a bad speed with a size out of range. The size makes the joint absent, and absent
  // joints are not validated, so the bad speed goes unreported.
  const std::string outOfRangeSize = replaced(negativeSpeed, "size = 3", "size = 9");

  const Case cases[] = {
      {"robot_type = 0\n", kJoint, "Cannot get config for ROBOT_TYPE_UNDEFINED."},
      {"robot_type = 167\n", kJoint, "Internal robot types are not available in production builds."},
      {"robot_sub_type = 3\n", kJoint, "Field \"radius_wrist3\" section \"Geometry\" was not found in config file."},
      {"[Link]\ninertia_matrix = [[1, x]]\n", kJoint,
       "Matrix for field \"inertia_matrix\" in section \"Link\" was not properly specified in config file."},
      {"", negativeSpeed, "-1.000000 is not a valid max. speed for joint 0."},
      {"", noGear, "0.000000 is not a valid gear ratio for joint 0."},
      {"", limits, "Joint 0 cannot have a lower max. position limit than min. position limit."},
      {"", absentNoTorque, "Field \"torque_constant\" section \"Motor\" was not found in config file."},
      {"", outOfRangeSize, "<no error>"},  // size 9: warning, absent, not validated
  };
  for (const Case& c : cases) {
    // A new object for each case keeps values from an earlier load out of the next one.
    Configuration fresh;
    fresh.setConfigurationFolder(vktest::confDir());
    EXPECT_EQ(loadError(fresh, writeMinimal(c.main, c.joint)), c.error) << c.main << c.joint;
  }

  // From here the main file grows step by step. Each version satisfies the check that failed
  // before and so reaches the next one: the energy eater list, the power supply, the arm model and
  // finally the joint files.
  vktest::writeFile("conf/vkcontrol.conf", "[Hardware]\npower_supply = 48\n");
  EXPECT_EQ(loadError(configuration_, vktest::confDir() + "/vkcontrol.conf"),
            "Field \"energy_eater_type\" section \"Energy Eater\" was not found in config file.");
  // A bare 1 is not a list. The brackets are needed even for a single type.
  vktest::writeFile("conf/vkcontrol.conf", "[Energy Eater]\nenergy_eater_type = 1\n");
  EXPECT_EQ(loadError(configuration_, vktest::confDir() + "/vkcontrol.conf"),
            "Array for field \"energy_eater_type\" in section \"Energy Eater\" was not properly "
            "specified in config file.");
  // An empty list is accepted, so the load gets as far as the power supply. The types read before
  // the failure stay in the object, as the check for an empty list shows.
  vktest::writeFile("conf/vkcontrol.conf", "[Energy Eater]\nenergy_eater_type = []\n");
  EXPECT_EQ(loadError(configuration_, vktest::confDir() + "/vkcontrol.conf"),
            "Field \"power_supply\" section \"Hardware\" was not found in config file.");
  EXPECT_TRUE(configuration_.getEnergyEaterTypes().empty());
  // There is no joint list, so the first file name is empty and the path ends at the folder
  // itself, which cannot be opened as a file.
  vktest::writeFile("conf/vkcontrol.conf",
                    "[Energy Eater]\nenergy_eater_type = []\n[Hardware]\npower_supply = 48\n" + std::string(kRobotModel));
  EXPECT_EQ(loadError(configuration_, vktest::confDir() + "/vkcontrol.conf"),
            "Error: Cannot open configuration file '" + vktest::confDir() +
                "/'. The file is corrupt or missing.");
}

// A controller must not drive an arm on a model it did not read: each model
// key of the sample, removed or spoilt, fails the load naming key and section.
TEST_F(ConfigurationLoad, RobotModelKeysAreRequired) {
  copySample(vktest::confDir());
  // Read once before the loop, because the loop overwrites this very file. Every case then starts
  // from the unchanged sample.
  const std::string sample = vktest::readFile(vktest::confDir() + "/vkcontrol.conf");
  const std::string a = "a = [0, -0.42, -0.39, 0, 0, 0]\n";
  const std::string mass = "mass = [3.7, 8.4, 2.3, 1.22, 1.22, 0.19]\n";
  // The newline in front of most search texts ties them to the start of a line, so "d = [" cannot
  // match the end of a longer key. Renaming a key or putting a # before it both count as leaving
  // it out. An empty inertia matrix fails for the sample's type 1, whereas KeyEffects shows type 2
  // falling back to a built-in table.
  const struct {
    std::string from;
    std::string to;
    std::string error;
    bool cutAtFrom = false;  // the file ends before `from`
  } cases[] = {
      {a, "", "Field \"a\" section \"DH\" was not found in config file."},
      {"\nd = [", "\nd_typo = [", "Field \"d\" section \"DH\" was not found in config file."},
      {"\nalpha = [", "\n#alpha = [", "Field \"alpha\" section \"DH\" was not found in config file."},
      {"\nq_home_offset = [", "\nhome = [", "Field \"q_home_offset\" section \"DH\" was not found in config file."},
      {mass, "", "Field \"mass\" section \"Link\" was not found in config file."},
      {"\ncenter_of_mass = [", "\n#center_of_mass = [",
       "Field \"center_of_mass\" section \"Link\" was not found in config file."},
      {"\ninertia_matrix = [", "\n#inertia_matrix = [",
       "Field \"inertia_matrix\" section \"Link\" was not found in config file."},
      {", [0, 0, -0.01]]", "]",
       "Matrix for field \"center_of_mass\" in section \"Link\" was not of expected size [6x3] but actual size "
       "[5x3]."},
      {"[0.2, 0, 0.12]", "[0.2, 0]",
       "Matrix for field \"center_of_mass\" in section \"Link\" had inconsistent number of columns in row1 expected 3 "
       "but actual was 2"},
      {", [0.0001, 0, 0, 0, 0.0001, 0, 0, 0, 0.0001]]", "]",
       "Matrix for field \"inertia_matrix\" in section \"Link\" was not of expected size [6x9] but actual size "
       "[5x9]."},
      {"[0.0226, 0, 0, 0, 0.3370, 0, 0, 0, 0.3370]", "[0.0226, 0, 0]",
       "Matrix for field \"inertia_matrix\" in section \"Link\" had inconsistent number of columns in row1 expected 9 "
       "but actual was 3"},
      {"\ninertia_matrix = [[", "\ninertia_matrix = []\nx = [[",
       "Matrix for field \"inertia_matrix\" in section \"Link\" was not of expected size [6x9] but actual size "
       "[0x0]."},
      {"\n[Tool]", "", "Field \"mass\" section \"Link\" was not found in config file.", true},
      {a, "a = [0, -0.42, -0.39, 0, 0]\n",
       "Array for field \"a\" in section \"DH\" was not of expected size 6 but actual size 5."},
      {mass, "mass = [3.7, heavy, 2.3, 1.22, 1.22, 0.19]\n",
       "Array for field \"mass\" in section \"Link\" was not properly specified in config file."},
      {"\nd = [", "\nd = ", "Array for field \"d\" in section \"DH\" was not properly specified in config file."},
  };
  for (const auto& c : cases) {
    // Cutting at [Tool] drops all that follows. The [DH] keys come before that point and are still
    // read, so the first complaint is about the mass.
    const std::string text = c.cutAtFrom ? sample.substr(0, sample.find(c.from)) : replaced(sample, c.from, c.to);
    vktest::writeFile("conf/vkcontrol.conf", text);
    Configuration fresh;
    fresh.setConfigurationFolder(vktest::confDir());
    EXPECT_EQ(loadError(fresh, vktest::confDir() + "/vkcontrol.conf"), c.error) << c.from << " -> " << c.to;
  }
}

// A joint move's default v or a that is not positive (0 when absent) loads
// with a warning naming it; positive ones load quietly.
TEST_F(ConfigurationLoad, AJointMoveDefaultThatIsNotPositiveWarns) {
  // Each expected fragment ends in a blank, so "= 0 " matches a plain zero but not a number that
  // merely starts with 0, such as 0.5.
  const struct {
    std::string keys;
    std::vector<std::string> warned;
  } cases[] = {
      {"[Joint]\nv_joint_default = 1.05\na_joint_default = 1.4\n", {}},
      {"[Joint]\nv_joint_default = 0\na_joint_default = 1.4\n", {"v_joint_default = 0 "}},
      {"[Joint]\nv_joint_default = 1.05\na_joint_default = -2\n", {"a_joint_default = -2 "}},
      {"", {"v_joint_default = 0 ", "a_joint_default = 0 "}},
  };
  for (const auto& c : cases) {
    // Created anew for each case, so the count covers the warnings of one load.
    utility::LogCapture capture;
    Configuration configuration;
    configuration.setConfigurationFolder(vktest::confDir());
    ASSERT_EQ(loadError(configuration, writeMinimal(c.keys)), "<no error>") << c.keys;
    // One warning is expected for each default that is not positive, so an empty file, where both
    // read as 0, gives two. The count also catches a warning for a good value.
    EXPECT_EQ(capture.count("is not positive: a movej or servoj without its"), c.warned.size()) << c.keys;
    for (const std::string& w : c.warned) {
      EXPECT_TRUE(capture.contains("Configuration::loadMainConfiguration: [Joint] " + w)) << c.keys;
    }
  }
}

// A size above 7 is not fatal: the load succeeds with a warning and treats the joint as absent.
// All six joints use this file, so none is left to count.
TEST_F(ConfigurationLoad, SizeOutOfRangeWarns) {
  const std::string joint = replaced(kJoint, "size = 3", "size = 9");
  utility::LogCapture capture;
  ASSERT_EQ(loadError(configuration_, writeMinimal("", joint)), "<no error>");
  EXPECT_TRUE(capture.contains(
      "Configuration::loadJoint: Joint_0 size is out of range. Valid range is 0 .. 7.\n"));
  EXPECT_EQ(configuration_.getNumberOfJoints(), 0);
}

// A file is reused when the name directly before it in the list is the same. In a, b, a, a, b, b
// the files are read for joints 0, 1, 2 and 4, while joints 3 and 5 are copies that carry the
// indexes 2 and 4. The quotes are removed first, so 'b.conf' and "b.conf" count as the same name.
TEST_F(ConfigurationLoad, JointFilesNamedTwiceApartAreReadTwice) {
  vktest::writeFile("conf/a.conf", kJoint);
  vktest::writeFile("conf/b.conf", replaced(kJoint, "size = 3", "size = -1"));
  vktest::writeFile("conf/vkcontrol.conf",
                    "[Energy Eater]\nenergy_eater_type = [1]\n[Hardware]\npower_supply = 48\n" +
                        std::string(kRobotModel) +
                        "[Joint]\njoint = [a.conf, b.conf, a.conf, a.conf, 'b.conf', \"b.conf\"]\n");
  ASSERT_EQ(loadError(configuration_, vktest::confDir() + "/vkcontrol.conf"), "<no error>");
  // Joints 0, 2 and 3 come from a.conf. The size of -1 in b.conf makes the other three absent.
  EXPECT_EQ(configuration_.getNumberOfJoints(), 3);
  EXPECT_EQ(configuration_.getJoint(2)->index, 2);
  EXPECT_EQ(configuration_.getJoint(3)->index, 2);
  EXPECT_EQ(configuration_.getJoint(5)->index, 4);
  EXPECT_FALSE(configuration_.isJointPresent(5));

  // All six joints get an entry, absent ones included, since an absent joint's torque constant is
  // read too. Every number is followed by a comma, the last one as well.
  configuration_.writeMotorConstantsToFile(vktest::confDir() + "/motor.txt");
  EXPECT_EQ(vktest::readFile(vktest::confDir() + "/motor.txt"),
            "0.125,0.125,0.125,0.125,0.125,0.125,");
}

// Reads a file that also holds a foreign section, changes two values, saves, and reads the result
// with a second object. The foreign section has to survive the rewrite.
TEST_F(ConfigurationLoad, LastSeenPositionsRoundTripKeepingForeignSections) {
  vktest::writeFile("conf/.last_seen_joint_positions.conf",
                    "[Other]\n   x = 1\n[LastSeenJointPositions]\n"
                    "angles = [0.1, 0.2, 0.3, 0.4, 0.5, 0.6]\nrevolutions = [1, 2, 3, 4, 5, 6]\n"
                    "jointPositionLimitsIsInfiniteALDERwrist3 = 0x1\n");
  // The state is the number at the start of the file. Text after it and further lines are ignored.
  vktest::writeFile("conf/.joint_position_disagreement_state.conf", "3 and text\nignored\n");
  configuration_.readJointStateFiles();
  EXPECT_EQ(configuration_.getJointPositionDisagreementState(), 3);
  EXPECT_TRUE(configuration_.isLastSeenJointPositionsValid());
  EXPECT_TRUE(configuration_.getJointPositionLimitsIsInfiniteALDERwrist3());
  EXPECT_EQ(configuration_.getLastSeenRevolutions()[5], 6);
  // The file has no revolutionOffsets line. That does not spoil the read; the offsets are simply
  // zero.
  EXPECT_EQ(configuration_.getLastSeenRevolutionOffsets()[0], 0);

  // Pi has no short decimal form, so it shows whether the written digits are enough to get the
  // same double back.
  configuration_.setLastSeenJointAngle(0, M_PI);
  configuration_.setLastSeenRevolutionOffset(1, -2);
  utility::LogCapture capture;
  EXPECT_TRUE(configuration_.saveLastSeenJointPositions());
  EXPECT_TRUE(capture.contains("Succeeded writing joint angles: [3.141593, 0.200000"));
  // Known keys are replaced where they stand, and the missing revolutionOffsets is added at the
  // end. The foreign line stays but loses its indentation, and the flag that was written as 0x1
  // comes back as 1. Angles have up to 18 significant digits, so reading them gives the identical
  // value, while the log line uses six decimals.
  EXPECT_EQ(vktest::readFile(vktest::confDir() + "/.last_seen_joint_positions.conf"),
            "[Other]\nx = 1\n[LastSeenJointPositions]\n"
            "angles = [ 3.14159265358979312, 0.200000000000000011, 0.299999999999999989, "
            "0.400000000000000022, 0.5, 0.599999999999999978]\n"
            "revolutions = [ 1, 2, 3, 4, 5, 6]\n"
            "jointPositionLimitsIsInfiniteALDERwrist3 = 1\n"
            "revolutionOffsets = [ 0, -2, 0, 0, 0, 0]\n");

  Configuration reread;
  reread.setConfigurationFolder(vktest::confDir());
  EXPECT_TRUE(reread.readLastSeenJointPositions());
  // An exact comparison on purpose: any loss of digits in the file would show here.
  EXPECT_EQ(reread.getLastSeenJointAngles()[0], M_PI);
  EXPECT_EQ(reread.getLastSeenRevolutionOffsets()[1], -2);
}

TEST_F(ConfigurationLoad, StateFileEdgeCases) {
  // Not valid: the file is not touched.
  utility::LogCapture capture;
  // Nothing has been read or set yet, so the positions are not valid. Saving then has to fail
  // without creating a file, or the zeros would pass for real positions at the next start.
  EXPECT_FALSE(configuration_.saveLastSeenJointPositions());
  EXPECT_TRUE(capture.contains("Failed to write joint angles: [0.000000"));
  EXPECT_FALSE(fs::exists(vktest::confDir() + "/.last_seen_joint_positions.conf"));

  // A new file gets exactly the five lines.
  configuration_.setLastSeenJointPositionsValid(true);
  // With no earlier file there is no order to keep, so the lines follow the order in which the
  // save adds them, with the header first.
  EXPECT_TRUE(configuration_.saveLastSeenJointPositions());
  EXPECT_EQ(vktest::readFile(vktest::confDir() + "/.last_seen_joint_positions.conf"),
            "[LastSeenJointPositions]\nangles = [ 0, 0, 0, 0, 0, 0]\n"
            "revolutions = [ 0, 0, 0, 0, 0, 0]\nrevolutionOffsets = [ 0, 0, 0, 0, 0, 0]\n"
            "jointPositionLimitsIsInfiniteALDERwrist3 = 0\n");

  // Not writable (a directory stands at the path): the writer's error, and no
  // success line.
  const std::string lastSeen = vktest::confDir() + "/.last_seen_joint_positions.conf";
  fs::remove(lastSeen);
  // A folder in the file's place blocks the write for any user, root included, which removing
  // write permission would not do.
  fs::create_directory(lastSeen);
  // The earlier successful save left its success line in the capture. Without clearing it, the
  // check below that no such line appears would fail.
  capture.clear();
  EXPECT_FALSE(configuration_.saveLastSeenJointPositions());
  EXPECT_TRUE(capture.contains("ConfigWriter::writefile: Cannot open file (" + lastSeen +
                               ") for writing.\n"));
  EXPECT_FALSE(capture.contains("Succeeded writing joint angles"));
  fs::remove(lastSeen);

  // "true" is not a number: false.
  vktest::writeFile("conf/.last_seen_joint_positions.conf",
                    "[LastSeenJointPositions]\nangles = [ 0, 0, 0, 0, 0, 0]\n"
                    "jointPositionLimitsIsInfiniteALDERwrist3 = true\n");
  // Set to true beforehand, so that the false afterwards can come from the read alone and not from
  // the initial value. The angles line is whole, so the read as such succeeds.
  configuration_.setJointPositionLimitsIsInfiniteALDERwrist3(true);
  EXPECT_TRUE(configuration_.readLastSeenJointPositions());
  EXPECT_FALSE(configuration_.getJointPositionLimitsIsInfiniteALDERwrist3());

  // The disagreement state: empty file reads 0, values above int32 are clamped.
  vktest::writeFile("conf/.joint_position_disagreement_state.conf", "");
  // Set to 5 first, to show that an empty file actively resets the state to 0.
  configuration_.setJointPositionDisagreementState(5);
  configuration_.readJointStateFiles();
  EXPECT_EQ(configuration_.getJointPositionDisagreementState(), 0);
  vktest::writeFile("conf/.joint_position_disagreement_state.conf", "99999999999\n");
  configuration_.readJointStateFiles();
  // 99999999999 is beyond the 32-bit range, so the largest int32 value is stored instead of a
  // wrapped one.
  EXPECT_EQ(configuration_.getJointPositionDisagreementState(), 2147483647);
  EXPECT_TRUE(configuration_.writeJointPositionDisagreementState(-4));
  EXPECT_EQ(vktest::readFile(vktest::confDir() + "/.joint_position_disagreement_state.conf"),
            "-4\n");
  // Writing the state changes the file and not the value held in memory: the file now says -4, and
  // the object keeps the clamped number until the next read.
  EXPECT_EQ(configuration_.getJointPositionDisagreementState(), 2147483647);
}

// Covers three kinds of damage: a list that cannot be used, a file without a whole angles line,
// and a line that cannot be parsed at all. In each of them the positions have to end up invalid.
TEST_F(ConfigurationLoad, ABrokenLastSeenFileIsInvalidAndRewrittenWhole) {
  const std::string path = vktest::confDir() + "/.last_seen_joint_positions.conf";
  // Without zeros, so that any value taken over from a damaged file would show up against the zero
  // vector expected below.
  const std::string good = "[ 1, 2, 3, 4, 5, 6]";
  const struct {
    const char* key;
    const char* value;
  } spoilt[] = {
      {"angles", "[ 1, 2, 3]"},              // cut short
      {"angles", "[ 1, 2, 3, 4, 5, x]"},     // a bad element
      {"angles", "1, 2, 3, 4, 5, 6"},        // not a list
      {"revolutions", "[ 0, 0, 0, 0, 0]"},
      {"revolutionOffsets", "[ 0, 0, 0, 0, 0, 0, 0]"},
  };
  for (const auto& c : spoilt) {
    std::string text = "[LastSeenJointPositions]\n";
    // Writes all three lists and swaps in the bad value for the one key under test, so the error
    // can be traced to that key.
    for (const char* key : {"angles", "revolutions", "revolutionOffsets"})
      text += std::string(key) + " = " + (std::string(key) == c.key ? c.value : good) + "\n";
    vktest::writeFile("conf/.last_seen_joint_positions.conf", text);
    utility::LogCapture capture;
    Configuration fresh;
    fresh.setConfigurationFolder(vktest::confDir());
    EXPECT_FALSE(fresh.readLastSeenJointPositions()) << c.key << " = " << c.value;
    // The angles stay at zero even when a different list is the broken one. The read is all or
    // nothing, and good angles are not stored next to bad revolutions.
    EXPECT_EQ(fresh.getLastSeenJointAngles(), math::Vector6d(0.0)) << "nothing of the file is taken";
    EXPECT_TRUE(capture.contains("readLastSeenJointPositions: Array for field \"" + std::string(c.key) +
                                 "\" in section \"LastSeenJointPositions\" was not properly specified"))
        << c.key;
  }

  // Without a whole angles line the file holds no positions that were seen.
  const std::string notFound = "Field \"angles\" section \"LastSeenJointPositions\" was not found in config file.";
  // The angles are the one list that must be there; other lists may be missing, as earlier tests
  // show. Angles under another section do not count either, even when they are well formed.
  const struct {
    const char* name;
    std::string text;
    std::string error;
  } incomplete[] = {
      {"empty", "", notFound},
      {"header only", "[LastSeenJointPositions]\n", notFound},
      {"cut before angles", "[Other]\nkept = 1\n[LastSeenJointPositions]\n", notFound},
      {"angles in another section only", "[Other]\nangles = " + good + "\n[LastSeenJointPositions]\nrevolutions = " +
                                             good + "\n",
       notFound},
      {"cut inside angles", "[LastSeenJointPositions]\nangles = [ 1, 2, 3,",
       "Array for field \"angles\" in section \"LastSeenJointPositions\" was not properly specified"},
  };
  for (const auto& c : incomplete) {
    vktest::writeFile("conf/.last_seen_joint_positions.conf", c.text);
    utility::LogCapture capture;
    Configuration fresh;
    fresh.setConfigurationFolder(vktest::confDir());
    // The start-up read reports its failure through the log and the valid flag, not by throwing,
    // so the start can go on without known positions.
    fresh.readJointStateFiles();
    EXPECT_FALSE(fresh.isLastSeenJointPositionsValid()) << c.name;
    EXPECT_TRUE(capture.contains("readLastSeenJointPositions: " + c.error)) << c.name;
  }

  // A malformed line fails the start-up read; the next save writes the file
  // from scratch, so the following start reads it again.
  vktest::writeFile("conf/.last_seen_joint_positions.conf",
                    "[Other]\nkept = 1\n[LastSeenJointPositions]\nangles = " + good + "\nnot a key line\n");
  configuration_.readJointStateFiles();
  EXPECT_FALSE(configuration_.isLastSeenJointPositionsValid());
  // The angle is set before the flag is raised, as a save writes whatever the object holds at that
  // moment. The other joints are still at zero, because the damaged file gave nothing.
  configuration_.setLastSeenJointAngle(0, 0.5);
  configuration_.setLastSeenJointPositionsValid(true);
  ASSERT_TRUE(configuration_.saveLastSeenJointPositions());
  // Here [Other] is gone, unlike in the round trip. Keeping the old lines would keep the malformed
  // one too, and every later start would fail on it.
  EXPECT_EQ(vktest::readFile(path),
            "[LastSeenJointPositions]\nangles = [ 0.5, 0, 0, 0, 0, 0]\n"
            "revolutions = [ 0, 0, 0, 0, 0, 0]\nrevolutionOffsets = [ 0, 0, 0, 0, 0, 0]\n"
            "jointPositionLimitsIsInfiniteALDERwrist3 = 0\n");
  Configuration next;
  next.setConfigurationFolder(vktest::confDir());
  next.readJointStateFiles();
  EXPECT_TRUE(next.isLastSeenJointPositionsValid());
  EXPECT_EQ(next.getLastSeenJointAngles()[0], 0.5);
}

// The file holds one number at its start, and text after it is ignored. A missing file and a file
// without a number both give type -1, but they are told apart by the present and corrupted flags.
TEST_F(ConfigurationLoad, CableExtenderFile) {
  struct Case {
    const char* content;  // null: no file
    bool present, corrupted;
    int32_t type;
  };
  const Case cases[] = {{" 1 trailing", true, false, 1}, {"word", true, true, -1},
                        {"", true, true, -1}, {nullptr, false, false, -1}};
  for (const Case& c : cases) {
    // Removes what the previous case left, so the null case really runs without a file. Removing a
    // file that does not exist is no error.
    fs::remove(vktest::confDir() + "/cable_extender.conf");
    if (c.content != nullptr) vktest::writeFile("conf/cable_extender.conf", c.content);
    configuration_.readCableExtenderConfiguration();
    EXPECT_EQ(configuration_.isCableExtenderFilePresent(), c.present);
    EXPECT_EQ(configuration_.isCableExtenderFileCorrupted(), c.corrupted);
    EXPECT_EQ(configuration_.getCableExtenderType(), c.type);
    EXPECT_EQ(configuration_.isCableExtenderConfigured(), c.present && !c.corrupted);
  }
  EXPECT_FALSE(configuration_.hasCableExtenderType());
  // After the last case the type is -1, which has no limit to look up, so the getter throws. A new
  // object has type 0, and for that a limit exists.
  EXPECT_THROW(configuration_.getCableTypeLimit(), std::out_of_range);
}

// Type 0 stands for an object that was never loaded; its file is written with type 1 but not read.
// Of the loaded types, 1 and 3 support the extender.
TEST(ConfigurationObject, CableExtenderSupportByRobotType) {
  for (int type : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}) {
    Configuration c;
    c.setConfigurationFolder(vktest::confDir());
    writeMinimal("robot_type = " + std::to_string(type == 0 ? 1 : type) + "\n");
    if (type != 0) c.loadMainConfiguration(vktest::confDir() + "/vkcontrol.conf");
    EXPECT_EQ(c.isCableExtenderSupportedByRobotType(), type == 1 || type == 3) << type;
  }
}

// --- The manager: each case runs in its own process, since it changes the
// environment and the process-wide options.

int loadInChild(const std::function<void()>& prepare) {
  // Has to run before the first getInstance, since the manager loads its configuration while it is
  // being created. Later changes to the environment or the options would come too late.
  prepare();
  ConfigurationManager* manager = ConfigurationManager::getInstance();
  return manager->isLoaded() ? 0 : 1;
}

class ConfigurationManagerTest : public testing::Test {
 protected:
  // In this style each exit test starts the test program again and runs the test from its
  // beginning up to the checked statement. The child thus gets a manager that has not been created
  // yet, and the set-up code before the statement has to bear being repeated.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// All three folders hold a complete sample, so the outcome shows the order of preference and not
// which folder happens to exist: the command line option first, then VKCONTROL_CONFDIR, then
// .vkcontrol in the home folder.
TEST_F(ConfigurationManagerTest, FolderPrecedence) {
  const std::string optionFolder = vktest::testDir() + "/option";
  copySample(optionFolder);
  copySample(vktest::confDir());
  copySample(vktest::homeDir() + "/.vkcontrol");

  auto expectFolder = [](const std::function<void()>& prepare, const std::string& folder) {
    // The checks run in the child process, where a failed expectation would not reach the parent.
    // They are therefore gathered into one bool and passed on as the exit code, 0 for good and 3
    // for bad.
    EXPECT_EXIT(
        {
          utility::LogCapture capture;
          const int rc = loadInChild(prepare);
          const bool ok =
              rc == 0 &&
              ConfigurationManager::getInstance()->getConfiguration().getConfigurationFolder() ==
                  folder &&
              capture.contains("ConfigurationManager::loadConfiguration: Loading vkcontrol.conf "
                               "from: " + folder + "/vkcontrol.conf.") &&
              !capture.contains("Conflicting");
          std::_Exit(ok ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
  };
  expectFolder([&] { getCommandLineOptions().confFolder = optionFolder; }, optionFolder);
  // No option is given, so the folder comes from the environment set up for the test.
  expectFolder([] {}, vktest::confDir());
  expectFolder([] { ::unsetenv("VKCONTROL_CONFDIR"); }, vktest::homeDir() + "/.vkcontrol");
}

TEST_F(ConfigurationManagerTest, FailuresExitWithCode1) {
  // The home folder holds a sample that loads, so each case that leaves HOME alone also shows that
  // a failure does not fall back to it.
  copySample(vktest::homeDir() + "/.vkcontrol");
  struct Case {
    std::function<void()> prepare;
    std::string message;
  };
  const std::string conf = vktest::confDir();
  // A variable that is set but empty is not the same as an unset one: it stops the load with an
  // empty path and does not lead to the home folder. The doubled dots at the end of some messages
  // are the dot of the inner text followed by the one of the outer message.
  const Case cases[] = {
      {[] { ::setenv("VKCONTROL_CONFDIR", "", 1); },
       "ConfigurationManager::loadConfiguration : Empty conf.path, cannot proceed!"},
      {[] {
         ::unsetenv("VKCONTROL_CONFDIR");
         ::unsetenv("HOME");
       },
       "ConfigurationManager::loadConfiguration : Empty conf.path, cannot proceed!"},
      {[] {},
       "ConfigurationManager::loadConfiguration: Exception caught - Error: Cannot open "
       "configuration file '" + conf + "/vkcontrol.conf'. The file is corrupt or missing.."},
      {[conf] {
         // Restores the sample before spoiling it, since another case may have changed the same
         // files.
         copySample(conf);
         const std::string text = vktest::readFile(conf + "/vkcontrol.conf");
         vktest::writeFile("conf/vkcontrol.conf",
                           replaced(text, "robot_type = 1", "robot_type = 167"));
       },
       "ConfigurationManager::loadConfiguration: Exception caught - Internal robot types are not "
       "available in production builds.."},
      {[conf] {
         copySample(conf);
         const std::string text = vktest::readFile(conf + "/vkcontrol.conf");
         vktest::writeFile("conf/vkcontrol.conf",
                           replaced(text, "robot_type = 1", "robot_type = 0"));
       },
       "ConfigurationManager::loadConfiguration: Exception caught - Cannot get config for "
       "ROBOT_TYPE_UNDEFINED.."},
      {[conf] {
         copySample(conf);
         const std::string text = vktest::readFile(conf + "/vkcontrol.conf");
         vktest::writeFile("conf/vkcontrol.conf", replaced(text, "power_supply = 48\n", ""));
       },
       "ConfigurationManager::loadConfiguration: Exception caught - Field \"power_supply\" section "
       "\"Hardware\" was not found in config file.."},
      {[conf] {
         copySample(conf);
         const std::string text = vktest::readFile(conf + "/joint_elbow.conf");
         // The elbow is joint 2, so the message shows that the index of the failing joint is
         // passed all the way up to the manager.
         vktest::writeFile("conf/joint_elbow.conf", replaced(text, "v_max = 3.34", "v_max = -1"));
       },
       "ConfigurationManager::loadConfiguration: Exception caught - -1.000000 is not a valid max. "
       "speed for joint 2.."},
  };
  for (const Case& c : cases) {
    // The code 1 is the child's own signal that the load failed with the expected lines, and 3
    // means that something differed. The manager stays usable after a failed load, but asking it
    // for the configuration throws, which the child checks as well.
    EXPECT_EXIT(
        {
          utility::LogCapture capture;
          const int rc = loadInChild(c.prepare);
          bool ok = rc == 1 && capture.contains(c.message) &&
                    capture.contains("ConfigurationManager::ConfigurationManager: Configuration "
                                     "file could not be loaded! Application will terminate. \n");
          try {
            // This call must throw. The line after it is reached when it does not, and turns the
            // result to false.
            ConfigurationManager::getInstance()->getConfiguration();
            ok = false;
          } catch (const std::runtime_error& e) {
            ok = ok && std::string(e.what()) == "Configuration was not loadable!";
          }
          std::_Exit(ok ? 1 : 3);
        },
        testing::ExitedWithCode(1), "")
        << c.message;
  }
}

TEST_F(ConfigurationManagerTest, ExplicitFolderWinsWithAWarning) {
  copySample(vktest::confDir());
  // The manager first tries the folder from the option, which does not exist. The explicit load
  // that follows names a different folder, wins over the option and logs the conflict. The capture
  // starts between the two, so the warning can come from the second load alone.
  EXPECT_EXIT(
      {
        getCommandLineOptions().confFolder = "/nonexistent";
        ConfigurationManager* manager = ConfigurationManager::getInstance();
        utility::LogCapture capture;
        const bool ok = manager->loadConfiguration("", vktest::confDir()) &&
                        capture.contains("ConfigurationManager::loadConfiguration : Conflicting "
                                         "options specified for the .vkcontrol location!");
        std::_Exit(ok ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

// Run-time values set by one thread and read by another: a reader sees each
// value whole (and the thread checks see no data race).
TEST(ConfigurationObject, GravityPayloadAndTcpPoseArePublishedWhole) {
  // One object is shared by both threads without any lock in the test, so whatever protects the
  // values has to be inside the object.
  Configuration c;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      // All components of a value are written with the same number, alternating between 1 and 2. A
      // reader that catches half of an update sees a mix of both, for example (2, 2, 1).
      const double v = i % 2 == 0 ? 1.0 : 2.0;
      c.setGravity(math::Vector3d(v, v, v));
      c.setPayload(configuration::PayloadData(v, math::Vector3d(v, v, v)));
      // Position and rotation carry the same number too, so a new position paired with an old
      // rotation is noticed. Both angles are below pi, so the rotation vector can be recovered
      // from the matrix without ambiguity.
      c.setTcpPose(math::Transform3d(math::Vector6d(std::vector<double>{v, v, v, 0.0, 0.0, v})));
    }
  });
  bool consistent = true;
  for (int i = 0; i < 20000; ++i) {
    const math::Vector3d g = c.getGravity();
    const math::Vector3d cog = c.getPayloadCenterOfGravity();
    // Copied once, so that the position and the rotation compared below belong to the same read.
    // Two separate reads could differ quite legitimately.
    const math::Transform3d pose = c.getTcpPose();
    const math::Vector6d p = pose.toPose();
    const bool poseWhole = pose.translation[0] == pose.translation[1] && pose.translation[1] == pose.translation[2] &&
                           std::fabs(p[5] - pose.translation[0]) < 1e-12;
    // Gathers the results in one bool and checks it after the join, so a bad read does not produce
    // thousands of messages. The values of different getters are not compared with each other, as
    // each is published on its own.
    consistent = consistent && g[0] == g[1] && g[1] == g[2] && cog[0] == cog[2] && poseWhole;
  }
  // The flag has to be raised before the join, or the writer would loop forever and the join would
  // not return. It is atomic because both threads use it.
  stop = true;
  writer.join();
  EXPECT_TRUE(consistent);
}

}  // namespace
