#pragma once
// The proxy of one robot controller in a dual-robot calibration ("Robot1" or
// "Robot2").
//
// It owns the connection to its controller's secondary interface, carries
// out one job at a time for its owner (free drive, torque mode, moves,
// synchronised and verification moves, a log text on the controller, zeroing
// the joints, applying and saving a DH calibration) by queueing text
// commands and VkScript programs on the connection, follows the robot state
// the controller reports to decide when a step is done, and reports its
// connection, state changes and job progress to the front end as coded
// messages. Everything it does is written to the calibration log, each line
// carrying its name.
//
// Threads: the owner's control thread ticks the proxy (`update`) and calls
// the job starts; `connect` runs inside a tick or under the owner's tick
// lock too, so the connection pointer needs no lock of its own. A connection
// that `connect` replaces is not deleted there (its destructor joins its
// thread): it goes to a retire list that the caller empties with
// takeRetiredConnections() after releasing that lock. The flags
// zeroJointsEnabled and saveCalibrationEnabled may be set from any thread.
//
// Waiting texts (the mode and stop commands a handler repeats until the
// robot state changes) are queued on every tick while the controller is
// connected; while it is away each one is queued once, to go out when the
// link returns.
//
// When the proxy is destroyed while a program it started for its job may
// still run on the controller, it queues "stop program\n" first; the
// connection sends what is queued before it closes.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "calibserver/client/IControllerLink.h"
#include "calibserver/dual_robot_link/DualCalibMessage.h"
#include "calibserver/dual_robot_link/IRobotProxy.h"
#include "calibserver/kinematic_models/StateActivation.h"

namespace dualRobot {

class Vkrobot : public IRobotProxy {
 public:
  // Makes the connection for a host text ("" gives one that never connects).
  using ConnectionFactory = std::function<std::unique_ptr<client::IControllerLink>(const std::string& host)>;
  // A new client::controllerConnection for the host.
  static ConnectionFactory defaultConnectionFactory();

  static constexpr int32_t kInitialProgramDoneDelay = 400000;
  static constexpr int32_t kFastProgramDoneDelay = 50;
  static constexpr double kStartTolerance = 0.01;
  static constexpr double kOnTargetTolerance = 0.001;
  static constexpr double kCalibrationTolerance = 1e-10;

  // Posts 0x0101, 0x0102, 0x0106, 0x0104, 0x0105 when a handler is given.
  // The owner only ever gets ABORT from the proxy.
  Vkrobot(const std::string& name, calibUtil::baseState* owner, IDualCalibMessageHandler* messageHandler);
  Vkrobot(const std::string& name, calibUtil::baseState* owner, IDualCalibMessageHandler* messageHandler,
          ConnectionFactory factory);
  // Stops a program of its job that may still run, posts the five codes,
  // deletes the connection.
  ~Vkrobot() override;

  // ---- Connection ------------------------------------------------------------
  bool connect(const std::string& host) override;
  std::string getHost() const override;
  client::controllerState* isConnected() override;
  int getControllerGeneration() const override;
  // Connections replaced by connect, for the caller to delete outside its
  // tick lock.
  std::vector<std::unique_ptr<client::IControllerLink>> takeRetiredConnections();
  // Empty, a dotted IPv4 address or a host name of letters, digits, dots and
  // hyphens (labels of 1 to 63 characters, no hyphen at either end, at most
  // 253 characters in all).
  static bool isValidHost(const std::string& host);

  // ---- Robot state -------------------------------------------------------------
  bool isRunning() const override;
  bool isFreeDrive() const override;
  bool isTorqueMode() const override;
  bool isPoweredOff() const override;
  bool isDisconnected() const override;
  bool isStopped() const override;
  // Powered on and idle (generation 2: robot mode 2; 3: robot mode 5).
  bool isPoweredOnIdle() const;
  // The norm is formed over the elements that `joints` and the six actual
  // joints have in common.
  bool isNear(const calibUtil::vector<double>& joints, double tolerance) const override;
  bool isAtTarget(double tolerance) const override;
  bool isAtHomePosition(double tolerance) const override;
  // (0, -1.570796327, 0, -1.570796327, 0, 0).
  static calibUtil::vector<double> homePosition();

