// The force/torque compensation: the model's correction and comparison, the
// record's comparison and its "ftcompensation.conf" text, and the command
// files (test_step 0 to 3) with their limits, failures and file handling.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "driverH5/dev/ForceTorqueCompensationFileHandler.h"
#include "driverH5/dev/IForceTorqueSensor.h"
#include "driverH5/dev/ReadForceTorqueCompensationConf.h"
#include "math/Constants.h"
#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/ConfigReader.h"

namespace {

using configuration::ForceTorqueCompensationConf;
using configuration::ForceTorqueCompensationModel;
using configuration::ReadForceTorqueCompensationConf;

// Checks the compensation model's arithmetic, the record and its saved text, and the reader that
// carries out command files. The command tests write a file into the configuration folder and pass
// it to the reader together with a recording sensor and a recording uploader. The outcome then
// shows in the return value, in whether the file still exists, in the installed model, in the
// stored records and in the log. A command that was handled deletes its file, while a refused one
// leaves it in place. The sensor hands back the model it was last given, which the reader relies
// on when it stores a record.
class RecordingSensor : public dev::NullForceTorqueSensor {
 public:
  void setCompensationModel(const ForceTorqueCompensationModel& m) override {
    model = m;
    // Counts the calls, so a test can tell "nothing installed" from "an equal model installed
    // again". Assigning model directly, as some tests do to prepare the sensor, leaves the count
    // alone.
    ++installs;
  }
  ForceTorqueCompensationModel getCompensationModel() const override { return model; }
  // Differs from the serials written in the files ("OLD", "FILE"), so a stored record shows which
  // of the two was taken.
  std::string getToolId() const override { return "TOOL-9"; }
  ForceTorqueCompensationModel model;
  int installs = 0;
};

// Keeps a copy of each record handed over for storage; an empty list means that the command stored
// nothing.
class RecordingUploader : public dev::IForceTorqueCompensationUploader {
 public:
  void uploadCompensation(const ForceTorqueCompensationConf& data) override { uploads.push_back(data); }
  std::vector<ForceTorqueCompensationConf> uploads;
};

// All coefficients are multiples of 0.125 between -0.5 and 3.5, such as 3.5 - 0.125 = 3.375 for
// channel 7, harmonic 1, term 0. They are exact as floats and in six printed digits, so the model
// survives a trip through text bit for bit.
ForceTorqueCompensationModel sampleModel() {
  ForceTorqueCompensationModel m;
  for (unsigned g = 0; g < 4; ++g) m.setHarmonic(g, static_cast<uint8_t>(g + 1));
  for (unsigned i = 0; i < 8; ++i)
    for (unsigned g = 0; g < 4; ++g)
      for (unsigned j = 0; j < 2; ++j) m.setCoefficient(j, g, i, 0.5f * static_cast<float>(i) - 0.125f * static_cast<float>(g + j));
  return m;
}

// One row per channel, with column 2g + j for term j of harmonic g. The first row counts upwards
// so that a swapped index shows, and the single 0.5 marks the far corner: channel 7, harmonic 3,
// term 1.
const char* const K8 =
    "[[1, 2, 3, 4, 5, 6, 7, 8], [0, 0, 0, 0, 0, 0, 0, 0], [0, 0, 0, 0, 0, 0, 0, 0], [0, 0, 0, 0, 0, 0, 0, 0], "
    "[0, 0, 0, 0, 0, 0, 0, 0], [0, 0, 0, 0, 0, 0, 0, 0], [0, 0, 0, 0, 0, 0, 0, 0], [0, 0, 0, 0, 0, 0, 0, 0.5]]";

// The caller supplies the line ends in `more`, as only the test_step line gets one here.
std::string command(const std::string& step, const std::string& more = "") {
  return "[ftcompensation]\ntest_step = " + step + "\n" + more;
}

class CompensationCommandTest : public ::testing::Test {
 protected:
  // Returns the full path. Calls that use the default name overwrite the same file.
  std::string file(const std::string& text, const std::string& name = "cmd.conf") {
    return vktest::writeFile(vktest::confDir() + "/" + name, text);
  }
  static bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }
  bool run(const std::string& path) { return reader.read(path, sensor, uploader); }

