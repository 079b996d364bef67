#pragma once
// The state machine of a dual-robot calibration: two arms of one type, robot
// 1 (the master) and robot 2 (the slave), joined flange to flange by the
// calibration tool, measured against each other in many poses; the
// measurements fit both robot models and the two frames that join them.
//
// The machine owns the two robot proxies (made by the proxy factory it is
// given), the two robot models, the "Base" and "Tcp" frames, the measurement
// sets and the nine job step lists. The front end starts one job at a time;
// the job runs through the base's states and every state and step change is
// reported to the front end as a coded message.
//
// Threads: one control thread ticks the machine (`update`); the job starts,
// setApplyArguments, reset, saveMeasurements and the host change are made by
// front-end threads under the owner's tick lock, never during a tick. The
// calculation runs on a thread of its own; it shares the started and running
// flags, a cancel flag and its result with the machine. Every operation that
// drops or reads what a fit uses (reset, the destructor, a stop of the
// calculation) cancels and joins the fit first; the measurement dump is
// skipped while a fit runs.
//
// An absent message sink or pop-up handler is allowed: nothing is sent or
// asked then.

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "calibserver/dual_robot_link/DualCalibMessage.h"
#include "calibserver/dual_robot_link/IRobotProxy.h"
#include "calibserver/dual_robot_link/PopupHandler.h"
#include "calibserver/dual_robot_sequence/CalibVector.h"
#include "calibserver/dual_robot_sequence/MeasurementDualRobot.h"
#include "calibserver/dual_robot_sequence/fit/Measurements.h"
#include "calibserver/dual_robot_sequence/fit/Minimizer.h"
#include "calibserver/kinematic_models/BaseState.h"
#include "calibserver/kinematic_models/Frame.h"
#include "calibserver/kinematic_models/RobotModels.h"
#include "calibserver/kinematic_models/StateActivation.h"
#include "math/Transform3d.h"

namespace dualRobot {

// Robot type numbers that the controllers report.
enum robotTypeNumber : int {
  ROBOT_TYPE_BIRCH = 1,
  ROBOT_TYPE_ELM = 2,
  ROBOT_TYPE_ALDER = 3,
  ROBOT_TYPE_HAZEL = 4,
  ROBOT_TYPE_LARCH = 5,
  ROBOT_TYPE_CEDAR_LONG = 6,
  ROBOT_TYPE_MAPLE = 7,
  ROBOT_TYPE_OAK = 8,
  ROBOT_TYPE_FIR = 9,
};
// Controller generations (sub-types).
enum robotSubTypeNumber : int {
  ROBOT_SUB_TYPE_QX1_AND_QX2 = 1,
  ROBOT_SUB_TYPE_QX3 = 2,
  ROBOT_SUB_TYPE_QX5 = 3,
};

// The verification poses of the two flanges.
struct verificationTargets {
  math::Transform3d first;
  math::Transform3d second;
  bool valid = false;
};

// {mean position error, mean rotation error, deviation of the position
// error, deviation of the rotation error, largest position error, largest
// rotation error}.
using errorStatisticsValues = std::array<double, 6>;

// A ring of six rows of `width` doubles with a write position.
struct sampleHistory {
  explicit sampleHistory(uint32_t width);
  void write(const calibUtil::vector<double>& row);
  std::array<calibUtil::vector<double>, 6> rows;
  unsigned position = 0;
};

using DualMeasurement = measurementDualRobot<math::VectorNd>;

// Reads a trajectory file of "p[" twelve numbers "]" pair records (robot 1's
// six joints, then robot 2's) into list; "f[...]" records are skipped, a
// record that does not hold exactly twelve numbers is dropped. True when
// the list is not empty.
using configurationPair = std::pair<calibUtil::vector<double>, calibUtil::vector<double>>;
bool loadTrajectoryFile(const std::string& path, std::vector<configurationPair>& list);
// The scan beneath loadTrajectoryFile: appends the pairs of the stream.
// Every character is consumed at most once; the scan ends at the end of
// the stream or at a failed number.
void readTrajectoryRecords(std::istream& in, std::vector<configurationPair>& list);

class calibrationState : public calibUtil::baseState {
 public:
  using ProxyFactory = std::function<std::unique_ptr<IRobotProxy>(
      const std::string& name, calibUtil::baseState* owner, IDualCalibMessageHandler* sink)>;

