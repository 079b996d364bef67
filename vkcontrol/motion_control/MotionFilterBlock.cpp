/*
 * Builds and holds the motion filters in pairs, so that the same index in both lists refers to
 * filters made by one addFilter() call. Adding, by default or by explicit type, ends in
 * addFilter(), which seeds the pose filter with the forward kinematics of the joint filter's start
 * position. Clearing empties both lists together, which keeps the indices matched. The mode and
 * its transition times are separate state that does not touch the lists.
 */
#include "vkcontrol/motion_control/MotionFilterBlock.h"

#include <cmath>
#include <stdexcept>

#include "utility/Log.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/motion_control/InputShaper.h"
#include "vkcontrol/motion_control/MovingAverageMotionFilter.h"
#include "vkcontrol/motion_control/TvistFilter.h"

namespace motion_control::avd {

// For 8 Hz and a cycle of 0.002 s the half period is 0.0625 s or 31.25 cycles, which gives 31 + 5
// = 36 samples.
int32_t inputShaperCapacity(double frequency, double cycleTime) {
  const double cycles = 0.5 / frequency / cycleTime;
  // The negated form also refuses NaN. The upper bound has to be tested before the casts below,
  // because converting an out-of-range double to an integer is undefined.
  if (!(std::isfinite(frequency) && frequency > 0.0 && std::isfinite(cycleTime) && cycleTime > 0.0 &&
        std::isfinite(cycles) && cycles + 5.0 <= common_filters::motion::kMaxFilterCapacity))
    throw std::invalid_argument(
        "MotionFilterBlock::addFilter() : an input shaper needs a finite positive frequency whose half period fits "
        "the filter capacity");
  return static_cast<int32_t>(static_cast<uint32_t>(cycles) + 5u);
}

MotionFilterBlock::MotionFilterBlock(double cycleTime, kinematics::Dynamics& dynamics,
                                     const configuration::DynamicsMap& dynamicsMap,
                                     const configuration::RobotKinematicModel& kinematicModel)
    : cycleTime_(cycleTime),
      differentiator_(cycleTime, common_filters::motion::JointSpaceDifferentiator::CENTRAL_DIFFERENCE, math::Q()),
      dynamics_(dynamics),
      dynamicsMap_(dynamicsMap),
      kinematicModel_(kinematicModel) {}

// Inside a destructor the virtual call resolves to this class's own clearFilters().
MotionFilterBlock::~MotionFilterBlock() { clearFilters(); }

trajectory::JointSetpoint MotionFilterBlock::filter(double reserved, const trajectory::JointSetpoint& setpoint) {
  (void)reserved;
  return setpoint;
}

void MotionFilterBlock::addFilter(const math::Q& q0, const math::Transform3d& tcp, int32_t type, double p1,
                                  double p2, double p3) {
  const kinematics::CalibLinks links = kinematicModel_.getCalibratedLinks();
  const math::Transform3d p0 = kinematics::forwardKinematics(q0, tcp, links);

  // Both filters are built before either is appended, so that a refused
  // parameter leaves the lists as they were.
  std::unique_ptr<CartesianFilter> cartesian;
  std::unique_ptr<JointFilter> joint;
  switch (type) {
    case MOVING_AVERAGE:
      cartesian = std::make_unique<common_filters::motion::MovingAverageMotionFilter<math::Transform3d>>(cycleTime_,
                                                                                                         p3, p0);
      joint = std::make_unique<common_filters::motion::MovingAverageMotionFilter<math::Q>>(cycleTime_, p3, q0);
      break;
    case TVIST:
    case TWO_MODE_TVIST:
      // Both twist types leave here before anything is built, so neither list changes.
      if (!dynamicsMap_.engaged) {
        utility::log(utility::LOG_WARNING, "No dynamics map for robot type.");
        return;
      }
      if (type == TVIST) {
        cartesian = std::make_unique<TvistFilter<math::Transform3d>>(cycleTime_, dynamicsMap_, p0, dynamics_);
        joint = std::make_unique<TvistFilter<math::Q>>(cycleTime_, dynamicsMap_, q0, dynamics_);
      } else {
        cartesian =
            std::make_unique<TwoModeTvistFilter<math::Transform3d>>(cycleTime_, dynamicsMap_, p0, dynamics_, 0.0);
        joint = std::make_unique<TwoModeTvistFilter<math::Q>>(cycleTime_, dynamicsMap_, q0, dynamics_, 0.0);
      }
      break;
    case INPUT_SHAPER: {
      // Computed once for both shapers, and before either exists, so a refused frequency throws
      // with nothing built.
      const int32_t capacity = inputShaperCapacity(p1, cycleTime_);
      auto cartesianShaper = std::make_unique<InputShaper<math::Transform3d>>(cycleTime_, p0, capacity);
      cartesianShaper->setFrequencyAndDamping(p1, p2);
      auto jointShaper = std::make_unique<InputShaper<math::Q>>(cycleTime_, q0, capacity);
      jointShaper->setFrequencyAndDamping(p1, p2);
      cartesian = std::move(cartesianShaper);
      joint = std::move(jointShaper);
      break;
    }
    default:
      return;
  }
  // Room is reserved in both lists first. The two push_backs then need no allocation and cannot
  // throw, so one list can never end up longer than the other.
  cartesianFilters_.reserve(cartesianFilters_.size() + 1);
  jointFilters_.reserve(jointFilters_.size() + 1);
  cartesianFilters_.push_back(std::move(cartesian));
  jointFilters_.push_back(std::move(joint));
}

void MotionFilterBlock::addDefaultFilters(const math::Q& q0, const math::Transform3d& tcp) {
  if (dynamicsMap_.engaged) addFilter(q0, tcp, TWO_MODE_TVIST, 0.0, 0.0, 0.0);
}

// Resetting the pointers one by one destroys the filters front to back; clear() then drops only
// null pointers. References obtained from getJointFilter() or getCartesianFilter() dangle
// afterwards.
void MotionFilterBlock::clearFilters() {
  for (auto& f : cartesianFilters_) f.reset();
  cartesianFilters_.clear();
  for (auto& f : jointFilters_) f.reset();
  jointFilters_.clear();
}

void MotionFilterBlock::resetFiltersToDefault(const math::Q& q0, const math::Transform3d& tcp) {
  // Must come first: addDefaultFilters() appends, so the old filters would otherwise stay in front
  // of the new pair. Without a dynamics map both lists end up empty.
  clearFilters();
  addDefaultFilters(q0, tcp);
}

void MotionFilterBlock::setMode(int mode, double transitionTime) {
  previousMode_ = mode_;
  mode_ = mode;
  transitionTime_ = transitionTime;
  elapsedTransitionTime_ = 0.0;
}

double MotionFilterBlock::getModeBlendFactor() const {
  // Written as a negation so that a NaN time takes this exit too, along with zero and negative
  // ones, before the division.
  if (!(transitionTime_ > 0.0)) return 1.0;
  const double x = elapsedTransitionTime_ / transitionTime_;
  // A ratio of 0.25 gives s = 0.1875 - 0.03125 = 0.15625, and the second pass about 0.0656. Ratios
  // 0, 0.5 and 1 map to themselves.
  const double s = 3.0 * x * x - 2.0 * x * x * x;
  return 3.0 * s * s - 2.0 * s * s * s;
}

void MotionFilterBlock::setEnabled(bool enabled) {
  enabled_ = enabled;
  if (!enabled) resetRequested_ = true;
}

}  // namespace motion_control::avd
