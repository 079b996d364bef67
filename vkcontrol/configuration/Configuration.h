#pragma once
// Configuration: everything the controller reads at start-up from
// "vkcontrol.conf", the joint files and the joint-state files, plus the few
// values that change while the controller runs (calibration record and
// request, TCP pose and payload, gravity, last seen joint positions,
// disagreement state, cable extender state).
//
// One object exists per process, owned by the ConfigurationManager. Components
// see it only through the configuration:: interfaces it implements.
//
// Concurrency: loading runs before any other thread exists; afterwards most
// members are only read. The run-time values are atomics (request, flags,
// last-seen values, cable extender state) or published whole (gravity and the
// payload values and the TCP pose through a sequence lock; the calibration
// record under its mutex). getTcpPose() returns a copy, so a reader never sees
// a pose half-written by setTcpPose(); getPayload() returns a reference for the
// thread that sets the payload.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "math/FixedVector.h"
#include "math/Matrix.h"
#include "math/Transform3d.h"
#include "utility/Mutex.h"
#include "vkcontrol/configuration/IBaseFilterBoardConf.h"
#include "vkcontrol/configuration/ICableExtenderConf.h"
#include "vkcontrol/configuration/ICalibrationConf.h"
#include "vkcontrol/configuration/IConfigConf.h"
#include "vkcontrol/configuration/ICustomFeaturesConf.h"
#include "vkcontrol/configuration/IDhConf.h"
#include "vkcontrol/configuration/IFanControlConf.h"
#include "vkcontrol/configuration/IGeometryConf.h"
#include "vkcontrol/configuration/IJTAGLockConf.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/ILastConf.h"
#include "vkcontrol/configuration/ILinkConf.h"
#include "vkcontrol/configuration/ILogHack.h"
#include "vkcontrol/configuration/IRobottypeConf.h"
#include "vkcontrol/configuration/ITcpConf.h"
#include "vkcontrol/configuration/IToolConf.h"
#include "vkcontrol/configuration/JointParameters.h"
#include "vkcontrol/configuration/KinematicCalibration.h"
#include "vkcontrol/configuration/ParametersConfig.h"
#include "vkcontrol/configuration/PayloadData.h"
#include "vkcontrol/configuration/SeqLock.h"

