#pragma once
// safety::ComplianceH5: the compliance checker of the arm. It owns one
// instance of each member check and orchestrates them every control cycle:
// the tool and elbow kinematic state, the trigger-plane watch (which
// switches the active limits between the normal and the reduced set), the
// position limits, the trajectory limiter with protective-stop prevention,
// torque and power overload and smooth transitions, the clamping checker
// with the guard torques of the torque-controlled modes, the force
// limitation and the position/velocity consistency check.
//
// The per-cycle operations take the robot device; each reads what it needs
// of it once (ComplianceReadings) and works on those plain values, and an
// overload taking the readings directly serves tests and benchmarks. The
// checker keeps its own copy of the calibrated links, refreshed at the
// start of every cycle (updateState), for its kinematics.
//
// Runs on the runtime machine's control thread; checkForceLimits is also
// called from the thread that builds the joint commands and reads only the
// setup, the joint configuration and its arguments. No lock of its own;
// nothing on the per-cycle path allocates.

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "driverH5/safety/Setup.h"
#include "driverH5/safety/checks/ClampingCheckerH5.h"
#include "driverH5/safety/checks/Compliance.h"
#include "driverH5/safety/checks/ComplianceLimits.h"
#include "driverH5/safety/checks/ComplianceReadings.h"
#include "driverH5/safety/checks/ForceLimitationH5.h"
#include "driverH5/safety/checks/IComplianceTimeScale.h"
#include "driverH5/safety/checks/PlaneImpactChecker.h"
#include "driverH5/safety/checks/PositionLimitCheckerH5.h"
#include "driverH5/safety/checks/SafetyKinematicState.h"
#include "driverH5/safety/checks/SpeedLimitHandlerH5.h"
#include "driverH5/safety/checks/TrajectoryLimiterH5.h"
#include "vkcontrol/configuration/IGeometryConf.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/ILinkConf.h"
#include "vkcontrol/configuration/ParametersConfig.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/kinematics/Dynamics.h"
#include "vkcontrol/kinematics/Links.h"

namespace safety {

// The motion data a setpoint is checked with: the joint speeds and
// accelerations of the motion (the force-control layer passes the joint
// speeds its own control adds) and the motion behind the setpoint, for the
// protective-stop prevention.
struct SetpointMotion {
  math::Vector6d speeds;
  math::Vector6d accelerations;
  MotionRecord motion;
};

// The main and the secondary result of a cycle and the cycle's time value.
struct CycleResults {
  ComplianceResult main;
  ComplianceResult secondary;
  double timeValue = 0.0;
};

// The sub-records of the robot-type parameter set the checker is built
// from.
struct ComplianceParameters {
  configuration::WristInertiaFloor dynamics;
  LoadParameterSet firstLoadSet;
  LoadParameterSet secondLoadSet;
  ForceLimitationParameters forceLimitation;
  GuardTorqueParameters guardTorques;
  PowerModelParameters powerModel;
  ComplianceSettings settings;
};

class ComplianceH5 : public Compliance, public IComplianceTimeScale {
 public:
  // The reason reported while the smooth increase holds a requested scale
  // of 1.0 back.
  static constexpr int32_t kSmoothIncreaseReason = 57;
  static constexpr double kMinSpeedFraction = 1e-10;
  static constexpr double kComplianceTolerance = 0.03;
  // The title of the clients' notice of a program a power limit of no power
  // holds.
  static constexpr const char* kPowerHoldNoticeTitle = "POWER_LIMIT_WARNING";
  // The run state of a running program, as the cycle's state code carries it.
  static constexpr int32_t kRunningStateCode = 2;

