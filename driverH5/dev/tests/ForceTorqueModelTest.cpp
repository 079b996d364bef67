// The force/torque calibration models and their factory: features and the
// wrench, zeroing and gravity, the byte blocks of the three versions with
// their tool-id fields, the calibration file text and its load back, the
// comparison, and the factory's version selection and failures.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <thread>

#include "driverH5/dev/ForceTorqueModelFactory.h"
#include "driverH5/dev/ForceTorqueModels.h"
#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"

namespace {

using configuration::BaseForceTorqueModel;
using configuration::ForceTorqueKAlphaBetaG;
using configuration::ForceTorqueModelFactory;
using configuration::ForceTorqueModelSecondOrderModel;
using configuration::ForceTorqueModelSimpleLinear;
using configuration::IForceTorqueModel;
using Bytes = std::vector<uint8_t>;
using V3 = math::Vector3d;
using V6 = math::Vector6d;

// With the identity rotation the gravity vector keeps the axes it is given in, so the expected
// force and torque components can be worked out by hand.
const math::Rotation3d I = math::Rotation3d::identity();

// The first value gets no separator, so {1, 2} becomes "[ 1, 2]", with one blank after the
// bracket. That is also the spacing the tests expect in the files the models write.
std::string rowText(const std::vector<double>& values, const std::string& separator = ", ") {
  std::ostringstream out;
  // Seventeen significant digits are enough for a double to read back with the same bits, so a
  // test value is not altered on its way through the file.
  out.precision(17);
  out << "[ ";
  for (size_t i = 0; i < values.size(); ++i) out << (i ? separator : "") << values[i];
  out << "]";
  return out.str();
}

// A calibration file of the version with the vectors given (name, values)
// and K (6 rows, row r = base + r).
std::string calibrationText(int version, const std::string& toolId,
                            const std::vector<std::pair<std::string, std::vector<double>>>& vectors,
                            const std::string& k = "") {
  std::ostringstream out;
  out << "[Model]\nModel_Version = " << version << "\n\n[Tool]\nTool_ID = " << toolId << "\n\n[FT_Parameters]\n";
  // The k argument has three cases: empty gives the built-in 6 by 8 matrix, "none" leaves the K
  // line out of the file, and other text is written as it stands, which lets a test pass a matrix
  // of the wrong shape or with letters in it.
  if (k.empty()) {
    out << "K = [";
    for (int r = 0; r < 6; ++r) {
      std::vector<double> row(8, 0.0);
      // Row 2, column 3 holds 0.5 * 2 + 0.125 * 3 - 0.25 = 1.125. The entries are multiples of
      // 1/8, which a double holds exactly. The rows differ, so swapped rows or columns would
      // change the wrench.
      for (int c = 0; c < 8; ++c) row[static_cast<size_t>(c)] = 0.5 * r + 0.125 * c - 0.25;
      out << (r ? ", " : "") << rowText(row);
    }
    out << "]\n";
  } else if (k != "none") {
    out << "K = " << k << "\n";
  }
  // A vector that is not in the list gets no line at all, which is how a test builds a file with
  // missing parameters.
  for (const auto& [name, values] : vectors) out << name << " = " << rowText(values) << "\n";
  return out.str();
}

// Eight values, one per channel: ramp(1, 0.5) gives 1, 1.5, 2 and so on up to 4.5. Since
// neighbours differ, a shifted or swapped channel shows up in a comparison.
std::vector<double> ramp(double start, double step) {
  std::vector<double> v(8);
  for (size_t i = 0; i < 8; ++i) v[i] = start + step * static_cast<double>(i);
  return v;
}

std::string writeCalibration(const std::string& name, const std::string& text) {
  return vktest::writeFile(vktest::confDir() + "/" + name, text);
}

// Loads through a real file, so the parser is part of what is tested. The file name is the same on
// each call, so the file on disk belongs to the latest model alone. A refused file throws out of
// here, and the caller then gets no model.
template <class Model>
std::unique_ptr<Model> loaded(const std::string& text) {
  auto model = std::make_unique<Model>();
  model->loadFromFile(writeCalibration("model.conf", text));
  return model;
}

// Channels sit at indices 0 to 7 and index 8 is set apart from them; the last two entries just
// repeat the channel value. Eleven values are above the minimum of nine that update() needs to
// evaluate a sample.
std::vector<float> sample(float channels, float beta = 0.0f) {
  std::vector<float> s(11, channels);
  s[8] = beta;
  return s;
}

}  // namespace

