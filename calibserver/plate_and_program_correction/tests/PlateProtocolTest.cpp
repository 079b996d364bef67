#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "calibserver/comm/tests/CalibTestSupport.h"
#include "calibserver/dual_robot_sequence/fit/FitFunctions.h"
#include "calibserver/dual_robot_sequence/fit/Minimizer.h"
#include "calibserver/kinematic_models/RobotModels.h"
#include "calibserver/plate_and_program_correction/PlateCalibrationProtocol.h"
#include "calibserver/plate_and_program_correction/tests/ControllerStandIn.h"
#include "calibserver/plate_and_program_correction/tests/PlateTouches.h"
#include "calibserver/plate_and_program_correction/tests/WireSupport.h"
#include "platform/calibration_rig/PlateProbe.h"

namespace {

using platetest::ControllerStandIn;
using platetest::deviatedSelection;
using platetest::expectRecovered;
using platetest::param;
using platetest::rigTouches;
using platetest::selections;
using platetest::Selection;
using platetest::Touch;
using platetest::values;

// ---- The rig's touches as the front end sends them -----------------------------------

void pointNode(wiretest::Builder& b, const Touch& t) { platetest::pointNode(b, t); }


// One reply packet of the plate protocol.
struct Packet {
  int type = 0;
  std::string text;
  int code = 0;
  std::vector<int> ids;
  std::vector<double> errors;
};

std::vector<Packet> parse(wiretest::Reader r) {
  std::vector<Packet> out;
  while (!r.atEnd()) {
    Packet p;
    p.type = r.i();
    if (p.type == 0x200 || p.type == 0x208) {
      p.text = r.s();
    } else if (p.type == 0x204) {
      p.code = r.i();
    } else if (p.type == 0x209) {
      p.ids = r.iv();
      p.errors.resize(static_cast<size_t>(r.i()));
      for (double& e : p.errors) e = r.d();
    } else {
      ADD_FAILURE() << "unexpected reply type " << p.type;
      break;
    }
    out.push_back(p);
  }
  return out;
}

std::string texts(const std::vector<Packet>& packets, int type = 0x200) {
  std::string all;
  for (const Packet& p : packets) {
    if (p.type == type) all += p.text;
  }
  return all;
}

bool hasText(const std::vector<Packet>& packets, const std::string& text) {
  for (const Packet& p : packets) {
    if (p.type == 0x200 && p.text == text) return true;
  }
  return false;
}

std::vector<int> codes(const std::vector<Packet>& packets) {
  std::vector<int> c;
  for (const Packet& p : packets) {
    if (p.type == 0x204) c.push_back(p.code);
  }
  return c;
}

const double kNominalTheta[6] = {0, 0, 0, 0, 0, 0}, kNominalA[6] = {0, -0.425, -0.39225, 0, 0, 0},
             kNominalD[6] = {0.089159, 0, 0, 0.10915, 0.09465, 0.0823},
             kNominalAlpha[6] = {M_PI / 2, 0, 0, M_PI / 2, -M_PI / 2, 0};

// A controller reports the chain it holds, calibration included. A new
// configuration identifier with the same values, or values that differ by
// what a calibration corrects (an apply of this connection or another, a
// DH value set on the controller), keeps the fit, which can be applied
// again, and the next request starts from the chain as loaded now; another
// robot type, or a chain farther off than a calibration corrects, is
// another arm: the fit is dropped, and an apply says why.
void sendShiftedConfiguration(ControllerStandIn& controller, double shoulderA, int type, uint64_t id) {
  const kinematicsCalib::DHParameterList dh = kinematicsCalib::BIRCH_KIN_A("Nominal").getDH(false);
  double theta[6], a[6], d[6], alpha[6];
  for (int j = 0; j < 6; ++j) {
    theta[j] = dh.get(j).theta;
    a[j] = dh.get(j).a;
    d[j] = dh.get(j).d;
    alpha[j] = dh.get(j).alpha;
  }
  a[1] += shoulderA;
  controller.sendConfiguration(theta, a, d, alpha, type, id);
}

// The model's own nominal arm as a controller's configuration data.
void sendModelConfiguration(ControllerStandIn& controller, uint64_t id) {
  sendShiftedConfiguration(controller, 0.0, 5, id);
}

class PlateProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    calibtest::restartLog();
    auto link = std::make_unique<ControllerStandIn>();
    controller = link.get();
    auto* raw = link.release();
    protocol = std::make_unique<plateCalib::plateCalibrationProtocol>(
        pair.served, 2, [raw] { return std::unique_ptr<client::IControllerLink>(raw); });
    protocol->setConfigurationWaitMsForTest(0);
    // The controller's configuration has arrived and its factory values,
    // the model's own nominal arm, are the model's.
    sendModelConfiguration(*controller, 1);
    protocol->configurationId = 1;
    protocol->factoryLoaded = true;
    protocol->factoryDH = kinematicsCalib::BIRCH_KIN_A("Nominal").getDH(true);
  }

  std::vector<Packet> request(int subType, const wiretest::Builder& body, bool* result = nullptr) {
    pair.send(body);
    const bool ok = protocol->handlePacket(static_cast<char>(subType));
    if (result != nullptr) *result = ok;
    return parse(pair.replies());
  }

  wiretest::Builder nodes(const Selection& selection, const std::vector<Touch>& touches) {
    wiretest::Builder b;
    selections(b, selection);
    b.i(static_cast<int>(touches.size()));
    for (const Touch& t : touches) pointNode(b, t);
    return b;
  }

  wiretest::Builder vectors(const Selection& selection, const std::vector<Touch>& touches) {
    return platetest::vectorRequest(selection, touches);
  }

  calibtest::CoutCapture out;
  wiretest::SocketPair pair;
  ControllerStandIn* controller = nullptr;
  std::unique_ptr<plateCalib::plateCalibrationProtocol> protocol;
};

