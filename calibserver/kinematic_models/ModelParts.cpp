/*
 * Lets measurements handle a list of robots and single parameter groups as one flat run of
 * parameters. Each modelPart method picks its target by testing robot_ for null, and the free
 * functions loop over the parts in list order. That order is the shared contract: counts, values,
 * bindings, names and flags line up only while the same list order is used for all of them. Two
 * helpers serve the error computation: a NaN vector and the product of the joint transforms.
 */
#include "calibserver/kinematic_models/ModelParts.h"

#include <limits>

namespace kinematicsCalib {

unsigned modelPart::parameterSize() const {
  return robot_ != nullptr ? static_cast<unsigned>(robot_->getParameterSize()) : group_->getParameterSize();
}

unsigned modelPart::selectedSize() const {
  return robot_ != nullptr ? static_cast<unsigned>(robot_->getSelectedSize()) : group_->getSelectedSize();
}

// The cursor is passed by reference, so each joint continues where the one before it stopped, and
// the next part continues after the last joint.
void modelPart::selectedValues(double*& cursor) const {
  if (robot_ != nullptr) {
    for (int i = 0; i < 6; ++i) robot_->getJoint(i)->getSelectedValueList(cursor);
  } else {
    group_->getSelectedValueList(cursor);
  }
}

void modelPart::bindSelected(double*& cursor) const {
  if (robot_ != nullptr) {
    for (int i = 0; i < 6; ++i) robot_->getJoint(i)->setSelectedPtrs(cursor);
  } else {
    group_->setSelectedPtrs(cursor);
  }
}

void modelPart::unlink() const {
  if (robot_ != nullptr) {
    robot_->unlinkValues();
  } else {
    group_->unlinkValues();
  }
}

calibUtil::vector<bool> modelPart::selections() const {
  return robot_ != nullptr ? robot_->getSelections() : group_->getSelections();
}

bool modelPart::setSelections(const calibUtil::vector<bool>& flags) const {
  return robot_ != nullptr ? robot_->setSelections(flags) : group_->setSelections(flags);
}

calibUtil::vector<std::string> modelPart::selectedNames() const {
  return robot_ != nullptr ? robot_->getSelectedNames() : group_->getSelectedNames();
}

calibUtil::vector<calibGeneral::parameter*> modelPart::selected() const {
  return robot_ != nullptr ? robot_->getSelected() : group_->getSelected();
}

unsigned selectedSize(const modelParts& parts) {
  unsigned n = 0;
  for (const modelPart& p : parts) n += p.selectedSize();
  return n;
}

math::VectorNd selectedValueList(const modelParts& parts) {
  // Sized before data() is taken, since the cursor writes straight into this buffer without a
  // bounds check.
  math::VectorNd list(selectedSize(parts), 0.0);
  double* cursor = list.data();
  for (const modelPart& p : parts) p.selectedValues(cursor);
  return list;
}

bool bindSelected(const modelParts& parts, const math::VectorNd& x) {
  // Checked before the first pointer moves, so a mismatch cannot leave some parts bound. With 3
  // and 2 selected parameters x must hold 5 elements: the first part reads x[0] to x[2], the
  // second x[3] and x[4].
  if (x.size() != selectedSize(parts)) return false;
  // The models write nothing through the pointers; the caller's vector is
  // read by them and changed only by the caller.
  double* cursor = const_cast<double*>(x.data());
  for (const modelPart& p : parts) p.bindSelected(cursor);
  return true;
}

void unlinkAll(const modelParts& parts) {
  for (const modelPart& p : parts) p.unlink();
}

calibUtil::vector<bool> selectionsOf(const modelParts& parts) {
  calibUtil::vector<bool> all;
  for (const modelPart& p : parts) all = calibUtil::concatenate(all, p.selections());
  return all;
}

calibUtil::vector<std::string> selectedNamesOf(const modelParts& parts) {
  calibUtil::vector<std::string> all;
  for (const modelPart& p : parts) all = calibUtil::concatenate(all, p.selectedNames());
  return all;
}

calibUtil::vector<calibGeneral::parameter*> selectedOf(const modelParts& parts) {
  calibUtil::vector<calibGeneral::parameter*> all;
  for (const modelPart& p : parts) all = calibUtil::concatenate(all, p.selected());
  return all;
}

// With parts of 24 and 6 parameters and 32 flags, the first part gets 24 and the last gets 8, so a
// surplus reaches the last part's own check instead of being dropped. An empty list returns true
// and ignores the flags.
bool setSelectionsOf(const modelParts& parts, const calibUtil::vector<bool>& flags) {
  bool ok = true;
  calibUtil::vector<bool> rest = flags;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i + 1 == parts.size()) {
      // The call stands left of && so that it still runs after an earlier part has failed; the
      // other way round, short-circuiting would skip it.
      ok = parts[i].setSelections(rest) && ok;
      break;
    }
    calibUtil::vector<bool> part(parts[i].parameterSize());
    // Must be read before split, because the next line overwrites rest.
    const bool filled = rest.size >= part.size;
    rest = rest.split(part);  // prints the split message when too short
    if (!filled) part = calibUtil::vector<bool>();
    ok = parts[i].setSelections(part) && ok;
  }
  return ok;
}

calibUtil::vector<double> notANumber(uint32_t n) {
  calibUtil::vector<double> v(n);
  for (uint32_t i = 0; i < n; ++i) v.data[i] = std::numeric_limits<double>::quiet_NaN();
  return v;
}

// Joint 0 is the leftmost factor and each later joint multiplies on the right, in the frame its
// predecessor produced; the order cannot be swapped. The product relies on a default Transform3d
// being the identity.
math::Transform3d flangeTransform(const robot& r, const calibUtil::vector<double>& q) {
  math::Transform3d t;
  for (int i = 0; i < 6; ++i) t = t * r.getJoint(i)->transform(q.data[i]);
  return t;
}

}  // namespace kinematicsCalib
