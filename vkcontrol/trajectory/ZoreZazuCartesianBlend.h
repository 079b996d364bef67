#pragma once
// trajectory::ZoreZazuCartesianBlend: the optimised blend between two
// Cartesian moves. The tool position follows two phases of constant
// acceleration in space, the orientation two phases of constant second
// derivative of the four quaternion components (normalised whenever it is
// read); both share one duration T and one switch time T1. Each cycle the
// blended pose is solved into joints near the previous setpoint.
//
// create() searches T and the switch fraction like the joint-space blend,
// checking the limits in joint space through the Jacobian at both ends and
// at the switch state (its own inverse kinematics). As there, a check
// passes only when its ratio is at most the margin (0.95 for the ends, 1.05
// at the switch), so a ratio that is not a number fails; a phase shorter
// than 1e-9 s fails with JointAcceleration before anything is evaluated.
// A step whose inverse kinematics yields no finite joint value keeps the
// previous joint positions. Nothing here allocates.

#include <cstdint>
#include <utility>
#include <variant>

#include "driverH5/safety/checks/ComplianceLimits.h"
#include "math/FixedVector.h"
#include "math/Matrix.h"
#include "math/Q.h"
#include "math/Quaternion.h"
#include "math/Transform3d.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/PayloadData.h"
#include "vkcontrol/kinematics/Dynamics.h"
#include "vkcontrol/kinematics/InverseKinematics.h"
#include "vkcontrol/kinematics/Links.h"
#include "vkcontrol/trajectory/BlendInterfaces.h"

namespace trajectory {

// One end of the blend: pose (x, y, z, rotation vector) and speed (linear,
// angular).
struct CartesianBlendState {
  math::Vector6d pose;
  math::Vector6d speed;
};

// The translational part: the two-phase motion of the joint-space blend in
// three dimensions.
class ZoreZazuPositionProfile {
 public:
  void init(const math::Vector3d& start, const math::Vector3d& startSpeed, const math::Vector3d& end,
            const math::Vector3d& endSpeed, double duration, double f);
  math::Vector3d position(double time) const;
  math::Vector3d velocity(double time) const;
  math::Vector3d acceleration(double time) const;
  double getPathLength() const;
  bool isPastSwitch(double time) const;

  math::Vector3d p0, pd0;
  math::Vector3d p1, pd1;
  double T = 0.0;
  double T1 = 0.0;
  math::Vector3d pm, pdm;
  math::Vector3d a1, a2;
};

// The orientation at a time: the unit quaternion, angular velocity and
// angular acceleration (base axes).
struct QuaternionProfileState {
  math::Quaternion orientation;
  math::Vector3d angularVelocity;
  math::Vector3d angularAcceleration;
};

// The rotational part: the four quaternion components as a plain
// four-vector with two phases of constant second derivative.
class ZoreZazuQuaternionProfile {
 public:
  // From the rotation vectors and angular speeds of both ends; the end
  // quaternion takes the sign nearer the start.
  void init(const math::Vector3d& startRotation, const math::Vector3d& startAngularSpeed,
            const math::Vector3d& endRotation, const math::Vector3d& endAngularSpeed, double duration, double f);
  // The state at time clamped to [0, T]; phase 2 from T1 on unless
  // phaseOne forces the phase-1 polynomial (the switch state's phase-1
  // acceleration).
  QuaternionProfileState state(double time) const;
  QuaternionProfileState stateInPhase(double time, bool phaseOne) const;

  math::Quaternion q0, qd0;
  math::Quaternion q1, qd1;
  double T = 0.0;
  double T1 = 0.0;
  math::Quaternion qdd1, qdd2;
  math::Quaternion qm, qdm;
};

// What the Cartesian search checks against; references not owned.
struct ZoreZazuCartesianSettings {
  math::Vector6d speedLimits;
  math::Vector6d accelerationLimits;
  math::Vector6d torqueLimits;
  kinematics::Dynamics* dynamics = nullptr;
  const configuration::PayloadData* payload = nullptr;
  math::Transform3d tcp;
  const kinematics::Links* links = nullptr;
  const safety::ComplianceLimits* safetyLimits = nullptr;
  const safety::FlangeLoadLimit* flangeLoadLimit = nullptr;
  // Serves the inverse kinematics of the end and the switch states when
  // given (the blend builder's own, kept from blend to blend).
  kinematics::InverseKinematicsMemo* ikMemo = nullptr;
};

ZoreZazuCartesianSettings makeZoreZazuCartesianSettings(kinematics::Dynamics& dynamics,
                                                        const configuration::PayloadData& payload,
                                                        const configuration::IJointConf& jointConf,
                                                        const math::Transform3d& tcp, const kinematics::Links& links,
                                                        const safety::ComplianceLimits* safetyLimits,
                                                        const safety::FlangeLoadLimit* flangeLoadLimit);

// One end precomputed: joint position, pseudo-inverse Jacobian, joint
// speeds, the J-dot term, the static load (speeds, gravity) and the speed
// terms (only with a flange load limit, else zero).
class ZoreZazuCartesianBoundary {
 public:
  ZoreZazuCartesianBoundary(const ZoreZazuCartesianSettings& settings, const math::Q& q,
                            const math::Vector6d& cartesianSpeed);

