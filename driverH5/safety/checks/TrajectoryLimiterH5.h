#pragma once
// safety::TrajectoryLimiterH5: the time scale of the commanded motion. Each
// 2 ms cycle the motion builtins advance their trajectories by the cycle time
// times the scale the limiter keeps as its current result; the limiter finds
// the largest scale at which the target keeps every speed-like limit of the
// active limit set and reports which limit binds.
//
// This file holds the limiter's result bookkeeping (current and secondary
// results, the remembered scales, the limiting flag, the held prevention
// limit and the bounded decrease), the scale rules of the single limits (the
// speed-reduction curves of the torque-overload candidates, the joint speed
// table and its scale, the Cartesian (sphere and elbow) speed scale, the
// momentum and the external-axis speed scale) and the per-cycle chain that
// combines them: checkTrajectory, the torque and power search and the
// smooth transition between limit sets. Candidates are combined with
// KeepLeast, so of equal scales the one examined first is reported.
//
// Used on the control thread only; nothing allocates.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "driverH5/safety/SafetyLimits.h"
#include "driverH5/safety/checks/ComplianceResult.h"
#include "driverH5/safety/checks/ComplianceSettings.h"
#include "driverH5/safety/checks/ForceLimitationH5.h"
#include "driverH5/safety/checks/Interval.h"
#include "driverH5/safety/checks/LoadParameterTables.h"
#include "driverH5/safety/checks/MotionRecord.h"
#include "driverH5/safety/checks/ProtectiveStopPreventerH5.h"
#include "driverH5/safety/checks/SmoothTransitionHandler.h"
#include "driverH5/safety/checks/SafetyKinematicState.h"
#include "driverH5/safety/checks/StoppingTime.h"
#include "driverH5/safety/checks/TorqueOverloadCalculatorH5.h"
#include "driverH5/safety/checks/TorquePowerSearch.h"
#include "math/FixedVector.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/configuration/ILinkConf.h"
#include "vkcontrol/configuration/PayloadData.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/kinematics/Links.h"

namespace dev {
class IRobotDevice;
}
namespace kinematics {
class Dynamics;
}