TEST_F(PlateProtocol, PlateFitRecoversTheRigsArm) {
  const std::vector<Touch> touches = rigTouches();
  int perPlate[3] = {0, 0, 0};
  for (const Touch& t : touches) ++perPlate[t.plate];
  ASSERT_GE(touches.size(), 45u) << perPlate[0] << " " << perPlate[1] << " " << perPlate[2];
  const size_t n = touches.size(), held = (n + 4) / 5;
  bool ok = false;
  const std::vector<Packet> replies = request(17, nodes(deviatedSelection(), touches), &ok);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(hasText(replies, "#")) << texts(replies);
  EXPECT_NE(texts(replies).find("I:      "), std::string::npos);
  EXPECT_NE(texts(replies).find("uncertainties:     [ "), std::string::npos);
  EXPECT_NE(texts(replies).find("Measurement data[" + std::to_string(n - held) + "] error: \n"), std::string::npos);
  EXPECT_NE(texts(replies).find("Evaluation data[" + std::to_string(held) + "] error: \n"), std::string::npos);
  // The results: calibration data, then evaluation data (every fifth from
  // the end), then the code.
  ASSERT_GE(replies.size(), 3u);
  const Packet& calib = replies[replies.size() - 3];
  const Packet& eval = replies[replies.size() - 2];
  ASSERT_EQ(calib.type, 0x209);
  ASSERT_EQ(eval.type, 0x209);
  ASSERT_EQ(eval.ids.size(), held);
  EXPECT_EQ(eval.ids[0], touches.back().id);
  EXPECT_EQ(eval.ids[1], touches[n - 6].id);
  ASSERT_EQ(calib.ids.size(), n - held);
  EXPECT_EQ(calib.ids[0], touches[0].id);
  EXPECT_EQ(calib.errors.size(), calib.ids.size());
  EXPECT_EQ(replies.back().type, 0x204);
  // The last minimisation starts where the one before ended, with new robust
  // weights. Its gradient there is far above the gradient tolerance (1e-8),
  // yet the first step is so short that its curvature y.s falls below the
  // minimiser's guard (1e-12, or 1e-4 of the cost where that is smaller:
  // about 5e-14 on this cost of about 5e-10): the minimiser stops on the
  // curvature (status 1, no step taken), which is code 4098. The gradient
  // test (status 2, code 4099) is never reached on this data; on the same
  // touches without noise it is (NoiseFreeTouchesConvergeOnTheGradient).
  EXPECT_EQ(replies.back().code, 4098);
  {
    calibGeneral::measurements& set = protocol->calibrationData;
    const math::VectorNd x = set.first()->getSelectedValueList();
    math::VectorNd g(x.size(), 0.0);
    calibGeneral::centralDifferenceGradient(x, &set, g);
    EXPECT_GT(g.norm(), 1e-8);
    const calibGeneral::minimizeResult again = calibGeneral::bfgsMinimize(
        x, 1e-8, 1.0, 1e-4, calibGeneral::measurementSumCost, calibGeneral::centralDifferenceGradient, &set, 1000, 1.0);
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.iterations, 0);
    set.first()->setSelectedPtrs(x);
    set.first()->unlinkValues();
  }
  // The model starts at the nominal arm; the rig's arm deviates from it.
  const kinematicsCalib::BIRCH_KIN_A nominal{"Nominal"};
  for (const calibrationRig::dhDeviation& d : calibrationRig::plateProbe::deviations()) {
    const double fitted = param(protocol->robot, d.joint, d.name)->get();
    const double truth = param(nominal, d.joint, d.name)->get() + d.delta;
    EXPECT_NEAR(fitted, truth, 1e-4) << d.joint << " " << d.name;
    EXPECT_GT(param(protocol->robot, d.joint, d.name)->uncertainty, 0.0);
  }
  for (double e : eval.errors) EXPECT_LT(e, 1.0);
  // The listing now shows the tool frame and the three plates.
  const std::vector<Packet> listing = request(7, wiretest::Builder());
  EXPECT_NE(texts(listing, 0x208).find("TCP frame\n"), std::string::npos);
  EXPECT_NE(texts(listing, 0x208).find("Calibration frame 2\n"), std::string::npos);
}

TEST_F(PlateProtocol, NoiseFreeTouchesConvergeOnTheGradient) {
  // The same touches as the rig reports them, without noise. The fitted
  // cost falls towards 0, and with it the minimiser's curvature guard (at
  // most 1e-4 of the cost): the last minimisation ends on the gradient
  // tolerance (status 2, code 4099), at the rig's true arm and plates. With
  // noise the minimum stays at the noise's cost, where steps that still
  // gain 1e-4 of it run out long before the gradient reaches 1e-8
  // (PlateFitRecoversTheRigsArm).
  calibrationRig::plateProbe probe(0.0);
  const std::vector<Touch> touches = probe.touches(30);
  ASSERT_GE(touches.size(), 45u);
  const size_t n = touches.size(), held = (n + 4) / 5;
  bool ok = false;
  const std::vector<Packet> replies = request(17, nodes(deviatedSelection(), touches), &ok);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(hasText(replies, "#")) << texts(replies);
  ASSERT_GE(replies.size(), 3u);
  const Packet& calib = replies[replies.size() - 3];
  const Packet& eval = replies[replies.size() - 2];
  ASSERT_EQ(calib.type, 0x209);
  ASSERT_EQ(eval.type, 0x209);
  ASSERT_EQ(calib.ids.size(), n - held);
  ASSERT_EQ(eval.ids.size(), held);
  EXPECT_EQ(calib.ids[0], touches[0].id);
  EXPECT_EQ(eval.ids[0], touches.back().id);
  EXPECT_EQ(replies.back().type, 0x204);
  EXPECT_EQ(replies.back().code, 4099);
  EXPECT_EQ(codes(replies), std::vector<int>{4099});
  for (double e : calib.errors) EXPECT_LT(e, 1e-16);
  for (double e : eval.errors) EXPECT_LT(e, 1e-16);
  {
    // At the result the gradient is within the tolerance: a further run
    // returns at once on it.
    calibGeneral::measurements& set = protocol->calibrationData;
    const math::VectorNd x = set.first()->getSelectedValueList();
    const calibGeneral::minimizeResult again = calibGeneral::bfgsMinimize(
        x, 1e-8, 1.0, 1e-4, calibGeneral::measurementSumCost, calibGeneral::centralDifferenceGradient, &set, 1000, 1.0);
    EXPECT_EQ(again.status, 2);
    EXPECT_EQ(again.iterations, 0);
    set.first()->setSelectedPtrs(x);
    set.first()->unlinkValues();
  }
  const kinematicsCalib::BIRCH_KIN_A nominal{"Nominal"};
  for (const calibrationRig::dhDeviation& d : calibrationRig::plateProbe::deviations()) {
    const double truth = param(nominal, d.joint, d.name)->get() + d.delta;
    EXPECT_NEAR(param(protocol->robot, d.joint, d.name)->get(), truth, 1e-8) << d.joint << " " << d.name;
  }
  ASSERT_EQ(protocol->calibrationFrames.size(), probe.plates.size());
  for (size_t k = 0; k < probe.plates.size(); ++k) {
    const math::Transform3d fitted = protocol->calibrationFrames[k]->transform();
    EXPECT_LT((fitted.translation - probe.plates[k].translation).norm(), 1e-8) << k;
    for (size_t r = 0; r < 3; ++r) {
      for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(fitted.rotation(r, c), probe.plates[k].rotation(r, c), 1e-8) << k;
    }
  }
}

