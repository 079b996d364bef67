/*
 * Converts script values in up to three steps: popArguments checks the argument and copies it into
 * the object, init computes where there is something to compute, and pushResult writes the result
 * to the stack. Arguments looked at through topValue are read in place, so they are popped only
 * after their content has been copied. serialize and deserialize are inverse to each other because
 * both put the most significant word first.
 */
#include "vkcontrol/builtin/ConversionBuiltins.h"

#include <cstring>
#include <stdexcept>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/runtime/vm/ListValue.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace builtin {

namespace rex = runtime_exception;
using runtime::const_ref_val;
using runtime::ValueKind;

namespace {

const_ref_val topValue(const runtime::ValueStack& stack) {
  // An empty stack becomes a script exception here, before fromTop could look below it.
  if (stack.empty()) throw rex::indexOutOfRangeException();
  return stack.fromTop(0);
}

}  // namespace

std::array<std::uint8_t, 8> packWords16(const runtime::list_val& list) {
  std::array<std::uint8_t, 8> bytes{};
  for (std::uint32_t i = 0; i < list.length(); ++i) {
    // The limit is tested per element, before byte 8 could be written. In a list of five, a wrong
    // element among the first four is therefore reported before the length.
    if (i >= 4) throw std::length_error("Exceed the FixedVector length.");
    const const_ref_val element = list.at(i);
    if (element.kind != ValueKind::Number) throw rex::typeNotListNumberException(list.elementTypeName());
    const std::int32_t v = runtime::isIntNumber(element.data)
                               ? runtime::readInt(element.data)
                               : runtime::truncateToInt32(runtime::readFloat(element.data));
    // Going through unsigned keeps the two's complement bits: -2 gives 0xFFFE, stored as 0xFF and
    // 0xFE, and 65537 keeps its low word 1.
    const auto word = static_cast<std::uint16_t>(static_cast<std::uint32_t>(v) & 0xFFFFu);
    bytes[2 * i] = static_cast<std::uint8_t>(word >> 8);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(word & 0xFFu);
  }
  return bytes;
}

// --- to_num and to_str --------------------------------------------------------------

void to_num::popArguments(runtime::ValueStack& stack) {
  const const_ref_val source = topValue(stack);
  if (source.kind != ValueKind::String) throw rex::typeMismatchException("String", runtime::getTypeName(source));
  const std::string text = runtime::string_val::of(source).toStdString();
  runtime::parseNumber(text.c_str(), number_);
  stack.pop();
}

void to_num::pushResult(runtime::ValueStack& stack) { stack.pushValue(const_ref_val(number_, ValueKind::Number)); }

void to_str::popArguments(runtime::ValueStack& stack) {
  const const_ref_val value = topValue(stack);
  runtime::string_val r(result_);
  // r works directly on result_, so text left by an earlier use of this object has to go before
  // the append.
  r.clear();
  r.append(value);
  stack.pop();
}

void to_str::pushResult(runtime::ValueStack& stack) {
  stack.pushStringValue(const_ref_val(result_, ValueKind::String));
}

// --- the bits of an integer ---------------------------------------------------------

void integer_to_binary_list::popArguments(runtime::ValueStack& stack) { x_ = stack.popInt(); }

void integer_to_binary_list::init(bool& finished) {
  const auto u = static_cast<std::uint32_t>(x_);
  // Shifting the unsigned copy keeps negative numbers well defined: 5 sets bits 0 and 2, and -1
  // sets all 32.
  for (unsigned i = 0; i < 32; ++i) bits_[i] = ((u >> i) & 1u) != 0;
  finished = true;
}

void integer_to_binary_list::pushResult(runtime::ValueStack& stack) {
  for (bool b : bits_) stack.pushBool(b);
  // After 32 pushes the first element, bit 0, lies 31 places below the top.
  stack.makeList(32, 32, stack.fromTop(31));
}

void binary_list_to_integer::popArguments(runtime::ValueStack& stack) { bits_ = stack.popBoolVector(); }

