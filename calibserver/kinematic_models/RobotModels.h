#pragma once
// The concrete six-joint arm models, all of the BIRCH arm:
//
//   joint  Vk (dual-robot)   BIRCH_KIN_A (plate)  BIRCH_KIN_A2 (program correction)
//   0      SchillingDH       SchillingDH          SchillingDH     d = d1, alpha = +pi/2
//   1      GordonDH2         GordonDH             GordonDH2       a = a2
//   2      GordonDH2         GordonDH             GordonDH2       a = a3
//   3      SchillingDH       SchillingDH          SchillingDH     d = d4, alpha = +pi/2
//   4      SchillingDH       SchillingDH          SchillingDH     d = d5, alpha = -pi/2
//   5      SchillingDH       SchillingDH          RPY             d = d6 (RPY: z = d6)
//
// initFromTransforms rebuilds the six joints from link transforms (each
// joint's residual carried into the next transform), checks the rebuilt
// chain against the transforms at nine joint angles from -pi to pi and
// installs it only when every angle matches; otherwise the model keeps its
// joints, names, values, selections and tolerances.

#include <string>

#include "calibserver/kinematic_models/Robot.h"

namespace kinematicsCalib {

// The BIRCH arm's nominal dimensions (metres).
struct BirchDimensions {
  static constexpr double d1 = 0.089159;
  static constexpr double a2 = -0.425;
  static constexpr double a3 = -0.39225;
  static constexpr double d4 = 0.10915;
  static constexpr double d5 = 0.09465;
  static constexpr double d6 = 0.0823;
};

class Vk : public robot {
 public:
  // Joints "Base", "Shoulder", "Elbow", "Wrist 1", "Wrist 2", "Wrist 3" with
  // the nominal dimensions, default tolerances.
  Vk(const std::string& name, const std::string& model, double d1, double a2, double a3, double d4, double d5,
     double d6);
  // Copies of the source's joints (current values and selections) with the
  // default tolerances; the source must be a Vk (std::bad_cast otherwise).
  explicit Vk(const robot& source);
  Vk(const Vk& source);
  ~Vk() override = default;

  bool initFromTransforms(const calibUtil::vector<math::Transform3d>& transforms) override;
  robot* clone() const override;
  // initFromTransforms of every set's link at angle 0.
  virtual bool setDH(const DHParameterList& list);

  void setTolerances();

 private:
  double d1, a2, a3, d4, d5, d6;
};

class BIRCH_KIN_A : public robot {
 public:
  // Model text "BIRCH-KIN-A", joints "Joint 0" to "Joint 5", no tolerances.
  explicit BIRCH_KIN_A(const std::string& name);
  // Copies of the source's joints, which must have this model's layout
  // (std::invalid_argument otherwise).
  explicit BIRCH_KIN_A(const robot& source);
  BIRCH_KIN_A(const BIRCH_KIN_A& source);
  ~BIRCH_KIN_A() override = default;

  // Also logs, without letting them decide, the partial chains that differ.
  bool initFromTransforms(const calibUtil::vector<math::Transform3d>& transforms) override;
  robot* clone() const override;
  bool setDH(const DHParameterList& list);
};

class BIRCH_KIN_A2 : public robot {
 public:
  // Model text "BIRCH-KIN-A", joints "Joint 0" to "Joint 5", default
  // tolerances.
  explicit BIRCH_KIN_A2(const std::string& name);
  ~BIRCH_KIN_A2() override = default;

  bool initFromTransforms(const calibUtil::vector<math::Transform3d>& transforms) override;
  robot* clone() const override;

  // As Vk's, but the Dtheta tolerances of joints 1 and 2 are left as they
  // are and joint 5 is an RPY joint.
  void setTolerances();
};

}  // namespace kinematicsCalib
