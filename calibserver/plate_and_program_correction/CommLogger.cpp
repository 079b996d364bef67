/*
 * Sends each text as one packet, then logs it whatever the outcome.
 */
#include "calibserver/plate_and_program_correction/CommLogger.h"

#include "calibserver/comm/CalibrationFileHandler.h"
#include "calibserver/comm/Framing.h"

namespace comm {

void commLogger::write(std::stringstream& text) {
  const std::string s = text.str();
  // Never set back to true, so one failed send stays visible.
  if (!sendTextMessage(packetType_, s, csock_, flags_)) allSent_ = false;
  calibrationFileHandler& log = calibLog();
  log << timeOfDay() << " ";
  log.logToFile(s);
}

}  // namespace comm
