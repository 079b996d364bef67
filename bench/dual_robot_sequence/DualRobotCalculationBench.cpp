// The dual-robot calculation (pre-fit, robust passes, uncertainties) on m =
// 100, 500 and 1000 measurements of the simulated measuring device, in the
// offset mode (0) and the full representation (1): wall time per fit, cost
// evaluations ("costEvaluations"), the recovery error ("recoveryError": the
// largest joint-offset error in mode 0, the largest closure error of fresh
// poses in mode 1), and Eigen's Levenberg-Marquardt on the same weighted
// residuals from the same start as the reference ("ratio": ours over the
// reference).

#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <chrono>
#include <cmath>
#include <memory>
#include <unsupported/Eigen/LevenbergMarquardt>
#include <unsupported/Eigen/NumericalDiff>
#include <vector>

#include "bench/BenchRatio.h"
#include "bench/QuietCalibrationLog.h"
#include "calibserver/dual_robot_sequence/CalibrationState.h"
#include "calibserver/dual_robot_sequence/tests/FakeRobotProxy.h"
#include "platform/calibration_rig/CalibrationRig.h"

namespace {

const calibrationRig::joints kMasterStart = {-3.40832, -1.66294, 2.21857, -2.0001, -1.60521, -0.26455};
const calibrationRig::joints kSlaveStart = {-3.40487, -1.70311, 2.13816, -1.87941, -1.60477, -0.26112};
// The known truth of the fit: the rig is given these offsets, and in mode 0 recoveryError compares
// the fitted joint parameters with them.
const calibrationRig::joints kOffsets1 = {0.0012, -0.0008, 0.0015, -0.0011, 0.0009, -0.0014};
const calibrationRig::joints kOffsets2 = {-0.0010, 0.0013, -0.0007, 0.0012, -0.0015, 0.0008};

calibUtil::vector<double> toVector(const calibrationRig::joints& q) {
  return sequencetest::six(q[0], q[1], q[2], q[3], q[4], q[5]);
}

// One calibration problem that both solvers share. The constructor builds it once; restart() has
// to run before each fit so that both begin at the same values.
struct Bench {
  explicit Bench(size_t m, int mode) : mode(mode) {
    // The state owns the proxies, while r1 and r2 only borrow them and are valid as long as the
    // state lives. The callback captures this, so a Bench must stay where it was built.
    state = std::make_unique<dualRobot::calibrationState>(
        nullptr, nullptr, [this](const std::string& name, calibUtil::baseState*, dualRobot::IDualCalibMessageHandler*) {
          auto p = std::make_unique<sequencetest::FakeRobotProxy>(name);
          (name == "Robot1" ? r1 : r2) = p.get();
          return std::unique_ptr<dualRobot::IRobotProxy>(std::move(p));
        });
    state->setupRobots(1, 1);
    state->loadDHFromRobots();
    // The errors go into the rig alone, after the models were loaded from the robots. The models
    // therefore start nominal and the fit has to find the difference.
    rig.injectJointOffsets(1, kOffsets1);
    rig.injectJointOffsets(2, kOffsets2);
    if (mode == 1) {
      rig.perturbGeometry(1, 2e-4, 3);
      rig.perturbGeometry(2, 2e-4, 4);
    }
    rig.setNoise(1e-5, 7);
    // More configurations are requested than needed, 120 for m = 100 and 1110 for m = 1000, so
    // that m samples remain if measure returns fewer than it was asked for. The loop below stops
    // at whichever count is reached first.
    const auto samples =
        rig.measure(calibrationRig::rig::configurationsAround(kMasterStart, 0.1, m + m / 10 + 10, 5), kSlaveStart);
    for (size_t i = 0; i < m && i < samples.size(); ++i) {
      // addMeasurement takes no joints itself, so both proxies must hold the sample's pair before
      // the call.
      r1->setJoints(toVector(samples[i].q1));
      r2->setJoints(toVector(samples[i].q2));
      state->addMeasurement();
    }
    state->setRepresentation(mode);
    if (mode == 0) {
      state->measurements.distribute(1, state->calibrationSet, 0, state->verificationSet);
    } else {
      state->measurements.distribute(4, state->calibrationSet, 1, state->verificationSet);
    }
    // The fitted values are reached through the set's first measurement. x0 keeps the nominal
    // values unchanged, while start is the copy that restart() refills and binds.
    auto* first = state->calibrationSet.first();
    x0 = first->getSelectedValueList();
    start = x0;
  }

  // Back to the nominal start (the models as the controllers gave them).
  void restart() {
    auto* first = state->calibrationSet.first();
    start = x0;
    first->setSelectedPtrs(start);
    first->unlinkValues();
    // The weights go back to 1 too, so that a fit does not inherit those an earlier one left
    // behind.
    for (auto* m : state->calibrationSet.measurementList) {
      for (uint32_t k = 0; k < m->weights.size; ++k) m->weights.data[k] = 1.0;
    }
  }

