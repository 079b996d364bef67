/*
 * Builds one report line from a code, sub-code, source, level and optional argument. The prefix,
 * source and level are first written into small fixed buffers; the code and sub-code then select a
 * catalogue row, and that row or the unknown-code fallback produces the line and the return value.
 * The two shorter overloads only fill in defaults and call the ten-argument form, so a change
 * there reaches them too.
 */
#include "errorcodes/ErrorMessage.h"

#include "errorcodes/Catalogue.h"
#include "errorcodes/ErrorBase.h"

#include <cstdio>
#include <iterator>

namespace errorcodes {

namespace {

constexpr const char* kJointNames[] = {"Base", "Shoulder", "Elbow", "Wrist1", "Wrist2", "Wrist3", "Tool"};

// Trailing spaces in names such as "Tool   " are part of the text and reach the report. The
// longest name, "Simulated Robot", has 15 characters and with its terminating zero just fills
// kNameTextSize; a longer one would be cut.
const char* fixedSourceName(unsigned int id) {
    switch (id) {
    case 6: return "Tool   ";
    case 7: return "Controller";
    case 8: return "VADA";
    case 20: return "SCB uA";
    case 30: return "SCB uB";
    case 40: return "SCB FPGA";
    case 65: return "TP 1   ";
    case 66: return "TP 2   ";
    case 67: return "E67 1  ";
    case 68: return "E67 2  ";
    case 70: return "QENear FPGA";
    case 71: return "QENear MCU";
    case 72: return "QEFar FPGA";
    case 73: return "QEFar MCU";
    case 100: return "Joint0_FPGA";
    case 106: return "Tool FPGA";
    case 107: return "IMMI FPGA";
    case 108: return "TP uA";
    case 109: return "BFB FPGA";
    case 116: return "Tool A";
    case 117: return "IMMI uA";
    case 118: return "TP uB";
    case 119: return "BFB uA";
    case 126: return "Tool B";
    case 127: return "IMMI uB";
    case 251: return "GUI";
    case 252: return "Simulated Robot";
    case 253: return "RTMachine";
    case 254: return "Robotinterface";
    case 255: return "Undef  ";
    default: return nullptr;
    }
}

const char* levelName(unsigned int level) {
    switch (level) {
    case 0: return "DBG.";
    case 1: return "INFO";
    case 2: return "WARN.";
    case 3: return "VIOL.";
    case 4: return "FAULT";
    case 5: return "CFAULT";
    case 128: return "Dev-DBG.";
    case 129: return "Dev-INFO";
    case 130: return "Dev-WARN.";
    case 131: return "Dev-VIOL.";
    case 132: return "Dev-FAULT";
    case 133: return "Dev-CFAULT";
    default: return nullptr;
    }
}

} // namespace

const char* jointName(unsigned int index) {
    return index < std::size(kJointNames) ? kJointNames[index] : "Unknown";
}

void formatSourceName(char* out, int8_t sourceId) {
    // Ids above 127 arrive as negative int8_t values. Going through unsigned char restores them:
    // -1 becomes 255, "Undef  ", instead of a huge unsigned number that matches no case.
    const unsigned int id = static_cast<unsigned char>(sourceId);
    if (id <= 5) {
        std::snprintf(out, kNameTextSize, "Joint%1iE", static_cast<int>(id));
    } else if (const char* name = fixedSourceName(id)) {
        std::snprintf(out, kNameTextSize, "%s", name);
    } else if (id >= 101 && id <= 105) {
        // Id 100 is already answered by the fixed names, so this range starts at 101: 103 gives
        // "Joint3 FPGA".
        std::snprintf(out, kNameTextSize, "Joint%u FPGA", id - 100);
    } else if (id >= 110 && id <= 115) {
        std::snprintf(out, kNameTextSize, "Joint%u uA", id - 110);
    } else if (id >= 120 && id <= 125) {
        std::snprintf(out, kNameTextSize, "Joint%u uB", id - 120);
    } else {
        std::snprintf(out, kNameTextSize, "Unknown(0x%02X)", id);
    }
}

void formatReportLevel(char* out, uint8_t level) {
    if (const char* name = levelName(level)) {
        std::snprintf(out, kNameTextSize, "%-10s", name);
    } else {
        // Levels 6 to 127 and from 134 up have no name; 200 gives "L 200", which is not padded to
        // ten characters.
        std::snprintf(out, kNameTextSize, "L %3i", static_cast<int>(level));
    }
}

int formatErrorMessage(bool useNetworkId, char* buffer, size_t size, int8_t sourceId, uint16_t code,
                       uint16_t subCode, uint8_t reportLevel, int argumentType, const void* data,
                       size_t dataSize) {
    if (buffer == nullptr) {
        size = 0; // measure only
    }
    char prefix[kNameTextSize] = {};
    char level[kNameTextSize] = {};
    char source[kNameTextSize] = {};
    // The longest prefix, "C65535A65535: ", is 14 characters and fits. Small numbers are padded:
    // code 4 with sub-code 19 gives "C  4A 19: ".
    std::snprintf(prefix, sizeof prefix, "C%3uA%3u: ", static_cast<unsigned int>(code),
                  static_cast<unsigned int>(subCode));
    if (useNetworkId) {
        std::snprintf(source, sizeof source, "NtwID:0x%02X", static_cast<unsigned int>(static_cast<unsigned char>(sourceId)));
    } else {
        formatSourceName(source, sourceId);
    }
    formatReportLevel(level, reportLevel);

    // Codes above 900 skip the lookup and get the unknown-code text. A null row has to be caught
    // before the final return, which dereferences it.
    const CatalogueRow* row = code <= 900 ? findCatalogueRow(code, subCode) : nullptr;
    if (row == nullptr) {
        return formatUnknownCode(buffer, size, prefix, level, source, code);
    }
    return formatCatalogueRow(*row, buffer, size, prefix, level, source, argumentType, data, dataSize);
}

int formatErrorMessage(bool useNetworkId, char* buffer, size_t size, int8_t sourceId, uint16_t code,
                       uint16_t subCode, uint8_t reportLevel, int argumentType, const void* data) {
    return formatErrorMessage(useNetworkId, buffer, size, sourceId, code, subCode, reportLevel, argumentType, data,
                              kBoardArgumentSize);
}

int formatErrorMessage(char* buffer, size_t size, int8_t sourceId, uint16_t code, uint16_t subCode,
                       uint8_t reportLevel) {
    return formatErrorMessage(false, buffer, size, sourceId, code, subCode, reportLevel, ARGUMENT_NONE, nullptr, 0);
}

} // namespace errorcodes
