/*
 * Runs a pair of robots through nine jobs, one at a time, on a state machine whose handlers are
 * the on... methods. A start method claims the job slot and issues START; onStarting checks the
 * preconditions, onExecute hands control to the runner for the job number, and onResetting frees
 * the slot. Progress inside a job lives in a list of active steps, which walkSteps visits and
 * reports as message codes. The object also owns both proxies, both arm models, the two frames
 * that join them, and the measurements. Set-up picks start poses, limits and frame values by robot
 * type, then records priors that point into the models, so loading, set-up and release depend on
 * their order.
 */
#include "calibserver/dual_robot_sequence/CalibrationState.h"

#include <cmath>
#include <fstream>
#include <stdexcept>

#include "calibserver/comm/CalibFlags.h"
#include "calibserver/dual_robot_link/Vkrobot.h"
#include "calibserver/dual_robot_sequence/SequenceLog.h"
#include "calibserver/dual_robot_sequence/SequenceTexts.h"
#include "calibserver/kinematic_models/RobotDrawModel.h"

namespace dualRobot {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kVarianceA = 1.4362164658216873e-10;  // (2 pi / 2^19)^2
constexpr double kVarianceB = 5.744865863286749e-10;   // (2 pi / 2^18)^2
constexpr double kAlpha105 = 1.8325957145940461;

// Steps per job, by job number (zero all joints 7, apply 9, save 7).
constexpr int kStepCounts[9] = {12, 18, 10, 20, 10, 8, 7, 9, 7};
// Indexed by job number minus one, like the step counts. The low digits are left free for the
// step: walkSteps ORs the step index in, so step 3 of job 2 is reported as 0x5003. Groups stay
// apart as long as step indices are below 0x1000.
constexpr int kCodeGroups[9] = {0x3000, 0x5000, 0x4000, 0x2000, 0x6000, 0x1000, 0x7000, 0x9000, 0xA000};

calibUtil::vector<double> sixValues(const double (&v)[6]) {
  calibUtil::vector<double> out(6);
  for (uint32_t i = 0; i < 6; ++i) out.data[i] = v[i];
  return out;
}

calibUtil::vector<double> zeros(uint32_t n) { return calibUtil::vector<double>(n); }

// Writes the parameter's own value and also the variable its pointer refers to, so that both
// copies agree whichever one is read. The index must name an existing parameter.
void setValue(calibGeneral::parametergroup& group, unsigned index, double value) {
  calibGeneral::parameter* p = group.getParameter(index);
  p->value = value;
  *p->valuePointer = value;
}

bool isIdle(const IRobotProxy* r) { return r->getState() == calibUtil::idle; }

}  // namespace

// ---- Sample history ------------------------------------------------------------

sampleHistory::sampleHistory(uint32_t width) {
  // Rows get their full width here because write copies into existing storage and stops at the
  // row's size: a row of size zero would take no data and give no sign of it.
  for (auto& row : rows) row = calibUtil::vector<double>(width);
}

// Ring buffer: position is the row overwritten next, and it wraps to 0 after the last row. A
// shorter input leaves the tail of the old row in place, a longer one is cut.
void sampleHistory::write(const calibUtil::vector<double>& row) {
  calibUtil::vector<double>& target = rows[position];
  for (uint32_t i = 0; i < target.size && i < row.size; ++i) target.data[i] = row.data[i];
  position = (position + 1) % rows.size();
}

// ---- Construction ----------------------------------------------------------------

calibrationState::calibrationState(IDualCalibMessageHandler* sink, IPopupHandler* popups)
    : calibrationState(sink, popups, [](const std::string& name, calibUtil::baseState* owner,
                                        IDualCalibMessageHandler* s) -> std::unique_ptr<IRobotProxy> {
        return std::make_unique<Vkrobot>(name, owner, s);
      }) {}

calibrationState::calibrationState(IDualCalibMessageHandler* sink, IPopupHandler* popups, ProxyFactory factory)
    : strongTarget(6), weakTarget(6), messageHandler(sink), popupHandler(popups) {
  if (!factory) throw std::invalid_argument("calibrationState: no proxy factory");
  // The position in the list is the job number minus one, and each list is created with as many
  // steps as that job has.
  for (int count : kStepCounts) jobSteps.emplace_back(static_cast<unsigned>(count));
  // Both proxies stay in unique_ptr until both are known to exist. A throw in a constructor body
  // does not run this class's destructor, so with raw pointers a failing second factory call would
  // leak the first proxy.
  std::unique_ptr<IRobotProxy> r1 = factory("Robot1", this, sink);
  std::unique_ptr<IRobotProxy> r2 = factory("Robot2", this, sink);
  if (!r1 || !r2) throw std::invalid_argument("calibrationState: the proxy factory gave no proxy");
  robot1 = r1.release();
  robot2 = r2.release();
  using D = kinematicsCalib::BirchDimensions;
  // Both arms begin with BIRCH dimensions whatever is connected later. loadDH replaces them as
  // soon as a controller reports a kinematics id that differs from the stored stamp.
  robotModel1 = new kinematicsCalib::Vk("Robot1", "BIRCH", D::d1, D::a2, D::a3, D::d4, D::d5, D::d6);
  robotModel2 = new kinematicsCalib::Vk("Robot2", "BIRCH", D::d1, D::a2, D::a3, D::d4, D::d5, D::d6);
  // The same six values, in the same order, as grove 1 in setGroveBaseFrame. setupRobots
  // overwrites them with the grove that belongs to the robot type.
  baseFrame = new kinematicsCalib::frameDualDH("Base", -kPi / 2, -0.075, 0.25, kAlpha105, 0.075, -kPi / 2, 0.0001,
                                               0.0005, 0.0001, 0.001, 0.0005, 0.0001);
  tcpFrame = new kinematicsCalib::frameDualDH("Tcp", kPi, 0.04, 0.2, kPi / 2, -0.04, 0.0, 0.0001, 0.0005, 0.0001,
                                              0.001, 0.0005, 0.0001);
  masterStart = sixValues({-0.198, -1.687, 2.039, -1.806, -1.599, -0.195});
  slaveStart = sixValues({-0.198, -1.712, 1.86, -1.608, -1.599, -0.192});
  angleOffsets1 = zeros(6);
  angleOffsets2 = zeros(6);
  jointReference = zeros(6);
  // Has to come last: reset talks to both proxies, sends messages and replaces the offset vectors,
  // so all of these must already be in place.
  reset();
}

calibrationState::~calibrationState() {
  // Comes before anything is freed, because a calculation still running works on the measurements
  // and models released below.
  stopCalculation();
  calibrationSet.clear();
  verificationSet.clear();
  measurements.clear();
  lastMeasurement = nullptr;
  // The message and pop-up handlers were passed in from outside and are not deleted here; only the
  // dialogs still open are cleared.
  if (popupHandler != nullptr) popupHandler->clearDialogs();
  delete robot1;
  delete robot2;
  delete robotModel1;
  delete robotModel2;
  delete baseFrame;
  delete tcpFrame;
}

// ---- Messages and pop-ups ------------------------------------------------------

