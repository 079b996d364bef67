/*
 * Passes counter readings through two stages it does not own: the input stage takes the stamp and
 * supplies a value, and the output stage turns that value into the position and speed the getters
 * return. Both stages keep the address of the one stored tick range, so changing the range
 * deactivates the encoder until setProcessing initialises them again. While inactive, the counts,
 * speeds and wrapped values all read 0.
 */
#include "vkcontrol/motion_control/Encoder.h"

#include <cmath>
#include <stdexcept>

#include "math/Scalar.h"

namespace motion_control {

bool Encoder::isReady() const {
  // The active flag is tested first because the stage pointers are null until setProcessing has
  // succeeded.
  return active_ && input_->isValid() && output_->isValid();
}

void Encoder::setTickRangeMode(int32_t mode) {
  switch (mode) {
    case 1: storeRange(0.0, 256.0); break;
    case 2: storeRange(0.0, 65536.0); break;
    case 3: storeRange(0.0, 16777216.0); break;
    case 4: storeRange(0.0, 4294967296.0); break;
    default: storeRange(-2147483648.0, 4294967296.0); break;
  }
}

void Encoder::setTickRange(double length) {
  if (!(std::isfinite(length) && length > 0.0)) throw std::invalid_argument("Encoder tick range must be positive");
  storeRange(0.0, length);
}

void Encoder::setTickRange(double min, double max) {
  if (!(std::isfinite(min) && std::isfinite(max) && max > min))
    throw std::invalid_argument("Encoder tick range must be positive");
  storeRange(min, max - min);
}

void Encoder::storeRange(double start, double length) {
  const bool changed = range_.start != start || range_.length != length;
  range_.start = start;
  range_.length = length;
  // Storing an identical range leaves a running encoder active.
  if (changed) deactivate();
}

void Encoder::update(uint64_t stamp) {
  if (!active_) return;
  input_->setStamp(stamp);
  output_->update(stamp, input_->getValue());
}

double Encoder::getTickCount() const { return active_ ? output_->getPosition() : 0.0; }

double Encoder::getTickSpeed() const { return active_ ? output_->getSpeed() : 0.0; }

double Encoder::wrapTicks(double x) const {
  if (!active_) return 0.0;
  // Always inside [start, start + length): a count of exactly n ranges
  // below the start, or a tiny negative offset, must not give start + length.
  return math::wrapToHalfOpenInterval(x, range_.start, range_.length);
}

double Encoder::wrapTickDelta(double x) const {
  if (!active_) return 0.0;
  const double length = range_.length;
  // Picks the shorter way round, correcting by one length at most, so x should lie within one
  // length of zero. With length 256, a step from 250 to 4 gives -246 and becomes 10; exactly 128
  // becomes -128.
  if (x < -length / 2.0) return x + length;
  if (x >= length / 2.0) return x - length;
  return x;
}

void Encoder::setProcessing(InputProvider* input, OutputProcessor* output) {
  // An inactive encoder gets past this test even with its old stages, which is how it resumes
  // after a range change.
  if (active_ && input == input_ && output == output_) return;
  if (input == nullptr || output == nullptr) throw std::invalid_argument("Encoder processing needs both stages");
  input_ = input;
  output_ = output;
  input_->init(&range_);
  output_->init(&range_);
  active_ = true;
}

bool Encoder::usesProcessing(const InputProvider* input, const OutputProcessor* output) const {
  if (!active_) return false;
  // A null argument matches whatever stage is installed.
  if (input != nullptr && input != input_) return false;
  if (output != nullptr) return output == output_;
  return true;
}

}  // namespace motion_control
