#pragma once
// The two tables of texts that script values refer to by index.
//
// ConstantStringTable: the texts of constant string values (a constant
// string stores its index and the table's handle). The compiler environment
// owns one per program; the value stacks and the program refer to it.
// IdentifierList: the program's names of struct members (a struct member
// descriptor stores a name index, the struct header the list's handle).
//
// Both keep every text at a fixed address for the table's life (texts are
// stored in segments that never move), so c_str() results stay valid while
// the table grows. Appends take the table's own mutex, never the program's
// lock (the cycle thread holds that one while builtins append). Reads take no
// lock: a text is published with the count after it is complete, and a text
// never changes once published. Indices are full signed 32-bit numbers.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "utility/Mutex.h"
#include "vkcontrol/runtime/vm/HandleTable.h"

namespace runtime {

class TextTable {
 public:
  explicit TextTable(const char* mutexName);
  ~TextTable();
  TextTable(const TextTable&) = delete;
  TextTable& operator=(const TextTable&) = delete;

  // Number of texts.
  std::uint32_t size() const { return count_.load(std::memory_order_acquire); }
  // Appends the text, also when an equal one is there; its index.
  std::int32_t append(std::string_view text);
  // The index of the first equal text, appending it when there is none.
  std::int32_t intern(std::string_view text);
  // The index of the first equal text, -1 when there is none.
  std::int32_t find(std::string_view text);

 protected:
  // Text of an index below size(); unchecked.
  const std::string& entry(std::uint32_t index) const;

 private:
  static constexpr std::uint32_t FIRST_SEGMENT = 64;
  static constexpr unsigned SEGMENT_COUNT = 26;  // covers every int32 index
  static constexpr std::uint32_t MAX_TEXTS = 0x7FFFFFFFu;

  static void locate(std::uint32_t index, unsigned& segment, std::uint32_t& offset);
  std::int32_t appendLocked(std::string_view text);

  utility::Mutex mutex_;
  std::atomic<std::string*> segments_[SEGMENT_COUNT] = {};
  std::atomic<std::uint32_t> count_{0};
  // Looked up by a view of the text, so that a lookup makes no string.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, std::int32_t, TextHash, std::equal_to<>> firstIndex_;
};

class ConstantStringTable : public TextTable {
 public:
  ConstantStringTable();

  // Text of an index; an index not below size() raises std::out_of_range
  // with the vector range-check text.
  const std::string& at(std::uint32_t index) const;

  std::uint32_t handle() const { return handle_.value(); }
  // The table of a handle; null for the null handle or a destroyed table.
  static const ConstantStringTable* fromHandle(std::uint32_t handle);
  // A number that no other table of the process has had (never 0). Unlike
  // the handle it is never given again, so what was found out about a
  // table's texts may be kept under it.
  std::uint64_t serial() const { return serial_; }
  // The number of tables destroyed so far in the process: a handle that
  // named a table names it still while the number is the same (a table is
  // counted as its handle is released).
  static std::uint64_t destroyedCount();

 private:
  const std::uint64_t serial_;
  RegisteredHandle<const ConstantStringTable> handle_;
};

class IdentifierList : public TextTable {
 public:
  // Starts with identifier 0, the empty text.
  IdentifierList();

  std::uint32_t count() const { return size(); }
  // Text of identifier k; k not below count() raises
  // std::length_error("Out of range index in identifier list").
  const std::string& text(std::uint32_t k) const;

  std::uint32_t handle() const { return handle_.value(); }
  static const IdentifierList* fromHandle(std::uint32_t handle);

 private:
  RegisteredHandle<const IdentifierList> handle_;
};

}  // namespace runtime
