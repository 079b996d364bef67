#pragma once
// The records of script functions and script threads.
//
// A Function or Builtin Function value holds the 32-bit handle of its
// fun_def, a Thread value the handle of its thread_def (value words are 32
// bits wide). Each record registers itself for its whole life, so a value can
// be printed or called from its handle alone, and a value that outlives its
// record resolves to nothing instead of to freed memory.

#include <cstdint>
#include <string>
#include <vector>

#include "vkcontrol/runtime/vm/HandleTable.h"

namespace runtime {

class fun_def {
 public:
  fun_def();
  virtual ~fun_def();
  fun_def(const fun_def&) = delete;
  fun_def& operator=(const fun_def&) = delete;

  std::string name;
  std::int32_t requiredArgumentCount = 0;
  std::int32_t optionalArgumentCount = 0;
  std::int32_t givenArgumentCount = 0;
  bool acceptsExtraArguments = false;
  std::vector<std::string> argumentNames;
  std::int32_t localVariableCount = 0;
  std::int32_t codeStart = 0;
  std::int32_t defaultsBase = 0;

  std::uint32_t handle() const { return handle_.value(); }
  // The record of a handle; null for the null handle or a destroyed record.
  static fun_def* fromHandle(std::uint32_t handle);

 private:
  RegisteredHandle<fun_def> handle_;
};

class thread_def {
 public:
  thread_def();
  thread_def(std::string name, std::int32_t symbolCount, std::int32_t codeStart);
  virtual ~thread_def();
  thread_def(const thread_def&) = delete;
  thread_def& operator=(const thread_def&) = delete;

  std::string name;
  std::int32_t symbolCount = 0;
  std::int32_t codeStart = 0;

  std::uint32_t handle() const { return handle_.value(); }
  static thread_def* fromHandle(std::uint32_t handle);

 private:
  RegisteredHandle<thread_def> handle_;
};

}  // namespace runtime