  // Nothing but the dynamics, the member checks and the load tables is
  // owned; the configurations, the model and the setup must outlive the
  // checker.
  ComplianceH5(const configuration::IGeometryConf& geometryConf, const configuration::IJointConf& jointConf,
               const configuration::ILinkConf& linkConf, const configuration::WristInertiaFloor& dynamicsParameters,
               const LoadParameterSet& firstLoadSet, const LoadParameterSet& secondLoadSet,
               const ForceLimitationParameters& forceLimitationParameters,
               const GuardTorqueParameters& guardTorqueParameters, const PowerModelParameters& powerModelParameters,
               const ComplianceSettings& settings, const configuration::RobotKinematicModel& model, Setup& setup);
  ComplianceH5(const configuration::IGeometryConf& geometryConf, const configuration::IJointConf& jointConf,
               const configuration::ILinkConf& linkConf, const ComplianceParameters& parameters,
               const configuration::RobotKinematicModel& model, Setup& setup);
  ~ComplianceH5() override = default;
  ComplianceH5(const ComplianceH5&) = delete;
  ComplianceH5& operator=(const ComplianceH5&) = delete;

  // ---- manual high speed and speed fraction ----------------------------
  void updateManualHighSpeed(dev::IRobotDevice& device, const math::Vector6d& speeds, bool a, bool b) override;
  void updateManualHighSpeed(const ComplianceReadings& device, const math::Vector6d& speeds, bool a, bool b);
  int32_t getManualHighSpeedState() const override { return speedLimitHandler.getState(); }
  double getSpeedFraction() const override { return speedFraction; }
  // A fraction below 1e-10 or above 1.0 keeps the old one and is logged.
  void setSpeedFraction(double fraction) override;
  double getRequestedManualHighSpeed() const override { return speedLimitHandler.getRequestedLimit(); }
  void requestManualHighSpeed(double speed, uint64_t time) override { speedLimitHandler.requestSpeed(speed, time); }
  double getManualHighSpeedLimit() const override { return speedLimitHandler.getLimit(); }

  // ---- position limits ---------------------------------------------------
  // The protective-stop error of the target (empty when it can still be
  // stopped within every limit); the stopping time goes to the smooth
  // transition.
  errorcodes::ErrorBase checkPositionLimits(const TrajectoryTarget& target, const math::Vector6d& speeds,
                                            dev::IRobotDevice& device) override;
  errorcodes::ErrorBase checkPositionLimits(const TrajectoryTarget& target, const math::Vector6d& speeds,
                                            const ComplianceReadings& device,
                                            const actin::interfaces::IAxisGroup* axisGroup);
  bool isAtJointPositionLimit(const math::Q& positions) override;
  bool isToolOrientationOutsideLimit(const math::Transform3d& pose) override;
  bool isAtCartesianPositionLimit(const math::Q& positions) override;
  bool checkAndReportPositionLimits(const TrajectoryTarget& target, const math::Vector6d& speeds,
                                    dev::IRobotDevice& device, IComplianceErrorSink& errorSink) override;

  // ---- time scale --------------------------------------------------------
  ComplianceResult getComplianceResult() const override {
    const ComplianceResult& r = trajectoryLimiter.getTimeScale();
    if (!(motionStepScale >= 0.0)) return r;
    return ComplianceResult::withError(motionStepScale, r.getErrorCode(), r.getReason(), r.getIndex());
  }
  // While the runtime steps the program, the motion builtins advance their
  // motion time by this scale instead of the last cycle's result (the
  // runtime keeps the motion the builtins step in line with the scale that
  // scales their speeds); a negative value, the default, hands out the
  // result.
  void setMotionStepScale(double scale) { motionStepScale = scale; }
  // The runtime tells, before each cycle's check, whether the program has a
  // motion under way (a motion builtin holds the arm). A power limit of no
  // power tells the program's clients that it holds the arm only then: a
  // program that does not move is not held by it.
  void setProgramMotionActive(bool active) { programMotionActive = active; }
  // Whether the last cycle's check lets a running program step on while the
  // time scale stands at 0: a power limit of no power, and nothing else that
  // stops or pauses it, keeps the arm still. The program's motions then
  // step by no motion time (they stay where they are), while its sleeps,
  // its I/O and its messages run in real time as under any limit.
  bool stepsProgramAtZeroScale() const { return zeroPowerProgramStep; }
  ComplianceResult getCurrentResult() const { return getComplianceResult(); }
  bool isStandingStill() const override;
  void updateLimitingFlag(const ComplianceResult& result) override { trajectoryLimiter.updateLimitingFlag(result); }
  bool wasLimiting() const override { return trajectoryLimiter.wasLimiting(); }
  bool isLimiting() const { return wasLimiting(); }
  ComplianceResult checkTrajectory(const TrajectoryTarget& target, double x, dev::IRobotDevice& device) override;
  ComplianceResult checkTrajectory(const TrajectoryTarget& target, double x, const ComplianceReadings& device);

