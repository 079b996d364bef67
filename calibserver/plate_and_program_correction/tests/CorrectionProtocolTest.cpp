#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "calibserver/comm/tests/CalibTestSupport.h"
#include "calibserver/kinematic_models/RobotModels.h"
#include "calibserver/plate_and_program_correction/CorrectionModel.h"
#include "calibserver/plate_and_program_correction/ProgramCorrectionProtocol.h"
#include "calibserver/plate_and_program_correction/tests/WireSupport.h"
#include "math/Quaternion.h"
#include "math/Vector6d.h"

namespace {

using Config = std::vector<double>;

// Two robot places of the same arm with a known base transform between them:
// a pose p in place 1's base is base * p in place 2's.
struct RobotPlacesRig {
  kinematicsCalib::BIRCH_KIN_A2 arm{"arm"};
  math::Transform3d base;
  std::mt19937 random{11};

  // theta, d, alpha, a of the nominal arm.
  static constexpr double theta[6] = {0, 0, 0, 0, 0, 0};
  static constexpr double d[6] = {0.089159, 0, 0, 0.10915, 0.09465, 0.0823};
  static constexpr double alpha[6] = {M_PI / 2, 0, 0, M_PI / 2, -M_PI / 2, 0};
  static constexpr double a[6] = {0, -0.425, -0.39225, 0, 0, 0};

  RobotPlacesRig() {
    kinematicsCalib::DHParameterList list;
    for (int i = 0; i < 6; ++i) list.add(theta[i], a[i], d[i], alpha[i]);
    arm.initFromTransforms(list.getTransforms());
  }

  math::Transform3d flange(const Config& q) const {
    math::Transform3d t;
    for (int i = 0; i < 6; ++i) t = t * arm.getJoint(i)->getTransform(q[static_cast<size_t>(i)]);
    return t;
  }

  // The configuration at place 2 for the pose of q at place 1, turned by
  // `spin` about the tool axis; empty when not reachable.
  Config sink(const Config& q, double spin = 0.0) const {
    const math::Transform3d target = base * flange(q) * math::Transform3d(math::rpyToRotationMatrix(0, 0, spin), {});
    calibUtil::vector<double> start(6);
    for (uint32_t i = 0; i < 6; ++i) start.data[i] = q[i];
    bool found = false;
    double pe = 0, oe = 0;
    const calibUtil::vector<double> r = arm.invKin(target, start, math::Transform3d(), 1e-12, 1e-12, found, pe, oe, 5000);
    if (!found && (pe > 1e-11 || oe > 1e-11)) return {};
    return Config(r.data, r.data + 6);
  }

  // Each joint within +-spread rad of a pose in front of the arm.
  double spread = 0.5;

