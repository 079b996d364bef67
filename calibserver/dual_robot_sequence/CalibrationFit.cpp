// The calculation thread: a pre-fit of the twelve joint offsets, then
// quasi-Newton minimisations alternating with robust re-weighting from the
// median absolute deviation of the errors, inside an outer schedule that
// lowers the prior weight tenfold per pass while the total error falls.
//
// A cancel flag is checked before every cost evaluation; on cancel the fit
// unwinds, binds the parameters to the start vector of the interrupted
// minimisation (a vector that outlives the binding), unlinks them and ends,
// so the models are never left pointing at a freed vector.
#include <exception>
#include <sstream>

#include "calibserver/dual_robot_sequence/CalibrationState.h"
#include "calibserver/dual_robot_sequence/Log2file.h"
#include "calibserver/dual_robot_sequence/SequenceLog.h"
#include "calibserver/dual_robot_sequence/fit/FitFunctions.h"

namespace dualRobot {
namespace {

struct fitCancelled {};

struct fitContext {
  calibGeneral::measurements* set;
  const std::atomic<bool>* cancel;
  uint64_t* evaluations;
};

double cancellableCost(const math::VectorNd& x, void* context) {
  auto* c = static_cast<fitContext*>(context);
  if (c->cancel->load(std::memory_order_acquire)) throw fitCancelled{};
  ++*c->evaluations;
  return calibGeneral::costFunction(x, c->set);
}

// Two cost evaluations per parameter.
void cancellableGradient(const math::VectorNd& x, void* context, math::VectorNd& g) {
  auto* c = static_cast<fitContext*>(context);
  if (c->cancel->load(std::memory_order_acquire)) throw fitCancelled{};
  *c->evaluations += 2 * x.size();
  calibGeneral::costGradient(x, c->set, g);
}

bool sameFactors(const calibUtil::vector<double>& a, const calibUtil::vector<double>& b) {
  if (a.size != b.size) return false;
  for (uint32_t i = 0; i < a.size; ++i) {
    if (std::fabs(a.data[i] - b.data[i]) > 1e-12) return false;
  }
  return true;
}

}  // namespace

int calibrationState::uncertaintyStatus(int status, const math::VectorNd& uncertainties) {
  for (std::size_t i = 0; i < uncertainties.size(); ++i) {
    if (uncertainties[i] > 0.3) return 3;
  }
  return status;
}

void* calibrationState::calculationThreadEntry(void* argument) {
  auto* state = static_cast<calibrationState*>(argument);
  state->calculationRunning.store(true, std::memory_order_release);
  try {
    state->calculationThread();
  } catch (const std::exception& e) {
    state->fitResult = calibGeneral::minimizeResult{};
    logLine("Calibration thread failed: ", e.what(), "\n");
  } catch (...) {
    state->fitResult = calibGeneral::minimizeResult{};
    logLine("Calibration thread failed\n");
  }
  state->calculationStarted.store(true, std::memory_order_release);
  state->calculationRunning.store(false, std::memory_order_release);
  return nullptr;
}

void calibrationState::calculationThread() {
  calculationStarted.store(true, std::memory_order_release);
  logLine("Calibration thread - start\n");
  comm::Log2file out;
  calibGeneral::measuremetsCopy& set = calibrationSet;
  calibGeneral::minimizeResult current;
  totalIterations = 0;
  costEvaluations = 0;

  if (set.empty()) {
    out << "Calibration need more measurements\n";
  } else {
    calibGeneral::measurements::measurementType* first = set.first();
    if (first->getSelectedSize() == 0) {
      // Nothing to fit: the math library refuses the empty matrices.
      throw std::runtime_error("no parameter is selected for the calculation");
    }
    fitContext context{&set, &calculationCancel, &costEvaluations};
    // The vector the parameters are bound to between minimisations, and the
    // start of the running one (bound again if it is interrupted).
    math::VectorNd live;
    auto bindCopy = [&](const math::VectorNd& x) {
      live = x;
      first->setSelectedPtrs(live);
      first->unlinkValues();
    };
    calibUtil::vector<bool> saved = first->getSelections();
    bool inPreFit = false;
    try {
      // Pre-fit of the joint offsets.
      out << "#";
      inPreFit = true;
      first->setPreFitSelections();
      math::VectorNd x0 = first->getSelectedValueList();
      live = x0;
      calibGeneral::minimizeResult pre =
          calibGeneral::bfgsMinimize(x0, 1e-12, 0.5, 1e-8, cancellableCost, cancellableGradient, &context, 1000, 0.5);
      bindCopy(pre.x);
      out << "#";
      first->setSelections(saved);
      inPreFit = false;

      // Robust passes.
      set.lambda = 10.0;
      double previousTotal = 1.0;
      calibUtil::vector<double> previousFactors;
      calibGeneral::minimizeResult best;
      while (true) {
        best = current;
        set.lambda /= 10.0;
        for (int k = 0; k < 20; ++k) {
          out << "#";
          x0 = first->getSelectedValueList();
          live = x0;
          current = calibGeneral::bfgsMinimize(x0, 1e-12, 1.0, 1e-4, cancellableCost, cancellableGradient, &context,
                                               1000, 1.0);
          bindCopy(current.x);
          totalIterations += current.iterations;
          madFactors = calibGeneral::calcMADFactors(set);
          if (sameFactors(madFactors, previousFactors)) break;
          previousFactors = madFactors;
        }
        double total = 0.0;
        for (const auto* m : set.measurementList) total += m->error2();
        if (previousTotal > total) {
          previousTotal = total;
          continue;
        }
        if (best.x.size() == 0) {
          previousTotal = total;
          continue;
        }
        if (total > previousTotal) {
          current = best;
          bindCopy(current.x);
          set.lambda *= 10.0;
        }
        break;
      }
    } catch (...) {
      // Parameters may point into the minimiser's vectors, gone now.
      first->setSelectedPtrs(live);
      first->unlinkValues();
      if (inPreFit) first->setSelections(saved);
      try {
        throw;
      } catch (const fitCancelled&) {
        fitResult = calibGeneral::minimizeResult{};
        logLine("Calibration thread - cancelled\n");
        return;
      }
    }
    fitLambda = set.lambda;

    std::ostringstream report;
    out << "\n";
    out << "I:      " << totalIterations << "\n";
    out << "m:      " << current.cost << "\n";
    out << "MAD factors: " << madFactors << "\n";
    out << "lambda: " << set.lambda << "\n";
    const math::VectorNd u = calibGeneral::calcUncertainties(set, first->sigma);
    current.status = uncertaintyStatus(current.status, u);
    out << "Uncertainties: [ ";
    for (std::size_t i = 0; i < u.size(); ++i) {
      if (i > 0) out << ", ";
      out << u[i];
    }
    out << "]\n";
  }

  fitResult = current;

  std::stringstream models;
  kinematicsCalib::Vk copy1(*robotModel1);
  kinematicsCalib::Vk copy2(*robotModel2);
  copy1.print(models) << "\n";
  copy2.print(models) << "\n";
  baseFrame->print(models) << "\n";
  tcpFrame->print(models) << "\n";
  out.write(models);

  computeAngleOffsets();

  std::stringstream data;
  data << "\nCalibration data[" << set.size() << "]:\n" << errorStatisticsText(set.getErrorVectors()) << "\n";
  data << "Verification data[" << verificationSet.size() << "]:\n"
       << errorStatisticsText(verificationSet.getErrorVectors()) << "\n";
  out.write(data);

  logLine("Calibration thread - end\n");
}

}  // namespace dualRobot
