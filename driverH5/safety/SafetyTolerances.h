#pragma once
// Margins subtracted from the configured safety limits before they are
// enforced.

#include <array>

#include "math/Q.h"

namespace safety {

class SafetyTolerances {
 public:
  SafetyTolerances() = default;
  virtual ~SafetyTolerances() = default;
  SafetyTolerances(const SafetyTolerances&) = default;
  SafetyTolerances& operator=(const SafetyTolerances&) = default;

  double tcpSpeedTolerance = 0.0;  // rewritten every cycle by the limit-set update
  double forceTolerance = 0.0;
  double powerTolerance = 0.0;
  double momentumToleranceOffset = 0.0;
  std::array<double, 6> jointSpeedTolerance{};
  math::Q jointPositionTolerance;
  double tcpOrientationTolerance = 0.0;
  double planeTolerance = 0.0;
  double extraTolerance = 0.0;  // only reported to clients
};

class SafetyTolerancesH5 : public SafetyTolerances {
 public:
  SafetyTolerancesH5() = default;
  ~SafetyTolerancesH5() override = default;
  SafetyTolerancesH5(const SafetyTolerancesH5&) = default;
  SafetyTolerancesH5& operator=(const SafetyTolerancesH5&) = default;

  // The values of every load of "safety.conf"; F is the smaller maxForce of
  // the normal-mode and reduced-mode sets as read.
  void initialise(double smallerMaxForce);
  // Every margin 0 (a failed load).
  void clear();

  double momentumToleranceFactor = 0.0;
  double elbowSpeedTolerance = 0.0;
  double stoppingDistanceTolerance = 0.0;
  double stoppingTimeTolerance = 0.0;
};

}  // namespace safety