  // Proxies made by Vkrobot's constructor.
  calibrationState(IDualCalibMessageHandler* sink, IPopupHandler* popups);
  calibrationState(IDualCalibMessageHandler* sink, IPopupHandler* popups, ProxyFactory factory);
  // Cancels and joins a fit that still runs, then frees what it owns.
  ~calibrationState() override;

  // ---- Job starts: false (nothing changed) while a job is set -------------
  bool startConnect();
  bool startDisconnect();
  bool startManualMeasurement();
  bool startAutoMeasurement(int level);
  bool startVerification(int kind);
  bool startCalculation(int mode);
  bool startZeroAllJoints();
  bool startApply();
  bool startSave();

  void setApplyArguments(int mask);
  void reset();
  void setConnected(bool flag);
  bool isOnlyActive(calibUtil::stateActivation& list, unsigned step) const;
  void transition(calibUtil::stateActivation& list, int from, int to);
  void resetJobSteps(int jobNumber);

  // ---- Set-up and reference data -------------------------------------------
  bool checkRobotCombination();
  bool setupRobots(int type, int subType);
  bool setGroveBaseFrame(kinematicsCalib::frameDualDH& frame, int grove);
  kinematicsCalib::frameDualDH* getScaleFrame();
  kinematicsCalib::frameDualDH* getRefFrame();
  double getRefDistTolerance();
  double referenceDistanceError();
  std::string referenceReport();
  double getErrorLimit();
  void loadDHFromRobots();
  void loadDH(IRobotProxy& proxy, kinematicsCalib::Vk& model, int64_t& timeStamp, bool factory);

  // ---- Sampling, measurements, statistics, dump ------------------------------
  bool pushSample();
  void clearHistory();
  static void historyMinMax(const sampleHistory& ring, calibUtil::vector<double>& min, calibUtil::vector<double>& max);
  bool isStandingStill() const;
  bool movedSinceLastMeasurement();
  void addMeasurement();
  bool isMeasurementListFull() const;
  static errorStatisticsValues errorStatistics(const calibUtil::vector<calibUtil::vector<double>>& errors);
  static std::string errorStatisticsText(const calibUtil::vector<calibUtil::vector<double>>& errors);
  std::string trajectoryPointText(IRobotProxy& a, IRobotProxy& b);
  bool saveMeasurements(const std::string& path);

  // ---- Representation, offsets, verification ---------------------------------
  void setRepresentation(int mode);
  void computeAngleOffsets();
  verificationTargets getVerificationTargets(int kind);

  // ---- Trajectories ------------------------------------------------------------
  bool locateTrajectories(int argument);

  // ---- Calculation thread --------------------------------------------------------
  static void* calculationThreadEntry(void* state);
  void calculationThread();
  // Cancels a running fit and waits for its thread; no effect without one.
  void stopCalculation();
  bool isCalculationRunning() const { return calculationRunning.load(std::memory_order_acquire); }
  // The fit's status after its uncertainty check: 3 when any uncertainty is
  // above 0.3, else the status given.
  static int uncertaintyStatus(int status, const math::VectorNd& uncertainties);

  // ---- Base handlers --------------------------------------------------------------
  void onStarting(bool firstEntry) override;
  void onExecute(bool firstEntry) override;
  void onComplete(bool firstEntry) override;
  void onResetting(bool firstEntry) override;
  void onHolding(bool firstEntry) override;
  void onUnholding(bool firstEntry) override;
  void onStopping(bool firstEntry) override;
  void onStopped(bool firstEntry) override;
  void onAborting(bool firstEntry) override;
  void onAborted(bool firstEntry) override;
  void onClearing(bool firstEntry) override;
  void stateChanged(int previous, int current) override;
  void afterUpdate() override;

  // ---- Job step functions ------------------------------------------------------------
  void runConnectJob(bool firstEntry);
  void runDisconnectJob(bool firstEntry);
  void runManualMeasurementJob(bool firstEntry);
  void runAutoMeasurementJob(bool firstEntry);
  void runVerificationJob(bool firstEntry);
  void runCalculationJob(bool firstEntry);
  void runZeroAllJointsJob(bool firstEntry);
  void runApplyJob(bool firstEntry);
  void runSaveJob(bool firstEntry);

  calibUtil::stateActivation& stepsOf(int jobNumber) { return jobSteps.at(static_cast<size_t>(jobNumber - 1)); }