  // ---- trigger planes ----------------------------------------------------
  // With the flag set in safety mode 1 the trigger-plane watch decides
  // between the normal and the reduced limits; otherwise the setup follows
  // the device's safety mode.
  void updatePlaneState(bool flag, const TrajectoryTarget& target, const math::Vector6d& motionA,
                        const math::Vector6d& motionB, dev::IRobotDevice& device) override;
  void updatePlaneState(bool flag, const TrajectoryTarget& target, const math::Vector6d& motionA,
                        const math::Vector6d& motionB, const ComplianceReadings& device);
  bool isBeyondTriggerPlane(const math::Q& positions) override { return planeChecker.isBeyondTriggerPlane(positions); }

  // ---- torque-controlled modes -------------------------------------------
  void addGuardTorques(dev::IRobotDevice& device, int kind, math::Vector6d& torques, bool firstSet) override;
  void addGuardTorques(const ComplianceReadings& device, int kind, math::Vector6d& torques, bool firstSet);
  math::Transform3d limitPoseToSafetyPlanes(dev::IRobotDevice& device, const math::Transform3d& requested,
                                            const math::Vector6d& step,
                                            const std::array<double, 3>& freeAxes) override {
    return clampingChecker.limitPoseToSafetyPlanes(device, requested, step, freeAxes);
  }
  bool isNearJointLimit(dev::IRobotDevice& device) override { return clampingChecker.isNearJointLimit(device); }

  // ---- setpoint and joint commands ---------------------------------------
  bool checkForPositionAndVelocityInconsistency(const runtime::Setpoint& setpoint, const math::Vector6d& lastQ,
                                                double dt, int32_t argument) override {
    return consistencyChecker.checkForPositionAndVelocityInconsistency(setpoint, lastQ, dt, argument);
  }
  // Also called from the thread that builds the joint commands: the limit
  // set is read under the setup's cycle guard; while a reload holds the
  // setup the limits are the tightest ones (no force, no power allowed).
  math::Vector6d checkForceLimits(const math::Q& positions, const math::Vector6d& speeds) override;
  math::Vector6d getComplianceTolerances() const override;
  math::Vector6d getWideComplianceTolerances() const override;

  // ---- the cycle ---------------------------------------------------------
  void updateState(const math::Q& positions, const math::Vector6d& speeds, double x) override;
  double checkCycle(const ComplianceCycleInput& input, dev::IRobotDevice& device, bool forced, int32_t code, double x,
                    motion_control::IOffsetProvider* offsetProvider, IComplianceErrorSink& errorSink,
                    bool smooth) override;
  double checkCycle(const ComplianceCycleInput& input, const ComplianceReadings& device, bool forced, int32_t code,
                    double x, motion_control::IOffsetProvider* offsetProvider, IComplianceErrorSink& errorSink,
                    bool smooth);

