// Timing of the kinematic fits: error2 of one measurement of each of the four
// kinds, then, on sets of 100 noise-free measurements (tool positions of one
// arm with its six joint offsets free, and dual-robot loops with the twelve
// joint offsets free), one gradient of the objective and one whole
// minimisation. The gradient and the minimisation run beside Eigen's
// Levenberg-Marquardt on the same residuals (a central-difference Jacobian of
// the residual vector, and a whole least-squares solve from the same start);
// "ratio" is ours over the reference (below 1: ours is faster).

#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <random>
#include <unsupported/Eigen/LevenbergMarquardt>
#include <unsupported/Eigen/NumericalDiff>
#include <vector>

#include "bench/BenchRatio.h"
#include "bench/QuietCalibrationLog.h"
#include "calibserver/dual_robot_sequence/MeasurementDualRobot.h"
#include "calibserver/dual_robot_sequence/fit/FitFunctions.h"
#include "calibserver/dual_robot_sequence/fit/Measurements.h"
#include "calibserver/dual_robot_sequence/fit/Minimizer.h"
#include "calibserver/kinematic_models/Measurement3d.h"
#include "calibserver/kinematic_models/RobotModels.h"
#include "calibserver/plate_and_program_correction/MeasurementProgramTrans.h"
#include "calibserver/plate_and_program_correction/MeasurementRelativePosFrames.h"
#include "math/Quaternion.h"

