/*
 * Keeps the robot's configuration in memory and hands it out through small accessors. Plain
 * settings sit together in d_, which these methods use without taking a lock. Values that change
 * while running have members of their own: the kinematic calibration behind calibrationMutex_, and
 * gravity, TCP pose and payload values in holders that are stored and loaded whole. The payload
 * exists twice, as the editable object in d_ and as the copy its value getters read, and
 * publishPayload carries the first over to the second. Construction and reset() share one path,
 * which also drops the configuration folder, so the folder has to be set after a reset.
 */
#include "vkcontrol/configuration/Configuration.h"

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "utility/Log.h"
#include "vkcontrol/configuration/FileReplace.h"

Configuration::Configuration() { reset(); }

Configuration::~Configuration() = default;

void Configuration::reset() {
  // Replacing the whole structure puts each setting back to its default at once, so a field added
  // to Data needs no line here. Members outside d_ do, and are reset one by one below.
  d_ = Data{};
  {
    // The inner block releases the mutex as soon as the calibration is replaced; the members after
    // it are not covered by this lock.
    utility::AutoLock guard(calibrationMutex_);
    calibration_ = configuration::KinematicCalibration{};
  }
  calibrationRequest_ = 0;
  disagreementStatePending_ = 0;
  disagreementState_ = 0;
  // A zero here is a placeholder. It cannot be told from a real position of zero by its value;
  // only lastSeenValid_ being false marks it as not seen.
  for (auto& a : lastSeenAngles_) a = 0.0;
  for (auto& r : lastSeenRevolutions_) r = 0;
  for (auto& r : lastSeenRevolutionOffsets_) r = 0;
  lastSeenValid_ = false;
  lastSeenRewriteWhole_ = false;
  jointPositionLimitsInfinite_ = false;
  gravity_.store(math::Vector3d());
  // Has to come after d_ is replaced, because it copies from d_.payload; run earlier, it would
  // publish the old payload again.
  publishPayload();
  tcpPose_.store(math::Transform3d());
  cableExtenderPresent_ = false;
  cableExtenderCorrupted_ = false;
  cableExtenderType_ = 0;
}

std::string Configuration::stateFilePath(const char* name) const {
  // No separator is added, so the name brings its own slash: folder "/cfg" with name "/state.conf"
  // gives "/cfg/state.conf", while "state.conf" would give "/cfgstate.conf".
  return d_.configurationFolder + name;
}

// --- ICalibrationConf ---------------------------------------------------------------

std::string Configuration::getCalibrationFilePath() const {
  return d_.configurationFolder + "/calibration.conf";
}

// Hands out the member itself and takes no lock. A caller that shares it with other threads holds
// getCalibrationMutex() for as long as it uses the reference; getKinematicsCalibrationInfo() gives
// a copy that needs no such care.
configuration::KinematicCalibration& Configuration::getCalibration() { return calibration_; }

void Configuration::setCalibration(const configuration::KinematicCalibration& calibration) {
  utility::AutoLock guard(calibrationMutex_);
  calibration_ = calibration;
}

int32_t Configuration::getCalibrationRequest() const { return calibrationRequest_.get(); }
void Configuration::setCalibrationRequest(int32_t request) { calibrationRequest_.set(request); }
configuration::CalibrationRequestTicket Configuration::getCalibrationRequestTicket() const {
  return calibrationRequest_.ticket();
}
// Takes a ticket obtained from getCalibrationRequestTicket(), so the request object can tell which
// request the caller has dealt with. The result is that object's own answer.
bool Configuration::clearCalibrationRequest(const configuration::CalibrationRequestTicket& served) {
  return calibrationRequest_.clear(served);
}
utility::Mutex& Configuration::getCalibrationMutex() { return calibrationMutex_; }

// --- IConfigConf ------------------------------------------------------------------------

int32_t Configuration::getDumpBytecodeOnException() const { return d_.dumpBytecodeOnException; }
std::string Configuration::getConfigurationFolder() const { return d_.configurationFolder; }
std::vector<std::string>& Configuration::getJointFileNames() { return d_.jointFileNames; }
uint32_t Configuration::getRobotConfigChecksum() const { return d_.robotConfigChecksum; }
void Configuration::setConfigurationFolder(const std::string& folder) {
  d_.configurationFolder = folder;
}

// --- IDhConf ------------------------------------------------------------------------------

