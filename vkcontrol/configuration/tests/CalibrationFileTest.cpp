// "calibration.conf": loading, saving, the save count and the dated backup.

#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/ReadWriteCalibrationConfH5.h"
#include "vkcontrol/configuration/tests/BoardTestSupport.h"
#include "vkcontrol/configuration/tests/FakeArmCalibrationFileHandler.h"
#include "vkcontrol/configuration/tests/FileModesEnforced.h"

namespace {

using configuration::KinematicCalibration;

// Checks the calibration file by writing text to a temporary configuration folder, loading or
// saving it through the real reader/writer, and comparing the record, the log and the resulting
// file. The fixture ties together one path, one calibration record and one reader/writer; save()
// sets the request first, since the request decides between raising the save count and making a
// backup. Many tests fill the record with values the file does not hold, so that a field left
// alone can be told from one replaced. The last tests cover the bounds on DH corrections, first on
// the corrections alone and then on the parameters they make with a nominal chain.
const char* const kStatusComment = " # 0 == notInitialized / 1 == notLinearised / 2 == Linearised";

// The paths and objects shared by the tests. The calibration gets the same path that load() and
// save() pass on, so both ways of naming the file agree.
struct CalibrationFile : testing::Test {
  CalibrationFile() { calibration.path = path; }

  bool load() { return rw.loadCalibration(path, calibration); }
  // The request must be set before the call, because saveCalibration() reads it from the
  // calibration: 2 raises the save count, 3 keeps the count and copies the old file first.
  bool save(int32_t request) {
    calibration.setCalibrationRequest(request);
    return rw.saveCalibration(path, calibration);
  }
  KinematicCalibration& record() { return calibration.record; }
  // Splits the file at its line feeds and drops them; a carriage return would stay at the end of
  // its line. Text after the last line feed is not returned but fails the check below.
  std::vector<std::string> fileLines() const {
    std::vector<std::string> lines;
    const std::string text = vktest::readFile(path);
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(text.substr(start, end - start));
    // After the loop start is just past the last line feed, so it equals the size only if nothing
    // follows. An empty file passes with no lines.
    EXPECT_EQ(start, text.size()) << "every line ends with a line feed";
    return lines;
  }
  // Names of the dated copies in the configuration folder, without their path and in whatever
  // order the directory gives them.
  std::vector<std::string> backups() const {
    std::vector<std::string> names;
    DIR* dir = opendir(vktest::confDir().c_str());
    // The 21 characters compared are the length of "calibration.conf.bak_", so the date after it
    // is left open and calibration.conf itself does not match.
    while (dirent* entry = readdir(dir))
      if (std::strncmp(entry->d_name, "calibration.conf.bak_", 21) == 0) names.push_back(entry->d_name);
    closedir(dir);
    return names;
  }

  const std::string path = vktest::confDir() + "/calibration.conf";
  cfgtest::FakeCalibrationConf calibration;
  cfgtest::FakeArmCalibrationFileHandler handler;
  configuration::ReadWriteCalibrationConfH5 rw{handler};
};

// "dd-mm-yyyy_hh:mm:ss"
bool isDateStamp(const std::string& text) {
  // A 0 in the pattern stands for any digit and every other character for itself. Only the form is
  // checked: "99-99-9999_99:99:99" would pass.
  const std::string pattern = "00-00-0000_00:00:00";
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // The cast is needed because isdigit() is undefined for negative values, which a plain char
    // can hold.
    if (pattern[i] == '0' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != pattern[i]) return false;
  }
  return true;
}

