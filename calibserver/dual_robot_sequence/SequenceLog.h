#pragma once
// Calibration-log entries of the dual-robot sequence: the time of day, a
// blank and the pieces, each piece one locked append (file and standard
// output).

#include "calibserver/comm/CalibrationFileHandler.h"

namespace dualRobot {

template <class... T>
void logLine(const T&... pieces) {
  comm::calibrationFileHandler& log = comm::calibLog();
  log << comm::timeOfDay() << " ";
  (log << ... << pieces);
}

}  // namespace dualRobot
