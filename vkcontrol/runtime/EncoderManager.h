#pragma once
// The conveyor encoders of the runtime environment: two motion_control
// encoders, each fed either by set-tick samples that a script writes
// (linear-and-slowing input) or by the device's hardware pulse decoder, and
// smoothed by an alpha-beta filter. The runtime machine advances both once
// per cycle with the environment's cycle count; times here are in cycles.
// "RuntimeMachine" thread only.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "vkcontrol/motion_control/Encoder.h"

namespace dev {
class IRobotDevice;
}

namespace motion_control {

class EncoderException : public std::runtime_error {
 public:
  explicit EncoderException(const std::string& text) : std::runtime_error(text) {}
};

// Two samples (cycle, value) and their difference unwound into the range.
// Between samples the value moves on linearly for one sample interval, then
// slows down to stop at 1.5 differences beyond the last sample.
class LinearAndSlowingInputProvider : public Encoder::InputProvider {
 public:
  LinearAndSlowingInputProvider() = default;

  void init(const Encoder::TickRange* range) override;  // reset
  double getValue() override;
  bool isValid() const override { return initialised_; }  // isInitialised
  void setStamp(std::uint64_t t) override { now_ = t; }  // setTime

  // Stores a sample of tick value c at cycle t (the set-tick samples, and
  // the pulse decoder's counts).
  void sample(std::uint64_t t, double c);
  // The value is inside the range [start, start + length); NaN is not.
  bool isInRange(double c) const;

  // Names of the same operations elsewhere.
  void reset(const Encoder::TickRange* range) { init(range); }
  bool isInitialised() const { return isValid(); }
  void setTime(std::uint64_t t) { setStamp(t); }

  double delta() const { return delta_; }

 protected:
  std::uint64_t previousTime_ = 0;
  std::uint64_t sampleTime_ = 0;
  double previousValue_ = 0.0;
  double value_ = 0.0;
  bool hasTwoSamples_ = false;
  bool initialised_ = false;
  double delta_ = 0.0;
  std::uint64_t now_ = 0;
  const Encoder::TickRange* range_ = nullptr;
};

// Samples the device's hardware decoder once per cycle.
class PulseDecodingLinearAndSlowingInputProvider : public LinearAndSlowingInputProvider {
 public:
  PulseDecodingLinearAndSlowingInputProvider(dev::IRobotDevice* device, std::int32_t decoder)
      : device_(device), decoder_(decoder) {}

  void setDecoder(dev::IRobotDevice* device, std::int32_t decoder) {
    device_ = device;
    decoder_ = decoder;
  }
  // Reads the count; a new count outside the range throws
  // EncoderException "Bad encoder value - Out of range".
  void setStamp(std::uint64_t t) override;
  void init(const Encoder::TickRange* range) override;

 private:
  dev::IRobotDevice* device_;
  std::int32_t decoder_;
  std::int32_t lastCount_ = 0;
};

// Position and speed (ticks per cycle) from the input's value.
class AlphaBetaFilteringOutputProcessor : public Encoder::OutputProcessor {
 public:
  static constexpr double ALPHA = 0.09;
  static constexpr double BETA = 0.0007;

  void init(const Encoder::TickRange* range) override;  // reset
  double getPosition() const override { return position_; }
  double getSpeed() const override { return speed_; }
  bool isValid() const override { return initialised_; }
  // process(t, x). A second value for the same cycle (or an older cycle)
  // is ignored: the filter divides by the time since its last value.
  void update(std::uint64_t t, double x) override;

  void reset(const Encoder::TickRange* range) { init(range); }
  bool isInitialised() const { return isValid(); }
  void process(std::uint64_t t, double x) { update(t, x); }

 private:
  const Encoder::TickRange* range_ = nullptr;
  Encoder::TickRange activeRange_{0.0, 0.0};
  bool hasActiveRange_ = false;
  bool initialised_ = false;
  double estimate_ = 0.0;
  double rate_ = 0.0;
  double position_ = 0.0;
  double speed_ = 0.0;
  std::uint64_t lastTime_ = 0;
};

template <unsigned N>
class BasicEncoderManager;

template <>
class BasicEncoderManager<2u> {
 public:
  static constexpr unsigned COUNT = 2;

  explicit BasicEncoderManager(dev::IRobotDevice* device);
  virtual ~BasicEncoderManager();
  BasicEncoderManager(const BasicEncoderManager&) = delete;
  BasicEncoderManager& operator=(const BasicEncoderManager&) = delete;

  virtual unsigned getEncoderCount() const { return COUNT; }
  // The encoder takes set-tick samples in the range of the range id.
  virtual void enableSetTick(std::size_t index, std::int32_t rangeId);
  // The encoder follows the device's hardware decoder.
  virtual void enablePulseDecode(std::size_t index, std::size_t decoder, std::int32_t type, std::int32_t pinA,
                                 std::int32_t pinB);
  // Both encoders disabled.
  virtual void reset();
  // Index 2 or more throws EncoderException
  // "Addressing non-existing encoder (index out of range)".
  virtual const Encoder& getEncoder(std::size_t index) const;
  virtual Encoder& getEncoder(std::size_t index);
  // One set-tick sample of the encoder, stamped with the cycle count.
  virtual void setTickCount(std::size_t index, std::uint64_t cycle, double value);
  // Encoder 0, then encoder 1, to cycle t.
  virtual void update(std::uint64_t t);

  void setDevice(dev::IRobotDevice* device);

  // Names of the same operations elsewhere.
  void enablePulseDecoding(std::size_t index, std::size_t decoder, std::int32_t type, std::int32_t pinA,
                           std::int32_t pinB) {
    enablePulseDecode(index, decoder, type, pinA, pinB);
  }
  void disableAll() { reset(); }
  unsigned encoderCount() const { return getEncoderCount(); }

 private:
  static void checkIndex(std::size_t index);

  dev::IRobotDevice* device_;
  Encoder encoders_[COUNT];
  LinearAndSlowingInputProvider linear_[COUNT];
  PulseDecodingLinearAndSlowingInputProvider pulse_[COUNT];
  AlphaBetaFilteringOutputProcessor filters_[COUNT];
};

}  // namespace motion_control
