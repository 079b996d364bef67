/*
 * Simulates two arms joined by a rigid tool, from link transforms up to joint samples and
 * trajectory files. The forward chains feed loopError, and dampedSolve varies one arm's joints
 * until that error vanishes. measure and closedPairsAround run through many poses, starting each
 * solve from the last solution found. Geometry changes affect later solves, while noise and
 * quantisation enter only in report, whose generator advances with each noisy value, so the order
 * of calls decides the noise.
 */
#include "platform/calibration_rig/CalibrationRig.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iomanip>

#include "math/Svd.h"

namespace calibrationRig {
namespace {

constexpr double kPi = 3.14159265358979323846;

math::Transform3d dh(double theta, double a, double d, double alpha) {
  const double ct = std::cos(theta), st = std::sin(theta), ca = std::cos(alpha), sa = std::sin(alpha);
  math::Transform3d t;
  t.rotation(0, 0) = ct;
  t.rotation(0, 1) = -st * ca;
  t.rotation(0, 2) = st * sa;
  t.rotation(1, 0) = st;
  t.rotation(1, 1) = ct * ca;
  t.rotation(1, 2) = -ct * sa;
  t.rotation(2, 0) = 0.0;
  t.rotation(2, 1) = sa;
  t.rotation(2, 2) = ca;
  t.translation[0] = a * ct;
  t.translation[1] = a * st;
  t.translation[2] = d;
  return t;
}

}  // namespace

math::Transform3d linkTransform(const dhLink& link, double q) {
  // Without a tilt the d and a parts fit into one DH matrix. With one, the link is split so that
  // the tilt acts after d and before a, turning the direction in which a is laid off.
  if (link.pitch == 0.0) return dh(link.theta + q, link.a, link.d, link.alpha);
  const double cp = std::cos(link.pitch), sp = std::sin(link.pitch);
  // Only the four elements of a rotation about y are set; the rest must come from an identity
  // default, as must the start value in forward.
  math::Transform3d tilt;
  tilt.rotation(0, 0) = cp;
  tilt.rotation(0, 2) = sp;
  tilt.rotation(2, 0) = -sp;
  tilt.rotation(2, 2) = cp;
  return dh(link.theta + q, 0.0, link.d, 0.0) * tilt * dh(0.0, link.a, 0.0, link.alpha);
}

math::Transform3d armChain::forward(const joints& q) const {
  math::Transform3d t;
  for (std::size_t i = 0; i < 6; ++i) t = t * linkTransform(links[i], q[i]);
  return t;
}

armChain birchNominal() {
  armChain c;
  c.links[0] = {0.0, 0.0, 0.089159, kPi / 2, 0.0};
  // Links 1 and 2 have alpha 0, which makes three successive joint axes parallel.
  c.links[1] = {0.0, -0.425, 0.0, 0.0, 0.0};
  c.links[2] = {0.0, -0.39225, 0.0, 0.0, 0.0};
  c.links[3] = {0.0, 0.0, 0.10915, kPi / 2, 0.0};
  c.links[4] = {0.0, 0.0, 0.09465, -kPi / 2, 0.0};
  c.links[5] = {0.0, 0.0, 0.0823, 0.0, 0.0};
  return c;
}

math::Transform3d twoLinkFrame(double theta1, double d1, double a, double alpha, double d2, double theta2) {
  // Here d2 comes before theta2, whereas dh takes theta first. For the rig's tcp this gives the
  // translation (-0.2, -0.04, 0.04).
  return dh(theta1, a, d1, alpha) * dh(theta2, 0.0, d2, 0.0);
}

rig::rig()
    : arm1(birchNominal()),
      arm2(birchNominal()),
      base(twoLinkFrame(-kPi / 2, -0.075, -0.25, -1.8325957145940461, 0.075, -kPi / 2)),
      tcp(twoLinkFrame(kPi, 0.04, 0.2, kPi / 2, -0.04, 0.0)) {}

void rig::injectJointOffsets(int arm, const joints& offsets) {
  armChain& c = arm == 1 ? arm1 : arm2;
  // Offsets add up over calls: injecting 0.01 twice leaves 0.02. Any arm number other than 1
  // selects arm 2.
  for (std::size_t i = 0; i < 6; ++i) c.links[i].theta += offsets[i];
}

void rig::perturbGeometry(int arm, double sigma, unsigned seed) {
  // A local generator keeps the geometry independent of the report noise. The draw order a, d,
  // alpha, link by link, is part of what a seed means; changing it changes every perturbed arm.
  // The distribution requires sigma above 0.
  std::mt19937 g(seed);
  std::normal_distribution<double> n(0.0, sigma);
  armChain& c = arm == 1 ? arm1 : arm2;
  for (dhLink& l : c.links) {
    l.a += n(g);
    l.d += n(g);
    l.alpha += n(g);
  }
}

void rig::setNoise(double sigma, unsigned seed) {
  noise = sigma;
  generator.seed(seed);
}

std::array<double, 6> rig::loopError(const joints& q1, const joints& q2) const {
  const math::Transform3d a = arm1.forward(q1) * tcp;
  const math::Transform3d b = base * arm2.forward(q2);
  std::array<double, 6> e{};
  for (int i = 0; i < 3; ++i) e[i] = a.translation[i] - b.translation[i];
  // The axial vector of the antisymmetric part of Ra Rb^T.
  math::Rotation3d m = a.rotation * b.rotation.transpose();
  // These three are the rotation axis times the sine of the angle, close to radians for small
  // errors: 0.1 rad about z gives e[5] = 0.0998.
  e[3] = 0.5 * (m(2, 1) - m(1, 2));
  e[4] = 0.5 * (m(0, 2) - m(2, 0));
  e[5] = 0.5 * (m(1, 0) - m(0, 1));
  return e;
}

double rig::closureResidual(const joints& q1, const joints& q2) const {
  const std::array<double, 6> e = loopError(q1, q2);
  double s = 0.0;
  // Metres and radians count alike: 0.003 m and 0.004 rad together give 0.005.
  for (double v : e) s += v * v;
  return std::sqrt(s);
}

namespace {

// Joint values that make error() vanish, by damped least squares from start.
bool dampedSolve(const std::function<std::array<double, 6>(const joints&)>& error, const joints& start,
                 joints& out) {
  joints q = start;
  constexpr double h = 1e-7;
  // Keeps jjt invertible where the arm is singular. It shortens the steps slightly but does not
  // move the solution, since a zero error still gives a zero step.
  constexpr double damping = 1e-8;
  constexpr double kMaxJointStep = 0.1;
  const auto residual = [&error](const joints& x) {
    double s = 0.0;
    for (double v : error(x)) s += v * v;
    return std::sqrt(s);
  };
  for (int iteration = 0; iteration < 200; ++iteration) {
    const std::array<double, 6> e = error(q);
    double norm = 0.0;
    for (double v : e) norm += v * v;
    // Tested before stepping, so a start that already closes the loop is returned unchanged. out
    // is written only on success.
    if (std::sqrt(norm) < 1e-13) {
      out = q;
      return true;
    }
    // J = d e / d q by central differences.
    math::Matrix6d j;
    for (std::size_t c = 0; c < 6; ++c) {
      joints plus = q, minus = q;
      plus[c] += h;
      minus[c] -= h;
      const std::array<double, 6> ep = error(plus);
      const std::array<double, 6> em = error(minus);
      for (std::size_t r = 0; r < 6; ++r) j(r, c) = (ep[r] - em[r]) / (2 * h);
    }
    // dq = J^T (J J^T + damping I)^+ e, stepping e to zero.
    math::Matrix6d jjt = j * j.transpose();
    for (std::size_t i = 0; i < 6; ++i) jjt(i, i) += damping;
    const math::Matrix6d inverse = math::pseudoInverse(jjt);
    math::Vector6d ev;
    for (std::size_t i = 0; i < 6; ++i) ev[i] = e[i];
    const math::Vector6d dq = j.transpose() * (inverse * ev);
    // A full step from far away can jump onto another branch of the
    // closure (an elbow or wrist flip, joints wound by many turns): no
    // joint moves by more than kMaxJointStep in one iteration.
    double largest = 0.0;
    for (std::size_t i = 0; i < 6; ++i) {
      // Checked per element because std::max would pass over a NaN in its second argument and let
      // it reach q.
      if (!std::isfinite(dq[i])) return false;
      largest = std::max(largest, std::fabs(dq[i]));
    }
    // All joints shrink by the same factor, which keeps the step's direction: a largest step of
    // 0.4 gives a scale of 0.25.
    const double scale = largest > kMaxJointStep ? kMaxJointStep / largest : 1.0;
    for (std::size_t i = 0; i < 6; ++i) q[i] -= scale * dq[i];
  }
  // After the last iteration a looser bound than the loop's 1e-13 applies, for solves that stall
  // at rounding level.
  if (residual(q) < 1e-11) {
    out = q;
    return true;
  }
  return false;
}

}  // namespace

bool rig::closeLoop(const joints& q1, const joints& q2start, joints& q2) const {
  return dampedSolve([this, &q1](const joints& q) { return loopError(q1, q); }, q2start, q2);
}

bool rig::closeLoopForRobot1(const joints& q2, const joints& q1start, joints& q1) const {
  return dampedSolve([this, &q2](const joints& q) { return loopError(q, q2); }, q1start, q1);
}

joints rig::report(const joints& q) {
  joints out = q;
  // The distribution needs a positive deviation even when noise is off; the 1.0 is then never
  // drawn from.
  std::normal_distribution<double> n(0.0, noise > 0.0 ? noise : 1.0);
  for (double& v : out) {
    if (noise > 0.0) v += n(generator);
    if (quantise) {
      // About 1.198e-5 rad. Rounding comes after the noise, so a reported value lies on the grid:
      // 1e-5 becomes one step, 5e-6 becomes 0.
      const double step = 2.0 * kPi / 524288.0;
      v = std::round(v / step) * step;
    }
  }
  return out;
}

std::vector<sample> rig::measure(const std::vector<joints>& q1s, const joints& q2start) {
  std::vector<sample> out;
  joints start = q2start;
  for (const joints& q1 : q1s) {
    joints q2{};
    if (!closeLoop(q1, start, q2)) continue;
    // The true solution is carried on, not the reported one, so noise does not disturb the next
    // solve. After a failure the last good solution stays. Skipped poses make the result shorter
    // than q1s, so indices need not match.
    start = q2;
    out.push_back({report(q1), report(q2)});
  }
  return out;
}

std::vector<joints> rig::configurationsAround(const joints& centre, double spread, std::size_t count, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-spread, spread);
  std::vector<joints> out;
  for (std::size_t k = 0; k < count; ++k) {
    joints q = centre;
    // Each offset is taken from centre, not from the previous pose, so the poses do not drift
    // away. A larger count with the same seed only appends poses.
    for (double& v : q) v += u(g);
    out.push_back(q);
  }
  return out;
}

