/*
 * Stands in for both robot arms in the sequence's tests, without a network or a controller. The
 * start methods do no work: they pass through begin() or beginMove(), which record the call, set
 * the job and give START. The work is done tick by tick in update(), where the base machine calls
 * onStarting, onExecute and onResetting. Tests steer it through the public fields and read back
 * the log, the joints and the flags. The job field ties it together: it is set by a start, decides
 * what execute does, and blocks further starts until resetting clears it.
 */
#pragma once
// A scripted robot proxy for the sequence's tests. It runs the job life of a
// proxy on the base state machine: a job start sets the job and gives START;
// the proxy passes starting into execute and, after `completeAfter` execute
// ticks, into completing and complete (or, with stopInsteadOfComplete, into
// stopped; with abortInStarting set to a job's kind, a job of that kind
// aborts itself in starting and waits in aborted until CLEAR, as a proxy
// whose controller is not running does). Free drive and torque mode stay in execute until STOP. RESET
// takes it back to idle and clears the job. A start while a job is set is
// refused. Every call is recorded; the controller-state record's time stamp
// advances on every tick, and a finished move puts the joints at its last
// target.

#include <cmath>
#include <string>
#include <vector>

#include "calibserver/client/ControllerState.h"
#include "calibserver/dual_robot_link/IRobotProxy.h"

namespace sequencetest {

inline calibUtil::vector<double> six(double a, double b, double c, double d, double e, double f) {
  calibUtil::vector<double> v(6);
  const double values[6] = {a, b, c, d, e, f};
  for (uint32_t i = 0; i < 6; ++i) v.data[i] = values[i];
  return v;
}

class FakeRobotProxy : public dualRobot::IRobotProxy {
 public:
  explicit FakeRobotProxy(const std::string& robotName, std::string hostName = "10.0.0.1")
      : IRobotProxy(robotName), host(std::move(hostName)) {
    state.robotType.set(1);
    state.robotSubType.set(1);
    // The BIRCH arm's factory DH values.
    const double a[6] = {0, -0.425, -0.39225, 0, 0, 0};
    const double d[6] = {0.089159, 0, 0, 0.10915, 0.09465, 0.0823};
    const double alpha[6] = {1.5707963267948966, 0, 0, 1.5707963267948966, -1.5707963267948966, 0};
    for (size_t i = 0; i < 6; ++i) {
      state.nominalTheta[i].set(0.0);
      state.nominalA[i].set(a[i]);
      state.nominalD[i].set(d[i]);
      state.nominalAlpha[i].set(alpha[i]);
    }
    state.kinematicsId.set(5);
    // The same joints as in isAtHomePosition(), so a new proxy stands at home until a test moves
    // it.
    setJoints(six(0, -1.570796327, 0, -1.570796327, 0, 0));
  }

