// Timing of the plate and program-correction fits: one minimisation of the
// plate fit (its re-weighted stage) on 50 and 200 touches of the simulated
// plate probe, the whole program-correction fit and one of its
// minimisations on 10 and 50 key pairs, and one inverse kinematics of the
// correction (a reachable and an unreachable target). Each runs beside
// Eigen's Levenberg-Marquardt on the same residuals from the same start;
// "ratio" is ours over the reference (below 1: ours is faster), with the
// final costs as counters. The whole plate calibration request on 50 and 200
// point nodes is timed on its own.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <Eigen/Dense>
#include <cmath>
#include <iostream>
#include <memory>
#include <random>
#include <unsupported/Eigen/LevenbergMarquardt>
#include <unsupported/Eigen/NumericalDiff>
#include <vector>

#include "bench/BenchRatio.h"
#include "bench/QuietCalibrationLog.h"
#include "calibserver/dual_robot_sequence/fit/FitFunctions.h"
#include "calibserver/dual_robot_sequence/fit/Minimizer.h"
#include "calibserver/kinematic_models/Frame.h"
#include "calibserver/kinematic_models/RobotModels.h"
#include "calibserver/plate_and_program_correction/CorrectionModel.h"
#include "calibserver/plate_and_program_correction/MeasurementProgramTrans.h"
#include "calibserver/plate_and_program_correction/MeasurementRelativePosFrames.h"
#include "calibserver/plate_and_program_correction/PlateCalibrationProtocol.h"
#include "calibserver/plate_and_program_correction/tests/ControllerStandIn.h"
#include "calibserver/plate_and_program_correction/tests/WireSupport.h"
#include "math/Quaternion.h"
#include "platform/calibration_rig/PlateProbe.h"