// The bit pattern of a double, for comparisons stricter than ==, which takes 0.0 and -0.0 as
// equal. The copy with memcpy avoids reading the double through a pointer of another type.
uint64_t bitsOf(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

TEST_F(CalibrationFile, LoadReadsDecimalAndHexadecimalValuesAndKeepsTheArmWords) {
  // Mixes decimal and hexadecimal numbers, blanks after the bracket and a trailing comment, and
  // gives the keys in another order than a save writes them.
  vktest::writeFile(path,
                    "# kinematic calibration\n"
                    "[mounting]\n"
                    "calibration_status = 0x2 # 0 == notInitialized\n"
                    "joint_checksum = [0x2a, 0x0, 0xffffffff, 5, 0x10, 0x11]\n"
                    "joint_selftest_data_crc = [ 1, 2, 3, 0xA, 0xb, 4294967295]\n"
                    "joint_raw_offset = [0.5, -1.25, 0, 1e-3, 2, 3]\n"
                    "delta_a = [1, 2, 3, 4, 5, -4.5]\n"
                    "delta_d = [0.1, 0, 0, 0, 0, -0.1]\n"
                    "delta_alpha = [0, 0, 0, 0, 0, 7]\n"
                    "delta_theta = [-1, 0, 0, 0, 0, 0]\n"
                    "file_save_count = 12\n");
  // These four fields have no key in the file. They get values of their own so that a load which
  // cleared the whole record would be noticed.
  record().leadingWords[0] = 77;
  record().reportedChecksum[3] = 5;
  record().armComparisonDone = 1;
  record().spareWord = 9;
  utility::LogCapture capture;
  ASSERT_TRUE(load());

  EXPECT_EQ(record().calibration_status, 2);
  const uint32_t checksums[6] = {42, 0, 0xFFFFFFFFu, 5, 16, 17};
  for (int j = 0; j < 6; ++j) EXPECT_EQ(record().joint_checksum[j], checksums[j]) << j;
  // The self-test checksums and raw offsets are kept by the reader/writer, not in the calibration
  // record.
  EXPECT_EQ(rw.getJointSelftestCrcs(), (std::array<uint32_t, 6>{1, 2, 3, 10, 11, 0xFFFFFFFFu}));
  EXPECT_EQ(rw.getJointRawOffsets(), (std::array<double, 6>{0.5, -1.25, 0, 1e-3, 2, 3}));
  EXPECT_EQ(record().delta_a[5], -4.5);
  EXPECT_EQ(record().delta_d[0], 0.1);
  EXPECT_EQ(record().delta_alpha[5], 7.0);
  EXPECT_EQ(record().delta_theta[0], -1.0);
  EXPECT_EQ(record().file_save_count, 12u);
  // Not in the file: untouched.
  EXPECT_EQ(record().leadingWords[0], 77u);
  EXPECT_EQ(record().reportedChecksum[3], 5u);
  EXPECT_EQ(record().armComparisonDone, 1);
  EXPECT_EQ(record().spareWord, 9);
  EXPECT_TRUE(capture.contains("Loading calibration from '" + path + "'"));
  // All nine keys are present, so no default may have been reported.
  EXPECT_EQ(capture.count("not found in section"), 0u);

  // Written back, every checksum is in the 0x form.
  ASSERT_TRUE(save(2));
  EXPECT_NE(vktest::readFile(path).find("joint_checksum = [ 0x2a, 0x0, 0xffffffff, 0x5, 0x10, 0x11]"),
            std::string::npos);
}

// A value that cannot be converted does not fail the load. Text gives 0, a comment after the
// number is ignored, the sign in front of a hexadecimal number is dropped (-0x3 gives 3), and -1
// wraps to 4294967295 in the unsigned count.
TEST_F(CalibrationFile, ValuesThatDoNotConvertGiveZero) {
  struct Case {
    const char* status;
    const char* count;
    int32_t expectedStatus;
    uint32_t expectedCount;
  } cases[] = {
      {"two", "many", 0, 0},
      {"2 # 0 == notInitialized / 1 == notLinearised / 2 == Linearised", "3", 2, 3},
      {"-0x3", "-1", 3, 4294967295u},
  };
  for (const Case& c : cases) {
    vktest::writeFile(path, std::string("[mounting]\ncalibration_status = ") + c.status +
                                "\nfile_save_count = " + c.count + "\n");
    // Both fields start at 9, which no row expects, so each result must have come from the load.
    record().calibration_status = 9;
    record().file_save_count = 9;
    ASSERT_TRUE(load()) << c.status;
    EXPECT_EQ(record().calibration_status, c.expectedStatus) << c.status;
    EXPECT_EQ(record().file_save_count, c.expectedCount) << c.count;
  }
}

TEST_F(CalibrationFile, MissingFileLeavesEverythingAndWarns) {
  record().calibration_status = 2;
  record().delta_a[1] = 0.5;
  // A copy of the whole record, so that the comparison covers every field that takes part in its
  // equality and not just the two set here.
  const KinematicCalibration before = record();
  utility::LogCapture capture;
  EXPECT_FALSE(load());
  EXPECT_EQ(record(), before);
  EXPECT_EQ(rw.getJointRawOffsets(), (std::array<double, 6>{}));
  const std::string expected =
      "loadCalibration: Error: Cannot open configuration file '" + path + "'. The file is corrupt or missing.";
  ASSERT_EQ(capture.count(expected), 1u);
  // The capture counts texts without their level, so the matching entry is looked up to check that
  // it was logged as a warning.
  for (const auto& entry : capture.entries()) {
    if (entry.text == expected) {
      EXPECT_EQ(entry.level, utility::LOG_WARNING);
    }
  }
}

TEST_F(CalibrationFile, EmptyFileOrOtherSectionGivesNineWarningsAndZeros) {
  // A file without content and one whose key stands in another section are treated alike: the load
  // succeeds, and [mounting] counts as having no keys.
  for (const char* content : {"", "[other]\ncalibration_status = 2\n"}) {
    vktest::writeFile(path, content);
    // A missing key replaces the field; it does not keep the earlier value.
    record().calibration_status = 2;
    record().joint_checksum[0] = 5;
    record().delta_theta[5] = 1.0;
    record().file_save_count = 4;
    utility::LogCapture capture;
    ASSERT_TRUE(load());
    // One warning for each key: the four delta lists, the joint checksums, the self-test
    // checksums, the raw offsets, the status and the save count.
    EXPECT_EQ(capture.count("not found in section \"mounting\""), 9u) << content;
    EXPECT_TRUE(capture.contains("Configuration property \"calibration_status\" not found in section \"mounting\"; "
                                 "setting to default value: \"0\""));
    EXPECT_EQ(record().calibration_status, 0);
    EXPECT_EQ(record().joint_checksum[0], 0u);
    EXPECT_EQ(record().delta_theta[5], 0.0);
    EXPECT_EQ(record().file_save_count, 0u);
  }
}

TEST_F(CalibrationFile, ListOfTheWrongLengthGivesZeros) {
  // The first list is one element short, the second has six elements of which one is not a number.
  vktest::writeFile(path, "[mounting]\ndelta_a = [1, 2, 3, 4, 5]\ndelta_d = [1, 2, x, 4, 5, 6]\n");
  record().delta_a[0] = 9;
  record().delta_d[0] = 9;
  // The wrong-size warning is looked for on standard error and not in the log capture, so the
  // capture has to begin before the load.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(load());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Warning! Configuration property \"delta_a\" have a wrong size of 5 but expect a size of 6"),
            std::string::npos)
      << err;
  for (int j = 0; j < 6; ++j) {
    EXPECT_EQ(record().delta_a[j], 0.0);
    // One bad element spoils the whole list: the valid 1, 2, 4, 5 and 6 are dropped along with the
    // x.
    EXPECT_EQ(record().delta_d[j], 0.0);
  }
}

