#pragma once
// motion_control::FreedriveParameters: the wrench filters of the freedrive
// controller. It tracks a slow zero (bias) of the measured wrench while the
// arm is quiet, low-pass filters the bias-free wrench twice (plainly, and
// dead-banded and slew-limited for the joint torques), and counts how long
// the joint torques and the wrench have been quiet; the joint torques it
// gives are scaled by both confidence ratios, so that freedrive pushes only
// once the zero is trusted.
//
// motion_control::LockAxesParameters: the factors of constrained freedrive
// that fall with the speed of the locked translational axes, with the lever
// arm of the locked rotational axes and with the payload.
//
// Both run once per control cycle on the control thread; nothing allocates.

#include <array>
#include <cstdint>

#include "math/FixedVector.h"
#include "math/Matrix.h"
#include "math/Q.h"
#include "vkcontrol/kinematics/Links.h"

namespace motion_control {

// The per-cycle input the freedrive controller assembles from the device.
struct FreedriveSample {
  // Force then moment, base frame.
  math::Vector6d wrench;
  math::Q jointPositions;
  math::Vector6d jointTorques;
  math::Vector6d jointSpeeds;
  double payloadMass = 0.0;
  // The change one of the controller's steps made to a vector of its own.
  math::Vector6d controlChange;
  // The controller's mode 2 with its direct flag set.
  bool modeTwoFlag = false;
};

// What the filters read of the controller's freedrive parameter block.
struct FreedriveParameterBlock {
  double forceDeadBand = 0.0;
  double torqueDeadBand = 0.0;
  std::array<double, 6> gains{};
};

// A confidence counter: up one step per cycle to its maximum, down two
// steps (a value of 1 or 0 stays).
struct QuietCounter {
  uint32_t maximum = 0;
  uint32_t value = 0;

  void increase() {
    if (value < maximum) ++value;
  }
  void decrease() {
    if (value > 1) value -= 2;
  }
  double ratio() const { return static_cast<double>(value) / static_cast<double>(maximum); }
};

class IFreedriveParametersZeroFilters {
 public:
  virtual ~IFreedriveParametersZeroFilters() = default;
  virtual void reset() = 0;
  virtual math::Vector6d getFilteredJointTorques() = 0;
  virtual math::Vector6d getFilteredWrench() = 0;
  virtual double getTorqueQuietRatio() const = 0;
  virtual double getWrenchQuietRatio() const = 0;
  virtual int update(int mode, const FreedriveSample& sample) = 0;
};

class FreedriveParameters : public IFreedriveParametersZeroFilters {
 public:
  static constexpr uint32_t kTorqueQuietMaximum = 7500;
  static constexpr uint32_t kWrenchQuietMaximum = 5000;

  FreedriveParameters(const FreedriveParameterBlock& parameters, double ratedPayload,
                      const math::Vector6d& deviationLimits, const math::Vector6d& torqueBounds,
                      const math::Vector6d& filterLimits, const kinematics::Links& links);

  // Filters and bias 0; both counters at half their maximum.
  void reset() override;
  // gains * J^T (R torqueFilter) * both ratios.
  math::Vector6d getFilteredJointTorques() override;
  // R wrenchFilter, base frame.
  math::Vector6d getFilteredWrench() override;
  double getTorqueQuietRatio() const override { return torqueQuietCounter.ratio(); }
  double getWrenchQuietRatio() const override { return wrenchQuietCounter.ratio(); }
  // Tracks the bias in modes 0 and 1 (and 2 with the direct flag), empties
  // the torque counter otherwise, and empties the filters in modes 0 and 3
  // (and 2 without the direct flag). Returns mode.
  int update(int mode, const FreedriveSample& sample) override;

  // The names the freedrive controller forwards its operations under: the
  // zeroing of the filters, the joint-torque and the force vector, the two
  // confidence ratios and the per-cycle state update.
  void zeroFilters() { reset(); }
  math::Vector6d getFirstVector() { return getFilteredJointTorques(); }
  math::Vector6d getForceVector() { return getFilteredWrench(); }
  double getFirstScalar() const { return getTorqueQuietRatio(); }
  double getSecondScalar() const { return getWrenchQuietRatio(); }
  int updateState(int kind, const FreedriveSample& state) { return update(kind, state); }

  const math::Vector6d& getBias() const { return bias; }
  const QuietCounter& getTorqueQuietCounter() const { return torqueQuietCounter; }
  const QuietCounter& getWrenchQuietCounter() const { return wrenchQuietCounter; }
  void setLinks(const kinematics::Links& l) { links = l; }

 private:
  // R^T wrench - bias, in the flange frame.
  math::Vector6d biasFreeWrench() const;

  math::Vector6d bias;
  math::Vector6d wrenchFilter;
  math::Vector6d torqueFilter;
  FreedriveParameterBlock parameters;
  double ratedPayload;
  math::Vector6d deviationLimits;
  math::Vector6d torqueBounds;
  math::Vector6d filterLimits;
  QuietCounter torqueQuietCounter{kTorqueQuietMaximum, 0};
  QuietCounter wrenchQuietCounter{kWrenchQuietMaximum, 0};
  FreedriveSample lastSample;
  kinematics::Links links;
};

struct LockAxesLimits {
  double start = 0.0;
  double span = 1.0;
  // Weight k of the payload factor.
  double payloadWeight = 0.0;
  // The robot parameters; the first is the rated payload mass.
  double ratedPayload = 1.0;
};

// The lock-axes input: the payload mass, a speed-like three-vector a, a
// lever three-vector v and a 3x3 matrix M (rows x, y, z).
struct LockAxesInput {
  double payloadMass = 0.0;
  math::Vector3d a;
  math::Vector3d v;
  math::Matrix3d m;
};

class LockAxesParameters {
 public:
  LockAxesParameters(const LockAxesLimits& limits, const math::Vector6d& values,
                     const std::array<std::array<bool, 6>, 2>& lockFlags)
      : limits(limits), values(values), lockFlags(lockFlags) {}

  // Selects the alternative of lock flags (0 or 1).
  void select(std::size_t index) { selected = index; }
  // The object's six values scaled: the first three by the translational
  // factor, the last three by the rotational factor of their axis. An
  // alternative index above 1 throws std::out_of_range.
  math::Vector6d scaleByLockedAxes(const LockAxesInput& input) const;
  // The gains of constrained freedrive: the six values (the gains) scaled
  // for the selected alternative's locked axes and the given input.
  math::Vector6d getGains(const LockAxesInput& input) const { return scaleByLockedAxes(input); }

 private:
  LockAxesLimits limits;
  math::Vector6d values;
  std::array<std::array<bool, 6>, 2> lockFlags;
  std::size_t selected = 0;
};

}  // namespace motion_control