// The figure the fit reports for the DH list it would send.
double reportedLargestError(const std::vector<Packet>& replies) {
  for (size_t i = 0; i + 1 < replies.size(); ++i) {
    if (replies[i].text == "Largest position error with the DH values sent: ") return std::stod(replies[i + 1].text);
  }
  ADD_FAILURE() << "no largest error reported: " << texts(replies);
  return NAN;
}

// The tool point of the DH list at a touch's joints, against the probe's
// true touched point.
double listErrorAgainstTruth(const kinematicsCalib::DHParameterList& dh, const std::vector<Touch>& touches) {
  double largest = 0.0;
  for (const Touch& t : touches) {
    calibUtil::vector<double> q(6);
    for (uint32_t i = 0; i < 6; ++i) q.data[i] = t.q[i];
    const math::Vector3d tool = dh.transform(q) * platetest::probeTcp();
    largest = std::max(largest, (tool - t.world).norm());
  }
  return largest;
}

double rmsErrorAgainstTruth(const kinematicsCalib::DHParameterList& dh, const std::vector<Touch>& touches) {
  double sum = 0.0;
  for (const Touch& t : touches) {
    calibUtil::vector<double> q(6);
    for (uint32_t i = 0; i < 6; ++i) q.data[i] = t.q[i];
    const math::Vector3d tool = dh.transform(q) * platetest::probeTcp();
    sum += (tool - t.world).norm() * (tool - t.world).norm();
  }
  return std::sqrt(sum / static_cast<double>(touches.size()));
}

// A fit is judged with the DH list an apply sends. A touch whose joint 1
// reads a radian off, or a plate point 5 m away, pulls the fit far from the
// arm: refused with code 5 and the reason, the results, the model as it was
// before the request and nothing to apply; the next clean request on the
// connection starts from there and fits the touches to the noise-free floor.
TEST_F(PlateProtocol, AFitTheListSentDoesNotCarryIsRefusedAndTheModelKept) {
  const std::vector<Touch> clean = calibrationRig::plateProbe(0.0).touches(30);
  ASSERT_GE(clean.size(), 45u);
  std::vector<Touch> wrongJoint = clean, farPoint = clean;
  wrongJoint[7].q[1] += 1.0;
  farPoint[7].relative = {5.0, 0.0, 0.0};
  const kinematicsCalib::DHParameterList before = protocol->robot.getDH(true);
  for (const auto& [name, touches] : {std::pair<const char*, const std::vector<Touch>*>{"wrong joint", &wrongJoint},
                                      {"far point", &farPoint}}) {
    const std::vector<Packet> replies = request(17, nodes(deviatedSelection(), *touches));
    EXPECT_EQ(codes(replies), std::vector<int>{5}) << name << texts(replies);
    EXPECT_GT(reportedLargestError(replies), 1e-3) << name;
    EXPECT_TRUE(hasText(replies, "The calibration is refused; nothing of it is applied\n")) << name;
    // The refusal comes with the per-measurement results, then the code.
    ASSERT_GE(replies.size(), 3u) << name;
    EXPECT_EQ(replies[replies.size() - 3].type, 0x209) << name;
    EXPECT_EQ(replies[replies.size() - 2].type, 0x209) << name;
    const kinematicsCalib::DHParameterList after = protocol->robot.getDH(true);
    for (int j = 0; j < 6; ++j) EXPECT_EQ(after.get(j), before.get(j)) << name << " " << j;
    EXPECT_FALSE(protocol->fitApplicable) << name;
  }
  std::vector<Packet> replies = request(17, nodes(deviatedSelection(), clean));
  EXPECT_EQ(codes(replies), std::vector<int>{4099}) << texts(replies);
  EXPECT_LE(reportedLargestError(replies), 1e-9);
  EXPECT_TRUE(protocol->fitApplicable);
}

// A fitted tilt of parallel axes within their plane, which a DH list cannot
// hold: the figures reported are those of the list sent (here against the
// probe's truth), and beyond the bound the fit is refused. Each fit starts
// from the factory values.
TEST_F(PlateProtocol, ATiltTheListCannotHoldIsReportedAsSentOrRefused) {
  Selection withTilt = deviatedSelection();
  withTilt[1].push_back({"pitch", 1});
  const double bound = plateCalib::plateCalibrationProtocol::kLargestConversionLoss;
  std::vector<Packet> replies;
  {
    // 3e-4 rad: the list misses by about a tenth of a millimetre, applied.
    const std::vector<Touch> tilted = calibrationRig::plateProbe(0.0, 7, {{1, "pitch", 3e-4}}).touches(30);
    replies = request(17, nodes(withTilt, tilted));
    EXPECT_EQ(codes(replies), std::vector<int>{4099}) << texts(replies);
    // The fit holds the tilt; the list sent does not.
    EXPECT_NEAR(platetest::param(protocol->robot, 1, "pitch")->get(), 3e-4, 1e-9);
    const double truth = listErrorAgainstTruth(protocol->robot.getDH(true), tilted);
    EXPECT_GT(truth, 5e-5);
    EXPECT_LT(truth, bound);
    EXPECT_NEAR(reportedLargestError(replies), truth, 1e-6);
    EXPECT_TRUE(protocol->fitApplicable);
  }
  {
    // 9e-4 rad: three times as far, beyond the bound; refused, the model as
    // it was (the factory values, loaded again).
    controller->sendConfiguration(kNominalTheta, kNominalA, kNominalD, kNominalAlpha, 5, 78);
    request(7, wiretest::Builder());
    const kinematicsCalib::DHParameterList held = protocol->robot.getDH(true);
    const std::vector<Touch> tilted = calibrationRig::plateProbe(0.0, 7, {{1, "pitch", 9e-4}}).touches(30);
    replies = request(17, nodes(withTilt, tilted));
    EXPECT_EQ(codes(replies), std::vector<int>{5}) << texts(replies);
    EXPECT_GT(reportedLargestError(replies), bound);
    EXPECT_FALSE(protocol->fitApplicable);
    for (int j = 0; j < 6; ++j) EXPECT_EQ(protocol->robot.getDH(true).get(j), held.get(j)) << j;
  }
}