TEST_F(CalibrationFile, SaveFromScratchWritesExactlyTheDocumentedLines) {
  // The values are picked for their printed form. With 18 significant digits 0.1 becomes
  // 0.100000000000000006, while 1e22 is exact and stays short; the checksum is written as
  // lower-case hexadecimal without leading zeros.
  record().calibration_status = 2;
  record().delta_theta[0] = 0.1;
  record().delta_a[1] = -2.5e-7;
  record().delta_d[2] = 1e22;
  record().delta_alpha[5] = 1.0 / 3.0;
  record().joint_checksum[0] = 0x3F800010;
  record().file_save_count = 6;
  utility::LogCapture capture;
  ASSERT_TRUE(save(2));
  const std::vector<std::string> expected = {
      "[mounting]",
      "delta_theta = [ 0.100000000000000006, 0, 0, 0, 0, 0]",
      "delta_a = [ 0, -2.49999999999999989e-07, 0, 0, 0, 0]",
      "delta_d = [ 0, 0, 1e+22, 0, 0, 0]",
      "delta_alpha = [ 0, 0, 0, 0, 0, 0.333333333333333315]",
      "joint_checksum = [ 0x3f800010, 0x0, 0x0, 0x0, 0x0, 0x0]",
      std::string("calibration_status = 2") + kStatusComment,
      "joint_raw_offset = [ 0, 0, 0, 0, 0, 0]",
      "joint_selftest_data_crc = [ 0x0, 0x0, 0x0, 0x0, 0x0, 0x0]",
      "file_save_count = 7",
  };
  EXPECT_EQ(fileLines(), expected);
  // The save raises the count in the record too, from 6 to 7, and the file holds the raised value.
  EXPECT_EQ(record().file_save_count, 7u);
  EXPECT_EQ(capture.count("Kinematics calibration saved to file"), 1u);
}

