#pragma once
// The path planner of pathj: turns a list of joint positions with blend
// radii into joint samples one control period apart.
//
// The path is planned one stretch at a time. A blend planning covers, for
// the point P[i] it runs towards, the straight part of P[i-1] -> P[i] that
// lies between the previous blend and the blend around P[i], then that
// blend; the final planning covers the straight part from the last blend to
// the last point. A straight part moves all joints in proportion along the
// segment (path parameter s, trapezoidal in s); a blend moves each joint on
// its own profile from the blend-in point on the incoming segment to the
// blend-out point on the outgoing segment, all joints taking the same time.
// Every blend ends at rest at its blend-out point.
//
// All plannings lie on one time grid of the control period: a planning's
// first sample lies gridOffset after its start, and the first sample of the
// next planning one period after the last sample of this one.
//
// Samples are evaluated on demand from the planning's closed form, so a
// planning needs no buffer however long it is (a slow scale can make a
// straight part last millions of cycles) and the sample count and the
// samples can never disagree. A planning whose duration is not finite or
// whose sample count does not fit 32 bits is refused with a runtime
// exception.
//
// A joint that enters the blend moving keeps its entry speed up to a switch
// time and changes to its exit speed in one ramp centred on it (the switch
// time chosen so that the joint arrives at the blend-out point), when such
// a single ramp fits into the blend. Otherwise, and for a joint at rest at
// both ends of the blend that has to move within it (a joint idle on the
// incoming segment and moving on the outgoing one), the joint runs ramp -
// plateau - ramp: from its entry speed with the blend acceleration to a
// plateau speed, then to its exit speed so that it arrives at the blend-out
// point exactly at the blend's end; the plateau speed is solved by
// bisection. The blend time is the longest of the joints' times: a joint
// moving at an end of the blend takes the time in which it keeps that speed
// and changes it in one ramp, unless that is more than
// kLongestKeptSpeedStretch times as long as stopping, making its move from
// rest to rest and ramping to its exit speed would take: then it takes the
// latter (so a joint that enters the blend barely moving cannot stretch the
// blend to its move over that speed, while every other blend keeps the
// time of its kept speeds). The blend time is never shorter than the
// shortest time in which each joint can make its move within its speed and
// acceleration limits.
//
// Runs in the runtime thread; allocates nothing.

#include <array>
#include <cstdint>
#include <vector>

#include "math/FixedVector.h"

namespace builtin {

struct PathjSample {
  math::Vector6d positions;
  math::Vector6d speeds;
  math::Vector6d accelerations;
};

class PathjPlanner {
 public:
  // Joint components below this count as not moving.
  static constexpr double kEpsilon = 1e-4;
  // The fraction of a segment a blend takes at most.
  static constexpr double kLargestBlendFraction = 0.4999;
  // A joint keeps its end speed through a blend unless that takes more than
  // this many times as long as stopping and going (an order of magnitude:
  // a speed too small for the way the joint makes inside the blend).
  static constexpr double kLongestKeptSpeedStretch = 10.0;

  struct Limits {
    math::Vector6d speed;
    // The five acceleration sets: 0 accelerating on a straight part, 1
    // decelerating on it, 2 the blend's deceleration, 3 the blend's
    // acceleration, 4 the next blend's acceleration.
    std::array<math::Vector6d, 5> acceleration;
  };

  // Per-call reset: the first planning starts from rest at start, at time
  // 0, with grid offset 0.
  void reset(const math::Vector6d& start, const Limits& limits, double period);

  // Plans for point i (1 <= i <= n-2) of the path with blend radius b at
  // P[i] and the next blend radius bNext.
  void planBlendPart(const std::vector<math::Vector6d>& points, std::uint32_t i, double b, double bNext);
  // Plans the last straight part along the segment vector to the last
  // point, ending at rest.
  void planFinalPart(const math::Vector6d& segment);

  // Sample k of the current planning (0 <= k <= getLastSampleIndex(); k is
  // clamped into that range).
  PathjSample sample(std::int32_t k) const;
  std::int32_t getLastSampleIndex() const { return lastSampleIndex_; }

  static double blendFraction(const math::Vector6d& vector, double radius);
  static math::Vector6d adjustViaPoint(const math::Vector6d& inPoint, const math::Vector6d& via,
                                       const math::Vector6d& outPoint);

