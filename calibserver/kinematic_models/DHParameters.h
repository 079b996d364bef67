#pragma once
// Denavit-Hartenberg link sets, the transform of one link, the split of an
// arbitrary link transform into a DH link plus a residual (a rotation about
// and a shift along the next joint axis), the conversion of a chain of link
// transforms into a DH list with a self-check, and the transform comparison
// that the self-checks use.
//
// A DH link (theta, a, d, alpha) is Rz(theta) * Tz(d) * Tx(a) * Rx(alpha).

#include <iosfwd>
#include <string>
#include <vector>

#include "calibserver/dual_robot_sequence/CalibVector.h"
#include "math/Transform3d.h"

namespace kinematicsCalib {

class DHParameters {
 public:
  DHParameters() = default;
  DHParameters(double theta_, double a_, double d_, double alpha_) : theta(theta_), a(a_), d(d_), alpha(alpha_) {}

  // The link at joint angle q: dhTransform(theta + q, a, d, alpha).
  math::Transform3d transform(double q) const;

  DHParameters operator+(const DHParameters& o) const;
  DHParameters operator-(const DHParameters& o) const;
  // Exact comparison of all four values (a NaN makes them unequal).
  bool operator==(const DHParameters& o) const;
  bool operator!=(const DHParameters& o) const { return !(*this == o); }
  // Some value has a magnitude above 40 machine epsilons.
  bool isNonZero() const;
  // "theta: ", "a    : ", "d:     ", "alpha: ", each value and a line end.
  std::ostream& print(std::ostream& os) const;

  double theta = 0.0;
  double a = 0.0;
  double d = 0.0;
  double alpha = 0.0;
};

// The result of transformToDH: the link and the residual (theta, 0, d, 0).
struct DHPair {
  DHParameters link;
  DHParameters residual;
};

class DHParameterList {
 public:
  DHParameterList() = default;

  void add(const DHParameters& set) { sets.push_back(set); }
  void add(double theta, double a, double d, double alpha) { sets.emplace_back(theta, a, d, alpha); }
  // The index must be below size() (asserted in debug builds).
  DHParameters get(int index) const;
  int size() const { return static_cast<int>(sets.size()); }

  std::vector<double> getTheta() const;
  std::vector<double> getA() const;
  std::vector<double> getD() const;
  std::vector<double> getAlpha() const;

  // The product in list order of every set's link at q[i] (0 where q has no
  // element i); the identity for an empty list.
  math::Transform3d transform(const calibUtil::vector<double>& q) const;
  math::Transform3d forwardKinematics(const calibUtil::vector<double>& q) const { return transform(q); }
  // Every set's link at angle 0, in list order.
  calibUtil::vector<math::Transform3d> getTransforms() const;

 private:
  std::vector<DHParameters> sets;
};

math::Transform3d dhTransform(double theta, double a, double d, double alpha);

// A list of more than six sets as six: sets 1 to 5 and the element-wise sum
// of the sixth and seventh (exact when the sixth has a = alpha = 0); any
// further sets are dropped. Six sets or fewer come back unchanged.
DHParameterList combineLastSets(const DHParameterList& list);

// Splits T (from one joint frame to the next) into the DH link between the
// input z axis and T's z axis and the residual along T's z axis, so that
// T = dhTransform(link) * dhTransform(residual). With keepXPositive the
// common normal is turned to a non-negative x component.
DHPair transformToDH(const math::Transform3d& t, bool keepXPositive);

// One DH set per link transform, each residual carried into the next set, a
// last residual above 5 machine epsilons as one more set; checked against
// the product of the chain and logged either way ("DH conversion
// succeeded[n]" to the file only, "DH conversion Failed[n]" also echoed).
// The list is returned in both cases.
//
// Two joint axes within kNominallyParallel of each other (the shoulder,
// elbow and wrist-1 axes of an arm whose links are parallel by design) are
// taken as parallel: the link's normal starts at the height of the next
// frame's origin, as for parallel axes, not at the true common normal, which
// for axes skewed by a hair's breadth lies metres to kilometres along them
// (for a skew delta an in-plane tilt eta moves it by a * eta / delta^2), a
// place no fit determines and no controller can move with. What the held
// link leaves out is the pair's tilt within their common plane, which the
// closed loop of a calibration hardly determines; such a list is checked
// with the tolerances kHeldParallelRotation and kHeldParallelTranslation
// (that tilt at a metre's reach), and what the arm then
// does with it is for the caller to judge (the calibration closes its loop
// with the list as sent). When it does not pass, the exact common normals
// are used and checked with the usual tolerance.
DHParameterList convertToDH(const std::vector<math::Transform3d>& chain);
DHParameterList convertToDH(const calibUtil::vector<math::Transform3d>& chain);

// Axes this near parallel (rad) are held as parallel by convertToDH: a
// calibration turns an axis by millidegrees, not by a hundredth of a radian.
constexpr double kNominallyParallel = 0.01;
// The rotation tolerance of a list with held parallel axes (rad).
constexpr double kHeldParallelRotation = 1e-3;
// The translation tolerance of such a list (m).
constexpr double kHeldParallelTranslation = kHeldParallelRotation * 1.0;

// Column by column every rotation component within 1e-10, then every
// translation component within 1e-5; a difference equal to the tolerance
// passes, a NaN difference fails.
bool transformsEqual(const math::Transform3d& a, const math::Transform3d& b);
// The same with the rotation components within rotationTolerance and the
// translation components within translationTolerance.
bool transformsEqual(const math::Transform3d& a, const math::Transform3d& b, double rotationTolerance,
                     double translationTolerance);

// The list of the same arm written as near `reference` (the controller's
// own list) as the arm allows. A chain's DH values are not unique: the x
// axis of every frame but the last may point either way along the common
// normal (turning frame i by pi about its z axis negates a_i and alpha_i,
// adds pi to theta_i and takes pi from theta_i+1), and theta and alpha are
// angles, the same a turn apart. Of those forms the one whose values lie
// nearest the reference's, each angle on the circle, is returned, with its
// angles written within half a turn of the reference's. The tool pose at
// every joint set is the same as the list's (to rounding). A list of
// another size than the reference comes back unchanged.
DHParameterList nearestForm(const DHParameterList& list, const DHParameterList& reference);

// How far a DH list that a calibration sends lies from the arm's nominal
// list: the largest change of a or d (m) and of alpha (rad, on the circle),
// and the largest magnitude of theta (rad). NaN values make the figures NaN,
// a list of another size makes them infinite.
struct DHDeparture {
  double lengths = 0.0;
  double alpha = 0.0;
  double theta = 0.0;
};
DHDeparture departureFromNominal(const DHParameterList& list, const DHParameterList& nominal);

// A calibration corrects an arm's a and d by millimetres and its twists by
// millidegrees: a list farther off is not the arm the measurements saw.
constexpr double kNearNominalLength = 0.010;
constexpr double kNearNominalAlpha = 0.01;
// A joint's zero offset is another matter: a fit finds it at any size (an
// angle, the same on the circle, so never more than pi from the nominal
// one), and an ordinary arm's offsets run to degrees. What bounds theta is
// the controller, which takes a DH angle up to two turns either way.
constexpr double kControllerAngleBound = 4.0 * 3.14159265358979323846;

// Why the list of `arm` is not sent, one line each ("\n"-ended) for a, d and
// alpha beyond their bounds and for theta beyond the controller's; empty
// when it is within them.
std::string departureRefusal(const std::string& arm, const DHDeparture& departure);

}  // namespace kinematicsCalib