TEST_F(CalibrationFile, SaveKeepsForeignLinesAndRewritesKeysWhereTheyStand) {
  // The file has blanks around its first line, a foreign key, an empty line, an older key name
  // that begins with delta_theta, and a second section.
  vktest::writeFile(path,
                    "  # calibrated at the factory  \n"
                    "[mounting]\n"
                    "file_save_count = 3\n"
                    "owner = lab 2\n"
                    "\n"
                    "delta_theta_home = [1, 1, 1, 1, 1, 1]\n"
                    "calibration_status = 1\n"
                    "[other]\n"
                    "key = value\n");
  {
    utility::LogCapture capture;
    ASSERT_TRUE(load());
    // The old name is never read.
    EXPECT_TRUE(capture.contains("Configuration property \"delta_theta\" not found"));
    EXPECT_EQ(record().delta_theta[0], 0.0);
  }
  record().delta_theta[0] = 2.0;
  ASSERT_TRUE(save(2));
  // Known keys are rewritten at their old position, so the count stays first with 4 instead of 3.
  // The delta_theta_home line is taken over by delta_theta, the foreign lines stay in place, and
  // the blanks around the first comment are gone.
  const std::vector<std::string> expected = {
      "# calibrated at the factory",
      "[mounting]",
      "file_save_count = 4",
      "owner = lab 2",
      "",
      "delta_theta = [ 2, 0, 0, 0, 0, 0]",
      std::string("calibration_status = 1") + kStatusComment,
      // Keys the file lacked go to the end of [mounting], which the loader
      // reads, not after the file's last section.
      "delta_a = [ 0, 0, 0, 0, 0, 0]",
      "delta_d = [ 0, 0, 0, 0, 0, 0]",
      "delta_alpha = [ 0, 0, 0, 0, 0, 0]",
      "joint_checksum = [ 0x0, 0x0, 0x0, 0x0, 0x0, 0x0]",
      "joint_raw_offset = [ 0, 0, 0, 0, 0, 0]",
      "joint_selftest_data_crc = [ 0x0, 0x0, 0x0, 0x0, 0x0, 0x0]",
      "[other]",
      "key = value",
  };
  EXPECT_EQ(fileLines(), expected);
}

// A file with a second section, one with a key of [mounting] in it, and
// [mounting] after it: the values saved are written into [mounting], the
// key of the other section stays as it was, and a load reads the values
// saved.
TEST_F(CalibrationFile, SaveWritesIntoMountingWhateverTheOtherSectionsHold) {
  const std::string original =
      "[other]\n"
      "delta_a = [9, 9, 9, 9, 9, 9]\n"
      "key = value\n"
      "[mounting]\n"
      "calibration_status = 2\n"
      "delta_theta = [0, 0, 0, 0, 0, 0]\n"
      "[last]\n"
      "delta_d = [7, 7, 7, 7, 7, 7]\n";
  vktest::writeFile(path, original);
  ASSERT_TRUE(load());
  // The new values go to two keys that [mounting] lacks but another section has, and to one that
  // it already holds.
  record().delta_a[1] = 0.001;
  record().delta_d[2] = -0.002;
  record().delta_theta[3] = 0.25;
  ASSERT_TRUE(save(2));
  const std::vector<std::string> lines = fileLines();
  const std::vector<std::string> expected = {
      "[other]",
      "delta_a = [9, 9, 9, 9, 9, 9]",
      "key = value",
      "[mounting]",
      std::string("calibration_status = 2") + kStatusComment,
      "delta_theta = [ 0, 0, 0, 0.25, 0, 0]",
      "delta_a = [ 0, 0.00100000000000000002, 0, 0, 0, 0]",
      "delta_d = [ 0, 0, -0.00200000000000000004, 0, 0, 0]",
      "delta_alpha = [ 0, 0, 0, 0, 0, 0]",
      "joint_checksum = [ 0x0, 0x0, 0x0, 0x0, 0x0, 0x0]",
      "joint_raw_offset = [ 0, 0, 0, 0, 0, 0]",
      "joint_selftest_data_crc = [ 0x0, 0x0, 0x0, 0x0, 0x0, 0x0]",
      "file_save_count = 1",
      "[last]",
      "delta_d = [7, 7, 7, 7, 7, 7]",
  };
  // The two lists of the same names in [other] and [last] keep their spacing and values, which
  // shows that they were not rewritten.
  EXPECT_EQ(lines, expected);
  // Emptied so that the values checked below can only come from the file and not from the record
  // that was saved.
  record() = KinematicCalibration{};
  ASSERT_TRUE(load());
  EXPECT_EQ(record().delta_a[1], 0.001);
  EXPECT_EQ(record().delta_d[2], -0.002);
  EXPECT_EQ(record().delta_theta[3], 0.25);
}

