#pragma once
// trajectory::ZoreZazuJointSpaceBlend: the optimised blend between two joint
// moves. It replaces the end of the incoming move and the start of the
// outgoing one by two phases of constant joint acceleration,
//   phase 1 (0 .. T1): from (q0, qd0) with a1 to (qm, vm),
//   phase 2 (T1 .. T): from (qm, vm) with a2 to (q1, qd1),
// and the static factory create() searches the duration T and the switch
// fraction f = T1 / T so that the joints' speed, acceleration and torque
// limits and the dynamic load limits of the compliance checker (joint
// moments, flange load) hold with the arm's rigid-body dynamics.
//
// A check passes only when its ratio is at most its margin: a ratio that is
// not a number fails, so a degenerate candidate (a phase of no length, zero
// moment bounds) is refused instead of producing setpoints without numbers.
// A candidate whose phases are shorter than 1e-9 s fails with
// JointAcceleration before any dynamics is evaluated.
//
// Besides the blend this header holds what the Cartesian optimised blend
// shares: the switch-fraction functions of the search.
//
// Nothing here allocates: create(), the checks and the steps work on fixed
// records on the stack.

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "driverH5/safety/checks/ComplianceLimits.h"
#include "math/FixedVector.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/PayloadData.h"
#include "vkcontrol/kinematics/Dynamics.h"
#include "vkcontrol/trajectory/BlendInterfaces.h"
#include "vkcontrol/trajectory/JointOrPoseVector.h"

namespace trajectory {

// One end of the blend: continuous joint angles (no wrap), then speeds.
struct JointBlendState {
  math::Vector6d positions;
  math::Vector6d velocities;
};

// What the search checks against. The four references are not owned and
// must not change during one create() call; null limit pointers mean no
// such limit.
struct ZoreZazuBlendSettings {
  math::Vector6d speedLimits;
  math::Vector6d accelerationLimits;
  math::Vector6d torqueLimits;
  kinematics::Dynamics* dynamics = nullptr;
  const configuration::PayloadData* payload = nullptr;
  const safety::ComplianceLimits* safetyLimits = nullptr;
  const safety::FlangeLoadLimit* flangeLoadLimit = nullptr;
};

// Speed, acceleration and torque limits from the joint configuration, in
// that order, with the four references.
ZoreZazuBlendSettings makeZoreZazuBlendSettings(kinematics::Dynamics& dynamics,
                                                const configuration::PayloadData& payload,
                                                const configuration::IJointConf& jointConf,
                                                const safety::ComplianceLimits* safetyLimits,
                                                const safety::FlangeLoadLimit* flangeLoadLimit);

enum class ZoreZazuFailure : int32_t {
  JointSpeed = 1,
  JointAcceleration = 2,
  JointMomentX = 3,
  JointMomentY = 4,
  JointTorque = 5,
  FlangeInertialLoad = 6,
  FlangeLoad = 7,
  SwitchTorque = 8,
  SwitchFlangeLoad = 9,
};

// Margins of the checks.
inline constexpr double kZoreZazuQuickMargin = 0.95;
inline constexpr double kZoreZazuJointSwitchMargin = 1.0;
// Shortest phase a candidate may have, seconds.
inline constexpr double kZoreZazuMinimumPhase = 1e-9;
// Side time of a side that does not move towards the waypoint, seconds.
inline constexpr double kZoreZazuSideTimeCap = 10000.0;

// The dynamics of one end of the blend, evaluated once per create() so that
// each candidate (T, f) costs only linear combinations:
//   R0, R1, R2: zero speed, accelerations p, r, s, no gravity, rotor inertia;
//   R3: the state's speeds, zero acceleration, no gravity, no rotor (speed
//       terms); R4: zero speed and acceleration, gravity, no rotor (static).
// The inertial part of any entry for (T, f) is
//   R0 / (f T^2) + R2 / (f T) + R1 / T,
// its static part R3 + R4.
class ZoreZazuBoundaryDynamics {
 public:
  ZoreZazuBoundaryDynamics(kinematics::Dynamics& dynamics, const configuration::PayloadData& payload,
                           const math::Vector6d& positions, const math::Vector6d& velocities, const math::Vector6d& p,
                           const math::Vector6d& s, const math::Vector6d& r);