  RecordingSensor sensor;
  RecordingUploader uploader;
  // The reader is bound to the configuration folder, and files outside it are refused.
  ReadForceTorqueCompensationConf reader{vktest::confDir()};
  utility::LogCapture log;
};

}  // namespace

TEST(CompensationModelTest, CorrectionsOfTheHarmonics) {
  ForceTorqueCompensationModel none;
  std::vector<float> s = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // With all coefficients at zero the angle makes no difference, so the samples must come back
  // unchanged.
  none.compensate(s, 1.3);
  EXPECT_EQ(s, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9}));

  ForceTorqueCompensationModel m;
  m.setHarmonic(0, 1);
  // The arguments are term, harmonic, channel and value; term 1 is the cosine. At angle 0 the
  // correction is 2 * cos(0) = 2, subtracted from 10 to give 8.
  m.setCoefficient(1, 0, 0, 2.0f);
  std::vector<float> at0 = {10, 10, 10, 10, 10, 10, 10, 10, 10};
  m.compensate(at0, 0.0);
  EXPECT_EQ(at0[0], 8.0f);
  EXPECT_EQ(at0[1], 10.0f);
  EXPECT_EQ(at0[8], 10.0f);  // beyond the eight channels
  std::vector<float> atHalfPi = {10, 10, 10, 10, 10, 10, 10, 10};
  m.compensate(atHalfPi, math::PI / 2);
  // cos(pi/2) is not exactly 0 in floating point, hence the tolerance.
  EXPECT_NEAR(atHalfPi[0], 10.0f, 1e-6f);

  // Order 0: the cosine coefficient is a constant, the sine one nothing.
  ForceTorqueCompensationModel constant;
  // Harmonic 2 keeps its default order 0, so the cosine factor is cos(0) = 1 at every angle and
  // the sine factor is 0: the 1.5 comes through whole and the 7 not at all.
  constant.setCoefficient(1, 2, 3, 1.5f);
  constant.setCoefficient(0, 2, 3, 7.0f);
  EXPECT_EQ(constant.computeCorrection(0.77)[3], 1.5);

  unsigned terms = 0, harmonics = 0, channels = 0;
  m.getDimensions(terms, harmonics, channels);
  EXPECT_EQ(terms, 2u);
  EXPECT_EQ(harmonics, 4u);
  EXPECT_EQ(channels, 8u);
  EXPECT_THROW(m.getCoefficient(2, 0, 0), std::out_of_range);
  EXPECT_THROW(m.setHarmonic(4, 1), std::out_of_range);
  // The wrist joint's names address the same storage.
  EXPECT_EQ(m.getValue(1, 0, 0), 2.0f);
}

TEST(CompensationModelTest, ComparisonIsBitForBit) {
  ForceTorqueCompensationModel a, b;
  // -0.0f equals 0.0f as a number but differs in its sign bit, so a comparison with == on floats
  // would not pass this test.
  b.setCoefficient(0, 1, 2, -0.0f);
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a != b);
  b.setCoefficient(0, 1, 2, 0.0f);
  EXPECT_TRUE(a == b);
  b.setHarmonic(3, 9);
  EXPECT_FALSE(a == b);
}

