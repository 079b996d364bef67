#pragma once
// motion_control::FreedriveParameters: the wrench filters of the freedrive
// controller. It tracks a slow zero (bias) of the measured wrench while the
// arm is quiet, low-pass filters the bias-free wrench twice (plainly, and
// dead-banded and slew-limited for the joint torques), and counts how long
// the joint torques and the wrench have been quiet; the joint torques it
// gives are scaled by both confidence ratios, so that freedrive pushes only
// once the zero is trusted.
//
// motion_control::LockAxesParameters: the settings of constrained freedrive
// (lock-axes mode) in two banks that switch with the program state (bank 0
// while no program runs, bank 1 while one runs): the constraint frame, the
// free axes, whether the actual TCP is the frame, the active flag, a pending
// request that the runtime applies at a cycle boundary, the engaged
// (freedrive requested) flag, and the gains, which fall with the speed of
// the locked translational axes, with the lever arm of the locked rotational
// axes and with the payload.
//
// Both run once per control cycle on the control thread; nothing allocates.

#include <array>
#include <cstdint>

#include "math/FixedVector.h"
#include "math/Matrix.h"
#include "math/Q.h"
#include "vkcontrol/kinematics/Links.h"
#include "vkcontrol/runtime/IProgramStateChangePublisher.h"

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

// The constrained-freedrive tuning record of the robot type: [0] the torque
// filter coefficient, [1..6] the joint-torque offsets, [7] the linear and
// [8] the angular dead band of the wrench estimate, [9] and [10] the
// shoulder distances A and B, [14] the translational and [15] the
// rotational gain.
using ConstrainedFreedriveSettings = std::array<double, 16>;

// The lock-axes input: the payload mass, a speed-like three-vector a, a
// lever three-vector v and a 3x3 matrix M (rows x, y, z). Constrained
// freedrive fills it with the first three static joint torques, the TCP's
// translation, the rotation of the actual TCP pose in the force frame and
// the payload mass.
struct LockAxesInput {
  double payloadMass = 0.0;
  math::Vector3d a;
  math::Vector3d v;
  math::Matrix3d m;
};

class LockAxesParameters : public runtime::ProgramStateChangeSubscriberBase {
 public:
  using AxisFlags = std::array<bool, 6>;

  // The gain block with its six values (the gains) and, per bank, the
  // locked axes (true = locked); the other settings at their start values.
  // Not subscribed to program-state changes.
  LockAxesParameters(const LockAxesLimits& limits, const math::Vector6d& values,
                     const std::array<std::array<bool, 6>, 2>& lockFlags);
  // The form the force-mode controller builds: the gains from the tuning
  // record (its translational gain for x, y, z, its rotational gain for the
  // rotations), every axis locked, and, when a registry is given, subscribed
  // to its program-state changes until destruction.
  LockAxesParameters(const LockAxesLimits& limits, const ConstrainedFreedriveSettings& settings,
                     runtime::IProgramStateChangeRegistry* programStates);
  ~LockAxesParameters() override;
  LockAxesParameters(const LockAxesParameters&) = delete;
  LockAxesParameters& operator=(const LockAxesParameters&) = delete;

  // ---- program-state events: stopped and paused select bank 0, running and
  // resuming bank 1, the others change nothing --------------------------------
  void programStopped(std::int32_t) override { select(0); }
  void programRunning(std::int32_t) override { select(1); }
  void programPaused(std::int32_t) override { select(0); }
  void programResuming(std::int32_t) override { select(1); }

  // Selects the bank (0 or 1) every bank operation uses. A bank above 1 is
  // kept, and every bank operation then throws std::out_of_range.
  void select(std::size_t index) { bank = index; }
  std::size_t getBank() const { return bank; }

  // ---- the current bank -------------------------------------------------------
  // The constraint frame as a pose [x, y, z, rx, ry, rz].
  void setFrame(const math::Vector6d& pose) { frame.at(bank) = pose; }
  const math::Vector6d& getFrame() const { return frame.at(bank); }
  // True = free.
  void setFreeAxes(const AxisFlags& axes) { freeAxes.at(bank) = axes; }
  const AxisFlags& getFreeAxes() const { return freeAxes.at(bank); }
  // The frame is the actual TCP pose instead of the constraint frame.
  bool getUseActualTcp() const { return useActualTcp.at(bank); }
  void setUseActualTcp(bool flag) { useActualTcp.at(bank) = flag; }
  // Lock-axes mode (constrained freedrive) is active.
  bool isActive() const { return active.at(bank); }
  void setActive(bool flag) { active.at(bank) = flag; }
  // The active flag of bank 1, whatever the bank.
  bool isActiveInBank1() const { return active[1]; }

  // m/s for x, y, z, rad/s for the rotations: 1, 1, 1, pi, pi, pi.
  const math::Vector6d& getSpeedLimits() const { return speedLimits; }

  // The object's six values scaled: the first three by the translational
  // factor, the last three by the rotational factor of their axis, for the
  // current bank's locked axes.
  math::Vector6d scaleByLockedAxes(const LockAxesInput& input) const;
  // The gains of constrained freedrive: the six values (the gains) scaled
  // for the current bank's locked axes and the given input.
  math::Vector6d getGains(const LockAxesInput& input) const { return scaleByLockedAxes(input); }

  // ---- the pending request ------------------------------------------------------
  // Stores a request; applyPending makes it the current bank's settings.
  void request(bool requestedActive, const AxisFlags& axes, bool requestedUseActualTcp,
               const math::Vector6d& requestedFrame);
  // The pending request, if any, becomes the current bank's active flag,
  // free axes, TCP flag and frame; then nothing is pending.
  void applyPending();
  bool hasPendingRequest() const { return pending.present; }

  // ---- freedrive requested (engaged); while set, path offsets are refused --------
  bool isEngaged() const { return engaged; }
  void setEngaged(bool flag) { engaged = flag; }

  // Names other components use for the same operations.
  void setFreedriveRequested(bool flag) { setEngaged(flag); }
  bool isFreedriveRequested() const { return isEngaged(); }
  void setFreedriveActive(bool flag) { setEngaged(flag); }
  bool isFreedriveActive() const { return isEngaged(); }
  bool isBlocking() const { return isEngaged(); }
  // featureKind 1 is the tool (the actual TCP pose), 0 the given pose.
  void stageFreedrive(bool constrained, const AxisFlags& axes, std::int32_t featureKind,
                      const math::Vector6d& pose) {
    request(constrained, axes, featureKind == 1, pose);
  }
  void applyStaged() { applyPending(); }

 private:
  struct PendingRequest {
    bool present = false;
    bool active = false;
    AxisFlags freeAxes{};
    bool useActualTcp = false;
    math::Vector6d frame;
  };

  std::array<math::Vector6d, 2> frame{};
  std::array<AxisFlags, 2> freeAxes{};
  math::Vector6d speedLimits;
  LockAxesLimits limits;
  math::Vector6d values;
  std::array<bool, 2> active{};
  std::array<bool, 2> useActualTcp{};
  bool engaged = false;
  PendingRequest pending;
  std::size_t bank = 0;
  runtime::IProgramStateChangeRegistry* programStates = nullptr;
};

}  // namespace motion_control
