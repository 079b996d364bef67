#pragma once
// The program-correction model: two robot models (the robot at the source
// place and the robot at the sink place) and the rigid "Base frame" between
// their bases, fitted to the key pairs of the two places, one
// measurementProgramTrans per key pair. A fitted model turns a source-place
// joint configuration into the sink-place configuration that reaches the
// same flange pose: forward kinematics of the source robot, the base frame,
// inverse kinematics of the sink robot.
//
// The fit aligns the bases first (robots fixed), then fits robots and frame
// in prior-weighted passes, the prior weight starting at 1 and divided by ten
// each pass while the total error falls, each pass with up to twenty robust
// re-weightings. Its report goes to the caller's logger; the parameter
// listing and failed inverse kinematics go to standard output.
//
// The model owns its robots, frame and measurements; the measurements are
// deleted before the models they refer to. Not thread-safe: one caller.

#include <string>

#include "calibserver/dual_robot_sequence/CalibVector.h"
#include "calibserver/dual_robot_sequence/fit/Logger.h"
#include "calibserver/dual_robot_sequence/fit/Measurements.h"
#include "calibserver/dual_robot_sequence/fit/Minimizer.h"
#include "calibserver/kinematic_models/Frame.h"
#include "calibserver/kinematic_models/Robot.h"

namespace programCorrection {

class correctionModel {
 public:
  // Prior variances of the base frame (rR, rP, rY, x, y, z).
  static constexpr double kPriorVariance[6] = {0.08726646259971647, 0.017453292519943295, 0.017453292519943295,
                                               0.001, 0.001, 0.001};

  // Default robots "Source Robot" and "Sink Robot".
  correctionModel();
  ~correctionModel();
  correctionModel(const correctionModel&) = delete;
  correctionModel& operator=(const correctionModel&) = delete;

  // Takes both robots (the same object may be given twice); a new base frame
  // and an empty set: everything fitted before is lost.
  void setRobots(kinematicsCalib::robot* source, kinematicsCalib::robot* sink);
  // toolPose: six values, the pose constructor's (x, y, z, rx, ry, rz).
  void addMeasurement(const calibUtil::vector<double>& qSource, const calibUtil::vector<double>& qSink,
                      const calibUtil::vector<double>& toolPose);
  // False without measurements (then nothing changes).
  bool calibrate(calibUtil::logger& log, bool fullPose, bool robust);
  void printParameters() const;
  // qSink: the start of the inverse kinematics on entry, the result on
  // return; false when no solution within the tolerances was found.
  bool correctConfiguration(const calibUtil::vector<double>& qSource, calibUtil::vector<double>& qSink,
                            int maxIterations) const;
  void clear();

  calibGeneral::measurements* getMeasurements() const { return _measurements; }
  kinematicsCalib::robot* getSourceRobot() const { return _sourceRobot; }
  kinematicsCalib::robot* getSinkRobot() const { return _sinkRobot; }
  kinematicsCalib::frame* getBaseFrame() const { return _baseFrame; }
  const calibGeneral::minimizeResult& getLastResult() const { return _lastResult; }

 private:
  calibGeneral::measurements* _measurements = nullptr;
  kinematicsCalib::robot* _sourceRobot = nullptr;
  kinematicsCalib::robot* _sinkRobot = nullptr;
  kinematicsCalib::frame* _baseFrame = nullptr;
  calibGeneral::minimizeResult _lastResult;
};

void selectCalibrationParameters(kinematicsCalib::robot* sourceRobot, kinematicsCalib::robot* sinkRobot,
                                 kinematicsCalib::frame* frame, bool fullPose);
calibGeneral::minimizeResult robustFit(calibGeneral::measurements& set, calibUtil::logger& log, bool robust);
// False (qSink unchanged) when qSource holds fewer values than the source
// robot has joints.
bool transferConfiguration(const kinematicsCalib::robot* sourceRobot, const kinematicsCalib::robot* sinkRobot,
                           const kinematicsCalib::frame* frame, const calibUtil::vector<double>& qSource,
                           calibUtil::vector<double>& qSink, int maxIterations);

}  // namespace programCorrection