TEST(CompensationRecordTest, ValidityAndComparison) {
  // A default record is not valid, yet its fields have defined values: serial "0" and time 0.
  ForceTorqueCompensationConf none;
  EXPECT_FALSE(none.isValid());
  EXPECT_EQ(none.getToolSerialFromMeasurement(), "0");
  EXPECT_EQ(none.getTimestamp(), 0);
  const ForceTorqueCompensationConf full(sampleModel(), 1626253500, {1, 2, 3, 4, 5, 6}, "T1");
  EXPECT_TRUE(full.isValid());
  EXPECT_EQ(full.getWrenchError(5), 6.0);
  EXPECT_THROW(full.getWrenchError(6), std::out_of_range);
  EXPECT_TRUE(full.getModel() == sampleModel());
  ForceTorqueCompensationConf copy = full;
  EXPECT_TRUE(copy.isValid());
  // 5e-7 is within the tolerance for wrench errors. The next change adds to it, making 2e-6 in
  // all, which is outside.
  copy.wrench_error[2] += 5e-7;
  EXPECT_TRUE(copy == full);
  copy.wrench_error[2] += 1.5e-6;
  EXPECT_FALSE(copy == full);
  copy = full;
  // NaN must count as different. A check that only looks for a difference above the tolerance
  // would miss it, since comparisons with NaN are false.
  copy.wrench_error[0] = std::nan("");
  EXPECT_FALSE(copy == full);
  copy = full;
  copy.tool_serial_from_meas = "T2";
  EXPECT_FALSE(copy == full);
}

TEST(CompensationRecordTest, TheSavedTextOfADefaultRecord) {
  ForceTorqueCompensationConf none;
  // The file is written as command 3, so reading it back installs the model and stores a record.
  // The two serials passed here appear only as the last lines.
  ASSERT_TRUE(none.save("now", "J6"));
  const std::string zeros8 = "[0, 0, 0, 0, 0, 0, 0, 0]";
  std::string k;
  for (int i = 0; i < 8; ++i) k += (i ? ", " : "") + zeros8;
  EXPECT_EQ(vktest::readFile(configuration::getForceTorqueCompensationFilePath()),
            "[ftcompensation]\n"
            "test_step = 3\n"
            "time_stamp = 1970-01-01_00:00:00\n"
            "tool_serial_from_meas = 0\n"
            "H = [0, 0, 0, 0]\n"
            "K = [" + k + "]\n"
            "wrench_error = [0.00000, 0.00000, 0.00000, 0.00000, 0.00000, 0.00000]\n"
            "tool_serial_now = now\n"
            "joint_serial = J6\n");
  EXPECT_EQ(configuration::getForceTorqueCompensationFilePath(), vktest::confDir() + "/ftcompensation.conf");

  // Values: K at six digits, the wrench with trailing zeros; the stream's
  // flags are back afterwards. Serials cannot add lines.
  ForceTorqueCompensationModel m;
  // 255 is the largest order that fits the uint8_t and must be printed as a number, not as a
  // character.
  m.setHarmonic(0, 255);
  m.setCoefficient(0, 0, 0, 0.5f);
  // Term 1 of harmonic 3 is column 2 * 3 + 1 = 7, the end of the first row; the next value, for
  // channel 1, lands in the second row at column 1.
  m.setCoefficient(1, 3, 0, 0.00001f);
  m.setCoefficient(1, 0, 1, 0.1f);
  // The time is 2021-07-14 09:05:00 in UTC. The line break in the serial would otherwise start a
  // new line in the file, so it comes out as "a_b".
  const ForceTorqueCompensationConf r(m, 1626253500, {1.5, 0.1, 0, 0, 0, 0}, "a\nb");
  std::ostringstream out;
  out << r;
  const std::string text = out.str();
  EXPECT_NE(text.find("\ntime_stamp = 2021-07-14_09:05:00\n"), std::string::npos);
  EXPECT_NE(text.find("\ntool_serial_from_meas = a_b\n"), std::string::npos);
  EXPECT_NE(text.find("\nH = [255, 0, 0, 0]\n"), std::string::npos);
  EXPECT_NE(text.find("K = [[0.5, 0, 0, 0, 0, 0, 0, 1e-05], [0, 0.1, 0, "), std::string::npos);
  EXPECT_NE(text.find("wrench_error = [1.50000, 0.100000, 0.00000, "), std::string::npos);
  // The stream operator leaves out the two serial lines and the final line end; toText() adds the
  // serials.
  EXPECT_EQ(text.back(), ']');
  // Printing 2.5 and not 2.50000 shows that the trailing-zero format used for the wrench no longer
  // applies.
  out << " " << 2.5;
  EXPECT_NE(out.str().find("] 2.5"), std::string::npos);
  // Brackets and equals signs have a meaning in the file format, so they are replaced in serials
  // too.
  EXPECT_NE(r.toText("x]y", "j=k").find("tool_serial_now = x_y\njoint_serial = j_k\n"), std::string::npos);
}

