#pragma once
#include <cstdint>
#include <string>

#include "utility/Mutex.h"
#include "vkcontrol/configuration/CalibrationRequest.h"
#include "vkcontrol/configuration/KinematicCalibration.h"

namespace configuration {

// The kinematic calibration record and the pending calibration file request
// (0 none, 1 reload "calibration.conf", 2 save, 3 save a calibration taken
// over from the arm).
class ICalibrationConf {
 public:
  virtual ~ICalibrationConf() = default;
  // The configuration folder followed by "/calibration.conf".
  virtual std::string getCalibrationFilePath() const = 0;
  // The record, writable in place. Code that changes or copies it while other
  // threads may do the same holds getCalibrationMutex() (try-lock on the
  // control cycle).
  virtual KinematicCalibration& getCalibration() = 0;
  // Replaces the whole record (under getCalibrationMutex()).
  virtual void setCalibration(const KinematicCalibration& calibration) = 0;
  virtual int32_t getCalibrationRequest() const = 0;
  virtual void setCalibrationRequest(int32_t request) = 0;
  // The request and how often it was set, read in one step; clearing with
  // that ticket sets 0 only when no request was set since (see
  // CalibrationRequest.h). Used by the calibration data writer.
  virtual CalibrationRequestTicket getCalibrationRequestTicket() const = 0;
  virtual bool clearCalibrationRequest(const CalibrationRequestTicket& served) = 0;
  // Guards the record against concurrent change and copy.
  virtual utility::Mutex& getCalibrationMutex() = 0;
};

}  // namespace configuration