namespace safety {

class ISafetyCRC;

// Reason codes the limiter reports.
namespace reason {
inline constexpr int32_t kZeroRequest = 0;
inline constexpr int32_t kNone = 1;
inline constexpr int32_t kMomentum = 5;
inline constexpr int32_t kStopWithinStoppingTime = 6;
inline constexpr int32_t kStopWithinStoppingDistance = 7;
inline constexpr int32_t kToolSpeed = 8;
inline constexpr int32_t kElbowSpeed = 9;
inline constexpr int32_t kJointSpeedNearBase = 10;
inline constexpr int32_t kSafetyApiStoppingDistance = 12;
inline constexpr int32_t kAxisSpeed = 14;
inline constexpr int32_t kPreventionCruise = 53;
inline constexpr int32_t kPowerPinned = 59;
inline constexpr int32_t kToolWrench = 13;
inline constexpr int32_t kOnePercentBand = 56;
inline constexpr int32_t kHeldPrevention = 54;
inline constexpr int32_t kReducedNearSphere = 55;
inline constexpr int32_t kBoundedDecrease = 58;
}  // namespace reason

// One row of the joint speed table: the item reported (a joint, or 6 for
// none), the reason and the speed limit.
struct SpeedTableRow {
  int32_t index = 6;
  int32_t reason = reason::kNone;
  double limit = 0.0;
};
using SpeedTable = std::array<SpeedTableRow, 6>;

// How strongly an overload o (1 = at the limit) slows the motion for curve
// type 1 to 12; -1 for any other type. Types 6 and 7 are continued
// monotonically past their domains (type 6 stays at 2 from c = 2 on, type 7
// is infinite from c = 3 on, so the candidate scale becomes 0): a large
// overload must never give a NaN or negative value that leaves the motion
// unlimited.
double speedReductionCurve(double overload, int32_t type);

// The candidate of an overload o of the worst joint (source code) during a
// stop: the default when o <= 0; else the scale max(a, 0.001) / curve(o) with
// the stop's reason and the code as index (0 for curve type 0), the default
// when that is at least 1. An overload without a number gives scale 0.
ComplianceResult overloadCandidate(double overload, int32_t code, double a, int32_t stopReason, int32_t curveType);

// The torque-overload candidate of a stop: with a = s / x (s the current
// scale, x the requested one) the speeds v = scalable a + unscalable, the
// overload of a stop to rest from v within stop's time, and
// overloadCandidate of it. A stop time of at most 1e-6 with v not zero is no
// time to stop in at all: (0, stop's reason, -1) without asking the
// calculator (whose deceleration would divide by that time).
ComplianceResult torqueOverloadScale(const math::Q& positions, const math::Vector6d& scalable,
                                     const math::Vector6d& unscalable, TorqueOverloadCalculatorH5& calculator,
                                     const StoppingTime& stop, double s, double x, int32_t curveType, bool torqueOnly,
                                     bool relaxed);

// Every row (6, reason 1, the limit set's joint speed limit).
SpeedTable plainSpeedTable(const SafetyLimits& limits);
// 0.5 + 0.5 d / 0.2 for a point within 0.2 m of joint j's axis (the z axis
// of the frame after joint j of q; the base frame for j = 0), else 1.
double axisProximityFactor(const math::Q& q, const math::Vector3d& point, int j, const kinematics::Links& links);
// Speed-table mode 1: rows (6, 10, |limit|); when the elbow or the TCP force
// limit is at most 250 N, the base and shoulder rows are reduced near each
// tool sphere and near the elbow (reason 55, the joint as index).
SpeedTable jointSpeedLimitsNearBase(const SafetyLimitsH5& limits, const math::Q& q, const SafetyKinematicState& state,
                                    const kinematics::Links& links);

// Speed-table modes 2 and 3: rows (6, 1, |limit|); when the elbow or the TCP
// force limit is at most 250 N, the base and shoulder rows are lowered by the
// force speed factor of their joint (reason 55, the joint as index). The
// factor runs linearly from forceFloor at a torque limit equal to the
// joint's window minimum to 1 at forceRampEnd, with the joint's torque limit
// from the force limitation for the measured positions and speeds and only
// that joint's torque window. A missing forceRampEnd or forceFloor throws
// std::bad_optional_access, which the cycle turns into a protective stop.
SpeedTable jointSpeedLimitsByForce(const SafetyLimitsH5& limits, const ComplianceSettings& settings,
                                   const ForceLimitationH5& forceLimitation, const configuration::IJointConf& jointConf,
                                   const math::Q& measuredQ, const math::Vector6d& measuredQd,
                                   const SafetySpheres& spheres);

// The highest scale at which the trajectory's own joint accelerations qdd
// (at time scale 1) stay within aMax: 1 where every joint's is, else
// s^2 |qdd_i| <= aMax_i (1 - T / 50 ms), one cycle's growth of an
// acceleration ramp kept in hand; joints whose acceleration or limit has no number, or a
// limit not above 0, are left to the other checks. The acceleration
// interval keeps only the step of one cycle; a trajectory that asks more of
// a joint than its limit for several cycles is run slower from its first
// such cycle, while the scale can still be lowered. previous: the
// accelerations of the cycle before; where the two differ by no more than
// an acceleration ramped to the limit in 50 ms changes in one cycle, the
// next cycle's, continued from them, counts where it is larger (the next
// advance runs at the scale chosen now).
double trajectoryAccelerationCap(const math::Vector6d& qdd, const math::Vector6d& previous,
                                 const math::Vector6d& aMax);

// The scale s in [0, 1] whose speeds u + s qd (qd scalable, u unscalable)
// change the last commanded speeds w by the least, measured as the largest
// excess over the joints of |u + s qd - w| over a_max dt (in rad/s; 0 or
// below where s is within every joint's limit), that excess, and the run
// [lower, upper] of scales whose excess is as small to rounding (the
// whole [0, 1] where the scale does not change it). Where the joints'
// acceleration intervals have no scale in common (one joint needs the
// scale to rise, another to fall, or the trajectory asks one for more than
// its limit at every scale), these are the scales that break the limits
// least; joints whose speeds or limit have no number are left out.
struct AccelerationExcess {
  double scale = 1.0;
  double excess = 0.0;
  double lower = 0.0;
  double upper = 1.0;
};
AccelerationExcess leastAccelerationExcess(const math::Vector6d& qd, const math::Vector6d& u,
                                           const math::Vector6d& w, const math::Vector6d& aMax, double dt);
// The largest of the joints' excesses at scale s (minus infinity where no
// joint has numbers).
double accelerationExcessAt(const math::Vector6d& qd, const math::Vector6d& u, const math::Vector6d& w,
                                 const math::Vector6d& aMax, double dt, double s);

// The largest s in [0, 1] with |qd_i s + u_i| <= limit_i for every joint (qd
// scalable, u unscalable speeds); failure(1, ...) of the row that no scale
// satisfies, and of the first row whose speed or limit is NaN.
ComplianceResult jointSpeedScale(const math::Vector6d& qd, const math::Vector6d& u, const SpeedTable& table);

// The largest s in [0, 1] with |B + s A| <= r (A from the scalable, B from
// the unscalable speeds); failure(2, reason) when none exists or a component
// of A or B, or r, is NaN. More than two line-sphere solutions throw
// std::out_of_range.
ComplianceResult cartesianSpeedScale(const math::Vector3d& a, const math::Vector3d& b, double r, int32_t reason);

// The largest s in [0, 1] at which the arm's momentum (links and payload,
// kg m/s) stays within the limit set's maximum: with no unscalable speeds
// the sum of the bodies' momentum magnitudes for the step q -> q + qd dt,
// scaled down (reason 5) when above; otherwise the vector sum P_u + s P_s
// solved as the Cartesian speeds are, failure(3, 5) when none exists. A
// momentum or a limit without a number is failure(3, 5).
ComplianceResult momentumScale(const configuration::ILinkConf& linkConf,
                               const configuration::RobotKinematicModel& model, const math::Q& q,
                               const math::Vector6d& qd, const math::Vector6d& u, double dt,
                               const configuration::PayloadData& payload, const SafetyLimits& limits);

// (|limit_i / speed_i|, 14) per axis, the least kept; a candidate above 1
// never replaces the default, nor does 0 / 0 (a still axis with a zero
// limit). An axis whose speed or limit is NaN gives (0, 14).
ComplianceResult axisGroupSpeedScale(const std::array<double, 6>& speeds, const std::array<double, 6>& limits,
                                     unsigned count);

// The commanded target as the limiter reads it: the target positions, the
// scalable speeds (already multiplied by the requested time scale), the
// unscalable speeds added on top (tracking and the like), the two further
// vectors of the torque and power search (the target's accelerations and
// the unscalable accelerations), the motion-kind code, the preventer's flag
// and the motion state (the prevention step runs only in state 2).
struct TrajectoryTarget {
  math::Q positions;
  math::Vector6d scalableSpeeds;
  math::Vector6d unscalableSpeeds;
  math::Vector6d accelerations;
  math::Vector6d unscalableAccelerations;
  int32_t motionKind = 0;
  bool preventerFlag = false;
  int32_t motionState = 0;
  // The external axes' commanded positions, speeds and accelerations, by
  // axis index (the computed target's external-axis block): at time scale 1
  // for the limiter, which scales them itself; as they run (speeds x s,
  // accelerations x s^2) for the position-limit check.
  std::array<double, 6> axisPositions{};
  std::array<double, 6> axisSpeeds{};
  std::array<double, 6> axisAccelerations{};
};

// What one check reads of the robot device, gathered once per check so that
// the checks themselves need only plain values: the measured joint
// positions and speeds, the TCP transform, the payload, the external axes'
// speeds and speed limits, and whether the stopping distance requested over
// the safety API applies.
struct DeviceReadings {
  math::Q actualPositions;
  math::Vector6d actualSpeeds;
  math::Transform3d tcp;
  configuration::PayloadData payload;
  std::array<double, 6> axisSpeeds{};
  std::array<double, 6> axisLimits{};
  unsigned axisCount = 0;
  bool safetyApiStoppingDistance = false;
  // The last commanded joint positions and speeds, the applied TCP wrench,
  // the stop state, the safety mode and the device's time stamp (us).
  math::Q commandedPositions;
  math::Vector6d commandedSpeeds;
  math::Vector6d appliedTcpWrench;
  bool stopped = false;
  bool protectiveStopped = false;
  int32_t safetyMode = 1;
  uint64_t timestampUs = 0;