void calibrationState::sendCode(int code, const std::string& text) {
  // Without a handler the message is dropped before it is created. Otherwise the new object is
  // passed on as a raw pointer and not touched again here.
  if (messageHandler != nullptr) messageHandler->addMessage(new dualCalibMessageCode(code, text));
}

void calibrationState::showMessage(const std::string& title, const std::string& text) {
  if (popupHandler != nullptr) popupHandler->showMessage(title, text);
}

popupDialog* calibrationState::showDialog(const std::string& title, const std::string& text) {
  return popupHandler != nullptr ? popupHandler->showDialog(title, text) : nullptr;
}

// Takes the pointer by reference and sets it to null in every case, also without a handler, so the
// caller keeps no pointer to a removed dialog and a second call does nothing.
void calibrationState::removeDialog(popupDialog*& dialog) {
  if (popupHandler != nullptr && dialog != nullptr) popupHandler->removeDialog(dialog);
  dialog = nullptr;
}

// A null dialog answers -1, so callers can pass whatever showDialog returned, including the null
// it gives when there is no pop-up handler.
int calibrationState::answerOf(const popupDialog* dialog) {
  return dialog != nullptr ? dialog->response.load() : -1;
}

// ---- Job starts ------------------------------------------------------------------

namespace {
// Gate shared by the start methods: job doubles as the busy flag, with 0 meaning free. It is set
// before START is issued so that onStarting finds it, and jobBegun is cleared so that onStopping
// can tell a job that never ran from one in progress. When busy, it returns false and changes
// nothing.
bool startJob(calibrationState& s, int number) {
  if (s.job != 0) return false;
  s.job = number;
  s.jobBegun = false;
  s.setCommand(calibUtil::START);
  return true;
}
}  // namespace

bool calibrationState::startConnect() { return startJob(*this, 1); }
bool calibrationState::startDisconnect() { return startJob(*this, 2); }
bool calibrationState::startManualMeasurement() { return startJob(*this, 3); }

bool calibrationState::startAutoMeasurement(int level) {
  if (job != 0) {
    logLine("Wasn't ready to start auto measurement for trajectories level:", level, ", running job:", job, "\n");
    return false;
  }
  // Written only after the busy check, because the measurement level and the calculation mode
  // share this variable: setting it earlier would change the argument of a job that is already
  // running.
  jobArgument = level;
  return startJob(*this, 4);
}

bool calibrationState::startVerification(int kind) {
  if (job != 0) return false;
  // Anything other than 2 becomes mode 3, so 0 or an unexpected number also selects 3.
  verificationMode = kind == 2 ? 2 : 3;
  return startJob(*this, 5);
}

bool calibrationState::startCalculation(int mode) {
  if (job != 0) {
    logLine("Failed to start doCalibration\n");
    return false;
  }
  jobArgument = mode;
  return startJob(*this, 6);
}

bool calibrationState::startZeroAllJoints() { return startJob(*this, 7); }
bool calibrationState::startApply() { return startJob(*this, 8); }
bool calibrationState::startSave() { return startJob(*this, 9); }

// Bits 0 and 1 belong to robot 1, bits 2 and 3 to robot 2; in each pair the lower bit enables
// zeroing and the higher one saving. A mask of 9 (binary 1001) therefore enables zeroing on robot
// 1 and saving on robot 2, and switches the other two flags off.
void calibrationState::setApplyArguments(int mask) {
  logLine("Set Apply arguments to ", mask, "\n");
  robot1->zeroJointsEnabled = (mask & 1) != 0;
  robot1->saveCalibrationEnabled = (mask & 2) != 0;
  robot2->zeroJointsEnabled = (mask & 4) != 0;
  robot2->saveCalibrationEnabled = (mask & 8) != 0;
}

void calibrationState::releaseMeasurements() {
  // The non-owning sets first: they refer to what the owning list frees.
  calibrationSet.clear();
  verificationSet.clear();
  measurements.clear();
  // It refers to an entry of the list just cleared. Null also makes movedSinceLastMeasurement
  // accept the next pose, wherever it is.
  lastMeasurement = nullptr;
}

void calibrationState::reset() {
  robot1->connect("");
  robot2->connect("");
  // Must come before the release, since a running calculation would otherwise go on using
  // measurements that are being freed.
  stopCalculation();
  releaseMeasurements();
  sendCode(0, "NumberOfMeasurements");
  measurementCounter = 0;
  setConnected(false);
  for (int code : {260, 261, 4096, 4608, 259, 262, 263}) sendMain(code);
  // Jobs 7, 8 and 9 are not touched here; their lists start over when beginJob is called for them.
  // Resetting job 1 also clears the pop-ups, and job 4 its retry and target counters.
  for (int number : {1, 2, 3, 4, 6, 5}) resetJobSteps(number);
  jobArgument = 0;
  angleOffsets1 = zeros(6);
  angleOffsets2 = zeros(6);
  jointReference = zeros(6);
  // With this flag false, the next start of a robot job goes through setupRobots again, which also
  // puts groveType back.
  setupDone = false;
  groveType = 0;
  logLine("CalibrationState reset and ready\n");
}

void calibrationState::setConnected(bool flag) {
  // Reports a change only, so calling this repeatedly with the same value sends nothing. The
  // comparison must come before the new value is stored.
  if (flag != connectedFlag) sendMain(flag ? 2 : 258);
  connectedFlag = flag;
}

// Tells whether no other step is active. It does not look at the given step itself, so a list with
// no active step at all also gives true.
bool calibrationState::isOnlyActive(calibUtil::stateActivation& list, unsigned step) const {
  for (unsigned i = 0; i < list.numberOfStates; ++i) {
    if (i != step && list.active.data[i]) return false;
  }
  return true;
}

// Activates the new step only if the old one could be deactivated, so a repeated or late call does
// not start the new step a second time.
void calibrationState::transition(calibUtil::stateActivation& list, int from, int to) {
  if (list.deActivate(from)) list.activate(to);
}

// Puts a job back to its first step, which is index 1, not 0. The closing applyPending makes that
// activation take effect at once, so a walk straight after this call already finds the step.
void calibrationState::resetJobSteps(int number) {
  calibUtil::stateActivation& list = stepsOf(number);
  list.applyPending();  // drop nothing silently: requests of an ended walk take effect, then the reset
  list.reset();
  list.activate(1);
  sendMain(kCodeGroups[number - 1] + 1);
  list.applyPending();
  // These two jobs keep state outside their step list: pop-up pointers that must not outlive
  // clearDialogs, and the counters of the automatic measurement.
  if (number == 1) {
    if (popupHandler != nullptr) popupHandler->clearDialogs();
    popup1 = nullptr;
    popup2 = nullptr;
  } else if (number == 4) {
    retryCount = 0;
    targetIndex = 0;
  }
}

// Returns true only when the steps were just restarted. Execute entered from starting restarts
// them; execute entered from unholding with jobBegun set returns false and leaves the active steps
// as they were.
bool calibrationState::beginJob(int number, bool firstEntry) {
  // Back from a hold the job goes on where it was; a job held before its
  // first step ever ran starts afresh.
  if (!firstEntry || (previousState == calibUtil::unholding && jobBegun)) return false;
  resetJobSteps(number);
  jobBegun = true;
  return true;
}

