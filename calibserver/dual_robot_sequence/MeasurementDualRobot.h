#pragma once
// The measurement of two arms held together by one rigid fixture between
// their flanges. The loop closes two ways from robot 1's base: through robot
// 1's joints and the fixture (the "Tcp" frame), and through the pose of robot
// 2's base (the "Base" frame) and robot 2's joints. The six-component closure
// error (metres, then radians) is weighted by an error matrix: the
// pseudo-inverse of the error covariance that the two robots' joint-position
// noise gives at the recorded pose (J Sigma J^T / sigma^2), computed once, at
// construction, from the models' values then.
//
// Parameter order: robot 1 joints 0-5, robot 2 joints 0-5, Base, Tcp; within
// a joint or frame its own order. The robots and frames are not owned.

#include <string>

#include "calibserver/dual_robot_sequence/CalibVector.h"
#include "calibserver/kinematic_models/Frame.h"
#include "calibserver/kinematic_models/Measurement.h"
#include "calibserver/kinematic_models/Robot.h"

namespace dualRobot {

// The closure error at joint values q1, q2 (six each; shorter lists give six
// NaN): e0..e2 the translation of Base * T2(q2) minus that of T1(q1) * Tcp,
// e3..e5 the axial vector of the antisymmetric part of
// D = (T1 * Tcp) * (Base * T2)^-1.
calibUtil::vector<double> closureError(const kinematicsCalib::robot& robot1, const kinematicsCalib::robot& robot2,
                                       const kinematicsCalib::frame& baseFrame, const kinematicsCalib::frame& tcpFrame,
                                       const calibUtil::vector<double>& q1, const calibUtil::vector<double>& q2);

template <class V>
class measurementDualRobot : public calibGeneral::measurement<V> {
 public:
  // q1, q2: the six joint positions of each robot; values1, values2: each
  // controller's sub-package values at the measurement. The error matrix
  // needs each robot's six joint-position variances in its `values`; other
  // counts throw the math library's size errors and no measurement exists.
  measurementDualRobot(kinematicsCalib::robot* robot1, kinematicsCalib::robot* robot2,
                       const calibUtil::vector<double>& q1, const calibUtil::vector<double>& q2,
                       kinematicsCalib::frame* baseFrame, kinematicsCalib::frame* tcpFrame,
                       const calibUtil::vector<double>& values1, const calibUtil::vector<double>& values2, int tag);
  ~measurementDualRobot() override = default;

  unsigned getSelectedSize() const override;
  V getSelectedValueList() const override;
  // On a size mismatch nothing is bound and five log lines name the models.
  bool setSelectedPtrs(const V& x) override;
  void unlinkValues() override;
  // sum_j weights[j] * m_j^2 with m = errorMatrix * e.
  double error2() const override;
  // data: robot 1's six values, then robot 2's.
  calibUtil::vector<double> errorVector(const calibUtil::vector<double>& data) const override;
  calibUtil::vector<double> errorVector() const override;
  // "pos[m] ( " e0 ", " e1 ", " e2 " ) rot[rad] ( " e3 ")".
  std::string errorToString(const calibUtil::vector<double>& e) const override;
  calibUtil::vector<double>& getQ() override { return _q; }
  void printToLog() const override;
  // The twelve joint values, each followed by one blank, into the first
  // stream.
  void writeReport(std::vector<std::stringstream*>& streams) override;
  calibUtil::vector<bool> getSelections() const override;
  calibUtil::vector<std::string> getSelectedNames() const override;
  calibUtil::vector<calibGeneral::parameter*> getSelected() const override;
  bool setSelections(const calibUtil::vector<bool>& flags) override;
  // Only the joint offsets (parameter 0) of the twelve joints.
  void setPreFitSelections() override;

  // The twelve controller values, robot 1's first (for the measurement dump).
  const calibUtil::vector<double>& getControllerValues() const { return _controllerValues; }

 private:
  calibUtil::vector<double> closureAt(const calibUtil::vector<double>& data) const;

  kinematicsCalib::robot* _robot1;
  kinematicsCalib::robot* _robot2;
  calibUtil::vector<double> _q;
  calibUtil::vector<double> _controllerValues;
  kinematicsCalib::frame* _baseFrame;
  kinematicsCalib::frame* _tcpFrame;
};

}  // namespace dualRobot