class Configuration : public configuration::ICalibrationConf,
                      public configuration::IConfigConf,
                      public configuration::ICustomFeaturesConf,
                      public configuration::IDhConf,
                      public configuration::IGeometryConf,
                      public configuration::IJointConf,
                      public configuration::IJTAGLockConf,
                      public configuration::ILastConf,
                      public configuration::ILinkConf,
                      public configuration::ILogHack,
                      public configuration::IRobottypeConf,
                      public configuration::IToolConf,
                      public configuration::IBaseFilterBoardConf,
                      public configuration::ITcpConf,
                      public configuration::IFanControlConf,
                      public configuration::ICableExtenderConf {
 public:
  Configuration();
  ~Configuration() override;
  Configuration(const Configuration&) = delete;
  Configuration& operator=(const Configuration&) = delete;

  // Puts every member back to its constructed value.
  void reset();

  // --- Loading ("vkcontrol.conf", joint files, joint-state files) -------------
  // Fills the configuration or throws std::runtime_error (also
  // configuration::UnknownRobotTypeException). The folder must be set first.
  void loadMainConfiguration(const std::string& path);
  void loadJoints();
  void loadJoint(int index, const std::string& path);
  void readJointStateFiles();
  bool readLastSeenJointPositions();
  // Rewrites ".last_seen_joint_positions.conf" (only when the last seen
  // positions are valid); true when the file was written.
  bool saveLastSeenJointPositions();
  // Diagnostic dumps to standard output.
  void print() const;
  void printJoint(int index) const;

  // --- ICalibrationConf -------------------------------------------------------
  std::string getCalibrationFilePath() const override;
  configuration::KinematicCalibration& getCalibration() override;
  void setCalibration(const configuration::KinematicCalibration& calibration) override;
  int32_t getCalibrationRequest() const override;
  void setCalibrationRequest(int32_t request) override;
  configuration::CalibrationRequestTicket getCalibrationRequestTicket() const override;
  bool clearCalibrationRequest(const configuration::CalibrationRequestTicket& served) override;
  utility::Mutex& getCalibrationMutex() override;

  // --- IConfigConf --------------------------------------------------------------
  int32_t getDumpBytecodeOnException() const override;
  std::string getConfigurationFolder() const override;
  std::vector<std::string>& getJointFileNames() override;
  uint32_t getRobotConfigChecksum() const override;
  void setConfigurationFolder(const std::string& folder) override;

  // --- IDhConf ------------------------------------------------------------------
  const double* getA() const override;
  const double* getD() const override;
  const double* getAlpha() const override;
  const double* getHomeOffsets() const override;
  const double* getJointDirections() const override;

  // --- IGeometryConf --------------------------------------------------------------
  double getRadiusWrist3() const override;
  double getRadiusLowerArm() const override;
  double getOffsetX3LowerArm() const override;
  double getElbowRadius() const override;
  math::Vector3d getElbowOffset() const override;

  // --- IJointConf -------------------------------------------------------------------
  bool isJointPresent(int index) const override;
  int32_t getNumberOfJoints() const override;
  JointParameters* getJoints() override;
  JointParameters* getJoint(int index) override;
  const JointParameters* getJoint(int index) const override;
  double getDefaultJointSpeed() const override;
  double getDefaultJointAcceleration() const override;
  int32_t getIgnoreMissingJoints() const override;
  math::Vector6d getJointSpeedLimits() const override;
  math::Vector6d getJointAccelerationLimits() const override;
  math::Vector6d getJointTorqueLimits() const override;
  void writeMotorConstantsToFile(const std::string& path) override;

  // --- IJTAGLockConf, ILogHack, IBaseFilterBoardConf ---------------------------------
  bool isJtagLockDisabled() const override;
  bool isEmbLogEnabled() const override;
  bool ignoreMissingBaseFilterBoard() const override;

  // --- ILastConf -------------------------------------------------------------------------
  int32_t getDisagreementStatePending() const override;
  void setDisagreementStatePending(int32_t pending) override;
  int32_t getJointPositionDisagreementState() const override;
  void setJointPositionDisagreementState(int32_t state) override;
  math::Vector6d getLastSeenJointAngles() const override;
  void setLastSeenJointAngle(unsigned index, double angle) override;
  std::array<int32_t, 6> getLastSeenRevolutions() const override;
  void setLastSeenRevolution(unsigned index, int32_t count) override;
  bool isLastSeenJointPositionsValid() const override;
  void setLastSeenJointPositionsValid(bool valid) override;
  std::array<int32_t, 6> getLastSeenRevolutionOffsets() const override;
  void setLastSeenRevolutionOffset(unsigned index, int32_t offset) override;
  bool getJointPositionLimitsIsInfiniteALDERwrist3() const override;
  void setJointPositionLimitsIsInfiniteALDERwrist3(bool infinite) override;
  bool writeJointPositionDisagreementState(int32_t state) override;

  // --- ILinkConf ---------------------------------------------------------------------------
  math::Vector6d getMasses() const override;
  math::Vector3d getGravity() const override;
  std::array<math::Vector3d, 6> getCentersOfMass() const override;
  std::array<math::Matrix3d, 6> getInertiaMatrices() const override;
  void setGravity(const math::Vector3d& gravity) override;

  // --- Read by the client interfaces' state sender ------------------------------------------
  // Per joint: min_limit, max_limit and v_max as loaded.
  struct JointLimits {
    double minPosition;
    double maxPosition;
    double maxSpeed;
  };
  std::array<JointLimits, 6> getJointLimits() const;
  // The joint's a_max; the caller keeps the index within 0 to 5.
  double getJointMaxAcceleration(int index) const { return d_.joints[index].a_max; }
  // A copy of the calibration record (status, stored and reported joint
  // checksums, deltas), taken under the calibration mutex.
  configuration::KinematicCalibration getKinematicsCalibrationInfo();

  // --- IRobottypeConf ------------------------------------------------------------------------
  const configuration::ParametersConfig& getParametersConfig() const override;
  int32_t getRobotType() const { return d_.robotType; }
  int32_t getRobotSubType() const { return d_.robotSubType; }

  // --- IToolConf -------------------------------------------------------------------------------
  double getDefaultToolSpeed() const override;
  double getDefaultToolAcceleration() const override;
  double getEquivalentRadius() const override;
  int32_t getIgnoreMissingTool() const override;

  // --- ITcpConf ----------------------------------------------------------------------------------
  void setTcpPose(const math::Transform3d& pose) override;
  void setPayload(const configuration::PayloadData& payload) override;
  math::Transform3d getTcpPose() const override;
  configuration::PayloadData& getPayload() override;
  double getPayloadMass() const override;
  math::Vector3d getPayloadCenterOfGravity() const override;
  math::Vector6d getPayloadInertia() const override;

  // --- IFanControlConf ------------------------------------------------------------------------------
  float getEnergyEaterResistance(bool selector) const override;
  float getEnergyEaterAverageTime() const override;
  float getFanRampUpTime() const override;
  float getFanRampDownTime() const override;
  const std::vector<int32_t>& getEnergyEaterTypes() const override;
  bool getIgnoreEnergyEaterType() const override;
  float getScbWarningTemperature(bool selector) const override;
  float getScbStopTemperature(bool selector) const override;

  // --- ICableExtenderConf ----------------------------------------------------------------------------
  bool isCableExtenderConfigured() const override;
  bool isCableExtenderFilePresent() const override;
  bool isCableExtenderFileCorrupted() const override;
  int32_t getCableExtenderType() const override;
  bool isCableExtenderSupportedByRobotType() const override;
  void readCableExtenderConfiguration() override;

 private:
  // The payload's values as published to other threads.
  struct PayloadValues {
    double mass;
    double centerOfGravity[3];
    double inertia[6];
  };

  // Members without run-time changes, or changed only on their owner's thread.
  struct Data {
    std::vector<std::string> jointFileNames;
    int32_t dumpBytecodeOnException = 0;
    std::string configurationFolder;
    uint32_t robotConfigChecksum = 0;
    double dhA[6] = {};
    double dhD[6] = {};
    double dhAlpha[6] = {};
    double homeOffsets[6] = {};
    double jointDirections[6] = {};
    double radiusWrist3 = 0.0;
    double radiusLowerArm = 0.0;
    double offsetX3LowerArm = 0.0;
    double elbowOffset[3] = {};
    double elbowRadius = 0.0;
    JointParameters joints[6];
    double defaultJointSpeed = 0.0;
    double defaultJointAcceleration = 0.0;
    int32_t ignoreMissingJoints = 0;
    double masses[6] = {};
    double centersOfMass[6][3] = {};
    double inertiaMatrices[6][9] = {};
    int32_t robotType = 0;
    int32_t robotSubType = 0;
    std::optional<configuration::ParametersConfig> parameters;
    double defaultToolSpeed = 0.0;
    double defaultToolAcceleration = 0.0;
    double equivalentRadius = 0.0;
    int32_t ignoreMissingTool = 0;
    configuration::PayloadData payload;
    float energyEaterResistance = 0.0f;
    float energyEaterAverageTime = 0.0f;
    float fanRampUpTime = 0.0f;
    float fanRampDownTime = 0.0f;
    std::vector<int32_t> energyEaterTypes{0};
    bool ignoreEnergyEaterType = false;
    float scbWarningTemperature = 80.0f;
    float scbStopTemperature = 85.0f;
    int32_t ignoreMissingBaseFilterBoard = 0;
    bool jtagLockDisabled = false;
    bool embLogEnabled = false;
  };

  std::string stateFilePath(const char* name) const;
  void publishPayload();

  Data d_;
  configuration::KinematicCalibration calibration_;
  utility::Mutex calibrationMutex_{"Configuration::calibration"};
  configuration::CalibrationRequest calibrationRequest_;
  std::atomic<int32_t> disagreementStatePending_{0};
  std::atomic<int32_t> disagreementState_{0};
  std::array<std::atomic<double>, 6> lastSeenAngles_{};
  std::array<std::atomic<int32_t>, 6> lastSeenRevolutions_{};
  std::atomic<bool> lastSeenValid_{false};
  // The start-up read of the last-seen file failed: the next save writes the
  // file from scratch instead of keeping a line that made the read fail.
  std::atomic<bool> lastSeenRewriteWhole_{false};
  std::array<std::atomic<int32_t>, 6> lastSeenRevolutionOffsets_{};
  std::atomic<bool> jointPositionLimitsInfinite_{false};
  configuration::SeqLock<math::Vector3d> gravity_;
  configuration::SeqLock<PayloadValues> payloadValues_;
  configuration::SeqLock<math::Transform3d> tcpPose_;
  std::atomic<bool> cableExtenderPresent_{false};
  std::atomic<bool> cableExtenderCorrupted_{false};
  std::atomic<int32_t> cableExtenderType_{0};
};