  Config randomConfig() {
    std::uniform_real_distribution<double> u(-spread, spread);
    return {0.3 + u(random), -1.6 + u(random), 1.5 + u(random), -1.4 + u(random), -1.5 + u(random), 0.2 + u(random)};
  }
};

struct Place {
  int id;
  std::string checksum, name;
};

void place(wiretest::Builder& b, const Place& p) { b.i(p.id).s(p.checksum).s(p.name); }

void robotBlock(wiretest::Builder& b, int replacingId) {
  using R = RobotPlacesRig;
  b.dv(Config(R::theta, R::theta + 6)).dv(Config(R::d, R::d + 6)).dv(Config(R::alpha, R::alpha + 6));
  b.dv(Config(R::a, R::a + 6)).iv({1, 1, 1, 1, 1, 1}).i(replacingId);
}

const Place kSource{1, "c1", "cell A"}, kSink{2, "c2", "cell B"};

class CorrectionProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    calibtest::restartLog();
    store = std::make_unique<robotPlaceHandler>(vktest::confDir() + "/keypairCache.dat");
    protocol = std::make_unique<programCorrection::programCorrectionProtocol>(pair.served, 4, store.get());
  }

  bool request(int subType, const wiretest::Builder& body) {
    pair.send(body);
    return protocol->handlePacket(static_cast<char>(subType));
  }

  void addKeyPair(const Place& p1, const Config& q1, const Place& p2, const Config& q2, const std::string& name,
                  const Config& tool = {0, 0, 0.1, 0, 0, 0}) {
    wiretest::Builder b;
    place(b, p1);
    place(b, p2);
    b.dv(q1).dv(q2).s(name).dv(tool);
    ASSERT_TRUE(request(4, b));
  }

  struct Correction {
    std::vector<std::string> logs;
    std::vector<Config> received, corrected;
    int id1 = 0, id2 = 0;
    bool ok = false;
  };

  Correction correct(const std::vector<Config>& configurations, const Place& p1 = kSource,
                     const Place& p2 = kSink) {
    wiretest::Builder b;
    place(b, p1);
    place(b, p2);
    robotBlock(b, p1.id);
    robotBlock(b, p2.id);
    b.i(static_cast<int>(configurations.size()));
    for (const Config& c : configurations) b.dv(c);
    Correction c;
    c.ok = request(9, b);
    wiretest::Reader r = pair.replies();
    for (;;) {
      const int type = r.i();
      if (type == 0x400) {
        c.logs.push_back(r.s());
        continue;
      }
      EXPECT_EQ(type, 0x419);
      c.id1 = r.i();
      r.s();
      r.s();
      c.id2 = r.i();
      r.s();
      r.s();
      c.received.resize(static_cast<size_t>(r.i()));
      for (Config& q : c.received) q = r.dv();
      c.corrected.resize(static_cast<size_t>(r.i()));
      for (Config& q : c.corrected) q = r.dv();
      break;
    }
    EXPECT_TRUE(r.atEnd());
    return c;
  }

  static bool has(const Correction& c, const std::string& text) {
    for (const std::string& l : c.logs) {
      if (l == text) return true;
    }
    return false;
  }

  calibtest::CoutCapture out;
  wiretest::SocketPair pair;
  std::unique_ptr<robotPlaceHandler> store;
  std::unique_ptr<programCorrection::programCorrectionProtocol> protocol;
  RobotPlacesRig rig;
};

TEST_F(CorrectionProtocol, CorrectedConfigurationsReachTheSinkPose) {
  const struct {
    const char* name;
    math::Transform3d base;
    double spinStep;  // turns of the sink's key-pair configurations about the tool axis
    const char* pose;
  } cases[] = {
      // A turn about the vertical: every last joint keeps its value.
      {"6d", math::Transform3d(math::rpyToRotationMatrix(0.0, 0.0, 0.25), math::Vector3d(0, 0, 0)), 0.0, "6d pose"},
      {"5d", math::Transform3d(math::rpyToRotationMatrix(-0.015, 0.01, -0.2), math::Vector3d(-0.01, 0.02, -0.01)), 0.05,
       "5d pose"},
  };
  for (const auto& c : cases) {
    SetUp();
    rig.base = c.base;
    for (int k = 0; k < 12; ++k) {
      const Config q1 = rig.randomConfig();
      const Config q2 = rig.sink(q1, c.spinStep * k);
      ASSERT_FALSE(q2.empty()) << c.name << k;
      addKeyPair(kSource, q1, kSink, q2, "wp" + std::to_string(k));
    }
    std::vector<Config> program;
    for (int k = 0; k < 4; ++k) program.push_back(rig.randomConfig());
    const Correction result = correct(program);
    EXPECT_TRUE(result.ok) << c.name;
    EXPECT_TRUE(has(result, "12")) << c.name;
    EXPECT_TRUE(has(result, " keypairs found\n")) << c.name;
    EXPECT_TRUE(has(result, c.pose)) << c.name;
    EXPECT_TRUE(has(result, "Initialise robot1 and robot2\n")) << c.name;
    EXPECT_TRUE(has(result, " Configurations to corrected\n")) << c.name;
    ASSERT_EQ(result.corrected.size(), program.size()) << c.name;
    // The fit generalises to configurations it has not seen within a few
    // micrometres (and microradians). Not closer: the fit's first stage
    // aligns the bases exactly, but the first prior-weighted pass pulls the
    // base frame back towards its prior (the identity, where a fresh model
    // starts) and the arms' parameters take up the difference; the later,
    // weaker passes come back only until a step's curvature falls below the
    // minimiser's guard (1e-12, or 1e-4 of the cost with its prior terms
    // where that is smaller), and the loop ends at the first pass that no
    // longer lowers the total error (FitFromPriorsAtTheBaseFrameIsExact
    // shows the difference). With more, better spread key pairs the
    // corrections reach 1e-6 (CorrectionFromWellSpreadKeyPairs).
    const double tolerance = 2e-5;
    for (size_t i = 0; i < program.size(); ++i) {
      const math::Transform3d want = rig.base * rig.flange(program[i]);
      const math::Transform3d got = rig.flange(result.corrected[i]);
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(got.translation[static_cast<size_t>(k)], want.translation[static_cast<size_t>(k)], tolerance)
            << c.name << i;
        EXPECT_NEAR(got.rotation(static_cast<size_t>(k), 2), want.rotation(static_cast<size_t>(k), 2), tolerance)
            << c.name << i;
        if (c.spinStep == 0.0) {
          EXPECT_NEAR(got.rotation(static_cast<size_t>(k), 0), want.rotation(static_cast<size_t>(k), 0), tolerance)
              << c.name << i;
        }
      }
    }
    // The same places again: the fitted model is used as it is.
    const Correction again = correct(program);
    EXPECT_FALSE(has(again, "Initialise robot1 and robot2\n")) << c.name;
    ASSERT_EQ(again.corrected.size(), program.size());
    for (size_t i = 0; i < program.size(); ++i) {
      for (size_t j = 0; j < 6; ++j) EXPECT_EQ(again.corrected[i][j], result.corrected[i][j]);
    }
  }
}