TEST_F(CompensationCommandTest, SaveThenReadInstallsTheModelShownAndStoresANewRecord) {
  const ForceTorqueCompensationConf saved(sampleModel(), 1626253500, {0.1, -0.2, 0.3, 0.01, -0.02, 0.03}, "OLD");
  ASSERT_TRUE(saved.save("now", "J6"));
  const std::string path = configuration::getForceTorqueCompensationFilePath();
  // The saved text holds test_step = 3: the model is installed and a record is stored in the same
  // run.
  EXPECT_TRUE(run(path));
  EXPECT_FALSE(exists(path));
  EXPECT_TRUE(sensor.model == sampleModel());  // these values print exactly at six digits
  ASSERT_EQ(uploader.uploads.size(), 1u);
  const ForceTorqueCompensationConf& stored = uploader.uploads[0];
  EXPECT_TRUE(stored.isValid());
  EXPECT_EQ(stored.getTimestamp(), 1626253500);
  // The serial comes from the sensor and not from the file, which says "OLD"; the time stamp and
  // the wrench errors are the file's.
  EXPECT_EQ(stored.getToolSerialFromMeasurement(), "TOOL-9");
  // The wrench passes through six printed digits and a float, so it comes back close but not
  // exactly equal.
  for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(stored.getWrenchError(i), saved.getWrenchError(i), 1e-6);
  EXPECT_TRUE(log.contains("ReadForceTorqueCompensationConf::read, Force torque compensation is now enabled and verified."));
}

