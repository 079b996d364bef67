/*
 * Defines concrete six-joint arm models, each with its own mix of joint types and nominal
 * dimensions. A model is built from those dimensions, copied joint by joint, or rebuilt from link
 * transforms. A rebuild makes six new joints, compares their chain with the given one at nine
 * joint angles, and replaces the old joints only after that check has passed. Vk and BIRCH_KIN_A2
 * share one check routine and then set fit tolerances, while BIRCH_KIN_A compares joint by joint
 * and leaves the tolerances its joints come with.
 */
#include "calibserver/kinematic_models/RobotModels.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <typeinfo>

#include "calibserver/comm/CalibrationFileHandler.h"
#include "math/Constants.h"

namespace kinematicsCalib {
namespace {

// Angle tolerances in radians: 5 degrees is about 0.0873, 0.1 degree about 0.00175 and 0.25 degree
// about 0.00436.
constexpr double kDeg5 = math::PI / 36.0;
constexpr double kDeg01 = math::PI / 1800.0;
constexpr double kDeg025 = math::PI / 720.0;
constexpr double kHalfPi = math::HALF_PI;

using JointFactory = std::function<joint*(int index, const std::string& name, const math::Transform3d& y)>;
using BuiltJoints = std::unique_ptr<joint> (&)[6];

std::string jointName(int index) { return "Joint " + std::to_string(index); }

// The rotation about z by theta.
math::Transform3d rz(double theta) { return dhTransform(theta, 0.0, 0.0, 0.0); }

// The nine check angles -pi + k * pi / 4.
double checkAngle(int k) { return -math::PI + k * (math::PI / 4.0); }

// Six new joints from the first six transforms, each joint's residual at
// angle 0 put in front of the next transform.
void buildJoints(const calibUtil::vector<math::Transform3d>& x, const JointFactory& make, BuiltJoints built) {
  // The residual is the part of a transform that the joint's own parameters do not express. Moving
  // it in front of the next transform keeps the product of the chain at angle 0. After the last
  // joint there is nowhere to move it, so the comparison that follows has to catch a remainder
  // there. Callers must have checked that six transforms exist.
  math::Transform3d carry;
  for (int k = 0; k < 6; ++k) {
    const math::Transform3d y = k == 0 ? x.data[0] : carry * x.data[k];
    built[k].reset(make(k, jointName(k), y));
    carry = built[k]->getResidual().transform(0.0);
  }
}

// The reference chain over every given transform and the rebuilt chain, at
// joint angle theta for every joint.
void chainsAt(double theta, const calibUtil::vector<math::Transform3d>& x, BuiltJoints built,
              math::Transform3d& reference, math::Transform3d& rebuilt) {
  reference = math::Transform3d();
  // Each given transform turns by theta, including those beyond the sixth, while the rebuilt chain
  // below has six joints. A longer list therefore passes only if the two products still agree.
  for (uint32_t i = 0; i < x.size; ++i) reference = reference * (rz(theta) * x.data[i]);
  rebuilt = math::Transform3d();
  for (int j = 0; j < 6; ++j) rebuilt = rebuilt * built[j]->transform(theta);
}

// Every angle is evaluated; one mismatch fails the check. The chains of the
// last angle are handed back for the fault report.
bool nineAngleCheck(const calibUtil::vector<math::Transform3d>& x, BuiltJoints built, math::Transform3d& reference,
                    math::Transform3d& rebuilt) {
  // Agreement at angle 0 is not enough: a residual carried past a joint's rotation generally gives
  // another pose once that joint turns. The angles run from -pi (k = 0) through 0 (k = 4) to pi (k
  // = 8).
  bool ok = true;
  for (int k = 0; k <= 8; ++k) {
    chainsAt(checkAngle(k), x, built, reference, rebuilt);
    ok = transformsEqual(rebuilt, reference) && ok;
  }
  return ok;
}

// The concrete type is checked first because copying through the base would lose the joint's
// layout. When this throws inside a robot's copy constructor, the finished robot base is destroyed
// and deletes the joints already installed.
template <class J>
J* copyJoint(const joint* source) {
  const J* typed = dynamic_cast<const J*>(source);
  if (typed == nullptr) throw std::invalid_argument("robot copy: the source's joints have another layout");
  return new J(*typed);
}

// Skipped entries still count, so the list stays aligned with the parameter indices. With first =
// 1, parameter 0 keeps its tolerance and parameter 1 takes the second entry. The list must not be
// longer than the joint's parameter list.
void applyTolerances(joint* j, std::initializer_list<double> tolerances, unsigned first = 0) {
  unsigned i = 0;
  for (double t : tolerances) {
    if (i >= first) j->getParameter(i)->tolerance = t;
    ++i;
  }
}

void logLine(const char* text) { comm::calibLog() << comm::timeOfDay() << " " << text << "\n"; }

void logChain(const char* label, const math::Transform3d& t) {
  comm::calibLog() << comm::timeOfDay() << " " << label << "\n" << t;
}

}  // namespace

// ---- Vk -------------------------------------------------------------------------

Vk::Vk(const std::string& name_, const std::string& model_, double d1_, double a2_, double a3_, double d4_,
       double d5_, double d6_)
    : robot(name_, model_), d1(d1_), a2(a2_), a3(a3_), d4(d4_), d5(d5_), d6(d6_) {
  // The dimensions are also kept as members, because clone builds its nominal model from them.
  setJoint(0, new jointRevoluteSchillingDH("Base", 0.0, 0.0, d1, kHalfPi));
  setJoint(1, new jointRevoluteGordonDH2("Shoulder", 0.0, 0.0, a2, 0.0, 0.0));
  setJoint(2, new jointRevoluteGordonDH2("Elbow", 0.0, 0.0, a3, 0.0, 0.0));
  setJoint(3, new jointRevoluteSchillingDH("Wrist 1", 0.0, 0.0, d4, kHalfPi));
  setJoint(4, new jointRevoluteSchillingDH("Wrist 2", 0.0, 0.0, d5, -kHalfPi));
  setJoint(5, new jointRevoluteSchillingDH("Wrist 3", 0.0, 0.0, d6, 0.0));
  setTolerances();
}

Vk::Vk(const robot& source) : robot(source.getName(), source.getModel()) {
  // A cast to a reference throws std::bad_cast when the source is not a Vk, before a joint is
  // copied.
  const Vk& src = dynamic_cast<const Vk&>(source);
  d1 = src.d1;
  a2 = src.a2;
  a3 = src.a3;
  d4 = src.d4;
  d5 = src.d5;
  d6 = src.d6;
  setJoint(0, copyJoint<jointRevoluteSchillingDH>(src.getJoint(0)));
  setJoint(1, copyJoint<jointRevoluteGordonDH2>(src.getJoint(1)));
  setJoint(2, copyJoint<jointRevoluteGordonDH2>(src.getJoint(2)));
  setJoint(3, copyJoint<jointRevoluteSchillingDH>(src.getJoint(3)));
  setJoint(4, copyJoint<jointRevoluteSchillingDH>(src.getJoint(4)));
  setJoint(5, copyJoint<jointRevoluteSchillingDH>(src.getJoint(5)));
  // Runs after the joints are installed and replaces the listed tolerances, so a copy does not
  // keep values changed on the source.
  setTolerances();
}

// Without this the implicit copy constructor would be deleted, as the base class forbids copying.
// The cast selects the constructor above; passing a Vk directly would make this one delegate to
// itself.
Vk::Vk(const Vk& source) : Vk(static_cast<const robot&>(source)) {}

// Entry i of each list belongs to parameter i of the joint. The fit divides a squared deviation by
// its tolerance, so a smaller number holds the parameter closer to nominal. Shoulder and elbow
// differ only in the last entry.
void Vk::setTolerances() {
  applyTolerances(getJoint(0), {kDeg5, 0.00005, 0.0002, kDeg01});
  applyTolerances(getJoint(1), {kDeg5, kDeg01, 0.00025, 0.022, kDeg025});
  applyTolerances(getJoint(2), {kDeg5, kDeg01, 0.00025, 0.022, kDeg01});
  for (int i = 3; i < 6; ++i) applyTolerances(getJoint(i), {kDeg5, 0.00005, 0.00012, kDeg01});
}

// The new joints live in unique pointers until the check has passed, so a failure frees them and
// leaves the installed ones as they were. On success the old joints are deleted, which invalidates
// parameter pointers obtained earlier.
bool Vk::initFromTransforms(const calibUtil::vector<math::Transform3d>& transforms) {
  if (transforms.size < 6) return false;
  std::unique_ptr<joint> built[6];
  buildJoints(
      transforms,
      [](int k, const std::string& jointName_, const math::Transform3d& y) -> joint* {
        if (k == 1 || k == 2) return new jointRevoluteGordonDH2(jointName_, y, true);
        return new jointRevoluteSchillingDH(jointName_, y, k != 5);
      },
      built);
  math::Transform3d reference, rebuilt;
  if (!nineAngleCheck(transforms, built, reference, rebuilt)) {
    logLine("Initializing of robot parameters fault");
    logChain("new: ", rebuilt);
    // Prints the joints still installed, not the rejected ones.
    printSelected();
    logChain("original: ", reference);
    return false;
  }
  // The slots must be emptied first because setJoint asserts that they are null. release then
  // passes ownership to the robot, so that each joint is deleted once.
  deleteJoints();
  for (int k = 0; k < 6; ++k) setJoint(k, built[k].release());
  comm::calibLog() << comm::timeOfDay() << " " << "Initializing of robot parameter succeed" << "\n";
  // New joints replaced the old ones, so the tolerances set at construction are gone and must be
  // set again.
  setTolerances();
  return true;
}

// Builds from the stored dimensions rather than from the joints, so fitted values, selections and
// a geometry installed by initFromTransforms are not carried over.
robot* Vk::clone() const { return new Vk(getName(), getModel(), d1, a2, a3, d4, d5, d6); }

bool Vk::setDH(const DHParameterList& list) { return initFromTransforms(list.getTransforms()); }

// ---- BIRCH_KIN_A ----------------------------------------------------------------

BIRCH_KIN_A::BIRCH_KIN_A(const std::string& name_) : robot(name_, "BIRCH-KIN-A") {
  using D = BirchDimensions;
  setJoint(0, new jointRevoluteSchillingDH(jointName(0), 0.0, 0.0, D::d1, kHalfPi));
  setJoint(1, new jointRevoluteGordonDH(jointName(1), 0.0, D::a2, 0.0, 0.0));
  setJoint(2, new jointRevoluteGordonDH(jointName(2), 0.0, D::a3, 0.0, 0.0));
  setJoint(3, new jointRevoluteSchillingDH(jointName(3), 0.0, 0.0, D::d4, kHalfPi));
  setJoint(4, new jointRevoluteSchillingDH(jointName(4), 0.0, 0.0, D::d5, -kHalfPi));
  setJoint(5, new jointRevoluteSchillingDH(jointName(5), 0.0, 0.0, D::d6, 0.0));
}

// No class check is made on the source; it is enough that each of its joints has the expected
// type. The model text is fixed and not taken from the source.
BIRCH_KIN_A::BIRCH_KIN_A(const robot& source) : robot(source.getName(), "BIRCH-KIN-A") {
  setJoint(0, copyJoint<jointRevoluteSchillingDH>(source.getJoint(0)));
  setJoint(1, copyJoint<jointRevoluteGordonDH>(source.getJoint(1)));
  setJoint(2, copyJoint<jointRevoluteGordonDH>(source.getJoint(2)));
  setJoint(3, copyJoint<jointRevoluteSchillingDH>(source.getJoint(3)));
  setJoint(4, copyJoint<jointRevoluteSchillingDH>(source.getJoint(4)));
  setJoint(5, copyJoint<jointRevoluteSchillingDH>(source.getJoint(5)));
}

BIRCH_KIN_A::BIRCH_KIN_A(const BIRCH_KIN_A& source) : BIRCH_KIN_A(static_cast<const robot&>(source)) {}

bool BIRCH_KIN_A::initFromTransforms(const calibUtil::vector<math::Transform3d>& transforms) {
  if (transforms.size < 6) return false;
  std::unique_ptr<joint> built[6];
  buildJoints(
      transforms,
      [](int k, const std::string& jointName_, const math::Transform3d& y) -> joint* {
        if (k == 1 || k == 2) return new jointRevoluteGordonDH(jointName_, y);
        return new jointRevoluteSchillingDH(jointName_, y, k != 5);
      },
      built);

  comm::calibrationFileHandler& log = comm::calibLog();
  bool ok = true;
  math::Transform3d reference, rebuilt;
  // This check follows the chain joint by joint so that the log shows where the two start to
  // differ. Mismatches inside the inner loop are only logged; the comparison after it decides the
  // result.
  for (int k = 0; k <= 8; ++k) {
    const double theta = checkAngle(k);
    reference = math::Transform3d();
    rebuilt = math::Transform3d();
    for (uint32_t i = 0; i < transforms.size; ++i) {
      reference = reference * (rz(theta) * transforms.data[i]);
      // The reference has already taken this transform in, but there is no seventh joint to match
      // it. With seven transforms this line is logged once per angle, nine times in all.
      if (i > 5) {
        log << comm::timeOfDay() << " " << "\nERROR robot initializing test" << "\n";
        continue;
      }
      rebuilt = rebuilt * built[i]->transform(theta);
      // The residual has to be included here, because it has been moved into the next joint and
      // the chain up to joint i is incomplete without it.
      const math::Transform3d partial = rebuilt * built[i]->getResidual().transform(0.0);
      if (!transformsEqual(partial, reference)) {
        log << comm::timeOfDay() << " " << "\nERROR robot initializing[" << i << "]" << "\n";
        logChain("new: ", partial);
        logChain("original: ", reference);
      }
    }
    // The last joint's residual is left out here, so a remainder that the sixth joint cannot
    // express fails the check even if the partial chain matched.
    ok = transformsEqual(rebuilt, reference) && ok;
  }
  if (!ok) {
    logLine("\nInitializing of robot parameters fault");
    // Both chains come from the last angle, pi, even if the mismatch arose at an earlier one.
    logChain("new: ", rebuilt);
    logChain("original: ", reference);
    printSelected();
    return false;
  }
  deleteJoints();
  for (int k = 0; k < 6; ++k) setJoint(k, built[k].release());
  log << comm::timeOfDay() << " " << "\nInitializing of robot parameter succeed" << "\n";
  return true;
}

// The dimensions are constants of the model, so the name is all that a nominal copy needs.
robot* BIRCH_KIN_A::clone() const { return new BIRCH_KIN_A(getName()); }

bool BIRCH_KIN_A::setDH(const DHParameterList& list) { return initFromTransforms(list.getTransforms()); }

// ---- BIRCH_KIN_A2 ---------------------------------------------------------------

BIRCH_KIN_A2::BIRCH_KIN_A2(const std::string& name_) : robot(name_, "BIRCH-KIN-A") {
  using D = BirchDimensions;
  setJoint(0, new jointRevoluteSchillingDH(jointName(0), 0.0, 0.0, D::d1, kHalfPi));
  setJoint(1, new jointRevoluteGordonDH2(jointName(1), 0.0, 0.0, D::a2, 0.0, 0.0));
  setJoint(2, new jointRevoluteGordonDH2(jointName(2), 0.0, 0.0, D::a3, 0.0, 0.0));
  setJoint(3, new jointRevoluteSchillingDH(jointName(3), 0.0, 0.0, D::d4, kHalfPi));
  setJoint(4, new jointRevoluteSchillingDH(jointName(4), 0.0, 0.0, D::d5, -kHalfPi));
  // The last joint takes six values instead of four, and d6 goes in the last place.
  setJoint(5, new jointRevoluteRPY(jointName(5), 0.0, 0.0, 0.0, 0.0, 0.0, D::d6));
  setTolerances();
}

// Joints 1 and 2 start at index 1, so their first parameter keeps the tolerance it was built with.
// Joint 5 needs a six-entry list because of its different layout.
void BIRCH_KIN_A2::setTolerances() {
  applyTolerances(getJoint(0), {kDeg5, 0.00005, 0.0002, kDeg01});
  applyTolerances(getJoint(1), {kDeg5, kDeg01, 0.00025, 0.022, kDeg025}, 1);
  applyTolerances(getJoint(2), {kDeg5, kDeg01, 0.00025, 0.022, kDeg01}, 1);
  for (int i = 3; i < 5; ++i) applyTolerances(getJoint(i), {kDeg5, 0.00005, 0.00012, kDeg01});
  applyTolerances(getJoint(5), {kDeg5, kDeg01, kDeg01, 0.00005, 0.00005, 0.00012});
}

bool BIRCH_KIN_A2::initFromTransforms(const calibUtil::vector<math::Transform3d>& transforms) {
  if (transforms.size < 6) return false;
  std::unique_ptr<joint> built[6];
  buildJoints(
      transforms,
      [](int k, const std::string& jointName_, const math::Transform3d& y) -> joint* {
        if (k == 1 || k == 2) return new jointRevoluteGordonDH2(jointName_, y, true);
        if (k == 5) return new jointRevoluteRPY(jointName_, y);
        return new jointRevoluteSchillingDH(jointName_, y, true);
      },
      built);
  math::Transform3d reference, rebuilt;
  // As in Vk, nothing is installed until the nine angles agree, and a failure returns with the
  // previous joints still in place.
  if (!nineAngleCheck(transforms, built, reference, rebuilt)) {
    logLine("Initializing of robot parameters fault");
    logChain("new: ", rebuilt);
    printSelected();
    logChain("original: ", reference);
    return false;
  }
  deleteJoints();
  for (int k = 0; k < 6; ++k) setJoint(k, built[k].release());
  comm::calibLog() << comm::timeOfDay() << " " << "Initializing of robot parameter succeed" << "\n";
  // Must follow the installation, since it writes into the joints now held by the robot.
  setTolerances();
  return true;
}

robot* BIRCH_KIN_A2::clone() const { return new BIRCH_KIN_A2(getName()); }

}  // namespace kinematicsCalib
