#pragma once
// The calibratable six-joint robot model: the base of every arm model. It
// holds the six joints (parameter groups), selects the parameters a fit
// identifies, lists them, their names and values in the robot's parameter
// order (joint 0's parameters in its own order, then joint 1's, ... joint
// 5's), exports the arm as a DH list for a controller, and computes forward
// kinematics, Jacobians, dexterity and a damped least-squares inverse
// kinematics from the joints' current values.

#include <iosfwd>
#include <string>
#include <utility>

#include "calibserver/dual_robot_sequence/CalibVector.h"
#include "calibserver/kinematic_models/DHParameters.h"
#include "calibserver/kinematic_models/Joint.h"
#include "math/Matrix.h"
#include "math/Transform3d.h"
#include "math/VectorNd.h"

namespace kinematicsCalib {

class robot {
 public:
  using GroupValues = std::pair<calibGeneral::parametergroup*, calibUtil::vector<double>>;

  robot(const std::string& name, const std::string& model);
  robot(const robot&) = delete;
  robot& operator=(const robot&) = delete;
  virtual ~robot();

  // Builds the six joints from link transforms; true when the rebuilt model
  // passed its check and was installed.
  virtual bool initFromTransforms(const calibUtil::vector<math::Transform3d>& transforms) = 0;
  // A new model of the same class, name and model text with the nominal
  // geometry; owned by the caller.
  virtual robot* clone() const = 0;

  robot* cloneNominal() const { return clone(); }
  // initFromTransforms of every set's link at angle 0.
  bool initFromDH(const DHParameterList& list) { return initFromTransforms(list.getTransforms()); }

  const std::string& getName() const { return name; }
  const std::string& getModel() const { return model; }
  // Index 0 to 5 (asserted in debug builds).
  joint* getJoint(int index) const {
    assert(index >= 0 && index < 6);
    return joints.data[index];
  }
  void deleteJoints();

  void selectAll(bool flag);
  int getParameterSize() const;
  int getSelectedSize() const;
  calibUtil::vector<calibGeneral::parameter*> getSelected() const;
  // name + " - " + group name + " - " + parameter name.
  calibUtil::vector<std::string> getSelectedNames() const;
  calibUtil::vector<bool> getSelections() const;
  // Splits the flags over the six joints; a count other than
  // getParameterSize() is logged and changes nothing.
  bool setSelections(const calibUtil::vector<bool>& flags);
  void unlinkValues();
  // The current values of the selected parameters, in parameter order.
  math::VectorNd getSelectedValueList() const;
  // Per joint: the joint and the current values of all its parameters.
  calibUtil::vector<GroupValues> getGroupValues() const;
  // The joints at angle 0 converted to DH; with combineLast a seventh set is
  // added into the sixth and any further sets are dropped.
  DHParameterList getDH(bool combineLast) const;
  void printSelected() const;
  // name, " has ", the selected count, " selected parameter \n", the joints.
  std::ostream& print(std::ostream& os) const;

  // Pose [x, y, z, rx, ry, rz] of the chain at q times the tool.
  math::Vector6d forwardKinematics(const math::Vector6d& q, const math::Transform3d& tool) const;
  // Geometric Jacobian at the tool point: rows 0-2 linear, 3-5 angular.
  math::Matrix6d getJacobian(const math::Vector6d& q, const math::Transform3d& tool) const;
  // The Jacobian of joints 0..n-1 for n = q.size angles; columns n..5 zero.
  // More than six angles throw std::out_of_range.
  math::Matrix6d getJacobian(const calibUtil::vector<double>& q, const math::Transform3d& tool) const;
  // det(J^T J) at six angles with the identity tool; other counts are
  // logged and give 0.
  double getDexterity(const calibUtil::vector<double>& q) const;
  // Damped least squares from the start angles (at most six, else
  // std::out_of_range before anything is touched); returns as many angles
  // as the start list holds, found or not. A step that is not finite ends
  // the search at the last finite angles.
  calibUtil::vector<double> invKin(const math::Transform3d& target, const calibUtil::vector<double>& start,
                                   const math::Transform3d& tool, double posTol, double oriTol, bool& found,
                                   double& posErr, double& oriErr, int maxIterations) const;
  calibUtil::vector<double> inverseKinematics(const math::Transform3d& target, const calibUtil::vector<double>& start,
                                              const math::Transform3d& tool, double posTol, double oriTol,
                                              bool& found, double& posErr, double& oriErr, int maxIterations) const {
    return invKin(target, start, tool, posTol, oriTol, found, posErr, oriErr, maxIterations);
  }

 protected:
  // Installs a joint into an empty slot (the robot owns it from then on).
  void setJoint(int index, joint* j) {
    assert(index >= 0 && index < 6 && joints.data[index] == nullptr);
    joints.data[index] = j;
  }
  // Fills the chain frames T0 .. Tn for the first n angles.
  void chain(const double* q, int n, math::Transform3d* frames) const;

  calibUtil::vector<joint*> joints;
  std::string name;
  std::string model;

 public:
  // One value per joint (the joint-position variances of the dual-robot
  // set-up); the robot's own operations never read or change it.
  calibUtil::vector<double> values;
};

// Translation and rotation error of pose a relative to pose b; the rotation
// part is the rotation vector of qa * conj(qb), its angle in (-pi, pi],
// small rotations included.
math::Vector6d poseError(const math::Vector6d& a, const math::Vector6d& b);

}  // namespace kinematicsCalib