  // ---- dynamics for the planners -----------------------------------------
  // The larger of the chosen set's worst joint overload and, unless
  // skipAccelerationTerm, the acceleration ratio of the speeds advanced by
  // qdd times the control period. The planners pass (false, false, true).
  double computeTorqueOverload(const math::Q& q, const math::Vector6d& qd, const math::Vector6d& qdd,
                               dev::IRobotDevice& device, bool torqueOnly, bool skipAccelerationTerm,
                               bool firstSet) override;
  double computeTorqueOverload(const math::Q& q, const math::Vector6d& qd, const math::Vector6d& qdd,
                               const ComplianceReadings& device, bool torqueOnly, bool skipAccelerationTerm,
                               bool firstSet);
  double torqueOverloadRatio(const math::Q& q, const math::Vector6d& qd, const math::Vector6d& qdd,
                             dev::IRobotDevice& device, bool torqueOnly, bool skipAccelerationTerm, bool firstSet) {
    return computeTorqueOverload(q, qd, qdd, device, torqueOnly, skipAccelerationTerm, firstSet);
  }
  // The dynamics' joint torques (gravity on) with zero accelerations, and
  // with the given ones; extra is the wrench the tool exerts at the flange.
  math::Vector6d computeJointTorques(const math::Q& q, const math::Vector6d& speeds,
                                     const configuration::PayloadData& payload, const math::Vector6d& extra) override;
  math::Vector6d computeJointTorques(const math::Q& q, const math::Vector6d& speeds,
                                     const math::Vector6d& accelerations, const configuration::PayloadData& payload,
                                     const math::Vector6d& extra);

  int32_t getUserValue() const override { return userValue; }
  void setUserValue(int32_t value) override { userValue = value; }

  // ---- settings, wrench limit, parameter sets ----------------------------
  const ComplianceSettings& getComplianceSettings() const override { return complianceSettings; }
  const std::optional<ToolWrenchLimit>& getToolWrenchLimit() const override { return toolWrenchLimit; }
  void setToolWrenchLimit(const std::optional<ToolWrenchLimit>& limit) override { toolWrenchLimit = limit; }
  std::pair<LoadParameterSet, LoadParameterSet> getLoadParameterSets() const override {
    return {loadParameterSets[0], loadParameterSets[1]};
  }
  // Replaces both sets and rebuilds both tables.
  void setLoadParameterSets(const LoadParameterSet& first, const LoadParameterSet& second) override;
  LoadParameterTables getLoadParameterTables(bool first) const override { return loadTables[first ? 0 : 1]; }

  // ---- the steps of the cycle --------------------------------------------
  void setTimeScale(const ComplianceResult& result, const ComplianceResult& secondary) override {
    trajectoryLimiter.setTimeScale(result, secondary);
  }
  // Decreases pass at once; an increase above 0.85 of the secondary scale
  // rises per cycle by at most the proportional term plus dt c 0.15, with
  // reason 57 while the requested scale is 1.0.
  ComplianceResult smoothScaleIncrease(const std::pair<ComplianceResult, ComplianceResult>& results);
  CycleResults computeCycleResults(const ComplianceCycleInput& input, bool forced, bool retracting, int32_t code,
                                   const ComplianceReadings& device, double x);
  // (the speed-like limits' result relative to x, the absolute result).
  std::pair<ComplianceResult, ComplianceResult> computeTimeScale(const ComplianceCycleInput& input, int32_t code,
                                                                 double x, const ComplianceReadings& device);
  ComplianceResult limitByTorqueAndPower(const ComplianceCycleInput& input, const ComplianceResult& reference,
                                         double x, const ComplianceReadings& device);

  // ---- further queries ---------------------------------------------------
  // The limit record the trajectory planners copy, from the first or (by
  // default) the second parameter set: its load values are the flange load
  // ellipsoid, checked when the set is valid. The checker keeps no joint
  // moment limits, so that alternative is none.
  ComplianceLimits getComplianceLimits(bool firstSet = false) const {
    ComplianceLimits limits;
    limits.ellipsoidLimit = loadParameterSets[firstSet ? 0 : 1];
    limits.ellipsoidEnabled = limits.ellipsoidLimit.valid;
    return limits;
  }
  void setSafetyModeTransitionHardness(int32_t hardness) {
    trajectoryLimiter.getSmoothTransition().setSafetyModeTransitionHardness(hardness);
  }
  // The names the motion builtins use for the limit record and the wrench
  // limit they hand to the blend planners.
  ComplianceLimits getSafetyLimits() const { return getComplianceLimits(); }
  const std::optional<ToolWrenchLimit>& getFrameRecord() const { return getToolWrenchLimit(); }
  // The inverse dynamics at zero joint speed (the stops' and moves' form).
  math::Vector6d jointTorques(const math::Q& q, const math::Vector6d& accelerations,
                              const configuration::PayloadData& payload, const math::Vector6d& extra) {
    return computeJointTorques(q, math::Vector6d(), accelerations, payload, extra);
  }

