#pragma once
// The conversion builtins: texts to numbers (to_num) and values to their
// printed form (to_str), an integer to and from its 32 bits as Bools
// (integer_to_binary_list, binary_list_to_integer), and a number to and
// from 16-bit words in big-endian order (serialize, deserialize).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "vkcontrol/builtin/BuiltinBases.h"
#include "vkcontrol/runtime/vm/NumberValue.h"
#include "vkcontrol/runtime/vm/StringValue.h"
#include "vkcontrol/runtime/vm/ValueTypes.h"

namespace runtime {
class list_val;
}

namespace builtin {

// The enumerator name of a storage type code ("RUNTIME_VARIABLE_TYPE_INT"
// for 15), as the error texts of serialize and deserialize give it.
inline const char* runtimeVariableTypeName(std::uint32_t code) { return runtime::getTypeEnumerator(code); }

// Element i of the list (an Int as it is, a Float truncated toward zero)
// gives its low 16 bits as bytes 2i (high) and 2i + 1 (low) of an 8-byte
// buffer that starts as zeros. A fifth element raises std::length_error
// "Exceed the FixedVector length."; an element that is no number the
// list-of-numbers type error.
std::array<std::uint8_t, 8> packWords16(const runtime::list_val& list);

class to_num : public immediate_fun {
 public:
  static constexpr std::int32_t ID = builtinId("to_num");
  to_num() : immediate_fun(ID, 1) {}
  void popArguments(runtime::ValueStack& stack) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  runtime::word_t number_[runtime::NUMBER_WORDS] = {};
};

class to_str : public immediate_fun {
 public:
  static constexpr std::int32_t ID = builtinId("to_str");
  to_str() : immediate_fun(ID, 1) {}
  void popArguments(runtime::ValueStack& stack) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  runtime::word_t result_[runtime::string_val::WORDS] = {};
};

// Bit i of x is element i (two's complement, element 31 the sign).
class integer_to_binary_list : public immediate_fun {
 public:
  static constexpr std::int32_t ID = builtinId("integer_to_binary_list");
  integer_to_binary_list() : immediate_fun(ID, 1) {}
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  std::int32_t x_ = 0;
  std::array<bool, 32> bits_{};
};

// Element i is bit i; only the first 32 elements count.
class binary_list_to_integer : public immediate_fun {
 public:
  static constexpr std::int32_t ID = builtinId("binary_list_to_integer");
  binary_list_to_integer() : immediate_fun(ID, 1) {}
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  std::vector<bool> bits_;
  std::int32_t result_ = 0;
};

// serialize(value, 16): an Int as 2 words, a Float as 4, each pushed as a
// signed 16-bit Int, the most significant word first.
class serialize : public immediate_fun {
 public:
  static constexpr std::int32_t ID = builtinId("serialize");
  serialize() : immediate_fun(ID, 2) {}
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  std::int32_t base_ = 0;
  runtime::word_t number_[runtime::NUMBER_WORDS] = {};
  bool hasNumber_ = false;
  std::array<std::uint16_t, 4> words_{};
  std::uint32_t wordCount_ = 0;
};

// deserialize(list, 16, type): the words packed big-endian read as an Int
// ("int", "integer": bytes 0 to 3) or a Float ("float": bytes 0 to 7).
class deserialize : public immediate_fun {
 public:
  static constexpr std::int32_t ID = builtinId("deserialize");
  deserialize() : immediate_fun(ID, 3) {}
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  std::string type_;
  std::int32_t base_ = 0;
  std::array<std::uint8_t, 8> bytes_{};
  std::int32_t intResult_ = 0;
  double floatResult_ = 0.0;
};

}  // namespace builtin