const double* Configuration::getA() const { return d_.dhA; }
const double* Configuration::getD() const { return d_.dhD; }
const double* Configuration::getAlpha() const { return d_.dhAlpha; }
const double* Configuration::getHomeOffsets() const { return d_.homeOffsets; }
const double* Configuration::getJointDirections() const { return d_.jointDirections; }

// --- IGeometryConf ------------------------------------------------------------------------

double Configuration::getRadiusWrist3() const { return d_.radiusWrist3; }
double Configuration::getRadiusLowerArm() const { return d_.radiusLowerArm; }
double Configuration::getOffsetX3LowerArm() const { return d_.offsetX3LowerArm; }
double Configuration::getElbowRadius() const { return d_.elbowRadius; }
math::Vector3d Configuration::getElbowOffset() const { return math::Vector3d(d_.elbowOffset); }

// --- IJointConf -----------------------------------------------------------------------------

bool Configuration::isJointPresent(int index) const { return d_.joints[index].size != -1; }

// A size of -1 marks a joint as absent. The count is no bound for indexes, since absent joints
// keep their slot: sizes {3, 3, -1, 1, 1, -1} give 4, yet index 4 is present and index 2 is not.
int32_t Configuration::getNumberOfJoints() const {
  int32_t count = 0;
  for (const JointParameters& joint : d_.joints)
    if (joint.size != -1) ++count;
  return count;
}

// Points at the entries inside d_, so a write through it changes the configuration directly, and a
// later reset() overwrites the same entries in place.
JointParameters* Configuration::getJoints() { return d_.joints; }
JointParameters* Configuration::getJoint(int index) { return &d_.joints[index]; }
const JointParameters* Configuration::getJoint(int index) const { return &d_.joints[index]; }
double Configuration::getDefaultJointSpeed() const { return d_.defaultJointSpeed; }
double Configuration::getDefaultJointAcceleration() const { return d_.defaultJointAcceleration; }
int32_t Configuration::getIgnoreMissingJoints() const { return d_.ignoreMissingJoints; }

math::Vector6d Configuration::getJointSpeedLimits() const {
  math::Vector6d limits;
  // The limit reported is 0.2 below the configured maximum: a v_max of 3.2 gives 3.0.
  // getJointLimits() returns v_max without this margin, so the two are not interchangeable.
  for (int i = 0; i < 6; ++i) limits[i] = d_.joints[i].v_max - 0.2;
  return limits;
}

math::Vector6d Configuration::getJointAccelerationLimits() const {
  math::Vector6d limits;
  for (int i = 0; i < 6; ++i) limits[i] = d_.joints[i].a_max;
  return limits;
}

math::Vector6d Configuration::getJointTorqueLimits() const {
  math::Vector6d limits;
  for (int i = 0; i < 6; ++i) limits[i] = d_.joints[i].torque_max;
  return limits;
}

// Writes the six constants on one line, each followed by a comma, the last one too, with no line
// end. The atomic loads keep each number whole, but the six are read one after another and may
// straddle an update. A failure is only logged; the caller gets no result.
void Configuration::writeMotorConstantsToFile(const std::string& path) {
  std::ostringstream text;
  JointParameters* joints = getJoints();
  // The joint calibration subscriber replaces torque constants at run time.
  for (int i = 0; i < 6; ++i)
    text << std::atomic_ref<double>(joints[i].torque_constant).load(std::memory_order_relaxed) << ",";
  if (!configuration::replaceFileContent(path, text.str()))
    utility::log(0, "Configuration::%s : Unable to open file to write motor constants",
                 "writeMotorConstantsToFile");
}

std::array<Configuration::JointLimits, 6> Configuration::getJointLimits() const {
  std::array<JointLimits, 6> limits{};
  for (int i = 0; i < 6; ++i)
    limits[i] = JointLimits{d_.joints[i].min_limit, d_.joints[i].max_limit, d_.joints[i].v_max};
  return limits;
}

configuration::KinematicCalibration Configuration::getKinematicsCalibrationInfo() {
  utility::AutoLock guard(calibrationMutex_);
  // The copy is made before the guard is released, so the caller gets a consistent calibration
  // that later changes do not touch.
  return calibration_;
}

// --- IJTAGLockConf, ILogHack, IBaseFilterBoardConf ------------------------------------------