std::vector<std::pair<joints, joints>> rig::closedPairsAround(const joints& centre, const joints& q2start,
                                                             double spread, std::size_t count, unsigned seed) const {
  std::vector<joints> q1s = {centre};
  // Twice the count leaves room for poses that do not close: for 10 pairs there are 21 candidates,
  // centre included.
  const std::vector<joints> more = configurationsAround(centre, spread, count * 2, seed);
  q1s.insert(q1s.end(), more.begin(), more.end());
  std::vector<std::pair<joints, joints>> pairs;
  joints start = q2start;
  for (const joints& q1 : q1s) {
    joints q2{};
    if (!closeLoop(q1, start, q2)) continue;
    pairs.emplace_back(q1, q2);
    start = q2;
    if (pairs.size() == count) break;
  }
  return pairs;
}

bool rig::writeTrajectoryFile(const std::string& path, const std::vector<std::pair<joints, joints>>& pairs,
                              bool withValues) {
  std::ofstream out(path, std::ios::out | std::ios::trunc);
  if (!out.is_open()) return false;
  // Seventeen significant digits let a double be read back exactly.
  out << std::setprecision(17);
  for (const auto& [q1, q2] : pairs) {
    out << "p[";
    for (std::size_t i = 0; i < 12; ++i) out << (i > 0 ? "," : "") << (i < 6 ? q1[i] : q2[i - 6]);
    out << "]\n";
    if (withValues) {
      const joints f1 = fValues(1), f2 = fValues(2);
      out << "f[";
      for (std::size_t i = 0; i < 12; ++i) out << (i > 0 ? "," : "") << (i < 6 ? f1[i] : f2[i - 6]);
      out << "]\n";
    }
  }
  // Closing flushes the buffer, so a failed final write shows up in the returned state.
  out.close();
  return static_cast<bool>(out);
}

joints rig::fValues(int arm) {
  // Arm 2 gets arm 1's values negated, which makes the two halves of an f record easy to tell
  // apart.
  const double s = arm == 1 ? 1.0 : -1.0;
  return {0.5 * s, 0.4 * s, 0.3 * s, 0.1 * s, 0.05 * s, 0.02 * s};
}

}  // namespace calibrationRig
