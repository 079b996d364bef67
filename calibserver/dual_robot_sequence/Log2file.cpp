/*
 * Appends a stream's whole text to the calibration log without emptying the stream.
 */
#include "calibserver/dual_robot_sequence/Log2file.h"

#include "calibserver/comm/CalibrationFileHandler.h"

namespace comm {

void Log2file::write(std::stringstream& text) { calibLog().logToFile(text.str()); }

}  // namespace comm
