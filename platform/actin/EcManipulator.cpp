/*
 * Computes joint transforms, combines rigid-body mass properties and keeps a manipulator's link
 * tree. Links live in one vector in insertion order, and the tree is held twice, as a parent index
 * in each link and as child lists, so the methods that add or replace a link keep both in step.
 * The frame computation passes over that vector once, multiplying each joint transform onto the
 * parent's finished frame. Second moments are kept about the reference point, so a shift of the
 * body is worked out through its centre of mass.
 */
#include "platform/actin/EcManipulator.h"

#include <algorithm>
#include <cmath>

namespace {

using Ct = EcCoordinateSystemTransformation;

// Rz(theta) * Tz(d) * Tx(a) * Rx(alpha) in closed form.
Ct classicDh(double theta, double d, double a, double alpha) {
  const double ct = std::cos(theta), st = std::sin(theta);
  const double ca = std::cos(alpha), sa = std::sin(alpha);
  // Rotation entries run row by row. With theta = pi/2, a = 2, alpha = 0 and d = 0 the translation
  // is (0, 2, 0), as a is measured along the already rotated x axis.
  return Ct({ct, -st * ca, st * sa, st, ct * ca, -ct * sa, 0.0, sa, ca}, EcVector{a * ct, a * st, d});
}

}  // namespace

EcCoordinateSystemTransformation EcDenavitHartenberg::transform(double q) const {
  const bool prismatic = jointType == kPrismatic;
  if (dhType == kGeneral)
    return prismatic ? fixedTransform * Ct::translationOf({0.0, 0.0, q}) : fixedTransform * Ct::rotationZ(q);
  // q is added to the one parameter the joint moves: with jointOffset 0.5 and q 0.2 a rotational
  // joint turns by 0.7, while a prismatic one with d 0.1 slides to 0.3 and keeps its angle at 0.5.
  return prismatic ? classicDh(jointOffset, d + q, a, alpha) : classicDh(q + jointOffset, d, a, alpha);
}

EcCoordinateSystemTransformation EcDenavitHartenberg::jointFrame() const {
  // In the classic form q acts first, on the parent's own z axis, so the joint frame is the parent
  // frame.
  return dhType == kGeneral ? fixedTransform : Ct::identity();
}

bool EcSecondMoment::isPositiveDefinite() const {
  // The minors alone would let infinity through: Ixx infinite with Iyy = Izz = 1 and zero products
  // makes all three infinite and thus positive.
  for (double v : {Ixx, Iyy, Izz, Ixy, Ixz, Iyz})
    if (!std::isfinite(v)) return false;
  const double m1 = Ixx;
  // Positive diagonal entries are not enough: Ixx = Iyy = 1 with Ixy = 2 gives -3 here and is
  // rejected.
  const double m2 = Ixx * Iyy - Ixy * Ixy;
  const double m3 = Ixx * (Iyy * Izz - Iyz * Iyz) - Ixy * (Ixy * Izz - Iyz * Ixz) + Ixz * (Ixy * Iyz - Iyy * Ixz);
  return m1 > 0.0 && m2 > 0.0 && m3 > 0.0;
}

namespace {

// m * (|c|^2 E - c c^T): the second moment of a point mass at c.
EcSecondMoment pointMoment(double m, const EcVector& c) {
  EcSecondMoment s;
  s.Ixx = m * (c.y * c.y + c.z * c.z);
  s.Iyy = m * (c.x * c.x + c.z * c.z);
  s.Izz = m * (c.x * c.x + c.y * c.y);
  s.Ixy = -m * c.x * c.y;
  s.Ixz = -m * c.x * c.z;
  s.Iyz = -m * c.y * c.z;
  return s;
}

EcSecondMoment add(const EcSecondMoment& a, const EcSecondMoment& b, double sign = 1.0) {
  return {a.Ixx + sign * b.Ixx, a.Iyy + sign * b.Iyy, a.Izz + sign * b.Izz,
          a.Ixy + sign * b.Ixy, a.Ixz + sign * b.Ixz, a.Iyz + sign * b.Iyz};
}

}  // namespace

void EcRigidBodyMassProperties::set(double mass, const EcVector& centerOfMass, const EcSecondMoment& secondMoment) {
  mass_ = mass;
  centerOfMass_ = centerOfMass;
  secondMoment_ = secondMoment;
}

void EcRigidBodyMassProperties::translate(const EcVector& v) {
  // The old centre must stay in centerOfMass_ until its point moment is subtracted. For mass 2
  // moved from x = 1 to x = 3, Iyy loses 2 and gains 18.
  const EcVector moved = centerOfMass_ + v;
  // About the centre, then back about the reference point at the new place.
  const EcSecondMoment aboutCentre = add(secondMoment_, pointMoment(mass_, centerOfMass_), -1.0);
  secondMoment_ = add(aboutCentre, pointMoment(mass_, moved));
  centerOfMass_ = moved;
}

