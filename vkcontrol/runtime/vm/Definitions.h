#pragma once
// The records of script functions and script threads.
//
// A Function or Builtin Function value holds the 32-bit handle of its
// fun_def, a Thread value the handle of its thread_def (value words are 32
// bits wide). Each record registers itself for its whole life, so a value can
// be printed or called from its handle alone, and a value that outlives its
// record resolves to nothing instead of to freed memory.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "vkcontrol/runtime/vm/HandleTable.h"

namespace runtime {

// The parameters that constant-string keywords of earlier calls named, for
// the first KEYWORDS parameters: by parameter, the index of the text in the
// constant-string table with serial `table()` (0: none yet). A table's text
// never changes once added and a serial is never given twice (and a
// definition's argument names stay as they are once it is called), so a
// keyword found here names that parameter without its text being read
// again.
class KeywordCache {
 public:
  static constexpr std::size_t KEYWORDS = 8;

  KeywordCache() { indices_.fill(EMPTY); }

  std::uint64_t table() const { return table_; }
  // Forgets every entry and keeps entries of the table with `serial` from
  // now on.
  void restart(std::uint64_t serial) {
    table_ = serial;
    handle_ = 0;
    indices_.fill(EMPTY);
  }
  // The table's handle was found to name it while `destroyedTables` tables
  // had been destroyed (see ConstantStringTable::destroyedCount).
  void confirm(std::uint32_t handle, std::uint64_t destroyedTables) {
    handle_ = handle;
    destroyedTables_ = destroyedTables;
  }
  // Whether `handle` names the table still: it was confirmed, and no table
  // has been destroyed since.
  bool confirmed(std::uint32_t handle, std::uint64_t destroyedTables) const {
    return handle != 0 && handle == handle_ && destroyedTables == destroyedTables_;
  }
  // The parameter among the first `parameters` whose keyword is the text at
  // `index`; -1 when none is known.
  std::int32_t find(std::int32_t index, std::size_t parameters) const {
    const std::size_t n = parameters < KEYWORDS ? parameters : KEYWORDS;
    for (std::size_t i = 0; i < n; ++i) {
      if (indices_[i] == index) return static_cast<std::int32_t>(i);
    }
    return -1;
  }
  // Records that the text at `index` names `parameter` (parameters past the
  // first KEYWORDS are not kept).
  void store(std::int32_t parameter, std::int32_t index) {
    if (parameter >= 0 && static_cast<std::size_t>(parameter) < KEYWORDS) {
      indices_[static_cast<std::size_t>(parameter)] = index;
    }
  }

 private:
  // No constant string has index -1 (that index marks a variable string).
  static constexpr std::int32_t EMPTY = -1;

  std::uint64_t table_ = 0;
  std::uint32_t handle_ = 0;
  std::uint64_t destroyedTables_ = 0;
  std::array<std::int32_t, KEYWORDS> indices_;
};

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
  // Filled by the calls with named arguments (one script thread at a time
  // calls a program's functions).
  KeywordCache keywords;

  std::uint32_t handle() const { return handle_.value(); }
  // The record of a handle; null for the null handle or a destroyed record.
  static fun_def* fromHandle(std::uint32_t handle);
  // The number of records destroyed so far in the process: a record found
  // by its handle stays the record of that handle while the number is the
  // same (the handles' release count, HandleTableBase::removedCount).
  static std::uint64_t destroyedCount();

  // Whether this is the builtin that dispatches method calls. Told by the
  // name, which is looked at on the first question only (a definition keeps
  // its name once it is called).
  bool isDispatchStub() const {
    if (dispatchStub_ == Unknown) dispatchStub_ = name == "dynamic_dispatch_stub" ? Yes : No;
    return dispatchStub_ == Yes;
  }

 private:
  enum DispatchStubState : std::uint8_t { Unknown, No, Yes };

  mutable DispatchStubState dispatchStub_ = Unknown;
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