TEST_F(PlateProtocol, PreCalibrationCheckTable) {
  const std::vector<Touch>& touches = rigTouches();
  // Ten measurements, eleven parameters selected.
  Selection eleven(6);
  for (const char* n : {"theta", "a", "pitch", "yaw"}) eleven[1].push_back({n, 1});
  for (const char* n : {"theta", "a", "pitch", "yaw"}) eleven[2].push_back({n, 1});
  for (const char* n : {"a", "d", "alpha"}) eleven[3].push_back({n, 1});
  const std::vector<Touch> ten(touches.begin(), touches.begin() + 10);
  // Base range of 3.0 rad: every touch of the three plates with the base
  // angles squeezed.
  std::vector<Touch> narrow = touches;
  double lo = 10, hi = -10;
  for (const Touch& t : touches) {
    lo = std::min(lo, t.q[0]);
    hi = std::max(hi, t.q[0]);
  }
  for (Touch& t : narrow) t.q[0] = lo + (t.q[0] - lo) * 3.0 / (hi - lo);
  // Two parameters of identical effect: the base height and the height of
  // the one plate that every touch is on.
  std::vector<Touch> onePlate;
  for (int i = 0; i < 10; ++i) {
    Touch t = touches[static_cast<size_t>(i)];
    t.plate = 0;
    t.q[0] = -2.0 + 0.4 * i;
    onePlate.push_back(t);
  }
  Selection baseHeight(6);
  baseHeight[0].push_back({"d", 1});
  const struct {
    const char* name;
    int subType;
    wiretest::Builder body;
    int code;
    const char* text;
  } cases[] = {
      {"no measurements", 17, nodes(deviatedSelection(), {}), 5, "No measurements received\n"},
      {"one measurement", 17, nodes(deviatedSelection(), {touches[0]}), 5,
       "No measurements received\n"},
      {"too few", 1, vectors(eleven, ten), 5, "Not enough measurements received\n"},
      {"none selected", 1, vectors(Selection(6), ten), 8, "No parameters are selected in the calibration\n"},
      {"narrow base range", 17, nodes(deviatedSelection(), narrow), 6,
       "Not enough measurements variation on the base joint, need at least 180 deg\n"},
      {"dependent", 17, nodes(baseHeight, onePlate), 7,
       "Need more varying measurements or too many calibration cases are selected\n"},
  };
  for (const auto& c : cases) {
    bool ok = false;
    const std::vector<Packet> replies = request(c.subType, c.body, &ok);
    EXPECT_TRUE(ok) << c.name;
    EXPECT_EQ(codes(replies), std::vector<int>{c.code}) << c.name;
    EXPECT_TRUE(hasText(replies, c.text)) << c.name;
    EXPECT_TRUE(hasText(replies, "Failed precalibration check\n")) << c.name;
    for (const Packet& p : replies) EXPECT_NE(p.type, 0x209) << c.name;
    if (c.code == 7) {
      EXPECT_TRUE(hasText(replies, "1")) << c.name;
      EXPECT_TRUE(hasText(replies, " parameter dependencies detected\n")) << c.name;
    }
  }
  // The same narrow base range as tool-position measurements is not tested
  // for it.
  const std::vector<Packet> replies = request(1, vectors(deviatedSelection(), narrow));
  ASSERT_FALSE(codes(replies).empty());
  EXPECT_NE(codes(replies).back(), 6);
}

TEST_F(PlateProtocol, EvaluationDataIsEveryFifthFromTheEnd) {
  const std::vector<Touch>& touches = rigTouches();
  const struct {
    size_t n;
    std::vector<size_t> held;
  } cases[] = {{1, {0}}, {6, {5, 0}}, {10, {9, 4}}};
  for (const auto& c : cases) {
    const std::vector<Touch> some(touches.begin(), touches.begin() + static_cast<long>(c.n));
    request(1, vectors(Selection(6), some));
    ASSERT_EQ(protocol->evaluationData.size(), c.held.size()) << c.n;
    for (size_t k = 0; k < c.held.size(); ++k) {
      EXPECT_EQ(protocol->evaluationData.measurementList[k]->tag, some[c.held[k]].id) << c.n;
    }
    EXPECT_EQ(protocol->calibrationData.size(), c.n - c.held.size());
  }
}

TEST_F(PlateProtocol, ToolPositionFitCompletesAndReports) {
  // The first stage of a tool-position fit has nothing to vary; the fit goes
  // on and reports.
  const std::vector<Touch>& touches = rigTouches();
  const size_t n = touches.size();
  const Selection arm = platetest::toolPositionSelection();
  bool ok = false;
  const std::vector<Packet> replies = request(1, vectors(arm, touches), &ok);
  EXPECT_TRUE(ok);
  ASSERT_FALSE(codes(replies).empty());
  const int code = codes(replies).back();
  EXPECT_TRUE(code == 4099 || code == 4098 || code == 4) << code << texts(replies);
  EXPECT_NE(texts(replies).find("Measurement data[" + std::to_string(n - (n + 4) / 5) + "]: \n"), std::string::npos);
  EXPECT_EQ(protocol->lastCalibrationType, 1);
}