// Visits the active steps in ascending order. Requests are applied after each index rather than at
// the end, so a transition from step 3 to step 4 is carried out within the same walk, while one
// from 5 back to 2 waits for the next walk. The function's second argument is true only on the
// first visit after a step was entered.
void calibrationState::walkSteps(int number, const std::function<void(int, bool)>& fn) {
  calibUtil::stateActivation& list = stepsOf(number);
  for (unsigned i = 0; i < list.numberOfStates; ++i) {
    if (list.active.data[i]) {
      bool entry = false;
      if (list.entryPending.data[i]) {
        list.entryPending.data[i] = false;
        sendMain(kCodeGroups[number - 1] | static_cast<int>(i));
        entry = true;
      }
      fn(static_cast<int>(i), entry);
    }
    list.applyPending();
  }
}

void calibrationState::resetBoth() {
  robot1->setCommand(calibUtil::RESET);
  robot2->setCommand(calibUtil::RESET);
}

bool calibrationState::bothIdle() const { return isIdle(robot1) && isIdle(robot2); }

int calibrationState::robotType1() const {
  // Without a connection the type is reported as 0. Callers let robot 1 speak for both arms, which
  // holds because checkRobotCombination refuses a pair of different types.
  client::controllerState* c = robot1->isConnected();
  return c != nullptr ? c->robotType.get() : 0;
}

int calibrationState::robotSubType1() const {
  client::controllerState* c = robot1->isConnected();
  return c != nullptr ? c->robotSubType.get() : 0;
}

// ---- Base handlers ---------------------------------------------------------------

void calibrationState::onStarting(bool firstEntry) {
  // Three kinds of start: most jobs need both proxies idle, job 3 needs both in execute, and job 6
  // needs enough measurements instead. A path that calls neither nextState nor setCommand is a
  // wait, and the conditions are tested again on the next call.
  switch (job) {
    case 1:
    case 4:
      // The DH values are loaded first because loadDH may clear the priors, and setupRobots builds
      // them from the loaded values. Jobs 1 and 4 do this at every start; the jobs below run the
      // set-up only while setupDone is false.
      loadDHFromRobots();
      if (checkRobotCombination()) setupRobots(robotType1(), robotSubType1());
      [[fallthrough]];
    case 2:
    case 5:
    case 7:
    case 8:
    case 9:
      if (!setupDone && checkRobotCombination()) setupRobots(robotType1(), robotSubType1());
      // A busy robot is an error only on the first call. If a robot is not idle on a later call,
      // no branch applies and the job waits until both are idle.
      if (firstEntry && (!isIdle(robot1) || !isIdle(robot2))) {
        logLine("Robot 1 and/or Robot2 is not in idle\n");
        setCommand(calibUtil::STOP);
      } else if (!checkRobotCombination()) {
        setCommand(calibUtil::STOP);
      } else if (bothIdle()) {
        nextState();
      }
      return;
    case 3:
      if (firstEntry && !isIdle(robot1) && !isIdle(robot2)) {
        logLine("Robot 1 and/or Robot2 is not in idle\n");
        setCommand(calibUtil::STOP);
        return;
      }
      if (!checkRobotCombination()) {
        setCommand(calibUtil::STOP);
        return;
      }
      setupRobots(robotType1(), robotSubType1());
      // Moves on only when both proxies are in execute. Until then both are told to start on every
      // call, including one that is already there.
      if (robot1->getState() == calibUtil::execute && robot2->getState() == calibUtil::execute) {
        nextState();
      } else {
        robot1->start();
        robot2->start();
      }
      return;
    case 6: {
      loadDHFromRobots();
      const size_t n = measurements.size();
      // Mode 0 needs at least 3 measurements and every other mode at least 11. With 5 measurements
      // mode 0 is accepted and mode 1 is refused.
      if (n >= 3 && (jobArgument == 0 || n >= 11)) {
        sendMain(3);
        nextState();
      } else {
        sendMain(259);
        // The slot is freed before STOP so that onStopping sees job 0 and passes straight through,
        // instead of dealing with a calculation that never began.
        job = 0;
        setCommand(calibUtil::STOP);
      }
      return;
    }
    default:
      logLine("Starting error.\n");
      return;
  }
}

void calibrationState::onExecute(bool firstEntry) {
  switch (job) {
    case 1: runConnectJob(firstEntry); break;
    case 2: runDisconnectJob(firstEntry); break;
    case 3: runManualMeasurementJob(firstEntry); break;
    case 4: runAutoMeasurementJob(firstEntry); break;
    case 5: runVerificationJob(firstEntry); break;
    case 6: runCalculationJob(firstEntry); break;
    case 7: runZeroAllJointsJob(firstEntry); break;
    case 8: runApplyJob(firstEntry); break;
    case 9: runSaveJob(firstEntry); break;
    default: break;
  }
}

void calibrationState::onStopping(bool) {
  if (job == 0) {
    nextState();
    return;
  }
  if (job < 1 || job > 9) return;
  if (!jobBegun) {
    // A job stopped before it ever ran (refused while starting) has no
    // steps of its own to finish: it ends here, and the steps of an earlier
    // run are never walked.
    if (previousState != calibUtil::execute) {
      nextState();
      return;
    }
    // Stopped in the very tick execute was entered: its steps start afresh.
    resetJobSteps(job);
    jobBegun = true;
  }
  // A job that has begun finishes through its own steps. Passing false keeps beginJob from
  // restarting them, so the job's runner has to lead out of the stopping state itself.
  onExecute(false);
}

void calibrationState::onComplete(bool) { nextState(); }
void calibrationState::onStopped(bool) { nextState(); }
void calibrationState::onAborted(bool) { nextState(); }

void calibrationState::onResetting(bool) {
  // The slot is freed only once both proxies report idle, so a new job cannot be claimed while a
  // robot is still winding down from the previous one.
  if (bothIdle()) {
    job = 0;
    nextState();
  } else {
    resetBoth();
  }
}

namespace {
// Jobs whose hold and unhold are passed on to the proxies. The remaining jobs change to held and
// back without sending the robots anything.
bool isMotionJob(int job) { return job >= 1 && job <= 4; }
// Jobs whose abort and clear are passed on to the proxies. Jobs 6 and 9 are left out, so they go
// through those states without waiting for a robot.
bool isProxyJob(int job) { return job == 1 || job == 2 || job == 3 || job == 4 || job == 5 || job == 7 || job == 8; }
}  // namespace

void calibrationState::onHolding(bool) {
  // For a motion job HOLD is repeated until both proxies report held, and only then does this
  // state machine follow, so held here means that both arms are held. Unholding and aborting work
  // the same way with their own target states.
  if (!isMotionJob(job) ||
      (robot1->getState() == calibUtil::held && robot2->getState() == calibUtil::held)) {
    nextState();
    return;
  }
  robot1->setCommand(calibUtil::HOLD);
  robot2->setCommand(calibUtil::HOLD);
}

void calibrationState::onUnholding(bool) {
  if (!isMotionJob(job) ||
      (robot1->getState() == calibUtil::execute && robot2->getState() == calibUtil::execute)) {
    nextState();
    return;
  }
  robot1->setCommand(calibUtil::UNHOLD);
  robot2->setCommand(calibUtil::UNHOLD);
}

