#pragma once
// runtime::DHParameterHandler: the kinematic calibration as the control
// commands change it at run time. The set operations write single values of
// the configuration's calibration record (holding its calibration mutex)
// and mark the record changed; once per control cycle the runtime machine
// calls apply, which recomputes the kinematic model's calibrated links from
// the record.
//
// A DH parameter index 0..23 names joint index / 4 and parameter index % 4:
// 0 the link offset d, 1 the link length a, 2 the twist alpha, 3 the joint
// angle offset theta.
//
// Threads: the set operations run on client receiver threads, markChanged on
// the calibration data writer's thread, apply on the runtime thread. The
// changed flag is atomic and apply takes it (exchange to false) before it
// recomputes, so a change made meanwhile is applied in the next cycle rather
// than lost. apply only try-locks the calibration mutex: when another thread
// holds it, the flag stays set and the next cycle tries again. After an
// apply that recomputed the links, the runtime machine hands them to the
// active device's world model (updateWorldModel), on its own thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace configuration {
class ICalibrationConf;
class IDhConf;
class IReadWriteCalibrationConf;
class RobotKinematicModel;
}  // namespace configuration

namespace actin::interfaces {
class IActinSetup;
}

namespace runtime {

class DHParameterHandler {
 public:
  static constexpr std::int32_t DH_INDEX_COUNT = 24;
  static constexpr std::int32_t STATUS_IN_MEMORY_ONLY = 3;

  // None is owned.
  DHParameterHandler(configuration::ICalibrationConf& calibrationConf, const configuration::IDhConf& dhConf,
                     configuration::RobotKinematicModel& kinematicModel,
                     configuration::IReadWriteCalibrationConf& calibrationSource);

  // How long a save's sender waits for what the save came to.
  static constexpr std::chrono::milliseconds SAVE_ANSWER_WAIT{2000};

  // The configuration's calibration data writer reloads or stores the
  // calibration file (requests 1 and 2).
  void requestLoad();
  // Asks for the save, then waits (on the caller's thread, a client's, never
  // the control cycle) at most `wait` for the writer's outcome of it and
  // returns what the sender is told: empty when the file was written or the
  // calibration is held in memory only, otherwise why the file was not
  // replaced (it keeps its previous content). One sender waits at a time: a
  // save asked for while another sender waits is served all the same, and
  // its sender is not told (the waiting one's answer covers it), so that
  // senders of saves never hold more than one of the client workers.
  std::string requestSave(std::chrono::milliseconds wait = SAVE_ANSWER_WAIT);
  void setStatus(std::int32_t status);
  // A joint outside 0..5 is refused with a log line; does not mark the
  // record changed.
  void setJointChecksum(std::int32_t joint, std::int32_t checksum);
  // The value as a DH parameter: the stored correction is the value minus
  // the nominal d, a or alpha of the joint (theta has no nominal value).
  void setDH(std::int32_t index, double value);
  // The correction itself.
  void setDHOffset(std::int32_t index, double value);
  // Both refuse (with a log line naming the value as given) a value that is
  // not finite and a correction whose parameter, nominal value plus
  // correction, lies beyond the physical bounds: the bound a loaded
  // "calibration.conf" is held to as well (configuration/CalibrationFile.h).

  bool hasPendingChanges() const { return dirty_.load(std::memory_order_acquire); }
  void markChanged() { dirty_.store(true, std::memory_order_release); }
  // Runtime thread: recomputes the calibrated links when the record changed.
  // True when links were recomputed in this call.
  bool apply();
  // Runtime thread, after an apply that returned true: gives the world
  // model the calibrated links when it is set up. A refusal of the model is
  // logged; it never leaves the cycle.
  void updateWorldModel(actin::interfaces::IActinSetup& worldModel) const;

 private:
  // The nominal value of the index's parameter (theta's is 0).
  double nominalOf(std::int32_t index) const;
  // The correction of the index's parameter, held under the calibration
  // mutex by the caller.
  double& correction(std::int32_t index);

  std::atomic<bool> dirty_{false};
  std::atomic<bool> saveWaiter_{false};
  configuration::ICalibrationConf& calibrationConf_;
  const configuration::IDhConf& dhConf_;
  configuration::RobotKinematicModel& kinematicModel_;
  configuration::IReadWriteCalibrationConf& calibrationSource_;
};

}  // namespace runtime
