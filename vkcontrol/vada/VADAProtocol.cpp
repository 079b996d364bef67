/*
 * Turns replies into wire bytes and set-up payloads into names, keeping no state between calls.
 * Outgoing data passes through package, which allocates the whole frame and has writeHeader fill
 * its first three bytes; textMessage lays out its payload for the protocol version and ends there
 * too. In the other direction parseNameList yields the names that the recipe factory looks up, and
 * joinTypes turns the resulting types into the body of the reply. The error builders return plain
 * text, which the receiver frames with textMessage.
 */
#include "vkcontrol/vada/VADAProtocol.h"

#include <algorithm>
#include <cstdio>

#include "utility/DataTypeSize.h"
#include "vkcontrol/vada/BigEndian.h"
#include "vkcontrol/vada/InputVariableRegistry.h"
#include "vkcontrol/vada/OutputVariableRegistry.h"

namespace vada::protocol {

// The header is added once because the receiver buffers a package together with its header; a
// capacity of 10143 therefore leaves 10140 bytes of payload.
int32_t receiveCapacity(const OutputVariableRegistry& outputs, const InputVariableRegistry& inputs) {
  return std::max({outputs.getNameListLength(), inputs.getNameListLength(), inputs.getTotalSize()}) +
         static_cast<int32_t>(HEADER_SIZE);
}

void writeHeader(uint8_t* buffer, uint16_t size, uint8_t type) {
  be::putU16(buffer, size);
  buffer[2] = type;
}

std::vector<uint8_t> package(uint8_t type, const uint8_t* payload, size_t length) {
  // A payload that would not fit the size field is cut; no caller builds one.
  length = std::min<size_t>(length, 0xFFFF - HEADER_SIZE);
  // The size field counts the header as well: a one-byte answer gives a 4-byte vector starting 00
  // 04.
  std::vector<uint8_t> out(HEADER_SIZE + length);
  writeHeader(out.data(), static_cast<uint16_t>(out.size()), type);
  if (length > 0) std::copy(payload, payload + length, out.begin() + HEADER_SIZE);
  return out;
}

std::vector<uint8_t> package(uint8_t type, const std::string& payload) {
  return package(type, reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
}

std::vector<uint8_t> textMessage(uint16_t protocolVersion, uint8_t level, const std::string& message,
                                 const std::string& source) {
  std::string payload;
  // Version 1 has no length bytes, so the message runs to the end of the package and the source is
  // not sent.
  if (protocolVersion <= 1) {
    payload.push_back(static_cast<char>(level));
    payload += message;
  } else {
    const std::string m = message.substr(0, MAX_TEXT_LENGTH);
    const std::string s = source.substr(0, MAX_TEXT_LENGTH);
    // The cut to 255 lets the length fit one byte. "Hi" from "VADA" at level 2 becomes 02 H i 04 V
    // A D A 02, a payload of 9 bytes.
    payload.push_back(static_cast<char>(m.size()));
    payload += m;
    payload.push_back(static_cast<char>(s.size()));
    payload += s;
    payload.push_back(static_cast<char>(level));
  }
  return package(TEXT_MESSAGE, payload);
}

std::vector<std::string> parseNameList(const uint8_t* text, size_t length) {
  std::string list;
  list.reserve(length);
  // Line ends go before the split, so a list ending in a newline does not carry it into its last
  // name.
  for (size_t i = 0; i < length; ++i)
    if (text[i] != '\r' && text[i] != '\n') list.push_back(static_cast<char>(text[i]));
  return utility::splitCommaSeparated(list);
}

std::string joinTypes(const std::vector<std::string>& types) {
  std::string joined;
  for (size_t i = 0; i < types.size(); ++i) {
    if (i > 0) joined.push_back(',');
    joined += types[i];
  }
  return joined;
}

namespace {
std::string quoted(const uint8_t* payload, size_t length) {
  // Built from pointer and count, since the payload has no terminator and may contain zero bytes.
  return std::string(reinterpret_cast<const char*>(payload), std::min(length, QUOTED_PAYLOAD));
}
}  // namespace

std::string invalidPackageText(uint8_t type, const uint8_t* payload, size_t length) {
  return "Parse Error: package type not supported or package invalid, package type: " +
         std::string(1, static_cast<char>(type)) + " data: " + quoted(payload, length);
}

// The size in this text is the number of input recipes the connection has, not a byte count.
std::string invalidInputPackageText(size_t inputRecipes, uint8_t id, const uint8_t* payload, size_t length) {
  return "Parse Error: package invalid, size: " + std::to_string(inputRecipes) + ", id: " +
         std::string(1, static_cast<char>(id)) + ", data: " + quoted(payload, length);
}

std::string invalidRecipeText(uint32_t id) { return "Parse Error: recipe invalid (id: " + std::to_string(id) + ")"; }

std::string unsupportedMessageTypeText(uint8_t level) {
  return "Parse Error: message type not supported, message type: " + std::string(1, static_cast<char>(level));
}

std::string invalidFrequencyText(double frequency) {
  // The fixed text takes 39 characters and %g at most 13 more, so 96 bytes hold it, also for nan
  // and inf.
  char text[96];
  std::snprintf(text, sizeof text, "Parse Error: output frequency invalid: %g", frequency);
  return text;
}

std::string inputRecipeTooLargeText(uint32_t size, uint32_t limit) {
  return "Parse Error: input recipe too large, size: " + std::to_string(size) + ", limit: " + std::to_string(limit);
}

std::string outputRecipeTooLargeText(int32_t size, int32_t limit) {
  return "Parse Error: output recipe too large, size: " + std::to_string(size) + ", limit: " + std::to_string(limit);
}

}  // namespace vada::protocol
