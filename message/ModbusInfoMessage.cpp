/*
 * Keeps the latest Modbus report and sends it behind a five-byte head; four zero bytes go out
 * until update() has stored something else.
 */
#include "message/ModbusInfoMessage.h"

#include <cstring>
#include <ostream>

#include "message/MessageTable.h"
#include "message/PackageWriter.h"
#include "vkcontrol/modbuscomm/IModbusStatusReport.h"

namespace message {

ModbusInfoMessage::ModbusInfoMessage() : Message(kind::ModbusInfoMessage.type, kind::ModbusInfoMessage.source) {}
ModbusInfoMessage::~ModbusInfoMessage() = default;

void ModbusInfoMessage::update(modbuscomm::IModbusStatusReport* report) {
  int count = 4;
  if (report != nullptr) count = report->buildSignalStatus(bytes_, REPORT_LIMIT);
  // A count of -1 becomes 4, while 0 stays and gives a package of 5 bytes.
  if (count < 0 || count > REPORT_LIMIT) count = 4;
  count_ = static_cast<size_t>(count);
  // Clears what an earlier or refused report left in these bytes.
  if (count_ == 4) std::memset(bytes_, 0, 4);
}

size_t ModbusInfoMessage::serialize(uint8_t* buffer) const {
  PackageWriter writer(buffer);
  writer.u8(kPackageTypeModbusInfo);
  writer.bytes(bytes_, count_);
  return writer.finish();
}

void ModbusInfoMessage::printOn(std::ostream& os) const { os << "ModbusInfoMessage::printOn\n"; }

}  // namespace message