  math::Q q;
  math::Matrix6d Jinv;
  math::Vector6d qd;
  math::Vector6d bias;
  kinematics::JointLoadTable staticLoad;
  kinematics::JointLoadTable velocityLoad{};
};

enum class ZoreZazuCartesianFailure : int32_t {
  JointSpeed = 1,
  JointAcceleration = 2,
  JointTorque = 3,
  JointMomentX = 4,
  JointMomentY = 5,
  FlangeInertialLoad = 6,
  FlangeLoad = 7,
  NoInverseKinematics = 8,
  ConfigurationChange = 9,
  RequestedDurationTooLong = 10,
};

inline constexpr double kZoreZazuCartesianSwitchMargin = 1.05;

class ZoreZazuCartesianBlendResult;

class ZoreZazuCartesianBlend : public ICartesianBlend {
 public:
  static constexpr int32_t kOrigin = 80;
  static constexpr int kCandidates = 8;

  ZoreZazuCartesianBlend() = default;

  double getDuration() const override { return position.T; }
  BlendStepResult step(double dt, const JointSetpoint& previous, const math::Transform3d& tcp,
                       const kinematics::Links& links) override;
  // Remembers the frame's pose and speed (for every later step too), then
  // steps.
  BlendStepResult stepInMovingFrame(double dt, const JointSetpoint& previous, const math::Transform3d& tcp,
                                    const kinematics::Links& links, const math::Transform3d& framePose,
                                    const math::Vector6d& frameSpeed) override;
  double getPathLength() const override { return position.getPathLength(); }
  math::Transform3d getPose(double time) const override;
  // The time at which the tool has travelled s along its path. A length
  // beyond the path, or a blend without translation, throws
  // runtime_exception::unknownRuntimeErrorException.
  double getTimeFromPathLength(double s) const override;

  // The search; requestedDuration 0 means none.
  static ZoreZazuCartesianBlendResult create(const ZoreZazuCartesianSettings& settings,
                                             const CartesianBlendState& start, const math::Q& startJoints,
                                             const CartesianBlendState& end, double budget, double tIn, double tOut,
                                             double requestedDuration);

  // Both profiles for duration T and fraction f; the clock and the frame
  // are reset.
  void init(const CartesianBlendState& start, const CartesianBlendState& end, double T, double f);

  // Checks of the search: 0 or a failure code.
  static int32_t boundaryCheck(const ZoreZazuCartesianSettings& settings, const ZoreZazuCartesianBoundary& boundary,
                               const math::Vector6d& cartesianAcceleration, double m);
  int32_t switchCheck(const ZoreZazuCartesianSettings& settings, const math::Q& startJoints, double m) const;
  // Linear then angular acceleration at the start (phase 1) and at the end
  // (phase 2).
  math::Vector6d startAcceleration() const;
  math::Vector6d endAcceleration() const;
  double getTime() const { return t; }
  bool isTrackingFrame() const { return tracksFrame; }

  double t = 0.0;
  ZoreZazuPositionProfile position;
  ZoreZazuQuaternionProfile rotation;
  bool tracksFrame = false;
  math::Transform3d framePose;
  math::Vector6d frameSpeed;
};

class ZoreZazuCartesianBlendResult {
 public:
  explicit ZoreZazuCartesianBlendResult(ZoreZazuCartesianFailure code) : value_(code) {}
  explicit ZoreZazuCartesianBlendResult(const ZoreZazuCartesianBlend& blend) : value_(blend) {}

  bool hasBlend() const { return value_.index() == 0; }
  const ZoreZazuCartesianBlend& blend() const { return std::get<0>(value_); }
  ZoreZazuCartesianFailure failure() const { return std::get<1>(value_); }
  int32_t code() const { return hasBlend() ? 0 : static_cast<int32_t>(failure()); }

 private:
  friend class ZoreZazuCartesianBlend;
  std::variant<ZoreZazuCartesianBlend, ZoreZazuCartesianFailure> value_;
};

// (outgoingTime, incomingTime): twice the distance to the waypoint over the
// linear speed, at most 10000 s (10000 s without speed).
std::pair<double, double> estimateCartesianBlendSideTimes(const math::Vector3d& startPoint,
                                                          const math::Vector3d& startSpeed,
                                                          const math::Vector3d& endPoint,
                                                          const math::Vector3d& endSpeed,
                                                          const math::Transform3d& waypointPose);

// The names the blend builder uses; the setpoint gives the start joints.
inline ZoreZazuCartesianBlendResult planZoreZazuCartesianBlend(const ZoreZazuCartesianSettings& settings,
                                                               const CartesianBlendState& start,
                                                               const JointSetpoint& startSetpoint,
                                                               const CartesianBlendState& end, double budget,
                                                               double tIn, double tOut, double fixedTime) {
  return ZoreZazuCartesianBlend::create(settings, start, startSetpoint.positions, end, budget, tIn, tOut, fixedTime);
}
inline std::pair<double, double> estimateCartesianBlendTimes(const math::Vector3d& startPoint,
                                                             const math::Vector3d& startSpeed,
                                                             const math::Vector3d& endPoint,
                                                             const math::Vector3d& endSpeed,
                                                             const math::Transform3d& waypointPose) {
  return estimateCartesianBlendSideTimes(startPoint, startSpeed, endPoint, endSpeed, waypointPose);
}

// The first duration of the search from the straight-line estimates of the
// translation and the rotation (budget / 2 without either).
double cartesianLinearBlendTime(const CartesianBlendState& start, const CartesianBlendState& end, double budget);

}  // namespace trajectory

VK_CONTAINER_TYPE_NAME(trajectory::ZoreZazuCartesianBlend);