TEST(ForceTorqueModelTest, FeaturesOfTheThreeModels) {
  const std::vector<float> r = {100, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0};
  ForceTorqueKAlphaBetaG v4;
  // feature() takes its vectors by position, here alpha, beta, G. A change of that order in the
  // model has to be made here as well, or the numbers land in the wrong parameters.
  std::vector<BaseForceTorqueModel::Vector> p4(3, BaseForceTorqueModel::Vector{});
  p4[0][0] = 10;  // alpha
  p4[1][0] = 5;   // beta
  p4[2][0] = 2;   // G
  EXPECT_EQ(v4.feature(r, 0, p4), -50.0);

  ForceTorqueModelSecondOrderModel v5;
  std::vector<BaseForceTorqueModel::Vector> p5(5, BaseForceTorqueModel::Vector{});
  const std::vector<float> r5 = {3, 0, 0, 0, 0, 0, 0, 0, 0};
  p5[0][0] = 0.5;  // C0
  p5[1][0] = 2;    // C1
  p5[2][0] = 3;    // C2
  p5[3][0] = 2;    // scale
  p5[4][0] = 1;    // mean
  // The reading is normalised first, (3 - 1) / 2 = 1, and then goes through the polynomial: 0.5 +
  // 2 * 1 + 3 * 1 * 1 = 5.5.
  EXPECT_EQ(v5.feature(r5, 0, p5), 5.5);

  // Linear, with the wrench: every G 4, K row 0 = (1, 0, ...), r[0] = 10.
  const std::string k = "[[1, 0, 0, 0, 0, 0, 0, 0], [0, 0, 0, 0, 0, 0, 0, 0], [0, 0, 0, 0, 0, 0, 0, 0], "
                        "[0, 0, 0, 0, 0, 0, 0, 0], [0, 0, 0, 0, 0, 0, 0, 0], [0, 0, 0, 0, 0, 0, 0, 0]]";
  auto v10 = loaded<ForceTorqueModelSimpleLinear>(calibrationText(10, "A7", {{"G", std::vector<double>(8, 4.0)}}, k));
  ASSERT_TRUE(v10->isLoaded());
  v10->update(std::vector<float>{10, 3, 3, 3, 3, 3, 3, 3, 0});
  // Channel 0 gives 10 / 4 = 2.5 and K passes it to the first component with factor 1. The other
  // channels give 3 / 4 = 0.75 but meet zeros in K, so the remaining components are exactly 0.
  EXPECT_EQ(v10->getWrench(), V6(2.5, 0, 0, 0, 0, 0));
  // A sample shorter than nine values is not evaluated.
  v10->update(std::vector<float>{20, 0, 0, 0, 0, 0, 0, 0});
  // Had the short sample been evaluated, the first component would be 20 / 4 = 5. The 2.5 shows
  // that the wrench of the last accepted sample stays in place.
  EXPECT_EQ(v10->getWrench(), V6(2.5, 0, 0, 0, 0, 0));
}

TEST(ForceTorqueModelTest, AFreshModelHoldsNothingAndZeroingTakesTheWrenchAndTheWeights) {
  ForceTorqueKAlphaBetaG fresh;
  EXPECT_FALSE(fresh.isLoaded());
  EXPECT_EQ(fresh.getLoadSource(), 0);
  EXPECT_EQ(fresh.getToolId(), "unknown");
  EXPECT_EQ(fresh.getWrench(), V6());
  EXPECT_EQ(fresh.getZeroOffset(), V6());
  EXPECT_EQ(fresh.getZeroedWrench(), V6());

  // The force is minus mass times the gravity vector: -2 * -9.82 = 19.64 along z. Its torque is
  // the cross product of the centre of mass with that force, so y gets -0.1 * 19.64 = -1.964. The
  // second mass is 0 and adds nothing.
  const V6 gravity = fresh.getGravityWrench(I, V3(0.1, 0, 0), 2.0, V3(), 0.0, V3(0, 0, -9.82));
  EXPECT_NEAR(gravity[2], 19.64, 1e-12);
  EXPECT_NEAR(gravity[4], -1.964, 1e-12);
  EXPECT_EQ(gravity[0], 0.0);
  EXPECT_EQ(gravity[1], 0.0);
  EXPECT_EQ(gravity[3], 0.0);
  EXPECT_EQ(gravity[5], 0.0);

  auto model = loaded<ForceTorqueModelSimpleLinear>(calibrationText(10, "T", {{"G", ramp(1, 1)}}));
  model->update(sample(2.0f));
  const V6 measured = model->getWrench();
  // Guards the checks that follow: with a zero wrench they would pass even if zeroing did nothing.
  ASSERT_NE(measured, V6());
  // Masses 0: the offset is the wrench; the zeroed wrench is 0.
  model->zero(I, V3(), 0.0, V3(), 0.0, V3(0, 0, 9.82));
  EXPECT_EQ(model->getZeroOffset(), measured);
  EXPECT_EQ(model->getZeroedWrench(), V6());
  // With a payload: at the pose and masses of the zeroing the compensated
  // wrench is zero, and it follows the load from then on.
  const V3 g(0, 0, 9.82);
  // Zeroing again replaces the earlier offset instead of adding to it. The wrench is still the one
  // measured above, so only the payload terms are new.
  model->zero(I, V3(0, 0, 0.1), 1.5, V3(0, 0, 0.02), 0.3, g);
  // An exact zero is expected here, without a tolerance, so the payload terms taken into the
  // offset and those taken out again must agree to the last bit.
  EXPECT_EQ(model->getCompensatedWrench(I, V3(0, 0, 0.1), 1.5, V3(0, 0, 0.02), 0.3, g), V6());
  model->update(sample(3.0f));
  const V6 change = model->getWrench() - measured;
  const V6 compensated = model->getCompensatedWrench(I, V3(0, 0, 0.1), 1.5, V3(0, 0, 0.02), 0.3, g);
  // Pose, masses and gravity are the same as at the zeroing, so the payload terms cancel and what
  // remains is the new wrench minus the old one. The tolerance covers rounding, as the two sides
  // add and subtract in a different order.
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(compensated[i], change[i], 1e-12);
}

