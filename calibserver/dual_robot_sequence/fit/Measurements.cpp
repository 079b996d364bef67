/*
 * Keeps the measurement lists of owning and non-owning sets and splits one set into calibration
 * and verification parts. The split hands out the same pointers, so the source set must outlive
 * the use of both targets.
 */
#include "calibserver/dual_robot_sequence/fit/Measurements.h"

namespace calibGeneral {

// Tests the flag instead of calling clear(), since a virtual call from a base destructor no longer
// reaches the derived override.
measurements::~measurements() {
  if (!nonOwning) {
    for (measurementType* m : measurementList) delete m;
  }
  measurementList.clear();
  priorList.clear();
}

void measurements::clear() {
  // Taken out of the list first, so that a measurement that throws in its
  // destructor never leaves a deleted pointer behind.
  std::vector<measurementType*> taken;
  taken.swap(measurementList);
  priorList.clear();
  for (measurementType* m : taken) delete m;
}

// An owning set must receive each pointer only once, or it would be deleted twice.
void measurements::addMeasurement(measurementType* m) {
  try {
    measurementList.push_back(m);
  } catch (...) {
    if (!nonOwning) delete m;
    throw;
  }
}

// A null parameter is accepted here; the cost's prior term skips it.
void measurements::addPrior(::calibGeneral::parameter* p, double target) {
  prior entry;
  entry.parameter = p;
  entry.target = target;
  priorList.push_back(entry);
}

void measurements::distribute(unsigned calibrationBlock, measuremetsCopy& calibrationSet, unsigned verificationBlock,
                              measuremetsCopy& verificationSet) const {
  // The source is read from a copy of its list: a target may be this set.
  const std::vector<measurementType*> source = measurementList;
  calibrationSet.clear();
  verificationSet.clear();
  bool calibrating = true;
  unsigned calibrationCount = 0;
  unsigned verificationCount = 0;
  for (measurementType* m : source) {
    if (calibrating) {
      calibrationSet.addMeasurement(m);
      ++calibrationCount;
      // The test runs after the count and uses >, so with blocks 2 and 1, eight measurements put
      // indices 0-2 and 4-6 into calibration, 3 and 7 into verification.
      if (calibrationCount > calibrationBlock) {
        calibrating = false;
        verificationCount = 0;
      }
    } else {
      verificationSet.addMeasurement(m);
      ++verificationCount;
      if (verificationCount >= verificationBlock) {
        calibrating = true;
        calibrationCount = 0;
      }
    }
  }
}

// Element i belongs to measurementList[i]; calcMADFactors relies on this when it assigns the
// weights.
calibUtil::vector<calibUtil::vector<double>> measurements::getErrorVectors() const {
  calibUtil::vector<calibUtil::vector<double>> vectors(static_cast<uint32_t>(measurementList.size()));
  for (uint32_t i = 0; i < vectors.size; ++i) vectors.data[i] = measurementList[i]->errorVector();
  return vectors;
}

measuremetsCopy::~measuremetsCopy() {
  measurementList.clear();
  priorList.clear();
}

void measuremetsCopy::clear() {
  measurementList.clear();
  priorList.clear();
}

}  // namespace calibGeneral