TEST_F(PlateProtocol, MalformedElementsFailTheRequest) {
  const std::vector<Touch>& touches = rigTouches();
  {
    wiretest::Builder b;
    selections(b, deviatedSelection());
    b.i(1).s("vector").dv(values(touches[0].q)).dv({0, 0, 0}).dv({0, 0, 0}).dv({0, 0, 0}).dv({0, 0, 0});
    b.dv({1, 2, 3, 4, 5});
    bool ok = true;
    const std::vector<Packet> replies = request(1, b, &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(hasText(replies, "Failed to receive calibration data\n"));
    EXPECT_TRUE(calibtest::hasLine("receiveTestVector - Failed to receive teachedConfig[5]"));
  }
  for (int index : {-1, 64}) {
    Touch t = touches[0];
    t.plate = index;
    bool ok = true;
    const std::vector<Packet> replies = request(17, nodes(deviatedSelection(), {t}), &ok);
    EXPECT_FALSE(ok) << index;
    EXPECT_TRUE(hasText(replies, "Failed to receive calibration data\n")) << index;
    EXPECT_LE(protocol->calibrationFrames.size(), 1u) << index;
  }
  // An unknown parameter name, and more than six joints.
  Selection unknown(6);
  unknown[2].push_back({"nonsense", 1});
  bool ok = true;
  request(17, nodes(unknown, touches), &ok);
  EXPECT_FALSE(ok);
  ok = true;
  request(17, nodes(Selection(7), touches), &ok);
  EXPECT_FALSE(ok);
}

TEST_F(PlateProtocol, ALaterSmallerSetPassesTheCheck) {
  const std::vector<Touch>& touches = rigTouches();
  request(17, nodes(deviatedSelection(), touches));
  ASSERT_EQ(protocol->calibrationFrames.size(), 3u);
  // The factory values come back (a new configuration), so the second fit
  // starts where the first did.
  controller->sendConfiguration(kNominalTheta, kNominalA, kNominalD, kNominalAlpha, 5, 77);
  // Only the first two plates, the base range still wide enough.
  std::vector<Touch> two;
  for (const Touch& t : touches) {
    if (t.plate != 1) two.push_back(t);
  }
  for (Touch& t : two) t.plate = t.plate == 2 ? 1 : 0;
  const std::vector<Packet> replies = request(17, nodes(deviatedSelection(), two));
  EXPECT_EQ(protocol->calibrationFrames.size(), 2u);
  ASSERT_FALSE(codes(replies).empty());
  EXPECT_NE(codes(replies).back(), 7);
  EXPECT_FALSE(hasText(replies, "Failed precalibration check\n"));
}

TEST_F(PlateProtocol, ListingBeforeAnyCalibrationShowsTheFactoryModel) {
  const std::vector<Packet> replies = request(7, wiretest::Builder());
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].type, 0x208);
  EXPECT_EQ(replies[0].text.rfind("Robot has ", 0), 0u);
  EXPECT_NE(replies[0].text.find("Joint 5\n"), std::string::npos);
  EXPECT_EQ(replies[1].text, "\n");
  EXPECT_EQ(texts(replies, 0x208).find("TCP frame"), std::string::npos);
}

TEST_F(PlateProtocol, UnknownSubTypeAnswersFalseAndSendsNothing) {
  EXPECT_FALSE(protocol->handlePacket(static_cast<char>(0x42)));
  EXPECT_TRUE(pair.drain().empty());
  EXPECT_TRUE(calibtest::hasLine("plate calibration - unknown packet type received"));
}

// A protocol whose controller has not sent its configuration yet.
struct FreshPlateProtocol {
  FreshPlateProtocol() {
    auto link = std::make_unique<ControllerStandIn>();
    controller = link.get();
    auto* raw = link.release();
    protocol = std::make_unique<plateCalib::plateCalibrationProtocol>(
        pair.served, 2, [raw] { return std::unique_ptr<client::IControllerLink>(raw); });
  }
  std::vector<Packet> request(int subType, const wiretest::Builder& body, bool* result = nullptr) {
    pair.send(body);
    const bool ok = protocol->handlePacket(static_cast<char>(subType));
    if (result != nullptr) *result = ok;
    return parse(pair.replies());
  }
  wiretest::SocketPair pair;
  ControllerStandIn* controller = nullptr;
  std::unique_ptr<plateCalib::plateCalibrationProtocol> protocol;
};

TEST_F(PlateProtocol, FactoryValuesAreLoadedOnlyWhenTheConfigurationChanges) {
  const double theta[6] = {0, 0, 0, 0, 0, 0}, a[6] = {0, -0.4, -0.39, 0, 0, 0},
               d[6] = {0.09, 0, 0, 0.11, 0.095, 0.08}, alpha[6] = {M_PI / 2, 0, 0, M_PI / 2, -M_PI / 2, 0};
  FreshPlateProtocol fresh;
  fresh.protocol->setConfigurationWaitMsForTest(0);
  // Before the configuration data has arrived a calibration is refused,
  // whatever the identifier says, and nothing is loaded: the request is read
  // whole and answered with the reason and the check's code 5, and the
  // connection goes on (the handler answers true). An apply is refused the
  // same way, with the text of an apply that did not reach the controller.
  fresh.controller->state.kinematicsId.set(5);
  bool ok = false;
  wiretest::Builder empty;
  empty.i(0).i(0);  // no joints selected, no test vectors
  std::vector<Packet> replies = fresh.request(1, empty, &ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].type, 0x200);
  EXPECT_EQ(replies[0].text, "Request refused: no configuration data from the controller\n");
  EXPECT_EQ(replies[1].type, 0x204);
  EXPECT_EQ(replies[1].code, 5);
  wiretest::Builder checksums;
  checksums.iv({1, 2, 3, 4, 5, 6});
  fresh.controller->failQueue = true;  // a command queued would fail the request
  replies = fresh.request(3, checksums, &ok);
  fresh.controller->failQueue = false;
  EXPECT_TRUE(ok);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[1].text, "\nCalibration was NOT applied to the controller, try again\n");
  // The listing shows the model as it is, without loading anything.
  replies = fresh.request(7, wiretest::Builder(), &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(texts(replies).find("Factory DH values loaded"), std::string::npos);
  EXPECT_TRUE(calibtest::hasLine("plate calibration - no configuration data from the controller, request refused"));
  fresh.controller->sendConfiguration(theta, a, d, alpha, 7, 6);
  replies = fresh.request(7, wiretest::Builder());
  std::vector<std::string> loaded;
  for (const Packet& p : replies) {
    if (p.type == 0x200) loaded.push_back(p.text);
  }
  EXPECT_EQ(loaded, (std::vector<std::string>{"Factory DH values loaded for robot type ", "7", ".", "7", "\n"}));
  EXPECT_NEAR(fresh.protocol->robot.getDH(true).get(1).a, -0.4, 1e-12);
  EXPECT_EQ(fresh.protocol->configurationId, 6u);
  replies = fresh.request(7, wiretest::Builder());
  EXPECT_EQ(texts(replies).find("Factory DH values loaded"), std::string::npos);
  // A new identifier: loaded again.
  fresh.controller->state.kinematicsId.set(9);
  replies = fresh.request(7, wiretest::Builder());
  EXPECT_NE(texts(replies).find("Factory DH values loaded"), std::string::npos);
}