void EcRigidBodyMassProperties::transformBy(const EcCoordinateSystemTransformation& t) {
  const auto& r = t.rotation();
  const double i[9] = {secondMoment_.Ixx, secondMoment_.Ixy, secondMoment_.Ixz, secondMoment_.Ixy, secondMoment_.Iyy,
                       secondMoment_.Iyz, secondMoment_.Ixz, secondMoment_.Iyz, secondMoment_.Izz};
  double ri[9] = {};
  double out[9] = {};
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      for (int k = 0; k < 3; ++k) ri[a * 3 + b] += r[a * 3 + k] * i[k * 3 + b];
  // Indexing r as [b * 3 + k] multiplies by the transpose without building it.
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      for (int k = 0; k < 3; ++k) out[a * 3 + b] += ri[a * 3 + k] * r[b * 3 + k];
  // The product is symmetric, so the diagonal and the upper triangle hold all of it.
  secondMoment_ = {out[0], out[4], out[8], out[1], out[2], out[5]};
  // The centre has to be rotated before translate runs, which subtracts the centre's point moment
  // from the tensor; both must be in the same orientation by then.
  centerOfMass_ = t.rotate(centerOfMass_);
  translate(t.translation());
}

EcRigidBodyMassProperties& EcRigidBodyMassProperties::operator+=(const EcRigidBodyMassProperties& other) {
  // mass_ is overwritten only after the centre has been weighted with the old value. Masses 1 and
  // 3 at x = 0 and x = 4 give x = 3.
  const double total = mass_ + other.mass_;
  centerOfMass_ = total != 0.0 ? (centerOfMass_ * mass_ + other.centerOfMass_ * other.mass_) * (1.0 / total)
                               : EcVector{};
  mass_ = total;
  // A plain sum holds only if both bodies use the same reference point and axes; bring `other`
  // into this frame with transformBy first.
  secondMoment_ = add(secondMoment_, other.secondMoment_);
  return *this;
}

EcIndividualManipulator::EcIndividualManipulator(const EcIndividualManipulator& other, int /*copyMode*/)
    : EcIndividualManipulator(other) {}

std::int32_t EcIndividualManipulator::linkIndex(const std::string& id) const {
  if (id == base_.identifier) return kBaseLinkIndex;
  for (std::size_t i = 0; i < links_.size(); ++i)
    if (links_[i].identifier == id) return static_cast<std::int32_t>(i);
  return kUnknownLink;
}

// The pointer goes into links_, so a later addChildLink may invalidate it when the vector grows.
// The result of linkIndex can be passed straight in, since kUnknownLink gives null.
EcManipulatorLink* EcIndividualManipulator::link(std::int32_t i) {
  if (i == kBaseLinkIndex) return &base_;
  if (i < 0 || static_cast<std::size_t>(i) >= links_.size()) return nullptr;
  return &links_[static_cast<std::size_t>(i)];
}

const EcManipulatorLink* EcIndividualManipulator::link(std::int32_t i) const {
  return const_cast<EcIndividualManipulator*>(this)->link(i);
}

std::int32_t EcIndividualManipulator::addChildLink(const std::string& parentId, const EcManipulatorLink& link) {
  const std::int32_t parent = linkIndex(parentId);
  if (parent == kUnknownLink || linkIndex(link.identifier) != kUnknownLink) return kUnknownLink;
  const auto index = static_cast<std::int32_t>(links_.size());
  links_.push_back(link);
  links_.back().parentIndex = parent;
  // Child indices that came with the argument would refer to another tree.
  links_.back().children.clear();
  // The parent is looked up again by index after push_back, which may have moved the links.
  this->link(parent)->children.push_back(index);
  return index;
}

bool EcIndividualManipulator::replaceLinkByLabel(const std::string& label, const EcManipulatorLink& link) {
  EcManipulatorLink* target = this->link(linkIndex(label));
  if (target == nullptr) return false;
  const std::int32_t index = linkIndex(label);
  // Keeping the label is fine, but a new one must be unused, as lookups by identifier stop at the
  // first match.
  if (link.identifier != label && linkIndex(link.identifier) != kUnknownLink) return false;
  // The tree position is saved before the assignment overwrites it with the argument's own
  // indices.
  const std::int32_t parent = target->parentIndex;
  std::vector<std::int32_t> children = target->children;
  *target = link;
  target->parentIndex = index == kBaseLinkIndex ? kUnknownLink : parent;
  target->children = std::move(children);
  return true;
}

std::vector<EcCoordinateSystemTransformation> EcIndividualManipulator::linkFrames(
    const std::vector<double>& q) const {
  std::vector<EcCoordinateSystemTransformation> frames;
  linkFrames(q, frames);
  return frames;
}

void EcIndividualManipulator::linkFrames(const std::vector<double>& q,
                                         std::vector<EcCoordinateSystemTransformation>& frames) const {
  frames.resize(links_.size());
  // Parents always have lower indices (or are the base link).
  for (std::size_t i = 0; i < links_.size(); ++i) {
    const EcManipulatorLink& l = links_[i];
    // A link on the base has parentIndex -2 and starts from the default transform.
    const EcCoordinateSystemTransformation parent =
        l.parentIndex >= 0 ? frames[static_cast<std::size_t>(l.parentIndex)] : EcCoordinateSystemTransformation{};
    const double qi = i < q.size() ? q[i] : 0.0;
    // A link without kinematics shares its parent's frame but still uses up its entry in q, so
    // q[i] stays matched to link i.
    frames[i] = l.kinematics ? parent * l.kinematics->transform(qi) : parent;
  }
}

std::vector<std::int32_t> EcIndividualManipulator::ancestorChain(std::int32_t i) const {
  std::vector<std::int32_t> chain;
  // The walk stops at the base's negative index; an invalid i gives an empty chain.
  while (i >= 0 && static_cast<std::size_t>(i) < links_.size()) {
    chain.push_back(i);
    i = links_[static_cast<std::size_t>(i)].parentIndex;
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}