namespace {

using calibGeneral::measurements;

constexpr double kPi = 3.141592653589793;
constexpr int kMeasurements = 100;

calibUtil::vector<double> joints(std::initializer_list<double> values) {
  calibUtil::vector<double> v(static_cast<uint32_t>(values.size()));
  uint32_t i = 0;
  for (double x : values) v[i++] = x;
  return v;
}

math::Transform3d chain(const kinematicsCalib::robot& r, const calibUtil::vector<double>& q) {
  math::Transform3d t;
  for (int i = 0; i < 6; ++i) t = t * r.getJoint(i)->transform(q[i]);
  return t;
}

math::Transform3d pose(double x, double y, double z, double rx, double ry, double rz) {
  return math::Transform3d(math::rpyToRotationMatrix(rx, ry, rz), math::Vector3d(x, y, z));
}

std::unique_ptr<kinematicsCalib::Vk> birch(const std::string& name) {
  using D = kinematicsCalib::BirchDimensions;
  auto r = std::make_unique<kinematicsCalib::Vk>(name, "BIRCH", D::d1, D::a2, D::a3, D::d4, D::d5, D::d6);
  for (uint32_t i = 0; i < 6; ++i) r->values[i] = std::pow(2.0 * kPi / std::pow(2.0, i < 3 ? 19 : 18), 2);
  return r;
}

// A set with its models, its start vector and the residuals whose squares
// sum to the set's objective.
struct FitSet {
  virtual ~FitSet() = default;
  virtual void residuals(double* out) const = 0;
  int residualCount = 0;
  measurements set;
  math::VectorNd x0;
};

// Tool positions of a BIRCH_KIN_A2 arm whose joint offsets are off.
struct ToolPositionSet : FitSet {
  kinematicsCalib::BIRCH_KIN_A2 arm{"Arm"};
  ToolPositionSet() {
    kinematicsCalib::BIRCH_KIN_A2 truth("Arm");
    for (int j = 0; j < 6; ++j) truth.getJoint(j)->getParameter(0)->value = 0.002 * (j + 1) * (j % 2 ? -1 : 1);
    const math::Transform3d tool = pose(0.15, 0.1, 0.12, 0, 0, 0);
    std::mt19937 engine(1);
    std::uniform_real_distribution<double> angle(-2.5, 2.5);
    for (int i = 0; i < kMeasurements; ++i) {
      calibUtil::vector<double> q(6);
      for (uint32_t k = 0; k < 6; ++k) q[k] = angle(engine);
      set.addMeasurement(new kinematicsCalib::measurement3d(&arm, q, (chain(truth, q) * tool).translation, tool, i));
    }
    for (int j = 0; j < 6; ++j) arm.getJoint(j)->setSelected(0, true);
    x0 = set.first()->getSelectedValueList();
    residualCount = 3 * kMeasurements;
  }
  void residuals(double* out) const override {
    for (const auto* m : set.measurementList) {
      const calibUtil::vector<double> e = m->errorVector();
      for (uint32_t r = 0; r < 3; ++r) *out++ = e[r];
    }
  }
};

// Dual-robot loops of two arms whose twelve joint offsets are off; robot 2
// follows robot 1 by inverse kinematics of the true models.
struct DualRobotSet : FitSet {
  std::unique_ptr<kinematicsCalib::Vk> robot1 = birch("Robot1"), robot2 = birch("Robot2");
  kinematicsCalib::frameDualDH base{"Base"}, tcp{"Tcp"};
  DualRobotSet() {
    const auto truth1 = birch("Robot1"), truth2 = birch("Robot2");
    for (int k = 0; k < 12; ++k)
      (k < 6 ? *truth1 : *truth2).getJoint(k % 6)->getParameter(0)->value = 0.001 * ((k % 5) - 2);
    const calibUtil::vector<double> q1 = joints({0.3, -1.2, 1.5, -0.9, 1.1, 0.4});
    const calibUtil::vector<double> q2 = joints({-0.2, -1.4, 1.2, -1.3, -1.0, 0.8});
    tcp.setFromTransform(pose(0.08, 0.05, 0.1, kPi, 0.5, 0));
    base.setFromTransform(chain(*truth1, q1) * tcp.transform() * chain(*truth2, q2).inverse());
    std::mt19937 engine(2);
    std::uniform_real_distribution<double> move(-0.6, 0.6);
    const calibUtil::vector<double> f(6);
    int created = 0;
    for (int attempt = 0; created < kMeasurements && attempt < 20 * kMeasurements; ++attempt) {
      calibUtil::vector<double> q = q1;
      for (uint32_t i = 0; i < 6; ++i) q[i] += move(engine);
      bool found = false;
      double pe = 0, oe = 0;
      const calibUtil::vector<double> qq = truth2->inverseKinematics(
          base.transform().inverse() * chain(*truth1, q) * tcp.transform(), q2, math::Transform3d(), 1e-13, 1e-13,
          found, pe, oe, 200);
      if (!found) continue;
      set.addMeasurement(new dualRobot::measurementDualRobot<math::VectorNd>(robot1.get(), robot2.get(), q, qq, &base,
                                                                             &tcp, f, f, created++));
    }
    set.first()->setPreFitSelections();
    x0 = set.first()->getSelectedValueList();
    residualCount = 6 * static_cast<int>(set.size());
  }
  void residuals(double* out) const override {
    for (const auto* m : set.measurementList) {
      const calibUtil::vector<double> e = m->errorVector();
      math::VectorNd ev(6, 0.0);
      for (uint32_t r = 0; r < 6; ++r) ev[r] = e[r];
      const math::VectorNd weighted = m->errorMatrix * ev;
      for (uint32_t r = 0; r < 6; ++r) *out++ = std::sqrt(m->weights[r]) * weighted[r];
    }
  }
};

ToolPositionSet& toolPositions() {
  static ToolPositionSet* s = [] {
    vkbench::QuietOutput quiet;
    return new ToolPositionSet;
  }();
  return *s;
}
DualRobotSet& dualRobots() {
  static DualRobotSet* s = [] {
    vkbench::QuietOutput quiet;
    return new DualRobotSet;
  }();
  return *s;
}

// The set's residuals as an Eigen functor: the parameters read a vector
// bound once, into which every evaluation copies its argument.
struct Residuals : Eigen::DenseFunctor<double> {
  Residuals(FitSet& s, math::VectorNd& bound)
      : Eigen::DenseFunctor<double>(static_cast<int>(s.x0.size()), s.residualCount), fit(&s), w(&bound) {}
  int operator()(const InputType& x, ValueType& r) const {
    for (int i = 0; i < x.size(); ++i) (*w)[static_cast<std::size_t>(i)] = x[i];
    fit->residuals(r.data());
    return 0;
  }
  FitSet* fit;
  math::VectorNd* w;
};

using CentralDiff = Eigen::NumericalDiff<Residuals, Eigen::Central>;

Eigen::VectorXd start(const FitSet& s) {
  Eigen::VectorXd x(static_cast<int>(s.x0.size()));
  for (int i = 0; i < x.size(); ++i) x[i] = s.x0[static_cast<std::size_t>(i)];
  return x;
}

// ---- error2 per measurement ----------------------------------------------------------

void Error2ToolPosition(benchmark::State& state) {
  ToolPositionSet& s = toolPositions();
  math::VectorNd x = s.x0;
  s.set.first()->setSelectedPtrs(x);
  for (auto _ : state) benchmark::DoNotOptimize(s.set.measurementList[7]->error2());
  s.set.first()->unlinkValues();
}
BENCHMARK(Error2ToolPosition);

void Error2DualRobot(benchmark::State& state) {
  DualRobotSet& s = dualRobots();
  math::VectorNd x = s.x0;
  s.set.first()->setSelectedPtrs(x);
  for (auto _ : state) benchmark::DoNotOptimize(s.set.measurementList[7]->error2());
  s.set.first()->unlinkValues();
}
BENCHMARK(Error2DualRobot);

void Error2RelativePosition(benchmark::State& state) {
  kinematicsCalib::BIRCH_KIN_A arm("Arm");
  kinematicsCalib::frameXYZ tool("TCP frame");
  std::vector<kinematicsCalib::frame*> boards;
  {
    plateCalib::measurementRelativePosFrames<math::VectorNd> m(
        &arm, joints({0.2, -1.3, 1.4, -1.6, -1.5, 0.3}), &boards, 1, &tool, 0.03, -0.02, 0.0, 0);
    for (auto _ : state) benchmark::DoNotOptimize(m.error2());
  }
  for (kinematicsCalib::frame* b : boards) delete b;
}
BENCHMARK(Error2RelativePosition);

void Error2ProgramTransformation(benchmark::State& state) {
  kinematicsCalib::BIRCH_KIN_A2 source("Source"), sink("Sink");
  kinematicsCalib::frameRPY base("Base frame", 0.01, 0.02, 0.3, 0.1, 0.0, 0.0, 1, 1, 1, 1, 1, 1);
  programCorrection::measurementProgramTrans<math::VectorNd> m(
      &source, &sink, joints({0.3, -1.2, 1.5, -0.9, 1.1, 0.4}), joints({-0.2, -1.4, 1.2, -1.3, -1.0, 0.8}), &base,
      pose(0.02, -0.01, 0.12, 0.1, -0.2, 0.3), 0);
  for (auto _ : state) benchmark::DoNotOptimize(m.error2());
}
BENCHMARK(Error2ProgramTransformation);

// ---- gradient and minimisation on 100 measurements ----------------------------------

// Our central-difference gradient of the objective against the reference's
// central-difference Jacobian of the residuals at the same point.
void Gradient(benchmark::State& state, FitSet& s, calibGeneral::gradientFunction gradient) {
  math::VectorNd bound = s.x0;
  Residuals residuals(s, bound);
  CentralDiff diff(residuals);
  const Eigen::VectorXd x = start(s);
  Eigen::MatrixXd jacobian(s.residualCount, x.size());
  math::VectorNd g;
  vkbench::ratioRun(
      state,
      [&](int) {
        gradient(s.x0, &s.set, g);
        benchmark::DoNotOptimize(g.data());
      },
      [&](int) {
        s.set.first()->setSelectedPtrs(bound);
        diff.df(x, jacobian);
        benchmark::DoNotOptimize(jacobian.data());
      },
      1, "levenbergMarquardtNs");
  s.set.first()->setSelectedPtrs(bound);
  s.set.first()->unlinkValues();
}

// One whole fit from the nominal start: ours with the fit's settings against
// the reference's least-squares solve of the same residuals.
void Minimisation(benchmark::State& state, FitSet& s, calibGeneral::objectiveFunction cost,
                  calibGeneral::gradientFunction gradient) {
  math::VectorNd bound = s.x0;
  Residuals residuals(s, bound);
  CentralDiff diff(residuals);
  double oursCost = 0.0, referenceCost = 0.0;
  vkbench::ratioRun(
      state,
      [&](int) {
        const calibGeneral::minimizeResult r = calibGeneral::bfgsMinimize(s.x0, 1e-12, 1.0, 1e-4, cost, gradient,
                                                                          &s.set, 1000, 1.0);
        oursCost = r.cost;
        s.set.first()->setSelectedPtrs(bound);  // off the result before it goes
      },
      [&](int) {
        Eigen::VectorXd x = start(s);
        s.set.first()->setSelectedPtrs(bound);
        Eigen::LevenbergMarquardt<CentralDiff> lm(diff);
        lm.minimize(x);
        referenceCost = lm.fvec().squaredNorm();
      },
      1, "levenbergMarquardtNs");
  state.counters["oursCost"] = oursCost;
  state.counters["referenceCost"] = referenceCost;
  for (std::size_t i = 0; i < s.x0.size(); ++i) bound[i] = s.x0[i];
  s.set.first()->unlinkValues();
}

void GradientToolPositions(benchmark::State& state) {
  Gradient(state, toolPositions(), calibGeneral::centralDifferenceGradient);
}
BENCHMARK(GradientToolPositions)->Unit(benchmark::kMicrosecond);

void GradientDualRobot(benchmark::State& state) { Gradient(state, dualRobots(), calibGeneral::costGradient); }
BENCHMARK(GradientDualRobot)->Unit(benchmark::kMicrosecond);

void MinimisationToolPositions(benchmark::State& state) {
  Minimisation(state, toolPositions(), calibGeneral::measurementSumCost, calibGeneral::centralDifferenceGradient);
}
BENCHMARK(MinimisationToolPositions)->Unit(benchmark::kMillisecond);

void MinimisationDualRobot(benchmark::State& state) {
  Minimisation(state, dualRobots(), calibGeneral::costFunction, calibGeneral::costGradient);
}
BENCHMARK(MinimisationDualRobot)->Unit(benchmark::kMillisecond);

}  // namespace
