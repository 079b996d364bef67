#include "vkcontrol/builtin/IoModbusMapBuiltins.h"

#include <vector>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/modbuscomm/IModbusPortMap.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace builtin {

namespace rex = runtime_exception;

namespace io {

namespace {

using Map = modbuscomm::IModbusPortMap;

std::vector<std::string> keywordsOf(PortMapAccess access) {
  if (access == PortMapAccess::ReadBit || access == PortMapAccess::ReadRegister) return {"address"};
  return {"address", "value"};
}

// The low 16 bits of a script integer.
std::uint16_t low16(std::int32_t value) { return static_cast<std::uint16_t>(static_cast<std::uint32_t>(value)); }

}  // namespace

port_map_fun::port_map_fun(std::int32_t id, PortMapAccess access, bool generalPurpose)
    : io_fun(id, access == PortMapAccess::ReadBit || access == PortMapAccess::ReadRegister ? 1 : 2, keywordsOf(access),
             true),
      access_(access),
      generalPurpose_(generalPurpose) {}

void port_map_fun::popArguments(runtime::ValueStack& stack) {
  if (access_ == PortMapAccess::WriteBit) bit_ = stack.popBool();
  if (access_ == PortMapAccess::WriteRegister) register_ = static_cast<std::int16_t>(low16(stack.popInt()));
  address_ = low16(stack.popInt());
}

void port_map_fun::start() {
  std::uint16_t address = address_;
  if (generalPurpose_) {
    // The number is cut to 16 bits before it is tested.
    if (address >= Map::GENERAL_PURPOSE_REGISTER_COUNT) {
      throw rex::modbusServerExceptionException(name, Map::STATUS_ILLEGAL_ADDRESS);
    }
    address = static_cast<std::uint16_t>(Map::GENERAL_PURPOSE_REGISTER_BASE + address);
  }
  Map& map = portMapOf(*this);
  int code = Map::STATUS_DONE;
  switch (access_) {
    case PortMapAccess::ReadBit: code = map.readBit(address, bitResult_); break;
    case PortMapAccess::WriteBit: code = map.writeBit(address, bit_ ? 1 : 0); break;
    case PortMapAccess::ReadRegister: code = map.readRegister(address, registerResult_); break;
    case PortMapAccess::WriteRegister: code = map.writeRegister(address, register_); break;
  }
  if (code > 0) throw rex::modbusServerExceptionException(name, code);
}

void port_map_fun::pushResult(runtime::ValueStack& stack) {
  if (access_ == PortMapAccess::ReadBit) {
    stack.pushBool(bitResult_);
  } else if (access_ == PortMapAccess::ReadRegister) {
    stack.pushInt(registerResult_);
  } else {
    stack.pushNone();
  }
}

}  // namespace io

}  // namespace builtin
