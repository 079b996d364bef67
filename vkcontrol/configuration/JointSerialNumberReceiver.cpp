/*
 * Stores the serial number message of one joint and turns it into text on request. parse() fills a
 * fresh zeroed buffer, publishes it as a whole and then raises the received flag;
 * getSerialNumber() formats from its own copy, so a message arriving meanwhile does not disturb
 * it.
 */
#include "vkcontrol/configuration/JointSerialNumberReceiver.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "utility/Log.h"

namespace dev {

JointSerialNumberReceiver::JointSerialNumberReceiver(uint8_t nodeId)
    : datadatareader::IDataDataNodeSubscriber({nodeId}), buffer_(SerialBuffer{}) {}

void JointSerialNumberReceiver::parse(lowlevelinterface::serdes::Package& package) {
  lowlevelinterface::serdes::Message& message = package.getMessage();
  const uint32_t available = configuration::availablePayload(message);
  // Both leading bytes must be present, as the unsigned available - 2 below would otherwise wrap
  // to a huge length.
  if (available < 2) {
    if (shortMessageLog_.allow())
      utility::log(utility::LOG_ERROR,
                   "JointSerialNumberReceiver::%s: Dropped serial number message from %02X, %u payload bytes",
                   "parse", static_cast<unsigned>(message.getSource()), static_cast<unsigned>(available));
    return;
  }
  SerialBuffer buffer{};
  message.read<uint8_t>();
  const uint8_t count = message.read<uint8_t>();
  // A count of 20 in a 12-byte payload copies 10 bytes. The one-byte count limits the copy to 255
  // of the 257 bytes, so a 0 always ends the text.
  const uint32_t copied = std::min<uint32_t>(count, available - 2);
  std::memcpy(buffer.data(), message.cursor(), copied);
  message.advance(copied);
  if (copied < count && shortMessageLog_.allow())
    utility::log(utility::LOG_ERROR,
                 "JointSerialNumberReceiver::%s: Serial number message from %02X announces %u bytes but holds %u",
                 "parse", static_cast<unsigned>(message.getSource()), static_cast<unsigned>(count),
                 static_cast<unsigned>(copied));
  // Buffer first, flag second: a thread that sees the flag set then finds this message's bytes or
  // newer ones.
  buffer_.store(buffer);
  received_.store(true, std::memory_order_release);
}

std::string JointSerialNumberReceiver::getSerialNumber() const {
  const SerialBuffer buffer = buffer_.load();
  if (buffer[0] != 0) return std::string(reinterpret_cast<const char*>(buffer.data()));
  uint64_t number = 0;
  // Byte 15 is the most significant. Bytes 8 and 9 holding 0x34 and 0x12, with the rest 0, give
  // 0x1234, printed as "4660".
  for (int i = 15; i >= 8; --i) number = (number << 8) | buffer[i];
  char text[24];
  std::snprintf(text, sizeof text, "%" PRIu64, number);
  return text;
}

}  // namespace dev
