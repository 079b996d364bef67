#pragma once
// The pop-up titles and messages of the dual-robot calibration sequence
// ("<br>" is the front end's line break), the measurement trajectory file
// names of every robot model (appended to the configuration folder), and the
// four values that the sequence's set-up assigns.
//
// All of them are created before main runs and never destroyed, so threads
// that still use them while the process exits never meet a freed object.

#include <string>

#include "calibserver/dual_robot_sequence/CalibVector.h"

namespace dualRobot {

namespace sequenceDetail {
inline const std::string& lasting(const char* text) { return *new const std::string(text); }
inline calibUtil::vector<double>& zeros(uint32_t n) {
  auto* v = new calibUtil::vector<double>(n);
  for (uint32_t i = 0; i < n; ++i) v->data[i] = 0.0;
  return *v;
}
}  // namespace sequenceDetail

// ---- Pop-up titles and messages -------------------------------------------
inline const std::string& verifyPositionTitle = sequenceDetail::lasting("Verify position");
inline const std::string& toolsAlignedMessage =
    sequenceDetail::lasting("Verify that the tools are aligned with 2.5mm +- 1mm in-between");
inline const std::string& verifyHomeMessage = sequenceDetail::lasting("Verify the robots home position");
inline const std::string& masterNotHomeTitle = sequenceDetail::lasting("The master robot is not in Home position");
inline const std::string& moveMasterHomeMessage =
    sequenceDetail::lasting("Please move this master robot into Home position");
inline const std::string& slaveNotHomeTitle = sequenceDetail::lasting("The slave robot is not in Home position");
inline const std::string& moveSlaveHomeMessage =
    sequenceDetail::lasting("Please move the other slave robot into Home position");
inline const std::string& notStillTitle = sequenceDetail::lasting("The arms are not standing still");
inline const std::string& notStillMessage = sequenceDetail::lasting(
    "The arms have not stood still for 10 s at this pose: their joints move by more than the still limit. "
    "The measurement waits until they stand still; check the arms, the tool and its mount for vibration.");
inline const std::string& mountToolMasterTitle = sequenceDetail::lasting("Mount the tool on this master robot");
inline const std::string& mountConnectorMasterMessage =
    sequenceDetail::lasting("Mount the calibration tool connector on this master robot.");
inline const std::string& mountToolSlaveTitle = sequenceDetail::lasting("Mount the tool on the other slave robot");
inline const std::string& slaveFreedriveMessage = sequenceDetail::lasting(
    "Slave robot is now in freedrive<br>Press Proceed when both robots are mounted to the calibration tool "
    "connector");
inline const std::string& removeToolTitle = sequenceDetail::lasting("Remove tool");
inline const std::string& removeToolMessage = sequenceDetail::lasting(
    "Remove the calibration tool so that nothing is attached on the robot end-effector<br>Stand clear from the "
    "robots and press Proceed to move robots to home position");
inline const std::string& removeScrewsTitle = sequenceDetail::lasting("Remove screws");
inline const std::string& removeScrewsMessage =
    sequenceDetail::lasting("Remove screws from the slave's tool to proceed disconnecting");
inline const std::string& wrongPositionTitle = sequenceDetail::lasting("Robots in wrong position");
inline const std::string& disconnectManuallyMessage =
    sequenceDetail::lasting("Disconnect the robots manually and move them to the Home position");

// ---- Measurement trajectory file names -------------------------------------
inline const std::string& trajectoryLevel0ALDER = sequenceDetail::lasting("/calibration_trajectory_level0_ALDERH5.ct");
inline const std::string& trajectoryLevel1ALDER = sequenceDetail::lasting("/calibration_trajectory_level1_ALDERH5.ct");
inline const std::string& trajectoryLevel0BIRCH = sequenceDetail::lasting("/calibration_trajectory_level0_BIRCHH5.ct");
inline const std::string& trajectoryLevel1BIRCH = sequenceDetail::lasting("/calibration_trajectory_level1_BIRCHH5.ct");
inline const std::string& trajectoryLevel0CEDARLONG =
    sequenceDetail::lasting("/calibration_trajectory_level0_CEDARLONGH5.ct");
inline const std::string& trajectoryLevel1CEDARLONG =
    sequenceDetail::lasting("/calibration_trajectory_level1_CEDARLONGH5.ct");
inline const std::string& trajectoryLevel0ELM = sequenceDetail::lasting("/calibration_trajectory_level0_ELMH5.ct");
inline const std::string& trajectoryLevel1ELM = sequenceDetail::lasting("/calibration_trajectory_level1_ELMH5.ct");
inline const std::string& trajectoryLevel0FIR = sequenceDetail::lasting("/calibration_trajectory_level0_FIRH5.ct");
inline const std::string& trajectoryLevel1FIR = sequenceDetail::lasting("/calibration_trajectory_level1_FIRH5.ct");
inline const std::string& trajectoryLevel0HAZEL = sequenceDetail::lasting("/calibration_trajectory_level0_HAZELH5.ct");
inline const std::string& trajectoryLevel1HAZEL = sequenceDetail::lasting("/calibration_trajectory_level1_HAZELH5.ct");
inline const std::string& trajectoryLevel0LARCH = sequenceDetail::lasting("/calibration_trajectory_level0_LARCHH5.ct");
inline const std::string& trajectoryLevel1LARCH = sequenceDetail::lasting("/calibration_trajectory_level1_LARCHH5.ct");
inline const std::string& trajectoryLevel0MAPLE = sequenceDetail::lasting("/calibration_trajectory_level0_MAPLEH5.ct");
inline const std::string& trajectoryLevel1MAPLE = sequenceDetail::lasting("/calibration_trajectory_level1_MAPLEH5.ct");
inline const std::string& trajectoryLevel0OAK = sequenceDetail::lasting("/calibration_trajectory_level0_OAKH5.ct");
inline const std::string& trajectoryLevel1OAK = sequenceDetail::lasting("/calibration_trajectory_level1_OAKH5.ct");

// ---- Values the set-up assigns ---------------------------------------------
// The level-0 and level-1 trajectory names of the robots' model.
inline std::string& selectedTrajectoryLevel0 = *new std::string();
inline std::string& selectedTrajectoryLevel1 = *new std::string();
// The timing argument of the automatic measurement's moves ("v=0.1" for some models).
inline std::string& moveParameter = *new std::string("t=2");
// Per-component limits of the measurement check: twelve values.
inline calibUtil::vector<double>& measurementLimits = sequenceDetail::zeros(12);
// The largest joint travel over the sample history that still counts as
// standing still (rad); 0 until a set-up.
inline double& stillPositionLimit = *new double(0.0);
// The reference distances: parameter a of the Base and of the Tcp frame at
// the last set-up (m).
inline double& referenceDistanceBase = *new double(0.0);
inline double& referenceDistanceTcp = *new double(0.0);

}  // namespace dualRobot
