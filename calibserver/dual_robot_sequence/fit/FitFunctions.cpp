#include "calibserver/dual_robot_sequence/fit/FitFunctions.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "calibserver/comm/CalibrationFileHandler.h"

namespace calibGeneral {
namespace {

using measurementType = measurements::measurementType;

constexpr double kStep = 1e-6;
constexpr double kTwoSteps = 2e-6;
constexpr double kMadScale = 1.48;
constexpr double kHuberScale = 1.345;

measurements& setOf(void* context) { return *static_cast<measurements*>(context); }

double sumOfError2(const measurements& set) {
  double s = 0.0;
  for (const measurementType* m : set.measurementList) s += m->error2();
  return s;
}

double priorTerm(const measurements& set) {
  double p = 0.0;
  for (const prior& entry : set.priorList) {
    if (entry.parameter == nullptr || entry.parameter->tolerance == 0.0) continue;
    const double d = entry.target - *entry.parameter->valuePointer;
    p += d * d / entry.parameter->tolerance;
  }
  return p;
}

// The cost at the values the parameters read now.
double currentCost(const measurements& set) {
  const double n = static_cast<double>(set.measurementList.size());
  return n * priorTerm(set) * set.lambda + sumOfError2(set);
}

// Binds the parameters again to the given vector when it goes out of scope,
// also when an evaluation throws, so that no parameter is left pointing
// into a working vector that no longer exists.
class rebindOnExit {
 public:
  rebindOnExit(measurementType* first, const math::VectorNd& x, bool unlink) : first_(first), x_(x), unlink_(unlink) {}
  rebindOnExit(const rebindOnExit&) = delete;
  rebindOnExit& operator=(const rebindOnExit&) = delete;
  ~rebindOnExit() {
    try {
      first_->setSelectedPtrs(x_);
      if (unlink_) first_->unlinkValues();
    } catch (...) {
      // A binding that cannot even allocate its bookkeeping leaves the
      // parameters unlinked from the working vector at least.
      try {
        first_->unlinkValues();
      } catch (...) {
      }
    }
  }

