/*
 * Turns the joints' published measurements and the tool offset into the arm's Cartesian state, and
 * passes payload, wrench and power requests on to the boards, the sensor and the force/torque
 * model. Data flows one way: update combines a joint snapshot with tcp_, fills a local state and
 * stores it in state_, from which the pose, speed and acceleration getters read. The sensor calls
 * take their flange orientation from that same state, so they depend on an update having run.
 * Payload travels separately through payload_ and reaches the sensor and the listener when it is
 * set or the sensor is zeroed.
 */
#include "driverH5/dev/RobotArm.h"

#include <stdexcept>

#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/kinematics/Kinematics.h"

namespace dev {

namespace {

// Guards the index into the two-element target arrays: 0 and 1 pass through, while -1 or 2 throws
// before any element is touched.
int checkedType(int type) {
  if (type != 0 && type != 1) throw std::invalid_argument("Invalid target type");
  return type;
}

}  // namespace

// A null sensor is replaced by NullForceTorqueSensor, so sensor_ always points to an object and
// the methods below use it without a null test. The force/torque model takes tcpConf_ by name,
// which works because the header declares tcpConf_ ahead of forceTorque_ and members are built in
// declaration order.
RobotArm::RobotArm(RobotArmInputs inputs)
    : dynamics_(inputs.dynamics),
      joints_(inputs.dynamics, inputs.jointConf, inputs.motionFilter, inputs.jointModel, inputs.lastConf,
              inputs.driverMessages, kLostPackageLimit, inputs.jointConstructionValue),
      tool_(inputs.toolParameters, inputs.faultReport, static_cast<int32_t>(kLostPackageLimit)),
      baseFilterBoard_(inputs.driverMessages, inputs.faultReport),
      cableExtenders_(inputs.cableExtenderConf, inputs.faultReport),
      sensor_(inputs.sensor ? std::move(inputs.sensor) : std::make_unique<NullForceTorqueSensor>()),
      kinematicModel_(inputs.kinematicModel),
      forceTorque_(inputs.dynamics, tcpConf_, inputs.kinematicModel, inputs.jointModel) {}

RobotArm::~RobotArm() = default;

void RobotArm::update() {
  // From the joints' published copy: setTcp runs this on the caller's thread.
  const Joints::PublishedState j = joints_.getPublishedState();
  // Loaded once, so that every pose and speed of this pass uses the same TCP even if setTcp stores
  // another one meanwhile.
  const math::Transform3d tcp = tcp_.load();
  const kinematics::CalibLinks links = kinematicModel_.getCalibratedLinks();
  const math::Q& q = j.actualPositions;
  const math::Vector6d& qd = j.actualSpeeds;
  const math::Vector6d& qdd = j.actualAccelerations;

  CartesianState s;
  s.flange = kinematics::forwardKinematicsFlange(q, links);
  s.actualPose = (s.flange * tcp).toPose();
  // Same measured joints and TCP as actualPose, so the two differ only through the link
  // calibration.
  s.actualPoseUncalibrated = kinematics::forwardKinematicsPose(q, tcp, kinematicModel_.getUncalibratedLinks());
  s.actualSpeed = kinematics::forwardVelocity(q, qd, tcp, links);
  s.actualAcceleration = kinematics::forwardAcceleration(q, qd, qdd, tcp, links);

  // The model is fed the targets of type 0 only; type 1 serves just the Cartesian targets below.
  forceTorque_.update(j.actualCurrents, j.targetCurrents, j.targetPositions[0], q, qd, j.targetAccelerations[0], tcp);

  for (int type = 0; type < 2; ++type) {
    const math::Q& tq = j.targetPositions[type];
    const math::Vector6d& tqd = j.targetSpeeds[type];
    const math::Vector6d& tqdd = j.targetAccelerations[type];
    s.targetPose[type] = kinematics::forwardKinematicsPose(tq, tcp, links);
    s.targetSpeed[type] = kinematics::forwardVelocity(tq, tqd, tcp, links);
    s.targetAcceleration[type] = kinematics::forwardAcceleration(tq, tqd, tqdd, tcp, links);
  }
  // Stored only once complete; until here the getters still return the previous state.
  state_.store(s);
}

math::Transform3d RobotArm::getTcp() const { return tcp_.load(); }

void RobotArm::setTcp(const math::Transform3d& tcp) {
  // Must precede update, which reads tcp_; the other way round the poses would keep the old TCP
  // until the next update.
  tcp_.store(tcp);
  update();
}

void RobotArm::setIntegerTable(const std::array<int32_t, 256>& table) { integerTable_ = table; }

configuration::PayloadData RobotArm::toPayload(const PayloadValues& values) {
  return configuration::PayloadData(values.mass, values.cog, values.inertia);
}

void RobotArm::setPayload(const configuration::PayloadData& payload) {
  PayloadValues v;
  v.mass = payload.getMass();
  v.cog = payload.getCenterOfGravity();
  v.inertia = payload.getInertia();
  // Stored before the listener is told, so a listener that reads the payload back doesn't get the
  // previous one.
  payload_.store(v);
  sensor_->zeroSensor(getFlangeTransform().rotation, v.cog, v.mass);
  notifyListener(payload);
}

void RobotArm::zeroForceTorqueSensor() {
  // A single load serves both calls, so the sensor and the listener get the same payload even if
  // setPayload runs in between.
  const PayloadValues v = payload_.load();
  sensor_->zeroSensor(getFlangeTransform().rotation, v.cog, v.mass);
  notifyListener(toPayload(v));
}

void RobotArm::notifyListener(const configuration::PayloadData& payload) {
  // The pointer is read once, so the one tested is the one called, even if the listener is
  // replaced meanwhile. The call runs on the thread that set the payload or zeroed the sensor.
  IPayloadListener* listener = payloadListener_.load();
  if (listener != nullptr) listener->onPayloadChanged(payload);
}

configuration::PayloadData RobotArm::getPayloadData() const { return toPayload(payload_.load()); }
// Each of these getters loads on its own, so a mass and a centre of gravity fetched by two calls
// may belong to different payloads; getPayloadData returns a matching set.
double RobotArm::getPayloadMass() const { return payload_.load().mass; }
math::Vector3d RobotArm::getPayloadCog() const { return payload_.load().cog; }
math::Vector6d RobotArm::getPayloadInertia() const { return payload_.load().inertia; }

RobotArm::Vector6 RobotArm::getActualTcpPose() const { return state_.load().actualPose; }
RobotArm::Vector6 RobotArm::getTargetTcpPose(int type) const { return state_.load().targetPose[checkedType(type)]; }
RobotArm::Vector6 RobotArm::getActualTcpPoseUncalibrated() const { return state_.load().actualPoseUncalibrated; }
RobotArm::Vector6 RobotArm::getActualTcpSpeed() const { return state_.load().actualSpeed; }
RobotArm::Vector6 RobotArm::getTargetTcpSpeed(int type) const { return state_.load().targetSpeed[checkedType(type)]; }
RobotArm::Vector6 RobotArm::getActualTcpAcceleration() const { return state_.load().actualAcceleration; }
RobotArm::Vector6 RobotArm::getTargetTcpAcceleration(int type) const {
  return state_.load().targetAcceleration[checkedType(type)];
}
math::Transform3d RobotArm::getFlangeTransform() const { return state_.load().flange; }

RobotArm::Vector6 RobotArm::getTcpWrench(bool payloadCompensation) const {
  // The arm's own sensor answers only while the external input is off and a model is loaded;
  // otherwise the force/torque model does.
  if (!forceTorque_.isFtSensorInputEnabled() && sensor_->isModelLoaded()) {
    // Without compensation the sensor is given a default payload of mass 0: with 2 kg set, true
    // passes 2.0 and false passes 0.0.
    const PayloadValues v = payloadCompensation ? payload_.load() : PayloadValues{};
    return sensor_->getCompensatedWrench(getFlangeTransform().rotation, v.cog, v.mass);
  }
  return forceTorque_.getTcpWrench(payloadCompensation);
}

RobotArm::Vector6 RobotArm::getEstimatedTcpWrench() const { return forceTorque_.getEstimatedTcpWrench(); }

RobotArm::Vector6 RobotArm::getForceTorqueSensorWrench() const {
  if (!sensor_->isModelLoaded()) return Vector6();
  const PayloadValues v = payload_.load();
  return sensor_->getCompensatedWrench(getFlangeTransform().rotation, v.cog, v.mass);
}

RobotArm::Vector6 RobotArm::getAppliedTcpWrench() const { return forceTorque_.getAppliedTcpWrench(); }
RobotArm::Vector6 RobotArm::getJointTorques() const { return forceTorque_.getJointTorques(); }
// The joints' conversion of their currents through the joint models.
RobotArm::Vector6 RobotArm::getJointTorquesFromCurrents() const {
  return joints_.getPublishedState().torquesFromCurrents;
}

void RobotArm::setAccelerometerOverride(const math::Vector3d& acceleration) { accelerometerOverride_.store(acceleration); }
math::Vector3d RobotArm::getAccelerometerOverride() const { return accelerometerOverride_.load(); }

void RobotArm::setTcpWrench(const Vector6& wrench, bool baseFrame) { forceTorque_.setTcpWrench(wrench, baseFrame); }

void RobotArm::enableExternalFtSensor(bool enable, int32_t mode) {
  forceTorque_.enableFtSensorInput(enable);
  // The mode is set even when disabling, and only its low eight bits are kept: 257 arrives as 1.
  forceTorque_.setExternalSensorMode(static_cast<uint8_t>(mode));
}

void RobotArm::setExternalFtSensorParameters(double mass, const math::Vector3d& first, const math::Vector3d& second) {
  forceTorque_.setExternalSensorParameters(mass, first, second);
}

bool RobotArm::setTcpForceTorqueInput(const Vector6& wrench) {
  return forceTorque_.setTcpForceTorqueInput(wrench, getPayloadData());
}

bool RobotArm::allPoweredDown() const {
  // The cable extenders don't count here, although powerOffAll switches them off too.
  return joints_.allPoweredDown() && tool_.isPoweredDown() && baseFilterBoard_.isPoweredDown();
}

void RobotArm::powerOffAll() {
  joints_.powerOff();
  tool_.powerOff();
  baseFilterBoard_.powerOff();
  cableExtenders_.powerOff();
}

void RobotArm::reportCommunicationFailures() {
  joints_.reportCommunicationFailures();
  cableExtenders_.reportCommunicationFailure();
  tool_.reportCommunicationFailure();
  baseFilterBoard_.reportCommunicationFailure();
}

}  // namespace dev