  // Mode 0 returns the largest of twelve differences, six joints on each of two arms. Mode 1 has
  // no such list to compare with and judges the fitted models by how well they close on new poses.
  double recoveryError() {
    double worst = 0.0;
    if (mode == 0) {
      for (int j = 0; j < 6; ++j) {
        worst = std::max(worst, std::fabs(state->robotModel1->getJoint(j)->getParameter(0)->get() - kOffsets1[j]));
        worst = std::max(worst, std::fabs(state->robotModel2->getJoint(j)->getParameter(0)->get() - kOffsets2[j]));
      }
      return worst;
    }
    // The copy keeps the injected errors but measures without noise, so the result shows the
    // model's error and the original rig keeps its noise setting.
    calibrationRig::rig clean = rig;
    clean.setNoise(0.0, 1);
    for (const auto& f : clean.measure(calibrationRig::rig::configurationsAround(kMasterStart, 0.1, 10, 99), kSlaveStart)) {
      const calibUtil::vector<double> e = dualRobot::closureError(*state->robotModel1, *state->robotModel2,
                                                                  *state->baseFrame, *state->tcpFrame, toVector(f.q1),
                                                                  toVector(f.q2));
      // Only the first three of the six components count: (3e-5, 4e-5, 0) gives 5e-5.
      worst = std::max(worst, std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]));
    }
    return worst;
  }

  int mode;
  sequencetest::FakeRobotProxy* r1 = nullptr;
  sequencetest::FakeRobotProxy* r2 = nullptr;
  std::unique_ptr<dualRobot::calibrationState> state;
  calibrationRig::rig rig;
  math::VectorNd x0;
  math::VectorNd start;
};

// The calibration set's weighted residuals (the error matrix applied to the
// closure error, as error2 squares them) as an Eigen functor.
struct Residuals : Eigen::DenseFunctor<double> {
  // Each measurement adds six residuals, so a set of 100 gives 600 rows. The members are pointers
  // because NumericalDiff stores a copy of the functor, and that copy must still write to the
  // caller's vector.
  Residuals(Bench& b, math::VectorNd& bound)
      : Eigen::DenseFunctor<double>(static_cast<int>(b.x0.size()),
                                    static_cast<int>(6 * b.state->calibrationSet.size())),
        bench(&b),
        w(&bound) {}
  int operator()(const InputType& x, ValueType& r) const {
    // errorVector() takes no parameters and reads the models, so x reaches it through the bound
    // vector. The elements are assigned one by one to keep the storage that the models were bound
    // to.
    for (int i = 0; i < x.size(); ++i) (*w)[static_cast<std::size_t>(i)] = x[i];
    int k = 0;
    for (const auto* m : bench->state->calibrationSet.measurementList) {
      const calibUtil::vector<double> e = m->errorVector();
      math::VectorNd ev(6, 0.0);
      for (uint32_t i = 0; i < 6; ++i) ev[i] = e[i];
      const math::VectorNd me = m->errorMatrix * ev;
      for (uint32_t i = 0; i < 6; ++i) r[k++] = me[i];
    }
    return 0;
  }
  Bench* bench;
  math::VectorNd* w;
};

using CentralDiff = Eigen::NumericalDiff<Residuals, Eigen::Central>;

void Calculation(benchmark::State& state) {
  vkbench::QuietOutput quiet;
  Bench b(static_cast<size_t>(state.range(0)), static_cast<int>(state.range(1)));
  math::VectorNd bound = b.x0;
  Residuals residuals(b, bound);
  // Central differences evaluate all residuals twice per fitted value for each Jacobian.
  CentralDiff diff(residuals);
  double ours = 0.0, reference = 0.0, referenceCost = 0.0;
  vkbench::ratioRun(
      state,
      [&](int) {
        b.restart();
        // Called directly as a function, so the fit has finished when recoveryError reads the
        // models.
        b.state->calculationThread();
        ours = b.recoveryError();
      },
      [&](int) {
        b.restart();
        Eigen::VectorXd x(static_cast<int>(b.x0.size()));
        for (int i = 0; i < x.size(); ++i) x[i] = b.x0[static_cast<std::size_t>(i)];
        // Binding has to come before minimize; without it the solver's trial values would never
        // reach the models and the residuals would not change.
        b.state->calibrationSet.first()->setSelectedPtrs(bound);
        Eigen::LevenbergMarquardt<CentralDiff> lm(diff);
        lm.minimize(x);
        referenceCost = lm.fvec().squaredNorm();
        // The solver's last evaluation may have been a rejected step or a difference probe, so the
        // accepted solution is written back before the values are unlinked and the error is read.
        for (int i = 0; i < x.size(); ++i) bound[static_cast<std::size_t>(i)] = x[i];
        b.state->calibrationSet.first()->unlinkValues();
        reference = b.recoveryError();
      },
      1, "levenbergMarquardtNs");
  state.counters["costEvaluations"] = static_cast<double>(b.state->costEvaluations);
  state.counters["recoveryError"] = ours;
  state.counters["referenceRecoveryError"] = reference;
  state.counters["oursCost"] = b.state->fitResult.cost;
  state.counters["referenceCost"] = referenceCost;
  state.counters["status"] = b.state->fitResult.status;
}
// Six runs, each size in both modes, with one benchmark iteration each because a single run
// already holds complete fits.
BENCHMARK(Calculation)
    ->ArgsProduct({{100, 500, 1000}, {0, 1}})
    ->ArgNames({"m", "mode"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