bool Configuration::isJtagLockDisabled() const { return d_.jtagLockDisabled; }
bool Configuration::isEmbLogEnabled() const { return d_.embLogEnabled; }
bool Configuration::ignoreMissingBaseFilterBoard() const {
  return d_.ignoreMissingBaseFilterBoard != 0;
}

// --- ILastConf ----------------------------------------------------------------------------------

int32_t Configuration::getDisagreementStatePending() const { return disagreementStatePending_; }
void Configuration::setDisagreementStatePending(int32_t pending) {
  disagreementStatePending_ = pending;
}
int32_t Configuration::getJointPositionDisagreementState() const { return disagreementState_; }
void Configuration::setJointPositionDisagreementState(int32_t state) {
  disagreementState_ = state;
}

math::Vector6d Configuration::getLastSeenJointAngles() const {
  math::Vector6d angles;
  // Each angle is loaded on its own, so a result taken during an update can hold new angles for
  // some joints and old ones for others.
  for (int i = 0; i < 6; ++i) angles[i] = lastSeenAngles_[i].load();
  return angles;
}

void Configuration::setLastSeenJointAngle(unsigned index, double angle) {
  // An index past the end throws std::out_of_range here instead of writing outside the storage.
  lastSeenAngles_.at(index) = angle;
}

std::array<int32_t, 6> Configuration::getLastSeenRevolutions() const {
  std::array<int32_t, 6> values{};
  for (int i = 0; i < 6; ++i) values[i] = lastSeenRevolutions_[i].load();
  return values;
}

void Configuration::setLastSeenRevolution(unsigned index, int32_t count) {
  lastSeenRevolutions_[index] = count;
}

bool Configuration::isLastSeenJointPositionsValid() const { return lastSeenValid_; }
// The flag is separate from the values: storing angles, revolutions or offsets does not raise it,
// and lowering it does not clear them. The caller keeps the two in step.
void Configuration::setLastSeenJointPositionsValid(bool valid) { lastSeenValid_ = valid; }

std::array<int32_t, 6> Configuration::getLastSeenRevolutionOffsets() const {
  std::array<int32_t, 6> values{};
  for (int i = 0; i < 6; ++i) values[i] = lastSeenRevolutionOffsets_[i].load();
  return values;
}

void Configuration::setLastSeenRevolutionOffset(unsigned index, int32_t offset) {
  lastSeenRevolutionOffsets_[index] = offset;
}

bool Configuration::getJointPositionLimitsIsInfiniteALDERwrist3() const {
  return jointPositionLimitsInfinite_;
}
void Configuration::setJointPositionLimitsIsInfiniteALDERwrist3(bool infinite) {
  jointPositionLimitsInfinite_ = infinite;
}

// --- ILinkConf ----------------------------------------------------------------------------------------

math::Vector6d Configuration::getMasses() const { return math::Vector6d(d_.masses); }
math::Vector3d Configuration::getGravity() const { return gravity_.load(); }

std::array<math::Vector3d, 6> Configuration::getCentersOfMass() const {
  std::array<math::Vector3d, 6> centers;
  for (int i = 0; i < 6; ++i) centers[i] = math::Vector3d(d_.centersOfMass[i]);
  return centers;
}

std::array<math::Matrix3d, 6> Configuration::getInertiaMatrices() const {
  std::array<math::Matrix3d, 6> matrices;
  for (int i = 0; i < 6; ++i)
    for (int k = 0; k < 9; ++k) matrices[i].data()[k] = d_.inertiaMatrices[i][k];
  return matrices;
}

void Configuration::setGravity(const math::Vector3d& gravity) { gravity_.store(gravity); }

// --- IRobottypeConf -----------------------------------------------------------------------------------------

const configuration::ParametersConfig& Configuration::getParametersConfig() const {
  // Without parameters there is nothing to refer to, so the call throws std::runtime_error;
  // callers that may run before the robot type is known must expect it.
  if (!d_.parameters) {
    throw std::runtime_error(std::string("Trying to get uninitialized parameters config in ") +
                             "getParametersConfig" +
                             " are you running with an undefined robot type?");
  }
  return *d_.parameters;
}

// --- IToolConf ---------------------------------------------------------------------------------------------------

double Configuration::getDefaultToolSpeed() const { return d_.defaultToolSpeed; }
double Configuration::getDefaultToolAcceleration() const { return d_.defaultToolAcceleration; }
double Configuration::getEquivalentRadius() const { return d_.equivalentRadius; }
int32_t Configuration::getIgnoreMissingTool() const { return d_.ignoreMissingTool; }