// More key pairs, spread over +-1 rad per joint. The fit relaxes the prior
// weight until a pass no longer lowers the total error; with these key
// pairs the bias that the last weight leaves, and the stop of the weakest
// passes on the minimiser's curvature guard, stay below a few tenths of a
// micrometre on configurations the fit has not seen (up to about 1e-5 with
// the twelve key pairs of CorrectedConfigurationsReachTheSinkPose). One case
// per test: each fit takes a few seconds.
class CorrectionFromWellSpreadKeyPairs : public CorrectionProtocol {
 protected:
  void expectSinkPoseWithinAMicrometre(const math::Transform3d& base, double spinStep, const char* pose) {
    rig.base = base;
    rig.spread = 1.0;
    constexpr int kPairs = 30;
    for (int k = 0; k < kPairs; ++k) {
      const Config q1 = rig.randomConfig();
      const Config q2 = rig.sink(q1, spinStep * k);
      ASSERT_FALSE(q2.empty()) << k;
      addKeyPair(kSource, q1, kSink, q2, "wp" + std::to_string(k));
    }
    std::vector<Config> program;
    for (int k = 0; k < 20; ++k) program.push_back(rig.randomConfig());
    const Correction result = correct(program);
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(has(result, std::to_string(kPairs)));
    EXPECT_TRUE(has(result, pose));
    ASSERT_EQ(result.corrected.size(), program.size());
    for (size_t i = 0; i < program.size(); ++i) {
      const math::Transform3d want = rig.base * rig.flange(program[i]);
      const math::Transform3d got = rig.flange(result.corrected[i]);
      EXPECT_LT((got.translation - want.translation).norm(), 1e-6) << i;
      EXPECT_LT((got.rotation.getColumn(2) - want.rotation.getColumn(2)).norm(), 1e-6) << i;
      // A 6d fit also reaches the turn about the tool axis.
      if (spinStep == 0.0) {
        EXPECT_LT((got.rotation.getColumn(0) - want.rotation.getColumn(0)).norm(), 1e-6) << i;
      }
    }
  }
};

TEST_F(CorrectionFromWellSpreadKeyPairs, SixDimensionalPoseReachesTheSinkPoseWithinAMicrometre) {
  // The 6d case's turn about the vertical (every last joint keeps its
  // value).
  expectSinkPoseWithinAMicrometre(math::Transform3d(math::rpyToRotationMatrix(0.0, 0.0, 0.25), math::Vector3d(0, 0, 0)),
                                  0.0, "6d pose");
}

TEST_F(CorrectionFromWellSpreadKeyPairs, FiveDimensionalPoseReachesTheSinkPoseWithinAMicrometre) {
  // A re-mounted robot: millimetres and about a degree between the places.
  // The sink's key-pair configurations turn about the tool axis, so the
  // last-joint differences spread and the fit is a 5d one. (With the larger
  // transform of the 5d case above, 0.2 rad and 2 cm, the priors pull
  // harder, and how close the same number of key pairs comes depends on the
  // key pairs drawn: from 1e-8 to a few micrometres.)
  expectSinkPoseWithinAMicrometre(
      math::Transform3d(math::rpyToRotationMatrix(0.01, -0.005, 0.02), math::Vector3d(0.005, -0.003, 0.002)), 0.05,
      "5d pose");
}