TEST_F(CompensationCommandTest, CommandsZeroOneAndOthers) {
  // Starts from a model that is not empty, or the reset by command 0 could not be seen.
  sensor.model = sampleModel();
  const std::string zero = file(command("0"));
  EXPECT_TRUE(run(zero));
  EXPECT_TRUE(sensor.model == ForceTorqueCompensationModel());
  EXPECT_FALSE(exists(zero));
  EXPECT_TRUE(log.contains("ReadForceTorqueCompensationConf::read, Force torque compensation is now disabled."));

  // An order is cut to eight bits: 260 - 256 = 4, which is what the sensor gets.
  const std::string one = file(command("1", "H = [1, 2, 3, 260]\nK = " + std::string(K8) + "\n"));
  EXPECT_TRUE(run(one));
  EXPECT_EQ(sensor.model.getHarmonic(3), 4);
  EXPECT_EQ(sensor.model.getCoefficient(1, 0, 0), 2.0f);  // row 0, position 2g + j = 1
  EXPECT_EQ(sensor.model.getCoefficient(0, 3, 0), 7.0f);  // position 6
  EXPECT_EQ(sensor.model.getCoefficient(1, 3, 7), 0.5f);
  EXPECT_TRUE(log.contains("Force torque compensation is now enabled, but not yet verified."));
  // Command 1 only installs the model; a record is stored by commands 2 and 3.
  EXPECT_TRUE(uploader.uploads.empty());

  log.clear();
  const int installs = sensor.installs;
  // An unknown step counts as handled: the result is true and the file is deleted, but nothing is
  // installed or logged.
  const std::string seven = file(command("7"));
  EXPECT_TRUE(run(seven));
  EXPECT_FALSE(exists(seven));
  EXPECT_EQ(sensor.installs, installs);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(CompensationCommandTest, CommandTwoVerifiesTheSensorsModel) {
  // The step may be written in hexadecimal. H and K are in the file only to show that command 2
  // ignores them and stores the model the sensor already has. The doubled comma in wrench_error
  // adds no value, so the list still has its six numbers.
  sensor.model = sampleModel();
  const std::string two = file(command("0x2", "H = [9, 9, 9, 9]\nK = " + std::string(K8) +
                                                  "\ntime_stamp = 2021-07-14_09:05:00\ntool_serial_from_meas = FILE\n"
                                                  "wrench_error = [0.1, 2, 3,, 4, 5, 6]\n"));
  EXPECT_TRUE(run(two));
  EXPECT_FALSE(exists(two));
  EXPECT_EQ(sensor.installs, 0);
  ASSERT_EQ(uploader.uploads.size(), 1u);
  const ForceTorqueCompensationConf& r = uploader.uploads[0];
  EXPECT_TRUE(r.getModel() == sampleModel());
  EXPECT_EQ(r.getToolSerialFromMeasurement(), "TOOL-9");
  EXPECT_EQ(r.getTimestamp(), 1626253500);
  // Values are parsed as float and then widened, so the result is the float nearest to 0.1 and not
  // the double 0.1. 6 is exact in both.
  EXPECT_EQ(r.getWrenchError(0), static_cast<double>(0.1f));
  EXPECT_EQ(r.getWrenchError(5), 6.0);
}

// Errors of the values: logged with their own text, false, the file kept
// and nothing changed.
TEST_F(CompensationCommandTest, ValueErrorsKeepTheFile) {
  struct Case {
    std::string text;
    std::string logged;
  };
  const std::string stamp = "time_stamp = 2021-07-14_09:05:00\n";
  // Covers a wrong count, a wrong matrix size, missing brackets, a missing field and an empty
  // value. The last two are told apart in the log: a missing field gives "Field ...", a field with
  // nothing after the equals sign "Settings for ...".
  const Case cases[] = {
      {command("1", "H = [1, 2, 3]\nK = " + std::string(K8) + "\n"),
       "Array for field \"H\" in section \"ftcompensation\" was not of expected size 4 but actual size 3"},
      {command("1", "H = [1, 2, 3, 4]\nK = [[1, 2], [3, 4]]\n"), "Matrix for field \"K\""},
      {command("1", "H = 1, 2, 3, 4\nK = " + std::string(K8) + "\n"), "Array for field \"H\""},
      {command("3", "K = " + std::string(K8) + "\n"), "Field \"H\" section \"ftcompensation\" was not found"},
      {command("2", stamp + "wrench_error = [1, 2, 3, 4, 5]\n"),
       "Array for field \"wrench_error\" in section \"ftcompensation\" was not of expected size 6 but actual size 5"},
      {command("2", "wrench_error = [1, 2, 3, 4, 5, 6]\n"), "Field \"time_stamp\""},
      {command("2", "time_stamp =\nwrench_error = [1, 2, 3, 4, 5, 6]\n"), "Settings for \"time_stamp\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    log.clear();
    const std::string path = file(c.text);
    EXPECT_FALSE(run(path));
    EXPECT_TRUE(exists(path));
    EXPECT_TRUE(log.contains(c.logged));
    // Holds for command 3 as well: H and K must both be read before the model goes to the sensor.
    EXPECT_EQ(sensor.installs, 0);
    EXPECT_TRUE(uploader.uploads.empty());
  }
}

TEST_F(CompensationCommandTest, AnUnreadableTimeStampStoresNothing) {
  const std::string wrench = "wrench_error = [1, 2, 3, 4, 5, 6]\n";
  // Month 14 does not exist, so the stamp is refused although it has the right shape.
  const std::string two = file(command("2", "time_stamp = 2021-14-07_09:05:00\n" + wrench));
  EXPECT_FALSE(run(two));
  EXPECT_TRUE(exists(two));
  EXPECT_FALSE(reader.isOk());
  EXPECT_TRUE(log.contains("read \"2021-14-07_09:05:00\""));
  EXPECT_TRUE(uploader.uploads.empty());
  // Command 3: the new model stays installed.
  const std::string three =
      file(command("3", "H = [1, 1, 1, 1]\nK = " + std::string(K8) + "\ntime_stamp = yesterday\n" + wrench));
  EXPECT_FALSE(run(three));
  EXPECT_TRUE(exists(three));
  // The model is installed before the time stamp is read, and a bad stamp does not undo that. The
  // false result therefore does not mean that the sensor is unchanged.
  EXPECT_EQ(sensor.installs, 1);
  EXPECT_EQ(sensor.model.getHarmonic(0), 1);
  EXPECT_TRUE(uploader.uploads.empty());
}

TEST_F(CompensationCommandTest, ReaderErrorsReachTheCaller) {
  const std::string noStep = file("[ftcompensation]\nH = [1, 2, 3, 4]\n");
  // A missing or unusable test_step is thrown to the caller, unlike the errors of the other
  // values, which are logged and give false. The file stays in both cases.
  EXPECT_EQ(vktest::thrownText<std::runtime_error>([&] { run(noStep); }),
            "Field \"test_step\" section \"ftcompensation\" was not found in config file.");
  EXPECT_TRUE(exists(noStep));
  // A step that is not a number gives the same "Settings for" text as a field without a value.
  const std::string badStep = file(command("x"));
  EXPECT_EQ(vktest::thrownText<std::runtime_error>([&] { run(badStep); }),
            "Settings for \"test_step\" was not found in config file section \"ftcompensation\".");
  // A second equals sign on a line makes the whole file unreadable, even though the step before it
  // would be valid.
  const std::string malformed = file("[ftcompensation]\ntest_step = 0 = 1\n");
  EXPECT_THROW(run(malformed), std::runtime_error);
  EXPECT_TRUE(exists(malformed));
}

// Names outside the configuration folder are refused like a missing file,
// and the file named is neither read nor deleted.
TEST_F(CompensationCommandTest, CommandFilesAreConfinedToTheConfigurationFolder) {
  // Holds a valid command 0, so reading it by mistake would show up as an install and a deleted
  // file.
  const std::string outside = vktest::writeFile(vktest::testDir() + "/other/cmd.conf", command("0"));
  ::symlink(outside.c_str(), (vktest::confDir() + "/link.conf").c_str());
  // The outside file is tried by absolute path, by climbing out with "..", and through a link
  // whose own name lies in the folder, which is caught only if links are resolved first. A missing
  // file must give the same log line, so the message does not tell the cases apart.
  for (const std::string& name : {outside, vktest::confDir() + "/../other/cmd.conf", std::string("../other/cmd.conf"),
                                  vktest::confDir() + "/link.conf", vktest::confDir() + "/missing.conf",
                                  std::string("/etc/passwd")}) {
    SCOPED_TRACE(name);
    log.clear();
    EXPECT_FALSE(run(name));
    EXPECT_TRUE(log.contains("ReadForceTorqueCompensationConf::read, Failed to load force torque compensation file."));
    EXPECT_TRUE(exists(outside));
  }
  EXPECT_EQ(sensor.installs, 0);
  // A relative name is taken in the folder.
  file(command("7"), "inside.conf");
  // Command 7 changes nothing on the sensor; true and the deleted file are enough to show that the
  // relative name was found in the folder.
  EXPECT_TRUE(run("inside.conf"));
  EXPECT_FALSE(exists(vktest::confDir() + "/inside.conf"));
}
