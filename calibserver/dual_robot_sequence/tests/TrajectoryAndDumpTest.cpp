/*
 * Checks the data that passes through a calibration run: trajectory records read from text,
 * samples and measurements taken from the proxies, error statistics, the measurement dump and the
 * serialized result message. The parts meet in the dump test, where measurements are added, saved
 * to a file and read back with the trajectory reader. Tests that need a machine build a Sequence
 * and call the state directly, without ticking it. New samples depend on the proxies' time stamps,
 * so a test must advance a stamp before each sample it wants accepted.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "calibserver/dual_robot_sequence/DualCalibResult.h"
#include "calibserver/dual_robot_sequence/tests/SequenceFixture.h"
#include "testsupport/TestEnvironment.h"

namespace {

using sequencetest::Sequence;
using sequencetest::six;

std::vector<dualRobot::configurationPair> read(const std::string& text) {
  std::istringstream in(text);
  std::vector<dualRobot::configurationPair> list;
  dualRobot::readTrajectoryRecords(in, list);
  return list;
}

// One full record: the first six numbers go to the pair's first configuration, the other six to
// its second.
const char* const kTwelve = "1,2,3,4,5,6,7,8,9,10,11,12";

TEST(TrajectoryReader, RecordsAndTheirForms) {
  struct Case {
    std::string text;
    size_t pairs;
  };
  // White space is accepted after a comma but not between a number and its comma. Records with 11
  // or 13 numbers are dropped whole, and a later complete record is still found.
  const Case cases[] = {
      {std::string("p[") + kTwelve + "]", 1},
      {"p[1,2,3,4,5,6,7,8,9,10,11] p[" + std::string(kTwelve) + "]", 1},
      {"p[1,2,3,4,5,6,7,8,9,10,11,12,13]\np[" + std::string(kTwelve) + "]", 1},
      {"p [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]", 1},
      {"p[1,\n2,3,4,5,6,\n  7,8,9,10,11,12]", 1},
      {"p[1\n,2,3,4,5,6,7,8,9,10,11,12]", 0},
      // a blank after a number drops the record; scanning goes on
      {"p[1 ,2,3,4,5,6,7,8,9,10,11,12] p[" + std::string(kTwelve) + "]", 1},
      {"p[1;2,3,4,5,6,7,8,9,10,11,12]\np[" + std::string(kTwelve) + "]", 1},
      {"f[1,2,3] p[" + std::string(kTwelve) + "] f[" + kTwelve + "]", 1},
      {std::string("f[") + kTwelve + "]", 0},
      // the end of the file inside a record drops it
      {"p[1,2,3,4,5,6,7,8,9,10,11,12", 0},
      {"p[1,2,3,4,5,6,7,8,9,10,11,x]", 0},
      {"", 0},
      {"garbage without records", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto list = read(c.text);
    ASSERT_EQ(list.size(), c.pairs);
    if (!list.empty()) {
      EXPECT_EQ(list[0].first.data[0], 1.0);
      // Shows that nothing leaks from a dropped record. If the eleven numbers of the short one ran
      // on into the next, this element would be 1 instead of 12.
      EXPECT_EQ(list[0].second.data[5], 12.0);
    }
  }
}

TEST(TrajectoryReader, FileLoadLogsAndFailsOnAMissingFile) {
  Sequence s;
  const std::string path = vktest::writeFile("conf/t.ct", std::string("p[") + kTwelve + "]\np[" + kTwelve + "]\n");
  std::vector<dualRobot::configurationPair> list;
  EXPECT_TRUE(dualRobot::loadTrajectoryFile(path, list));
  EXPECT_EQ(list.size(), 2u);
  EXPECT_FALSE(dualRobot::loadTrajectoryFile(path + ".missing", list));
  // The list still held two pairs from the load before, so a failed load empties it and does not
  // keep old data.
  EXPECT_TRUE(list.empty());
  EXPECT_NE(s.log.text().find("Load 2 configuration pairs\n"), std::string::npos);
  EXPECT_NE(s.log.text().find("Unable to open file: " + path + ".missing\n"), std::string::npos);
}

// A sample is new when either robot's stamp has changed: 10 and 20 are accepted once, refused when
// repeated, and accepted again when only the second becomes 21. The unchanged history position
// shows that a refused sample is not stored.
TEST(Sampling, TimeStampsDecideNewSamples) {
  Sequence s;
  s.r1->setJoints(six(1, 1, 1, 1, 1, 1));
  s.r1->state.stateTimestamp.set(10);
  s.r2->state.stateTimestamp.set(20);
  EXPECT_TRUE(s.state->pushSample());
  const unsigned position = s.state->positionHistory.position;
  EXPECT_FALSE(s.state->pushSample());
  EXPECT_EQ(s.state->positionHistory.position, position);
  s.r2->state.stateTimestamp.set(21);
  EXPECT_TRUE(s.state->pushSample());
  s.r1->linkUp = false;
  EXPECT_FALSE(s.state->pushSample());
  EXPECT_NE(s.log.text().find("Fifo warning\n"), std::string::npos);
}

TEST(Sampling, StillnessNeedsLimitsAndSixCleanSamples) {
  for (bool simulation : {false, true}) {
    Sequence s;
    // Set after the Sequence is built, because its guard turns simulation off.
    comm::simulationMode = simulation;
    for (int i = 0; i < 10; ++i) {
      s.r1->state.stateTimestamp.set(100 + i);
      ASSERT_TRUE(s.state->pushSample());
      EXPECT_FALSE(s.state->isStandingStill());  // zero limits: never still
    }
    ASSERT_TRUE(s.state->setupRobots(1, 1));
    // Drops the ten samples taken under zero limits, so the count to six starts from an empty
    // history.
    s.state->clearHistory();
    for (int i = 0; i < 6; ++i) {
      // Asked before each push, so it sees 0 to 5 samples and must say no; only the sixth push
      // makes the robots count as standing still.
      EXPECT_FALSE(s.state->isStandingStill()) << i;
      s.r1->state.stateTimestamp.set(200 + i);
      ASSERT_TRUE(s.state->pushSample());
    }
    EXPECT_TRUE(s.state->isStandingStill());
    // f-values above their limits count only outside simulation.
    calibUtil::vector<double> f(6);
    // 50 exceeds the limit of 40 that set-up gives this type. The stamp must move on to 300 as
    // well, or the sample would be refused and the old verdict would stand.
    f.data[0] = 50.0;
    s.r1->state.kind9Values.set(f);
    s.r1->state.stateTimestamp.set(300);
    ASSERT_TRUE(s.state->pushSample());
    EXPECT_EQ(s.state->isStandingStill(), simulation);
  }
}

TEST(Sampling, MeasurementCountsAndTheEighthMeasurement) {
  Sequence s;
  ASSERT_TRUE(s.state->setupRobots(1, 1));
  for (int i = 1; i <= 9; ++i) {
    // Marks the end of the sink, so the checks below see only what this one measurement reported.
    const size_t from = s.sink.size();
    s.r1->setJoints(six(-3.4 + 0.1 * i, -1.66, 2.2, -2.0, -1.6, -0.26));
    s.state->addMeasurement();
    EXPECT_EQ(s.sink.codesWith("NumberOfMeasurements", from), std::vector<int>{i});
    // The main state is reported at the eighth measurement only; the ninth reports its count and
    // nothing more of this kind.
    EXPECT_EQ(s.sink.codesWith("MainState", from), i == 8 ? std::vector<int>{3} : std::vector<int>{});
  }
  EXPECT_FALSE(s.state->movedSinceLastMeasurement());
  s.r1->setJoints(six(0, 0, 0, 0, 0, 0));
  EXPECT_TRUE(s.state->movedSinceLastMeasurement());
}

// An empty list gives NaN for the means and spreads but 0 for the maxima. For the two errors, the
// first three components have lengths 5 and 1, the last three 1 and 3. That gives means 3 and 2,
// spreads 2 and 1, and maxima 5 and 3; the spreads divide by the number of errors, not by one
// less.
TEST(Statistics, EmptyListAndKnownValues) {
  const auto empty = dualRobot::calibrationState::errorStatistics(calibUtil::vector<calibUtil::vector<double>>());
  EXPECT_TRUE(std::isnan(empty[0]) && std::isnan(empty[1]) && std::isnan(empty[2]) && std::isnan(empty[3]));
  EXPECT_EQ(empty[4], 0.0);
  EXPECT_EQ(empty[5], 0.0);
  calibUtil::vector<calibUtil::vector<double>> errors(2);
  errors.data[0] = six(3, 4, 0, 0, 0, 1);
  errors.data[1] = six(0, 0, 1, 0, 3, 0);
  const auto v = dualRobot::calibrationState::errorStatistics(errors);
  EXPECT_DOUBLE_EQ(v[0], 3.0);
  EXPECT_DOUBLE_EQ(v[1], 2.0);
  EXPECT_DOUBLE_EQ(v[2], 2.0);
  EXPECT_DOUBLE_EQ(v[3], 1.0);
  EXPECT_DOUBLE_EQ(v[4], 5.0);
  EXPECT_DOUBLE_EQ(v[5], 3.0);
}

// A file that cannot be opened gives an empty list, so callers check the size before indexing.
std::vector<std::string> lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(MeasurementDump, ParsesBackWithAndWithoutMeasurements) {
  for (int count : {0, 3}) {
    Sequence s;
    ASSERT_TRUE(s.state->setupRobots(1, 1));
    calibUtil::vector<double> f(6);
    f.data[2] = 0.25;
    s.r2->state.kind9Values.set(f);
    for (int i = 0; i < count; ++i) {
      s.r1->setJoints(six(-3.4 + 0.1 * i, -1.66, 2.2, -2.0, -1.6, -0.26));
      s.state->addMeasurement();
    }
    const std::string path = vktest::confDir() + "/chainMeasurement0.dat";
    ASSERT_TRUE(s.state->saveMeasurements(path));
    const std::vector<std::string> l = lines(path);
    ASSERT_GT(l.size(), static_cast<size_t>(count) + 2);
    std::vector<dualRobot::configurationPair> pairs;
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(l[i].rfind("p[", 0), 0u);
      EXPECT_NE(l[i].find("] f["), std::string::npos);
    }
    // Only the measurement lines are fed back. Each also carries an f record, which the reader has
    // to skip for the pair count to match.
    std::istringstream in([&] {
      std::string all;
      for (int i = 0; i < count; ++i) all += l[i] + "\n";
      return all;
    }());
    dualRobot::readTrajectoryRecords(in, pairs);
    ASSERT_EQ(pairs.size(), static_cast<size_t>(count));
    if (count > 0) {
      // The measurement with i = 1 was taken at -3.4 + 0.1 = -3.3.
      EXPECT_NEAR(pairs[1].first.data[0], -3.3, 1e-9);
      EXPECT_NE(l[0].find(",0.25,"), std::string::npos);
    }
    EXPECT_EQ(l[count], "#1############################");
    EXPECT_EQ(l[count + 1], "");
    EXPECT_EQ(l[count + 2], "Data used to calibrate with:");
    // Expected with three measurements as well as with none: no calibration has run here, and the
    // statistics of an empty list are NaN.
    EXPECT_NE(l[count + 4].find("nan m"), std::string::npos) << l[count + 4];
    const auto second = std::find(l.begin(), l.end(), "#2############################");
    ASSERT_NE(second, l.end());
    EXPECT_NE(std::find(l.begin(), l.end(), "Verification data:"), second);
    EXPECT_EQ(*(second + 1), "Robot1 has 0 selected parameter ");
    EXPECT_NE(std::find(second, l.end(), "Base"), l.end());
    EXPECT_NE(std::find(second, l.end(), "Tcp"), l.end());
    EXPECT_NE(s.log.text().find("Measurement saved in " + path + "\n"), std::string::npos);
    // A folder that does not exist makes the save fail.
    EXPECT_FALSE(s.state->saveMeasurements(vktest::confDir() + "/missing/folder/x.dat"));
  }
}

// The size is a 16-byte head plus eight values of 12 bytes, a 4-byte length and an 8-byte double
// each: 16 + 8 * 12 = 112. Numbers are written high byte first. The expected strings need their
// explicit lengths, since the zero bytes inside would otherwise end them.
TEST(ResultMessage, KindTwoWithZeroValuesIs112Bytes) {
  dualRobot::dualCalibResult r(2, {0, 0, 0, 0, 0, 0, 0, 0});
  std::string bytes;
  r.serialize(bytes);
  ASSERT_EQ(bytes.size(), 112u);
  ASSERT_EQ(bytes.size(), dualRobot::dualCalibResult::kSerializedSize);
  EXPECT_EQ(bytes.substr(0, 16), std::string("\0\0\0\x04\0\0\x05\x12\0\0\0\x04\0\0\0\x02", 16));
  for (size_t k = 0; k < 8; ++k) {
    EXPECT_EQ(bytes.substr(16 + 12 * k, 12), std::string("\0\0\0\x08\0\0\0\0\0\0\0\0", 12)) << k;
  }
  dualRobot::dualCalibResult one(1, {1.0, 0, 0, 0, 0, 0, 0, 0});
  bytes.clear();
  one.serialize(bytes);
  // 1.0 as a double is 3f f0 followed by six zero bytes, which pins the byte order that zero
  // values cannot show.
  EXPECT_EQ(bytes.substr(16, 12), std::string("\0\0\0\x08\x3f\xf0\0\0\0\0\0\0", 12));
}

}  // namespace