 private:
  measurementType* first_;
  const math::VectorNd& x_;
  bool unlink_;
};

// Central differences of evaluate() over every element of x, on a working
// vector bound once; the caller's x is bound again at the end.
template <class Evaluate>
void centralDifferences(const math::VectorNd& x, measurements& set, math::VectorNd& g, Evaluate evaluate) {
  measurementType* first = set.first();
  if (g.size() != x.size()) g = math::VectorNd(x.size(), 0.0);
  math::VectorNd w(x);
  rebindOnExit rebind(first, x, false);
  first->setSelectedPtrs(w);
  for (std::size_t i = 0; i < x.size(); ++i) {
    w[i] = x[i] + kStep;
    const double up = evaluate(set);
    w[i] = x[i] - kStep;
    const double down = evaluate(set);
    g[i] = up / kTwoSteps - down / kTwoSteps;
    w[i] = x[i];
  }
}

// Orders NaN after every number, so that sorting error components that hold
// NaN stays a strict weak ordering.
bool lessNaNLast(double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); }

double medianOf(std::vector<double>& values) {
  std::sort(values.begin(), values.end(), lessNaNLast);
  return values[values.size() / 2];
}

double component(const calibUtil::vector<double>& e, uint32_t c) {
  return c < e.size ? e.data[c] : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

double costFunction(const math::VectorNd& x, void* context) {
  measurements& set = setOf(context);
  set.first()->setSelectedPtrs(x);
  return currentCost(set);
}

void costGradient(const math::VectorNd& x, void* context, math::VectorNd& g) {
  centralDifferences(x, setOf(context), g, currentCost);
}

double measurementSumCost(const math::VectorNd& x, void* context) {
  measurements& set = setOf(context);
  set.first()->setSelectedPtrs(x);
  return sumOfError2(set);
}

void centralDifferenceGradient(const math::VectorNd& x, void* context, math::VectorNd& g) {
  centralDifferences(x, setOf(context), g, sumOfError2);
}

math::MatrixMN calcJacobian_ErrorVector(measurements& set) {
  if (set.empty()) {
    comm::calibrationFileHandler& log = comm::calibLog();
    log << comm::timeOfDay() << " ";
    log.logToFile("error - calcJacobian_ErrorVector no measurements");
    log.logToFile("\n");
    return math::MatrixMN(0, 0);  // the math library's zero-size error
  }
  measurementType* first = set.first();
  const uint32_t k = first->errorVector().size;
  const uint32_t m = static_cast<uint32_t>(set.size());
  const uint32_t p = first->getSelectedSize();
  math::MatrixMN jacobian(k * m, p);

  const math::VectorNd x0 = first->getSelectedValueList();
  math::VectorNd w(x0);
  rebindOnExit restore(first, x0, true);
  std::vector<double> raised(static_cast<std::size_t>(k) * m);
  for (uint32_t c = 0; c < p; ++c) {
    w[c] = x0[c] + kStep;
    first->setSelectedPtrs(w);
    for (uint32_t i = 0; i < m; ++i) {
      const calibUtil::vector<double> e = set.measurementList[i]->errorVector();
      for (uint32_t r = 0; r < k; ++r) raised[static_cast<std::size_t>(i) * k + r] = component(e, r);
    }
    w[c] = x0[c] - kStep;
    first->setSelectedPtrs(w);
    for (uint32_t i = 0; i < m; ++i) {
      const calibUtil::vector<double> e = set.measurementList[i]->errorVector();
      for (uint32_t r = 0; r < k; ++r)
        jacobian(i * k + r, c) = raised[static_cast<std::size_t>(i) * k + r] / kTwoSteps - component(e, r) / kTwoSteps;
    }
    w[c] = x0[c];
  }
  return jacobian;
}

math::VectorNd calcUncertainties(measurements& set, double sigma) {
  const math::MatrixMN jacobian = calcJacobian_ErrorVector(set);
  const uint32_t p = jacobian.cols();
  // With fewer rows than columns, zero rows are added (J^T J is unchanged),
  // so that V holds the directions J does not see too and they meet their
  // zero singular values.
  math::MatrixMN a = jacobian;
  if (jacobian.rows() < p) {
    a = math::MatrixMN(p, p);
    for (uint32_t r = 0; r < jacobian.rows(); ++r)
      for (uint32_t c = 0; c < p; ++c) a(r, c) = jacobian(r, c);
  }
  math::MatrixMN u(a.rows(), p);
  math::VectorNd w(p, 0.0);
  math::MatrixMN v(p, p);
  a.singularValueDecomposition(u, w, v);

  math::VectorNd result(p, 0.0);
  for (uint32_t i = 0; i < p; ++i) {
    double sum = 0.0;
    for (uint32_t j = 0; j < p; ++j) {
      // A direction orthogonal to the parameter contributes nothing, also
      // when its singular value is 0 (0 / 0 would otherwise poison every
      // parameter, not only the affected ones).
      if (v(i, j) == 0.0) continue;
      const double t = v(i, j) / w[j];
      sum += t * t;
    }
    result[i] = sigma * std::sqrt(sum);
  }
  return result;
}

calibUtil::vector<double> calcMADFactors(measurements& set) {
  if (set.empty()) return calibUtil::vector<double>();
  const calibUtil::vector<calibUtil::vector<double>> errors = set.getErrorVectors();
  const uint32_t m = errors.size;
  const uint32_t k = errors.data[0].size;

  calibUtil::vector<double> factors(k);
  std::vector<double> thresholds(k);
  std::vector<double> values(m);
  for (uint32_t c = 0; c < k; ++c) {
    for (uint32_t i = 0; i < m; ++i) values[i] = component(errors.data[i], c);
    const double median = medianOf(values);
    for (uint32_t i = 0; i < m; ++i) values[i] = std::fabs(component(errors.data[i], c) - median);
    const double mad = medianOf(values);
    factors.data[c] = kMadScale * mad;
    thresholds[c] = kHuberScale * factors.data[c];
  }

  for (uint32_t i = 0; i < m; ++i) {
    calibUtil::vector<double> weights(k);
    for (uint32_t c = 0; c < k; ++c) {
      const double e = std::fabs(component(errors.data[i], c));
      weights.data[c] = thresholds[c] >= e ? 1.0 : thresholds[c] / e;
    }
    set.measurementList[i]->weights = weights;
  }
  return factors;
}

}  // namespace calibGeneral
