#pragma once
// RobotKinematicModel: the nominal and the calibrated DH link sets of the arm.
//
// The nominal links are the configured DH a, d and alpha with theta offsets 0,
// fixed at construction. The calibrated links add the kinematic calibration's
// deltas (theta offset = delta_theta) and are republished by
// updateCalibratedLinks() whenever the DH values or the calibration change.
//
// Concurrency: one thread at a time updates (updates are serialised anyway);
// any number of threads, the control cycle among them, read. The calibrated
// set is published through a sequence lock: a reader never blocks, never
// sees a half-written set, and retries only while an update is copying in.

#include <atomic>
#include <cstdint>
#include <optional>

#include "vkcontrol/configuration/ICalibrationConf.h"
#include "vkcontrol/configuration/IDhConf.h"
#include "vkcontrol/configuration/IGeometryConf.h"
#include "vkcontrol/kinematics/Links.h"
#include "vkcontrol/configuration/SeqLock.h"

namespace configuration {

class RobotKinematicModel {
 public:
  RobotKinematicModel(ICalibrationConf* calibration, const IDhConf* dh, const IGeometryConf* geometry);
  RobotKinematicModel(const RobotKinematicModel&) = delete;
  RobotKinematicModel& operator=(const RobotKinematicModel&) = delete;
  virtual ~RobotKinematicModel() = default;

  // A copy of the published calibrated links; std::bad_optional_access when
  // none has been published (never after construction).
  virtual kinematics::CalibLinks getCalibratedLinks() const;
  virtual const kinematics::UncalibLinks& getUncalibratedLinks() const;
  virtual const kinematics::UncalibLinks& getLinks() const { return getUncalibratedLinks(); }
  // calibration_status != 0 / == 3 (applied in memory only). Never block:
  // while the record is being changed, the status read last is used.
  virtual bool isCalibrationInitialized() const;
  virtual bool isCalibrationInMemoryOnly() const;
  virtual const IDhConf* getDhConf() const { return dh_; }

  // Recomputes the calibrated links from the current DH values and
  // calibration record and publishes them. Takes the calibration mutex to
  // copy the record: the caller must not hold it.
  void updateCalibratedLinks();
  // For the control cycle: the same, but the calibration mutex is only tried
  // once. False, with the published links left as they were, while another
  // thread (or the calling one) holds the record; the caller tries again in
  // a later cycle.
  virtual bool tryUpdateCalibratedLinks();

  // Other names used for the same operations.
  kinematics::CalibLinks getCalibLinks() const { return getCalibratedLinks(); }

 private:
  struct Published {
    bool present = false;
    kinematics::LinkArray links{};
  };

  static kinematics::LinkArray buildUncalibratedLinks(const IDhConf& dh);
  kinematics::CalibLinks computeCalibratedLinks(const KinematicCalibration& record) const;
  void publish(const kinematics::Links& links);
  int32_t calibrationStatus() const;

  ICalibrationConf* calibration_;
  const IDhConf* dh_;
  const IGeometryConf* geometry_;
  kinematics::UncalibLinks uncalibrated_;
  SeqLock<Published> calibrated_;
  mutable std::atomic<int32_t> lastStatus_{0};
};

}  // namespace configuration
