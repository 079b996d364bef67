#pragma once
// The wire format of the real-time data exchange's client protocol on TCP
// 30004: every package is [uint16 big-endian size of the whole package]
// [type letter][payload]; numbers are big-endian, texts raw bytes without a
// terminator. These helpers frame packages, normalise the name lists of the
// set-up requests and build the parse-error texts, so that the receiver,
// its tests and its fuzz target share one definition.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vada {

class InputVariableRegistry;
class OutputVariableRegistry;

namespace protocol {

inline constexpr size_t HEADER_SIZE = 3;
inline constexpr uint16_t MAX_PROTOCOL_VERSION = 2;
// Output frequency of a protocol version 1 'O' request.
inline constexpr double VERSION_1_FREQUENCY = 125.0;
// The most input recipes one connection may create.
inline constexpr size_t MAX_INPUT_RECIPES = 254;
// The longest message or source text a version 2 text message carries.
inline constexpr size_t MAX_TEXT_LENGTH = 255;
// Bytes of the payload that an error text quotes.
inline constexpr size_t QUOTED_PAYLOAD = 20;

enum PackageType : uint8_t {
  REQUEST_PROTOCOL_VERSION = 'V',
  GET_CONTROLLER_VERSION = 'v',
  TEXT_MESSAGE = 'M',
  SETUP_OUTPUTS = 'O',
  SETUP_INPUTS = 'I',
  START = 'S',
  PAUSE = 'P',
  DATA = 'U',
};

// The largest package the controller accepts: the longest name list of
// either registry, or a data package of every input variable, plus the
// header (10143 with the registries as built).
int32_t receiveCapacity(const OutputVariableRegistry& outputs, const InputVariableRegistry& inputs);

// Writes size and type in front of a payload already at buffer + 3.
void writeHeader(uint8_t* buffer, uint16_t size, uint8_t type);
// A whole package of the type and payload.
std::vector<uint8_t> package(uint8_t type, const uint8_t* payload, size_t length);
std::vector<uint8_t> package(uint8_t type, const std::string& payload);

// The controller's text message in the connection's protocol version:
// version 1 [level][message]; version 2 [n][message][m][source][level],
// each text cut to 255 bytes.
std::vector<uint8_t> textMessage(uint16_t protocolVersion, uint8_t level, const std::string& message,
                                 const std::string& source);

// The names of a set-up request: every CR and LF removed, split at commas,
// every space removed from each name.
std::vector<std::string> parseNameList(const uint8_t* text, size_t length);
// The types list of a set-up reply, joined with ",".
std::string joinTypes(const std::vector<std::string>& types);

// The parse-error texts the receiver answers with.
std::string invalidPackageText(uint8_t type, const uint8_t* payload, size_t length);
std::string invalidInputPackageText(size_t inputRecipes, uint8_t id, const uint8_t* payload, size_t length);
std::string invalidRecipeText(uint32_t id);
std::string unsupportedMessageTypeText(uint8_t level);
std::string invalidFrequencyText(double frequency);
std::string inputRecipeTooLargeText(uint32_t size, uint32_t limit);
std::string outputRecipeTooLargeText(int32_t size, int32_t limit);

}  // namespace protocol
}  // namespace vada