// A calibration sent right after the connection opens, before the
// controller's configuration: it waits for the configuration and fits on
// its factory values; the identifier that follows the configuration is not
// a change, so the next request keeps the fit.
TEST_F(PlateProtocol, AnEarlyCalibrationWaitsForTheConfigurationAndTheFitStays) {
  FreshPlateProtocol fresh;
  fresh.protocol->setVerifyPauseMsForTest(0);
  std::thread controllerReports([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The configuration; its identifier comes later (the next sub-package).
    const uint64_t none = fresh.controller->state.kinematicsId.get();
    sendModelConfiguration(*fresh.controller, none);
  });
  std::vector<Packet> replies = fresh.request(17, nodes(deviatedSelection(), rigTouches()));
  controllerReports.join();
  ASSERT_FALSE(codes(replies).empty());
  EXPECT_NE(texts(replies).find("Factory DH values loaded"), std::string::npos);
  const kinematicsCalib::DHParameterList fitted = fresh.protocol->robot.getDH(true);
  expectRecovered(fresh.protocol->robot);
  fresh.controller->state.kinematicsId.set(1234);
  replies = fresh.request(7, wiretest::Builder());
  EXPECT_EQ(texts(replies).find("Factory DH values loaded"), std::string::npos);
  const kinematicsCalib::DHParameterList after = fresh.protocol->robot.getDH(true);
  for (int j = 0; j < 6; ++j) {
    EXPECT_EQ(after.get(j).a, fitted.get(j).a) << j;
    EXPECT_EQ(after.get(j).d, fitted.get(j).d) << j;
    EXPECT_EQ(after.get(j).theta, fitted.get(j).theta) << j;
  }
}

// A controller sends its configuration data when a client joins it: once
// the chain it reports moves away from the one the factory values were
// loaded with, the protocol makes its link anew and loads what the new
// link receives. A new link that gets no configuration data in time is
// dropped; the request goes on with the values held, and the same chain
// is not waited for again.
TEST_F(PlateProtocol, AChangedChainIsLoadedFromANewLink) {
  int made = 0;
  bool answers = true;
  double shift = 0.0;
  auto factory = [&] {
    auto link = std::make_unique<ControllerStandIn>();
    if (made++ == 0 || answers) sendShiftedConfiguration(*link, shift, 5, 100 + static_cast<uint64_t>(made));
    for (size_t j = 0; j < 6; ++j) link->state.calibratedA[j].set(link->state.nominalA[j].get());
    return std::unique_ptr<client::IControllerLink>(std::move(link));
  };
  auto p = std::make_unique<plateCalib::plateCalibrationProtocol>(pair.served, 2, factory);
  p->setConfigurationWaitMsForTest(50);
  auto listing = [&] {
    pair.send(wiretest::Builder());
    EXPECT_TRUE(p->handlePacket(7));
    return texts(parse(pair.replies()));
  };
  auto reportA1 = [&](double a1) {
    client::controllerState& s = p->controller->getState();
    s.calibratedA[1].set(a1);
    s.kinematicsId.set(s.kinematicsId.get() + 1);
  };
  const double nominal = kinematicsCalib::BIRCH_KIN_A("Nominal").getDH(false).get(1).a;
  EXPECT_NE(listing().find("Factory DH values loaded"), std::string::npos);
  const double loaded = p->factoryDH.get(1).a;
  // A new identifier with the same chain (a status written): reloaded from
  // the link held.
  reportA1(p->controller->getState().calibratedA[1].get());
  EXPECT_NE(listing().find("Factory DH values loaded"), std::string::npos);
  EXPECT_EQ(made, 1);
  // The chain moved (by 1e-4 m in a[1]): the new link's configuration.
  shift = 1e-4;
  reportA1(nominal + shift);
  EXPECT_NE(listing().find("Factory DH values loaded"), std::string::npos);
  EXPECT_EQ(made, 2);
  EXPECT_NEAR(p->factoryDH.get(1).a - loaded, 1e-4, 1e-12);
  // A new link that stays silent: the values held, one wait only.
  answers = false;
  shift = 2e-4;
  reportA1(nominal + shift);
  listing();
  EXPECT_EQ(made, 3);
  EXPECT_NEAR(p->factoryDH.get(1).a - loaded, 1e-4, 1e-12);
  EXPECT_TRUE(calibtest::hasLine("Plate:\tThe controller's chain changed and a new link to it got no "
                                "configuration data; the factory values stay those held"));
  listing();
  EXPECT_EQ(made, 3);
  p.reset();
}

TEST_F(PlateProtocol, AnExceptionInARequestAnswersFalseAndTheProtocolGoesOn) {
  controller->failQueue = true;
  EXPECT_FALSE(protocol->handlePacket(6));
  EXPECT_TRUE(calibtest::hasLine("plate calibration - request failed: controller link failed"));
  pair.drain();
  controller->failQueue = false;
  const std::vector<Packet> replies = request(7, wiretest::Builder());
  ASSERT_FALSE(replies.empty());
  EXPECT_EQ(replies[0].type, 0x208);
}

// ---- Noisy touches, a wrong touch, and requests in a row -------------------------------

// A protocol on a connection of its own, its factory values loaded: what a
// request gives on a fresh connection.
struct LoadedPlateProtocol : FreshPlateProtocol {
  LoadedPlateProtocol() {
    protocol->setConfigurationWaitMsForTest(0);
    sendModelConfiguration(*controller, 1);
  }
};

// The results of one calibration request.
struct Outcome {
  int code = 0;
  size_t results = 0;  // 0x209 replies
  std::string texts;
  kinematicsCalib::DHParameterList dh;
};