TEST_F(CorrectionProtocol, ExactMatchesPassThroughAndFailuresGiveNaN) {
  rig.base = math::Transform3d(math::rpyToRotationMatrix(0, 0, 0.1), math::Vector3d(0.0, 0.0, 0.02));
  std::vector<Config> q1s, q2s;
  for (int k = 0; k < 8; ++k) {
    q1s.push_back(rig.randomConfig());
    q2s.push_back(rig.sink(q1s.back()));
    ASSERT_FALSE(q2s.back().empty());
    // Stored as (sink, source): the look-ups still use the request's
    // orientation.
    addKeyPair(kSink, q2s.back(), kSource, q1s.back(), "wp");
  }
  const Config upright = {0, -M_PI / 2, 0, -M_PI / 2, 0, 0};  // out of reach once raised
  const Config shortOne = {0.1, 0.2, 0.3};
  const Config other = rig.randomConfig();
  const Correction c = correct({q1s[3], upright, shortOne, other});
  EXPECT_TRUE(c.ok);
  ASSERT_EQ(c.corrected.size(), 4u);
  EXPECT_EQ(c.corrected[0], q2s[3]);
  for (size_t i : {1u, 2u}) {
    ASSERT_EQ(c.corrected[i].size(), 6u);
    for (double v : c.corrected[i]) EXPECT_TRUE(std::isnan(v)) << i;
  }
  EXPECT_TRUE(has(c, "Error correction "));
  EXPECT_TRUE(has(c, "[0.1,0.2,0.3]"));
  EXPECT_TRUE(has(c, "Program correction aborted\n"));
  for (double v : c.corrected[3]) EXPECT_FALSE(std::isnan(v));
  const math::Transform3d want = rig.base * rig.flange(other);
  EXPECT_NEAR((rig.flange(c.corrected[3]).translation - want.translation).norm(), 0.0, 2e-5);
}

TEST_F(CorrectionProtocol, ModelLifecycle) {
  // What is kept and what is dropped does not depend on the base frame: the
  // places coincide, so each fit ends at once.
  // No key pairs: answered with the configurations and nothing corrected;
  // the unfitted model is not kept.
  Correction c = correct({rig.randomConfig()});
  EXPECT_TRUE(c.ok);
  EXPECT_TRUE(has(c, "0"));
  EXPECT_TRUE(has(c, "No key-pairs found\n"));
  EXPECT_EQ(c.received.size(), 1u);
  EXPECT_TRUE(c.corrected.empty());
  EXPECT_EQ(protocol->model(), nullptr);

  rig.base = math::Transform3d();
  for (int k = 0; k < 6; ++k) {
    const Config q1 = rig.randomConfig();
    addKeyPair(kSource, q1, kSink, rig.sink(q1), "wp");
  }
  c = correct({rig.randomConfig()});
  EXPECT_TRUE(has(c, "Initialise robot1 and robot2\n"));
  ASSERT_NE(protocol->model(), nullptr);
  // A key pair added in between drops the model.
  const Config q1 = rig.randomConfig();
  addKeyPair(kSource, q1, kSink, rig.sink(q1), "wp");
  EXPECT_EQ(protocol->model(), nullptr);
  c = correct({rig.randomConfig()});
  EXPECT_TRUE(has(c, "7"));
  EXPECT_TRUE(has(c, "Initialise robot1 and robot2\n"));
  // Another pair of places drops it too.
  c = correct({rig.randomConfig()}, kSource, Place{3, "c3", "cell C"});
  EXPECT_TRUE(has(c, "No key-pairs found\n"));
  EXPECT_EQ(protocol->model(), nullptr);

  // A robot block whose lists differ in length is a failed read: no model.
  wiretest::Builder b;
  place(b, kSource);
  place(b, kSink);
  b.dv({0, 0, 0, 0, 0}).dv({0, 0, 0, 0, 0, 0}).dv({0, 0, 0, 0, 0, 0}).dv({0, 0, 0, 0, 0, 0}).iv({1, 1, 1, 1, 1, 1}).i(1);
  robotBlock(b, 2);
  b.i(1).dv(rig.randomConfig());
  EXPECT_FALSE(request(9, b));
  EXPECT_NE(out.text().find("programTransReceiveCorrectConfigurationRequest - Failed to receive \n"),
            std::string::npos);
  wiretest::Reader r = pair.replies();
  std::string all;
  while (r.i() == 0x400) all += r.s();
  EXPECT_NE(all.find("No model found\n"), std::string::npos);
  EXPECT_EQ(protocol->model(), nullptr);
}