  // Inertial part of frame column `column`'s six rows, and of row `row`
  // over the joint frames 0..5.
  math::Vector6d inertialColumn(int column, double T, double f) const;
  math::Vector6d inertialRow(int row, double T, double f) const;
  math::Vector6d staticRow(int row) const;
  // The speed terms at the flange (column 6 of R3).
  math::Vector6d velocityFlangeLoad() const;

  kinematics::JointLoadTable R0, R1, R2, R3, R4;
};

class ZoreZazuJointBlendResult;

class ZoreZazuJointSpaceBlend : public IJointSpaceBlend {
 public:
  static constexpr int32_t kOrigin = 75;
  static constexpr int kCandidates = 16;

  ZoreZazuJointSpaceBlend() = default;

  double getDuration() const override { return T; }
  // Advances t by dt (at most to T); the time used is dt, or T - t when the
  // step reaches the end. Fields other than positions, speeds,
  // accelerations, phase, origin and the valid flag come from `previous`.
  BlendStepResult step(double dt, const JointSetpoint& previous, const math::Transform3d& tcp,
                       const kinematics::Links& links) override;
  // step(), then the setpoint carried along with the moving frame since the
  // blend was planned (setFrame). Inverse-kinematics errors pass through
  // with t already advanced.
  BlendStepResult stepInMovingFrame(double dt, const JointSetpoint& previous, const math::Transform3d& tcp,
                                    const kinematics::Links& links, const math::Transform3d& framePose,
                                    const math::Vector6d& frameSpeed) override;
  // |qm - q0| + |q1 - qm| over the six joints.
  double getPathLength() const override;
  // The state at time clamped to [0, T]; positions as math::Q.
  JointState getJointState(double time) const override;

  // The search. budget: the summed durations of the replaced segments;
  // incomingTime, outgoingTime: the side times of estimateBlendSideTimes.
  static ZoreZazuJointBlendResult create(const ZoreZazuBlendSettings& settings, const JointBlendState& start,
                                         const JointBlendState& end, double budget, double incomingTime,
                                         double outgoingTime);

  // Sets the profile for duration T and switch fraction f; t = 0, frame =
  // identity.
  void init(const JointBlendState& start, const JointBlendState& end, double T, double f);
  // Stores the inverse of the moving frame's pose at blending.
  void setFrame(const math::Transform3d& framePose) { frame = framePose.inverse(); }
  // The same under the blend builder's name: takes the frame, stores its
  // inverse.
  void setFrameInverse(const math::Transform3d& framePose) { setFrame(framePose); }
  double getSwitchTime() const { return T1; }
  bool isPastSwitch(double time) const;
  double getTime() const { return t; }

  // The candidate checks of the search, each returning 0 or a failure code
  // (as an integer) for margin m.
  int32_t kinematicCheck(const ZoreZazuBlendSettings& settings, double m) const;
  static int32_t boundaryCheck(const ZoreZazuBlendSettings& settings, const ZoreZazuBoundaryDynamics& boundary,
                               double T, double f, double m);
  int32_t switchCheck(const ZoreZazuBlendSettings& settings, double m) const;

  double t = 0.0;
  math::Vector6d q0, qd0;
  math::Vector6d q1, qd1;
  double T = 0.0;
  double T1 = 0.0;
  math::Vector6d qm, vm;
  math::Vector6d a1, a2;
  math::Transform3d frame;
};

// Either a ready blend or the code of the check that refused the last
// candidate.
class ZoreZazuJointBlendResult {
 public:
  explicit ZoreZazuJointBlendResult(ZoreZazuFailure code) : value_(code) {}
  explicit ZoreZazuJointBlendResult(const ZoreZazuJointSpaceBlend& blend) : value_(blend) {}