  // ---- Scripting ------------------------------------------------------------------
  void setJoints(const calibUtil::vector<double>& q) { state.actualJointPositions.set(q); }
  calibUtil::vector<double> joints() const { return state.actualJointPositions.get(); }
  // Counts the calls that begin with the prefix. After one startMoves and one start,
  // calls("start") gives 2 and calls("startMoves") gives 1. Refused starts are logged with
  // "refused " in front and so are not counted under their own name.
  int calls(const std::string& prefix) const {
    int n = 0;
    for (const std::string& c : log) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  // Must be at least 1. The counter is already 1 at its first comparison, so with 0 the job would
  // stay in execute for good.
  int completeAfter = 2;
  bool stopInsteadOfComplete = false;
  int abortInStarting = dualRobot::noJob;
  // When false, a move still completes but the joints stay where they were.
  bool moveReachesTarget = true;
  bool advanceTimestamps = true;
  // When false, the proxy looks cut off in all its queries together: empty host, null record,
  // generation -1, not running, disconnected.
  bool linkUp = true;
  bool safetyStopped = false;
  bool saveSucceeds = true;
  std::vector<std::string> log;
  calibUtil::vector<double> lastTarget;
  client::controllerState state;
  std::string host;

  // ---- Connection ------------------------------------------------------------------
  bool connect(const std::string& h) override {
    // The call is recorded and nothing else: host keeps the value from the constructor, so
    // getHost() does not follow a connect.
    log.push_back("connect " + h);
    return true;
  }
  std::string getHost() const override { return linkUp ? host : std::string(); }
  // Hands out the live record, so a later setJoints() is seen through a pointer taken earlier.
  client::controllerState* isConnected() override { return linkUp ? &state : nullptr; }
  int getControllerGeneration() const override { return linkUp ? 3 : -1; }

  // ---- Robot state ------------------------------------------------------------------
  bool isRunning() const override { return linkUp; }
  // Follows the job and not the machine's state, so it is true from the accepted start until
  // resetting.
  bool isFreeDrive() const override { return job == dualRobot::freeDriveJob; }
  bool isTorqueMode() const override { return job == dualRobot::torqueModeJob; }
  bool isPoweredOff() const override { return false; }
  bool isDisconnected() const override { return !linkUp; }
  bool isStopped() const override { return safetyStopped; }
  // Euclidean distance over all joints, not a limit per joint: six joints off by 0.01 each give
  // about 0.0245 and are not within 0.01. An empty target gives 0 and counts as near for any
  // positive tolerance.
  bool isNear(const calibUtil::vector<double>& target, double tolerance) const override {
    const calibUtil::vector<double> q = joints();
    double s = 0.0;
    for (uint32_t i = 0; i < target.size && i < q.size; ++i) s += (target.data[i] - q.data[i]) * (target.data[i] - q.data[i]);
    return std::sqrt(s) < tolerance;
  }
  bool isAtTarget(double tolerance) const override { return isNear(lastTarget, tolerance); }
  bool isAtHomePosition(double tolerance) const override {
    return isNear(six(0, -1.570796327, 0, -1.570796327, 0, 0), tolerance);
  }

  // ---- Jobs -------------------------------------------------------------------------
  bool start() override { return begin("start", dualRobot::freeDriveJob); }
  bool startTorqueMode() override { return begin("startTorqueMode", dualRobot::torqueModeJob); }
  bool startMoves(const calibUtil::vector<calibUtil::vector<double>>& targets, bool torque,
                  const calibUtil::vector<std::string>& parameters) override {
    std::string text = "startMoves";
    for (uint32_t i = 0; i < parameters.size; ++i) text += " " + parameters.data[i];
    if (torque) text += " torque";
    // An empty list is turned down without a trace in the log.
    if (targets.size == 0) return false;
    // The last target alone is kept; the joints jump there at the end and do not visit the ones
    // before.
    return beginMove(text, dualRobot::movejJob, targets.data[targets.size - 1]);
  }
  bool startMove(const calibUtil::vector<double>& q, bool torque, const std::string& parameter) override {
    return beginMove("startMove " + parameter + (torque ? " torque" : ""), dualRobot::movejJob, q);
  }
  bool startSyncMove(const std::string& peer, const calibUtil::vector<double>& q, bool torque,
                     const std::string& parameter) override {
    return beginMove("startSyncMove " + peer + " " + parameter + (torque ? " torque" : ""), dualRobot::movejSyncJob,
                     q);
  }
  bool startDisconnectMove(const std::string& movelTarget, const std::string& movelParameters,
                           const calibUtil::vector<double>& q, const std::string& movejParameters) override {
    return beginMove("startDisconnectMove " + movelTarget + " " + movelParameters + " " + movejParameters,
                     dualRobot::moveDisconnect, q);
  }
  bool startVerificationMove(const math::Transform3d&, double first, double second, const std::string& movej,
                             const std::string& movel) override {
    // Uses begin(), so the joints stay put and the transform is not recorded. to_string writes six
    // decimals, 0.05 as 0.050000. The two texts are appended without a separator and have to bring
    // their own leading blank.
    return begin("startVerificationMove " + std::to_string(first) + " " + std::to_string(second) + movej + movel,
                 dualRobot::moveVerCartJob);
  }
  bool startLog(const std::string& text) override { return begin("startLog " + text, dualRobot::logJob); }
  bool doApplyCalibration(const kinematicsCalib::DHParameterList& parameters) override {
    // Kept before begin() decides, so the list is replaced even when the start is refused.
    applied = parameters;
    return begin("doApplyCalibration", dualRobot::applyCalibJob);
  }
  bool doZeroJoints() override { return begin("doZeroJoints", dualRobot::setZeroJob); }
  bool doSaveCalibrationToFile(bool flag) override {
    if (!begin(std::string("doSaveCalibrationToFile ") + (flag ? "1" : "0"), dualRobot::saveCalibrationJob)) return false;
    // Cleared once the start is accepted, so the flag of an earlier save cannot pass for this one;
    // onExecute sets it at the end.
    calibrationSaved = false;
    return true;
  }

  kinematicsCalib::DHParameterList applied;

  // ---- Machine ------------------------------------------------------------------------
  void update() override {
    if (advanceTimestamps) state.stateTimestamp.set(state.stateTimestamp.get() + 1);
    calibUtil::baseState::update();
  }
  void onStarting(bool firstEntry) override {
    if (abortInStarting != dualRobot::noJob && job == abortInStarting) {
      // ABORT is given once, on entry. Further ticks in starting leave without nextState(), so the
      // job cannot slip into execute.
      if (firstEntry) setCommand(calibUtil::ABORT);
      return;
    }
    nextState();
  }
  void onExecute(bool firstEntry) override {
    if (firstEntry) executeTicks = 0;
    if (job == dualRobot::freeDriveJob || job == dualRobot::torqueModeJob) return;
    // With completeAfter at 2 the first tick makes the counter 1 and returns; the second goes on
    // and finishes the job.
    if (++executeTicks < completeAfter) return;
    if (stopInsteadOfComplete) {
      // Compared for equality so that STOP is given once, even if execute is ticked again before
      // the machine has moved on.
      if (executeTicks == completeAfter) setCommand(calibUtil::STOP);
      return;
    }
    if (executeTicks != completeAfter) return;
    // Joints and flags are set before nextState(), so whoever sees the job completed also finds
    // its results.
    if (moveReachesTarget && hasTarget) setJoints(lastTarget);
    if (job == dualRobot::saveCalibrationJob) calibrationSaved = saveSucceeds;
    if (job == dualRobot::applyCalibJob) calibrationApplied = true;
    nextState();
  }
  void onResetting(bool) override {
    job = dualRobot::noJob;
    nextState();
  }

 private:
  bool begin(const std::string& call, dualRobot::VkrobotJob kind) {
    if (job != dualRobot::noJob) {
      log.push_back("refused " + call);
      return false;
    }
    log.push_back(call);
    job = kind;
    // Without this, a job that is no move would put the joints at the target of an earlier move.
    // beginMove() sets it again after an accepted start.
    hasTarget = false;
    setCommand(calibUtil::START);
    return true;
  }
  bool beginMove(const std::string& call, dualRobot::VkrobotJob kind, const calibUtil::vector<double>& target) {
    if (!begin(call, kind)) return false;
    lastTarget = target;
    hasTarget = true;
    return true;
  }

  int executeTicks = 0;
  bool hasTarget = false;
};

}  // namespace sequencetest