TEST_F(CorrectionProtocol, PlaceRequestsAndListings) {
  // Sub-type 2 adds, the reply lists the names of one id and checksum in
  // descending byte order.
  for (const char* name : {"b", "ab", "c", ""}) {
    wiretest::Builder b;
    place(b, Place{5, "k", name});
    ASSERT_TRUE(request(2, b));
    pair.drain();
  }
  wiretest::Builder b;
  b.i(5).s("k");
  ASSERT_TRUE(request(1, b));
  wiretest::Reader r = pair.replies();
  EXPECT_EQ(r.i(), 0x411);
  EXPECT_EQ(r.i(), 5);
  EXPECT_EQ(r.s(), "k");
  EXPECT_EQ(r.sv(), (std::vector<std::string>{"c", "b", "ab"}));

  // Key pairs: stored as (A, B), looked up as (B, A) in the request's
  // orientation with the closing double 0.0.
  const Config qa = {1, 2, 3, 4, 5, 6}, qb = {6, 5, 4, 3, 2, 1}, tool = {0, 0, 0.1, 0, 0, 0};
  const Place pa{7, "x", "A"}, pb{8, "y", "B"};
  addKeyPair(pa, qa, pb, qb, "w1", tool);
  wiretest::Builder find;
  place(find, pb);
  place(find, pa);
  find.dv(qb);
  EXPECT_TRUE(request(6, find));
  r = pair.replies();
  EXPECT_EQ(r.i(), 0x416);
  EXPECT_EQ(r.i(), 8);
  r.s();
  EXPECT_EQ(r.s(), "B");
  EXPECT_EQ(r.i(), 7);
  r.s();
  r.s();
  EXPECT_EQ(r.dv(), qb);
  EXPECT_EQ(r.dv(), qa);
  EXPECT_EQ(r.s(), "w1");
  EXPECT_EQ(r.dv(), tool);
  EXPECT_EQ(r.d(), 0.0);
  EXPECT_TRUE(r.atEnd());
  // q1 of five values: no look-up, no reply.
  wiretest::Builder five;
  place(five, pa);
  place(five, pb);
  five.dv({1, 2, 3, 4, 5});
  EXPECT_FALSE(request(6, five));
  EXPECT_TRUE(pair.drain().empty());
  EXPECT_NE(out.text().find("programTransReveiveCorrespondingKeyRequest - Failed to receive q1[5]\n"),
            std::string::npos);

  // A key pair whose configuration or tool position holds five values is
  // refused; the request was read whole, so it is handled (the connection
  // goes on) and the store is unchanged.
  for (bool shortTool : {false, true}) {
    wiretest::Builder shortPair;
    place(shortPair, pa);
    place(shortPair, pb);
    if (shortTool) {
      shortPair.dv(qa).dv({9, 9, 9, 9, 9, 9}).s("bad").dv({1, 2, 3, 4, 5});
    } else {
      shortPair.dv({1, 2, 3, 4, 5}).dv(qb).s("bad").dv(tool);
    }
    EXPECT_TRUE(request(4, shortPair));
    EXPECT_NE(calibtest::logText().find("programTransReceiveKeyPairRequest - key pair refused, six values needed"),
              std::string::npos);
  }
  bool reversed = false;
  EXPECT_EQ(store->findKeyPairList({7, "x", "A"}, {8, "y", "B"}, reversed)->size(), 1u);

  // The listing of A: its list with B, and a list whose pairs were all
  // removed, counted as well.
  const Place pc{9, "z", "C"};
  addKeyPair(pc, qb, pa, qa, "w2", tool);
  wiretest::Builder remove;
  place(remove, pc);
  place(remove, pa);
  remove.dv(qb).dv(qa).s("").dv(tool);
  EXPECT_TRUE(request(5, remove));
  wiretest::Builder list;
  list.i(7).s("x");
  ASSERT_TRUE(request(7, list));
  r = pair.replies();
  EXPECT_EQ(r.i(), 0x417);
  ASSERT_EQ(r.i(), 2);
  // Lists in the store's order: (C, A) before (A, B) (larger id first).
  EXPECT_EQ(r.i(), 9);
  r.s();
  r.s();
  EXPECT_EQ(r.i(), 7);
  r.s();
  r.s();
  EXPECT_EQ(r.i(), 0);
  EXPECT_EQ(r.i(), 8);  // the other place first
  r.s();
  r.s();
  EXPECT_EQ(r.i(), 7);
  r.s();
  r.s();
  ASSERT_EQ(r.i(), 1);
  EXPECT_EQ(r.dv(), qb);
  EXPECT_EQ(r.dv(), qa);
  EXPECT_EQ(r.s(), "w1");
  EXPECT_EQ(r.dv(), tool);
  EXPECT_TRUE(r.atEnd());

  // Sub-type 8 saves the store.
  EXPECT_TRUE(request(8, wiretest::Builder()));
  EXPECT_NE(vktest::readFile(vktest::confDir() + "/keypairCache.dat").find("'w1'"), std::string::npos);
}

