/*
 * Estimates joint speed and acceleration from the last five positions. Adding or replacing a
 * sample updates the history and then differentiates at once, so the getters match the newest
 * sample.
 */
#include "vkcontrol/motion_control/JointSpaceDifferentiator.h"

#include "utility/Log.h"

namespace common_filters::motion {

namespace {

// h_a - h_b as six total-angle differences.
math::Vector6d difference(const math::Q& a, const math::Q& b) { return (a - b).toVector(); }

}  // namespace

JointSpaceDifferentiator::JointSpaceDifferentiator()
    : cycleTime_(0.0), type_(CENTRAL_DIFFERENCE), position_(), history_(5, math::Q()) {}

JointSpaceDifferentiator::JointSpaceDifferentiator(double cycleTime, int32_t type, const math::Q& initialPosition)
    : cycleTime_(cycleTime), type_(type), position_(initialPosition), history_(5, initialPosition) {}

void JointSpaceDifferentiator::differentiate() {
  const math::Q& h0 = history_.at(0);
  const math::Q& h1 = history_.at(1);
  const math::Q& h2 = history_.at(2);
  position_ = h0;
  // Centred on h1, so the speed lags the position by one cycle. With 2 ms cycles, h0 = 0.012 and
  // h2 = 0.004 give 0.008 / 0.004 = 2 rad/s.
  speed_ = difference(h0, h2) / (2.0 * cycleTime_);
  int32_t type = type_;
  if (type != CENTRAL_DIFFERENCE && type != WIDE_CENTRAL_DIFFERENCE) {
    utility::log(utility::LOG_WARNING, "%s: Differentiation type, %d, not supported. Central Difference is now used.",
                 "virtual void common_filters::motion::JointSpaceDifferentiator::differentiate()", type);
    type = CENTRAL_DIFFERENCE;
  }
  if (type == CENTRAL_DIFFERENCE) {
    acceleration_ = (difference(h0, h1) - difference(h1, h2)) / (cycleTime_ * cycleTime_);
  } else {
    // Centred on h3, two cycles before speed_, hence the division by 2 dt below; index 4 is why
    // five samples are kept.
    const math::Vector6d earlierSpeed = difference(h2, history_.at(4)) / (2.0 * cycleTime_);
    acceleration_ = (speed_ - earlierSpeed) / (2.0 * cycleTime_);
  }
}

// Equal samples make the next differentiation yield zero speed and acceleration; until then the
// getters return the old values.
void JointSpaceDifferentiator::reset(const math::Q& q) {
  history_.fill(q);
  initialised_ = true;
}

void JointSpaceDifferentiator::addSample(const math::Q& q, bool reinitialise) {
  if (initialised_ && !reinitialise)
    history_.push(q);
  else
    reset(q);
  differentiate();
}

void JointSpaceDifferentiator::replaceLatestSample(const math::Q& q, bool reinitialise) {
  if (initialised_ && !reinitialise)
    history_.setNewest(q);
  else
    reset(q);
  differentiate();
}

}  // namespace common_filters::motion