// A save takes only the exact header as its section. With blanks inside the brackets it starts a
// new [mounting] and leaves the old block below it.
TEST_F(CalibrationFile, HeaderWithBlanksIsNotRecognisedBySave) {
  for (const char* header : {"[ mounting ]"}) {
    vktest::writeFile(path, std::string(header) + "\nfile_save_count = 1\n");
    ASSERT_TRUE(save(2));
    // A [mounting] of its own at the top, with every key; the header not
    // recognised and its line stay as they were.
    const std::vector<std::string> lines = fileLines();
    // The new header and its nine keys make ten lines, followed by the two lines the file already
    // had.
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], "[mounting]");
    // The count comes from the record. The file was not loaded first, so the count under the
    // unrecognised header plays no part.
    EXPECT_EQ(lines[9], "file_save_count = " + std::to_string(record().file_save_count));
    EXPECT_EQ(lines[10], header);
    EXPECT_EQ(lines[11], "file_save_count = 1");
  }
}

// A file with CR LF line ends (edited on another system): its [mounting]
// is the one the save writes into, whatever the line end of its header,
// and every line keeps its own line end, a rewritten or added line that of
// the line it replaces or follows. The file loads back.
TEST_F(CalibrationFile, SaveRecognisesMountingWhateverTheLineEnd) {
  const std::string original =
      "[other]\r\n"
      "delta_a = [9, 9, 9, 9, 9, 9]\r\n"
      "[mounting]\r\n"
      "calibration_status = 2\r\n"
      "delta_theta_home = [0, 0, 0, 0, 0, 0]\r\n"
      "delta_a = [0, 0, 0, 0, 0, 0]\n"
      "[last]\r\n"
      "delta_d = [7, 7, 7, 7, 7, 7]\r\n";
  vktest::writeFile(path, original);
  ASSERT_TRUE(load());
  record().delta_a[1] = 0.001;
  record().delta_theta[3] = 0.25;
  ASSERT_TRUE(save(2));
  const std::string text = vktest::readFile(path);
  std::vector<std::string> lines;
  // Unlike fileLines(), this keeps the line feed with each line, so that the exact line ends can
  // be compared.
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(text.substr(at, end - at + 1));
  }
  // The delta_a line ended with a bare line feed, and the keys added after it take over that
  // ending, while the rewritten lines above it keep CR LF.
  const std::vector<std::string> expected = {
      "[other]\r\n",
      "delta_a = [9, 9, 9, 9, 9, 9]\r\n",
      "[mounting]\r\n",
      std::string("calibration_status = 2") + kStatusComment + "\r\n",
      "delta_theta = [ 0, 0, 0, 0.25, 0, 0]\r\n",
      "delta_a = [ 0, 0.00100000000000000002, 0, 0, 0, 0]\n",
      "delta_d = [ 0, 0, 0, 0, 0, 0]\n",
      "delta_alpha = [ 0, 0, 0, 0, 0, 0]\n",
      "joint_checksum = [ 0x0, 0x0, 0x0, 0x0, 0x0, 0x0]\n",
      "joint_raw_offset = [ 0, 0, 0, 0, 0, 0]\n",
      "joint_selftest_data_crc = [ 0x0, 0x0, 0x0, 0x0, 0x0, 0x0]\n",
      "file_save_count = 1\n",
      "[last]\r\n",
      "delta_d = [7, 7, 7, 7, 7, 7]\r\n",
  };
  EXPECT_EQ(lines, expected);
  // The loop above skips text after the last line feed. Equal total lengths prove that there is
  // none.
  EXPECT_EQ(text.size(), [&] {
    std::size_t n = 0;
    for (const std::string& l : lines) n += l.size();
    return n;
  }());
  record() = KinematicCalibration{};
  ASSERT_TRUE(load());
  EXPECT_EQ(record().delta_a[1], 0.001);
  EXPECT_EQ(record().delta_theta[3], 0.25);
  EXPECT_EQ(record().calibration_status, 2);
}