void calibrationState::onAborting(bool) {
  if (!isProxyJob(job) ||
      (robot1->getState() == calibUtil::aborted && robot2->getState() == calibUtil::aborted)) {
    nextState();
    return;
  }
  robot1->setCommand(calibUtil::ABORT);
  robot2->setCommand(calibUtil::ABORT);
}

void calibrationState::onClearing(bool) {
  // Either stopped or idle counts as cleared. One pending robot is enough for CLEAR to be sent to
  // both.
  auto pending = [](const IRobotProxy* r) {
    const int s = r->getState();
    return s != calibUtil::stopped && s != calibUtil::idle;
  };
  if (isProxyJob(job) && (pending(robot1) || pending(robot2))) {
    robot1->setCommand(calibUtil::CLEAR);
    robot2->setCommand(calibUtil::CLEAR);
  } else {
    nextState();
  }
}

void calibrationState::stateChanged(int previous, int current) {
  // State changes share the code channel with the job steps. No job uses the group 0x8000, so
  // state number 5 goes out as 0x8005 and cannot be taken for a step.
  sendMain(0x8000 + current);
  logLine("calib change state from ", getStateName(previous), " to ", getStateName(current), "\n");
}

void calibrationState::afterUpdate() {
  robot1->update();
  robot2->update();
}

// ---- Set-up -----------------------------------------------------------------------

bool calibrationState::checkRobotCombination() {
  client::controllerState* c1 = robot1->isConnected();
  client::controllerState* c2 = robot2->isConnected();
  if (c1 == nullptr || c2 == nullptr) {
    logLine("Missing robot communication\n");
    return false;
  }
  const int t1 = c1->robotType.get();
  const int t2 = c2->robotType.get();
  bool result = true;
  if (t1 != t2) {
    logLine("The combination of a ", robotTypeName(t1), " and a ", robotTypeName(t2), " is not supported\n");
    result = false;
  }
  // Two BIRCH are accepted in either tool mode. Other types from ELM to FIR must match and also
  // need tool mode on, so two ELM with tool mode off end at the final return false. For mixed
  // types both messages are logged.
  if (t1 == ROBOT_TYPE_BIRCH && t2 == ROBOT_TYPE_BIRCH) return result;
  const int tool = comm::toolMode.load() ? 1 : 0;
  if (t1 == t2 && t1 >= ROBOT_TYPE_ELM && t1 <= ROBOT_TYPE_FIR && tool == 1) return result;
  if (tool == 1) {
    logLine("This robot type is not supported with tool version ", tool, "\n");
  } else {
    logLine("Only BIRCH is supported with tool version ", tool, "\n");
  }
  return false;
}

