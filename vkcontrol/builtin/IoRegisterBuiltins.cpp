#include "vkcontrol/builtin/IoRegisterBuiltins.h"

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/runtime/vm/ValueStack.h"
#include "vkcontrol/vada/GeneralPurposeRegisters.h"

namespace builtin {

namespace rex = runtime_exception;

namespace io {

namespace {

// Compared as unsigned: a negative address is out of range as well.
void checkAddress(RegisterKind kind, std::int32_t address) {
  const std::uint32_t count = kind == RegisterKind::Boolean   ? GP_BOOLEAN_REGISTERS
                              : kind == RegisterKind::Integer ? GP_INTEGER_REGISTERS
                                                              : GP_FLOAT_REGISTERS;
  if (static_cast<std::uint32_t>(address) >= count) throw rex::outsideOfAddressRangeException(address);
}

}  // namespace

register_reader::register_reader(std::int32_t id, RegisterBank bank, RegisterKind kind)
    : io_fun(id, 1, {}, true), bank_(bank), kind_(kind) {}

void register_reader::popArguments(runtime::ValueStack& stack) { address_ = stack.popInt(); }

void register_reader::start() {
  checkAddress(kind_, address_);
  const vada::GeneralPurposeRegisters& registers = registersOf(*this);
  const auto n = static_cast<std::uint32_t>(address_);
  const bool input = bank_ == RegisterBank::Input;
  switch (kind_) {
    case RegisterKind::Boolean: bit_ = input ? registers.getInputBit(n) : registers.getOutputBit(n); break;
    case RegisterKind::Integer: integer_ = input ? registers.getInputInt(n) : registers.getOutputInt(n); break;
    case RegisterKind::Float: number_ = input ? registers.getInputDouble(n) : registers.getOutputDouble(n); break;
  }
}

void register_reader::pushResult(runtime::ValueStack& stack) {
  switch (kind_) {
    case RegisterKind::Boolean: stack.pushBool(bit_); break;
    case RegisterKind::Integer: stack.pushInt(integer_); break;
    case RegisterKind::Float: stack.pushFloat(number_); break;
  }
}

register_writer::register_writer(std::int32_t id, RegisterKind kind) : io_fun(id, 2, {}, true), kind_(kind) {}

void register_writer::popArguments(runtime::ValueStack& stack) {
  switch (kind_) {
    case RegisterKind::Boolean: bit_ = stack.popBool(); break;
    case RegisterKind::Integer: integer_ = stack.popInt(); break;
    case RegisterKind::Float: number_ = stack.popFloat(); break;
  }
  address_ = stack.popInt();
}

void register_writer::start() {
  checkAddress(kind_, address_);
  vada::GeneralPurposeRegisters& registers = registersOf(*this);
  const auto n = static_cast<std::uint32_t>(address_);
  switch (kind_) {
    case RegisterKind::Boolean: registers.setOutputBit(n, bit_); break;
    case RegisterKind::Integer: registers.setOutputInt(n, integer_); break;
    case RegisterKind::Float: registers.setOutputDouble(n, number_); break;
  }
}

}  // namespace io

}  // namespace builtin
