/*
 * Keeps the wrench at the TCP for each control cycle, either estimated from motor currents or
 * taken from an external sensor. An update gathers positions, speeds, torques and the resulting
 * wrench into one cycle record and stores it whole; the getters and payload calculations load a
 * copy, so their inputs belong to the same instant. Sensor samples arrive separately, are
 * compensated with the last stored cycle, and reach the reported wrench at the next update while
 * sensor input is enabled. A declared wrench is held apart from both.
 */
#include "vkcontrol/kinematics/ForceTorque.h"

#include <cmath>

#include "math/Matrix.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/JointModel.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/kinematics/Dynamics.h"
#include "vkcontrol/kinematics/Kinematics.h"

namespace kinematics {

namespace {

double clampForce(double f) {
  if (f > ForceTorque::kMaxEstimatedForce) return ForceTorque::kMaxEstimatedForce;
  if (f < -ForceTorque::kMaxEstimatedForce) return -ForceTorque::kMaxEstimatedForce;
  return f;  // a NaN stays NaN
}

// The wrench moved by the lever d, axes unchanged: force as it is, torque
// plus d x force.
math::Vector6d shifted(const math::Vector3d& d, const math::Vector6d& wrench) {
  // For example, d = (0, 0, 0.1) and force (10, 0, 0) add the torque (0, 1, 0). Both d and the
  // wrench must be in the same axes.
  return math::transformWrench(math::Transform3d(math::Rotation3d::identity(), d), wrench);
}

}  // namespace

// Dynamics cannot be copied, so the caller's instance is used and must outlive this object.
// Payload calculations here overwrite its recursion arrays, so they must run on the thread that
// owns it.
ForceTorque::ForceTorque(Dynamics& dynamics, const configuration::ITcpConf& tcpConf,
                         const configuration::RobotKinematicModel& kinematicModel,
                         const configuration::JointModel& jointModel)
    : kinematicModel_(kinematicModel), dynamics_(dynamics), tcpConf_(tcpConf), jointModel_(jointModel) {}

void ForceTorque::update(const math::Vector6d& actualCurrents, const math::Vector6d& targetCurrents,
                         const math::Q& targetPositions, const math::Q& actualPositions,
                         const math::Vector6d& actualSpeeds, const math::Vector6d& targetAccelerations,
                         const math::Transform3d& tcp) {
  const CalibLinks links = kinematicModel_.getCalibLinks();
  // A caller of the other overload must likewise supply a Jacobian for these actual positions and
  // this TCP.
  update(actualCurrents, targetCurrents, targetPositions, actualPositions, actualSpeeds, targetAccelerations, tcp,
         jacobian(actualPositions, tcp, links));
}

void ForceTorque::update(const math::Vector6d& actualCurrents, const math::Vector6d& targetCurrents,
                         const math::Q& targetPositions, const math::Q& actualPositions,
                         const math::Vector6d& actualSpeeds, const math::Vector6d& targetAccelerations,
                         const math::Transform3d& tcp, const math::Matrix6d& actualJacobian) {
  Cycle c;
  c.targetPositions = targetPositions;
  c.actualPositions = actualPositions;
  c.actualSpeeds = actualSpeeds;
  c.targetAccelerations = targetAccelerations;
  c.tcp = tcp;
  // Joint i: the conversion of (actual current - target current).
  c.jointTorques = jointModel_.currentDifferenceToTorque(targetCurrents, actualCurrents);
  c.targetJointTorques = jointModel_.currentToTorque(targetCurrents);

  math::Vector6d estimate = wrenchFromJacobianAndTorques(actualJacobian, c.jointTorques);
  // Each force component is limited on its own, so the direction can change: with limit L, (2L, L,
  // 0) becomes (L, L, 0). The torque components are left unlimited.
  for (int i = 0; i < 3; ++i) estimate[i] = clampForce(estimate[i]);
  c.estimatedTcpWrench = estimate;
  // The source is chosen once per cycle, so switching the sensor input shows at the next update.
  // The estimate is kept beside it in either case.
  c.tcpWrench = isFtSensorInputEnabled() ? externalSample_.load() : estimate;
  cycle_.store(c);
}

math::Vector6d ForceTorque::getTcpWrench(bool payloadCompensation) const {
  if (!payloadCompensation) {
    utility::log(utility::LOG_ERROR, "ForceTorque::getTcpWrench: Does not support disabling payload compensation!");
    return math::Vector6d();
  }
  return cycle_.load().tcpWrench;
}

void ForceTorque::setTcpWrench(const math::Vector6d& wrench, bool inBaseAxes) {
  declared_.store(Declared{wrench, inBaseAxes});
}

math::Vector6d ForceTorque::getAppliedTcpWrench() const {
  const Declared d = declared_.load();
  if (!d.inBaseAxes) return d.wrench;
  const Cycle c = cycle_.load();
  // The rotation happens at reading time, so a wrench declared in base axes follows the target
  // pose of the latest cycle. Only the axes change; no lever term is added.
  const math::Transform3d pose = forwardKinematics(c.targetPositions, c.tcp, kinematicModel_.getLinks());
  return math::rotateVector6(pose.rotation.transpose(), d.wrench);
}

void ForceTorque::enableFtSensorInput(bool enable) {
  if (enable) {
    utility::log(utility::LOG_INFO, "Enabled FT sensor input");
    externalInputEnabled_.store(true, std::memory_order_release);
    return;
  }
  utility::log(utility::LOG_INFO, "Disabled FT sensor input");
  // The flag drops before the sample is reset, so an update that begins in between already uses
  // the estimate. The reset keeps an old sample from returning when the input is enabled again.
  externalInputEnabled_.store(false, std::memory_order_release);
  externalSample_.store(math::Vector6d());
}

void ForceTorque::setExternalSensorParameters(double mass, const math::Vector3d& measuringOffset,
                                              const math::Vector3d& centerOfGravity) {
  sensorParameters_.store(ExternalSensorParameters{mass, measuringOffset, centerOfGravity});
}

math::Vector3d ForceTorque::lever(const math::Vector3d& p, const math::Vector3d& t) const {
  // Mode 1 reverses the lever and with it the sign of the added torque. For p = (0, 0, 0.05) and t
  // = (0, 0, 0.15) it gives (0, 0, 0.1), otherwise (0, 0, -0.1).
  return getExternalSensorMode() == 1 ? t - p : p - t;
}

math::Vector6d ForceTorque::payloadWrenchAt(const Cycle& c, const configuration::PayloadData& payload) {
  const math::Vector6d w =
      dynamics_.payloadWrench(c.actualPositions, c.actualSpeeds, c.targetAccelerations, payload);
  const math::Vector3d& cog = payload.getCenterOfGravity();
  const math::Vector3d& t = c.tcp.translation;
  bool atTcp = true;
  for (int i = 0; i < 3; ++i) {
    // The negated comparison makes a NaN count as away from the TCP, so it goes through the shift
    // instead of being taken as coincident.
    if (!(std::fabs(cog[i] - t[i]) <= kLeverTolerance)) atTcp = false;
  }
  if (atTcp) return w;
  const math::Transform3d flange = forwardKinematicsFlange(c.targetPositions, kinematicModel_.getCalibLinks());
  // The lever is in flange coordinates while w is in base coordinates, so it is rotated first.
  return shifted(flange.rotation * lever(cog, t), w);
}

math::Vector6d ForceTorque::computePayloadWrench(const configuration::PayloadData& payload) {
  return payloadWrenchAt(cycle_.load(), payload);
}

bool ForceTorque::setTcpForceTorqueInput(const math::Vector6d& sample, const configuration::PayloadData& activePayload) {
  const Cycle c = cycle_.load();
  const ExternalSensorParameters sensor = sensorParameters_.load();
  const math::Transform3d flange = forwardKinematicsFlange(c.targetPositions, kinematicModel_.getCalibLinks());

  // The sample at the TCP point, then in base axes.
  const math::Vector6d atTcp = shifted(lever(sensor.measuringOffset, c.tcp.translation), sample);
  const math::Vector6d inBase = math::rotateVector6(flange.rotation, atTcp);
  // The sensor's own mass (at its measuring point) weighs on it too.
  const math::Vector6d sensorWeight =
      payloadWrenchAt(c, configuration::PayloadData(sensor.mass, sensor.measuringOffset));
  const math::Vector6d payloadWeight =
      getExternalSensorMode() == 1
          ? payloadWrenchAt(c, configuration::PayloadData(tcpConf_.getPayloadMass(),
                                                            tcpConf_.getPayloadCenterOfGravity()))
          : payloadWrenchAt(c, activePayload);
  const math::Vector6d s = inBase + sensorWeight - payloadWeight;

  // Both strict: a norm of exactly 1000, or a NaN, is refused.
  const bool forceOk = s.getTranslation().norm() < kMaxInputForce;
  const bool torqueOk = forceOk && s.getRotation().norm() < kMaxInputTorque;
  if (!torqueOk) {
    utility::log(utility::LOG_WARNING,
                 "Rejected TCP_force_torque input sample, because it was larger than 1000N / 1000Nm");
    // The last accepted sample stays in place and later updates go on using it.
    return false;
  }
  externalSample_.store(s);
  return true;
}

}  // namespace kinematics
