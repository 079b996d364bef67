#pragma once
// The models a measurement evaluates, as one ordered list of parts: a robot
// (its six joints in order) or a single parameter group (a frame). The
// measurement kinds build their lists in their fixed parameter order and
// implement the parameter operations of the measurement interface on them,
// so every kind counts, lists, binds and splits the same way.

#include <vector>

#include "calibserver/dual_robot_sequence/CalibVector.h"
#include "calibserver/kinematic_models/Parameter.h"
#include "calibserver/kinematic_models/Robot.h"
#include "math/VectorNd.h"

namespace kinematicsCalib {

class modelPart {
 public:
  modelPart(robot* r) : robot_(r), group_(nullptr) {}                        // NOLINT: implicit by design
  modelPart(calibGeneral::parametergroup* g) : robot_(nullptr), group_(g) {}  // NOLINT

  unsigned parameterSize() const;
  unsigned selectedSize() const;
  // Cursor walks over one flat vector (see parametergroup).
  void selectedValues(double*& cursor) const;
  void bindSelected(double*& cursor) const;
  void unlink() const;
  calibUtil::vector<bool> selections() const;
  // The robot's or the group's own check and messages.
  bool setSelections(const calibUtil::vector<bool>& flags) const;
  calibUtil::vector<std::string> selectedNames() const;
  calibUtil::vector<calibGeneral::parameter*> selected() const;

 private:
  robot* robot_;
  calibGeneral::parametergroup* group_;
};

using modelParts = std::vector<modelPart>;

unsigned selectedSize(const modelParts& parts);
math::VectorNd selectedValueList(const modelParts& parts);
// Counts first: when x's size differs from the selected count nothing is
// bound and the result is false; otherwise every selected parameter, in
// list order, reads the next element of x.
bool bindSelected(const modelParts& parts, const math::VectorNd& x);
void unlinkAll(const modelParts& parts);
calibUtil::vector<bool> selectionsOf(const modelParts& parts);
calibUtil::vector<std::string> selectedNamesOf(const modelParts& parts);
calibUtil::vector<calibGeneral::parameter*> selectedOf(const modelParts& parts);
// Splits the flags front to back: every part but the last gets exactly its
// parameter count, the last part the rest. A part that the remaining flags
// cannot fill prints the split message and is handed on empty, so that its
// robot or group refuses it with its own message. Every part is called; the
// result is the AND of theirs.
bool setSelectionsOf(const modelParts& parts, const calibUtil::vector<bool>& flags);

// n NaN values: the error vector of data too short for the model.
calibUtil::vector<double> notANumber(uint32_t n);
// The product of the robot's joint transforms at q[0..5]; q must hold six
// values (checked by the callers).
math::Transform3d flangeTransform(const robot& r, const calibUtil::vector<double>& q);

}  // namespace kinematicsCalib
