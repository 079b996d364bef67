/*
 * Marks a joint as hit when its measured speed changes against the command while it deviates from
 * that command by more than a threshold. filter() turns one frame into speed errors and a
 * normalised acceleration, and keeps the frame as the base of the next differences. detect() reads
 * those results, so it has to run after filter(), the order that update() keeps. Both work on f_
 * under the mutex, while the joint and the ratio are atomics outside it.
 */
#include "driverH5/dev/ImpactDetectionHandler.h"

#include <algorithm>
#include <cmath>

#include "vkcontrol/configuration/IJointConf.h"

namespace dev {
namespace impactdetection {

namespace {
// 1 - c^r with r = feed period / control period.
double smoothing(double c) {
  // r is 0.001 / 0.002 = 0.5, so two feeds keep the same share c of the old value as one control
  // cycle would. For c = 0.8 the new sample's weight is 1 - 0.894 = 0.106.
  const double r = ImpactDetectionHandler::FEED_PERIOD / ImpactDetectionHandler::CONTROL_PERIOD;
  return 1.0 - std::exp(r * std::log(c));
}

math::Vector6d ones() {
  math::Vector6d v;
  for (size_t i = 0; i < 6; ++i) v[i] = 1.0;
  return v;
}
}  // namespace

ImpactDetectionHandler::ImpactDetectionHandler(const std::array<double, 12>& parameters,
                                               const math::Vector6d& aMax, const math::Vector6d& torqueMax)
    : parameters_(parameters),
      aMax_(aMax),
      torqueMax_(torqueMax),
      k1_(smoothing(0.85)),
      k2_(smoothing(0.8)),
      k3_(smoothing(0.98)) {}

ImpactDetectionHandler::ImpactDetectionHandler(const std::array<double, 12>& parameters,
                                               const configuration::IJointConf* jointConf)
    : ImpactDetectionHandler(parameters, ones(), ones()) {
  // Joints without parameters keep the 1.0 from the delegated constructor, so the later divisions
  // still have a divisor.
  if (jointConf == nullptr) return;
  for (int i = 0; i < 6; ++i) {
    const JointParameters* joint = jointConf->getJoint(i);
    if (joint == nullptr) continue;
    aMax_[static_cast<size_t>(i)] = joint->a_max;
    torqueMax_[static_cast<size_t>(i)] = joint->torque_max;
  }
}

void ImpactDetectionHandler::resetFilters() {
  utility::AutoLock lock(mutex_);
  f_.speedChange = {};
  f_.positionSpeedError = {};
  f_.speedError = {};
  f_.smoothedPositionSpeedError = {};
  f_.normalisedCommandedAcceleration = {};
}

ImpactDetectionHandler::Filters ImpactDetectionHandler::getFilters() {
  utility::AutoLock lock(mutex_);
  return f_;
}

void ImpactDetectionHandler::update(const math::Q& positions, const math::Vector6d& followingErrors,
                                    const math::Vector6d& speeds, const math::Vector6d& commandedSpeeds,
                                    const math::Vector6d& accelerationTorques) {
  filter(positions, followingErrors, speeds, commandedSpeeds);
  detect(accelerationTorques);
}

void ImpactDetectionHandler::filter(const math::Q& positions, const math::Vector6d& followingErrors,
                                    const math::Vector6d& speeds, const math::Vector6d& commandedSpeeds) {
  utility::AutoLock lock(mutex_);
  const math::Vector6d d = (positions - previousPositions_).toVector();
  for (size_t i = 0; i < 6; ++i) {
    // A joint that moved 0.002 rad in one frame ran at 2 rad/s; with 2.5 rad/s commanded the error
    // is 0.5. A following error of exactly 0 lets both signs through.
    double positionSpeedError = commandedSpeeds[i] - d[i] / FEED_PERIOD;
    double speedError = commandedSpeeds[i] - speeds[i];
    // An error is kept only with the sign of the following error.
    if (followingErrors[i] > 0.0) {
      positionSpeedError = std::max(positionSpeedError, 0.0);
      speedError = std::max(speedError, 0.0);
    } else if (followingErrors[i] < 0.0) {
      positionSpeedError = std::min(positionSpeedError, 0.0);
      speedError = std::min(speedError, 0.0);
    }
    f_.positionSpeedError[i] = positionSpeedError;
    f_.speedError[i] = speedError;
    f_.speedChange[i] = speeds[i] - previousSpeeds_[i];
    f_.smoothedPositionSpeedError[i] = k1_ * positionSpeedError + (1.0 - k1_) * f_.smoothedPositionSpeedError[i];
    const double commandedAcceleration = (commandedSpeeds[i] - previousCommandedSpeeds_[i]) / FEED_PERIOD;
    f_.normalisedCommandedAcceleration[i] =
        k2_ * (commandedAcceleration / std::fabs(aMax_[i])) + (1.0 - k2_) * f_.normalisedCommandedAcceleration[i];
  }
  // Stored only after the loop, which still needs the values of the frame before.
  previousPositions_ = positions;
  previousSpeeds_ = speeds;
  previousCommandedSpeeds_ = commandedSpeeds;
}

void ImpactDetectionHandler::detect(const math::Vector6d& accelerationTorques) {
  utility::AutoLock lock(mutex_);
  for (size_t i = 0; i < 6; ++i) {
    const double n = std::min(std::fabs(accelerationTorques[i]) / torqueMax_[i], 1.0);
    f_.normalisedAccelerationTorque[i] = k3_ * n + (1.0 - k3_) * f_.normalisedAccelerationTorque[i];
  }
  double ratio = 0.0;
  double m = 0.0;
  for (size_t i = 0; i < 6; ++i) {
    // m runs over the joints up to i, so a high torque at a lower-numbered joint also raises the
    // thresholds of the joints after it. It starts at 0, so a negative commanded acceleration
    // cannot win the maximum below.
    m = std::max(m, f_.normalisedAccelerationTorque[i]);
    const double k = std::max(f_.normalisedCommandedAcceleration[i], m) * parameters_[6 + i] + parameters_[i];
    const double e1 = f_.positionSpeedError[i];
    const double e2 = f_.smoothedPositionSpeedError[i];
    const double e3 = f_.speedError[i];
    if (f_.speedChange[i] < 0.0) {
      // The smallest error decides, so all three must exceed k. Errors of 0.5, 0.4 and 0.6 with k
      // = 0.8 give a ratio of 0.5 and no impact; with k = 0.3 the ratio is 1.33 and the joint is
      // set. The other branch mirrors this for rising speed, and an unchanged speed skips the
      // joint.
      const double mm = std::min({e1, e2, e3});
      ratio = std::max(ratio, mm / k);
      // With several joints over their thresholds the highest index remains. Later frames without
      // an impact do not clear it; clearImpact() does.
      if (mm > k) setImpactJoint(static_cast<int32_t>(i));
    } else if (f_.speedChange[i] > 0.0) {
      const double mm = std::max({e1, e2, e3});
      ratio = std::max(ratio, -mm / k);
      if (mm < -k) setImpactJoint(static_cast<int32_t>(i));
    }
  }
  setCollisionDetectionRatio(ratio);
}

}  // namespace impactdetection
}  // namespace dev
