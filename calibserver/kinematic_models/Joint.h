#pragma once
// Calibratable revolute joints in four conventions. A joint is a parameter
// group that gives the transform from its input frame to the next joint's
// frame at a joint angle, from its parameters' current values; every
// convention turns about the input z axis by the joint angle plus an offset.
//
// Built from a nominal transform T, a joint sets its parameters so that
// transform(0) followed by its residual (a rotation about and a shift along
// the output z axis, which the convention cannot express) reproduces T, and
// checks that; the robot models put the residual in front of the next
// joint's nominal transform.
//
//   convention   kind  parameters                      transform at q
//   SchillingDH   1    theta a d alpha                 Rz(q+theta) Tz(d) Tx(a) Rx(alpha)
//   GordonDH      2    theta a pitch yaw               Rz(q+theta) Ry(pitch) Rx(yaw) Tx(a)
//   GordonDH2     3    Dtheta beta a b alpha           Rz(q+Dtheta) Ty(b) Ry(beta) Tx(a) Rx(alpha)
//   RPY           4    roll pitch yaw x y z            Rz(q+roll) Ry(pitch) Rx(yaw) T(x, y, z)

#include <string>

#include "calibserver/kinematic_models/DHParameters.h"
#include "calibserver/kinematic_models/Parameter.h"
#include "math/Transform3d.h"

namespace kinematicsCalib {

class joint : public calibGeneral::parametergroup {
 public:
  ~joint() override = default;

  // The transform across the joint at angle q, from the current values.
  virtual math::Transform3d transform(double q) const = 0;
  // Writes the converted values into the parameters' own storage, stores
  // the residual and checks transform(0) * residual against T; a failed
  // check is logged and keeps the converted values.
  virtual bool setFromTransform(const math::Transform3d& t, bool keepXPositive) = 0;
  virtual DHParameters getResidual() const = 0;

  math::Transform3d getTransform(double q) const { return transform(q); }

 protected:
  joint(const std::string& name, unsigned count, int kind) : parametergroup(name, count, kind) {}
  // A copy never takes over the residual.
  joint(const joint& other) : parametergroup(other) {}

  // The current value of parameter i.
  double v(unsigned i) const { return *parameters.data[i]->valuePointer; }
  void make(unsigned i, const char* name, const char* unit, double value);
  // The check of setFromTransform; logs the failure lines (the suffix names
  // the convention) and, with listParameters, the group.
  bool check(const math::Transform3d& t, const char* suffix, bool listParameters) const;

  DHParameters residual;
};

class jointRevoluteSchillingDH : public joint {
 public:
  jointRevoluteSchillingDH(const jointRevoluteSchillingDH& other);
  jointRevoluteSchillingDH(const std::string& name, double theta, double a, double d, double alpha);
  jointRevoluteSchillingDH(const std::string& name, const math::Transform3d& t, bool keepXPositive);
  ~jointRevoluteSchillingDH() override = default;

  math::Transform3d transform(double q) const override;
  bool setFromTransform(const math::Transform3d& t, bool keepXPositive) override;
  DHParameters getResidual() const override { return residual; }
};

class jointRevoluteGordonDH : public joint {
 public:
  jointRevoluteGordonDH(const jointRevoluteGordonDH& other);
  jointRevoluteGordonDH(const std::string& name, double theta, double a, double pitch, double yaw);
  jointRevoluteGordonDH(const std::string& name, const math::Transform3d& t);
  ~jointRevoluteGordonDH() override = default;

  math::Transform3d transform(double q) const override;
  // keepXPositive is not used: the x direction points from the input origin
  // to the joint axis.
  bool setFromTransform(const math::Transform3d& t, bool keepXPositive) override;
  DHParameters getResidual() const override { return residual; }

  static math::Transform3d transformOf(double theta, double a, double pitch, double yaw);
};

class jointRevoluteGordonDH2 : public joint {
 public:
  jointRevoluteGordonDH2(const jointRevoluteGordonDH2& other);
  jointRevoluteGordonDH2(const std::string& name, double dtheta, double beta, double a, double b, double alpha);
  jointRevoluteGordonDH2(const std::string& name, const math::Transform3d& t, bool keepXPositive);
  ~jointRevoluteGordonDH2() override = default;

  math::Transform3d transform(double q) const override;
  // Dtheta is not written: it keeps its value.
  bool setFromTransform(const math::Transform3d& t, bool keepXPositive) override;
  DHParameters getResidual() const override { return residual; }

  static math::Transform3d transformOf(double dtheta, double beta, double a, double b, double alpha);
};

class jointRevoluteRPY : public joint {
 public:
  jointRevoluteRPY(const jointRevoluteRPY& other);
  jointRevoluteRPY(const std::string& name, double roll, double pitch, double yaw, double x, double y, double z);
  jointRevoluteRPY(const std::string& name, const math::Transform3d& t);
  ~jointRevoluteRPY() override = default;

  math::Transform3d transform(double q) const override;
  // Holds any rigid transform: keepXPositive is not used and the residual
  // stays as it is (zero).
  bool setFromTransform(const math::Transform3d& t, bool keepXPositive) override;
  DHParameters getResidual() const override { return residual; }

  static math::Transform3d transformOf(double roll, double pitch, double yaw, double x, double y, double z);
};

}  // namespace kinematicsCalib