bool calibrationState::setupRobots(int type, int subType) {
  // The priors are rebuilt at the end of this method; without clearing them, a second set-up would
  // add each parameter again.
  measurements.priorList.clear();
  jointReference = zeros(6);
  client::controllerState* c1 = robot1->isConnected();
  client::controllerState* c2 = robot2->isConnected();
  if (c1 == nullptr || c2 == nullptr) {
    logLine("Missing robot type\n");
    return false;
  }
  if (c1->robotType.get() != c2->robotType.get()) {
    logLine("Need two robots of the same type\n");
    return false;
  }
  const int tool = comm::toolMode.load() ? 1 : 0;
  bool result = false;

  // Robot 1 uses entries 0 to 5 and robot 2 entries 6 to 11, the same order in which pushSample
  // joins the values that isStandingStill checks against these limits.
  auto limits = [](double a, double b, double c, double d, double e, double f) {
    const double v[6] = {a, b, c, d, e, f};
    for (uint32_t i = 0; i < 6; ++i) {
      measurementLimits.data[i] = v[i];
      measurementLimits.data[i + 6] = v[i];
    }
  };
  // The first countA joints get the smaller variance and the rest kVarianceB, which is four times
  // as large. A count of 2 gives joints 0 and 1 the small one; 6 gives it to every joint.
  auto variances = [this](int countA) {
    for (kinematicsCalib::Vk* m : {robotModel1, robotModel2}) {
      for (uint32_t i = 0; i < 6 && i < m->values.size; ++i) m->values.data[i] = static_cast<int>(i) < countA ? kVarianceA : kVarianceB;
    }
  };
  // The lambda captures nothing, so the two selected trajectories are not per-object state: a
  // set-up changes them for every reader.
  auto trajectories = [](const std::string& level0, const std::string& level1) {
    selectedTrajectoryLevel0 = level0;
    selectedTrajectoryLevel1 = level1;
  };
  auto grove = [this](int g) {
    groveType = g;
    return setGroveBaseFrame(*baseFrame, g);
  };
  // Recipe shared by the types that start both arms from one pose. The slave's second joint is
  // then shifted by 0.3, for LARCH from -1.73687 to -1.43687. The outcome of the grove call
  // becomes the result, so an unknown grove leaves setupDone false.
  auto toolRow = [&](const char* model, const double (&start)[6], int countA, const std::string& level0,
                     const std::string& level1, int g) {
    masterStart = sixValues(start);
    slaveStart = sixValues(start);
    slaveStart.data[1] += 0.3;
    moveParameter = "v=0.1";
    stillPositionLimit = 0.0001;
    limits(20, 20, 16, 2, 2, 2);
    logLine("Using tool model for ", model, "\n");
    variances(countA);
    trajectories(level0, level1);
    result = grove(g);
  };

  // A refused set-up does not return here. It goes on to the end, where the priors are still
  // rebuilt, and result false is stored in setupDone.
  if (tool == 0 || type < ROBOT_TYPE_BIRCH || type > ROBOT_TYPE_FIR) {
    logLine("Setup not valid\n");
    result = false;
  } else {
    switch (type) {
      case ROBOT_TYPE_BIRCH:
        masterStart = sixValues({-3.40832, -1.66294, 2.21857, -2.0001, -1.60521, -0.26455});
        slaveStart = sixValues({-3.40487, -1.70311, 2.13816, -1.87941, -1.60477, -0.26112});
        stillPositionLimit = 0.0001;
        limits(40, 40, 40, 40, 40, 40);
        variances(6);
        trajectories(trajectoryLevel0BIRCH, trajectoryLevel1BIRCH);
        result = grove(3);
        logLine("Setup loaded for two BIRCH with tool version 1, subtype ");
        logLine(robotSubTypeName(subType), "\n");
        break;
      case ROBOT_TYPE_ELM:
        if (subType == ROBOT_SUB_TYPE_QX5) {
          masterStart = sixValues({0.66998, -1.31397, -2.56037, -0.94087, 1.65194, 0.6658});
          slaveStart = sixValues({0.66173, -1.25532, -2.50702, -1.05353, 1.65109, 0.65757});
          trajectories(trajectoryLevel0ELM, trajectoryLevel1ELM);
        }
        stillPositionLimit = 0.0001;
        limits(80, 80, 80, 80, 80, 80);
        variances(6);
        result = grove(4);
        logLine("Setup loaded for two ELM with tool version 1\n");
        break;
      case ROBOT_TYPE_ALDER:
        masterStart = sixValues({3.58422, -2.15734, -2.10787, 0.97894, 1.13222, 3.20338});
        slaveStart = sixValues({3.66991, -2.03979, -2.3375, 1.08443, 1.04747, 3.21763});
        stillPositionLimit = 0.0001;
        limits(15, 15, 15, 15, 15, 15);
        variances(6);
        trajectories(trajectoryLevel0ALDER, trajectoryLevel1ALDER);
        // computeAngleOffsets adds this vector to robot 1's offsets, which refers its first joint
        // to a position half a turn away. The other types keep the zeros set at the top.
        jointReference.data[0] = kPi;
        result = grove(2);
        logLine("Setup loaded for two ALDER with tool version 1\n");
        break;
      case ROBOT_TYPE_HAZEL:
        masterStart = sixValues({-3.26571, -1.47928, 2.11456, -2.06899, -1.59371, -0.1529});
        slaveStart = sixValues({-3.3451, -1.55399, 2.00052, -1.88956, -1.566, -0.19489});
        stillPositionLimit = 0.0001;
        limits(80, 80, 80, 80, 80, 80);
        variances(6);
        trajectories(trajectoryLevel0HAZEL, trajectoryLevel1HAZEL);
        result = grove(6);
        logLine("Setup loaded for two HAZEL with tool version 1\n");
        break;
      case ROBOT_TYPE_LARCH:
        toolRow("LARCH", {0.56327, -1.73687, -2.08914, -0.99823, 1.64055, 0.5594}, 2, trajectoryLevel0LARCH,
                trajectoryLevel1LARCH, 5);
        logLine("Setup loaded for two LARCH with tool version 1\n");
        break;
      case ROBOT_TYPE_CEDAR_LONG:
        toolRow("CEDARLONG", {0.57079, -1.60728, -2.56789, -0.64813, 1.64206, 0.56157}, 2,
                trajectoryLevel0CEDARLONG, trajectoryLevel1CEDARLONG, 5);
        logLine("Setup loaded for two CEDARLONG with tool version 1\n");
        break;
      case ROBOT_TYPE_MAPLE:
        toolRow("MAPLE", {0.77135, -1.60351, -2.82167, -0.38132, 1.66191, 0.7670563267948965}, 3,
                trajectoryLevel0MAPLE, trajectoryLevel1MAPLE, 7);
        // These replace the constructor's 0.04 and -0.04. They have to be set before the priors
        // are taken below, or the priors would keep the old values.
        setValue(*tcpFrame, 1, 0.05);
        setValue(*tcpFrame, 4, -0.05);
        logLine("Setup loaded for two MAPLE with tool version 1\n");
        break;
      case ROBOT_TYPE_OAK:
        toolRow("OAK", {0.65058, -1.59652, -2.46815, -0.7521, 1.64993, 0.6464463267948966}, 3, trajectoryLevel0OAK,
                trajectoryLevel1OAK, 7);
        setValue(*tcpFrame, 1, 0.05);
        setValue(*tcpFrame, 4, -0.05);
        logLine("Setup loaded for two OAK with tool version 1\n");
        break;
      case ROBOT_TYPE_FIR:
        toolRow("FIR", {0.56327, -1.59005, -2.42927, -0.80393, 1.64055, 0.5594}, 2, trajectoryLevel0FIR,
                trajectoryLevel1FIR, 5);
        logLine("Setup loaded for two FIR with tool version 1\n");
        break;
      default:
        break;
    }
  }
  logLine("Setup loaded for two ", robotTypeName(type), "generation ", robotSubTypeName(subType),
          " with tool version ", tool, "\n");
  // The tool frame's distance stored here is what referenceDistanceError later compares the frame
  // with. The values are read after the type branch, because that branch may rewrite the frames.
  referenceDistanceBase = baseFrame->getParameter(2)->get();
  referenceDistanceTcp = tcpFrame->getParameter(2)->get();
  // Every joint parameter gets its present value as its prior, and the frames follow below. This
  // is why DH loading and the frame changes must be finished by now.
  for (kinematicsCalib::Vk* m : {robotModel1, robotModel2}) {
    for (int j = 0; j < 6; ++j) {
      kinematicsCalib::joint* jt = m->getJoint(j);
      for (unsigned k = 0; k < jt->getParameterSize(); ++k) measurements.addPrior(jt->getParameter(k), jt->getParameter(k)->get());
    }
  }
  for (kinematicsCalib::frameDualDH* f : {baseFrame, tcpFrame}) {
    for (unsigned k = 0; k < f->getParameterSize(); ++k) measurements.addPrior(f->getParameter(k), f->getParameter(k)->get());
  }
  setupDone = result;
  return result;
}

// The values are collected first and written only after the switch, so an unknown grove returns
// false with the frame unchanged. Groves 4 and 6 share one set of values.
bool calibrationState::setGroveBaseFrame(kinematicsCalib::frameDualDH& frame, int grove) {
  double v[6];
  switch (grove) {
    case 1: v[0] = -kPi / 2; v[1] = -0.075; v[2] = 0.25; v[3] = kAlpha105; v[4] = 0.075; v[5] = -kPi / 2; break;
    case 2: v[0] = kPi / 2; v[1] = -0.075; v[2] = 0.23; v[3] = -kAlpha105; v[4] = 0.075; v[5] = kPi / 2; break;
    case 3: v[0] = -kPi / 2; v[1] = -0.075; v[2] = -0.25; v[3] = -kAlpha105; v[4] = 0.075; v[5] = -kPi / 2; break;
    case 4:
    case 6: v[0] = -kPi / 2; v[1] = -0.075; v[2] = -0.4; v[3] = -kAlpha105; v[4] = 0.075; v[5] = -kPi / 2; break;
    case 5: v[0] = -kPi / 2; v[1] = -0.089; v[2] = -0.4; v[3] = -kAlpha105; v[4] = 0.089; v[5] = -kPi / 2; break;
    case 7: v[0] = -kPi / 2; v[1] = -0.113; v[2] = -0.46; v[3] = -kAlpha105; v[4] = 0.113; v[5] = -kPi / 2; break;
    default:
      logLine("Wrong calibration grove type selected\n");
      return false;
  }
  for (unsigned i = 0; i < 6; ++i) setValue(frame, i, v[i]);
  return true;
}

// The closed loop of the two arms sees joint angles only: it cannot tell a
// set of chains from the same set scaled, so one length is held, and it must
// be a length the model means as the arms do. The base frame's a joins the
// two base axes (the grove's distance): held, it gives the arms their true
// scale. The tool frame's a joins the two flanges, whose offsets from the
// last joint axes the loop cannot see (the model keeps them at zero, and the
// tool frame takes up the arms' own): held, those offsets would scale every
// link (5e-4 for offsets of 5e-5 m). So for every type the base frame holds
// the scale and the tool frame's distance is the reference that is checked.
kinematicsCalib::frameDualDH* calibrationState::getScaleFrame() {
  switch (robotType1()) {
    case ROBOT_TYPE_BIRCH:
    case ROBOT_TYPE_ALDER:
    case ROBOT_TYPE_ELM:
    case ROBOT_TYPE_HAZEL:
    case ROBOT_TYPE_LARCH:
    case ROBOT_TYPE_CEDAR_LONG:
    case ROBOT_TYPE_MAPLE:
    case ROBOT_TYPE_OAK:
    case ROBOT_TYPE_FIR:
      return baseFrame;
    default:
      logLine("getScaleFrame: Unknown robot type\n");
      return nullptr;
  }
}

