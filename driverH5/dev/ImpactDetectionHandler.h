#pragma once
// dev::impactdetection::ImpactDetectionHandler: tells which joint, if any,
// ran into something while the arm follows a speed command, and the
// collision detection ratio the clients show. Built from the configuration's
// impact detection block (six offsets B, then six gains A) and the joints'
// a_max and torque_max.
//
// The control-data sender feeds update() once per status frame (1 ms apart)
// while the joints are in the speed-command mode and calls resetFilters()
// otherwise. A device that never feeds the handler (the simulated ones)
// keeps "no impact" and 0. The detected joint and the ratio are readable
// from any thread; the ratio is built in a local and published whole, so a
// reader never sees a partial maximum.

#include <array>
#include <atomic>
#include <cstdint>

#include "math/FixedVector.h"
#include "math/Q.h"
#include "utility/Mutex.h"

namespace configuration {
class IJointConf;
}

namespace dev {
namespace impactdetection {

class ImpactDetectionHandler {
 public:
  static constexpr double FEED_PERIOD = 0.001;     // s between two feeds
  static constexpr double CONTROL_PERIOD = 0.002;  // s, the control cycle

  // Without a joint configuration a_max and torque_max are 1 for every joint.
  explicit ImpactDetectionHandler(const std::array<double, 12>& parameters = {},
                                  const configuration::IJointConf* jointConf = nullptr);
  ImpactDetectionHandler(const std::array<double, 12>& parameters, const math::Vector6d& aMax,
                         const math::Vector6d& torqueMax);
  ImpactDetectionHandler(const ImpactDetectionHandler&) = delete;
  ImpactDetectionHandler& operator=(const ImpactDetectionHandler&) = delete;
  virtual ~ImpactDetectionHandler() = default;

  // The joint that was hit, -1 when none.
  virtual int32_t getImpactJoint() const { return impactJoint_.load(std::memory_order_acquire); }
  virtual double getCollisionDetectionRatio() const { return ratio_.load(std::memory_order_acquire); }
  // Zeroes the error filters; previous positions and speeds, the smoothed
  // acceleration torque, the joint and the ratio stay.
  virtual void resetFilters();
  virtual void clearImpact() { impactJoint_.store(-1, std::memory_order_release); }
  virtual void setImpactJoint(int32_t joint) { impactJoint_.store(joint, std::memory_order_release); }

  // One status frame: filter, then detect.
  virtual void update(const math::Q& positions, const math::Vector6d& followingErrors,
                      const math::Vector6d& speeds, const math::Vector6d& commandedSpeeds,
                      const math::Vector6d& accelerationTorques);
  void filter(const math::Q& positions, const math::Vector6d& followingErrors, const math::Vector6d& speeds,
              const math::Vector6d& commandedSpeeds);
  void detect(const math::Vector6d& accelerationTorques);

  const std::array<double, 12>& getParameters() const { return parameters_; }
  double getK1() const { return k1_; }
  double getK2() const { return k2_; }
  double getK3() const { return k3_; }

  // Filter state, for inspection.
  struct Filters {
    math::Vector6d speedChange, positionSpeedError, speedError, smoothedPositionSpeedError,
        normalisedCommandedAcceleration, normalisedAccelerationTorque;
  };
  Filters getFilters();

 protected:
  void setCollisionDetectionRatio(double ratio) { ratio_.store(ratio, std::memory_order_release); }
  // The filter state itself, for a subclass that sets up a situation.
  Filters& filters() { return f_; }

 private:
  std::array<double, 12> parameters_;
  math::Vector6d aMax_, torqueMax_;
  double k1_, k2_, k3_;

  utility::Mutex mutex_{"dev::impactdetection::ImpactDetectionHandler::ImpactDetectionHandler()"};
  math::Q previousPositions_;
  math::Vector6d previousSpeeds_{}, previousCommandedSpeeds_{};
  Filters f_{};

  std::atomic<int32_t> impactJoint_{-1};
  std::atomic<double> ratio_{0.0};
};

}  // namespace impactdetection
}  // namespace dev
