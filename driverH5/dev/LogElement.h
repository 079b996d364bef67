#pragma once
// dev::messagehandler::LogElement: one error report of a board as it
// reached the controller: reception time, the bus source address of the
// package that carried it, and the 12-byte report (little-endian on the
// bus: two bytes not used here, code, sub-code, level, data type, data).

#include <cstdint>

namespace dev {
namespace messagehandler {

struct LogElement {
  uint64_t timestamp = 0;
  uint8_t sourceAddress = 0;
  uint8_t reserved0 = 0;
  uint8_t reserved1 = 0;
  uint16_t code = 0;
  uint16_t subCode = 0;
  uint8_t reportLevel = 0;
  uint8_t dataType = 0;
  uint32_t data = 0;
};

// "REPORT_LEVEL_DEBUG" ... "REPORT_LEVEL_DEVL_CRITICAL_FAULT"; any other
// level "Undefined_ReportLevel".
const char* reportLevelToString(uint8_t level);
// "MESSAGE_SOURCE_JOINT_0" ...; any other id "Undefined_MessageSource".
const char* messageSourceToString(uint8_t source);

}  // namespace messagehandler

namespace datadatareader {

// Takes the board error reports that the embedded-module message handler
// passes on, with the message source id it assigned.
class IErrorMessageSubscriber {
 public:
  virtual ~IErrorMessageSubscriber() = default;
  virtual void onErrorMessage(uint8_t source, const messagehandler::LogElement& report) = 0;
};

}  // namespace datadatareader
}  // namespace dev