// Each model's block: its size, the tool-id field as sent and as read back,
// and the parameters round trip.
TEST(ForceTorqueModelTest, TheThreeBlocksRoundTripWithTheirToolIdFields) {
  struct Case {
    int version;
    std::string toolId;
    // The sizes follow from the layout: a 4-byte version, the tool-id field, then doubles, 48 of
    // them for K and 8 for each vector. Version 4 has 4 + 4 + (48 + 3 * 8) * 8 = 584 bytes,
    // version 5 has 4 + 4 + (48 + 5 * 8) * 8 = 712, and version 10 with its 16-byte id has 4 + 16
    // + (48 + 8) * 8 = 468.
    size_t size;
    Bytes idField;
    std::string back;
  };
  // Version 4 sends the id as a 32-bit number, low byte first, and reads it back unsigned: "-1"
  // returns as 4294967295 and "0012" loses its leading zeros. Versions 5 and 10 send text, cut to
  // 4 or 16 characters; a shorter id is filled up with zero bytes, which are not part of the id
  // when it is read back.
  const Case cases[] = {
      {4, "-1", 584, {0xFF, 0xFF, 0xFF, 0xFF}, "4294967295"},
      {4, "0012", 584, {12, 0, 0, 0}, "12"},
      {5, "AB12CD", 712, {'A', 'B', '1', '2'}, "AB12"},
      {5, "A", 712, {'A', 0, 0, 0}, "A"},
      {10, "0123456789ABCDEF", 468, Bytes{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'},
       "0123456789ABCDEF"},
      {10, "XYZ0123456789ABCDEFGH", 468,
       Bytes{'X', 'Y', 'Z', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C'}, "XYZ0123456789ABC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toolId);
    ForceTorqueModelFactory factory;
    std::vector<std::pair<std::string, std::vector<double>>> vectors;
    if (c.version == 4) vectors = {{"alpha", ramp(1, 0.5)}, {"beta", ramp(-2, 0.25)}, {"G", ramp(3, 1e-3)}};
    if (c.version == 5)
      vectors = {{"C0", ramp(1, 1)}, {"C1", ramp(2, 1)}, {"C2", ramp(3, 1)}, {"scale", ramp(4, 1)}, {"mean", ramp(5, 1)}};
    if (c.version == 10) vectors = {{"G", ramp(0.1, 0.1)}};
    ASSERT_TRUE(factory.loadModel(writeCalibration("c.conf", calibrationText(c.version, c.toolId, vectors))));
    IForceTorqueModel& sent = factory.getCurrentModel();
    Bytes block;
    ASSERT_TRUE(sent.serialize(block));
    ASSERT_EQ(block.size(), c.size);
    ASSERT_EQ(block.size(), configuration::ftModelBlockSize(c.version));
    int32_t version = 0;
    std::memcpy(&version, block.data(), 4);
    EXPECT_EQ(version, c.version);
    // The id field begins right behind the 4-byte version. As many bytes are compared as the case
    // lists, 4 or 16, which is the full width of the field.
    EXPECT_EQ(Bytes(block.begin() + 4, block.begin() + 4 + static_cast<long>(c.idField.size())), c.idField);

    ForceTorqueModelFactory other;
    // The receiver is picked by version before the bytes are handed over, because deserialize()
    // refuses a block of another version and does not switch models itself.
    IForceTorqueModel& received = other.selectModel(c.version);
    ASSERT_TRUE(received.deserialize(block));
    EXPECT_TRUE(received.isLoaded());
    // Load source 2 stands for a model that came from a block; one read from a file reports 1, and
    // one that has loaded nothing reports 0.
    EXPECT_EQ(received.getLoadSource(), 2);
    EXPECT_EQ(received.getToolId(), c.back);
    Bytes again;
    ASSERT_TRUE(received.serialize(again));
    // Byte equality shows that the parameters travel as whole doubles, including values such as
    // 3.001 that binary cannot hold exactly. It also shows that a changed id is stable from then
    // on: 4294967295 is written as FF FF FF FF again.
    EXPECT_EQ(again, block);
    // equals() looks at the tool id too. After "AB12CD" has come back as "AB12" the models differ,
    // although their parameters are the same and both serialise to the same block.
    if (c.back == c.toolId) {
      EXPECT_TRUE(received.equals(sent));
    } else {
      EXPECT_FALSE(received.equals(sent));
    }
  }
}

TEST(ForceTorqueModelTest, BlocksOfTheWrongSizeOrVersionAreRejected) {
  ForceTorqueModelFactory factory;
  ASSERT_TRUE(factory.loadModel(writeCalibration(
      "c4.conf", calibrationText(4, "7", {{"alpha", ramp(1, 1)}, {"beta", ramp(1, 1)}, {"G", ramp(1, 1)}}))));
  IForceTorqueModel& v4 = factory.getCurrentModel();
  Bytes block;
  ASSERT_TRUE(v4.serialize(block));
  // This is a copy, not a reference into the model, so it still holds the original values when
  // they are compared after the refused blocks.
  const auto parameters = dynamic_cast<BaseForceTorqueModel&>(v4).getParameters();

  utility::LogCapture log;
  // A 584-byte block that says version 5: the error line, loaded unchanged.
  Bytes wrongVersion = block;
  // The version is stored low byte first, so changing byte 0 is enough to turn 4 into 5. The
  // length stays 584, which leaves the version as the one reason to refuse the block.
  wrongVersion[0] = 5;
  EXPECT_FALSE(v4.deserialize(wrongVersion));
  EXPECT_TRUE(log.contains("Loaded model 5 configuration does not match the FT model 4"));
  EXPECT_TRUE(v4.isLoaded());
  // One byte short: rejected on its size without that line; loaded cleared.
  log.clear();
  Bytes shortBlock(block.begin(), block.end() - 1);
  EXPECT_FALSE(v4.deserialize(shortBlock));
  EXPECT_FALSE(log.contains("does not match"));
  EXPECT_FALSE(v4.isLoaded());
  // A refused block may clear the loaded flag, but the parameter values of the earlier load must
  // still be there untouched.
  EXPECT_EQ(dynamic_cast<BaseForceTorqueModel&>(v4).getParameters().vectors, parameters.vectors);

  // Versions 5 and 10 clear loaded on a version mismatch too; a whole
  // version-10 block given to a version-5 model fails on its size.
  ForceTorqueModelFactory fives;
  ASSERT_TRUE(fives.loadModel(writeCalibration(
      "c5.conf", calibrationText(5, "AB", {{"C0", ramp(1, 1)}, {"C1", ramp(1, 1)}, {"C2", ramp(1, 1)},
                                           {"scale", ramp(1, 1)}, {"mean", ramp(1, 1)}}))));
  IForceTorqueModel& v5 = fives.getCurrentModel();
  Bytes five;
  ASSERT_TRUE(v5.serialize(five));
  // The length is right for version 5 and just the version number is wrong. The altered block is
  // used again below: it then says version 4, which the version-4 model would accept, so there it
  // can fail on its 712 bytes alone.
  five[0] = 4;
  EXPECT_FALSE(v5.deserialize(five));
  EXPECT_FALSE(v5.isLoaded());
  // A 712-byte block to the version-4 model: a size mismatch.
  log.clear();
  EXPECT_FALSE(v4.deserialize(five));
  EXPECT_FALSE(log.contains("does not match"));
}

// A block's text tool id can hold any byte: what could break a written
// calibration file ("Tool_ID = ...") is mapped to '_'.
TEST(ForceTorqueModelTest, AToolIdFromABlockCannotInjectLines) {
  ForceTorqueModelSimpleLinear model;
  // Zero bytes decode to zero parameters, so a block of the right length needs nothing but its
  // version and id filled in to be accepted.
  Bytes block(468, 0);
  block[0] = 10;
  const char id[] = "A\n[B]=C#D E\x01";
  // The terminating zero of the literal is left out of the copy. The 12 characters fit the 16-byte
  // field, and the four zero bytes behind them end the id.
  std::memcpy(block.data() + 4, id, sizeof id - 1);
  ASSERT_TRUE(model.deserialize(block));
  // Line break, brackets, equals sign, hash, blank and control character each become one
  // underscore, so the id keeps its 12 characters and the letters keep their places.
  EXPECT_EQ(model.getToolId(), "A__B__C_D_E_");
  std::ostringstream text;
  model.writeToStream(text);
  EXPECT_NE(text.str().find("\nTool_ID = A__B__C_D_E_\n"), std::string::npos);
}

TEST(ForceTorqueModelTest, TheVersionTenFileTextAndItsLoadBack) {
  const std::string zeros = "[[ 0, 0, 0, 0, 0, 0, 0, 0], [ 0, 0, 0, 0, 0, 0, 0, 0], [ 0, 0, 0, 0, 0, 0, 0, 0], "
                            "[ 0, 0, 0, 0, 0, 0, 0, 0], [ 0, 0, 0, 0, 0, 0, 0, 0], [ 0, 0, 0, 0, 0, 0, 0, 0]]";
  auto model =
      loaded<ForceTorqueModelSimpleLinear>(calibrationText(10, "A7", {{"G", std::vector<double>(8, 0.0)}}, zeros));
  std::ostringstream text;
  EXPECT_TRUE(model->writeToStream(text));
  // The whole text is compared, so a change to the comment line, the blank lines or the spacing
  // inside the brackets fails here.
  EXPECT_EQ(text.str(),
            "# Temporary force torque calibration file\n"
            "\n"
            "[Model]\n"
            "Model_Version = 10\n"
            "\n"
            "[Tool]\n"
            "Tool_ID = A7\n"
            "\n"
            "[FT_Parameters]\n"
            "K = " + zeros + "\n"
            "G = [ 0, 0, 0, 0, 0, 0, 0, 0]\n");
  auto back = loaded<ForceTorqueModelSimpleLinear>(text.str());
  EXPECT_TRUE(back->equals(*model));
  EXPECT_EQ(back->getLoadSource(), 1);
}

// Values of up to 15 significant digits survive the written text; version
// 5 writes its values without blanks.
TEST(ForceTorqueModelTest, WrittenFilesOfVersionsFourAndFiveReadBackEqual) {
  auto v5 = loaded<ForceTorqueModelSecondOrderModel>(
      calibrationText(5, "SO", {{"C0", ramp(0.1, 0.123456789012345)}, {"C1", ramp(1e-20, 1)}, {"C2", ramp(-3, 0.5)},
                                {"scale", ramp(2, 2)}, {"mean", ramp(5, -1)}},
                      "[[ 1,2,3,4,5,6,7,8], [ 1,2,3,4,5,6,7,8], [ 1,2,3,4,5,6,7,8], [ 1,2,3,4,5,6,7,8], "
                      "[ 1,2,3,4,5,6,7,8], [ 1,2,3,4,5,6,7,8]]"));
  std::ostringstream five;
  v5->writeToStream(five);
  EXPECT_NE(five.str().find("K = [[ 1,2,3,4,5,6,7,8], [ 1,2,3,4,5,6,7,8]"), std::string::npos);
  // The first value is 1e-20 and the next is 1e-20 + 1, which a double rounds to exactly 1. That
  // is why the rest of the row prints as plain integers.
  EXPECT_NE(five.str().find("\nC1 = [ 1e-20,1,2,3,4,5,6,7]\n"), std::string::npos);
  // Equal means within the tolerance of equals() here, not bit for bit: the written text carries
  // fewer digits than a double holds.
  EXPECT_TRUE(loaded<ForceTorqueModelSecondOrderModel>(five.str())->equals(*v5));

  auto v4 = loaded<ForceTorqueKAlphaBetaG>(
      calibrationText(4, "991", {{"alpha", ramp(0.3, 1.1)}, {"beta", ramp(2, 0.7)}, {"G", ramp(9, -0.5)}}));
  std::ostringstream four;
  v4->writeToStream(four);
  // In doubles 0.3 + 1.1 is 1.4000000000000001, and the input file holds it with all 17 digits.
  // The model writes 1.4, so this also pins the shorter precision of its output.
  EXPECT_NE(four.str().find("\nalpha = [ 0.3, 1.4, "), std::string::npos);
  EXPECT_TRUE(loaded<ForceTorqueKAlphaBetaG>(four.str())->equals(*v4));
}

TEST(ForceTorqueModelTest, EqualityToleranceAndClasses) {
  const auto base = ramp(1, 1);
  // Moves a single component, the fourth with its value of 4, so a comparison that skipped
  // elements would miss the difference.
  auto shifted = [&](double d) {
    auto v = base;
    v[3] += d;
    return v;
  };
  auto a = loaded<ForceTorqueModelSimpleLinear>(calibrationText(10, "X", {{"G", base}}));
  // The tolerance lies between these two shifts: a difference of 1e-7 still counts as equal, one
  // of 1e-6 does not.
  EXPECT_TRUE(a->equals(*loaded<ForceTorqueModelSimpleLinear>(calibrationText(10, "X", {{"G", shifted(1e-7)}}))));
  EXPECT_FALSE(a->equals(*loaded<ForceTorqueModelSimpleLinear>(calibrationText(10, "X", {{"G", shifted(1e-6)}}))));
  EXPECT_FALSE(a->equals(*loaded<ForceTorqueModelSimpleLinear>(calibrationText(10, "Y", {{"G", base}}))));
  // Comparing with a model of another class gives false rather than an exception, and it is
  // checked from both sides because each class brings its own comparison.
  EXPECT_FALSE(a->equals(configuration::DefaultForceTorqueModel()));
  EXPECT_FALSE(configuration::DefaultForceTorqueModel().equals(*a));
  auto nan = loaded<ForceTorqueModelSimpleLinear>(calibrationText(10, "X", {{"G", base}}, "none"));
  EXPECT_FALSE(nan->equals(*a));  // no K: six rows against none
}

TEST(ForceTorqueModelTest, MissingVectorsAreZerosAndAMissingKIsNeverEvaluatedOrSent) {
  utility::LogCapture log;
  auto v4 = loaded<ForceTorqueKAlphaBetaG>(calibrationText(4, "5", {}));
  ASSERT_TRUE(v4->isLoaded());
  // One line each for alpha, beta and G. K is in the file, so it adds none.
  EXPECT_EQ(log.count("not found in section \"FT_Parameters\""), 3u);
  v4->update(sample(1.0f));
  // With G at zero no component comes out finite. A model can therefore report itself as loaded
  // and still give infinities or NaN.
  for (double w : v4->getWrench()) EXPECT_FALSE(std::isfinite(w));

  log.clear();
  auto noK = loaded<ForceTorqueModelSimpleLinear>(calibrationText(10, "NK", {{"G", ramp(1, 1)}}, "none"));
  EXPECT_TRUE(log.contains("Configuration property \"K\" not found in section \"FT_Parameters\"; setting to default "
                           "value: \"[]\""));
  ASSERT_TRUE(noK->isLoaded());
  noK->update(sample(5.0f));
  // The sample is long enough, but without K there is nothing to map the channels to a wrench, so
  // the initial zero wrench stays. Unlike a missing vector, a missing K is not filled up with
  // zeros.
  EXPECT_EQ(noK->getWrench(), V6());
  Bytes block;
  EXPECT_FALSE(noK->serialize(block));
  std::ostringstream text;
  noK->writeToStream(text);
  EXPECT_NE(text.str().find("\nK = []\n"), std::string::npos);
}

// A K of another shape is refused, and a refused load changes nothing.
TEST(ForceTorqueModelTest, AKOfAnotherShapeIsRefusedAndLeavesTheModelAsItWas) {
  auto model = loaded<ForceTorqueModelSimpleLinear>(calibrationText(10, "OLD", {{"G", ramp(1, 1)}}));
  const auto before = model->getParameters();
  // In turn: too few rows and columns, a single row of the right length, six rows with the last
  // one short by a value, and an entry that is no number. The third needs a check of each row, not
  // just of the first.
  const std::string shapes[] = {"[[1, 2], [3, 4]]", "[[1, 2, 3, 4, 5, 6, 7, 8]]",
                                "[[1,2,3,4,5,6,7,8],[1,2,3,4,5,6,7,8],[1,2,3,4,5,6,7,8],[1,2,3,4,5,6,7,8],"
                                "[1,2,3,4,5,6,7,8],[1,2,3,4,5,6,7]]",
                                "[[1, x]]"};
  for (const std::string& k : shapes) {
    SCOPED_TRACE(k);
    // The tool id and G in this file are valid and differ from the loaded ones. A load that stored
    // them before it came to the bad K would show up as "NEW" or as a changed vector.
    const std::string path = writeCalibration("bad.conf", calibrationText(10, "NEW", {{"G", ramp(5, 1)}}, k));
    EXPECT_THROW(model->loadFromFile(path), std::runtime_error);
    EXPECT_EQ(model->getToolId(), "OLD");
    EXPECT_EQ(model->getParameters().k, before.k);
    EXPECT_EQ(model->getParameters().vectors, before.vectors);
    EXPECT_EQ(model->getLoadSource(), 1);
  }
  EXPECT_THROW(model->loadFromFile(vktest::confDir() + "/missing.conf"), std::runtime_error);
}

TEST(ForceTorqueModelTest, AVersionFourToolIdThatIsNoNumberCannotBeSent) {
  // Two texts, then numbers outside the 32-bit range: 4294967296 is 2^32, one above the largest
  // unsigned value, and -2147483649 is one below the smallest signed value. "-1" is within the
  // range and can be sent.
  for (const std::string id : {"unknown", "AB", "99999999999", "4294967296", "-2147483649"}) {
    SCOPED_TRACE(id);
    auto model = loaded<ForceTorqueKAlphaBetaG>(
        calibrationText(4, id, {{"alpha", ramp(1, 1)}, {"beta", ramp(1, 1)}, {"G", ramp(1, 1)}}));
    Bytes block{1, 2, 3};
    EXPECT_FALSE(model->serialize(block));
  }
  ForceTorqueKAlphaBetaG fresh;  // tool id "unknown" before any load
  Bytes block;
  EXPECT_FALSE(fresh.serialize(block));
}

// ---- factory --------------------------------------------------------------------------------

TEST(ForceTorqueModelFactoryTest, VersionSelection) {
  ForceTorqueModelFactory::DriverMessages messages(4);
  ForceTorqueModelFactory factory(&messages);
  EXPECT_EQ(factory.getCurrentModel().getModelVersion(), 0);
  EXPECT_EQ(factory.getCurrentModel().getToolId(), "default");
  // A model is made when its version is first selected and kept from then on, so the second call
  // returns the same object. The count of 2 is the default model plus this one.
  IForceTorqueModel& four = factory.selectModel(4);
  EXPECT_EQ(&factory.selectModel(4), &four);
  EXPECT_EQ(factory.getModelCount(), 2u);
  EXPECT_FALSE(four.isLoaded());

  utility::LogCapture log;
  // An unknown version does not fail the call: the caller gets a usable reference to the default
  // model, which also becomes the current one. The log line and the driver message are what tell
  // this apart from a normal selection.
  IForceTorqueModel& seven = factory.selectModel(7);
  EXPECT_EQ(seven.getModelVersion(), 0);
  EXPECT_EQ(&factory.getCurrentModel(), &seven);
  EXPECT_TRUE(log.contains("Force/torque calibration model 7 does not exist, returning default model"));
  message::RobotDriverMessage* m = messages.popFilled();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->getCode(), 450u);
  EXPECT_EQ(m->getSubCode(), 1u);
  EXPECT_EQ(m->getReportLevel(), 1);
  EXPECT_EQ(m->getFields().source, -2);
  // A popped message goes back to the pool with release(); the pool was built with a fixed number
  // of them, four here.
  messages.release(m);
  EXPECT_EQ(messages.popFilled(), nullptr);
}

TEST(ForceTorqueModelFactoryTest, ModelVersionTexts) {
  // These files hold K but none of the vectors, which still counts as a successful load because
  // missing vectors become zeros. The result of each case then depends on the version text alone.
  const auto v5 = [](const std::string& versionLine) {
    return versionLine + "\n[Tool]\nTool_ID = V\n[FT_Parameters]\nK = [[1,1,1,1,1,1,1,1],[1,1,1,1,1,1,1,1],"
                         "[1,1,1,1,1,1,1,1],[1,1,1,1,1,1,1,1],[1,1,1,1,1,1,1,1],[1,1,1,1,1,1,1,1]]\n";
  };
  struct Case {
    std::string text;
    bool result;
    int current;
    std::string logged;
  };
  const Case cases[] = {
      {v5("[Model]\nModel_Version = 5"), true, 5, "Loading model version 5"},
      {v5("[Model]\nModel_Version = 0x5"), true, 5, "Loading model version 5"},
      {v5("[Model]\nModel_Version = five"), false, 0, "Loading model version 0"},
      {v5("[Other]\nx = 1"), false, 0,
       "Configuration property \"Model_Version\" not found in section \"Model\"; setting to default value: \"0\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 30));
    // A new factory and pool for each case, so neither a current model nor a message can carry
    // over from the case before.
    ForceTorqueModelFactory::DriverMessages messages(4);
    ForceTorqueModelFactory factory(&messages);
    utility::LogCapture log;
    EXPECT_EQ(factory.loadModel(writeCalibration("v.conf", c.text)), c.result);
    EXPECT_EQ(factory.getCurrentModel().getModelVersion(), c.current);
    EXPECT_TRUE(log.contains(c.logged));
    // The file itself opened and parsed, so the error line for failed loads must not appear. An
    // unreadable version counts as 0 and ends at the default model without an exception.
    EXPECT_FALSE(log.contains("ft_calibration can not be found"));
    // A malformed or missing version gives no driver message.
    EXPECT_EQ(messages.popFilled(), nullptr);
  }
}

TEST(ForceTorqueModelFactoryTest, FailedLoadsMakeTheDefaultModelCurrent) {
  ForceTorqueModelFactory::DriverMessages messages(4);
  ForceTorqueModelFactory factory(&messages);
  ASSERT_TRUE(factory.loadModel(writeCalibration("ok.conf", calibrationText(10, "T", {{"G", ramp(1, 1)}}))));
  // A real model has to be current first; otherwise the version 0 expected after the failure would
  // prove nothing.
  ASSERT_EQ(factory.getCurrentVersion(), 10);

  utility::LogCapture log;
  EXPECT_FALSE(factory.loadModel(vktest::confDir() + "/missing.conf"));
  // The version is logged once the file has been read, so a file that cannot be opened leaves just
  // the error line.
  EXPECT_FALSE(log.contains("Loading model version"));
  EXPECT_EQ(log.count("ft_calibration can not be found, Error: Cannot open configuration file '"), 1u);
  EXPECT_EQ(factory.getCurrentVersion(), 0);

  log.clear();
  ASSERT_TRUE(factory.loadModel(writeCalibration("ok.conf", calibrationText(10, "T", {{"G", ramp(1, 1)}}))));
  EXPECT_FALSE(factory.loadModel(writeCalibration(
      "bad4.conf", calibrationText(4, "4", {{"G", ramp(1, 1)}}, "[[1, 2], [zz]]"))));
  const auto lines = log.lines();
  // lines.size() stands for "not found". The two checks below need both lines present: if the
  // first is missing, its index is the size and cannot be smaller than the other; if the second is
  // missing, it fails the comparison with the size.
  size_t loading = lines.size(), notFound = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("Loading model version 4") != std::string::npos) loading = i;
    if (lines[i].find("ft_calibration can not be found, Matrix for field \"K\"") != std::string::npos) notFound = i;
  }
  EXPECT_LT(loading, notFound);
  EXPECT_LT(notFound, lines.size());
  // The version was already known to be 4 when the matrix failed, yet the default model is current
  // afterwards, not a version-4 model without its parameters.
  EXPECT_EQ(factory.getCurrentVersion(), 0);
  // A load that fails on the file or its contents is only logged. A driver message comes from
  // selecting a version that does not exist, as in the next step.
  EXPECT_EQ(messages.popFilled(), nullptr);

  // Version 7 in a file: one driver message, false.
  EXPECT_FALSE(factory.loadModel(writeCalibration("seven.conf", "[Model]\nModel_Version = 7\n")));
  message::RobotDriverMessage* m = messages.popFilled();
  ASSERT_NE(m, nullptr);
  messages.release(m);
  EXPECT_EQ(messages.popFilled(), nullptr);
}

// The cycle evaluates the current model while the command thread loads
// files into it: every wrench seen comes from one whole set of parameters.
TEST(ForceTorqueModelFactoryTest, LoadsDuringTheCycleNeverMixTwoParameterSets) {
  ForceTorqueModelFactory factory;
  // The two files differ in G alone. With readings of 4 the channels give 4 / 1 = 4 under A and 4
  // / 2 = 2 under B, so a wrench computed while G was half replaced would match neither reference.
  const std::string a = writeCalibration("a.conf", calibrationText(10, "A", {{"G", std::vector<double>(8, 1.0)}}));
  const std::string b = writeCalibration("b.conf", calibrationText(10, "B", {{"G", std::vector<double>(8, 2.0)}}));
  ASSERT_TRUE(factory.loadModel(a));
  const std::vector<float> s = sample(4.0f);
  factory.getCurrentModel().update(s);
  const V6 wa = factory.getCurrentModel().getWrench();
  ASSERT_TRUE(factory.loadModel(b));
  factory.getCurrentModel().update(s);
  const V6 wb = factory.getCurrentModel().getWrench();
  // If both files gave the same wrench, the cycle could not notice a mixture and the test would
  // pass without checking anything.
  ASSERT_NE(wa, wb);

  std::atomic<bool> done{false};
  std::atomic<int> mixed{0};
  std::thread cycle([&] {
    while (!done.load()) {
      IForceTorqueModel& model = factory.getCurrentModel();
      model.update(s);
      const V6 w = model.getWrench();
      // The comparison can be exact because the same parameters and sample give the same bits each
      // time. The zero wrench is let through as well: it is what a model holds when no sample has
      // been evaluated, not a blend of A and B.
      if (w != wa && w != wb && w != V6()) mixed.fetch_add(1);
    }
  });
  // B is current at the start and even steps load B, so the first pass replaces a set with an
  // equal one; from then on the files alternate.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(factory.loadModel(i % 2 ? a : b));
  // The flag has to be set before the join, since the cycle thread leaves its loop on nothing
  // else.
  done.store(true);
  cycle.join();
  EXPECT_EQ(mixed.load(), 0);
}
