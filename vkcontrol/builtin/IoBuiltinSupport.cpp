#include "vkcontrol/builtin/IoBuiltinSupport.h"

#include "vkcontrol/builtin/BuiltinAccess.h"

#include "exceptions/ScriptExceptions.h"
#include "utility/Log.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"

namespace builtin::io {

namespace rex = runtime_exception;

dev::IRobotDevice& deviceOf(const runtime::builtin_fun& b) {
  dev::IRobotDevice* device = environmentOf(b).getRobotDevice();
  if (device == nullptr) throw rex::unknownRuntimeErrorException(b.name + ": no active robot device");
  return *device;
}

runtime::RunStateDependentIO& runStateIoOf(const runtime::builtin_fun& b) {
  runtime::RunStateDependentIO* io = environmentOf(b).getRunStateDependentIO();
  if (io == nullptr) throw rex::unknownRuntimeErrorException(b.name + ": no run-state dependent outputs");
  return *io;
}

vada::GeneralPurposeRegisters& registersOf(const runtime::builtin_fun& b) {
  vada::GeneralPurposeRegisters* registers = environmentOf(b).getGeneralPurposeRegisters();
  if (registers == nullptr) throw rex::unknownRuntimeErrorException(b.name + ": no general purpose registers");
  return *registers;
}

modbuscomm::IModbusPortMap& portMapOf(const runtime::builtin_fun& b) {
  modbuscomm::IModbusPortMap* map = environmentOf(b).getModbusPortMap();
  if (map == nullptr) throw rex::unknownRuntimeErrorException(b.name + ": no Modbus server map");
  return *map;
}

void logCouldNotApply(const std::string& builtinName) {
  utility::log(utility::LOG_WARNING, "Could not apply: %s", builtinName.c_str());
}

}  // namespace builtin::io