TEST_F(CorrectionProtocol, MalformedRequests) {
  EXPECT_FALSE(protocol->handlePacket(static_cast<char>(0x30)));
  EXPECT_NE(out.text().find("program correction - unknown packet type received\n"), std::string::npos);
  EXPECT_TRUE(pair.drain().empty());
  // A string length and a count over the bounds are failed reads.
  wiretest::Builder longName;
  longName.i(5).raw32(0x7fffffff);
  EXPECT_FALSE(request(1, longName));
  pair.drain();
  wiretest::Builder manyValues;
  place(manyValues, kSource);
  manyValues.i(1).s("c").s("n").i(0x7fffffff);
  pair.send(manyValues);
  pair.closePeerWrite();
  EXPECT_FALSE(protocol->handlePacket(6));
}

TEST(CorrectionModel, FitDetails) {
  calibtest::restartLog();
  calibtest::CoutCapture out;
  RobotPlacesRig rig;
  rig.base = math::Transform3d(math::rpyToRotationMatrix(0, 0, 0.1), math::Vector3d(0.01, 0, 0));
  struct Collect : calibUtil::logger {
    void write(std::stringstream& s) override { texts.push_back(s.str()); }
    std::vector<std::string> texts;
  } log;
  programCorrection::correctionModel model;
  EXPECT_FALSE(model.calibrate(log, true, true));
  EXPECT_TRUE(model.getMeasurements()->priorList.empty());
  for (int k = 0; k < 5; ++k) {
    const Config q1 = rig.randomConfig();
    const Config q2 = rig.sink(q1);
    model.addMeasurement(calibUtil::vector<double>(6), calibUtil::vector<double>(6), calibUtil::vector<double>(6));
    auto* m = model.getMeasurements()->measurementList.back();
    for (uint32_t i = 0; i < 6; ++i) {
      m->getQ().data[i] = q1[i];
      m->getQ().data[6 + i] = q2[i];
    }
  }
  // Without re-weighting: "I:" 0 and no MAD factors.
  ASSERT_TRUE(model.calibrate(log, false, false));
  const size_t priors = model.getMeasurements()->priorList.size();
  // Every joint parameter of both arms, selected or not, then the frame's.
  size_t parameters = 6;
  for (int j = 0; j < 6; ++j) parameters += 2 * model.getSourceRobot()->getJoint(j)->getParameterSize();
  EXPECT_EQ(priors, parameters);
  std::string all;
  for (const std::string& t : log.texts) all += t;
  EXPECT_NE(all.find("I:      0\n"), std::string::npos);
  EXPECT_NE(all.find("MAD factors: []\n"), std::string::npos);
  EXPECT_NE(all.find("Uncertainties: [ "), std::string::npos);
  EXPECT_FALSE(model.getSourceRobot()->getJoint(5)->getParameter(0)->selected);
  EXPECT_FALSE(model.getSourceRobot()->getJoint(0)->getParameter(0)->selected);
  EXPECT_FALSE(model.getSinkRobot()->getJoint(5)->getParameter(1)->selected);
  // The joint priors of this model are not zero.
  EXPECT_NE(model.getSourceRobot()->getJoint(1)->getParameter(2)->tolerance, 0.0);
  ASSERT_TRUE(model.calibrate(log, true, true));
  EXPECT_EQ(model.getMeasurements()->priorList.size(), 2 * priors);
  EXPECT_TRUE(model.getSourceRobot()->getJoint(5)->getParameter(0)->selected);
  // A short configuration is refused before it is read.
  calibUtil::vector<double> shortQ(3), q(6);
  EXPECT_FALSE(programCorrection::transferConfiguration(model.getSourceRobot(), model.getSinkRobot(),
                                                        model.getBaseFrame(), shortQ, q, 10));
}

