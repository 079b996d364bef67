#pragma once
// What the calibration data writer needs of the runtime machine: the
// calibration reader/writer it was given, and the signal that the DH
// parameters (here: the calibration) changed, after which the runtime
// recomputes the calibrated links in its next cycle.

namespace configuration {

class IReadWriteCalibrationConf;

class ICalibrationRuntime {
 public:
  virtual ~ICalibrationRuntime() = default;
  virtual IReadWriteCalibrationConf* getCalibrationReadWriter() = 0;
  virtual void markDhParametersChanged() = 0;
};

}  // namespace configuration
