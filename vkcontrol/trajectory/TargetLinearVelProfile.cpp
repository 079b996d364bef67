/*
 * An init call stores both speed vectors, fixes the shared ramp time T_ and hands over to
 * initJointSpace, which derives the accelerations and the ramp's displacement d_. The getters
 * switch at T_ from the ramp formula to constant target speed. rotationBetween uses getVel and
 * getAcc to integrate the angular part into a rotation.
 */
#include "vkcontrol/trajectory/TargetLinearVelProfile.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "math/VectorFunctions.h"

namespace trajectory {

void TargetLinearVelProfile::clear() {
  vs_ = a_ = d_ = vt_ = math::Vector6d();
  T_ = 0.0;
}

void TargetLinearVelProfile::initJoint(double A, const math::Vector6d& vs, const math::Vector6d& vt) {
  vs_ = vs;
  vt_ = vt;
  const math::Vector6d delta = vt - vs;
  double maxDelta = 0.0;
  for (double x : delta) maxDelta = std::max(maxDelta, std::fabs(x));
  // The axis with the largest change sets the time and the others accelerate less: changes of 0.6
  // and 0.2 with A = 2 give 0.3 s and accelerations of 2 and 0.667.
  T_ = A != 0.0 ? maxDelta / std::fabs(A) : 0.0;
  initJointSpace(delta);
}

void TargetLinearVelProfile::initTool(double AL, double AR, const math::Vector6d& vs, const math::Vector6d& vt) {
  vs_ = vs;
  vt_ = vt;
  const math::Vector6d delta = vt - vs;
  const double normL = std::sqrt(delta[0] * delta[0] + delta[1] * delta[1] + delta[2] * delta[2]);
  const double normR = std::sqrt(delta[3] * delta[3] + delta[4] * delta[4] + delta[5] * delta[5]);
  const double tL = AL > 0.0 ? normL / std::fabs(AL) : 0.0;
  const double tR = AR > 0.0 ? normR / std::fabs(AR) : 0.0;
  // If only one part has a positive acceleration, its ramp counts only when the other part's speed
  // does not change; otherwise T_ is 0 and both switch at once.
  if (AL > 0.0 && AR > 0.0)
    T_ = std::max(tL, tR);
  else if (AL > 0.0)
    T_ = normR == 0.0 ? tL : 0.0;
  else if (AR > 0.0)
    T_ = normL == 0.0 ? tR : 0.0;
  else
    T_ = 0.0;
  initJointSpace(delta);
}

void TargetLinearVelProfile::initJointSpace(const math::Vector6d& delta) {
  if (T_ != 0.0) {
    a_ = delta / T_;
    if (T_ < 0.0) throw std::out_of_range("TargetLinearVelProfile::initJointSpace - profile acc time is < 0");
  } else {
    // No ramp: the speeds switch to the targets at once. (Setting the
    // targets back to the start speeds would keep the axes at their old
    // speeds for ever.)
    a_ = math::Vector6d();
    vs_ = vt_;
  }
  // Displacement at the end of the ramp, from which getPos continues; 0 without a ramp.
  d_ = vs_ * T_ + a_ * (0.5 * T_ * T_);
}

math::Vector6d TargetLinearVelProfile::getPos(double t) const {
  if (t < 0.0) throw std::out_of_range("TargetLinearVelProfile::getPos - t < 0");
  if (t < T_) return vs_ * t + a_ * (0.5 * t * t);
  return d_ + vt_ * (t - T_);
}

math::Vector6d TargetLinearVelProfile::getVel(double t) const {
  if (t < 0.0) throw std::out_of_range("TargetLinearVelProfile::getVel - t < 0");
  if (t < T_) return vs_ + a_ * t;
  return vt_;
}

math::Vector6d TargetLinearVelProfile::getAcc(double t) const {
  if (t < 0.0) throw std::out_of_range("TargetLinearVelProfile::getAcc - t < 0");
  if (t < T_) return a_;
  return math::Vector6d();
}

math::Rotation3d TargetLinearVelProfile::rotationBetween(double t0, double t1) const {
  // The negated comparisons also reject NaN.
  if (!(t0 >= 0.0) || !(t1 >= t0)) throw std::out_of_range("TargetLinearVelProfile::rotationBetween - t0 < 0 or t1 < t0");
  math::Rotation3d turned = math::Rotation3d::identity();
  // A piece on which the angular speed w(t) = wm + k (t - mid) is linear, in
  // steps of at most kTurnStep: Omega = h wm - h^3 / 12 (wm x k) for
  // dR/dt = [w] R.
  const auto piece = [&](double from, double to) {
    // An empty piece would give zero steps and a division by zero in h.
    if (!(to > from)) return;
    const double steps = std::ceil((to - from) / kTurnStep);
    const double h = (to - from) / steps;
    for (double i = 0.0; i < steps; i += 1.0) {
      // The midpoint gives the mean speed of the step and keeps the sample off the change at T_.
      const double mid = from + (i + 0.5) * h;
      const math::Vector6d w = getVel(mid);
      const math::Vector6d k = getAcc(mid);
      const math::Vector3d wm(w[3], w[4], w[5]);
      const math::Vector3d km(k[3], k[4], k[5]);
      const math::Vector3d omega = wm * h - math::cross(wm, km) * (h * h * h / 12.0);
      // Later turns multiply from the left, as dR/dt = [w] R requires.
      turned = math::rotationVectorToMatrix(omega) * turned;
    }
  };
  // Splitting at T_ keeps the angular acceleration constant within each piece.
  if (t0 < T_ && t1 > T_) {
    piece(t0, T_);
    piece(T_, t1);
  } else {
    piece(t0, t1);
  }
  return turned;
}

}  // namespace trajectory