  // The readings of a device; safetyApiStoppingDistance is left false (the
  // limiter sets it from its setup).
  static DeviceReadings read(dev::IRobotDevice& device);
};

// The scales at which the flange wrench W0 + s W1 + s^2 W2, in the frame of
// the limit, keeps its s^2 part within half the limits and the whole within
// the limits, component by component; tagged 13.
Interval toolWrenchInterval(const ToolWrenchLimit& limit, const WrenchDecomposition& wrench);

// The scales at which the torques T0 + s T1 + s^2 T2 respect a torque
// model around the present torques x (payload mass m), tagged with the
// reason; the untagged [0, 1] for a model that is absent or disabled.
Interval torqueModelInterval(const TorqueModel& model, const QuadraticBand6& torques, const math::Vector6d& x,
                             double m, int32_t reason);

// The 1 % band: the scales at which the quadratic torque part Q s^2 stays
// within upper_i = max(0.01 L_i, (L_i - S_i) h) and lower_i =
// min(-0.01 L_i, (-L_i - S_i) h) (S the constant part, h the band factor),
// tagged 56: the dynamic torque always keeps at least 1 % of the limit.
Interval onePercentBandInterval(const math::Vector6d& limits, const math::Vector6d& constant,
                                const math::Vector6d& quadratic, double factor);

// Motion-kind codes for which speed-table mode 2 uses the limits by force.
bool isParameterSetMotionKind(int32_t motionKind);

class TrajectoryLimiterH5 {
 public:
  // The cycles per second of the control period (safety::kControlPeriod).
  static constexpr uint64_t kControlFrequency = 500;
  static_assert(static_cast<double>(kControlFrequency) * kControlPeriod == 1.0);

