#pragma once
// What the dual-robot calibration sequence uses of a robot proxy: its job
// starts, the robot-state tests and its connection, behind one abstract
// class, so that the sequence can run against a scripted proxy. Vkrobot is
// the proxy that drives a real controller.
//
// A proxy is a state machine of its own (calibUtil::baseState): a job start
// sets the job and gives START; the proxy passes starting and execute, and
// completing into complete when the controller has done it; RESET takes it
// back to idle and clears the job. Every job start returns false and
// changes nothing while a job is set.

#include <atomic>
#include <string>

#include "calibserver/client/ControllerState.h"
#include "calibserver/dual_robot_sequence/CalibVector.h"
#include "calibserver/kinematic_models/BaseState.h"
#include "calibserver/kinematic_models/DHParameters.h"
#include "math/Transform3d.h"

namespace dualRobot {

enum VkrobotJob : int {
  noJob = 0,
  freeDriveJob = 1,
  torqueModeJob = 2,
  movejJob = 3,
  movejSyncJob = 4,
  moveDisconnect = 5,
  movelJob = 6,
  moveVerCartJob = 7,
  popupJob = 8,
  logJob = 9,
  applyCalibJob = 10,
  setZeroJob = 11,
  saveCalibrationJob = 12,
  job_size = 13,
};

// "noJob" .. "job_size"; "undefinedVkrobotJob" for any other value.
std::string jobName(int job);

class IRobotProxy : public calibUtil::baseState {
 public:
  explicit IRobotProxy(std::string robotName) : name(std::move(robotName)) {}
  ~IRobotProxy() override = default;

  // ---- Connection ------------------------------------------------------------
  // Makes, changes or (empty text) drops the controller connection; false,
  // and nothing changed, for a text that is no host name.
  virtual bool connect(const std::string& host) = 0;
  // The host of the current connection; empty without one.
  virtual std::string getHost() const = 0;
  // The robot-state record of a connected controller, else null.
  virtual client::controllerState* isConnected() = 0;
  // -1 without a connected controller, else 2 or 3.
  virtual int getControllerGeneration() const = 0;

  // ---- Robot state -------------------------------------------------------------
  virtual bool isRunning() const = 0;
  virtual bool isFreeDrive() const = 0;
  virtual bool isTorqueMode() const = 0;
  virtual bool isPoweredOff() const = 0;
  // No communication with a robot: no connected controller, or the robot
  // reports being disconnected.
  virtual bool isDisconnected() const = 0;
  // Stopped by safety.
  virtual bool isStopped() const = 0;
  // The Euclidean distance of the actual joints from `joints` is below the
  // tolerance.
  virtual bool isNear(const calibUtil::vector<double>& joints, double tolerance) const = 0;
  virtual bool isAtTarget(double tolerance) const = 0;
  virtual bool isAtHomePosition(double tolerance) const = 0;

  // ---- Jobs ----------------------------------------------------------------------
  virtual bool start() = 0;
  virtual bool startTorqueMode() = 0;
  virtual bool startMoves(const calibUtil::vector<calibUtil::vector<double>>& targets, bool torque,
                          const calibUtil::vector<std::string>& parameters) = 0;
  virtual bool startMove(const calibUtil::vector<double>& joints, bool torque, const std::string& parameter) = 0;
  virtual bool startSyncMove(const std::string& peerHost, const calibUtil::vector<double>& joints, bool torque,
                             const std::string& parameter) = 0;
  virtual bool startDisconnectMove(const std::string& movelTarget, const std::string& movelParameters,
                                   const calibUtil::vector<double>& joints, const std::string& movejParameters) = 0;
  virtual bool startVerificationMove(const math::Transform3d& pose, double firstToolOffset, double secondToolOffset,
                                     const std::string& movejParameters, const std::string& movelParameters) = 0;
  virtual bool startLog(const std::string& text) = 0;
  virtual bool doApplyCalibration(const kinematicsCalib::DHParameterList& parameters) = 0;
  virtual bool doZeroJoints() = 0;
  virtual bool doSaveCalibrationToFile(bool sendSaveCommands) = 0;

  const std::string name;
  // The job in progress; set by the job starts, cleared by resetting.
  VkrobotJob job = noJob;
  // Gates of the calibration transfer, set by the sequence from the front
  // end's apply arguments (on the connection's thread).
  std::atomic<bool> zeroJointsEnabled{true};
  std::atomic<bool> saveCalibrationEnabled{true};
  // The last apply ended confirmed; the last save sent its save command.
  bool calibrationApplied = false;
  bool calibrationSaved = false;
};

}  // namespace dualRobot