  // ---- Jobs (see the job table) --------------------------------------------
  bool start() override;
  bool startTorqueMode() override;
  bool startMoves(const calibUtil::vector<calibUtil::vector<double>>& targets, bool torque,
                  const calibUtil::vector<std::string>& parameters) override;
  bool startMove(const calibUtil::vector<double>& joints, bool torque, const std::string& parameter) override;
  bool startSyncMove(const std::string& peerHost, const calibUtil::vector<double>& joints, bool torque,
                     const std::string& parameter) override;
  bool startDisconnectMove(const std::string& movelTarget, const std::string& movelParameters,
                           const calibUtil::vector<double>& joints, const std::string& movejParameters) override;
  bool startVerificationMove(const math::Transform3d& pose, double firstToolOffset, double secondToolOffset,
                             const std::string& movejParameters, const std::string& movelParameters) override;
  bool startLog(const std::string& text) override;
  bool doApplyCalibration(const kinematicsCalib::DHParameterList& parameters) override;
  bool doZeroJoints() override;
  bool doSaveCalibrationToFile(bool sendSaveCommands) override;

  // ---- Text builders ------------------------------------------------------------
  std::string gravityCommand() const;
  std::string startFreeDriveCommand() const;
  std::string stopFreeDriveCommand() const;
  const std::string& startTorqueModeProgramText() const;
  const std::string& resetTorqueModeProgramText() const;
  std::string torqueModeParameters(bool torque) const;
  std::string runningModeText() const;
  static std::string zeroTorqueText();
  // The strToLog program: one textmsg per non-empty line; a double quote in
  // a line becomes a single quote and every other control byte "?", so a
  // line can never end the string or the program.
  static std::string logProgram(const std::string& text);
  // The "dh set" commands of one apply: empty without a record or unless the
  // list holds exactly six sets.
  static std::string dhCommands(const kinematicsCalib::DHParameterList& parameters,
                                const client::controllerState* record);
  static std::string replaceAll(std::string text, const std::string& placeholder, const std::string& value);

  // ---- Transfer jobs --------------------------------------------------------------
  void runSetZeroJob(bool entered);
  void runApplyCalibJob(bool entered);
  void runSaveCalibrationJob(bool entered);
  // The controller reports exactly the target's parameters (|difference| <
  // 1e-10) and its kinematics data did not change while they were compared.
  bool isCalibrationApplied(const kinematicsCalib::DHParameterList& target,
                            const client::controllerState* record) const;
  void applyCalibrationReset();
  void zeroJointsReset();
  void saveCalibrationToFileReset();

  // ---- Read by tests and the owner -------------------------------------------
  int32_t getProgramDoneDelay() const { return programDoneDelay; }
  uint64_t getProgramStart() const { return programStart; }
  const std::string& getProgram() const { return program; }
  const calibUtil::vector<double>& getTarget() const { return target; }
  const std::string& getZeroResult() const { return zeroResult; }
  const kinematicsCalib::DHParameterList& getDhParameters() const { return dhParameters; }
  bool getSendSaveCommands() const { return sendSaveCommands; }
  client::IControllerLink* getConnection() const { return connection.get(); }

 protected:
  void onStarting(bool entered) override;
  void onExecute(bool entered) override;
  void onCompleting(bool entered) override;
  void onComplete(bool entered) override;
  void onResetting(bool entered) override;
  void onHolding(bool entered) override;
  void onUnholding(bool entered) override;
  void onStopping(bool entered) override;
  void onAborting(bool entered) override;
  void stateChanged(int previous, int current) override;
  void afterUpdate() override;

 private:
  // ---- Connection values (none without a connection object) ---------------
  bool linkUp() const;  // a connection object that reports connected
  int generation() const;  // -1 unless linkUp
  bool programRunning() const;
  bool programPaused() const;
  uint64_t stateTimestamp() const;
  uint8_t robotMode() const;
  int32_t robotType() const;