  // ---- the force-control layer -------------------------------------------
  // The trajectory limiter's check of the setpoint's positions with the
  // motion's speeds and accelerations, at time value 1: the scale (0 to 1)
  // that may be applied to that motion. The setpoint's code chooses the
  // parameter set as a target's motion-kind code does.
  ComplianceResult checkSetpoint(const runtime::Setpoint& setpoint, const SetpointMotion& motion,
                                 dev::IRobotDevice& device);
  ComplianceResult checkSetpoint(const runtime::Setpoint& setpoint, const SetpointMotion& motion,
                                 const ComplianceReadings& device);
  // The setpoint with its own speeds and accelerations.
  ComplianceResult checkSetpoint(const runtime::Setpoint& setpoint, dev::IRobotDevice& device);
  ComplianceResult checkSetpoint(const runtime::Setpoint& setpoint, const ComplianceReadings& device);
  // Records a result the force-control layer obtained with the trajectory
  // limiter (its limiting flag).
  void recordResult(const ComplianceResult& result) { updateLimitingFlag(result); }
  // The guard torques of the torque-controlled modes, added in place.
  void adjustJointTorques(dev::IRobotDevice& device, int kind, math::Vector6d& torques, bool firstSet) {
    addGuardTorques(device, kind, torques, firstSet);
  }
  void adjustJointTorques(const ComplianceReadings& device, int kind, math::Vector6d& torques, bool firstSet) {
    addGuardTorques(device, kind, torques, firstSet);
  }
  // The pose that a Cartesian step (translation, rotation vector) from the
  // device's target TCP pose to requested may reach within the safety
  // planes; freeAxes: 1.0 free, 0.0 locked, for x, y and z.
  math::Transform3d limitCartesianStep(dev::IRobotDevice& device, const math::Transform3d& requested,
                                       const math::Vector6d& step, const std::array<double, 3>& freeAxes) {
    return limitPoseToSafetyPlanes(device, requested, step, freeAxes);
  }
  math::Transform3d limitCartesianStep(const math::Transform3d& tcp, const math::Vector6d& targetTcpPose,
                                       const math::Transform3d& requested, const math::Vector6d& step,
                                       const std::array<double, 3>& freeAxes) const {
    return clampingChecker.limitPoseToSafetyPlanes(tcp, targetTcpPose, requested, step, freeAxes);
  }
  // The same with the requested pose the step itself reaches from the
  // device's target TCP pose: the translation moved by the step's, the
  // rotation turned by its rotation vector (in base axes; a rotation vector
  // of at most 1e-10 leaves it).
  math::Transform3d limitCartesianStep(dev::IRobotDevice& device, const math::Vector6d& step,
                                       const std::array<double, 3>& freeAxes);
  math::Transform3d limitCartesianStep(const math::Transform3d& tcp, const math::Vector6d& targetTcpPose,
                                       const math::Vector6d& step, const std::array<double, 3>& freeAxes) const;
  static math::Transform3d advancedPose(const math::Vector6d& pose, const math::Vector6d& step);
  // Constrained freedrive slows down when the arm's position one cycle
  // ahead is within 0.1 rad of a joint limit.
  bool isConstrainedFreedriveSlowed(dev::IRobotDevice& device) { return isNearJointLimit(device); }
  bool isConstrainedFreedriveSlowed(const math::Q& positions, const math::Vector6d& speeds) {
    return clampingChecker.isNearJointLimit(positions, speeds);
  }
  // The joint torque limits of the force limitation for the commanded
  // (setpoint) speeds, as checkForceLimits gives them; the measured speeds
  // belong to the callers' form and are not read.
  math::Vector6d getJointTorqueLimits(const math::Q& positions, const math::Vector6d& setpointSpeeds,
                                      const math::Vector6d& actualSpeeds);
  // The joint deviation tolerances of force control: the wide tolerances.
  math::Vector6d getDeviationTolerances() const { return getWideComplianceTolerances(); }
  // The load ratio of a motion (1 at the limit): the torque overload with
  // the planners' flags (both terms, the first parameter set).
  double getLoadRatio(const math::Q& q, const math::Vector6d& qd, const math::Vector6d& qdd,
                      dev::IRobotDevice& device) {
    return computeTorqueOverload(q, qd, qdd, device, false, false, true);
  }
  double getLoadRatio(const math::Q& q, const math::Vector6d& qd, const math::Vector6d& qdd,
                      const ComplianceReadings& device) {
    return computeTorqueOverload(q, qd, qdd, device, false, false, true);
  }