  // A limiter without its collaborators: only the result bookkeeping and the
  // scale rules that need none may be used.
  TrajectoryLimiterH5();
  // Every pointer is kept, not owned, and must outlive the limiter. setup
  // may be null: the safety-API stopping distance then never applies.
  TrajectoryLimiterH5(kinematics::Dynamics* dynamics, const PowerModelParameters& powerModel,
                      const configuration::IJointConf* jointConf, const configuration::ILinkConf* linkMasses,
                      const SafetyKinematicState* kinematicState,
                      const configuration::RobotKinematicModel* kinematicModel, ISafetyCRC* setup,
                      const ComplianceSettings& settings, const ForceLimitationH5* forceLimitation);
  virtual ~TrajectoryLimiterH5() = default;
  TrajectoryLimiterH5(const TrajectoryLimiterH5&) = delete;
  TrajectoryLimiterH5& operator=(const TrajectoryLimiterH5&) = delete;

  const ComplianceResult& getTimeScale() const { return timeScale; }
  const ComplianceResult& getSecondaryTimeScale() const { return secondaryTimeScale; }
  // Negative scales, and scales without a number, store 0 with their tags;
  // a scale above 1 stores (1.0, reason 1) and keeps the secondary result; a
  // scale of exactly 1.0 stores the default result. Out-of-range values are
  // logged as warnings.
  void setTimeScale(const ComplianceResult& first, const ComplianceResult& second);
  void updateLimitingFlag(const ComplianceResult& result) { limitingFlag = result.isLimiting(); }
  bool wasLimiting() const { return limitingFlag; }
  // scaleBeforeLast = lastScale; lastScale = the current scale.
  void rememberTimeScale();
  // A new control cycle: the momentum checks kept from the last one are
  // dropped (the calibration they read may have changed since).
  void beginCycle() { momentumMemo = {}; }
  double getLastScale() const { return lastScale; }
  double getScaleBeforeLast() const { return scaleBeforeLast; }

  // Keeps a prevention limit (reason 52 or 53) alive while the motion code
  // is one of 73, 74, 76, 77; motion type 5 clears it.
  virtual ComplianceResult holdPreventionLimit(const MotionRecord& motion, const ComplianceResult& r);
  bool isHoldActive() const { return holdActive; }
  const ComplianceResult& getHeldResult() const { return heldResult; }

  // q: the torque and power search's result; r: the result of the speed-like
  // limits; s: the current scale; maxStoppingTime: of the active limit set.
  // A decrease that the search does not need is spread over at least
  // min(T, 0.5) s (reason 58, bit 512 added).
  static ComplianceResult limitScaleDecrease(const ComplianceResult& q, const ComplianceResult& r, double s,
                                             double maxStoppingTime);

  const Interval& getTorquePowerInterval() const { return torquePowerInterval; }
  void setTorquePowerInterval(const Interval& interval) { torquePowerInterval = interval; }