TEST(CorrectionModel, FitFromPriorsAtTheBaseFrameIsExact) {
  // Exact key pairs of two places of the nominal arm. When the base frame
  // starts (and so has its priors) at the places' true transform, no pass
  // pulls it away and the corrections reach the sink pose within 1e-6; a
  // fresh model starts at the identity and comes back only to a few
  // micrometres (CorrectedConfigurationsReachTheSinkPose).
  calibtest::restartLog();
  calibtest::CoutCapture out;
  RobotPlacesRig rig;
  rig.base = math::Transform3d(math::rpyToRotationMatrix(0.01, -0.02, 0.25), math::Vector3d(0.03, -0.01, 0.01));
  struct Collect : calibUtil::logger {
    void write(std::stringstream&) override {}
  } log;
  kinematicsCalib::DHParameterList list;
  for (int i = 0; i < 6; ++i) list.add(RobotPlacesRig::theta[i], RobotPlacesRig::a[i], RobotPlacesRig::d[i],
                                       RobotPlacesRig::alpha[i]);
  for (bool fullPose : {true, false}) {
    programCorrection::correctionModel model;
    auto* source = new kinematicsCalib::BIRCH_KIN_A2("robot1");
    auto* sink = new kinematicsCalib::BIRCH_KIN_A2("robot2");
    ASSERT_TRUE(source->initFromTransforms(list.getTransforms()));
    ASSERT_TRUE(sink->initFromTransforms(list.getTransforms()));
    model.setRobots(source, sink);
    model.getBaseFrame()->setFromTransform(rig.base);
    auto six = [](const Config& c) {
      calibUtil::vector<double> v(6);
      for (uint32_t i = 0; i < 6; ++i) v.data[i] = c[i];
      return v;
    };
    for (int k = 0; k < 12; ++k) {
      const Config q1 = rig.randomConfig();
      const Config q2 = rig.sink(q1);
      ASSERT_FALSE(q2.empty()) << k;
      model.addMeasurement(six(q1), six(q2), six({0, 0, 0.1, 0, 0, 0}));
    }
    ASSERT_TRUE(model.calibrate(log, fullPose, true));
    for (int k = 0; k < 4; ++k) {
      const Config q = rig.randomConfig();
      calibUtil::vector<double> corrected = six(q);
      ASSERT_TRUE(model.correctConfiguration(six(q), corrected, 100000)) << fullPose << k;
      const math::Transform3d want = rig.base * rig.flange(q);
      const math::Transform3d got = rig.flange(Config(corrected.data, corrected.data + 6));
      EXPECT_LT((got.translation - want.translation).norm(), 1e-6) << fullPose << k;
      EXPECT_LT((got.rotation.getColumn(2) - want.rotation.getColumn(2)).norm(), 1e-6) << fullPose << k;
    }
  }
}

}  // namespace

namespace {

TEST(CorrectionStore, AnUnreadableCacheIsToldToTheFrontEndOnce) {
  calibtest::restartLog();
  calibtest::CoutCapture out;
  vktest::writeFile(vktest::confDir() + "/keypairCache.dat", "[Nonsense]\nx\n");
  robotPlaceHandler store(vktest::confDir() + "/keypairCache.dat");
  wiretest::SocketPair pair;
  programCorrection::programCorrectionProtocol protocol(pair.served, 4, &store);
  for (int n = 0; n < 2; ++n) {
    wiretest::Builder b;
    b.i(1).s("c");
    pair.send(b);
    EXPECT_TRUE(protocol.handlePacket(1));
    wiretest::Reader r = pair.replies();
    if (n == 0) {
      EXPECT_EQ(r.i(), 0x400);
      EXPECT_NE(r.s().find("robotPlaceHandler:Unknown section name"), std::string::npos);
    }
    EXPECT_EQ(r.i(), 0x411);
  }
}

}  // namespace