Outcome outcomeOf(const std::vector<Packet>& replies, const kinematicsCalib::robot& robot) {
  Outcome o;
  const std::vector<int> c = codes(replies);
  o.code = c.empty() ? -1 : c.back();
  for (const Packet& p : replies) o.results += p.type == 0x209 ? 1 : 0;
  o.texts = texts(replies);
  o.dh = robot.getDH(true);
  return o;
}

// The rig's touches, 121 of them (61 a plate, those the arm reaches), the
// joints read with the given noise.
std::vector<Touch> noisyTouches(double noise, unsigned seed = 7) {
  return calibrationRig::plateProbe(noise, seed).touches(61);
}

size_t occurrences(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// Joint noise of 3e-5 to 2.4e-4 rad puts the touched points 0.025-0.2 mm
// off. The fit takes it up: every fit is applied, and the arm of the list
// sent is near the probe's true arm (the nominal arm misses its touches by
// about 0.8 mm); no touch is named.
TEST_F(PlateProtocol, NoisyTouchesAreFittedAndApplied) {
  const std::vector<Touch> truth = noisyTouches(0.0);
  ASSERT_GE(truth.size(), 120u);
  const double nominal = listErrorAgainstTruth(protocol->robot.getDH(true), truth);
  EXPECT_GT(nominal, 1e-3);
  std::cerr << "the nominal arm: largest tool error against the truth " << nominal * 1000 << " mm, rms "
            << rmsErrorAgainstTruth(protocol->robot.getDH(true), truth) * 1000 << " mm\n";
  const struct {
    double noise;
    unsigned seed;
    double nearTruth;
  } cases[] = {{3e-5, 7, 1.2e-4}, {6e-5, 7, 2.4e-4}, {1.2e-4, 7, 4.8e-4}, {2.4e-4, 7, 0.8 * nominal},
               {2.4e-4, 8, 0.8 * nominal}, {2.4e-4, 9, 0.8 * nominal}};
  for (const auto& c : cases) {
    const Outcome o = outcomeOf(request(17, nodes(deviatedSelection(), noisyTouches(c.noise, c.seed))), protocol->robot);
    EXPECT_TRUE(o.code == 4098 || o.code == 4099) << c.noise << " seed " << c.seed << ": " << o.code << "\n" << o.texts;
    EXPECT_TRUE(protocol->fitApplicable) << c.noise << " seed " << c.seed;
    EXPECT_EQ(o.results, 2u) << c.noise;
    EXPECT_EQ(o.texts.find("disagrees with the others"), std::string::npos) << c.noise << " seed " << c.seed;
    const double nearTruth = listErrorAgainstTruth(o.dh, truth);
    EXPECT_LE(nearTruth, c.nearTruth) << c.noise << " seed " << c.seed;
    std::cerr << "noise " << c.noise << " seed " << c.seed << ": largest tool error against the truth "
              << nearTruth * 1000 << " mm, rms " << rmsErrorAgainstTruth(o.dh, truth) * 1000 << " mm\n";
  }
}

// One wrong touch among touches of 0.05 mm noise: a plate point 0.3 mm off
// the plate, or joint 1 read a radian off. The fit is refused, its two
// per-measurement results are sent before the code, and the refusal names
// that touch, and only it.
TEST_F(PlateProtocol, AWrongTouchRefusesTheFitAndIsNamed) {
  const std::vector<Touch> clean = noisyTouches(6e-5);
  ASSERT_GE(clean.size(), 120u);
  std::vector<Touch> offPlate = clean, wrongJoint = clean;
  offPlate[17].relative[2] += 3e-4;
  wrongJoint[17].q[1] += 1.0;
  for (const auto& [name, touches] : {std::pair<const char*, const std::vector<Touch>*>{"off the plate", &offPlate},
                                      {"a joint a radian off", &wrongJoint}}) {
    const std::vector<Packet> replies = request(17, nodes(deviatedSelection(), *touches));
    const Outcome o = outcomeOf(replies, protocol->robot);
    EXPECT_EQ(o.code, 5) << name << "\n" << o.texts;
    EXPECT_FALSE(protocol->fitApplicable) << name;
    ASSERT_GE(replies.size(), 3u) << name;
    EXPECT_EQ(replies[replies.size() - 3].type, 0x209) << name;
    EXPECT_EQ(replies[replies.size() - 2].type, 0x209) << name;
    const std::string id = std::to_string((*touches)[17].id);
    EXPECT_NE(o.texts.find("Touch " + id + " disagrees"), std::string::npos) << name << "\n" << o.texts;
    EXPECT_EQ(occurrences(o.texts, "disagrees with the others"), 1u) << name << "\n" << o.texts;
    EXPECT_NE(o.texts.find("The calibration is refused; nothing of it is applied\n"), std::string::npos) << name;
  }
}

// The last joint's link offset alone: every touch presses the flange axis
// against its plate's normal, so the offset moves a plate's touches along
// one line, which the plate's pose takes up. The touches cannot determine
// it, whatever their noise: code 7 from the check, nothing fitted.
Selection lastOffset() {
  Selection s(6);
  s[5] = {{"d", 1}};
  return s;
}

TEST_F(PlateProtocol, TheLastLinkOffsetAloneIsADependency) {
  for (const double noise : {1e-6, 3e-5, 2.4e-4}) {
    const std::vector<Packet> replies = request(17, nodes(lastOffset(), noisyTouches(noise)));
    const Outcome o = outcomeOf(replies, protocol->robot);
    EXPECT_EQ(o.code, 7) << noise << "\n" << o.texts;
    EXPECT_EQ(o.results, 0u) << noise;
    EXPECT_NE(o.texts.find("1 parameter dependencies detected\n"), std::string::npos) << noise << "\n" << o.texts;
    EXPECT_NE(o.texts.find("Need more varying measurements or too many calibration cases are selected\n"),
              std::string::npos)
        << noise;
    EXPECT_FALSE(protocol->fitApplicable) << noise;
  }
}

// Requests in a row on one connection give what each gives on a connection
// of its own: the same code, and where a fit is taken the same values.
TEST_F(PlateProtocol, RequestsInARowGiveWhatFreshConnectionsGive) {
  std::vector<Touch> offPlate = noisyTouches(6e-5);
  offPlate[17].relative[2] += 3e-4;
  // The base height and the height of the one plate every touch is on:
  // the same effect on every measurement.
  Selection heights(6);
  heights[0] = {{"d", 1}};
  std::vector<Touch> onePlate;
  for (int i = 0; i < 10; ++i) {
    Touch t = noisyTouches(3e-5)[static_cast<size_t>(i)];
    t.plate = 0;
    t.q[0] = -2.0 + 0.4 * i;
    onePlate.push_back(t);
  }
  const struct {
    const char* name;
    Selection selection;
    std::vector<Touch> touches;
    int code;  // 0: a fit taken (4098 or 4099)
  } cases[] = {
      {"clean", deviatedSelection(), calibrationRig::plateProbe(0.0).touches(30), 0},
      {"clean, other poses", deviatedSelection(), calibrationRig::plateProbe(0.0).touches(25), 0},
      {"good", deviatedSelection(), noisyTouches(3e-5), 0},
      {"0.025 mm, other poses", deviatedSelection(), calibrationRig::plateProbe(3e-5, 5).touches(30), 0},
      {"a touch off the plate", deviatedSelection(), offPlate, 5},
      {"noisy", deviatedSelection(), noisyTouches(2.4e-4, 3), 0},
      {"dependent", heights, onePlate, 7},
      {"the last joint's offset alone", lastOffset(), noisyTouches(3e-5), 7},
      {"good again", deviatedSelection(), noisyTouches(3e-5, 11), 0},
  };
  LoadedPlateProtocol row;
  for (const auto& c : cases) {
    const Outcome inRow = outcomeOf(row.request(17, nodes(c.selection, c.touches)), row.protocol->robot);
    LoadedPlateProtocol fresh;
    const Outcome alone = outcomeOf(fresh.request(17, nodes(c.selection, c.touches)), fresh.protocol->robot);
    EXPECT_EQ(inRow.code, alone.code) << c.name << "\n" << inRow.texts;
    if (c.code == 0) {
      EXPECT_TRUE(alone.code == 4098 || alone.code == 4099) << c.name << ": " << alone.code << "\n" << alone.texts;
      for (int j = 0; j < 6; ++j) {
        EXPECT_NEAR(inRow.dh.get(j).theta, alone.dh.get(j).theta, 1e-6) << c.name << " " << j;
        EXPECT_NEAR(inRow.dh.get(j).a, alone.dh.get(j).a, 1e-6) << c.name << " " << j;
        EXPECT_NEAR(inRow.dh.get(j).d, alone.dh.get(j).d, 1e-6) << c.name << " " << j;
        EXPECT_NEAR(inRow.dh.get(j).alpha, alone.dh.get(j).alpha, 1e-6) << c.name << " " << j;
      }
    } else {
      EXPECT_EQ(alone.code, c.code) << c.name << "\n" << alone.texts;
    }
  }
}

}  // namespace

