#pragma once
// The list builtins: the length of lists, strings and structs (length,
// get_list_length), the size of lists, strings and matrices (size), a list
// of copies of one value (make_list), and sorting a list in place
// (sort_list). All finish in their start.

#include <cstdint>

#include "vkcontrol/builtin/BuiltinBases.h"

namespace runtime {
class ValueStack;
}

namespace builtin {

class length : public immediate_fun {
 public:
  static constexpr std::int32_t ID = builtinId("length");
  length() : immediate_fun(ID, 1) {}
  void popArguments(runtime::ValueStack& stack) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  std::int32_t count_ = 0;
};

// A List or String gives an Int, a Matrix the list [rows, columns].
class size : public immediate_fun {
 public:
  static constexpr std::int32_t ID = builtinId("size");
  size() : immediate_fun(ID, 1) {}
  void popArguments(runtime::ValueStack& stack) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  std::int32_t first_ = 0;
  std::int32_t second_ = 0;
  bool twoCounts_ = false;
};

class get_list_length : public immediate_fun {
 public:
  static constexpr std::int32_t ID = builtinId("get_list_length");
  get_list_length() : immediate_fun(ID, 1) {}
  void popArguments(runtime::ValueStack& stack) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  std::int32_t count_ = 0;
};

// make_list(length, initial_value, capacity = length). The initial value is
// parked on the program heap between the pop and the push of the result,
// and always taken off it again. Lengths and capacities above the 16 bits a
// list holds are refused, and so is a list that would not fit on the stack,
// before anything is pushed.
class make_list : public immediate_fun {
 public:
  static constexpr std::int32_t ID = builtinId("make_list");
  static constexpr std::int32_t DEFAULT_CAPACITY = 2147483647;
  static constexpr std::int32_t MAX_ELEMENTS = 65535;

  make_list() : immediate_fun(ID, 2, 1, {"length", "initial_value", "capacity"}) {}
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  void checkCounts();
  std::int32_t length_ = 0;
  std::int32_t capacity_ = 0;
  runtime::ValueStack* heap_ = nullptr;
  bool parked_ = false;
};

// sort_list(list): sorts a list of numbers, strings or poses in ascending
// order where it lies on the stack; the list is the result. NaN numbers and
// poses with a NaN position sort last.
class sort_list : public immediate_fun {
 public:
  static constexpr std::int32_t ID = builtinId("sort_list");
  sort_list() : immediate_fun(ID, 1) {}
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  runtime::ValueStack* stack_ = nullptr;
};

}  // namespace builtin
