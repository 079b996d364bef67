#include "driverH5/safety/SafetyTolerances.h"

namespace safety {

void SafetyTolerancesH5::initialise(double f) {
  tcpSpeedTolerance = 0.15;
  forceTolerance = f < 100.0 ? f * 25.0 / 100.0 : 25.0;
  powerTolerance = 0.0;
  momentumToleranceOffset = 2.0;
  jointSpeedTolerance.fill(0.2);
  for (std::size_t j = 0; j < 6; ++j) jointPositionTolerance.setJoint(j, 0.034906585, 0);
  tcpOrientationTolerance = 0.0523598776;
  planeTolerance = 0.001;
  extraTolerance = 0.01;
  momentumToleranceFactor = 0.05;
  elbowSpeedTolerance = 0.1;
  stoppingDistanceTolerance = 0.01;
  stoppingTimeTolerance = 0.01;
}

void SafetyTolerancesH5::clear() { *this = SafetyTolerancesH5(); }

}  // namespace safety