  // ---- the static limit tests of a position ------------------------------
  // A joint outside the active limit set's joint range (a NaN is outside).
  bool violatesJointLimits(const math::Q& positions) const;
  // The tool direction of a TCP pose outside the active orientation cone;
  // tcpOffset is the TCP in the flange frame (x, y, z, rotation vector), so
  // that the direction is taken from the flange's rotation.
  bool violatesPoseLimits(const math::Transform3d& tcpPose, const math::Vector6d& tcpOffset);
  // A tool sphere or the elbow of the state beyond an active safety plane.
  bool violatesKinematicStateLimits(const SafetyKinematicState& state) const {
    return positionLimitChecker.isBeyondPlanes(state);
  }

  // Motion-kind codes 65, 66, 67, 68, 75, 79 and 80 use the first parameter
  // set and its tables, every other code the second.
  static bool usesFirstParameterSet(int32_t motionKind);
  bool isRampActive() const { return rampActive; }
  // The stop ramp: while the device reports a safety stop, or once a
  // position limit has raised one, the time scale falls each cycle as fast
  // as the joints' acceleration limits (a_max of the joint files) allow,
  // never above a joint's speed limit, and within the time a position limit
  // left where that is shorter; it ends at zero without a last-cycle drop.
  bool isStopRampActive() const { return stopRamp.active; }

  // The factor (at most 1) that brings every tool sphere's and the elbow's
  // speed at positions q with joint speeds qd within the active set's
  // limits, or within what they were at the positions `checked` where those
  // were above the limits already; 1 where they are within.
  double toolAndElbowSpeedFactor(const math::Q& q, const math::Q& checked, const math::Vector6d& qd) const;
  // The joint speed limits in force: the smaller of each joint's v_max and
  // the active limit set's enforced maxJointSpeed (a limit of 0 or less
  // counts as none).
  math::Vector6d getEnforcedJointSpeedLimits() const;
  // The smaller of each joint's configured speed limit and the limit set's
  // (a limit of 0 or less is no limit); shared by the planners that hold a
  // motion within the limits in force without asking a checker.
  static math::Vector6d enforcedJointSpeedLimits(const configuration::IJointConf* joints, const SafetyLimitsH5& limits);
  TrajectoryLimiterH5& getTrajectoryLimiter() { return trajectoryLimiter; }
  const configuration::IJointConf* getJointConf() const { return jointConf; }
  ClampingCheckerH5& getClampingChecker() { return clampingChecker; }
  PlaneImpactChecker& getPlaneChecker() { return planeChecker; }
  const SafetyKinematicState& getKinematicState() const { return kinematicState; }
  kinematics::Dynamics& getDynamics() { return dynamics; }
  const kinematics::CalibLinks& getLinks() const { return links; }

