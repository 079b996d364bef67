#pragma once
// message::ModbusInfoMessage: the Modbus signal report for the primary
// clients (package type 5): int32 length (count + 5), uint8 5, then the
// count bytes as the Modbus client wrote them. Without a Modbus client the
// report is the documented empty form: four zero bytes.
//
// Never queued: the state sender holds one and refreshes it each cycle.

#include <cstddef>
#include <cstdint>

#include "message/Message.h"

namespace modbuscomm {
class IModbusStatusReport;
}

namespace message {

class ModbusInfoMessage : public Message {
 public:
  static constexpr int REPORT_LIMIT = 1411;

  ModbusInfoMessage();
  ModbusInfoMessage(const ModbusInfoMessage&) = default;
  ModbusInfoMessage& operator=(const ModbusInfoMessage&) = default;
  ~ModbusInfoMessage() override;

  // Lets the Modbus client write its report (null: the empty report). A
  // count of exactly 4 is the empty report, whose four bytes are zero; a
  // count outside 0..1411 counts as the empty report too.
  void update(modbuscomm::IModbusStatusReport* report);
  size_t getCount() const { return count_; }

  size_t serialize(uint8_t* buffer) const override;
  VK_MESSAGE_COPY_OPERATIONS(ModbusInfoMessage)
  void printOn(std::ostream& os) const override;

 private:
  uint8_t bytes_[MAX_SIZE] = {};
  size_t count_ = 4;
};

}  // namespace message
