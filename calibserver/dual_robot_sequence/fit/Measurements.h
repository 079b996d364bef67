#pragma once
// A measurement set: the measurements a fit explains, in the order they were
// added, a list of priors that pull single parameters towards given values,
// and lambda, the weight of the prior term in the cost. All measurements of
// a set refer to the same robot and frame models; every operation that binds
// parameters does it through the first measurement, for the whole set.
//
// An owning set (measurements) deletes its measurements when it is cleared
// or destroyed; a measuremetsCopy refers to measurements owned by another set
// and never deletes one. Priors never own their parameters.

#include <cstdint>
#include <vector>

#include "calibserver/dual_robot_sequence/CalibVector.h"
#include "calibserver/kinematic_models/Measurement.h"
#include "calibserver/kinematic_models/Parameter.h"
#include "math/VectorNd.h"

namespace calibGeneral {

// Pulls `parameter` towards `target`; the cost divides the squared
// deviation by the parameter's tolerance (tolerance 0: no pull).
struct prior {
  ::calibGeneral::parameter* parameter = nullptr;  // not owned
  double target = 0.0;
};

class measuremetsCopy;

class measurements {
 public:
  using measurementType = measurement<math::VectorNd>;

  measurements() = default;
  measurements(const measurements&) = delete;
  measurements& operator=(const measurements&) = delete;
  virtual ~measurements();

  // Owning: deletes every measurement; both lists become empty.
  virtual void clear();

  // Appends at the end; an owning set takes ownership (also when appending
  // fails, the measurement is then deleted).
  void addMeasurement(measurementType* m);
  void addPrior(::calibGeneral::parameter* p, double target);

  // Empties both targets (measurements and priors; nothing is deleted), then
  // cuts this set into repeating runs of (calibrationBlock + 1) measurements
  // for the calibration set followed by max(1, verificationBlock) for the
  // verification set. Priors are not carried over.
  void distribute(unsigned calibrationBlock, measuremetsCopy& calibrationSet, unsigned verificationBlock,
                  measuremetsCopy& verificationSet) const;

  // One copy of each measurement's stored-data error vector, in list order.
  calibUtil::vector<calibUtil::vector<double>> getErrorVectors() const;

  bool empty() const { return measurementList.empty(); }
  std::size_t size() const { return measurementList.size(); }
  // The first measurement, through which the set binds; std::out_of_range
  // for an empty set.
  measurementType* first() const { return measurementList.at(0); }

  std::vector<measurementType*> measurementList;
  std::vector<prior> priorList;
  double lambda = 0.0;

 protected:
  explicit measurements(bool nonOwning_) : nonOwning(nonOwning_) {}

  bool nonOwning = false;
};

class measuremetsCopy : public measurements {
 public:
  measuremetsCopy() : measurements(true) {}
  // Empties both lists; the measurements stay with their owner.
  ~measuremetsCopy() override;
  void clear() override;
};

}  // namespace calibGeneral