  // ---- Members ------------------------------------------------------------------------
  int groveType = 0;
  int job = 0;
  int64_t calibrationTimeStamp1 = 1;
  int64_t calibrationTimeStamp2 = 1;
  int sampleTicks = 0;
  // Ticks (10 ms) spent waiting for the arms to stand still at the current
  // pose; the front end is told once when they reach kNotStillNoticeTicks.
  int notStillTicks = 0;
  static constexpr int kNotStillNoticeTicks = 1000;
  int retryCount = 0;
  int64_t calibrationStartTime = 0;
  int verificationMode = 0;
  std::vector<configurationPair> trajectory;
  unsigned targetIndex = 0;
  IRobotProxy* strongRobot = nullptr;
  IRobotProxy* weakRobot = nullptr;
  calibUtil::vector<double> strongTarget;
  calibUtil::vector<double> weakTarget;

  pthread_t calculationThreadHandle{};
  bool calculationThreadJoinable = false;
  // What the last calculation left for an apply: a result that passed its
  // judgement, a result that failed it, no result because the calculation
  // was stopped before its end, or no calculation since the models were
  // loaded (they hold the factory chains, which would replace the arms'
  // calibration). Only the first is applied.
  enum class calculationOutcome { applicable, rejected, stopped, none };
  calculationOutcome lastCalculation = calculationOutcome::none;
  std::atomic<bool> calculationRunning{false};
  std::atomic<bool> calculationStarted{false};
  // Set to end a running fit at its next cost evaluation.
  std::atomic<bool> calculationCancel{false};
  calibGeneral::minimizeResult fitResult;
  double fitLambda = 0.0;
  // The last MAD factors of the fit.
  calibUtil::vector<double> madFactors;
  int totalIterations = 0;
  // Cost evaluations of the last fit (each gradient counts two per
  // parameter); written by the fit thread, read after it has finished.
  uint64_t costEvaluations = 0;

  IRobotProxy* robot1 = nullptr;
  IRobotProxy* robot2 = nullptr;
  int64_t sampleStamp1 = 0;
  int64_t sampleStamp2 = 0;
  kinematicsCalib::Vk* robotModel1 = nullptr;
  kinematicsCalib::Vk* robotModel2 = nullptr;
  kinematicsCalib::frameDualDH* baseFrame = nullptr;
  kinematicsCalib::frameDualDH* tcpFrame = nullptr;
  std::vector<calibUtil::stateActivation> jobSteps;
  IDualCalibMessageHandler* messageHandler = nullptr;
  IPopupHandler* popupHandler = nullptr;
  calibGeneral::measurements measurements;
  calibGeneral::measuremetsCopy calibrationSet;
  calibGeneral::measuremetsCopy verificationSet;
  DualMeasurement* lastMeasurement = nullptr;
  int measurementCounter = 0;
  sampleHistory positionHistory{12};
  sampleHistory valueHistory{12};
  int historyWidth = 12;
  calibUtil::vector<double> masterStart;
  calibUtil::vector<double> slaveStart;
  bool connectedFlag = true;
  int jobArgument = 0;
  bool setupDone = false;
  calibUtil::vector<double> angleOffsets1;
  calibUtil::vector<double> angleOffsets2;
  calibUtil::vector<double> jointReference;
  popupDialog* popup1 = nullptr;
  popupDialog* popup2 = nullptr;
  // The running job's steps were reset by its start (false from the job's
  // start until its first execute tick).
  bool jobBegun = false;

 private:
  void sendCode(int code, const std::string& text);
  void sendMain(int code) { sendCode(code, "MainState"); }
  void showMessage(const std::string& title, const std::string& text);
  // One tick of waiting for the arms to stand still at a pose.
  void countNotStill();
  popupDialog* showDialog(const std::string& title, const std::string& text);
  void removeDialog(popupDialog*& dialog);
  static int answerOf(const popupDialog* dialog);
  // Resets the job's steps on a fresh start (not after unholding); true then.
  bool beginJob(int jobNumber, bool firstEntry);
  // Walks the active steps: entry code, then fn(step, entry); the list's
  // changes applied after every step index.
  void walkSteps(int jobNumber, const std::function<void(int step, bool entry)>& fn);
  void resetBoth();
  bool bothIdle() const;
  int robotType1() const;
  int robotSubType1() const;
  void joinFinishedCalculation();
  void startCalculationThread();
  void releaseMeasurements();
};

// ---- Names -------------------------------------------------------------------
std::string robotTypeName(int type);
std::string robotSubTypeName(int subType);
std::string groveName(int grove);
std::string verificationPositionName(int kind);

}  // namespace dualRobot