namespace {

// A measurement set with its residual vector for the reference.
struct FitSet {
  virtual ~FitSet() = default;
  virtual void residuals(double* out) const = 0;
  calibGeneral::measurements set;
  math::VectorNd x0;
  int residualCount = 0;
};

// Plate touches of the rig, the deviated joint parameters and every plate
// free, from the nominal start.
struct PlateSet : FitSet {
  explicit PlateSet(size_t n) {
    vkbench::QuietOutput quiet;
    calibrationRig::plateProbe rig;
    std::vector<calibrationRig::plateTouch> touches = rig.touches(static_cast<int>(n / 3 * 2 + 10));
    if (touches.size() > n) touches.resize(n);
    for (unsigned i = 0; i < 3; ++i) tcp.getParameter(3 + i)->value = rig.tcp[i];
    for (const calibrationRig::plateTouch& t : touches) {
      calibUtil::vector<double> q(6);
      for (uint32_t i = 0; i < 6; ++i) q.data[i] = t.q[i];
      set.addMeasurement(new plateCalib::measurementRelativePosFrames<math::VectorNd>(
          &arm, q, &boards, t.plate, &tcp, t.relative[0], t.relative[1], t.relative[2], t.id));
    }
    for (int j = 0; j < 6; ++j) arm.getJoint(j)->selectAll(false);
    // The rig's DH names are the model's names of these parameters.
    for (const calibrationRig::dhDeviation& d : calibrationRig::plateProbe::deviations()) {
      kinematicsCalib::joint* joint = arm.getJoint(d.joint);
      for (unsigned p = 0; p < joint->getParameterSize(); ++p) {
        if (joint->getParameter(p)->name == d.name) joint->getParameter(p)->selected = true;
      }
    }
    x0 = set.first()->getSelectedValueList();
    residualCount = 6 * static_cast<int>(set.size());
  }
  ~PlateSet() override {
    set.clear();
    for (auto* b : boards) delete b;
  }
  void residuals(double* out) const override {
    static const double scale[6] = {0.001 / 0.0002, 0.001 / 0.0002, 0.001 / 0.001,
                                    0.001 / 0.002,  0.001 / 0.002,  0.001 / 0.002};
    for (const auto* m : set.measurementList) {
      const calibUtil::vector<double> e = m->errorVector();
      for (uint32_t r = 0; r < 6; ++r) *out++ = std::sqrt(m->weights.data[r]) * scale[r] * e.data[r];
    }
  }
  kinematicsCalib::BIRCH_KIN_A arm{"Robot"};
  kinematicsCalib::frameXYZ tcp{"TCP frame"};
  std::vector<kinematicsCalib::frame*> boards;
};

// Two places of the nominal arm, a known base transform between them.
struct Places {
  Places() {
    kinematicsCalib::DHParameterList list;
    const double d[6] = {0.089159, 0, 0, 0.10915, 0.09465, 0.0823};
    const double a[6] = {0, -0.425, -0.39225, 0, 0, 0};
    const double alpha[6] = {M_PI / 2, 0, 0, M_PI / 2, -M_PI / 2, 0};
    for (int i = 0; i < 6; ++i) list.add(0.0, a[i], d[i], alpha[i]);
    transforms = list.getTransforms();
    arm.initFromTransforms(transforms);
  }
  math::Transform3d flange(const calibUtil::vector<double>& q) const {
    math::Transform3d t;
    for (int i = 0; i < 6; ++i) t = t * arm.getJoint(i)->getTransform(q.data[i]);
    return t;
  }
  calibUtil::vector<double> randomConfig() {
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    calibUtil::vector<double> q(6);
    const double c[6] = {0.3, -1.6, 1.5, -1.4, -1.5, 0.2};
    for (uint32_t i = 0; i < 6; ++i) q.data[i] = c[i] + u(random);
    return q;
  }
  calibUtil::vector<double> sink(const calibUtil::vector<double>& q) const {
    bool found = false;
    double pe = 0, oe = 0;
    return arm.invKin(base * flange(q), q, math::Transform3d(), 1e-12, 1e-12, found, pe, oe, 5000);
  }
  kinematicsCalib::BIRCH_KIN_A2 arm{"arm"};
  calibUtil::vector<math::Transform3d> transforms;
  math::Transform3d base{math::rpyToRotationMatrix(0.01, -0.02, 0.25), math::Vector3d(0.02, -0.015, 0.01)};
  std::mt19937 random{5};
};

struct KeyPairs {
  explicit KeyPairs(int n) {
    vkbench::QuietOutput quiet;
    for (int k = 0; k < n; ++k) {
      q1.push_back(places.randomConfig());
      q2.push_back(places.sink(q1.back()));
    }
  }
  // A fresh model with the key pairs, robots as the protocol builds them.
  std::unique_ptr<programCorrection::correctionModel> model() const {
    auto m = std::make_unique<programCorrection::correctionModel>();
    auto* r1 = new kinematicsCalib::BIRCH_KIN_A2("robot1");
    auto* r2 = new kinematicsCalib::BIRCH_KIN_A2("robot2");
    r1->initFromTransforms(places.transforms);
    r2->initFromTransforms(places.transforms);
    m->setRobots(r1, r2);
    calibUtil::vector<double> tool(6);
    tool.data[2] = 0.1;
    for (size_t k = 0; k < q1.size(); ++k) m->addMeasurement(q1[k], q2[k], tool);
    return m;
  }
  Places places;
  std::vector<calibUtil::vector<double>> q1, q2;
};

struct silentLogger : calibUtil::logger {
  void write(std::stringstream&) override {}
};

// Residuals of a fit set as an Eigen functor on a bound vector.
struct Residuals : Eigen::DenseFunctor<double> {
  Residuals(FitSet& s, math::VectorNd& bound)
      : Eigen::DenseFunctor<double>(static_cast<int>(s.x0.size()), s.residualCount), fit(&s), w(&bound) {}
  int operator()(const InputType& x, ValueType& r) const {
    for (int i = 0; i < x.size(); ++i) (*w)[static_cast<size_t>(i)] = x[i];
    fit->residuals(r.data());
    return 0;
  }
  FitSet* fit;
  math::VectorNd* w;
};
using CentralDiff = Eigen::NumericalDiff<Residuals, Eigen::Central>;

Eigen::VectorXd start(const math::VectorNd& x0) {
  Eigen::VectorXd x(static_cast<int>(x0.size()));
  for (int i = 0; i < x.size(); ++i) x[i] = x0[static_cast<size_t>(i)];
  return x;
}

void PlateFit(benchmark::State& state) {
  static std::unique_ptr<PlateSet> sets[2];
  const size_t n = static_cast<size_t>(state.range(0));
  std::unique_ptr<PlateSet>& s = sets[n > 100 ? 1 : 0];
  if (!s) s = std::make_unique<PlateSet>(n);
  vkbench::QuietOutput quiet;
  math::VectorNd bound = s->x0;
  Residuals residuals(*s, bound);
  CentralDiff diff(residuals);
  double oursCost = 0, referenceCost = 0;
  vkbench::ratioRun(
      state,
      [&](int) {
        const calibGeneral::minimizeResult r =
            calibGeneral::bfgsMinimize(s->x0, 1e-8, 1.0, 1e-4, calibGeneral::measurementSumCost,
                                       calibGeneral::centralDifferenceGradient, &s->set, 1000, 1.0);
        oursCost = r.cost;
        s->set.first()->setSelectedPtrs(bound);
      },
      [&](int) {
        Eigen::VectorXd x = start(s->x0);
        s->set.first()->setSelectedPtrs(bound);
        Eigen::LevenbergMarquardt<CentralDiff> lm(diff);
        lm.minimize(x);
        referenceCost = lm.fvec().squaredNorm();
      },
      1, "levenbergMarquardtNs");
  state.counters["measurements"] = static_cast<double>(s->set.size());
  state.counters["oursCost"] = oursCost;
  state.counters["referenceCost"] = referenceCost;
  for (size_t i = 0; i < bound.size(); ++i) bound[i] = s->x0[i];
  s->set.first()->unlinkValues();
}
BENCHMARK(PlateFit)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(3);

// The whole plate calibration as the front end sees it: one 0x211 request
// of n point nodes over a socket pair (touches of all three plates), with
// the pre-check, the first stage, the re-weighted minimisations, the report
// and the replies, on a fresh protocol each time (no warm start). Its
// reference is the single minimisation above; here only the time and the
// result code count.
void PlateCalibrationRequest(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  calibrationRig::plateProbe rig;
  std::vector<calibrationRig::plateTouch> all;
  {
    vkbench::QuietOutput quiet;
    all = rig.touches(static_cast<int>(n / 2 + 10));  // some points are out of reach
  }
  wiretest::Builder request;
  request.i(6);
  std::vector<std::vector<const char*>> selected(6);
  for (const calibrationRig::dhDeviation& d : calibrationRig::plateProbe::deviations()) {
    selected[static_cast<size_t>(d.joint)].push_back(d.name);
  }
  for (const auto& joint : selected) {
    request.i(static_cast<int>(joint.size()));
    for (const char* name : joint) request.s(name).byte(1);
  }
  const size_t count = std::min(n, all.size());
  request.i(static_cast<int>(count));
  for (size_t i = 0; i < count; ++i) {
    // Evenly over the touches of every plate.
    const calibrationRig::plateTouch& t = all[i * all.size() / count];
    request.s("node").i(t.plate).dv(std::vector<double>(t.q.begin(), t.q.end()));
    request.dv({t.relative[0], t.relative[1], t.relative[2]}).dv({rig.tcp[0], rig.tcp[1], rig.tcp[2]}).i(t.id);
  }
  vkbench::QuietOutput quiet;
  int code = 0;
  for (auto _ : state) {
    state.PauseTiming();
    wiretest::SocketPair pair;
    plateCalib::plateCalibrationProtocol protocol(
        pair.served, 2, [] { return std::unique_ptr<client::IControllerLink>(new platetest::ControllerStandIn()); });
    pair.send(request);
    state.ResumeTiming();
    protocol.handlePacket(17);
    state.PauseTiming();
    wiretest::Reader replies = pair.replies();
    while (!replies.atEnd()) {
      const int type = replies.i();
      if (type == 0x204) {
        code = replies.i();
      } else if (type == 0x209) {
        replies.iv();
        const int errors = replies.i();
        for (int k = 0; k < errors; ++k) replies.d();
      } else {
        replies.s();
      }
    }
    state.ResumeTiming();
  }
  state.counters["measurements"] = static_cast<double>(count);
  state.counters["code"] = code;
}
BENCHMARK(PlateCalibrationRequest)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(1);

// The program-correction residuals of a fresh model after its parameter
// selection (seven weighted components per key pair).
struct CorrectionSet : FitSet {
  explicit CorrectionSet(const KeyPairs& pairs) : model(pairs.model()) {
    programCorrection::selectCalibrationParameters(model->getSourceRobot(), model->getSinkRobot(),
                                                   model->getBaseFrame(), true);
    x0 = model->getMeasurements()->first()->getSelectedValueList();
    residualCount = 7 * static_cast<int>(model->getMeasurements()->size());
  }
  void residuals(double* out) const override {
    for (const auto* m : model->getMeasurements()->measurementList) {
      const calibUtil::vector<double> e = m->errorVector();
      for (uint32_t r = 0; r < 7; ++r) *out++ = std::sqrt(m->weights.data[r]) * e.data[r];
    }
  }
  std::unique_ptr<programCorrection::correctionModel> model;
};

void CorrectionFit(benchmark::State& state) {
  vkbench::QuietOutput quiet;
  const KeyPairs pairs(static_cast<int>(state.range(0)));
  silentLogger log;
  CorrectionSet reference(pairs);
  math::VectorNd bound = reference.x0;
  Residuals residuals(reference, bound);
  CentralDiff diff(residuals);
  double oursCost = 0, referenceCost = 0;
  vkbench::ratioRun(
      state,
      [&](int) {
        auto model = pairs.model();
        model->calibrate(log, true, true);
        oursCost = model->getLastResult().cost;
      },
      [&](int) {
        Eigen::VectorXd x = start(reference.x0);
        reference.model->getMeasurements()->first()->setSelectedPtrs(bound);
        Eigen::LevenbergMarquardt<CentralDiff> lm(diff);
        lm.minimize(x);
        referenceCost = lm.fvec().squaredNorm();
      },
      1, "levenbergMarquardtNs");
  state.counters["oursCost"] = oursCost;
  state.counters["referenceCost"] = referenceCost;
  reference.model->getMeasurements()->first()->unlinkValues();
}
BENCHMARK(CorrectionFit)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(2);

// The whole fit above runs many minimisations (the base-frame stage, the
// prior-weighted passes, the re-weightings); the reference runs one. This is
// the like-for-like pair: one minimisation with the robust passes' settings
// on a fresh model's objective (no priors registered yet, so the sum of the
// key pairs' squared errors, which is the reference's), from the same start.
void CorrectionMinimisation(benchmark::State& state) {
  vkbench::QuietOutput quiet;
  const KeyPairs pairs(static_cast<int>(state.range(0)));
  CorrectionSet ours(pairs), reference(pairs);
  calibGeneral::measurements& set = *ours.model->getMeasurements();
  math::VectorNd oursBound = ours.x0, bound = reference.x0;
  Residuals residuals(reference, bound);
  CentralDiff diff(residuals);
  double oursCost = 0, referenceCost = 0;
  int status = 0;
  vkbench::ratioRun(
      state,
      [&](int) {
        calibGeneral::minimizeResult r = calibGeneral::bfgsMinimize(
            ours.x0, 1e-16, 1.0, 1e-4, calibGeneral::costFunction, calibGeneral::costGradient, &set, 1000, 1.0);
        oursCost = r.cost;
        status = r.status;
        set.first()->setSelectedPtrs(oursBound);
      },
      [&](int) {
        Eigen::VectorXd x = start(reference.x0);
        reference.model->getMeasurements()->first()->setSelectedPtrs(bound);
        Eigen::LevenbergMarquardt<CentralDiff> lm(diff);
        lm.minimize(x);
        referenceCost = lm.fvec().squaredNorm();
      },
      1, "levenbergMarquardtNs");
  state.counters["oursCost"] = oursCost;
  state.counters["oursStatus"] = status;
  state.counters["referenceCost"] = referenceCost;
  set.first()->unlinkValues();
  reference.model->getMeasurements()->first()->unlinkValues();
}
BENCHMARK(CorrectionMinimisation)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(2);

// The pose error of the arm at q against a target pose, for the reference.
struct PoseResiduals : Eigen::DenseFunctor<double> {
  PoseResiduals(const kinematicsCalib::robot& r, const math::Vector6d& t) : Eigen::DenseFunctor<double>(6, 6), arm(&r), target(t) {}
  int operator()(const InputType& x, ValueType& out) const {
    math::Vector6d q;
    for (size_t i = 0; i < 6; ++i) q[i] = x[static_cast<int>(i)];
    const math::Vector6d e = kinematicsCalib::poseError(arm->forwardKinematics(q, math::Transform3d()), target);
    for (size_t i = 0; i < 6; ++i) out[static_cast<int>(i)] = e[i];
    return 0;
  }
  const kinematicsCalib::robot* arm;
  math::Vector6d target;
};

void InverseKinematics(benchmark::State& state) {
  vkbench::QuietOutput quiet;
  const bool reachable = state.range(0) != 0;
  Places places;
  kinematicsCalib::frameRPY frame("Base frame", 0.01, -0.02, 0.25, 0.02, -0.015, reachable ? 0.01 : 0.3, 1, 1, 1, 1,
                                  1, 1);
  calibUtil::vector<double> q(6);
  const double upright[6] = {0.3, -1.5, 0.2, -1.5, -1.5, 0.2};
  const double bent[6] = {0.3, -1.6, 1.5, -1.4, -1.5, 0.2};
  for (uint32_t i = 0; i < 6; ++i) q.data[i] = reachable ? bent[i] : upright[i];
  const math::Vector6d target = (frame.transform() * places.flange(q)).toPose();
  PoseResiduals residuals(places.arm, target);
  Eigen::NumericalDiff<PoseResiduals, Eigen::Central> diff(residuals);
  bool found = false;
  vkbench::ratioRun(
      state,
      [&](int) {
        calibUtil::vector<double> sink = q;
        found = programCorrection::transferConfiguration(&places.arm, &places.arm, &frame, q, sink, 100000);
      },
      [&](int) {
        Eigen::VectorXd x(6);
        for (int i = 0; i < 6; ++i) x[i] = q.data[i];
        Eigen::LevenbergMarquardt<decltype(diff)> lm(diff);
        lm.minimize(x);
      },
      1, "levenbergMarquardtNs");
  state.counters["found"] = found ? 1 : 0;
}
BENCHMARK(InverseKinematics)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
