#pragma once
// What the catalogue tests share: the text of one report after its opening.

#include <cstdint>
#include <string>

#include "errorcodes/ErrorMessage.h"

namespace errorcodestest {

// The catalogue text of a report with level 1, source 7 and an unsigned
// argument, after the common opening.
inline std::string catalogueText(uint16_t code, uint16_t subCode, uint32_t argument = 0) {
    char buffer[512];
    errorcodes::formatErrorMessage(false, buffer, sizeof buffer, 7, code, subCode, 1, 1, &argument);
    const std::string line = buffer;
    const std::string opening = ": : INFO       : Controller : ";
    const size_t at = line.find(opening);
    return at == std::string::npos ? line : line.substr(at + opening.size());
}

} // namespace errorcodestest
