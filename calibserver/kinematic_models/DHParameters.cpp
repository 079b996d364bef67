/*
 * Converts chains of link transforms into Denavit-Hartenberg sets and compares such lists with
 * others. convertToDH splits each transform into a link and a leftover turn and shift along the
 * next axis, adds the leftover to the following set, then multiplies the list out and checks it
 * against the chain's product. nearestForm rewrites a list without moving the tool, and
 * departureFromNominal supplies the figures that departureRefusal judges. Lengths are in metres,
 * angles in radians.
 */
#include "calibserver/kinematic_models/DHParameters.h"

#include <cassert>
#include <algorithm>
#include <cmath>
#include <ostream>
#include <sstream>
#include <utility>

#include "calibserver/comm/CalibrationFileHandler.h"
#include "math/Geometry.h"
#include "math/VectorFunctions.h"

namespace kinematicsCalib {
namespace {

constexpr double kNonZero = 8.881784197001252e-15;        // 40 machine epsilons
constexpr double kResidualLimit = 1.1102230246251565e-15;  // 5 machine epsilons
constexpr double kParallel = 8.881784197001252e-16;        // 2^-50

bool within(double a, double b, double tolerance) { return std::fabs(a - b) <= tolerance; }

}  // namespace

math::Transform3d DHParameters::transform(double q) const { return dhTransform(theta + q, a, d, alpha); }

DHParameters DHParameters::operator+(const DHParameters& o) const {
  return DHParameters(theta + o.theta, a + o.a, d + o.d, alpha + o.alpha);
}

DHParameters DHParameters::operator-(const DHParameters& o) const {
  return DHParameters(theta - o.theta, a - o.a, d - o.d, alpha - o.alpha);
}

bool DHParameters::operator==(const DHParameters& o) const {
  return theta == o.theta && a == o.a && d == o.d && alpha == o.alpha;
}

bool DHParameters::isNonZero() const {
  return std::fabs(theta) > kNonZero || std::fabs(a) > kNonZero || std::fabs(d) > kNonZero ||
         std::fabs(alpha) > kNonZero;
}

std::ostream& DHParameters::print(std::ostream& os) const {
  os << "theta: " << theta << "\n";
  os << "a    : " << a << "\n";
  os << "d:     " << d << "\n";
  os << "alpha: " << alpha << "\n";
  return os;
}

DHParameters DHParameterList::get(int index) const {
  assert(index >= 0 && static_cast<std::size_t>(index) < sets.size());
  return sets[static_cast<std::size_t>(index)];
}

std::vector<double> DHParameterList::getTheta() const {
  std::vector<double> v;
  v.reserve(sets.size());
  for (const DHParameters& s : sets) v.push_back(s.theta);
  return v;
}

std::vector<double> DHParameterList::getA() const {
  std::vector<double> v;
  v.reserve(sets.size());
  for (const DHParameters& s : sets) v.push_back(s.a);
  return v;
}

std::vector<double> DHParameterList::getD() const {
  std::vector<double> v;
  v.reserve(sets.size());
  for (const DHParameters& s : sets) v.push_back(s.d);
  return v;
}

std::vector<double> DHParameterList::getAlpha() const {
  std::vector<double> v;
  v.reserve(sets.size());
  for (const DHParameters& s : sets) v.push_back(s.alpha);
  return v;
}

math::Transform3d DHParameterList::transform(const calibUtil::vector<double>& q) const {
  math::Transform3d t;
  // A list can be one set longer than the chain it came from, because convertToDH may append a
  // last residual; the missing joint angle then counts as 0.
  for (std::size_t i = 0; i < sets.size(); ++i) t = t * sets[i].transform(i < q.size ? q.data[i] : 0.0);
  return t;
}

calibUtil::vector<math::Transform3d> DHParameterList::getTransforms() const {
  calibUtil::vector<math::Transform3d> transforms(static_cast<uint32_t>(sets.size()));
  for (std::size_t i = 0; i < sets.size(); ++i) transforms.data[i] = sets[i].transform(0.0);
  return transforms;
}

math::Transform3d dhTransform(double theta, double a, double d, double alpha) {
  const double ct = std::cos(theta), st = std::sin(theta);
  const double ca = std::cos(alpha), sa = std::sin(alpha);
  // These are the rows of Rz(theta) * Rx(alpha). The shift a follows the x axis already turned by
  // theta: theta = pi/2 with a = 0.4 gives the translation (0, 0.4, d).
  const math::Rotation3d r(ct, -st * ca, st * sa,  //
                           st, ct * ca, -ct * sa,  //
                           0.0, sa, ca);
  return math::Transform3d(r, math::Vector3d(a * ct, a * st, d));
}

DHParameterList combineLastSets(const DHParameterList& list) {
  if (list.size() <= 6) return list;
  DHParameterList combined;
  for (int i = 0; i < 5; ++i) combined.add(list.get(i));
  // The sum keeps the tool pose when the sixth set only turns about and shifts along its z axis,
  // since the seventh then starts on that same axis: thetas of 0.3 and 0.1 become 0.4.
  combined.add(list.get(5) + list.get(6));
  return combined;
}

namespace {

DHPair transformToDH(const math::Transform3d& t, bool keepXPositive, double parallelBelow) {
  const math::Vector3d zAxis(0.0, 0.0, 1.0);
  const math::Vector3d origin;
  const math::Vector3d zT = t.rotation.getColumn(2);
  const math::Vector3d& tT = t.translation;

  math::Vector3d n = math::cross(zAxis, zT);
  // The negated >= makes a NaN norm count as parallel.
  const bool parallel = !(n.norm() >= parallelBelow);
  // c1 on T's axis, c2 on the input z axis; for parallel axes T's origin and
  // its projection onto the input axis (what the closest points give for
  // axes parallel by their own test).
  const auto [c1, c2] = parallel ? std::pair<math::Vector3d, math::Vector3d>(tT, math::Vector3d(0.0, 0.0, tT[2]))
                                 : math::closestPointsOfLines(tT, zT, origin, zAxis);
  const math::Vector3d dist = c1 - c2;

  // The cross product gives no usable direction for parallel axes, so x follows the offset between
  // them. When the axes coincide there is no offset either, and T's own x axis is taken.
  if (parallel) n = dist.norm() >= kParallel ? dist : t.rotation.getColumn(0);
  // Reversing n keeps theta within -pi/2 to pi/2 and moves the reversal into the sign of a. A pure
  // shift of (-0.4, 0, 0.1) gives theta 0 and a = -0.4; without the flag it gives theta pi, a =
  // 0.4 and a residual that turns back by pi.
  if (keepXPositive && n[0] < 0.0) n = -n;

  DHPair result;
  DHParameters& link = result.link;
  link.theta = std::atan2(n[1], n[0]);
  const double length = dist.norm();
  // dist lies along the new x axis, so its norm is the size of a and the projection decides only
  // the sign.
  link.a = (dist[0] * std::cos(link.theta) + dist[1] * std::sin(link.theta) >= 0.0) ? length : -length;
  link.d = c2[2];

  // With the link undone at alpha 0, T's z axis reads (0, -sin(alpha), cos(alpha)). For axes held
  // as parallel a tilt can remain in the x component, which the link does not record.
  const math::Transform3d r1 = dhTransform(link.theta, link.a, link.d, 0.0).inverse() * t;
  const math::Vector3d z1 = r1.rotation.getColumn(2);
  link.alpha = std::atan2(-z1[1], z1[2]);

  // This needs the final alpha: only with the whole link undone is the rest a turn about and a
  // shift along z.
  const math::Transform3d r2 = link.transform(0.0).inverse() * t;
  const math::Vector3d x2 = r2.rotation.getColumn(0);
  result.residual = DHParameters(std::atan2(x2[1], x2[0]), 0.0, r2.translation[2], 0.0);
  return result;
}

// The list of the chain with axes nearer parallel than parallelBelow taken
// as parallel; `held` tells whether any pair was nearly but not exactly
// parallel.
DHParameterList chainToDH(const std::vector<math::Transform3d>& chain, double parallelBelow, bool& held) {
  DHParameterList list;
  DHParameters carry;
  held = false;
  for (const math::Transform3d& t : chain) {
    // The norm is the sine of the angle between the axes, so axes pointing opposite ways count as
    // parallel too.
    const double skew = math::cross(math::Vector3d(0.0, 0.0, 1.0), t.rotation.getColumn(2)).norm();
    if (skew >= kParallel && skew < parallelBelow) held = true;
    const DHPair pair = transformToDH(t, true, parallelBelow);
    // Adding equals multiplying here, because the carry has a = alpha = 0 and acts on this link's
    // input z axis: a carry of theta 0.1, d 0.02 before a link of theta 0.3, d 0.1 gives 0.4 and
    // 0.12.
    list.add(carry + pair.link);
    carry = pair.residual;
  }
  if (std::fabs(carry.d) > kResidualLimit || std::fabs(carry.theta) > kResidualLimit) list.add(carry);
  return list;
}

}  // namespace

DHPair transformToDH(const math::Transform3d& t, bool keepXPositive) {
  return transformToDH(t, keepXPositive, kParallel);
}

DHParameterList convertToDH(const std::vector<math::Transform3d>& chain) {
  math::Transform3d product;
  for (const math::Transform3d& t : chain) product = product * t;
  const calibUtil::vector<double> zeros(static_cast<uint32_t>(chain.size()));
  bool held = false;
  // Take one link shifted 0.4 m along x. A tilt of 0.005 rad about x goes wholly into alpha and
  // passes. The same tilt about y is left out, so a rotation component is off by 0.005, above
  // 1e-3, and the second attempt uses the true crossing of the axes, 80 m along them.
  DHParameterList list = chainToDH(chain, kNominallyParallel, held);
  bool equal = held ? transformsEqual(list.transform(zeros), product, kHeldParallelRotation, kHeldParallelTranslation)
                    : transformsEqual(list.transform(zeros), product);
  if (!equal) {
    // With kParallel as the limit no pair can be held, so the strict comparison applies.
    list = chainToDH(chain, kParallel, held);
    equal = transformsEqual(list.transform(zeros), product);
  }

  comm::calibrationFileHandler& log = comm::calibLog();
  log << comm::timeOfDay() << " ";
  if (equal) {
    log.logToFile("DH conversion succeeded[");
    log.logToFile(std::to_string(list.size()));
    log.logToFile("]");
    log.logToFile("\n");
  } else {
    log << "DH conversion Failed[" << list.size() << "]" << "\n";
  }
  return list;
}

DHParameterList convertToDH(const calibUtil::vector<math::Transform3d>& chain) {
  return convertToDH(std::vector<math::Transform3d>(chain.data, chain.data + chain.size));
}

bool transformsEqual(const math::Transform3d& a, const math::Transform3d& b) {
  return transformsEqual(a, b, 1e-10, 1e-5);
}

bool transformsEqual(const math::Transform3d& a, const math::Transform3d& b, double rotationTolerance,
                     double translationTolerance) {
  for (std::size_t c = 0; c < 3; ++c)
    for (std::size_t r = 0; r < 3; ++r)
      if (!within(a.rotation(r, c), b.rotation(r, c), rotationTolerance)) return false;
  for (std::size_t i = 0; i < 3; ++i)
    if (!within(a.translation[i], b.translation[i], translationTolerance)) return false;
  return true;
}

DHParameterList nearestForm(const DHParameterList& list, const DHParameterList& reference) {
  const int n = list.size();
  // The size test also keeps n - 1 from going negative in the shift that counts the forms.
  if (n != reference.size() || n == 0) return list;
  // remainder gives at most half a turn either way: 6.2 near 0 becomes 6.2 - 2 pi, about -0.083.
  auto onCircle = [](double angle, double near) { return near + std::remainder(angle - near, 2.0 * M_PI); };
  // The form with frames of set bits turned; the last frame is the tool's.
  auto form = [&](unsigned turned) {
    DHParameterList out;
    for (int i = 0; i < n; ++i) {
      DHParameters p = list.get(i);
      const bool mine = i < n - 1 && ((turned >> i) & 1u);
      const bool before = i > 0 && ((turned >> (i - 1)) & 1u);
      if (mine) {
        p.a = -p.a;
        p.alpha = -p.alpha;
        p.theta += M_PI;
      }
      // When this frame and the one before are both turned, the two half turns cancel and theta
      // stays as it was.
      if (before) p.theta -= M_PI;
      const DHParameters r = reference.get(i);
      p.theta = onCircle(p.theta, r.theta);
      p.alpha = onCircle(p.alpha, r.alpha);
      out.add(p);
    }
    return out;
  };
  auto distance = [&](const DHParameterList& candidate) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
      const DHParameters p = candidate.get(i), r = reference.get(i);
      // Metres and radians weigh the same: an angle off by pi outweighs an a of 0.4 with the wrong
      // sign, which adds 0.8.
      sum += std::fabs(p.a - r.a) + std::fabs(p.d - r.d) + std::fabs(p.alpha - r.alpha) + std::fabs(p.theta - r.theta);
    }
    return sum;
  };
  // Six joints have 32 forms; a longer list keeps the 2^10 limit.
  const unsigned forms = 1u << std::min(n - 1, 10);
  DHParameterList best = form(0);
  double nearest = distance(best);
  for (unsigned turned = 1; turned < forms; ++turned) {
    const DHParameterList candidate = form(turned);
    const double d = distance(candidate);
    // Strictly less, so the earlier form wins a tie, and form 0 stays when the distances are NaN.
    if (d < nearest) {
      nearest = d;
      best = candidate;
    }
  }
  return best;
}

