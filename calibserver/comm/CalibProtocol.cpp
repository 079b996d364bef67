/*
 * Matches a packet's type against a protocol's group code and hands its sub-type to that protocol,
 * which sends queued messages only once it has accepted a packet. Text packets are logged and
 * echoed separately.
 */
#include "calibserver/comm/CalibProtocol.h"

#include <cmath>

#include "calibserver/comm/CalibrationFileHandler.h"
#include "calibserver/comm/Framing.h"

namespace comm {

calibProtocol::calibProtocol(int& csock, unsigned char group)
    : csock_(csock), groupCode_(static_cast<uint16_t>(group << 8)) {}

calibProtocol::~calibProtocol() = default;

void calibProtocol::start() {}

bool calibProtocol::sendPendingMessages(int) { return true; }

int calibProtocol::packetType(unsigned char subType) const { return groupCode_ | subType; }

bool calibProtocol::acceptPacket(int type) {
  // With group 2, groupCode_ is 0x0200: type 0x0205 passes and handlePacket gets 5.
  if ((static_cast<uint32_t>(type) & 0xFF00u) != groupCode_) return false;
  start();
  // Set before handlePacket runs, so it stays set even if that fails.
  active_ = true;
  return handlePacket(static_cast<char>(type & 0xFF));
}

bool calibProtocol::sendPendingIfActive(int flags) {
  if (!active_) return true;
  return sendPendingMessages(flags);
}

bool nearlyEqual(double a, double b, double tolerance) {
  if (std::isnan(a) || std::isnan(b) || std::isnan(tolerance)) return false;
  // Two equal infinities subtract to NaN, so they compare false.
  return std::fabs(a - b) < tolerance;
}

bool receiveTextMessage(const std::string& prefix, int& csock, int flags) {
  std::string text;
  if (!receiveString(text, csock, flags)) return false;
  const std::string line = prefix + text;
  calibLog() << timeOfDay() << " " << line << "\n";
  (void)sendTextMessage(3, line, csock, 0);
  return true;
}

}  // namespace comm