void binary_list_to_integer::init(bool& finished) {
  std::uint32_t u = 0;
  // The cap also keeps the shift below 32, beyond which it would be undefined. Shorter lists leave
  // the high bits zero: true, false, true gives 5.
  const std::size_t n = bits_.size() < 32 ? bits_.size() : 32;
  for (std::size_t i = 0; i < n; ++i) {
    if (bits_[i]) u |= 1u << i;
  }
  result_ = static_cast<std::int32_t>(u);
  finished = true;
}

void binary_list_to_integer::pushResult(runtime::ValueStack& stack) { stack.pushInt(result_); }

// --- serialize and deserialize -------------------------------------------------------

void serialize::popArguments(runtime::ValueStack& stack) {
  hasNumber_ = false;
  // Arguments come off in reverse order, so the base is on top of the value.
  base_ = stack.popInt();
  if (base_ != 16) throw rex::invalidArgumentValueException(name, "base", std::to_string(base_));
  const const_ref_val value = topValue(stack);
  if (value.kind != ValueKind::Number) {
    throw rex::invalidArgumentValueException(name, "value", runtimeVariableTypeName(runtime::getValueType(value)));
  }
  std::memcpy(number_, value.data, sizeof number_);
  hasNumber_ = true;
  stack.pop();
}

void serialize::init(bool& finished) {
  if (runtime::isIntNumber(number_)) {
    const auto u = static_cast<std::uint32_t>(runtime::readInt(number_));
    // 65538 is 0x00010002 and gives the words 1 and 2.
    words_ = {static_cast<std::uint16_t>(u >> 16), static_cast<std::uint16_t>(u & 0xFFFFu), 0, 0};
    wordCount_ = 2;
  } else {
    const double v = runtime::readFloat(number_);
    std::uint64_t u = 0;
    std::memcpy(&u, &v, sizeof u);
    // The shifts are 48, 32, 16 and 0. For 1.0, with the bits 0x3FF0000000000000, the words are
    // 0x3FF0, 0, 0 and 0.
    for (unsigned i = 0; i < 4; ++i) words_[i] = static_cast<std::uint16_t>(u >> (48 - 16 * i));
    wordCount_ = 4;
  }
  finished = true;
}

void serialize::pushResult(runtime::ValueStack& stack) {
  // A word of 0xFFFF is pushed as -1. packWords16 keeps the low 16 bits, so deserialize gets the
  // same word back.
  for (std::uint32_t i = 0; i < wordCount_; ++i) stack.pushInt(static_cast<std::int16_t>(words_[i]));
  // init must have set wordCount_ to 2 or 4, since the unsigned subtraction would wrap at 0.
  stack.makeList(wordCount_, wordCount_, stack.fromTop(wordCount_ - 1));
}

void deserialize::popArguments(runtime::ValueStack& stack) {
  type_ = stack.popString();
  base_ = stack.popInt();
  if (base_ != 16) throw rex::invalidArgumentValueException(name, "base", std::to_string(base_));
  if (type_ != "int" && type_ != "integer" && type_ != "float") {
    throw rex::invalidArgumentValueException(name, "type", type_);
  }
  const const_ref_val list = topValue(stack);
  const std::uint32_t code = runtime::getValueType(list);
  if (code != runtime::RUNTIME_VARIABLE_TYPE_LIST) throw rex::typeNotListException(runtimeVariableTypeName(code));
  bytes_ = packWords16(runtime::list_val::of(list));
  stack.pop();
}

void deserialize::init(bool& finished) {
  if (type_ == "float") {
    std::uint64_t u = 0;
    for (unsigned i = 0; i < 8; ++i) u = (u << 8) | bytes_[i];
    std::memcpy(&floatResult_, &u, sizeof floatResult_);
  } else {
    std::uint32_t u = 0;
    // Words 1 and 2 give 65538. A single word 1 fills the high half and gives 65536, and a third
    // or fourth word is checked by packWords16 but not used here.
    for (unsigned i = 0; i < 4; ++i) u = (u << 8) | bytes_[i];
    intResult_ = static_cast<std::int32_t>(u);
  }
  finished = true;
}

void deserialize::pushResult(runtime::ValueStack& stack) {
  if (type_ == "float") {
    stack.pushFloat(floatResult_);
  } else {
    stack.pushInt(intResult_);
  }
}

}  // namespace builtin