TEST_F(CalibrationFile, SaveCountAndBackupFollowTheRequest) {
  // Two ordinary saves take the count from 5 to 7 and make no backup.
  record().file_save_count = 5;
  ASSERT_TRUE(save(2));
  ASSERT_TRUE(save(2));
  EXPECT_EQ(record().file_save_count, 7u);
  EXPECT_TRUE(backups().empty());
  // The file as the third save finds it, which is what the backup must hold.
  const std::string before = vktest::readFile(path);

  utility::LogCapture capture;
  ASSERT_TRUE(save(3));
  // A save with request 3 writes the calibration without counting it, so 7 stays 7.
  EXPECT_EQ(record().file_save_count, 7u);
  const std::vector<std::string> names = backups();
  ASSERT_EQ(names.size(), 1u);
  // Only the part after the fixed prefix is tested, as the time of the save is not known to the
  // test.
  EXPECT_TRUE(isDateStamp(names[0].substr(std::strlen("calibration.conf.bak_")))) << names[0];
  const std::string backup = vktest::confDir() + "/" + names[0];
  EXPECT_EQ(vktest::readFile(backup), before);
  EXPECT_TRUE(capture.contains("copied " + path + " to " + backup));
}

// With no file to copy the backup is silent: no copy and no log line, so a first save does not
// report an error.
TEST_F(CalibrationFile, BackupOfAMissingFileDoesNothingAndAFailedCopyIsReported) {
  utility::LogCapture capture;
  rw.backupCalibrationFile(path);
  EXPECT_TRUE(backups().empty());
  EXPECT_TRUE(capture.lines().empty());

  // The file exists but cannot be read as one.
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  rw.backupCalibrationFile(path);
  // Only the start of the target name is compared, because a date stamp follows it.
  EXPECT_TRUE(capture.contains("Could not copy " + path + " to " + path + ".bak_"));
  EXPECT_FALSE(capture.contains("copied "));
}

// A double needs 17 significant digits to survive being written and read as text, so 18 are
// enough. The values include the smallest denormal and the largest double below 5, just inside the
// bound for delta_a.
TEST_F(CalibrationFile, EighteenDigitsReadBackToTheSameDouble) {
  const double values[6] = {0.1,
                            1.0 / 3.0,
                            -1e-300,
                            std::numeric_limits<double>::denorm_min(),
                            std::nextafter(5.0, 0.0),
                            -1.2345678901234567};
  for (int j = 0; j < 6; ++j) {
    record().delta_a[j] = values[j];
    // Stored in reverse order, so that each value passes through two lists at different positions.
    record().delta_theta[5 - j] = values[j];
  }
  ASSERT_TRUE(save(2));
  const KinematicCalibration saved = record();
  record() = KinematicCalibration{};
  ASSERT_TRUE(load());
  for (int j = 0; j < 6; ++j) {
    // Compared bit by bit, so that even a change in the sign of a zero would fail.
    EXPECT_EQ(bitsOf(record().delta_a[j]), bitsOf(saved.delta_a[j])) << values[j];
    EXPECT_EQ(bitsOf(record().delta_theta[j]), bitsOf(saved.delta_theta[j]));
  }
}