kinematicsCalib::frameDualDH* calibrationState::getRefFrame() {
  const int type = robotType1();
  if (type >= ROBOT_TYPE_BIRCH && type <= ROBOT_TYPE_FIR) return tcpFrame;
  logLine("getRefFrame: Unknown robot type\n");
  return nullptr;
}

// Gives the expected distance itself, not a margin around it: the magnitude of the tool frame
// distance that setupRobots stored.
double calibrationState::getRefDistTolerance() {
  const int type = robotType1();
  if (type >= ROBOT_TYPE_BIRCH && type <= ROBOT_TYPE_FIR) return std::fabs(referenceDistanceTcp);
  logLine("getRefDistTolerance: Unknown robot type\n");
  return 0.0;
}

double calibrationState::referenceDistanceError() {
  kinematicsCalib::frameDualDH* ref = getRefFrame();
  if (ref == nullptr) return 0.0;
  return std::fabs(std::fabs(ref->getParameter(2)->get()) - getRefDistTolerance());
}

std::string calibrationState::referenceReport() {
  kinematicsCalib::frameDualDH* ref = getRefFrame();
  if (ref == nullptr) return "";
  std::ostringstream s;
  s << "  Reference dist. error: " << referenceDistanceError() << " m\n";
  s << "  Reference dist.: " << ref->getParameter(2)->get() << " m\n";
  s << "  Reference angle: " << ref->getParameter(3)->get() << " rad\n";
  return s.str();
}

double calibrationState::getErrorLimit() {
  // BIRCH of subtype 2 or lower gets the looser limit; subtype 3 or any other type gets 0.0003.
  if (robotType1() == ROBOT_TYPE_BIRCH && robotSubType1() <= 2) return 0.0005;
  return 0.0003;
}

void calibrationState::loadDHFromRobots() {
  // The last argument selects the nominal values for both arms, so the models start from the
  // factory geometry and not from the calibrated values held in the controllers.
  loadDH(*robot1, *robotModel1, calibrationTimeStamp1, true);
  loadDH(*robot2, *robotModel2, calibrationTimeStamp2, true);
}

void calibrationState::loadDH(IRobotProxy& proxy, kinematicsCalib::Vk& model, int64_t& timeStamp, bool factory) {
  client::controllerState* c = proxy.isConnected();
  if (c == nullptr) {
    logLine("Receiving DH is failing because of missing communication\n");
    return;
  }
  const int64_t stamp = static_cast<int64_t>(c->kinematicsId.get());
  // The kinematics id serves as a change mark. While it stays the same the model is left alone, so
  // the result of a calculation survives further job starts; a new id overwrites that result.
  if (stamp != timeStamp) {
    timeStamp = stamp;
    // The model no longer holds what a calculation made.
    lastCalculation = calculationOutcome::none;
    kinematicsCalib::DHParameterList list;
    for (size_t i = 0; i < 6; ++i) {
      if (factory) {
        logLine("Loading factory default DH values\n");
        list.add(c->nominalTheta[i].get(), c->nominalA[i].get(), c->nominalD[i].get(), c->nominalAlpha[i].get());
      } else {
        logLine("Loading existing DH values\n");
        list.add(c->calibratedTheta[i].get(), c->calibratedA[i].get(), c->calibratedD[i].get(),
                 c->calibratedAlpha[i].get());
      }
    }
    // The priors point at parameters of the joints that a new DH set
    // replaces: they go with them.
    if (model.setDH(list)) measurements.priorList.clear();
    logLine("DH values loaded for ", model.getName(), " of type ", c->robotType.get(), "\n");
  }
  logLine("Updated DH from robot\n");
}

// ---- Sampling ----------------------------------------------------------------------

bool calibrationState::pushSample() {
  client::controllerState* c1 = robot1->isConnected();
  client::controllerState* c2 = robot2->isConnected();
  if (c1 == nullptr || c2 == nullptr) {
    logLine("Fifo warning\n");
    return false;
  }
  const int64_t s1 = static_cast<int64_t>(c1->stateTimestamp.get());
  const int64_t s2 = static_cast<int64_t>(c2->stateTimestamp.get());
  // A sample is skipped only when neither stamp has moved; if one robot has new data, the row is
  // written with the other's last values. Storing unchanged data again would fill the history with
  // one pose and make moving arms look still.
  if (s1 == sampleStamp1 && s2 == sampleStamp2) return false;
  positionHistory.write(calibUtil::concatenate(c1->actualJointPositions.get(), c2->actualJointPositions.get()));
  valueHistory.write(calibUtil::concatenate(c1->kind9Values.get(), c2->kind9Values.get()));
  sampleStamp1 = s1;
  sampleStamp2 = s2;
  return true;
}

// Makes the history look like motion. One row of 1e20 among zeros gives a spread of 1e20, so
// isStandingStill stays false. That row is the last one the ring comes back to, so it disappears
// only when every row holds a fresh sample.
void calibrationState::clearHistory() {
  for (auto& row : positionHistory.rows) {
    for (uint32_t i = 0; i < row.size; ++i) row.data[i] = 0.0;
  }
  calibUtil::vector<double> far(static_cast<uint32_t>(historyWidth));
  for (uint32_t i = 0; i < far.size; ++i) far.data[i] = 1e20;
  positionHistory.write(far);
}

// Finds the extremes of each column over all rows, taking row 0 as the first guess. The age of a
// row does not matter here, so the ring's position is not needed.
void calibrationState::historyMinMax(const sampleHistory& ring, calibUtil::vector<double>& min,
                                     calibUtil::vector<double>& max) {
  min = ring.rows[0];
  max = ring.rows[0];
  for (size_t r = 1; r < ring.rows.size(); ++r) {
    const calibUtil::vector<double>& row = ring.rows[r];
    for (uint32_t i = 0; i < min.size && i < row.size; ++i) {
      if (row.data[i] < min.data[i]) min.data[i] = row.data[i];
      if (row.data[i] > max.data[i]) max.data[i] = row.data[i];
    }
  }
}

// First the spread of every joint over the history must be below stillPositionLimit, then every
// extreme of the second history must lie within its own limit. Simulation mode skips the second
// test. With a limit of 0.0001, a joint ranging from 1.00000 to 1.00012 counts as moving.
bool calibrationState::isStandingStill() const {
  calibUtil::vector<double> min, max;
  historyMinMax(positionHistory, min, max);
  double m = 0.0;
  for (uint32_t i = 0; i < min.size; ++i) m = std::max(m, max.data[i] - min.data[i]);
  if (comm::simulationMode.load()) return stillPositionLimit > m;
  if (!(stillPositionLimit > m)) return false;
  historyMinMax(valueHistory, min, max);
  for (uint32_t i = 0; i < max.size && i < measurementLimits.size; ++i) {
    // The negated comparison refuses a value equal to the limit, and also NaN, for which every
    // less-than is false.
    if (!(std::fabs(max.data[i]) < measurementLimits.data[i])) return false;
  }
  for (uint32_t i = 0; i < min.size && i < measurementLimits.size; ++i) {
    if (!(std::fabs(min.data[i]) < measurementLimits.data[i])) return false;
  }
  return true;
}