// --- ITcpConf -------------------------------------------------------------------------------------------------------

void Configuration::setTcpPose(const math::Transform3d& pose) { tcpPose_.store(pose); }

// Updates the object in d_ first and publishes last, so the value getters change only once mass,
// center of gravity and inertia are all in place.
void Configuration::setPayload(const configuration::PayloadData& payload) {
  d_.payload.setMass(payload.getMass());
  d_.payload.setCenterOfGravity(payload.getCenterOfGravity());
  d_.payload.setInertia(payload.getInertia());
  publishPayload();
}

void Configuration::publishPayload() {
  // The values are gathered in a local first and stored in one call, so the published copy is not
  // built up field by field.
  PayloadValues values{};
  values.mass = d_.payload.getMass();
  for (int i = 0; i < 3; ++i) values.centerOfGravity[i] = d_.payload.getCenterOfGravity()[i];
  for (int i = 0; i < 6; ++i) values.inertia[i] = d_.payload.getInertia()[i];
  payloadValues_.store(values);
}

math::Transform3d Configuration::getTcpPose() const { return tcpPose_.load(); }
// Editing through this reference changes d_.payload alone. After setMass(2.0) on it,
// getPayloadMass() still returns the earlier mass until publishPayload() runs.
configuration::PayloadData& Configuration::getPayload() { return d_.payload; }
double Configuration::getPayloadMass() const { return payloadValues_.load().mass; }
// Each payload getter does its own load, so mass, center of gravity and inertia fetched by
// separate calls can come from different publishes.
math::Vector3d Configuration::getPayloadCenterOfGravity() const {
  return math::Vector3d(payloadValues_.load().centerOfGravity);
}
math::Vector6d Configuration::getPayloadInertia() const {
  return math::Vector6d(payloadValues_.load().inertia);
}

// --- IFanControlConf -----------------------------------------------------------------------------------------------------

float Configuration::getEnergyEaterResistance(bool selector) const {
  // Exactly zero means no value is configured, and the selector then picks 5/6 (about 0.83) or 5/3
  // (about 1.67). A configured value applies whatever the selector is.
  if (d_.energyEaterResistance == 0.0f) return selector ? 5.0f / 6.0f : 5.0f / 3.0f;
  return d_.energyEaterResistance;
}
float Configuration::getEnergyEaterAverageTime() const { return d_.energyEaterAverageTime; }
float Configuration::getFanRampUpTime() const { return d_.fanRampUpTime; }
float Configuration::getFanRampDownTime() const { return d_.fanRampDownTime; }
const std::vector<int32_t>& Configuration::getEnergyEaterTypes() const {
  return d_.energyEaterTypes;
}
bool Configuration::getIgnoreEnergyEaterType() const { return d_.ignoreEnergyEaterType; }

float Configuration::getScbWarningTemperature(bool selector) const {
  // Zero again stands for not configured, so a threshold of 0 cannot be set.
  if (d_.scbWarningTemperature == 0.0f) return selector ? 60.0f : 80.0f;
  return d_.scbWarningTemperature;
}

float Configuration::getScbStopTemperature(bool selector) const {
  // Falls back independently of the warning threshold: configuring only one of the two leaves the
  // other at its default. Among the defaults, stop lies above warning for either selector, 70 over
  // 60 and 85 over 80.
  if (d_.scbStopTemperature == 0.0f) return selector ? 70.0f : 85.0f;
  return d_.scbStopTemperature;
}

// --- ICableExtenderConf ----------------------------------------------------------------------------------------------------

bool Configuration::isCableExtenderConfigured() const {
  // A file that is present but corrupted does not count as configured; the two getters below let a
  // caller tell that case from a missing file.
  return cableExtenderPresent_ && !cableExtenderCorrupted_;
}
bool Configuration::isCableExtenderFilePresent() const { return cableExtenderPresent_; }
bool Configuration::isCableExtenderFileCorrupted() const { return cableExtenderCorrupted_; }
int32_t Configuration::getCableExtenderType() const { return cableExtenderType_; }
bool Configuration::isCableExtenderSupportedByRobotType() const {
  // Masking out the bit of value 2 makes the test true for exactly types 1 and 3: 3 & ~2 is 1,
  // whereas 2 gives 0 and 5 stays 5.
  return (d_.robotType & ~2) == 1;
}