// The success line is logged only once the new file is in place; a save that
// cannot replace the file returns false and logs no success.
struct SavedLineObserver {
  std::string path;
  // What the file held at the moment the success line was logged, not what it holds at the end of
  // the test.
  std::string contentWhenLogged;
  int savedLines = 0;
  // Log sink without a this pointer: the observer comes in through context. Other log lines are
  // ignored, and the file is read inside the callback, while the save has not yet returned.
  static void sink(void* context, int, uint64_t, const char* text) {
    auto* self = static_cast<SavedLineObserver*>(context);
    if (std::strcmp(text, "Kinematics calibration saved to file") != 0) return;
    ++self->savedLines;
    self->contentWhenLogged = vktest::readFile(self->path);
  }
};

TEST_F(CalibrationFile, SaveReportsSuccessOnlyAfterTheFileIsInPlace) {
  // The observer is given the path of the file that the save will replace, with no content and no
  // lines seen so far.
  SavedLineObserver observer{path, "", 0};
  utility::setLogCaptureForTest(&SavedLineObserver::sink, &observer);
  record().delta_d[3] = 0.25;
  // The result is kept and asserted only after the sink is removed. A failed ASSERT leaves the
  // function at once, and the log would then still point to the observer on the finished stack
  // frame.
  const bool written = save(2);
  utility::setLogCaptureForTest(nullptr, nullptr);
  ASSERT_TRUE(written);
  EXPECT_EQ(observer.savedLines, 1);
  EXPECT_NE(observer.contentWhenLogged.find("delta_d = [ 0, 0, 0, 0.25, 0, 0]"), std::string::npos);

  // A directory where the file should be: nothing can replace it.
  const std::string blocked = vktest::confDir() + "/blocked.conf";
  ASSERT_EQ(mkdir(blocked.c_str(), 0755), 0);
  utility::LogCapture capture;
  calibration.setCalibrationRequest(2);
  const uint32_t count = record().file_save_count;
  // Called directly because save() passes the fixture's own path; the request was therefore set by
  // hand above.
  EXPECT_FALSE(rw.saveCalibration(blocked, calibration));
  EXPECT_FALSE(capture.contains("Kinematics calibration saved to file"));
  EXPECT_TRUE(capture.contains("Cannot open file (" + blocked + ") for writing."));
  // The in-memory count was raised all the same.
  EXPECT_EQ(record().file_save_count, count + 1);
}

// A calibration file its owner made read-only is kept: the save logs the
// writer's error and reports failure.
TEST_F(CalibrationFile, ReadOnlyFileIsKeptAndTheSaveFails) {
  ASSERT_TRUE(save(2));
  const std::string before = vktest::readFile(path);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  record().delta_a[0] = 0.5;
  utility::LogCapture capture;
  // Starts as true so that the false expected below must come from the save itself and not from a
  // save that never ran.
  bool saved = true;
  // Permission bits do not keep root from writing to a file, so a test run as root needs the modes
  // enforced for the 0444 to have any effect.
  ASSERT_TRUE(cfgtest::runWithFileModesEnforced([&] { saved = save(2); }));
  EXPECT_FALSE(saved);
  EXPECT_TRUE(capture.contains("ConfigWriter::writefile: Cannot open file (" + path + ") for writing.\n"));
  EXPECT_FALSE(capture.contains("Kinematics calibration saved to file"));
  EXPECT_EQ(vktest::readFile(path), before);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type and leaves the permission bits: the file must not have been made
  // writable along the way.
  EXPECT_EQ(st.st_mode & 07777, 0444u);
}

}  // namespace

