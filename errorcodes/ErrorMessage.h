#pragma once

#include <cstddef>
#include <cstdint>

namespace errorcodes {

// Report levels (one byte); 128-133 are the same six as development levels.
enum ReportLevel : uint8_t {
    REPORT_LEVEL_DEBUG = 0,
    REPORT_LEVEL_INFO = 1,
    REPORT_LEVEL_WARNING = 2,
    REPORT_LEVEL_VIOLATION = 3,
    REPORT_LEVEL_FAULT = 4,
    REPORT_LEVEL_CRITICAL_FAULT = 5,
    REPORT_LEVEL_DEVELOPMENT = 128,
};

// Size of the caller texts formatSourceName and formatReportLevel write into.
constexpr size_t kNameTextSize = 16;

// Storage of a board report's argument: one 32-bit word. Texts that arrive
// from a board in that storage are never read beyond it.
constexpr size_t kBoardArgumentSize = sizeof(uint32_t);

// Writes one report line, "C%3uA%3u: " with code and sub-code, then the
// level, the source and the catalogue text, into buffer (at most size - 1
// characters and a terminating zero) and returns the length of the whole
// line, as snprintf does. useNetworkId shows the source as "NtwID:0x%02X"
// instead of its name. data points at the argument's 32-bit storage, or is
// the text itself for the controller's own text arguments (codes 224 and 218
// sub-code 1), or is null when there is no argument.
int formatErrorMessage(bool useNetworkId, char* buffer, size_t size, int8_t sourceId, uint16_t code,
                       uint16_t subCode, uint8_t reportLevel, int argumentType, const void* data);

// As above, with the size of the argument storage at data: board texts
// (codes 501, 503, 509, 514, 519, and 307, 308, 900 with argument type 5) are
// read only within dataSize bytes. The nine-argument form assumes
// kBoardArgumentSize.
int formatErrorMessage(bool useNetworkId, char* buffer, size_t size, int8_t sourceId, uint16_t code,
                       uint16_t subCode, uint8_t reportLevel, int argumentType, const void* data,
                       size_t dataSize);

// Short form: source name, no argument.
int formatErrorMessage(char* buffer, size_t size, int8_t sourceId, uint16_t code, uint16_t subCode,
                       uint8_t reportLevel);

// The source name of an id into out (at least kNameTextSize characters).
void formatSourceName(char* out, int8_t sourceId);

// The level text, padded to ten characters, into out (at least
// kNameTextSize characters).
void formatReportLevel(char* out, uint8_t level);

// "Base", "Shoulder", "Elbow", "Wrist1", "Wrist2", "Wrist3", "Tool" for 0-6,
// "Unknown" above.
const char* jointName(unsigned int index);

} // namespace errorcodes