  // The stopping time within which the arm must be able to stop for the
  // stopping distances: with the recent scaled speeds v = qd (the mean of
  // the last two scales over x), e' the largest elbow or sphere-centre speed
  // for v (at least 0.01 m/s), l = 2 D f / e' and g = 2 E / e' - F: (g, 12)
  // at least 0.024 s when the safety-API distance applies and g <= l, else
  // (l, 7).
  StoppingTime stoppingTimeFromDistances(double f, const math::Vector6d& qd, double d, float e, float responseTime,
                                         double x, bool safetyApiApplies) const;

  // One cycle's check of the speed-like limits for the target at the
  // requested scale x; the returned scale is relative to x. Candidates in
  // order (ties keep the first): the torque overload of a stop within the
  // stopping time, the joint speed rows, momentum, the tool spheres, the
  // elbow; the preventer's overload candidate and the external axes replace
  // that only when strictly smaller; then the prevention's cruise scale.
  // Speed-table modes 2 and 3 need the force limitation and the joint
  // configuration; a limiter built without them uses the plain table. A
  // limiter built without its collaborators throws std::logic_error.
  ComplianceResult checkTrajectory(const TrajectoryTarget& target, const MotionRecord& preventerState, double x,
                                   const DeviceReadings& device, const SafetyLimitsH5& limits,
                                   TorqueOverloadCalculatorH5& torqueCalculator, const ComplianceSettings& settings,
                                   bool runTransition, bool runPrevention, int32_t curveType, bool torqueOnly);
  ComplianceResult checkTrajectory(const TrajectoryTarget& target, const MotionRecord& preventerState, double x,
                                   dev::IRobotDevice& device, const SafetyLimitsH5& limits,
                                   TorqueOverloadCalculatorH5& torqueCalculator, const ComplianceSettings& settings,
                                   bool runTransition, bool runPrevention, int32_t curveType, bool torqueOnly);

  // The compliance checker's main check: the speed-like limits, their hold,
  // the torque and power search and the smooth transition between limit
  // sets. first: the result of the speed-like limits relative to x; second:
  // the absolute scale to use.
  std::pair<ComplianceResult, ComplianceResult> computeTimeScale(
      const TrajectoryTarget& target, const MotionRecord& preventerState, double x, const DeviceReadings& device,
      const SafetyLimitsH5& limits, const SafetyLimitsH5& reducedLimits, const SafetyLimitsH5& normalLimits,
      const ComplianceSettings& settings, const std::optional<ToolWrenchLimit>& toolWrenchLimit,
      const LoadParameterSet& loadParameters, TorqueOverloadCalculatorH5& torqueCalculator,
      const LoadParameterTables& loadTables);

  // t: the limits' own result during a transition; q: the search's result.
  ComplianceResult applySmoothTransition(const ComplianceResult& t, const ComplianceResult& q,
                                         const TrajectoryTarget& target, const MotionRecord& preventerState, double x,
                                         const DeviceReadings& device, const SafetyLimitsH5& reducedLimits,
                                         const SafetyLimitsH5& normalLimits, TorqueOverloadCalculatorH5& torqueCalculator,
                                         const ComplianceSettings& settings);

  // The torque and power search for the scaled result r and the held
  // result, then the decrease bounded by limitScaleDecrease.
  virtual ComplianceResult limitByTorqueAndPower(const TrajectoryTarget& target, const ComplianceResult& r,
                                                 const ComplianceResult& heldResult, double x,
                                                 const DeviceReadings& device, const SafetyLimitsH5& limits,
                                                 const ComplianceSettings& settings,
                                                 const std::optional<ToolWrenchLimit>& toolWrenchLimit,
                                                 const LoadParameterSet& loadParameters,
                                                 TorqueOverloadCalculatorH5& torqueCalculator,
                                                 const LoadParameterTables& loadTables);