namespace {

TEST(PlateProtocolIdentifier, AFitOutlivesACalibratedChainButNotAnotherArm) {
  calibtest::restartLog();
  calibtest::CoutCapture out;
  LoadedPlateProtocol p;
  const std::vector<Packet> fit = p.request(17, platetest::nodeRequest(deviatedSelection(), rigTouches()));
  ASSERT_TRUE(p.protocol->fitApplicable) << texts(fit);
  const kinematicsCalib::DHParameterList fitted = p.protocol->robot.getDH(true);
  auto holdsTheFit = [&] {
    for (int j = 0; j < 6; ++j) EXPECT_EQ(p.protocol->robot.getDH(true).get(j), fitted.get(j)) << j;
  };
  sendModelConfiguration(*p.controller, 2);
  p.request(7, wiretest::Builder());
  EXPECT_TRUE(p.protocol->fitApplicable);
  EXPECT_EQ(p.protocol->configurationId, 2u);
  holdsTheFit();
  // The shoulder's length as another calibration left it.
  sendShiftedConfiguration(*p.controller, 1e-4, 5, 3);
  p.request(7, wiretest::Builder());
  EXPECT_TRUE(p.protocol->fitApplicable);
  holdsTheFit();
  EXPECT_NEAR(p.protocol->factoryDH.get(1).a, kinematicsCalib::BIRCH_KIN_A("Nominal").getDH(true).get(1).a + 1e-4,
              1e-12);
  wiretest::Builder checksums;
  checksums.iv({1, 2, 3, 4, 5, 6});
  // Changes that each stay within a calibration of the chain loaded before
  // but together lead away from the arm the fit started from: 8 mm keeps
  // the fit, 16 mm drops it.
  sendShiftedConfiguration(*p.controller, 0.008, 5, 4);
  p.request(7, wiretest::Builder());
  EXPECT_TRUE(p.protocol->fitApplicable);
  holdsTheFit();
  sendShiftedConfiguration(*p.controller, 0.016, 5, 5);
  p.request(7, wiretest::Builder());
  EXPECT_FALSE(p.protocol->fitApplicable);
  // The apply says what happened: the chain moved, by how much.
  const std::string said = texts(p.request(3, checksums));
  EXPECT_NE(said.find("Can not apply the calibration: the controller's DH values are 16 mm (a, d) and 0 rad (alpha) "
                      "from those the calibration was made on, farther than the 10 mm and 0.01 rad a calibration "
                      "corrects an arm by"),
            std::string::npos)
      << said;
  const struct {
    const char* name;
    double shoulderA;
    int type;
    const char* text;
  } arms[] = {{"a shoulder 5 cm longer", 0.05, 5,
               "Can not apply the calibration: the controller's DH values are 50 mm (a, d) and 0 rad (alpha) from "
               "those the calibration was made on"},
              {"another robot type", 1e-4, 6,
               "Can not apply the calibration: the controller's robot type changed since the calibration; calibrate "
               "again\n"}};
  for (const auto& arm : arms) {
    LoadedPlateProtocol q;
    ASSERT_TRUE(codes(q.request(17, platetest::nodeRequest(deviatedSelection(), rigTouches()))).size() == 1);
    ASSERT_TRUE(q.protocol->fitApplicable) << arm.name;
    sendShiftedConfiguration(*q.controller, arm.shoulderA, arm.type, 4);
    q.request(7, wiretest::Builder());
    EXPECT_FALSE(q.protocol->fitApplicable) << arm.name;
    const std::vector<Packet> replies = q.request(3, checksums);
    EXPECT_NE(texts(replies).find(arm.text), std::string::npos)
        << arm.name << ": " << texts(replies);
  }
}

}  // namespace