  // ---- Queues, messages and the log ----------------------------------------
  void queue(const std::string& text);
  // A text a handler repeats while it waits; once only while the link is down.
  void queueWaiting(const std::string& text);
  void post(int32_t code);
  void postFiveCodes();
  // time, blank, name, text
  void logLine(const std::string& text);
  // time, blank, text, name, "@", host, line feed
  void logResult(const std::string& text);
  void abortOwner();
  void replaceConnection(std::unique_ptr<client::IControllerLink> fresh);

  // ---- Program texts -----------------------------------------------------------
  static std::string jointList(const calibUtil::vector<double>& joints);
  std::string moveProgram(const calibUtil::vector<calibUtil::vector<double>>& targets, bool torque,
                          const calibUtil::vector<std::string>& parameters) const;
  std::string syncMoveProgram(const std::string& peerHost, const calibUtil::vector<double>& joints, bool torque,
                              const std::string& parameter) const;
  std::string disconnectProgram(const std::string& movelTarget, const std::string& movelParameters,
                                const calibUtil::vector<double>& joints, const std::string& movejParameters) const;
  std::string verificationProgram(const math::Transform3d& pose, double firstToolOffset, double secondToolOffset,
                                  const std::string& movejParameters, const std::string& movelParameters) const;
  std::string qnearList() const;
  // Sets the job, writes the program and gives START.
  void beginJob(VkrobotJob newJob, std::string text);
  bool isProgramJob() const;
  bool isTransferJob() const;
  void runTransferJob(bool entered);
  // A program the job queued may still run on the controller.
  bool jobProgramMayRun() const;
  // Queues "stop program" on the connection when it may (teardown, or a
  // connection that is replaced); the connection sends it before it closes.
  void stopJobProgramBeforeClosing();

  // ---- Step lists -----------------------------------------------------------------
  // "Go to": deactivate `from`, and activate `to` when that succeeded.
  static void goTo(calibUtil::stateActivation& steps, int from, int to);
  // The end step of a job: moves the proxy on once nothing else is active
  // or pending; true when it did.
  bool endStep(calibUtil::stateActivation& steps, int endStepNumber);
  void zeroStep(int step, bool entry);
  void applyStep(int step, bool entry);
  // Takes back what of the apply's last queued lines has not gone out.
  // Given up (no retry follows), it logs what was dropped and, where lines
  // had gone out, that the controller's values may be partly changed.
  void withdrawApplyLines(bool givenUp);
  void saveStep(int step, bool entry);

  calibUtil::baseState* owner;
  IDualCalibMessageHandler* messageHandler;
  ConnectionFactory factory;
  std::string host;
  std::unique_ptr<client::IControllerLink> connection;
  std::vector<std::unique_ptr<client::IControllerLink>> retired;
  bool lastConnected = false;
  // The waiting texts queued while the link was down.
  std::set<std::string> queuedWhileDown;
  // The current job queued a program on the controller.
  bool jobProgramQueued = false;

  std::string program;
  calibUtil::vector<double> target;
  uint64_t programStart = 0;
  int32_t programDoneDelay = kInitialProgramDoneDelay;
  uint64_t lastStateTime = 0;

  calibUtil::stateActivation applySteps{7};
  calibUtil::stateActivation zeroSteps{13};
  calibUtil::stateActivation saveSteps{7};
  kinematicsCalib::DHParameterList dhParameters;
  // The apply's lines queued last, as one unit on applyLink, and the lines
  // of earlier sends of this apply that went out.
  client::IControllerLink* applyLink = nullptr;
  client::IControllerLink::queuedUnit applyUnit;
  std::string applyLines;
  long applyLinesSent = 0;
  bool sendSaveCommands = true;
  uint32_t waitTicks = 0;
  uint32_t retries = 0;
  uint32_t zeroTicks = 0;
  std::string zeroResult;
};

}  // namespace dualRobot