  // The search itself, at the current scale s: the acceleration (3), power
  // (4), external-axis (15), torque-band (2), 1 % band (56), torque-model
  // (50, 51), tool-wrench (13) and load (63) intervals; the combined
  // interval is stored as the torque-power interval. A power limit that no
  // scale meets pins the scale at s (reason 59). The limit set's type and
  // the time of its change feed the reset flag.
  ComplianceResult computeTorqueAndPowerScale(const TrajectoryTarget& target, const ComplianceResult& r,
                                              const ComplianceResult& heldResult, const DeviceReadings& device,
                                              const SafetyLimitsH5& limits, const ComplianceSettings& settings,
                                              const std::optional<ToolWrenchLimit>& toolWrenchLimit,
                                              const LoadParameterSet& loadParameters,
                                              TorqueOverloadCalculatorH5& torqueCalculator,
                                              const LoadParameterTables& loadTables, double s);
  int32_t getLimitSetType() const { return limitSetType; }
  uint64_t getLimitSetChangeTime() const { return limitSetChangeTime; }

  SmoothTransitionHandler& getSmoothTransition() { return *smoothTransition; }
  const std::shared_ptr<SmoothTransitionHandler>& getSmoothTransitionHandler() const { return smoothTransition; }
  ProtectiveStopPreventerH5& getPreventer() { return preventer; }
  const SafetyKinematicState* getKinematicState() const { return kinematicState; }
  // The setup's safety-API limits of this cycle carry a requested stopping
  // distance.
  bool safetyApiStoppingDistanceApplies() const;
  // The last search found the configured power limit exceeded at every
  // scale, 0 included (the motion that the time scale does not slow draws
  // more than it): the checker stops the arm.
  bool isPowerLimitUnmeetable() const { return powerUnmeetable; }
  // The active set's power limit allows no power at all: every motion is
  // held (as the last search found).
  bool isHeldByZeroPower() const { return zeroPowerReported; }

  // The scale that keeps every tool sphere's and the elbow's speed within
  // the limits, at positions q with scalable and unscalable joint speeds
  // (the Jacobians at q).
  ComplianceResult toolAndElbowSpeedScale(const math::Q& q, const math::Vector6d& scalable,
                                          const math::Vector6d& unscalable, const SafetyLimitsH5& limits) const;

 private:
  // More than a second since the limit set's type changed, a normal,
  // reduced or recovery safety mode whose set is the active one, a running
  // motion, and a combined interval above p.
  bool resetFlagHolds(const DeviceReadings& device, const SafetyLimitsH5& limits, const TrajectoryTarget& target,
                      const CombinedInterval& combined, const ComplianceResult& p) const;

  std::shared_ptr<SmoothTransitionHandler> smoothTransition;
  ProtectiveStopPreventerH5 preventer;
  PowerModelParameters powerModel;
  kinematics::Dynamics* dynamics = nullptr;
  const configuration::IJointConf* jointConf = nullptr;
  const configuration::ILinkConf* linkMasses = nullptr;
  const SafetyKinematicState* kinematicState = nullptr;
  const configuration::RobotKinematicModel* kinematicModel = nullptr;
  ISafetyCRC* setup = nullptr;
  const ForceLimitationH5* forceLimitation = nullptr;
  Interval torquePowerInterval;
  // The target's joint accelerations of the last search (none after a
  // cycle without one).
  math::Vector6d lastAccelerations;
  ComplianceResult timeScale;
  ComplianceResult secondaryTimeScale;
  double lastScale = 0.0;
  double scaleBeforeLast = 0.0;
  bool limitingFlag = false;
  bool holdActive = false;
  ComplianceResult heldResult;
  int32_t limitSetType = 0;
  uint64_t limitSetChangeTime = 0;
  bool powerUnmeetable = false;
  // A power limit of 0 W, which keeps the arm still, has been named in the
  // log.
  bool zeroPowerReported = false;
  // The momentum checks of this cycle on their exact inputs (the target
  // check and the time-scale check ask for the same two, at the target and
  // at the last command): a hit returns the result the check gave.
  struct MomentumEntry {
    bool valid = false;
    math::Q q;
    math::Vector6d qd;
    math::Vector6d u;
    double dt = 0.0;
    double mass = 0.0;
    math::Vector3d centerOfGravity;
    double maxMomentum = 0.0;
    ComplianceResult result;
  };
  struct MomentumMemo {
    std::array<MomentumEntry, 4> entries{};
    unsigned next = 0;
  };
  ComplianceResult keptMomentumScale(const math::Q& q, const math::Vector6d& qd, const math::Vector6d& u, double dt,
                                     const configuration::PayloadData& payload, const SafetyLimits& limits);
  MomentumMemo momentumMemo;
};

}  // namespace safety
