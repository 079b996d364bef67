/*
 * Holds two link sets for the arm: a nominal one built once in the constructor, and a calibrated
 * one recomputed on request from the DH values plus the calibration deltas. An update copies the
 * calibration record under its mutex, computes links from the copy and stores them in the sequence
 * lock that getCalibratedLinks() reads. The status queries only try that mutex and fall back on
 * the status the last successful access left in lastStatus_.
 */
#include "vkcontrol/configuration/RobotKinematicModel.h"

#include <optional>

#include "utility/Mutex.h"

namespace configuration {

RobotKinematicModel::RobotKinematicModel(ICalibrationConf* calibration, const IDhConf* dh,
                                         const IGeometryConf* geometry)
    : calibration_(calibration), dh_(dh), geometry_(geometry), uncalibrated_(dh, geometry) {
  // A first calibrated set, so that the published slot is never empty.
  publish(kinematics::CalibLinks(dh, geometry));
  if (dh_ != nullptr) uncalibrated_.setLinkArray(buildUncalibratedLinks(*dh_));
  // Relies on the publish above: computeCalibratedLinks() starts from getCalibratedLinks(), which
  // throws while the slot is empty.
  updateCalibratedLinks();
}

kinematics::LinkArray RobotKinematicModel::buildUncalibratedLinks(const IDhConf& dh) {
  kinematics::LinkArray links{};
  for (int j = 0; j < 6; ++j) links[j] = kinematics::Link(j, 0.0, dh.getA()[j], dh.getD()[j], dh.getAlpha()[j]);
  return links;
}

kinematics::CalibLinks RobotKinematicModel::getCalibratedLinks() const {
  const Published published = calibrated_.load();
  if (!published.present) throw std::bad_optional_access();
  return kinematics::CalibLinks(published.links, dh_, geometry_);
}

const kinematics::UncalibLinks& RobotKinematicModel::getUncalibratedLinks() const { return uncalibrated_; }

int32_t RobotKinematicModel::calibrationStatus() const {
  if (calibration_ == nullptr) return 0;
  // Asked from the control cycle: never wait for the record's writer; while
  // it holds the record, answer with the status seen last.
  utility::AutoTryLock guard(calibration_->getCalibrationMutex());
  if (!guard.ownsLock()) return lastStatus_.load(std::memory_order_relaxed);
  const int32_t status = calibration_->getCalibration().calibration_status;
  lastStatus_.store(status, std::memory_order_relaxed);
  return status;
}

bool RobotKinematicModel::isCalibrationInitialized() const { return calibrationStatus() != 0; }

bool RobotKinematicModel::isCalibrationInMemoryOnly() const { return calibrationStatus() == 3; }

kinematics::CalibLinks RobotKinematicModel::computeCalibratedLinks(const KinematicCalibration& record) const {
  // Starting from the published set means that without DH values the same links are simply
  // published again.
  kinematics::CalibLinks links = getCalibratedLinks();
  if (dh_ == nullptr) return links;
  const double* a = dh_->getA();
  const double* d = dh_->getD();
  const double* alpha = dh_->getAlpha();
  // Theta takes the delta alone, the other three add it to the configured value: d 0.1 with
  // delta_d 0.002 gives 0.102.
  for (int j = 0; j < 6; ++j)
    links[j] = kinematics::Link(j, record.delta_theta[j], a[j] + record.delta_a[j], d[j] + record.delta_d[j],
                                alpha[j] + record.delta_alpha[j]);
  return links;
}

void RobotKinematicModel::publish(const kinematics::Links& links) {
  Published published;
  published.present = true;
  published.links = links.getLinkArray();
  calibrated_.store(published);
}

void RobotKinematicModel::updateCalibratedLinks() {
  KinematicCalibration record;
  if (calibration_ != nullptr) {
    // The guard ends with this block, so the mutex covers the copy but not the computation or the
    // publishing.
    utility::AutoLock guard(calibration_->getCalibrationMutex());
    record = calibration_->getCalibration();
    lastStatus_.store(record.calibration_status, std::memory_order_relaxed);
  }
  publish(computeCalibratedLinks(record));
}

bool RobotKinematicModel::tryUpdateCalibratedLinks() {
  KinematicCalibration record;
  if (calibration_ != nullptr) {
    utility::AutoTryLock guard(calibration_->getCalibrationMutex());
    // Leaves before anything is stored, so lastStatus_ also keeps its value.
    if (!guard.ownsLock()) return false;
    record = calibration_->getCalibration();
    lastStatus_.store(record.calibration_status, std::memory_order_relaxed);
  }
  publish(computeCalibratedLinks(record));
  return true;
}

}  // namespace configuration
