/*
 * Smooths a measured wrench into joint torques, and separately scales six per-axis values by
 * payload and speed. In the first class update() stores the sample that both getters read, so it
 * comes first in a cycle; it also learns a slow wrench bias and moves the two counters that weight
 * the torque output. Each getter call advances its own filter by one step. The second class parks
 * requested settings until applyPending() hands them to its setters.
 */
#include "driverH5/safety/checks/FreedriveParameters.h"

#include <algorithm>
#include <cmath>

#include "math/Transform3d.h"
#include "vkcontrol/kinematics/Kinematics.h"

namespace motion_control {

namespace {

using math::Vector3d;
using math::Vector6d;

// abs(x_i) - bound_i > 1e-15 for some component.
bool exceeds(const Vector6d& x, const Vector6d& bounds) {
  for (int i = 0; i < 6; ++i) {
    if (std::fabs(x[i]) - bounds[i] > 1e-15) return true;
  }
  return false;
}

// The force and the moment half rotated separately.
Vector6d rotate(const math::Rotation3d& r, const Vector6d& w) {
  Vector6d out;
  out.setTranslation(r * w.getTranslation());
  out.setRotation(r * w.getRotation());
  return out;
}

Vector6d rotateBack(const math::Rotation3d& r, const Vector6d& w) { return rotate(r.transpose(), w); }

// Force components 0 to 2 clamped to +-force, moments to +-moment.
double clampComponent(int i, double x, double force, double moment) {
  const double b = i < 3 ? force : moment;
  return std::clamp(x, -b, b);
}

// f (n - band) / n when band < n, else 0.
Vector3d deadBand(const Vector3d& f, double band) {
  const double n = f.norm();
  // Shortens the vector without turning it and without a jump at the edge of the band: length 10
  // with band 4 gives length 6.
  if (band < n) return f * ((n - band) / n);
  return Vector3d();
}

}  // namespace

FreedriveParameters::FreedriveParameters(const FreedriveParameterBlock& parameters_, double ratedPayload_,
                                         const Vector6d& deviationLimits_, const Vector6d& torqueBounds_,
                                         const Vector6d& filterLimits_, const kinematics::Links& links_)
    : parameters(parameters_),
      ratedPayload(ratedPayload_),
      deviationLimits(deviationLimits_),
      torqueBounds(torqueBounds_),
      filterLimits(filterLimits_),
      links(links_) {}

void FreedriveParameters::reset() {
  bias = Vector6d();
  wrenchFilter = Vector6d();
  torqueFilter = Vector6d();
  torqueQuietCounter.value = torqueQuietCounter.maximum / 2;
  wrenchQuietCounter.value = wrenchQuietCounter.maximum / 2;
}

Vector6d FreedriveParameters::biasFreeWrench() const {
  // The bias is held in flange axes, so the wrench is turned into them before the subtraction; an
  // offset fixed to the flange then stays constant while the arm turns.
  const math::Transform3d flange = kinematics::forwardKinematicsFlange(lastSample.jointPositions, links);
  return rotateBack(flange.rotation, lastSample.wrench) - bias;
}

int FreedriveParameters::update(int mode, const FreedriveSample& sample) {
  lastSample = sample;
  if (mode == 0 || mode == 1 || (mode == 2 && sample.modeTwoFlag)) {
    const Vector6d bounds = sample.modeTwoFlag ? torqueBounds * 2.0 : torqueBounds;
    if (exceeds(sample.jointTorques, bounds) || exceeds(sample.controlChange, deviationLimits * 0.33)) {
      torqueQuietCounter.decrease();
    } else {
      torqueQuietCounter.increase();
      const Vector6d s = biasFreeWrench();
      if (exceeds(s, deviationLimits)) {
        wrenchQuietCounter.decrease();
      } else {
        wrenchQuietCounter.increase();
      }
      for (int i = 0; i < 6; ++i) {
        // The terms add up to bias + 0.0004 * clamp(s), and s already lacks the bias, so the bias
        // creeps towards the wrench. A force residual of 20 is cut to 7.5 and moves it by 0.003
        // per call.
        bias[i] = 0.0004 * (clampComponent(i, s[i], 7.5, 1.5) + bias[i]) + 0.9996 * bias[i];
      }
    }
  } else {
    torqueQuietCounter.value = 0;
  }
  // In mode 0 the bias can still be learned above while both filters are cleared; mode 1 learns
  // and keeps them.
  if (mode == 0 || mode == 3 || (mode == 2 && !sample.modeTwoFlag)) {
    wrenchFilter = Vector6d();
    torqueFilter = Vector6d();
  }
  return mode;
}

Vector6d FreedriveParameters::getFilteredWrench() {
  const math::Transform3d flange = kinematics::forwardKinematicsFlange(lastSample.jointPositions, links);
  const Vector6d d = rotateBack(flange.rotation, lastSample.wrench) - bias;
  // A residual stepping from 0 to 40 gives 1 after one call. The state stays in flange axes; only
  // the returned copy is rotated.
  wrenchFilter = d * 0.025 + wrenchFilter * 0.975;
  return rotate(flange.rotation, wrenchFilter);
}

Vector6d FreedriveParameters::getFilteredJointTorques() {
  const math::Transform3d flange = kinematics::forwardKinematicsFlange(lastSample.jointPositions, links);
  Vector6d d = rotateBack(flange.rotation, lastSample.wrench) - bias;
  if (!lastSample.modeTwoFlag) {
    // The dead bands widen with the payload up to double: half the rated payload gives g = 1.5.
    const double g = 1.0 + std::fmin(1.0, lastSample.payloadMass / ratedPayload);
    d.setTranslation(deadBand(d.getTranslation(), parameters.forceDeadBand * g));
    d.setRotation(deadBand(d.getRotation(), parameters.torqueDeadBand * g));
  }
  for (int i = 0; i < 6; ++i) {
    const double step = clampComponent(i, d[i] - torqueFilter[i], 7.5, 1.0);
    // This equals torqueFilter + 0.025 * step, so before the clamp below a force component moves
    // by at most 0.1875 per call and a moment by at most 0.025, however large the jump.
    torqueFilter[i] = 0.025 * (step + torqueFilter[i]) + 0.975 * torqueFilter[i];
    torqueFilter[i] = std::clamp(torqueFilter[i], -filterLimits[i], filterLimits[i]);
  }
  const math::Matrix6d j = kinematics::jacobian(lastSample.jointPositions, math::Transform3d(), links);
  const Vector6d tau = j.transpose() * rotate(flange.rotation, torqueFilter);
  const double confidence = torqueQuietCounter.ratio() * wrenchQuietCounter.ratio();
  Vector6d out;
  for (int i = 0; i < 6; ++i) out[i] = parameters.gains[i] * tau[i] * confidence;
  return out;
}

namespace {

// Every axis: locked becomes free and back.
LockAxesParameters::AxisFlags inverted(const std::array<bool, 6>& flags) {
  LockAxesParameters::AxisFlags out{};
  for (std::size_t i = 0; i < 6; ++i) out[i] = !flags[i];
  return out;
}

const Vector6d kLockAxesSpeedLimits(1.0, 1.0, 1.0, M_PI, M_PI, M_PI);

}  // namespace

LockAxesParameters::LockAxesParameters(const LockAxesLimits& limits_, const Vector6d& values_,
                                       const std::array<std::array<bool, 6>, 2>& lockFlags)
    : freeAxes{inverted(lockFlags[0]), inverted(lockFlags[1])},
      speedLimits(kLockAxesSpeedLimits),
      limits(limits_),
      values(values_) {}

LockAxesParameters::LockAxesParameters(const LockAxesLimits& limits_, const ConstrainedFreedriveSettings& settings,
                                       runtime::IProgramStateChangeRegistry* programStates_)
    : speedLimits(kLockAxesSpeedLimits),
      limits(limits_),
      values(settings[14], settings[14], settings[14], settings[15], settings[15], settings[15]),
      programStates(programStates_) {
  if (programStates != nullptr) programStates->registerSubscriber(this);
}

LockAxesParameters::~LockAxesParameters() {
  if (programStates != nullptr) programStates->unregisterSubscriber(this);
}

void LockAxesParameters::request(bool requestedActive, const AxisFlags& axes, bool requestedUseActualTcp,
                                 const Vector6d& requestedFrame) {
  // Nothing takes effect here; a second request before applyPending() replaces the first one
  // whole.
  pending.present = true;
  pending.active = requestedActive;
  pending.freeAxes = axes;
  pending.useActualTcp = requestedUseActualTcp;
  pending.frame = requestedFrame;
}

void LockAxesParameters::applyPending() {
  if (!pending.present) return;
  setActive(pending.active);
  setFreeAxes(pending.freeAxes);
  setUseActualTcp(pending.useActualTcp);
  setFrame(pending.frame);
  pending.present = false;
}

Vector6d LockAxesParameters::scaleByLockedAxes(const LockAxesInput& input) const {
  const AxisFlags& free = freeAxes.at(bank);
  AxisFlags flags{};
  for (std::size_t i = 0; i < 6; ++i) flags[i] = !free[i];
  // Half the rated payload with a weight of 0.4 gives c = 0.8; a payload above the rated one
  // counts as the rated one.
  const double c = 1.0 - std::fmin(1.0, input.payloadMass / limits.ratedPayload) * limits.payloadWeight;
  const double speed = std::fmax(std::fabs(input.a[0]), std::fmax(std::fabs(input.a[1]), std::fabs(input.a[2])));
  // The speed factor falls linearly from 1 once limits.start is passed and stops at 0.1; the
  // smaller of it and c applies, not their product. With start 0.2, span 1 and speed 0.7 it is
  // 0.5.
  const double t = std::fmin(1.0 - std::clamp((speed - limits.start) / limits.span, 0.0, 0.9), c);
  const Vector3d& v = input.v;
  const Vector3d rho(std::sqrt(v[1] * v[1] + v[2] * v[2]), std::sqrt(v[2] * v[2] + v[0] * v[0]),
                     std::sqrt(v[1] * v[1] + v[0] * v[0]));
  std::array<double, 3> r{};
  for (int j = 0; j < 3; ++j) {
    double s = 0.0;
    if (flags[3 + j]) {
      s = std::fabs(input.m(j, 0) * rho[0] + input.m(j, 1) * rho[1] + input.m(j, 2) * rho[2]);
    }
    double f = 1.0;
    if (s > 0.1) {
      // Joins the factor 1 at s = 0.1 without a jump and falls with the square beyond: s = 0.2
      // gives 0.25. An unlocked axis keeps s = 0, so c * c alone limits it.
      const double q = 0.1 / s;
      f = q * q;
    }
    r[j] = std::fmax(0.0, std::fmin(c * c, f));
  }
  // The first three values share t whichever axes are locked; the lock flags affect only the last
  // three.
  return Vector6d(values[0] * t, values[1] * t, values[2] * t, values[3] * r[0], values[4] * r[1], values[5] * r[2]);
}

}  // namespace motion_control
