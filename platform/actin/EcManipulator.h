#pragma once
// The kit's links and manipulators: DH kinematics, joint actuators, rigid-
// body mass properties, manipulator links and individual manipulators.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/actin/EcGeometry.h"

// Denavit-Hartenberg kinematics of one joint.
//   dhType 0 (classic): Rz(q + jointOffset) * Tz(d) * Tx(a) * Rx(alpha) for a
//     rotational joint, Rz(jointOffset) * Tz(d + q) * Tx(a) * Rx(alpha) for a
//     prismatic one; the joint axis is the z axis of the parent frame.
//   dhType 4 (general): fixedTransform * Rz(q) or fixedTransform * Tz(q);
//     the joint axis is the z axis after the fixed transform.
class EcDenavitHartenberg {
 public:
  static constexpr std::int32_t kClassic = 0;
  static constexpr std::int32_t kGeneral = 4;
  static constexpr std::int32_t kRotational = 0;
  static constexpr std::int32_t kPrismatic = 1;

  std::int32_t dhType = kClassic;
  std::int32_t jointType = kRotational;
  double a = 0.0;
  double alpha = 0.0;
  double d = 0.0;
  double jointOffset = 0.0;
  EcCoordinateSystemTransformation fixedTransform;

  // The link frame relative to the parent frame at joint value q.
  EcCoordinateSystemTransformation transform(double q) const;
  // The joint's frame relative to the parent frame: its origin and z axis
  // are the joint's point and axis.
  EcCoordinateSystemTransformation jointFrame() const;

  bool operator==(const EcDenavitHartenberg&) const = default;
};

struct EcJointActuator {
  double lowerLimit = -1e300;
  double upperLimit = 1e300;
  double velocityLimit = 0.0;
  double accelerationLimit = 0.0;
  bool operator==(const EcJointActuator&) const = default;
};

// Inertia tensor entries about a reference point:
// [[Ixx, Ixy, Ixz], [Ixy, Iyy, Iyz], [Ixz, Iyz, Izz]].
struct EcSecondMoment {
  double Ixx = 0.0, Iyy = 0.0, Izz = 0.0, Ixy = 0.0, Ixz = 0.0, Iyz = 0.0;

  // Sylvester's criterion on the tensor; false for any NaN or infinity.
  bool isPositiveDefinite() const;
  bool operator==(const EcSecondMoment&) const = default;
};

// Mass, centre of mass and second moment about the reference point (the
// link frame's origin). Massless when default-constructed.
class EcRigidBodyMassProperties {
 public:
  EcRigidBodyMassProperties() = default;

  void set(double mass, const EcVector& centerOfMass, const EcSecondMoment& secondMoment);
  double mass() const { return mass_; }
  const EcVector& centerOfMass() const { return centerOfMass_; }
  const EcSecondMoment& secondMoment() const { return secondMoment_; }

  // Moves the body by v; the second moment follows by the parallel-axis
  // theorem (about the unchanged reference point).
  void translate(const EcVector& v);
  // Rotates the body about the reference point (R*I*R^T), then translates
  // it by the transform's translation.
  void transformBy(const EcCoordinateSystemTransformation& t);
  // Adds the masses, takes the mass-weighted centre (0 when the total mass
  // is 0) and adds the second moments about the common reference point.
  EcRigidBodyMassProperties& operator+=(const EcRigidBodyMassProperties& other);

  bool operator==(const EcRigidBodyMassProperties&) const = default;

 private:
  double mass_ = 0.0;
  EcVector centerOfMass_;
  EcSecondMoment secondMoment_;
};

// One link: an identifier (label), kinematics (absent for a fixed link and
// for a manipulator's base link), actuator, mass properties, parent and
// children (link indices; -2 is the base link).
struct EcManipulatorLink {
  std::string identifier;
  std::optional<EcDenavitHartenberg> kinematics;
  EcJointActuator actuator;
  EcRigidBodyMassProperties massProperties;
  EcShapeUnion shapes;
  std::int32_t parentIndex = -1;
  std::vector<std::int32_t> children;

  bool operator==(const EcManipulatorLink&) const = default;
};

// A manipulator: a base link (index -2) and links 0..n-1 in insertion order,
// each with one joint (joint i belongs to link i).
class EcIndividualManipulator {
 public:
  static constexpr std::int32_t kBaseLinkIndex = -2;
  static constexpr std::int32_t kUnknownLink = -1;
  // Copy modes of the kit; every mode copies deeply here.
  static constexpr int kDeepCopy = 2;

  EcIndividualManipulator() { base_.parentIndex = kUnknownLink; }
  EcIndividualManipulator(const EcIndividualManipulator& other, int copyMode);
  EcIndividualManipulator(const EcIndividualManipulator&) = default;
  EcIndividualManipulator& operator=(const EcIndividualManipulator&) = default;

  const std::string& name() const { return name_; }
  void setName(const std::string& name) { name_ = name; }
  const std::string& baseLinkIdentifier() const { return base_.identifier; }
  void setBaseLinkIdentifier(const std::string& id) { base_.identifier = id; }

  // -2 for the base link, the link's index, or -1 if unknown.
  std::int32_t linkIndex(const std::string& id) const;
  // The base link for -2, link i, or null for a bad index.
  EcManipulatorLink* link(std::int32_t i);
  const EcManipulatorLink* link(std::int32_t i) const;
  std::uint32_t jointCount() const { return static_cast<std::uint32_t>(links_.size()); }
  std::uint32_t linkCount() const { return jointCount(); }

  // Adds a link as a child of the link with the parent identifier; its
  // index is the next one. Returns the index, or -1 when the parent is
  // unknown or the identifier is already used.
  std::int32_t addChildLink(const std::string& parentId, const EcManipulatorLink& link);
  // Replaces the link with that label, keeping its place in the tree.
  bool replaceLinkByLabel(const std::string& label, const EcManipulatorLink& link);

  // Link frames relative to the manipulator's base, index i for link i (the
  // base link's frame is the identity). Joints beyond `q` count as 0.
  std::vector<EcCoordinateSystemTransformation> linkFrames(const std::vector<double>& q) const;
  // The same into `frames` (resized; no allocation once it has the room).
  void linkFrames(const std::vector<double>& q, std::vector<EcCoordinateSystemTransformation>& frames) const;
  // The chain of links from the base outward ending with link i (the base
  // link itself is not listed).
  std::vector<std::int32_t> ancestorChain(std::int32_t i) const;

  bool operator==(const EcIndividualManipulator&) const = default;

 private:
  std::string name_;
  EcManipulatorLink base_;
  std::vector<EcManipulatorLink> links_;
};