bool calibrationState::movedSinceLastMeasurement() {
  client::controllerState* c1 = robot1->isConnected();
  client::controllerState* c2 = robot2->isConnected();
  if (c1 == nullptr || c2 == nullptr) {
    logLine("Sensor warning\n");
    return false;
  }
  // With no measurement taken yet, any pose counts as new.
  if (lastMeasurement == nullptr) return true;
  const calibUtil::vector<double> q =
      calibUtil::concatenate(c1->actualJointPositions.get(), c2->actualJointPositions.get());
  const calibUtil::vector<double>& last = lastMeasurement->getQ();
  double sum = 0.0;
  for (uint32_t i = 0; i < q.size && i < last.size; ++i) sum += (q.data[i] - last.data[i]) * (q.data[i] - last.data[i]);
  // One distance over the joints of both arms together, not a limit per joint. Three joints moved
  // by 0.3 each give sqrt(0.27), about 0.52, and count as moved; two give about 0.42 and do not.
  return std::sqrt(sum) > 0.5;
}

void calibrationState::addMeasurement() {
  client::controllerState* c1 = robot1->isConnected();
  client::controllerState* c2 = robot2->isConnected();
  if (c1 == nullptr || c2 == nullptr) {
    logLine("No measurement saved\n");
    return;
  }
  DualMeasurement* m = nullptr;
  // If the constructor throws, the counter, the list and lastMeasurement are left as they were, so
  // a failed attempt takes no measurement number.
  try {
    m = new DualMeasurement(robotModel1, robotModel2, c1->actualJointPositions.get(), c2->actualJointPositions.get(),
                            baseFrame, tcpFrame, c1->kind9Values.get(), c2->kind9Values.get(), measurementCounter);
  } catch (const std::exception& e) {
    logLine("No measurement saved: ", e.what(), "\n");
    return;
  }
  ++measurementCounter;
  // Only a borrowed pointer: the list takes over the measurement on the next line and frees it,
  // which is why releaseMeasurements must null this one.
  lastMeasurement = m;
  measurements.addMeasurement(m);
  const int size = static_cast<int>(measurements.size());
  sendCode(size, "NumberOfMeasurements");
  // Tests for equality so that the message goes out once as the list grows, and not again for the
  // ninth and later measurements.
  if (size == 8) sendMain(3);
}

// The list counts as full from 1001 entries; with exactly 1000 it still reports room.
bool calibrationState::isMeasurementListFull() const { return measurements.size() > 1000; }

// Reduces each error vector to two lengths, position from components 0 to 2 and rotation from 3 to
// 5: a position error of (0.0003, 0.0004, 0) counts as 0.0005. The result holds means, deviations
// and maxima, position before rotation in each pair, and errorStatisticsText relies on that order.
// Deviations divide by n, not n - 1. For empty input, means and deviations are 0.0 / 0.0, which is
// NaN in IEEE arithmetic, while the maxima stay 0.
errorStatisticsValues calibrationState::errorStatistics(const calibUtil::vector<calibUtil::vector<double>>& errors) {
  const uint32_t n = errors.size;
  std::vector<double> p(n), r(n);
  double sumP = 0.0, sumR = 0.0, maxP = 0.0, maxR = 0.0;
  for (uint32_t i = 0; i < n; ++i) {
    const calibUtil::vector<double>& e = errors.data[i];
    // Missing components count as zero, so a vector of three values gives a rotation error of 0
    // instead of a read past its end.
    auto at = [&e](uint32_t k) { return k < e.size ? e.data[k] : 0.0; };
    p[i] = std::sqrt(at(0) * at(0) + at(1) * at(1) + at(2) * at(2));
    r[i] = std::sqrt(at(3) * at(3) + at(4) * at(4) + at(5) * at(5));
    sumP += p[i];
    sumR += r[i];
    maxP = std::max(maxP, p[i]);
    maxR = std::max(maxR, r[i]);
  }
  const double count = static_cast<double>(n);
  const double meanP = sumP / count;
  const double meanR = sumR / count;
  double devP = 0.0, devR = 0.0;
  for (uint32_t i = 0; i < n; ++i) {
    devP += (p[i] - meanP) * (p[i] - meanP);
    devR += (r[i] - meanR) * (r[i] - meanR);
  }
  return {meanP, meanR, std::sqrt(devP / count), std::sqrt(devR / count), maxP, maxR};
}

std::string calibrationState::errorStatisticsText(const calibUtil::vector<calibUtil::vector<double>>& errors) {
  const errorStatisticsValues s = errorStatistics(errors);
  std::ostringstream o;
  o << "  Position:\n";
  o << "    Mean error:         " << s[0] << " m\n";
  o << "    Standard deviation: " << s[2] << " m\n";
  o << "    Max error:          " << s[4] << " m\n";
  o << "  Rotation:\n";
  o << "    Mean error:         " << s[1] << " rad\n";
  o << "    Standard deviation: " << s[3] << " rad\n";
  o << "    Max error:          " << s[5] << " rad\n";
  return o.str();
}

// Writes the joints of both robots as one list, the first argument's before the second's. The flag
// for the comma spans both robots, so the text stays well formed when the first has no data. A
// joint at 1.5 is written as 1.500000.
std::string calibrationState::trajectoryPointText(IRobotProxy& a, IRobotProxy& b) {
  std::string text = "p[";
  bool first = true;
  for (IRobotProxy* r : {&a, &b}) {
    client::controllerState* c = r->isConnected();
    if (c == nullptr) continue;  // a robot without data adds no values
    const calibUtil::vector<double> q = c->actualJointPositions.get();
    for (uint32_t i = 0; i < q.size && i < 6; ++i) {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%0.6f", q.data[i]);
      if (!first) text += ", ";
      text += buffer;
      first = false;
    }
  }
  return text + "]\n";
}

bool calibrationState::saveMeasurements(const std::string& path) {
  if (isCalculationRunning()) {
    // The fit's parameters are bound to its own short-lived vectors.
    logLine("Measurement not saved in ", path, " while a calculation runs\n");
    return false;
  }
  // Replaces an existing file of that name. The check for a running calculation comes earlier, so
  // a refused save leaves the old file as it was.
  std::ofstream out(path, std::ios::out | std::ios::trunc);
  if (!out.is_open()) return false;
  for (const calibGeneral::measurements::measurementType* m : measurements.measurementList) {
    const auto* dual = dynamic_cast<const DualMeasurement*>(m);
    // Entries of another measurement type are left out of the file and do not end the save.
    if (dual == nullptr) continue;
    const calibUtil::vector<double>& q = const_cast<DualMeasurement*>(dual)->getQ();
    const calibUtil::vector<double>& f = dual->getControllerValues();
    out << "p[";
    for (uint32_t i = 0; i < q.size; ++i) out << (i > 0 ? "," : "") << q.data[i];
    out << "] f[";
    for (uint32_t i = 0; i < f.size; ++i) out << (i > 0 ? "," : "") << f.data[i];
    out << "]\n";
  }
  out << "#1############################\n";
  // These figures come from the two sets and not from the list written above, so they may cover
  // other measurements than the rows in the file.
  out << "\nData used to calibrate with:\n" << errorStatisticsText(calibrationSet.getErrorVectors()) << "\n" << "\n";
  out << "Verification data:\n" << errorStatisticsText(verificationSet.getErrorVectors()) << "\n";
  out << "#2############################\n";
  robotModel1->print(out) << "\n";
  robotModel2->print(out) << "\n";
  baseFrame->print(out) << "\n";
  tcpFrame->print(out) << "\n";
  out << "\n";
  out.close();
  logLine("Measurement saved in ", path, "\n");
  return true;
}