namespace {

// The larger of the two; a NaN wins.
double largerOf(double largest, double value) { return std::isnan(value) ? value : std::max(largest, value); }

}  // namespace

DHDeparture departureFromNominal(const DHParameterList& list, const DHParameterList& nominal) {
  DHDeparture d;
  if (list.size() != nominal.size()) return {HUGE_VAL, HUGE_VAL, HUGE_VAL};
  for (int i = 0; i < list.size(); ++i) {
    const DHParameters g = list.get(i), n = nominal.get(i);
    // The running figure goes first because std::max returns its first argument when the
    // comparison is false, so a NaN found once survives the later sets.
    d.lengths = largerOf(largerOf(d.lengths, std::fabs(g.a - n.a)), std::fabs(g.d - n.d));
    d.alpha = largerOf(d.alpha, std::fabs(std::remainder(g.alpha - n.alpha, 2.0 * M_PI)));
    // Theta is measured from zero and not wrapped, as its bound applies to the angle itself and
    // not to a change.
    d.theta = largerOf(d.theta, std::fabs(g.theta));
  }
  return d;
}

std::string departureRefusal(const std::string& arm, const DHDeparture& departure) {
  std::ostringstream why;
  // The negated <= turns a NaN figure into a refusal. A length departure of 0.012 is printed as 12
  // mm against the 10 mm allowed.
  if (!(departure.lengths <= kNearNominalLength) || !(departure.alpha <= kNearNominalAlpha)) {
    why << "The DH values for " << arm << " are " << departure.lengths * 1000 << " mm (a, d) and " << departure.alpha
        << " rad (alpha) from the nominal ones, more than the " << kNearNominalLength * 1000 << " mm and "
        << kNearNominalAlpha << " rad a calibration corrects an arm by.\n";
  }
  if (!(departure.theta <= kControllerAngleBound)) {
    why << "A joint offset (theta) for " << arm << " is " << departure.theta << " rad, beyond the "
        << kControllerAngleBound << " rad a controller takes.\n";
  }
  return why.str();
}

}  // namespace kinematicsCalib
