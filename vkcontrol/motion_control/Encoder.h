#pragma once
// motion_control::Encoder: turns the raw, wrapping tick count of a conveyor
// encoder into a continuous tick position and a tick speed through two
// exchangeable stages, an input provider and an output processor. The
// encoder manager updates it once per control cycle with the cycle counter,
// so stamps are in cycles and speeds in ticks per cycle.

#include <cstdint>

namespace motion_control {

class EncoderInterface {
 public:
  virtual ~EncoderInterface() = default;
  virtual void deactivate() = 0;
  virtual bool isActive() const = 0;
  virtual bool isReady() const = 0;
  virtual void setTickRangeMode(int32_t mode) = 0;
  virtual void setTickRange(double length) = 0;
  virtual void setTickRange(double min, double max) = 0;
  virtual void update(uint64_t stamp) = 0;
  virtual double getTickCount() const = 0;
  virtual double getTickSpeed() const = 0;
  virtual double wrapTicks(double x) const = 0;
  virtual double wrapTickDelta(double x) const = 0;
};

class Encoder : public EncoderInterface {
 public:
  // The tick range: the stages keep its address and read it later, so it stays
  // in place inside the encoder.
  struct TickRange {
    double start;
    double length;
  };

  class InputProvider {
   public:
    virtual ~InputProvider() = default;
    virtual void init(const TickRange* range) = 0;
    virtual double getValue() = 0;
    virtual bool isValid() const = 0;
    virtual void setStamp(uint64_t stamp) = 0;
  };

  class OutputProcessor {
   public:
    virtual ~OutputProcessor() = default;
    virtual void init(const TickRange* range) = 0;
    virtual double getPosition() const = 0;
    virtual double getSpeed() const = 0;
    virtual bool isValid() const = 0;
    virtual void update(uint64_t stamp, double value) = 0;
  };

  // Inactive, no stages, the signed 32-bit range.
  Encoder() = default;

  void deactivate() override { active_ = false; }
  bool isActive() const override { return active_; }
  bool isReady() const override;
  // 1, 2, 3, 4: unsigned 8-, 16-, 24- and 32-bit counters; anything else the
  // signed 32-bit counter.
  void setTickRangeMode(int32_t mode) override;
  // Start 0 and the given length. A length that is not finite and positive is
  // refused with std::invalid_argument and changes nothing.
  void setTickRange(double length) override;
  // Start min, length max - min; refused like the length form when max is not
  // above min or either bound is not finite.
  void setTickRange(double min, double max) override;
  void update(uint64_t stamp) override;
  double getTickCount() const override;
  double getTickSpeed() const override;
  double wrapTicks(double x) const override;
  double wrapTickDelta(double x) const override;

  // Installs the stages and activates the encoder; the same stages on an
  // active encoder are kept without a new init.
  void setProcessing(InputProvider* input, OutputProcessor* output);
  bool usesProcessing(const InputProvider* input, const OutputProcessor* output) const;

  const TickRange& getTickRange() const { return range_; }

  // Names other components use for the same operations.
  void disable() { deactivate(); }
  bool isEnabled() const { return isActive(); }
  void setRange(double length) { setTickRange(length); }
  void setRange(double min, double max) { setTickRange(min, max); }
  double wrap(double x) const { return wrapTicks(x); }
  double unwindDelta(double x) const { return wrapTickDelta(x); }
  bool isUsing(const InputProvider* input, const OutputProcessor* output) const {
    return usesProcessing(input, output);
  }

 private:
  void storeRange(double start, double length);

  InputProvider* input_ = nullptr;
  OutputProcessor* output_ = nullptr;
  bool active_ = false;
  TickRange range_{-2147483648.0, 4294967296.0};
};

}  // namespace motion_control
