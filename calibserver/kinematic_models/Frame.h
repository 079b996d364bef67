#pragma once
// Calibratable fixed frames: where one arm stands relative to the other,
// where a tool point sits on a flange, where a plate lies. Each is a group
// of six parameters in one of three parametrisations; values are always
// read through the value pointers, so a frame linked to a fit's trial
// vector evaluates with the trial values. A frame also describes the plane
// through its origin with a unit normal: normal . p + offset = 0.
//
//   frame        kind  parameters                   transform
//   frameRPY      5    rR rP rY x y z               Rz(rR) Ry(rP) Rx(rY), (x, y, z)
//   frameXYZ      6    rX rY rZ x y z               Rz(rZ) Ry(rY) Rx(rX), (x, y, z)
//   frameDualDH   8    theta1 d1 a alpha d2 theta2  DH(theta1, a, d1, alpha) DH(theta2, 0, d2, 0)
//
// Every constructor, and setFromTransform, selects all six parameters.

#include <string>

#include "calibserver/kinematic_models/Parameter.h"
#include "math/Transform3d.h"

namespace kinematicsCalib {

class frame : public calibGeneral::parametergroup {
 public:
  ~frame() override = default;

  // Sets the parameters' own storage (unlinking them), uncertainties 1.0,
  // every parameter selected.
  virtual void setFromTransform(const math::Transform3d& t) = 0;
  virtual math::Vector3d getTranslation() const = 0;
  virtual math::Rotation3d getRotation() const = 0;
  virtual math::Transform3d transform() const = 0;
  virtual math::Vector3d getPlaneNormal() const = 0;
  // -(t . n), t the frame's translation.
  virtual double getPlaneOffset(const math::Vector3d& n) const;
  // |n . p + offset|; uses no member of the frame.
  virtual double planeDistance(const math::Vector3d& n, const math::Vector3d& p, double offset) const;

  math::Transform3d getTransform() const { return transform(); }
  math::Vector3d getNormal() const { return getPlaneNormal(); }

 protected:
  frame(const std::string& name, int kind) : parametergroup(name, 6, kind) {}
  frame(const frame& other) : parametergroup(other) {}

  double v(unsigned i) const { return *parameters.data[i]->valuePointer; }
  // The six parameters in order, with the names and units of the
  // parametrisation, all unselected.
  void make(const char* const names[6], const double values[6], const double tolerances[6]);
  // Own storage, unlinked, uncertainty 1.0.
  void store(unsigned i, double value);
};

class frameXYZ : public frame {
 public:
  explicit frameXYZ(const std::string& name);
  frameXYZ(const frameXYZ& other) : frame(other) {}

  // rX, rY, rZ become the angles about x, y and z of T's rotation, so that
  // transform() gives T back; the tolerances become 0.
  void setFromTransform(const math::Transform3d& t) override;
  math::Vector3d getTranslation() const override;
  math::Rotation3d getRotation() const override;
  math::Transform3d transform() const override;
  // The third row of the rotation; it does not depend on rZ.
  math::Vector3d getPlaneNormal() const override;
};

class frameRPY : public frame {
 public:
  frameRPY(const std::string& name, double rR, double rP, double rY, double x, double y, double z, double tolR,
           double tolP, double tolY, double tolX, double tolYAxis, double tolZ);
  frameRPY(const frameRPY& other) : frame(other) {}

  // Tolerances kept.
  void setFromTransform(const math::Transform3d& t) override;
  math::Vector3d getTranslation() const override;
  math::Rotation3d getRotation() const override;
  math::Transform3d transform() const override;
  // The z axis of the rotation.
  math::Vector3d getPlaneNormal() const override;
};

class frameDualDH : public frame {
 public:
  explicit frameDualDH(const std::string& name);
  frameDualDH(const std::string& name, double theta1, double d1, double a, double alpha, double d2, double theta2,
              double tolTheta1, double tolD1, double tolA, double tolAlpha, double tolD2, double tolTheta2);
  frameDualDH(const frameDualDH& other) : frame(other) {}

  // The DH split of T; theta2 and d2 take the residual, so that transform()
  // gives T back. Tolerances kept.
  void setFromTransform(const math::Transform3d& t) override;
  math::Vector3d getTranslation() const override;
  math::Rotation3d getRotation() const override;
  math::Transform3d transform() const override;
  // The z axis of the transform.
  math::Vector3d getPlaneNormal() const override;
};

}  // namespace kinematicsCalib