namespace {

// A file with a correction that is not finite or beyond an arm's physical
// bounds (5 m for a and d, 4 pi rad for alpha and theta) is refused whole:
// the record keeps what it held. The bounds themselves load.
TEST_F(CalibrationFile, CorrectionsBeyondThePhysicalBoundsRefuseTheFile) {
  // A load that went through would replace this value, with zero where the file has no delta_a.
  // Finding 0.001 again shows that nothing was taken over.
  record().delta_a[1] = 0.001;
  const KinematicCalibration before = record();
  // Each line breaks a single bound: 1e300 and -5.0001 lie beyond 5 m, 12.6 and -13 beyond
  // 12.566370614359172 rad. Both signs are covered.
  for (const char* line : {"delta_a = [0, 1e300, 0, 0, 0, 0]", "delta_d = [0, 0, -5.0001, 0, 0, 0]",
                           "delta_alpha = [0, 0, 0, 12.6, 0, 0]", "delta_theta = [0, 0, 0, 0, 0, -13]"}) {
    vktest::writeFile(path, std::string("[mounting]\ncalibration_status = 2\n") + line + "\n");
    utility::LogCapture log;
    EXPECT_FALSE(load()) << line;
    EXPECT_EQ(before, record()) << line;
    EXPECT_TRUE(log.contains("a DH correction is not finite or beyond the physical bounds (5 m for a and d, "
                             "12.566370614359172 rad for alpha and theta)"))
        << line;
  }
  vktest::writeFile(path, "[mounting]\ndelta_a = [5, -5, 0, 0, 0, 0]\ndelta_theta = [12.566370614359172, 0, 0, 0, "
                          "0, 0]\n");
  EXPECT_TRUE(load());
  // Exactly 5 and -5 are still within the bound, as is the 4 pi given for theta.
  EXPECT_EQ(5.0, record().delta_a[0]);
  EXPECT_EQ(-5.0, record().delta_a[1]);
}

// The record of a controller's configuration, which holds the nominal chain
// beside it: the file's corrections are bounded by the parameters they make
// with it, as "dh set value" and "dh offset" bound theirs.
struct NominalCalibrationConf : cfgtest::FakeCalibrationConf, cfgtest::FakeDhConf {};

TEST_F(CalibrationFile, TheBoundIsOnTheParameterACorrectionMakes) {
  NominalCalibrationConf conf;
  conf.path = path;
  // A value that no row uses. A refused file must leave it in place.
  conf.record.delta_a[0] = 0.002;
  const KinematicCalibration before = conf.record;
  const struct {
    const char* line;
    const char* refusal;  // null: the file loads
  } cases[] = {
      // a[1] = -0.425 - 4.9: within 5 m as a correction, beyond it as a.
      {"delta_a = [0, -4.9, 0, 0, 0, 0]", "delta_a[1] = -4.9 makes a = -5.325"},
      {"delta_d = [0, 0, 0, 0, 0, 4.9005]", "delta_d[5] = 4.9005 makes d = 5.0001"},
      {"delta_theta = [0, 0, 13, 0, 0, 0]", "delta_theta[2] = 13 makes theta = 13"},
      // alpha[0] = pi/2 - 14.137...: beyond 4 pi as a correction, -4 pi as
      // alpha (what "dh set value 2" with -4 pi stores); a[1] 4.975 m.
      {"delta_alpha = [-14.137166941154069, 0, 0, 0, 0, 0]\ndelta_a = [0, 5.4, 0, 0, 0, 0]", nullptr},
  };
  for (const auto& c : cases) {
    // Put back for every row, so that no row depends on what an earlier one loaded.
    conf.record = before;
    vktest::writeFile(path, std::string("[mounting]\ncalibration_status = 2\n") + c.line + "\n");
    utility::LogCapture log;
    // Goes to the reader/writer directly, since load() would pass the fixture's calibration, which
    // has no nominal chain.
    EXPECT_EQ(c.refusal == nullptr, rw.loadCalibration(path, conf)) << c.line;
    if (c.refusal == nullptr) {
      // What is stored is the correction as the file gives it, not the parameter it makes with the
      // nominal value.
      EXPECT_EQ(-14.137166941154069, conf.record.delta_alpha[0]);
      EXPECT_EQ(5.4, conf.record.delta_a[1]);
      // The checks below are for refused files only, and they build a string from refusal, which
      // must not be null there.
      continue;
    }
    EXPECT_EQ(before, conf.record) << c.line;
    // After the general text the message names the list, the index, the correction and the
    // parameter it makes. For d[5] the nominal 0.0996 and the correction 4.9005 add up to 5.0001,
    // just over the 5 m.
    EXPECT_TRUE(log.contains(std::string("a DH correction is not finite or beyond the physical bounds (5 m for a and "
                                         "d, 12.566370614359172 rad for alpha and theta): ") +
                             c.refusal))
        << c.line;
  }
}

}  // namespace