 private:
  int setIndex(bool first) const { return first ? 0 : 1; }
  // The trajectory limiter's check of a target (its motion-kind code chooses
  // the set, the check sees the code -1) with the motion behind it.
  ComplianceResult checkTarget(const TrajectoryTarget& target, const MotionRecord& motion, double x,
                               const ComplianceReadings& device);
  TorqueOverloadCalculatorH5 makeCalculator(const ComplianceReadings& device, int set);
  ComplianceResult keepJointSpeedLimits(const ComplianceResult& main, const ComplianceCycleInput& input,
                                        const ComplianceReadings& device) const;
  // The lowest scale of trajectory speeds v at which no joint slows from its
  // commanded speed w by more than its acceleration limit in one cycle.
  double decelerationFloor(const math::Vector6d& v, const math::Vector6d& w) const;
  ComplianceResult applyStopRamp(const ComplianceResult& main, const ComplianceCycleInput& input,
                                 const ComplianceReadings& device);

  struct StopRamp {
    bool active = false;
    // The device has reported the stop: its end ends the ramp.
    bool stopSeen = false;
    // The scale at the start, the cycles since, and the cycles an external
    // axis's position limit left (none: zero).
    double startScale = 0.0;
    double cycles = 0.0;
    double positionCycles = 0.0;
    // The position stop is an external axis's: its own rule, the ramp over
    // the time the limit left.
    bool axisStop = false;
    // The time a position limit left when it raised its stop (seconds);
    // infinite while none has.
    double positionTime = std::numeric_limits<double>::infinity();
  };

  Setup* setup;
  const configuration::IJointConf* jointConf;
  const configuration::RobotKinematicModel* model;
  kinematics::Dynamics dynamics;
  // The calibrated links, copied at construction and at every cycle.
  kinematics::CalibLinks links;
  PlaneImpactChecker planeChecker;
  PositionLimitCheckerH5 positionLimitChecker;
  PositionVelocityConsistencyChecker consistencyChecker;
  ForceLimitationH5 forceLimitation;
  SafetyKinematicState kinematicState;
  ComplianceSettings complianceSettings;
  std::optional<ToolWrenchLimit> toolWrenchLimit;
  std::array<LoadParameterSet, 2> loadParameterSets;
  TrajectoryLimiterH5 trajectoryLimiter;
  double motionStepScale = -1.0;
  ClampingCheckerH5 clampingChecker;
  double speedFraction = 1.0;
  SpeedLimitHandlerH5 speedLimitHandler;
  int32_t userValue = 0;
  bool rampActive = false;
  StopRamp stopRamp;
  // The descent into a stricter limit set: the set in force, and the time
  // since it took effect. Within the mode ramp's time the scale falls to
  // the new joint speed limits at no more than the joints' a_max.
  static constexpr double kLimitSetDescentTime = 0.4;
  int32_t limitSetType = -1;
  double limitSetAge = 0.0;
  // The external axes' limits, as the last position check saw them: the
  // stop ramp slows the axes within their own acceleration limits too.
  const actin::interfaces::IAxisGroup* stopRampAxes = nullptr;
  // The protective stop of a power limit that no scale keeps:
  // errorcodes::POWER_LIMIT_PROTECTIVE_STOP (C405A0), its text in the log
  // naming the limit.
  bool powerStopReported = false;
  // A running program held by a power limit of no power: its clients are
  // told once (a notice, no stop), until the program no longer runs or the
  // limit is lifted.
  bool powerHoldTold = false;
  bool programMotionActive = false;
  bool zeroPowerProgramStep = false;
  std::array<LoadParameterTables, 2> loadTables;
  // The stop evaluations of this cycle (the target check and the time-scale
  // check share them), and the count of load parameter changes that names
  // the sets the kept ones were made with.
  StopOverloadMemo stopMemo;
  std::uint64_t loadSetGeneration = 0;
};

}  // namespace safety
