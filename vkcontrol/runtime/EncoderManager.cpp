/*
 * Turns tick counts that arrive at uneven cycles into a position and a speed at each update. A
 * sample, written through setTickCount or read from the device in the pulse input's setStamp, goes
 * to sample(), which keeps two points and their unwound difference. getValue extrapolates from
 * these to the cycle last stamped, and the alpha-beta filter smooths values of that kind. Each
 * encoder index has its own linear input, pulse input and filter, and the enable calls choose
 * which input is attached. Set tick has to be enabled on an encoder before setTickCount accepts a
 * sample for it.
 */
#include "vkcontrol/runtime/EncoderManager.h"

#include <cmath>

#include "driverH5/dev/IRobotDevice.h"
#include "math/Scalar.h"
#include "utility/Log.h"

namespace motion_control {

namespace {

// A difference of more than half a range is a wrap of the counter.
double unwind(double d, const Encoder::TickRange* range) {
  // The result lies in [-length/2, length/2) as long as both counts were in range. With length
  // 1000, a step from 990 to 10 gives -980, which becomes 20; a step of exactly 500 counts as
  // -500.
  if (range == nullptr) return d;
  if (d < -range->length / 2.0) return d + range->length;
  if (d >= range->length / 2.0) return d - range->length;
  return d;
}

double wrapInto(double x, const Encoder::TickRange& range) {
  return math::wrapToHalfOpenInterval(x, range.start, range.length);
}

// A cycle difference, signed: a sample may be stamped before the last one.
double cycles(std::uint64_t later, std::uint64_t earlier) {
  // The unsigned subtraction wraps, and the cast turns the wrapped result into a negative number:
  // 5 - 7 gives -2, not a huge count.
  return static_cast<double>(static_cast<std::int64_t>(later - earlier));
}

}  // namespace

// --- linear and slowing ------------------------------------------------------------

void LinearAndSlowingInputProvider::init(const Encoder::TickRange* range) {
  // The range is kept as a pointer, not copied, so it must stay alive while this input is in use.
  // Null means a count without wrap.
  previousTime_ = 0;
  sampleTime_ = 0;
  previousValue_ = 0.0;
  value_ = 0.0;
  hasTwoSamples_ = false;
  initialised_ = false;
  delta_ = 0.0;
  now_ = 0;
  range_ = range;
}

bool LinearAndSlowingInputProvider::isInRange(double c) const {
  if (range_ == nullptr) return !std::isnan(c);
  return c >= range_->start && c < range_->start + range_->length;
}

void LinearAndSlowingInputProvider::sample(std::uint64_t t, double c) {
  if (!initialised_) {
    initialised_ = true;
    delta_ = 0.0;
    sampleTime_ = t;
    value_ = c;
    return;
  }
  if (t > sampleTime_) {
    previousTime_ = sampleTime_;
    previousValue_ = value_;
    sampleTime_ = t;
    value_ = c;
    hasTwoSamples_ = true;
    delta_ = value_ - previousValue_;
  } else if (t < sampleTime_) {
    // A late sample becomes the earlier point and the newest value stays. With 110 held at cycle
    // 20, a sample of 100 at cycle 10 gives a difference of 10 over 10 cycles.
    previousTime_ = t;
    previousValue_ = c;
    hasTwoSamples_ = true;
    delta_ = value_ - c;
  } else {
    // A second sample for the same cycle replaces the value, and the earlier point is kept, so the
    // interval never becomes zero.
    value_ = c;
    delta_ = c - previousValue_;
  }
  delta_ = unwind(delta_, range_);
}

double LinearAndSlowingInputProvider::getValue() {
  if (!initialised_) return 0.0;
  double r = value_;
  if (hasTwoSamples_) {
    const double interval = cycles(sampleTime_, previousTime_);
    const double elapsed = cycles(now_, sampleTime_);
    if (interval > 0.0) {
      double g = elapsed / interval;
      // The slowing curve meets the straight line at g = 1 with the same value and slope, so the
      // output has no jump or kink there, and it flattens out at g = 2. With 100 at cycle 10 and
      // 110 at cycle 20, cycle 35 has g = 1.5, which becomes 1.375 and yields 123.75.
      if (elapsed > interval) g = elapsed < 2.0 * interval ? 1.5 - 0.5 * (2.0 - g) * (2.0 - g) : 1.5;
      r += g * delta_;
    }
  }
  if (range_ != nullptr) r = wrapInto(r, *range_);
  return r;
}

// --- pulse decoding ----------------------------------------------------------------

void PulseDecodingLinearAndSlowingInputProvider::init(const Encoder::TickRange* range) {
  LinearAndSlowingInputProvider::init(range);
  lastCount_ = 0;
}

void PulseDecodingLinearAndSlowingInputProvider::setStamp(std::uint64_t t) {
  if (device_ != nullptr) {
    const std::int32_t c = device_->getEncoderCount(decoder_);
    // Only a changed count is sampled, so the interval spans the time between changes: 7 at cycle
    // 10 and 8 at cycle 13 give a difference of 1 over 3 cycles. The initialised_ test lets a
    // first count of 0 through, though it equals the cleared lastCount_.
    if (!initialised_ || c != lastCount_) {
      // The throw leaves the last sample, lastCount_ and now_ as they were, so the same bad count
      // is tested again at the next call.
      if (!isInRange(static_cast<double>(c))) throw EncoderException("Bad encoder value - Out of range");
      sample(t, static_cast<double>(c));
      lastCount_ = c;
    }
  }
  // Time moves on even when the count did not change, which lets getValue carry on extrapolating.
  now_ = t;
}

// --- alpha-beta filter -------------------------------------------------------------

void AlphaBetaFilteringOutputProcessor::init(const Encoder::TickRange* range) {
  range_ = range;
  activeRange_ = Encoder::TickRange{0.0, 0.0};
  hasActiveRange_ = false;
  initialised_ = false;
  estimate_ = 0.0;
  rate_ = 0.0;
  position_ = 0.0;
  speed_ = 0.0;
  lastTime_ = 0;
}

void AlphaBetaFilteringOutputProcessor::update(std::uint64_t t, double x) {
  if (!initialised_) {
    hasActiveRange_ = range_ != nullptr;
    if (hasActiveRange_) {
      activeRange_ = *range_;
      x = wrapInto(x, activeRange_);
    }
    initialised_ = true;
    // The first value is taken over unfiltered with zero speed; there is no earlier time to derive
    // a rate from.
    estimate_ = x;
    rate_ = 0.0;
    speed_ = 0.0;
    position_ = x;
    lastTime_ = t;
    return;
  }
  const double h = cycles(t, lastTime_);
  if (h <= 0.0) return;
  // Predict from the last estimate and rate, then correct both by a share of the error d. Without
  // a range, estimate 100, rate 0, h = 1 and x = 110 give d = 10, estimate 100.9 and rate 0.007.
  // The reported speed is the change of the estimate, here 0.9, not rate_.
  const double p = estimate_ + h * rate_;
  double d = x - p;
  if (hasActiveRange_) {
    const double half = activeRange_.length / 2.0;
    if (d / h < -half) {
      d += activeRange_.length;
    } else if (d / h >= half) {
      d -= activeRange_.length;
    }
  }
  estimate_ = p + ALPHA * d;
  if (hasActiveRange_) estimate_ = wrapInto(estimate_, activeRange_);
  rate_ += BETA * d / h;
  double speed = (estimate_ - position_) / h;
  if (range_ != nullptr) {
    const double half = range_->length / 2.0;
    if (speed < -half) {
      speed += range_->length;
    } else if (speed >= half) {
      speed -= range_->length;
    }
  }
  speed_ = speed;
  position_ = estimate_;
  lastTime_ = t;
}

// --- the manager -------------------------------------------------------------------

BasicEncoderManager<2u>::BasicEncoderManager(dev::IRobotDevice* device)
    : device_(device), pulse_{{device, 0}, {device, 1}} {
  for (unsigned i = 0; i < COUNT; ++i) {
    linear_[i].init(nullptr);
    pulse_[i].init(nullptr);
    filters_[i].init(nullptr);
  }
}

BasicEncoderManager<2u>::~BasicEncoderManager() = default;

void BasicEncoderManager<2u>::checkIndex(std::size_t index) {
  if (index >= COUNT) throw EncoderException("Addressing non-existing encoder (index out of range)");
}

void BasicEncoderManager<2u>::setDevice(dev::IRobotDevice* device) {
  device_ = device;
  // Each pulse input goes back to the decoder of its own number, replacing a decoder chosen
  // earlier by enablePulseDecode.
  for (unsigned i = 0; i < COUNT; ++i) pulse_[i].setDecoder(device, static_cast<std::int32_t>(i));
}

const Encoder& BasicEncoderManager<2u>::getEncoder(std::size_t index) const {
  checkIndex(index);
  return encoders_[index];
}

Encoder& BasicEncoderManager<2u>::getEncoder(std::size_t index) {
  checkIndex(index);
  return encoders_[index];
}

void BasicEncoderManager<2u>::enableSetTick(std::size_t index, std::int32_t rangeId) {
  checkIndex(index);
  encoders_[index].setTickRangeMode(rangeId);
  encoders_[index].setProcessing(&linear_[index], &filters_[index]);
  utility::log(utility::LOG_INFO, "ENCODER%zu - Enabled Set Tick (rangeId=%d)", index, static_cast<int>(rangeId));
}

void BasicEncoderManager<2u>::enablePulseDecode(std::size_t index, std::size_t decoder, std::int32_t type,
                                                std::int32_t pinA, std::int32_t pinB) {
  checkIndex(index);
  // Decoder numbers share the encoders' limit, so only 0 and 1 pass. An encoder may use the
  // decoder of the other number.
  checkIndex(decoder);
  encoders_[index].setTickRangeMode(0);
  if (device_ == nullptr ||
      device_->setEncoderCounterMode(static_cast<std::uint32_t>(decoder), static_cast<std::uint32_t>(type),
                                     static_cast<std::uint32_t>(pinA), static_cast<std::uint32_t>(pinB)) == 0) {
    throw EncoderException(
        "Enabling pulse decoding failed - Is decoder available? Are the mode and pin assignments right?");
  }
  // Reached only after the device accepted the mode and pins, so a refusal leaves the pulse input
  // on its previous decoder.
  pulse_[index].setDecoder(device_, static_cast<std::int32_t>(decoder));
  encoders_[index].setProcessing(&pulse_[index], &filters_[index]);
  utility::log(utility::LOG_INFO, "ENCODER%zu - Enabled Pulse Decoding (decoder=%zu, type=%d, pinA=%d, pinB=%d)",
               index, decoder, static_cast<int>(type), static_cast<int>(pinA), static_cast<int>(pinB));
}

void BasicEncoderManager<2u>::reset() {
  for (Encoder& e : encoders_) e.deactivate();
}

void BasicEncoderManager<2u>::setTickCount(std::size_t index, std::uint64_t cycle, double value) {
  checkIndex(index);
  Encoder& e = encoders_[index];
  // The linear input must be the one attached; a sample stored in an input that the encoder does
  // not use would have no effect.
  if (!e.isActive() || !e.usesProcessing(&linear_[index], nullptr)) {
    throw EncoderException("Encoder not enabled or not setup for set tick");
  }
  // A value that wrapping would change is refused instead of being wrapped silently. NaN is
  // refused too, as it equals nothing, not even itself.
  if (!(e.wrapTicks(value) == value)) throw EncoderException("Bad encoder value - Out of range");
  linear_[index].sample(cycle, value);
}

void BasicEncoderManager<2u>::update(std::uint64_t t) {
  for (Encoder& e : encoders_) e.update(t);
}

}  // namespace motion_control
