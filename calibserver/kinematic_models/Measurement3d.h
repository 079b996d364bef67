#pragma once
// One measured 3-D position of a tool point at known joint values of one
// arm. The error is the position the arm's calibratable model predicts for
// the tool point (the joint chain at q, then the tool offset) minus the
// measured position, in metres, in the arm's base frame. It has no robust
// weights and applies none: error2 is the plain squared distance.

#include <string>

#include "calibserver/kinematic_models/Measurement.h"
#include "calibserver/kinematic_models/Robot.h"
#include "math/Transform3d.h"

namespace kinematicsCalib {

class measurement3d : public calibGeneral::measurement<math::VectorNd> {
 public:
  // q is copied (one value per joint); toolPose is the measured point,
  // toolOffset the transform from the last joint's frame to the tool point
  // (only its translation reaches the error). The robot is not owned.
  measurement3d(robot* r, const calibUtil::vector<double>& q, const math::Vector3d& toolPose,
                const math::Transform3d& toolOffset, int tag);
  ~measurement3d() override = default;

  unsigned getSelectedSize() const override;
  math::VectorNd getSelectedValueList() const override;
  // No message on a size mismatch: false, nothing bound.
  bool setSelectedPtrs(const math::VectorNd& x) override;
  void unlinkValues() override;
  double error2() const override;
  calibUtil::vector<double> errorVector(const calibUtil::vector<double>& q) const override;
  calibUtil::vector<double> errorVector() const override;
  // "pos[m] ( " e0 ", " e1 ", " e2 " )".
  std::string errorToString(const calibUtil::vector<double>& e) const override;
  calibUtil::vector<double>& getQ() override { return q; }
  // Six lines into the calibration log.
  void printToLog() const override;
  calibUtil::vector<bool> getSelections() const override;
  calibUtil::vector<std::string> getSelectedNames() const override;
  calibUtil::vector<calibGeneral::parameter*> getSelected() const override;
  bool setSelections(const calibUtil::vector<bool>& flags) override;
  // Nothing of the arm stays selected.
  void setPreFitSelections() override;

  // The predicted minus the measured position at joint values q; fewer
  // values than joints give NaN.
  math::Vector3d positionError(const calibUtil::vector<double>& q) const;

  const math::Vector3d& getToolPose() const { return _toolPose; }
  const math::Transform3d& getToolOffset() const { return _toolOffset; }
  robot* getRobot() const { return _robot; }

 private:
  calibUtil::vector<double> q;
  robot* _robot;
  math::Vector3d _toolPose;
  math::Transform3d _toolOffset;
};

}  // namespace kinematicsCalib