  bool hasBlend() const { return value_.index() == 0; }
  // std::bad_variant_access ("std::get: wrong index for variant") when the
  // other alternative is held.
  const ZoreZazuJointSpaceBlend& blend() const { return std::get<0>(value_); }
  ZoreZazuFailure failure() const { return std::get<1>(value_); }
  int32_t code() const { return hasBlend() ? 0 : static_cast<int32_t>(failure()); }

 private:
  friend class ZoreZazuJointSpaceBlend;
  std::variant<ZoreZazuJointSpaceBlend, ZoreZazuFailure> value_;
};

// (outgoingTime, incomingTime): the time each side needs to reach the
// waypoint at its present speed, twice distance over the speed towards it,
// at most 10000 s. Points and speeds are joint values (six) or tool values
// (x, y, z and the linear speed are read). Reading the kind a value does
// not hold throws std::bad_variant_access.
std::pair<double, double> estimateBlendSideTimes(const JointOrPoseVector& startPoint,
                                                 const JointOrPoseVector& startSpeed,
                                                 const JointOrPoseVector& endPoint, const JointOrPoseVector& endSpeed,
                                                 const math::Q& waypointJoints, const math::Transform3d& waypointPose);

// The names the blend builder uses.
inline ZoreZazuJointBlendResult planZoreZazuJointSpaceBlend(const ZoreZazuBlendSettings& settings,
                                                            const JointBlendState& first,
                                                            const JointBlendState& second, double totalDuration,
                                                            double firstEstimate, double secondEstimate) {
  return ZoreZazuJointSpaceBlend::create(settings, first, second, totalDuration, firstEstimate, secondEstimate);
}
template <class... Args>
std::pair<double, double> estimateJointSpaceBlendTimes(Args&&... args) {
  return estimateBlendSideTimes(std::forward<Args>(args)...);
}

// The duration of a straight joint motion between the states at their mean
// speed along it; none for a distance below 5e-5 or a mean speed that is not
// positive.
std::optional<double> linearBlendTime(const JointBlendState& start, const JointBlendState& end);

// max(1 - tOut / T, min(tIn / T, tOut / (tIn + tOut))).
double initialSwitchFraction(double T, double tIn, double tOut);
// (tIn / (tIn + tOut), min(2 budget, tIn + tOut)).
std::pair<double, double> finalSearchPoint(double budget, double tIn, double tOut);
// max(1 - tOut / T, min(tIn / T, f)): phase 1 at most tIn, phase 2 at most
// tOut; the lower bound wins a conflict.
double clampSwitchFraction(double f, double T, double tIn, double tOut);

namespace zorezazu {

// Whether a ratio passes a margin: only a number at most m does.
inline bool passes(double ratio, double m) { return ratio <= m; }
// The larger of two ratios; a NaN in either gives NaN.
inline double maxRatio(double a, double b) { return (a > b || a != a) ? a : b; }
bool isFinite(const math::Vector6d& v);
// max_j |values_j| / limits_j (NaN kept).
double maxAbsRatio(const math::Vector6d& values, const math::Vector6d& limits);
// The joint-moment ratio of inertial moments I against [lower, upper] with
// the joint-space rule max_j max(I / lower, I / upper), or the Cartesian one
// (I / upper when I > 0, else I / lower).
double momentRatio(const math::Vector6d& I, const safety::Bounds6& bounds, bool cartesianRule);
// The flange load ratio of the inertial wrench W and the speed-term wrench
// Wv, both at the flange, against the limit in its frame.
double flangeLoadRatio(const safety::ToolWrenchLimit& limit, const math::Vector6d& W, const math::Vector6d& Wv);
bool isFlangeLimited(const safety::FlangeLoadLimit* limit);
// Column (frame) c of a load table as six values.
math::Vector6d column(const kinematics::JointLoadTable& table, int c);
// Row r over the joint frames 0..5.
math::Vector6d row(const kinematics::JointLoadTable& table, int r);

}  // namespace zorezazu

}  // namespace trajectory

VK_CONTAINER_TYPE_NAME(trajectory::ZoreZazuJointSpaceBlend);
