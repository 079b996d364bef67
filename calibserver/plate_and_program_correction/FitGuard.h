#pragma once
// Scope guards of the fits: the parameters of a measurement set are never
// left bound to a vector that goes away, and a temporary selection is
// undone, also when an evaluation throws.

#include "calibserver/dual_robot_sequence/CalibVector.h"
#include "calibserver/kinematic_models/Measurement.h"
#include "math/VectorNd.h"

namespace plateCalib {

using fitMeasurement = calibGeneral::measurement<math::VectorNd>;

// Copies x into the models' own storage: binds a copy, then unlinks.
inline void applyValues(fitMeasurement& first, const math::VectorNd& x) {
  const math::VectorNd copy = x;
  first.setSelectedPtrs(copy);
  first.unlinkValues();
}

// On leaving the scope, binds `values` (which must outlive the guard) and
// unlinks, so the models keep exactly those values.
class bindingGuard {
 public:
  bindingGuard(fitMeasurement& first, const math::VectorNd& values) : first_(first), values_(values) {}
  ~bindingGuard() {
    first_.setSelectedPtrs(values_);
    first_.unlinkValues();
  }
  bindingGuard(const bindingGuard&) = delete;
  bindingGuard& operator=(const bindingGuard&) = delete;

 private:
  fitMeasurement& first_;
  const math::VectorNd& values_;
};

// On leaving the scope, restores the given selection flags.
class selectionGuard {
 public:
  selectionGuard(fitMeasurement& first, const calibUtil::vector<bool>& saved) : first_(first), saved_(saved) {}
  ~selectionGuard() { first_.setSelections(saved_); }
  selectionGuard(const selectionGuard&) = delete;
  selectionGuard& operator=(const selectionGuard&) = delete;

 private:
  fitMeasurement& first_;
  calibUtil::vector<bool> saved_;
};

}  // namespace plateCalib
