#pragma once
// safety::PlaneImpactChecker: the watch of the eight trigger planes. Crossing
// a trigger plane puts the arm under the reduced-mode limits. Each control
// cycle the watch predicts, for the elbow and every tool sphere, the time
// until it reaches each trigger plane, marks the planes that are reached or
// that come too close for the arm to slow down to the reduced limits in time,
// and reports whether any plane is marked together with the time left for
// the slowdown. A marked plane is released only in a cycle in which every
// sphere that applies to it is at least 2 s away (moving away counts as
// 100 s), or when its normal is zero.
//
// safety::PositionVelocityConsistencyChecker: the setpoint's joint speeds
// must be explained by the change of its positions since the last target;
// an unexplained speed is reported on the second consecutive cycle.
//
// Both are members of the compliance checker and run on the control thread
// only. Nothing allocates.

#include <cstdint>

#include "driverH5/safety/Setup.h"
#include "driverH5/safety/checks/ComplianceSettings.h"
#include "driverH5/safety/checks/SphereMotion.h"
#include "driverH5/safety/checks/TorqueOverloadCalculatorH5.h"
#include "driverH5/safety/checks/TrajectoryLimiterH5.h"
#include "math/FixedVector.h"
#include "math/Q.h"
#include "vkcontrol/runtime/Setpoint.h"
#include "vkcontrol/configuration/IGeometryConf.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/kinematics/Links.h"

namespace safety {

// The predicted time until a sphere reaches a plane, and the plane's index.
class PlaneImpactTime {
 public:
  static constexpr double kNoImpact = 100.0;

  // No impact foreseen.
  PlaneImpactTime() = default;
  PlaneImpactTime(double time, int32_t planeIndex) : time_(time), planeIndex_(planeIndex) {}
  static PlaneImpactTime reachedAt(int32_t planeIndex) { return PlaneImpactTime(0.0, planeIndex); }

  double getTime() const { return time_; }
  int32_t getPlaneIndex() const { return planeIndex_; }
  bool isNoImpact() const { return time_ >= kNoImpact; }
  bool isImmediate() const { return time_ <= 0.0 || (time_ < 1e-6 && time_ > -1e-6); }
  bool hasPlane() const { return planeIndex_ >= 0; }
  bool operator<(const PlaneImpactTime& other) const { return time_ < other.time_; }

 private:
  double time_ = kNoImpact;
  int32_t planeIndex_ = -1;
};

// What the watch reports for a cycle.
struct TriggerPlaneState {
  bool anyMarked = false;
  // The time available for the slowdown to the reduced limits, seconds; the
  // largest double when no plane is approached.
  double slowdownTime = 0.0;
};

class PlaneImpactChecker {
 public:
  static constexpr unsigned kPlanes = 8;

  // links: the calibrated links the compliance checker refreshes each cycle.
  // Nothing is owned; everything must outlive the watch.
  PlaneImpactChecker(ISafetyCRC& setup, const configuration::IGeometryConf& geometryConf,
                     const kinematics::Links& links);

  // The elbow or a tool sphere that applies to a trigger plane is on or
  // beyond it at q. Reads and changes no marked bit.
  bool isBeyondTriggerPlane(const math::Q& q) const;

  // The cycle's watch for the target (positions, speeds) and the two
  // further motion vectors (accelerations, unscalable accelerations): see
  // the file comment. The slowdown test checks the target against the
  // reduced limits with the trajectory limiter and asks the calculator for
  // the overload of the slowdown; userValue 1 selects the short-slowdown
  // rule instead (a slowdown shorter than 0.4 s marks the plane).
  TriggerPlaneState checkTriggerPlanes(const TrajectoryTarget& target, const math::Vector6d& motionA,
                                       const math::Vector6d& motionB, const DeviceReadings& device,
                                       TrajectoryLimiterH5& limiter, TorqueOverloadCalculatorH5& calculator,
                                       const ComplianceSettings& settings, int32_t userValue);

  // The impact time of a sphere (centre p, radius r, linear velocity v and
  // bias acceleration a) with plane i; marks the plane when it is reached
  // within 0.1 s.
  PlaneImpactTime planeImpactTime(const LimitPlane& plane, int32_t index, const math::Vector3d& p, double r,
                                  const math::Vector3d& v, const math::Vector3d& a);

  uint8_t getMarked() const { return marked; }
  bool isMarked(unsigned index) const { return (marked >> index) & 1u; }

 private:
  ISafetyCRC& setup;
  const configuration::IGeometryConf& geometryConf;
  const kinematics::Links& links;
  uint8_t marked = 0;
};

class PositionVelocityConsistencyChecker {
 public:
  explicit PositionVelocityConsistencyChecker(const math::Vector6d& accelerationLimits)
      : accelerationLimits(accelerationLimits) {}
  explicit PositionVelocityConsistencyChecker(const configuration::IJointConf& jointConf)
      : accelerationLimits(jointConf.getJointMaxAccelerations()) {}

  // True = inconsistent: some joint speed exceeds what the position step
  // since lastQ explains (plus 2.5 a_max dt) for the second cycle in a row.
  // An argument of 1 or 3 turns the check off for the call.
  bool checkForPositionAndVelocityInconsistency(const runtime::Setpoint& setpoint, const math::Vector6d& lastQ,
                                                double dt, int32_t argument);
  int32_t getInconsistentCount() const { return inconsistentCount; }

 private:
  math::Vector6d accelerationLimits;
  int32_t inconsistentCount = 0;
};

}  // namespace safety
