#include "armconsole/netcontrol/ControlDataMessage.h"

#include "armconsole/netcontrol/NetHandler.h"

namespace logger {
namespace netcontrol {

size_t serializeControlData(const ControlDataMessage& m, uint8_t* buffer, size_t capacity) {
  if (buffer == nullptr || capacity < kControlDataBodySize) return 0;
  buffer[0] = 1;
  buffer[1] = static_cast<uint8_t>(m.robotMode & 0xFF);
  buffer[2] = static_cast<uint8_t>(m.safetyBoardStatus & 0xFF);
  buffer[3] = static_cast<uint8_t>(m.safetyMode & 0xFF);
  for (size_t i = 0; i < 6; ++i) {
    uint8_t* block = buffer + 4 + kJointBlockSize * i;
    block[0] = static_cast<uint8_t>(m.jointModes[i] & 0xFF);
    writeBigEndianDouble(m.targetPositions.angles[i], block + 1);
    writeBigEndianDouble(m.targetSpeeds[i], block + 9);
    writeBigEndianDouble(m.actualPositions.angles[i], block + 17);
    writeBigEndianDouble(m.actualSpeeds[i], block + 25);
    writeBigEndianDouble(m.motorTemperatures[i], block + 33);
    block[41] = m.jointSizes[i];
    writeBigEndianDouble(m.targetCurrents[i], block + 42);
    writeBigEndianDouble(m.actualCurrents[i], block + 50);
  }
  buffer[352] = static_cast<uint8_t>(m.teachPendantMode & 0xFF);
  return kControlDataBodySize;
}

}  // namespace netcontrol
}  // namespace logger