  // Inspection.
  double getGridOffset() const { return gridOffset_; }
  double getPartStartTime() const { return partStartTime_; }
  double getStraightDuration() const { return straightDuration_; }
  double getBlendDuration() const { return blendDuration_; }
  double getBlendEntrySpeed() const { return blendEntrySpeed_; }
  double getCruiseSpeed() const { return cruiseSpeed_; }
  double getEntrySpeed() const { return entrySpeed_; }
  double getPreviousBlendOutFraction() const { return previousBlendOutFraction_; }
  const math::Vector6d& getBlendInPoint() const { return blendInPoint_; }
  const math::Vector6d& getBlendOutPoint() const { return blendOutPoint_; }
  const math::Vector6d& getStraightStartPoint() const { return straightStartPoint_; }
  // The time of sample k on the grid's clock.
  double sampleTime(std::int32_t k) const;

 private:
  struct JointBlend {
    double x1 = 0.0;       // blend-in position
    double vA = 0.0;       // entry speed
    double vB = 0.0;       // exit speed
    double vp = 0.0;       // plateau speed
    double rho1 = 0.0;     // first ramp's acceleration
    double t1 = 0.0;       // first ramp's duration
    double rho3 = 0.0;     // last ramp's acceleration
    double t3 = 0.0;       // last ramp's duration
    // The single ramp: entry speed up to tc - t1, the ramp through the
    // middle speed vm at the switch offset tc (position xs there), exit
    // speed from tc + t3 on, with acceleration rho1.
    bool singleRamp = false;
    double tc = 0.0;
    double vm = 0.0;
    double xs = 0.0;
  };

  void signedAccelerationLimits(const math::Vector6d& A, const math::Vector6d& B, const math::Vector6d& C);
  void straightLimits(const math::Vector6d& A);
  void straightProfile(double L, double s0, double s1);
  double computeBlendDuration() const;
  // The time of a joint's blend move d from speed vA to speed vB that first
  // stops (acceleration a), goes from rest to rest within vmax, and then
  // ramps to vB: a move every joint can make, however slow its end speeds.
  static double stopAndGoTime(double vA, double vB, double d, double a, double vmax);
  void shapeBlend();
  // Shapes joint j as a single ramp; false when no single ramp fits.
  bool shapeSingleRamp(unsigned j, JointBlend& b) const;
  static void singleRampSample(const JointBlend& b, double tb, double& position, double& speed,
                               double& acceleration);
  // The sample count of a planning of the given length after the grid
  // offset; throws for a planning that is not finite or too long.
  std::int32_t sampleCount(double length) const;
  void straightSample(double tau, PathjSample& out) const;
  void blendSample(double tau, PathjSample& out) const;

  Limits limits_;
  double period_ = 0.002;
  bool blendPlanning_ = false;

  math::Vector6d incoming_, outgoing_, after_;
  math::Vector6d accelIn_, decelIn_, blendDecel_, nextBlendDecel_, blendAccel_, nextBlendAccel_;
  double blendInFraction_ = 0.0, blendOutFraction_ = 0.0;
  double nextBlendInFraction_ = 0.0, nextBlendOutFraction_ = 0.0;
  double previousBlendOutFraction_ = 0.0;
  math::Vector6d blendInPoint_, blendOutPoint_, adjustedViaPoint_;
  math::Vector6d nextBlendInPoint_, nextBlendOutPoint_, nextAdjustedViaPoint_;
  double maxPathSpeed_ = 0.0, pathAcceleration_ = 0.0, pathDeceleration_ = 0.0;
  double cruiseSpeed_ = 0.0, entrySpeed_ = 0.0, blendEntrySpeed_ = 0.0, blendExitSpeed_ = 0.0;
  double partStartTime_ = 0.0, straightDuration_ = 0.0, decelerationTime_ = 0.0;
  double blendDuration_ = 0.0, gridOffset_ = 0.0;
  // The grid offset of the current planning (its first sample's time after
  // its start); gridOffset_ is already the next planning's.
  double planningOffset_ = 0.0;
  math::Vector6d straightStartPoint_;
  // The current planning's straight part: its start point and direction.
  math::Vector6d straightFrom_, straightDirection_;
  double straightEntry_ = 0.0;
  math::Vector6d jointEntrySpeeds_, jointExitSpeeds_;
  std::array<JointBlend, 6> jointBlends_{};
  std::int32_t lastSampleIndex_ = 0;
};

}  // namespace builtin