// ---- Representation, offsets, verification -------------------------------------

void calibrationState::setRepresentation(int mode) {
  // Chooses which parameters are enabled. Both branches begin with selectAll, so the outcome does
  // not depend on the previous selection; a mode other than 0 or 1 changes nothing. Mode 0 leaves
  // just parameter 0 of each joint enabled.
  if (mode == 0) {
    logLine("Enable offset angles only\n");
    robotModel1->selectAll(false);
    robotModel2->selectAll(false);
    baseFrame->selectAll(false);
    tcpFrame->selectAll(false);
    for (kinematicsCalib::Vk* m : {robotModel1, robotModel2}) {
      for (int j = 0; j < 6; ++j) m->getJoint(j)->setSelected(0, true);
    }
  } else if (mode == 1) {
    logLine("Enable the full representation\n");
    robotModel1->selectAll(true);
    robotModel2->selectAll(true);
    baseFrame->selectAll(true);
    tcpFrame->selectAll(true);
    // The deselections from here on must follow selectAll(true), which would otherwise switch
    // these parameters on again.
    for (kinematicsCalib::Vk* m : {robotModel1, robotModel2}) {
      m->getJoint(1)->setSelected(0, false);
      m->getJoint(2)->setSelected(0, false);
    }
    for (kinematicsCalib::frameDualDH* f : {baseFrame, tcpFrame}) {
      for (unsigned k : {0u, 5u, 1u, 4u}) f->setSelected(k, false);
    }
    robotModel1->getJoint(5)->setSelected(1, false);
    robotModel2->getJoint(5)->setSelected(1, false);
    robotModel1->getJoint(5)->setSelected(3, false);
    robotModel2->getJoint(5)->setSelected(3, false);
    // Holds the one length that fixes the scale of the loop. For an unknown robot type there is no
    // scale frame, and parameter 2 stays enabled in both frames.
    if (kinematicsCalib::frameDualDH* scale = getScaleFrame()) scale->setSelected(2, false);
  }
}

void calibrationState::computeAngleOffsets() {
  const math::Transform3d tb = baseFrame->transform();
  const math::Transform3d tt = tcpFrame->transform();
  // The reference can push the first joint past pi, and the loop below brings it back: for ALDER
  // an offset of 0.01 becomes 3.1516 and then -3.1316. Only values above pi are changed; very
  // negative ones are not raised.
  angleOffsets1 = kinematicsCalib::angleOffsets(*robotModel1, tb, tt) + jointReference;
  while (angleOffsets1.data[0] > kPi) angleOffsets1.data[0] -= 2.0 * kPi;
  // Robot 2 sees the same two frames from the other side, hence both inverses. The joint reference
  // is applied to robot 1 alone.
  angleOffsets2 = kinematicsCalib::angleOffsets(*robotModel2, tb.inverse(), tt.inverse());
  logLine(robotModel1->getName(), " angle offset: ", angleOffsets1, "\n");
  logLine(robotModel2->getName(), " angle offset: ", angleOffsets2, "\n");
}

// Places one target pose relative to a frame halfway between the two bases, then expresses it for
// each robot. The early returns give back a default-constructed result, and valid is set only at
// the end, so callers have to check it first.
verificationTargets calibrationState::getVerificationTargets(int kind) {
  verificationTargets invalid;
  std::unique_ptr<kinematicsCalib::frameDualDH> designed;
  const kinematicsCalib::frameDualDH* base = baseFrame;
  // For this subtype the grove's designed values replace the base frame, so the targets do not
  // follow a calculation. The temporary frame is owned by designed, which must live as long as
  // base is used.
  if (robotSubType1() == ROBOT_SUB_TYPE_QX5) {
    designed = std::make_unique<kinematicsCalib::frameDualDH>("BaseModelAsDesigned");
    if (!setGroveBaseFrame(*designed, groveType)) {
      logLine(" Unknown calibration grove selected", groveName(groveType), "\n");
      return invalid;
    }
    base = designed.get();
  }
  const int type = robotType1();
  if (type < ROBOT_TYPE_BIRCH || type > ROBOT_TYPE_FIR) {
    logLine("Wrong robot type selected\n");
    return invalid;
  }
  // d is how far the target lies along z from the halfway frame; g is an extra turn about z that
  // only kind 0 applies, and it is nonzero only for ALDER.
  double d = 0.6, g = 0.0;
  if (type == ROBOT_TYPE_ALDER) {
    d = 0.45;
    g = kPi;
  } else if (type == ROBOT_TYPE_CEDAR_LONG) {
    d = 0.8;
  } else if (type == ROBOT_TYPE_MAPLE || type == ROBOT_TYPE_OAK) {
    d = 1.0;
  }
  auto value = [base](unsigned i) { return base->getParameter(i)->get(); };
  auto pose = [](double x, double y, double z, double rx, double ry, double rz) {
    return math::Transform3d(math::Vector6d(x, y, z, rx, ry, rz));
  };
  const double theta2 = value(5);
  math::Transform3d m;
  switch (kind) {
    case 0: m = pose(0, 0, d, theta2, 0, 0) * pose(0, 0, 0, 0, 0, g); break;
    case 1: m = pose(0, 0, d, 0, kPi / 2, 0); break;
    case 2: m = pose(0, 0, d, 0, 0, -kPi / 2); break;
    default: m = pose(0, 0, d, theta2, 0, 0); break;
  }
  const math::Transform3d b = base->transform();
  // Halving the distance and the twist gives the frame midway between the bases: grove 3, with
  // -0.25 and about -1.8326, yields -0.125 and -0.9163. The other two values are used in full.
  const math::Transform3d h = kinematicsCalib::dhTransform(value(0), value(2) / 2, value(1), value(3) / 2);
  verificationTargets t;
  t.first = h * m;
  // Among the grove values, only grove 2 has a positive distance with a negative angle (0.23 and
  // -kAlpha105), so it alone gets this half turn about y.
  if (value(2) > 0 && value(3) < 0) t.first = t.first * pose(0, 0, 0, 0, kPi, 0);
  // The inverse base transform expresses robot 1's target in robot 2's base, and the half turn
  // about y reverses the z axis so that the two targets point opposite ways. It builds on the
  // first target, so it must follow the correction above.
  t.second = b.inverse() * t.first * pose(0, 0, 0, 0, kPi, 0);
  t.valid = true;
  return t;
}

}  // namespace dualRobot
