#include "platform/calibration_rig/PlateProbe.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "math/Quaternion.h"

namespace calibrationRig {
namespace {

constexpr double kPi = 3.14159265358979323846;

double* field(dhLink& link, const char* name) {
  if (std::strcmp(name, "theta") == 0) return &link.theta;
  if (std::strcmp(name, "a") == 0) return &link.a;
  if (std::strcmp(name, "d") == 0) return &link.d;
  if (std::strcmp(name, "pitch") == 0) return &link.pitch;
  return &link.alpha;
}

// Position difference and the axial vector of the antisymmetric part of
// Ra Rb^T.
std::array<double, 6> poseError(const math::Transform3d& a, const math::Transform3d& b) {
  std::array<double, 6> e{};
  for (std::size_t i = 0; i < 3; ++i) e[i] = a.translation[i] - b.translation[i];
  const math::Rotation3d m = a.rotation * b.rotation.transpose();
  e[3] = 0.5 * (m(2, 1) - m(1, 2));
  e[4] = 0.5 * (m(0, 2) - m(2, 0));
  e[5] = 0.5 * (m(1, 0) - m(0, 1));
  return e;
}

// The axial vector also vanishes for rotations by pi: a solution counts
// only when the two rotations agree element by element.
bool sameRotation(const math::Transform3d& a, const math::Transform3d& b) {
  for (std::size_t r = 0; r < 3; ++r) {
    for (std::size_t c = 0; c < 3; ++c) {
      if (!(std::fabs(a.rotation(r, c) - b.rotation(r, c)) < 1e-9)) return false;
    }
  }
  return true;
}

double norm(const std::array<double, 6>& e) {
  double s = 0.0;
  for (double v : e) s += v * v;
  return std::sqrt(s);
}

// Solves j x = e in place (Gaussian elimination with partial pivoting);
// false for a singular j.
bool solveLinear(std::array<std::array<double, 6>, 6>& j, std::array<double, 6>& e) {
  for (std::size_t c = 0; c < 6; ++c) {
    std::size_t pivot = c;
    for (std::size_t r = c + 1; r < 6; ++r) {
      if (std::fabs(j[r][c]) > std::fabs(j[pivot][c])) pivot = r;
    }
    if (!(std::fabs(j[pivot][c]) > 1e-12)) return false;
    std::swap(j[c], j[pivot]);
    std::swap(e[c], e[pivot]);
    for (std::size_t r = c + 1; r < 6; ++r) {
      const double f = j[r][c] / j[c][c];
      for (std::size_t k = c; k < 6; ++k) j[r][k] -= f * j[c][k];
      e[r] -= f * e[c];
    }
  }
  for (std::size_t c = 6; c-- > 0;) {
    for (std::size_t k = c + 1; k < 6; ++k) e[c] -= j[c][k] * e[k];
    e[c] /= j[c][c];
  }
  return true;
}

}  // namespace

plateProbe::plateProbe(double noiseSigma, unsigned seed, const std::vector<dhDeviation>& extra)
    : arm(birchNominal()), noise(noiseSigma), random(seed) {
  for (const std::vector<dhDeviation>* list : {&deviations(), &extra}) {
    for (const dhDeviation& d : *list) *field(arm.links[static_cast<std::size_t>(d.joint)], d.name) += d.delta;
  }
  // The plates lie below the arm's base, each touched from base angles over
  // more than half a turn.
  const double x[3] = {0.04, -0.05, 0.01}, y[3] = {0.02, 0.03, -0.05}, z[3] = {-0.44, -0.46, -0.45};
  for (int k = 0; k < 3; ++k) {
    const math::Rotation3d r = math::rpyToRotationMatrix(0.01 * (k + 1), -0.012 * k, 0.2 * k - 0.1);
    plates.emplace_back(r, math::Vector3d(x[k], y[k], z[k]));
  }
}

const std::vector<dhDeviation>& plateProbe::deviations() {
  static const std::vector<dhDeviation> d = {{1, "theta", 0.002}, {1, "a", 0.001}, {2, "a", -0.0008}, {3, "theta", 0.0015}};
  return d;
}

bool plateProbe::solve(const math::Transform3d& flange, const joints& start, joints& q) const {
  joints x = start;
  constexpr double h = 1e-7;
  for (int iteration = 0; iteration < 50; ++iteration) {
    std::array<double, 6> e = poseError(arm.forward(x), flange);
    if (norm(e) < 1e-13) {
      if (!sameRotation(arm.forward(x), flange)) return false;
      q = x;
      return true;
    }
    std::array<std::array<double, 6>, 6> j{};
    for (std::size_t c = 0; c < 6; ++c) {
      joints plus = x, minus = x;
      plus[c] += h;
      minus[c] -= h;
      const std::array<double, 6> ep = poseError(arm.forward(plus), flange);
      const std::array<double, 6> em = poseError(arm.forward(minus), flange);
      for (std::size_t r = 0; r < 6; ++r) j[r][c] = (ep[r] - em[r]) / (2 * h);
    }
    if (!solveLinear(j, e)) return false;
    for (std::size_t i = 0; i < 6; ++i) {
      // A step of more than a radian leaves the start's branch: clamp it.
      const double step = std::max(-0.5, std::min(0.5, e[i]));
      if (!std::isfinite(step)) return false;
      x[i] -= step;
    }
  }
  if (norm(poseError(arm.forward(x), flange)) < 1e-12 && sameRotation(arm.forward(x), flange)) {
    q = x;
    return true;
  }
  return false;
}

bool plateProbe::touch(int k, double baseAngle, double phi, plateTouch& t) {
  const math::Transform3d& plate = plates[static_cast<std::size_t>(k)];
  t.world = plate * math::Vector3d(t.relative[0], t.relative[1], t.relative[2]);
  // The flange: its z axis against the plate normal, turned by phi about it.
  const math::Rotation3d rf =
      plate.rotation.transpose() * math::rpyToRotationMatrix(kPi, 0.0, 0.0) * math::rpyToRotationMatrix(0, 0, phi);
  const math::Transform3d target(rf, t.world - rf * tcp);
  // The last solution first (touches come in small steps), then a coarse
  // set of starts around the base angle.
  std::vector<joints> starts;
  if (haveLast) starts.push_back(lastSolution);
  for (double q0 : {baseAngle, baseAngle - 0.6, baseAngle + 0.6}) {
    starts.push_back({q0, -3.2, -2.3, 3.8, -1.5707963, -0.7});
    starts.push_back({q0, -3.6, -2.38, -1.88, -1.5707963, 0.7});
    starts.push_back({q0, -3.15, 4.03, -2.45, -1.5707963, -0.76});
  }
  for (double q1 : {-3.3, -2.6, -1.6, -0.6, 0.6, 1.6}) {
    for (double q2 : {-2.4, -1.2, 0.0, 1.2, 2.4}) {
      for (double q4 : {-1.5707963, 1.5707963}) starts.push_back({baseAngle, q1, q2, 0.0, q4, 0.0});
    }
  }
  joints q{};
  for (const joints& s : starts) {
    if (!solve(target, s, q)) continue;
    lastSolution = q;
    haveLast = true;
    std::normal_distribution<double> gauss(0.0, noise > 0.0 ? noise : 1.0);
    for (std::size_t i = 0; i < 6; ++i) t.q[i] = q[i] + (noise > 0.0 ? gauss(random) : 0.0);
    return true;
  }
  return false;
}

std::vector<plateTouch> plateProbe::touches(int perPlate) {
  std::vector<plateTouch> out;
  int id = 100;
  const int span = std::max(1, perPlate - 1);
  for (int k = 0; k < static_cast<int>(plates.size()); ++k) {
    haveLast = false;
    for (int n = 0; n < perPlate; ++n) {
      const double f = static_cast<double>(n) / span;
      plateTouch t;
      t.plate = k;
      t.relative = {-0.06 + 0.12 * ((n * 7) % perPlate) / span, -0.05 + 0.10 * ((n * 3) % perPlate) / span, 0.0};
      // The tool sticks out sideways from the flange, so the arm (whose
      // wrist stands off its base axis) reaches below its base; turning the
      // flange about its axis over 3.6 rad turns the base about as far.
      const double phi = 0.6 + 3.6 * f + 0.05 * k;
      if (!touch(k, 4.0 - phi, phi, t)) continue;
      t.id = id++;
      out.push_back(t);
    }
  }
  return out;
}

}  // namespace calibrationRig
