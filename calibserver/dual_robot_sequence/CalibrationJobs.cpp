// The step functions of the nine jobs of the dual-robot calibration.
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <sstream>

#include "calibserver/comm/CalibFlags.h"
#include "calibserver/dual_robot_sequence/CalibrationState.h"
#include "calibserver/dual_robot_sequence/DualCalibResult.h"
#include "calibserver/dual_robot_sequence/SequenceLog.h"
#include "calibserver/dual_robot_sequence/SequenceTexts.h"
#include "calibserver/dual_robot_sequence/MeasurementDualRobot.h"
#include "calibserver/kinematic_models/DHParameters.h"
#include "calibserver/kinematic_models/RobotModels.h"
#include "utility/Log.h"
#include "utility/SystemUtilities.h"

namespace dualRobot {
namespace {

using calibUtil::complete;
using calibUtil::execute;
using calibUtil::held;
using calibUtil::idle;
using calibUtil::stopped;
using calibUtil::stopping;

// Returns the home pose as six joint values, with the second and fourth at minus a quarter turn
// (-pi/2). The other four entries are left as the vector constructor sets them.
calibUtil::vector<double> homePosition() {
  calibUtil::vector<double> h(6);
  h.data[1] = -1.570796327;
  h.data[3] = -1.570796327;
  return h;
}

bool is(const IRobotProxy* r, int state) { return r->getState() == state; }
// These are the two states in which a proxy's job has ended. In both, the steps below send RESET
// and wait for idle before they start the next job.
bool completeOrStopped(const IRobotProxy* r) { return is(r, complete) || is(r, stopped); }

// Whether a proxy's apply or save job has ended. A proxy aborts such a job
// when its controller is not running as it starts, and then waits in
// aborted: CLEAR takes it on to stopped, where the job counts as ended
// without success, as one that failed (the proxy has told the front end).
bool transferEnded(IRobotProxy* r) {
  // Returning false keeps the caller in its step, so the proxy is looked at again on the next
  // tick. CLEAR is repeated until the state is no longer aborted, and only then can the test below
  // succeed.
  if (is(r, calibUtil::aborted)) {
    r->setCommand(calibUtil::CLEAR);
    return false;
  }
  return completeOrStopped(r);
}

// Without a connection the result is a fresh vector of six entries, not an error. The only caller
// uses the values for log texts; whether an arm is on target is asked of the proxy through isNear.
calibUtil::vector<double> jointsOf(IRobotProxy* r) {
  client::controllerState* c = r->isConnected();
  return c != nullptr ? c->actualJointPositions.get() : calibUtil::vector<double>(6);
}

// The result has the size of a. Entries that b lacks count as zero and surplus entries of b are
// ignored: {1.0, 2.0} less {0.5} gives {0.5, 2.0}.
calibUtil::vector<double> difference(const calibUtil::vector<double>& a, const calibUtil::vector<double>& b) {
  calibUtil::vector<double> d(a.size);
  for (uint32_t i = 0; i < a.size; ++i) d.data[i] = a.data[i] - (i < b.size ? b.data[i] : 0.0);
  return d;
}

// Wall-clock time since the epoch. The automatic job stores it at the start of the run with
// argument 0 and subtracts it at the end of the run with argument 1.
int64_t nowMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Whether the DH chain that an apply gives the controller reproduces the
// model at every measured configuration of the arm (`first`: the arm's
// first joint value in a measurement's twelve). The model is the arm rebuilt
// from the list as sent: where the conversion held nominally parallel axes,
// the fitted model's tilt within their plane is left out, and what that
// costs is judged by the loop closed with the arms as sent.
bool dhChainCarriesModel(const kinematicsCalib::robot& model, const kinematicsCalib::DHParameterList& dh,
                         const calibGeneral::measurements& set, uint32_t first) {
  for (calibGeneral::measurements::measurementType* m : set.measurementList) {
    const calibUtil::vector<double>& q = m->getQ();
    // A measurement too short for this arm counts as not reproduced. With first = 6 it needs all
    // twelve values.
    if (q.size < first + 6) return false;
    calibUtil::vector<double> joints(6);
    for (uint32_t i = 0; i < 6; ++i) joints.data[i] = q.data[first + i];
    math::Transform3d flange;
    // The joint transforms are multiplied from joint 0 to joint 5, so the product leads from the
    // arm's base to its flange. Matrix products do not commute, so the order must stay.
    for (uint32_t i = 0; i < 6; ++i) flange = flange * model.getJoint(static_cast<int>(i))->transform(joints.data[i]);
    if (!kinematicsCalib::transformsEqual(dh.transform(joints), flange)) return false;
  }
  // Reached when no configuration contradicted the chain, which is also the case for an empty
  // measurement list.
  return true;
}

// The arm the controller gets: the model rebuilt from the DH list as sent;
// null when the list cannot be installed.
std::unique_ptr<kinematicsCalib::Vk> modelOfList(const kinematicsCalib::Vk& fitted,
                                                 const kinematicsCalib::DHParameterList& dh) {
  // The list is installed in a clone because the fitted model is const here and is still needed by
  // the caller. The unique_ptr owns the clone, so it is freed when setDH refuses the list.
  std::unique_ptr<kinematicsCalib::Vk> sent(dynamic_cast<kinematicsCalib::Vk*>(fitted.clone()));
  if (sent == nullptr || !sent->setDH(dh)) return nullptr;
  return sent;
}

// The largest position error of the closed loop over the measured poses
// with the two arms as sent; NaN when one cannot be evaluated.
double largestClosureAsSent(const kinematicsCalib::robot& arm1, const kinematicsCalib::robot& arm2,
                            const kinematicsCalib::frame& base, const kinematicsCalib::frame& tcp,
                            const calibGeneral::measurements& set) {
  // Starting at zero means that an empty measurement list yields 0, not NaN.
  double largest = 0.0;
  for (calibGeneral::measurements::measurementType* m : set.measurementList) {
    const calibUtil::vector<double>& q = m->getQ();
    // NaN is a usable failure value because the caller tests !(largest <= limit), which is true
    // for NaN. A short measurement thus leads to rejection.
    if (q.size < 12) return std::nan("");
    calibUtil::vector<double> q1(6), q2(6);
    for (uint32_t i = 0; i < 6; ++i) {
      // A measurement holds the joints of both arms in one row: entries 0 to 5 belong to the first
      // arm, 6 to 11 to the second.
      q1.data[i] = q.data[i];
      q2.data[i] = q.data[6 + i];
    }
    const calibUtil::vector<double> e = closureError(arm1, arm2, base, tcp, q1, q2);
    // Only the first three components, the position part, enter the norm. An error of (0.003,
    // 0.004, 0) gives 0.005, which the job logs as 5 mm.
    const double norm = std::sqrt(e.data[0] * e.data[0] + e.data[1] * e.data[1] + e.data[2] * e.data[2]);
    // NaN has to leave the loop here. std::max(largest, NaN) returns largest, since every
    // comparison with NaN is false, and the pose that could not be evaluated would vanish from the
    // result.
    if (std::isnan(norm)) return norm;
    largest = std::max(largest, norm);
  }
  return largest;
}

}  // namespace

// ---- Connect ---------------------------------------------------------------------

void calibrationState::runConnectJob(bool firstEntry) {
  // Job 1 takes the arms to their start poses, has the operator mount the tool and passes the
  // slave through its teach mode. The step numbers are not the running order: the full path is 1,
  // 4, 5, 3, 6, 7, 8, 9, 10, 11. Step 2 handles arms in a wrong place, and all routes end in 11,
  // which tidies up and calls nextState.
  if (beginJob(1, firstEntry)) logLine("Move to start position - start\n");
  calibUtil::stateActivation& list = stepsOf(1);
  walkSteps(1, [&](int step, bool entry) {
    switch (step) {
      case 1:
        if (entry) {
          logLine("Connect robot - Start\n");
          // The connected mark is withdrawn first. Within this job only two places set it again:
          // arms found at the first trajectory pose, and the operator's confirmation in step 9.
          setConnected(false);
          if (!locateTrajectories(0)) {
            logLine("Can not locate trajectory files\n");
            transition(list, 1, 11);
            // Leaving at once keeps the position checks below from activating a second step beside
            // 11.
            return;
          }
        }
        if (bothIdle()) {
          // An arm may be roughly at home (0.5) or closely at its start pose (0.01). Both arms
          // must pass before step 4 moves them.
          const bool at1 = robot1->isAtHomePosition(0.5) || robot1->isNear(masterStart, 0.01);
          const bool at2 = robot2->isAtHomePosition(0.5) || robot2->isNear(slaveStart, 0.01);
          if (at1 && at2) {
            transition(list, 1, 4);
          } else if (!trajectory.empty() && robot1->isNear(trajectory[0].first, 0.5) &&
                     robot2->isNear(trajectory[0].second, 0.5)) {
            logLine("Both robot is already connected\n");
            setConnected(true);
            transition(list, 1, 11);
          } else {
            transition(list, 1, 2);
          }
        } else {
          logLine("Both robot is not in Idle\n");
          transition(list, 1, 11);
        }
        break;
      case 2:
        if (entry) logLine("Robots not in home position\n");
        if (completeOrStopped(robot1) || completeOrStopped(robot2)) {
          resetBoth();
        } else if (bothIdle()) {
          // The tolerance for home is tighter here than in step 1 (0.01 against 0.5). An arm 0.3
          // away from home would have passed there but is still named here when the other arm
          // brought the job into this step.
          if (!robot1->isAtHomePosition(0.01) && !robot1->isNear(masterStart, 0.01)) {
            showMessage(masterNotHomeTitle, moveMasterHomeMessage);
            logLine(robotModel1->getName(), " is not in position\n");
          }
          if (!robot2->isAtHomePosition(0.01) && !robot2->isNear(slaveStart, 0.01)) {
            showMessage(slaveNotHomeTitle, moveSlaveHomeMessage);
            logLine(robotModel2->getName(), " is not in position\n");
          }
          logLine("Both robot are not in home position\n");
          transition(list, 2, 11);
        }
        break;
      // This step follows the movement of steps 4 and 5. Answer 1 goes on and answer 2 ends the
      // job; any other value means waiting, so the dialog is polled again on the next tick.
      case 3: {
        if (entry) {
          logLine("Wait for tool to be mounted on this robot\n");
          // The dialog handle is kept in a member because the answer is read on later ticks, long
          // after this call has returned.
          popup1 = showDialog(mountToolMasterTitle, mountConnectorMasterMessage);
        }
        const int answer = answerOf(popup1);
        if (answer == 1) {
          removeDialog(popup1);
          logLine("Tool mounted on this robot\n");
          transition(list, 3, 6);
        } else if (answer == 2) {
          removeDialog(popup1);
          logLine("Tool mounted aborted\n");
          transition(list, 3, 11);
        }
        break;
      }
      case 4:
        if (entry) logLine("Start movement to start position\n");
        if (bothIdle()) {
          // Each arm goes to its start pose by way of a point beside it: the third joint is off by
          // 0.05 and the sixth by a quarter turn. A sixth joint that must end at 0 passes through
          // -1.5708 and then turns back.
          calibUtil::vector<double> approach(6);
          approach.data[2] = 0.05;
          approach.data[5] = -1.5707963267948966;
          calibUtil::vector<std::string> arguments(2);
          // One argument text per target, in the same order: the first goes with the approach
          // point, the second with the start pose.
          arguments.data[0] = "t=8, r=0.01";
          arguments.data[1] = "t=2";
          for (auto [robot, start] : {std::pair<IRobotProxy*, const calibUtil::vector<double>*>{robot1, &masterStart},
                                      {robot2, &slaveStart}}) {
            // An arm already at its start pose gets no job and stays idle. Step 5 therefore
            // accepts an idle arm as well as a complete one.
            if (robot->isNear(*start, 0.01)) continue;
            calibUtil::vector<calibUtil::vector<double>> targets(2);
            targets.data[0] = *start + approach;
            targets.data[1] = *start;
            robot->startMoves(targets, false, arguments);
          }
          transition(list, 4, 5);
        }
        break;
      case 5: {
        if (entry) logLine("Movement complete\n");
        // Idle alone does not prove an arrival, as an arm is also idle before its move has begun.
        // Only together with the start pose does it count; a proxy in complete counts without the
        // position check.
        auto ready = [](IRobotProxy* r, const calibUtil::vector<double>& start) {
          return is(r, complete) || (r->isNear(start, 0.01) && is(r, idle));
        };
        // Both arms have to arrive before the operator is asked, in step 3, to mount the tool.
        if (ready(robot1, masterStart) && ready(robot2, slaveStart)) transition(list, 5, 3);
        break;
      }
      case 6:
        if (entry) logLine("Wait for tool to be mounted on the slave robot\n");
        // Finished moves are reset first, because the slave's next job is started only when both
        // proxies are idle.
        if (is(robot1, complete) || is(robot2, complete)) {
          resetBoth();
        } else if (bothIdle()) {
          robot2->start();
          transition(list, 6, 7);
        }
        break;
      case 7:
        if (entry) logLine("Set slave robot in teach mode\n");
        // The slave stays in execute through steps 8 and 9 while the operator works on it. Step 10
        // ends that.
        if (is(robot2, execute)) transition(list, 7, 8);
        break;
      case 8:
        if (entry) logLine("Tool mounted on the slave robot\n");
        // The second dialog appears only when the master is idle, so it is raised once, on the
        // tick that also leaves this step.
        if (is(robot1, complete)) {
          robot1->setCommand(calibUtil::RESET);
        } else if (is(robot1, idle)) {
          popup2 = showDialog(mountToolSlaveTitle, slaveFreedriveMessage);
          transition(list, 8, 9);
        }
        break;
      // Both answers lead to step 10, because the slave is still executing and has to be stopped
      // either way. The difference is that only answer 1 marks the arms as connected.
      case 9: {
        if (entry) logLine("Set slave robot in running mode\n");
        const int answer = answerOf(popup2);
        if (answer == 1) {
          removeDialog(popup2);
          robot1->setCommand(calibUtil::RESET);
          setConnected(true);
          transition(list, 9, 10);
        } else if (answer == 2) {
          removeDialog(popup2);
          transition(list, 9, 10);
        }
        break;
      }
      case 10:
        if (entry) logLine("Wait for the slave robot to enter running mode\n");
        // STOP is sent again on each tick for as long as the proxy still reports execute. The
        // reset that follows stopped is left to step 11.
        if (is(robot2, execute)) {
          robot2->setCommand(calibUtil::STOP);
        } else if (is(robot2, stopped)) {
          transition(list, 10, 11);
        }
        break;
      case 11:
        if (entry) logLine("Sequence done\n");
        if (completeOrStopped(robot1) || completeOrStopped(robot2)) {
          // Ended proxies are reset here, whichever route led to this step. The job closes only
          // when both are idle and no other step is pending or active, so the next job finds the
          // proxies free.
          resetBoth();
        } else if (bothIdle() && list.pendingCount() == 0 && isOnlyActive(list, 11)) {
          nextState();
          logLine("Connect robot - End\n");
        }
        break;
      default:
        break;
    }
  });
}

// ---- Disconnect ------------------------------------------------------------------

void calibrationState::runDisconnectJob(bool firstEntry) {
  // Job 2 separates the arms and parks them. Steps 3 to 8 lead the operator through removing the
  // tool; then 9 or 10 sends both arms home at once. From there the master runs through 11 to 13
  // and the slave through 14 to 16, independently, until both meet in 17.
  beginJob(2, firstEntry);
  calibUtil::stateActivation& list = stepsOf(2);
  // The arms may stand where the last measurement left them instead of at the start poses. Without
  // any measurement, both comparison poses are the start poses.
  calibUtil::vector<double> connectedPose1 = masterStart;
  calibUtil::vector<double> connectedPose2 = slaveStart;
  if (lastMeasurement != nullptr) {
    const calibUtil::vector<double>& q = lastMeasurement->getQ();
    connectedPose1 = calibUtil::vector<double>(6);
    connectedPose2 = calibUtil::vector<double>(6);
    // The bounds on q.size guard against a measurement with fewer than twelve values. Entries it
    // lacks keep what the constructor gave them.
    for (uint32_t i = 0; i < 6 && i < q.size; ++i) connectedPose1.data[i] = q.data[i];
    for (uint32_t i = 0; i < 6 && i + 6 < q.size; ++i) connectedPose2.data[i] = q.data[i + 6];
  }
  // The target is the home pose shifted by the arm's angle offsets. An offset of 0.01 on the
  // second joint turns -1.5708 into -1.5608.
  const calibUtil::vector<double> newHome1 = homePosition() + angleOffsets1;
  const calibUtil::vector<double> newHome2 = homePosition() + angleOffsets2;
  // Script expressions evaluated on the robot: the current tool pose moved in its own frame. The
  // master backs off 0.1 along its tool's y axis, the slave 0.1 backwards along its tool's z axis,
  // so the arms clear each other before they turn home.
  const char* const retreat1 = "pose_trans(get_forward_kin(), p[0,0.1,0,0,0,0])";
  const char* const retreat2 = "pose_trans(get_forward_kin(), p[0,0,-0.1,0,0,0])";

  walkSteps(2, [&](int step, bool entry) {
    switch (step) {
      case 1: {
        if (entry) {
          logLine("Disconnect robot - start\n");
          sendCode(258, robot1->name);
          sendCode(258, robot2->name);
        }
        const bool missing1 = robot1->isDisconnected();
        const bool missing2 = robot2->isDisconnected();
        // Communication is checked before anything else, since the state and position tests below
        // rely on what the proxies report.
        if (missing1 || missing2) {
          if (missing1) logLine(robotModel1->getName(), " - Communication is missing\n");
          if (missing2) logLine(robotModel2->getName(), " - Communication is missing\n");
          transition(list, 1, 2);
        } else if (!bothIdle()) {
          logLine("Both robot are not in Idle\n");
          transition(list, 1, 17);
        } else if (robot1->isAtHomePosition(0.01) || robot2->isAtHomePosition(0.01)) {
          transition(list, 1, 10);
        } else if ((robot1->isNear(masterStart, 0.1) || robot1->isNear(connectedPose1, 0.1)) &&
                   (robot2->isNear(slaveStart, 0.1) || robot2->isNear(connectedPose2, 0.1))) {
          transition(list, 1, 3);
        } else {
          logLine(robotModel1->getName(), " and ", robotModel2->getName(), " are not in a valid position\n");
          transition(list, 1, 2);
          logLine("Unknown position\n");
        }
        break;
      }
      case 2:
        if (entry) logLine("Robots not in position\n");
        // As in the connect job, ended proxies are reset first and the messages appear on the tick
        // in which both are idle. That tick also leaves the step, so they are not repeated.
        if (completeOrStopped(robot1) || completeOrStopped(robot2)) {
          resetBoth();
        } else if (bothIdle()) {
          if (!robot1->isAtHomePosition(0.01) && !robot1->isNear(masterStart, 0.01)) {
            showMessage(wrongPositionTitle, disconnectManuallyMessage);
            logLine("Master robot is not in position\n");
          }
          if (!robot2->isAtHomePosition(0.01) && !robot2->isNear(slaveStart, 0.01)) {
            showMessage(wrongPositionTitle, disconnectManuallyMessage);
            logLine("Slave robot is not in position\n");
          }
          logLine("One or both robot are not in a valid position\n");
          transition(list, 2, 17);
        }
        break;
      // Besides step 1, steps 12 and 15 come back here when an arm was stopped on its way home.
      // The operator then confirms again before anything moves.
      case 3: {
        if (entry) popup1 = showDialog(removeScrewsTitle, removeScrewsMessage);
        const int answer = answerOf(popup1);
        if (answer == 1) {
          removeDialog(popup1);
          transition(list, 3, 4);
        } else if (answer == 2) {
          removeDialog(popup1);
          transition(list, 3, 17);
        }
        break;
      }
      case 4:
        if (entry) logLine("Wait for the slave robot to be in freedrive\n");
        // Steps 4 to 8 follow the pattern of steps 6 to 10 of the connect job: reset, start the
        // slave's job, wait for execute, ask the operator, stop the slave.
        if (is(robot1, complete) || is(robot2, complete)) {
          resetBoth();
        } else if (bothIdle()) {
          robot2->start();
          transition(list, 4, 5);
        }
        break;
      case 5:
        if (entry) logLine("Set slave robot in freedrive\n");
        if (is(robot2, execute)) transition(list, 5, 6);
        break;
      case 6:
        if (entry) logLine("Wait for tool to be removed from both robots\n");
        if (is(robot1, complete)) {
          robot1->setCommand(calibUtil::RESET);
        } else if (is(robot1, idle)) {
          popup2 = showDialog(removeToolTitle, removeToolMessage);
          transition(list, 6, 7);
        }
        break;
      // Both answers go on to step 8, since the slave must be taken out of execute in either case.
      case 7: {
        if (entry) logLine("Set slave robot in running mode\n");
        const int answer = answerOf(popup2);
        if (answer == 1) {
          removeDialog(popup2);
          robot1->setCommand(calibUtil::RESET);
          transition(list, 7, 8);
        } else if (answer == 2) {
          removeDialog(popup2);
          transition(list, 7, 8);
        }
        break;
      }
      case 8:
        if (entry) logLine("Wait for the slave robot to enter running mode\n");
        if (is(robot2, execute)) {
          robot2->setCommand(calibUtil::STOP);
        } else if (is(robot2, stopped)) {
          // Unlike step 10 of the connect job, the reset is sent here, because step 9 does nothing
          // until both proxies are idle.
          robot2->setCommand(calibUtil::RESET);
          transition(list, 8, 9);
        }
        break;
      case 9:
        if (bothIdle()) {
          if (entry) logLine("Start disconnecting\n");
          if (!robot1->isNear(newHome1, 0.01)) {
            // The retreat and the way home form one job, so the step that watches it (12, or 15
            // for the slave) is activated directly, without going through 11 or 14.
            robot1->startDisconnectMove(retreat1, "t=3, r=0.02", newHome1, "t=3");
            list.activate(12);
          } else {
            // An arm already at its new home needs no job and goes straight to the step that
            // reports its arrival.
            list.activate(13);
            setConnected(false);
          }
          if (!robot2->isNear(newHome2, 0.01)) {
            robot2->startDisconnectMove(retreat2, "t=3, r=0.02", newHome2, "t=3");
            list.activate(15);
          } else {
            list.activate(16);
            setConnected(false);
          }
          // One step is replaced by two, one per arm, so the successors are activated by hand and
          // this step is switched off last instead of using transition.
          list.deActivate(9);
        }
        break;
      // The direct way home: the same split into two arms as in step 9, but without the retreat.
      case 10:
        setConnected(false);
        if (bothIdle()) {
          if (!robot1->isNear(newHome1, 0.01)) {
            robot1->startMove(newHome1, false, "t=3");
            list.activate(12);
          } else {
            list.activate(13);
          }
          if (!robot2->isNear(newHome2, 0.01)) {
            robot2->startMove(newHome2, false, "t=3");
            list.activate(15);
          } else {
            list.activate(16);
          }
          list.deActivate(10);
        }
        break;
      case 11:
      // Entered after a move has ended and been reset. An arm not yet home is sent again and
      // watched by the next step; an arm at home skips that step, so 11 leads to 12 or 13, and 14
      // to 15 or 16.
      case 14: {
        IRobotProxy* robot = step == 11 ? robot1 : robot2;
        const calibUtil::vector<double>& home = step == 11 ? newHome1 : newHome2;
        if (!robot->isNear(home, 0.01)) {
          robot->startMove(home, false, "t=3");
          transition(list, step, step + 1);
        } else {
          transition(list, step, step + 2);
        }
        break;
      }
      case 12:
      // A normal end goes back one step to have the position checked, so that only a measured
      // arrival leads to 13 or 16. A stopped arm returns to the dialog of step 3.
      case 15: {
        IRobotProxy* robot = step == 12 ? robot1 : robot2;
        if (entry) logLine(step == 12 ? "Master robot moving to new home position\n" : "Slave robot moving to new home position\n");
        if (robot->isStopped()) {
          if (completeOrStopped(robot)) {
            robot->setCommand(calibUtil::RESET);
            transition(list, step, 3);
          }
        } else if (completeOrStopped(robot)) {
          robot->setCommand(calibUtil::RESET);
          transition(list, step, step - 1);
        }
        break;
      }
      // Each arm reports its arrival on its own and then goes to step 17, so 17 may be activated
      // twice, at different times.
      case 13:
      case 16: {
        IRobotProxy* robot = step == 13 ? robot1 : robot2;
        if (entry) logLine(step == 13 ? "Master robot in the new home position\n" : "Slave robot in the new home position\n");
        sendCode(2, robot->name);
        setConnected(false);
        transition(list, step, 17);
        break;
      }
      case 17:
        // isOnlyActive makes the arm that is home first wait here. The job closes only when no
        // step of the other arm is left.
        if (bothIdle() && list.pendingCount() == 0 && isOnlyActive(list, 17)) {
          nextState();
          logLine("Disconnect robot - end\n");
        }
        break;
      default:
        break;
    }
  });
}

// ---- Manual measurement ------------------------------------------------------------

void calibrationState::runManualMeasurementJob(bool firstEntry) {
  // Job 3 takes a measurement each time the operator has moved the arms to a new pose. It cycles
  // through 2, 5, 6, 7 and 8 until the job is told to end or the set is full; step 9 then stops
  // both proxies.
  if (beginJob(3, firstEntry)) logLine("Manual motion - start\n");
  calibUtil::stateActivation& list = stepsOf(3);
  walkSteps(3, [&](int step, bool entry) {
    switch (step) {
      case 1:
        transition(list, 1, 2);
        break;
      case 2:
        // The size is tested before a measurement is added: with 1000 stored one more is still
        // taken, and 1001 ends the loop.
        if (getState() != execute || measurements.size() > 1000) {
          transition(list, 2, 9);
        } else if (movedSinceLastMeasurement()) {
          transition(list, 2, 5);
        }
        break;
      case 5:
        // Old samples are dropped on entry, so that step 6 does not judge stillness by the pose
        // before. HOLD is repeated on each tick until the master reports held.
        if (entry) clearHistory();
        robot1->setCommand(calibUtil::HOLD);
        if (is(robot1, held)) transition(list, 5, 6);
        break;
      case 6:
        // One sample is added per tick, and the step is left when the history shows that the arms
        // stand still.
        pushSample();
        if (isStandingStill()) transition(list, 6, 7);
        break;
      case 7:
        // The pose is logged twice with the arms exchanged, giving a trajectory point for either
        // assignment of the two robots.
        logLine("manual save       ", trajectoryPointText(*robot1, *robot2));
        logLine("manual save mirror", trajectoryPointText(*robot2, *robot1));
        if (entry) {
          // Both connections are checked right before the measurement is added. If one is gone,
          // the pose is skipped and the loop goes on.
          if (robot1->isConnected() != nullptr && robot2->isConnected() != nullptr) {
            addMeasurement();
          } else {
            logLine("No measurement saved\n");
          }
        }
        transition(list, 7, 8);
        break;
      case 8:
        // UNHOLD goes to the master alone, as HOLD did, but the wait covers both arms. Step 2 is
        // not reached while either still reports held.
        if (is(robot1, held) || is(robot2, held)) {
          robot1->setCommand(calibUtil::UNHOLD);
        } else {
          transition(list, 8, 2);
        }
        break;
      case 9:
        // One stopped arm is enough to close the job. Until then STOP is sent to both on each
        // tick.
        if (is(robot1, stopped) || is(robot2, stopped)) {
          nextState();
          logLine("Manual motion - end\n");
        } else {
          robot1->setCommand(calibUtil::STOP);
          robot2->setCommand(calibUtil::STOP);
        }
        break;
      default:
        break;
    }
  });
}

// ---- Automatic measurement ---------------------------------------------------------

// The methods alternate for as long as the arms do not stand still (noise
// or vibration above the still limit): the front end is told once per pose,
// so that the operator does not wait without a word.
void calibrationState::countNotStill() {
  // Testing for equality makes the notice appear on exactly one tick; the counter then runs past
  // the limit without a further message. Steps 9 and 14 set it back to zero for the next pose.
  if (++notStillTicks != kNotStillNoticeTicks) return;
  logLine("The arms have not stood still for 10 s\n");
  showMessage(notStillTitle, notStillMessage);
}

// Job 4 drives both arms through the trajectory and measures at each target. One round is 4, 6, 8,
// 9, 7, then the methods of 10 to 13 until the arms stand still, then 14 and 15. A missed target
// goes from 7 through 3 back to 4, and 19 ends the run.
void calibrationState::runAutoMeasurementJob(bool firstEntry) {
  if (beginJob(4, firstEntry)) {
    // Only the run with argument 0 sets the start time. The duration logged at the end of the run
    // with argument 1 therefore spans both runs and whatever lay between them.
    if (jobArgument == 0) {
      calibrationStartTime = nowMicroseconds();
      logLine("Calibration started at: ", utility::formatTimeOfDay(static_cast<uint64_t>(calibrationStartTime)), "\n");
    }
    logLine("Automatic motion - start\n");
    notStillTicks = 0;
  }
  calibUtil::stateActivation& list = stepsOf(4);
  auto resetIfEnded = [](IRobotProxy* r) {
    if (completeOrStopped(r)) r->setCommand(calibUtil::RESET);
  };
  walkSteps(4, [&](int step, bool entry) {
    switch (step) {
      case 1:
        if (entry) logLine("Load trajectories\n");
        // locateTrajectories returns false for an empty trajectory, so this transition and the
        // early end below cannot both happen on one tick.
        if (locateTrajectories(jobArgument)) transition(list, 1, 2);
        if (trajectory.empty()) {
          logLine("Can not find ", jobArgument == 1 ? selectedTrajectoryLevel1 : selectedTrajectoryLevel0, " file\n");
          sendMain(0x1201);
          nextState();
        }
        break;
      case 2:
        if (entry) logLine("Verify setup\n");
        // Entry 0 of the trajectory is the pose the arms must already stand at, within 1.0. It is
        // not driven to, so the targets begin at index 1.
        if (!trajectory.empty() && robot1->isNear(trajectory[0].first, 1.0) &&
            robot2->isNear(trajectory[0].second, 1.0)) {
          targetIndex = 1;
          retryCount = 0;
          transition(list, 2, 4);
        } else {
          logLine("Error from auto mode: Robots not in start position\n");
          transition(list, 2, 19);
        }
        break;
      case 3:
        // The way back for a retry. targetIndex is unchanged, so step 4 prepares the same target
        // again once both arms are idle.
        if (bothIdle()) transition(list, 3, 4);
        break;
      case 4:
        if (!entry) break;
        logLine("Get target[", targetIndex, "]\n");
        logLine("aTargetConfigurationList_size: ", static_cast<unsigned long>(trajectory.size()), "\n");
        // A stop request is honoured here, between two targets. The index then still lies inside
        // the trajectory, which is how step 19 tells an early end from a full run.
        if (targetIndex >= trajectory.size() || getState() == stopping) {
          transition(list, 4, 19);
        } else {
          const configurationPair& pair = trajectory[targetIndex];
          const double d1 = robotModel1->getDexterity(pair.first);
          const double d2 = robotModel2->getDexterity(pair.second);
          // The arm with the lower dexterity at the target leads, and each retry exchanges the
          // roles. With d1 = 0.2 and d2 = 0.5 robot1 leads on the first try (true != false) and
          // robot2 on the first retry (true != true). Equal values let robot2 lead first.
          const bool robot1Leads = (d2 > d1) != (retryCount % 2 == 1);
          strongRobot = robot1Leads ? robot1 : robot2;
          weakRobot = robot1Leads ? robot2 : robot1;
          // The angle offsets belong to the arm, not to the role, so each target is paired with
          // the offsets of the robot that will drive to it.
          strongTarget = robot1Leads ? pair.first + angleOffsets1 : pair.second + angleOffsets2;
          weakTarget = robot1Leads ? pair.second + angleOffsets2 : pair.first + angleOffsets1;
          logLine("Set ", strongRobot->name, " to the strong one\n");
          transition(list, 4, 6);
        }
        break;
      case 6:
        if (entry) {
          logLine("Begin movement\n");
          // Each arm is given the other one's host. The flag is true for the weak arm and false
          // for the strong one.
          weakRobot->startSyncMove(strongRobot->getHost(), weakTarget, true, moveParameter);
          strongRobot->startSyncMove(weakRobot->getHost(), strongTarget, false, moveParameter);
        }
        // Both arms must be seen executing before step 8 starts to wait for the end of the
        // movement.
        if (is(weakRobot, execute) && is(strongRobot, execute)) transition(list, 6, 8);
        break;
      // Runs after step 9, when both arms are idle again. Only the strong arm is checked against
      // its target; the weak one's position is not looked at.
      case 7: {
        if (entry) logLine("Prepare next movement\n");
        const calibUtil::vector<double> actual = jointsOf(strongRobot);
        if (strongRobot->isNear(strongTarget, 0.5)) {
          // The index is advanced before the measurement is made, so that step 4 finds the next
          // target when step 15 returns to it.
          ++targetIndex;
          retryCount = 0;
          transition(list, 7, 10);
        } else if (retryCount < 10) {
          ++retryCount;
          logLine("Not on target, start retry. Diff: ", difference(strongTarget, actual), "\n");
          transition(list, 7, 3);
        } else {
          logLine("Robot movement done, but not on target ", strongTarget, ", actual is ", actual, "\n");
          transition(list, 7, 19);
        }
        break;
      }
      case 8:
        if (entry) logLine("Wait for movement to complete\n");
        // Only the strong arm's completion is awaited here. Step 9 holds the sequence until the
        // weak arm has ended too.
        if (is(strongRobot, complete)) transition(list, 8, 9);
        break;
      case 9:
        if (entry) {
          logLine("Movement complete\n");
          notStillTicks = 0;
        }
        // Each arm is reset as soon as its own job has ended, and the step waits until both are
        // idle.
        resetIfEnded(strongRobot);
        resetIfEnded(weakRobot);
        if (is(strongRobot, idle) && is(weakRobot, idle)) transition(list, 9, 7);
        break;
      // Method 1 puts the weak arm into torque mode, method 2 the strong one; the rest is the
      // same. The history starts empty, so samples taken during the movement or under the other
      // method do not count.
      case 10:
      case 12: {
        IRobotProxy* compliant = step == 10 ? weakRobot : strongRobot;
        if (entry) {
          logLine(step == 10 ? "Prepare measurement method 1\n" : "Prepare measurement method 2\n");
          compliant->startTorqueMode();
          clearHistory();
          sampleTicks = 0;
        }
        // Stillness is judged only on ticks that delivered a sample while the arm was executing.
        // sampleTicks, in contrast, also grows while the arm is still on its way into torque mode.
        if (is(compliant, execute) && pushSample()) {
          if (isStandingStill()) {
            transition(list, step, 14);
          } else if (sampleTicks > 200) {
            transition(list, step, step + 1);
          }
        }
        ++sampleTicks;
        countNotStill();
        break;
      }
      // The arm leaves torque mode (stop, reset, idle) before the other one enters it. Step 11
      // leads to 12 and step 13 to 10, so the methods alternate until one of them brings the arms
      // to rest.
      case 11:
      case 13: {
        IRobotProxy* compliant = step == 11 ? weakRobot : strongRobot;
        if (entry) {
          logLine(step == 11 ? "Switching to: Prepare measurement method 2\n"
                             : "Switching to: Prepare measurement method 1\n");
          compliant->setCommand(calibUtil::STOP);
        }
        resetIfEnded(compliant);
        if (is(compliant, idle)) transition(list, step, step == 11 ? 12 : 10);
        countNotStill();
        break;
      }
      case 14:
        if (entry) {
          // The pose is settled, so the next one gets its own waiting time before the operator is
          // told.
          notStillTicks = 0;
          logLine("Make measurement\n");
          addMeasurement();
          transition(list, 14, 15);
        }
        break;
      case 15:
        if (entry) {
          logLine("Measurement complete\n");
          // The arm measured in torque mode is still executing. It has to be stopped, reset and
          // idle before step 4 may prepare the next movement.
          if (is(strongRobot, execute)) strongRobot->setCommand(calibUtil::STOP);
          if (is(weakRobot, execute)) weakRobot->setCommand(calibUtil::STOP);
        }
        resetIfEnded(weakRobot);
        resetIfEnded(strongRobot);
        if (is(strongRobot, idle) && is(weakRobot, idle)) transition(list, 15, 4);
        break;
      case 19:
        if (entry) {
          logLine("Sequence done\n");
          // After a full run the index equals the trajectory size. A smaller index means that
          // targets were left, and this takes precedence over the codes for the two levels.
          if (targetIndex < trajectory.size()) {
            sendMain(0x1201);
          } else if (jobArgument == 1) {
            sendMain(0x1203);
          } else if (jobArgument == 0) {
            sendMain(0x1202);
          }
        }
        if (bothIdle()) {
          nextState();
          if (jobArgument == 1) {
            logLine("Calibration duration: ",
                    utility::formatTimeOfDay(static_cast<uint64_t>(nowMicroseconds() - calibrationStartTime)), "\n");
          }
          logLine("Automatic motion - end\n");
        }
        // Winds both arms down over several ticks: STOP while executing, RESET once ended. The
        // idle test above then closes the job on a later tick.
        for (IRobotProxy* r : {robot1, robot2}) {
          if (is(r, execute)) {
            r->setCommand(calibUtil::STOP);
          } else {
            resetIfEnded(r);
          }
        }
        break;
      default:
        break;
    }
  });
}

// Loads the trajectory for the given level and tells the front end how many measurements to expect
// over both levels. The other level's file is read into a scratch list just for its length.
bool calibrationState::locateTrajectories(int argument) {
  // The file names are appended to the folder without a separator, so the slash has to come from
  // the selected name or from the end of the configured folder.
  const std::string folder =
      utility::getEnvOrDefault("VKCONTROL_CONFDIR", utility::getEnvOrDefault("HOME", "") + "/.vkcontrol");
  std::vector<configurationPair> scratch;
  bool ok = true;
  if (argument == 0) {
    // Both results are stored before they are combined. Written as one && expression, a failed
    // first load would skip the second, and its entries would be missing from the count.
    const bool first = loadTrajectoryFile(folder + selectedTrajectoryLevel0, trajectory);
    const bool second = loadTrajectoryFile(folder + selectedTrajectoryLevel1, scratch);
    ok = first && second;
  } else if (jobArgument == 1) {
    const bool first = loadTrajectoryFile(folder + selectedTrajectoryLevel0, scratch);
    const bool second = loadTrajectoryFile(folder + selectedTrajectoryLevel1, trajectory);
    ok = first && second;
  }
  // The first entry of each file is the start pose and is not measured, hence minus 2: files of 30
  // and 50 entries give 78. The sizes are cast to int first, so two empty lists give -2 instead of
  // a huge unsigned number.
  const int expected = static_cast<int>(trajectory.size()) + static_cast<int>(scratch.size()) - 2;
  sendCode(expected, "NumberOfExpectedMeasurements");
  return ok && !trajectory.empty();
}

// ---- Verification ------------------------------------------------------------------

void calibrationState::runVerificationJob(bool firstEntry) {
  // Job 5 moves the arms to one verification position after another and asks the operator whether
  // the tools line up. Steps 2, 3 and 4 repeat per position; then 5 and 6 bring the arms home and
  // ask once more. Step 7 records success and step 8 failure, and both end in 9.
  if (beginJob(5, firstEntry)) logLine("Verification - start\n");
  calibUtil::stateActivation& list = stepsOf(5);
  const calibUtil::vector<double> home = homePosition();
  walkSteps(5, [&](int step, bool entry) {
    switch (step) {
      case 1:
        // Proxies that are not idle are reset, and the step tries again on the next tick; the
        // positions are judged only when both are idle.
        if (!bothIdle()) {
          resetBoth();
        } else if (robot1->isAtHomePosition(0.1) && robot2->isAtHomePosition(0.1)) {
          transition(list, 1, 2);
        } else {
          if (!robot1->isAtHomePosition(0.1)) {
            showMessage(masterNotHomeTitle, moveMasterHomeMessage);
            logLine(robotModel1->getName(), " is not in position\n");
          }
          if (!robot2->isAtHomePosition(0.1)) {
            showMessage(slaveNotHomeTitle, moveSlaveHomeMessage);
            logLine(robotModel2->getName(), " is not in position\n");
          }
          logLine("Both robot are not in home position\n");
          transition(list, 1, 9);
        }
        break;
      case 2:
        // Without a known grove there are no positions to drive to, so the verification counts as
        // failed before anything moves.
        if (groveType == 0) {
          logLine(" Unknown calibration grove selected ", groveName(groveType), "\n");
          transition(list, 2, 8);
          break;
        }
        if (entry) {
          // The targets are computed once, on entry. Without a valid solution the break leaves the
          // step before either robot has been given a move.
          const verificationTargets targets = getVerificationTargets(verificationMode);
          if (!targets.valid) {
            logLine(" calcVerificationPositions did not fine a valid solution ",
                    verificationPositionName(verificationMode), "\n");
            transition(list, 2, 8);
            break;
          }
          double approach = 0.0;
          // Modes 0 and 1 use no approach distance; modes 2 and 3 use 0.1 or 0.05 depending on the
          // robot type. The type test is a range over the enumeration, so it depends on the order
          // of the constants, and the first robot's type decides for both arms.
          if (verificationMode == 2 || verificationMode == 3) {
            const int type = robotType1();
            approach = type >= ROBOT_TYPE_LARCH && type <= ROBOT_TYPE_FIR ? 0.1 : 0.05;
          }
          robot1->startVerificationMove(targets.first, approach, 0.00125, " t=3", " t=4.5");
          robot2->startVerificationMove(targets.second, approach, 0.00125, " t=3", " t=4.5");
        }
        // Both moves must have ended before either proxy is reset. A stopped move counts as ended
        // as well and leads to the dialog, where the operator judges the result.
        if (completeOrStopped(robot1) && completeOrStopped(robot2)) {
          resetBoth();
          transition(list, 2, 3);
        }
        break;
      case 3: {
        if (entry) popup1 = showDialog(verifyPositionTitle, toolsAlignedMessage);
        // The dialog is up from the start, but its answer is not read until both resets have taken
        // effect. The next move therefore always starts from idle.
        if (!bothIdle()) break;
        const int answer = answerOf(popup1);
        if (answer == 1) {
          removeDialog(popup1);
          transition(list, 3, 4);
        } else if (answer == 2) {
          removeDialog(popup1);
          transition(list, 3, 8);
        }
        break;
      }
      // Picks the next position. Starting in mode 2, the positions run 2, 1, 0; after 0 the mode
      // is put back to 2 for the next verification and the arms go home. Mode 3 is a single check:
      // it goes home directly and keeps its value.
      case 4:
        if (verificationMode == 1) {
          verificationMode = 0;
          transition(list, 4, 2);
        } else if (verificationMode == 0) {
          verificationMode = 2;
          transition(list, 4, 5);
        } else if (verificationMode == 3) {
          transition(list, 4, 5);
        } else {
          verificationMode = 1;
          transition(list, 4, 2);
        }
        break;
      case 5:
        if (entry) {
          for (IRobotProxy* r : {robot1, robot2}) {
            // Both arms first back off 0.05 along their tools' z axes. The target is the plain
            // home pose, without the angle offsets that the disconnect job adds.
            r->startDisconnectMove("pose_trans(get_forward_kin(), p[0,0,-0.05,0,0,0])", "t=2, r=0.02", home, "t=3");
          }
        }
        if (completeOrStopped(robot1) && completeOrStopped(robot2)) {
          resetBoth();
          transition(list, 5, 6);
        }
        break;
      case 6: {
        if (entry) popup1 = showDialog(verifyPositionTitle, verifyHomeMessage);
        if (!bothIdle()) break;
        const int answer = answerOf(popup1);
        if (answer == 1) {
          removeDialog(popup1);
          transition(list, 6, 7);
        } else if (answer == 2) {
          removeDialog(popup1);
          transition(list, 6, 8);
        }
        break;
      }
      case 7:
        if (entry) {
          // Writing the log entry is a job of the proxy too, so the step waits for both to
          // complete and resets them before success is reported.
          robot1->startLog("Calibration result verification SUCCEEDED");
          robot2->startLog("Calibration result verification SUCCEEDED");
          logLine("Calibration result verification SUCCEEDED\n");
        }
        if (is(robot1, complete) && is(robot2, complete)) {
          resetBoth();
          sendMain(7);
          transition(list, 7, 9);
        }
        break;
      case 8:
        if (entry) {
          robot1->startLog("Calibration result verification FAILED");
          robot2->startLog("Calibration result verification FAILED");
          logLine("Calibration result verification FAILED\n");
        }
        if (bothIdle()) {
          sendMain(263);
          transition(list, 8, 9);
        } else {
          resetBoth();
        }
        break;
      case 9:
        // Closes the job for success, failure and a wrong start position alike, once the proxies
        // are idle and no other step is left.
        if (bothIdle() && list.pendingCount() == 0 && isOnlyActive(list, 9)) {
          logLine("Verification - end\n");
          nextState();
        }
        break;
      default:
        break;
    }
  });
}

// ---- Calculation -------------------------------------------------------------------

void calibrationState::startCalculationThread() {
  // The flags are cleared before the thread is created. Clearing them afterwards could wipe out
  // what the new thread has already set.
  calculationStarted.store(false, std::memory_order_release);
  calculationCancel.store(false, std::memory_order_release);
  sendMain(0x1101);
  // Marked running before the thread exists, so that a stop in between
  // still waits for it.
  calculationRunning.store(true, std::memory_order_release);
  // The thread works on this object through the pointer it is given, so the object must not go
  // away before the thread has been joined.
  const int rc = pthread_create(&calculationThreadHandle, nullptr, &calibrationState::calculationThreadEntry, this);
  if (rc != 0) {
    // Takes back the mark set above, as no thread exists to clear it. Step 6 then finds nothing
    // running or joinable and reports the calculation as ended without a result.
    calculationRunning.store(false, std::memory_order_release);
    char text[128] = {};
    // The return value of strerror_r is logged, not the buffer: the GNU variant may return a fixed
    // string and leave the buffer untouched.
    logLine("FATAL: Cannot spawn calibration thread. Error code: ", rc, "(", strerror_r(rc, text, sizeof text), ")\n");
    transition(stepsOf(6), 3, 6);
    return;
  }
  // Set only after a successful creation. Both join functions test this mark and clear it, so a
  // thread is joined exactly once.
  calculationThreadJoinable = true;
  transition(stepsOf(6), 3, 4);
}

// pthread_join blocks until the thread has ended. The job calls this only after calculationRunning
// was seen false, so the tick is held up briefly at most. Without a thread to join it does
// nothing.
void calibrationState::joinFinishedCalculation() {
  if (!calculationThreadJoinable) return;
  pthread_join(calculationThreadHandle, nullptr);
  calculationThreadJoinable = false;
}

// The blocking way to end a fit, whereas step 6 of the job polls. The cancel flag is cleared only
// after the join; cleared earlier, the thread might never see it and the join would last until the
// fit ended by itself.
void calibrationState::stopCalculation() {
  if (!calculationThreadJoinable) return;
  calculationCancel.store(true, std::memory_order_release);
  pthread_join(calculationThreadHandle, nullptr);
  calculationThreadJoinable = false;
  calculationCancel.store(false, std::memory_order_release);
  calculationRunning.store(false, std::memory_order_release);
}

// Job 6 runs the fit in its own thread and judges the result. The normal path is 1, 2, 3, 4, 5, 7.
// A stop request or a thread that could not be created goes through 6, which ends the fit and
// leaves no result to apply.
void calibrationState::runCalculationJob(bool firstEntry) {
  if (beginJob(6, firstEntry)) logLine("Calculation - begin\n");
  calibUtil::stateActivation& list = stepsOf(6);
  walkSteps(6, [&](int step, bool entry) {
    switch (step) {
      case 1:
        logLine("Calculation - start\n");
        // The outcome starts as applicable and is withdrawn only by step 5 (rejected) or step 6
        // (stopped). The apply job reads it before it sends anything.
        lastCalculation = calculationOutcome::applicable;
        // While a thread has not been joined the flag may still describe it, so it is left alone
        // in that case.
        if (!calculationThreadJoinable) calculationRunning.store(false, std::memory_order_release);
        setRepresentation(jobArgument);
        transition(list, 1, 2);
        break;
      case 2:
        transition(list, 2, 3);
        break;
      case 3:
        if (!entry) break;
        // The measurements are split before the thread is started. Step 5 takes its statistics
        // from the same two sets.
        if (jobArgument == 0) {
          measurements.distribute(1, calibrationSet, 0, verificationSet);
        } else if (jobArgument == 1) {
          measurements.distribute(4, calibrationSet, 1, verificationSet);
        }
        // There is no transition here because the called function makes it: to step 4 when the
        // thread was created, to step 6 when not.
        startCalculationThread();
        break;
      case 4:
        if (getState() != execute) transition(list, 4, 6);
        // Finished means started and no longer running; neither flag alone would say so.
        if (calculationStarted.load(std::memory_order_acquire) && !calculationRunning.load(std::memory_order_acquire)) {
          transition(list, 4, 5);
        }
        break;
      case 5: {
        // The join comes before anything is read. It guarantees that all the thread wrote to the
        // models and to fitResult is visible here.
        joinFinishedCalculation();
        const double e = referenceDistanceError();
        const double l = getErrorLimit();
        // Kind 1 stands for the calibration set and kind 2 for the verification set. An empty set
        // is skipped, so no result is published for it.
        for (auto [kind, set] : {std::pair<int, calibGeneral::measuremetsCopy*>{1, &calibrationSet}, {2, &verificationSet}}) {
          if (set->empty()) continue;
          const errorStatisticsValues s = errorStatistics(set->getErrorVectors());
          const std::array<double, 8> values = {s[0], s[1], s[2], s[3], s[4], s[5], e, l};
          if (messageHandler != nullptr) messageHandler->addMessage(new dualCalibResult(kind, values));
        }
        // What is judged is what the controllers get: the DH lists an apply
        // sends, and the arms rebuilt from them. A fit whose loop, with
        // those arms, does not close within the limit on the measured poses
        // (largest position error over both sets) has not found the arms: it
        // is reported as failed (the code of a calculation without a result)
        // and never applied. The closure limit matters most to the joint
        // offsets alone: their fit always ends, and when the arms' geometry
        // differs from the nominal one by more than offsets can take up, the
        // loop stays open by that much, and such offsets would be applied as
        // a calibration that is not one. The front end is told which test
        // failed. In simulation the arms are not joined by the tool, the loop
        // never closes and nothing is applied anyway: the run rehearses the
        // sequence, and its fit is reported as the mode's.
        //
        // The reference distance is logged and published, not judged: the
        // loop cannot separate the tool frame's distance from the last
        // links' a, and the base frame's distance holds the scale, so its
        // error says where the fit put the flange offsets, not whether it
        // found the arms.
        const kinematicsCalib::DHParameterList dh1 = robotModel1->getDH(true);
        const kinematicsCalib::DHParameterList dh2 = robotModel2->getDH(true);
        const std::unique_ptr<kinematicsCalib::Vk> sent1 = modelOfList(*robotModel1, dh1);
        const std::unique_ptr<kinematicsCalib::Vk> sent2 = modelOfList(*robotModel2, dh2);
        // Stays NaN when one of the arms could not be rebuilt from its list, and NaN fails the
        // limit test below.
        double largest = std::nan("");
        if (sent1 != nullptr && sent2 != nullptr) {
          largest = largestClosureAsSent(*sent1, *sent2, *baseFrame, *tcpFrame, measurements);
        }
        // A list far from the nominal one is refused, whatever its loop.
        std::vector<std::string> farOff;
        for (const auto& [model, dh] : {std::pair<kinematicsCalib::Vk*, const kinematicsCalib::DHParameterList*>{
                                            robotModel1, &dh1},
                                        {robotModel2, &dh2}}) {
          std::unique_ptr<kinematicsCalib::robot> nominalModel(model->clone());
          const std::string why = kinematicsCalib::departureRefusal(
              model->getName(), kinematicsCalib::departureFromNominal(*dh, nominalModel->getDH(true)));
          // One refusal text can hold several lines, so it is taken apart and each line gets back
          // the line end that getline removed. An empty text adds nothing, which is why an empty
          // farOff means that both lists are near the nominal ones.
          std::istringstream lines(why);
          for (std::string line; std::getline(lines, line);) farOff.push_back(line + "\n");
        }
        // A parameter whose uncertainty exceeds its bound (status 3) is not
        // determined by the measurements: the closed loop does not say where
        // the arms are. And a model that the controller's DH chain cannot
        // carry would be applied as another arm than the one fitted.
        const bool undetermined = fitResult.status == 3;
        // The null tests must stay in front, as && stops there before a missing arm is
        // dereferenced. 0 and 6 are the places of the two arms' first joints in a measurement.
        const bool carried = sent1 != nullptr && sent2 != nullptr &&
                             dhChainCarriesModel(*sent1, dh1, measurements, 0) &&
                             dhChainCarriesModel(*sent2, dh2, measurements, 6);
        const bool nearNominal = farOff.empty();
        // Written as !(largest <= l) so that NaN is rejected too; largest > l would be false for
        // NaN and let it pass. In simulation no test leads to a rejection, though the log lines
        // below still appear.
        const bool fitRejected =
            !comm::simulationMode.load() && (!(largest <= l) || undetermined || !carried || !nearNominal);
        if (fitRejected) lastCalculation = calculationOutcome::rejected;
        if (e > l) {
          logLine("The reference distance is off by more than ", l * 1000, " mm; ", e * 1000, " mm\n");
        } else {
          logLine("The reference distance error is ", e * 1000, " mm ", "which is lower than the limit of ", l * 1000,
                  " mm\n");
        }
        if (!(largest <= l)) {
          logLine("Error: The largest closure error is ", largest * 1000, " mm, above the limit of ", l * 1000,
                  " mm\n");
        }
        if (undetermined) logLine("Error: A fitted parameter is not determined by the measurements\n");
        if (!carried) logLine("Error: The controller's DH chain does not reproduce the fitted model\n");
        // One time-stamped log line per arm and bound.
        for (const std::string& line : farOff) logLine("Error: ", line);
        if (fitRejected) {
          logLine("Calculation failed its tolerance; the result is not applied\n");
          // The popup collects each test that failed, so the operator may read several reasons at
          // once. The hint about joint offsets is added only for argument 0.
          if (popupHandler != nullptr) {
            std::ostringstream why;
            if (!(largest <= l)) {
              why << "The largest closure error is " << largest * 1000 << " mm, above the limit of " << l * 1000
                  << " mm: the fitted model does not close the loop of the two arms"
                  << (jobArgument == 0 ? " (joint offsets alone cannot take up the arms' geometry)" : "") << ".\n";
            }
            if (undetermined) why << "A fitted parameter is not determined by the measurements.\n";
            if (!carried) why << "The controller's DH chain does not reproduce the fitted model.\n";
            for (const std::string& line : farOff) why << line;
            why << "The result is not applied.";
            popupHandler->showMessage("Calculation failed", why.str());
          }
          sendMain(0x1103);
        } else if (jobArgument == 0) {
          sendMain(0x1102);
        } else if (jobArgument == 1) {
          sendMain(0x1104);
        }
        transition(list, 5, 7);
        break;
      }
      case 6:
        // Ends a fit that still runs: it is told to stop and polled once per
        // tick; the next job never starts beside it.
        calculationCancel.store(true, std::memory_order_release);
        // The break keeps this step active without blocking the tick, so the thread is asked again
        // on the next one.
        if (calculationRunning.load(std::memory_order_acquire)) break;
        joinFinishedCalculation();
        // Withdrawn only now that the thread is gone; earlier, a fit still running could miss the
        // request.
        calculationCancel.store(false, std::memory_order_release);
        // The models hold whatever the fit had reached: nothing to apply.
        lastCalculation = calculationOutcome::stopped;
        sendMain(0x1103);
        transition(list, 6, 7);
        break;
      case 7:
        nextState();
        logLine("Calculation - end\n");
        break;
      default:
        break;
    }
  });
}

// ---- Zero all joints -----------------------------------------------------------------

void calibrationState::runZeroAllJointsJob(bool firstEntry) {
  // Job 7 zeroes both arms at the same time: the master passes through steps 2 and 4, the slave
  // through 3 and 5, and both meet in 6.
  if (beginJob(7, firstEntry)) logLine("Zero all joints - start\n");
  calibUtil::stateActivation& list = stepsOf(7);
  walkSteps(7, [&](int step, bool) {
    switch (step) {
      case 1:
        // A stop request is tested only before the zeroing is started. Once both jobs have been
        // given out, they run to their end.
        if (getState() == stopping) {
          logLine("MainState", ": stopping without zeroing\n");
          transition(list, 1, 6);
        } else if (bothIdle()) {
          robot1->doZeroJoints();
          robot2->doZeroJoints();
          list.activate(2);
          list.activate(3);
          // Two successors replace this step, so it is switched off by hand after both have been
          // activated.
          list.deActivate(1);
        }
        break;
      case 2:
      case 3: {
        IRobotProxy* r = step == 2 ? robot1 : robot2;
        if (is(r, complete)) {
          r->setCommand(calibUtil::RESET);
          transition(list, step, step + 2);
        }
        break;
      }
      case 4:
      case 5:
        if (is(step == 4 ? robot1 : robot2, idle)) transition(list, step, 6);
        break;
      case 6:
        // The arm that is ready first waits here until the other one's steps are gone.
        if (isOnlyActive(list, 6)) {
          nextState();
          logLine("Zero all joints - end\n");
        }
        break;
      default:
        break;
    }
  });
}

// ---- Apply ---------------------------------------------------------------------------

void calibrationState::runApplyJob(bool firstEntry) {
  // Job 8 sends each controller its DH list and then writes the calibration statistics to its log.
  // After step 1 the master takes 2, 4, 5 and the slave 3, 6, 7, independently, until both reach
  // 8.
  if (beginJob(8, firstEntry)) logLine("Apply calibration - start\n");
  calibUtil::stateActivation& list = stepsOf(8);
  // Indexed by the step number, hence the empty first entry. The range test before the lookup
  // keeps other step numbers from reading outside the table.
  static const char* const names[9] = {"",           ": Apply Start",  ": appDoing1",   ": appDoing2", ": appWaiting1a",
                                       ": appWaiting1b", ": appWaiting2a", ": appWaiting2b", ": appDone"};
  walkSteps(8, [&](int step, bool entry) {
    if (entry && step >= 1 && step <= 8) logLine("MainState", names[step], "\n");
    switch (step) {
      case 1:
        if (getState() == stopping) {
          logLine("MainState", ": stopping without applying\n");
          transition(list, 1, 8);
        } else if (lastCalculation != calculationOutcome::applicable) {
          // Neither a stopped calculation nor a refused one left a result,
          // and without a calculation the models are the factory chains:
          // nothing goes to the controllers, and the front end is told why.
          const char* logged = ": the last calculation failed its tolerance; nothing applied\n";
          const char* told = "The last calculation failed its tolerance: its result is not applied.";
          if (lastCalculation == calculationOutcome::stopped) {
            logged = ": the last calculation was stopped; nothing applied\n";
            told = "The last calculation was stopped before it ended: there is no result to apply.";
          } else if (lastCalculation == calculationOutcome::none) {
            logged = ": no calculation since the DH values were loaded; nothing applied\n";
            told = "No calculation was made since the robots' DH values were loaded: there is no result to apply.";
          }
          logLine("MainState", logged);
          showMessage("Calibration not applied", told);
          transition(list, 1, 8);
        } else if (bothIdle()) {
          // The lists come from the same getDH(true) call whose result the calculation job judged.
          robot1->doApplyCalibration(robotModel1->getDH(true));
          robot2->doApplyCalibration(robotModel2->getDH(true));
          list.activate(2);
          list.activate(3);
          list.deActivate(1);
        } else {
          // Ended jobs are reset, and the step tries again on the next tick.
          resetBoth();
        }
        break;
      case 2:
      case 3: {
        IRobotProxy* r = step == 2 ? robot1 : robot2;
        // Ended does not mean succeeded. A transfer that was aborted and cleared comes through
        // here as well, and the arm still goes on to its log entry.
        if (transferEnded(r)) {
          r->setCommand(calibUtil::RESET);
          transition(list, step, step == 2 ? 4 : 6);
        }
        break;
      }
      case 4:
      case 6: {
        IRobotProxy* r = step == 4 ? robot1 : robot2;
        if (is(r, idle)) {
          // Each robot's log gets the error statistics of the verification set and the reference
          // report. This is a new job for the proxy, so it waits until the reset from the step
          // before has led to idle.
          r->startLog("Dual robot calibration:\n" + errorStatisticsText(verificationSet.getErrorVectors()) +
                      referenceReport());
          transition(list, step, step + 1);
        }
        break;
      }
      case 5:
      case 7: {
        IRobotProxy* r = step == 5 ? robot1 : robot2;
        // RESET is repeated until the log job is over and the proxy is idle again.
        if (is(r, idle)) {
          transition(list, step, 8);
        } else {
          r->setCommand(calibUtil::RESET);
        }
        break;
      }
      case 8:
        // The first arm to arrive waits here for the other; nextState is called once, for both.
        if (list.pendingCount() == 0 && isOnlyActive(list, 8)) {
          nextState();
          logLine("Apply calibration - end\n");
        }
        break;
      default:
        break;
    }
  });
}

// ---- Save ----------------------------------------------------------------------------

void calibrationState::runSaveJob(bool firstEntry) {
  // Job 9 has both controllers save the calibration. Steps 2 and 3 wait for one arm each, 4 brings
  // them together, 5 records per arm whether the save succeeded, and 6 ends the job.
  if (beginJob(9, firstEntry)) logLine("Save calibration to file - start\n");
  calibUtil::stateActivation& list = stepsOf(9);
  walkSteps(9, [&](int step, bool entry) {
    switch (step) {
      case 1:
        if (entry) logLine("MainState", ": saveCalibration\n");
        if (bothIdle()) {
          robot1->doSaveCalibrationToFile(true);
          robot2->doSaveCalibrationToFile(true);
          list.activate(2);
          list.activate(3);
          list.deActivate(1);
        }
        break;
      case 2:
      case 3: {
        IRobotProxy* r = step == 2 ? robot1 : robot2;
        if (entry) logLine("MainState", step == 2 ? ": saving1\n" : ": saving2\n");
        // Says only that the save job has ended, whether it worked or not. The success is read
        // from calibrationSaved in step 5.
        if (transferEnded(r)) {
          logLine("MainState", ": Calibration result saved to file\n");
          r->setCommand(calibUtil::RESET);
          transition(list, step, 4);
        }
        break;
      }
      case 4:
        // Each arm activates this step when its save has ended. It goes on only when both have
        // arrived and are idle, because step 5 starts a new job on each proxy.
        if (bothIdle() && list.pendingCount() == 0 && isOnlyActive(list, 4)) transition(list, 4, 5);
        break;
      case 5:
        if (entry) {
          // The two arms are judged separately: one may have saved while the other failed, and
          // each robot's log gets its own result.
          if (robot1->calibrationSaved) {
            robot1->startLog("Calibration result SAVED to the Robot file system");
            logLine("Calibration result SAVED to the master Robot file system\n");
          } else {
            robot1->startLog("Calibration result is NOT saved to the Robot file system");
          }
          if (robot2->calibrationSaved) {
            robot2->startLog("Calibration result SAVED to the Robot file system");
            logLine("Calibration result SAVED to the slave Robot file system\n");
          } else {
            robot2->startLog("Calibration result is NOT saved to the Robot file system");
          }
        }
        // Both log jobs must complete before the proxies are reset, so that neither entry is cut
        // off.
        if (is(robot1, complete) && is(robot2, complete)) {
          resetBoth();
          transition(list, 5, 6);
        }
        break;
      case 6:
        // Waits for the resets of step 5 to take effect, so that the next job finds both proxies
        // idle.
        if (bothIdle()) {
          logLine("Save calibration to file - end\n");
          nextState();
        }
        break;
      default:
        break;
    }
  });
}

}  // namespace dualRobot
