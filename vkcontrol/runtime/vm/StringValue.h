#pragma once
// String values (1032 bytes, 258 words):
//   offset 0     signed 32-bit index: -1 for a variable string, else the
//                position of the text in a constant-string table
//   offset 4     1024-byte text buffer, NUL-terminated (variable strings)
//   offset 1028  handle of the constant-string table (0: none)
// A variable string holds at most 1023 characters. Creating, copying and
// appending never allocates.
//
// string_val is a view on that storage. A view made from read-only storage is
// const and offers only the reading operations.

#include <cstdint>
#include <string>
#include <string_view>

#include "vkcontrol/runtime/vm/Value.h"

namespace runtime {

class ConstantStringTable;

class string_val {
 public:
  static constexpr std::uint32_t WORDS = 258;
  static constexpr std::uint32_t BYTES = 1032;
  static constexpr std::int32_t VARIABLE_INDEX = -1;
  static constexpr std::uint32_t BUFFER_SIZE = 1024;
  static constexpr std::uint32_t MAX_LENGTH = 1023;

  explicit string_val(word_t* storage) : w_(storage) {}
  static string_val of(ref_val value) { return string_val(value.data); }
  static const string_val of(const_ref_val value) { return string_val(const_cast<word_t*>(value.data)); }

  word_t* storage() { return w_; }
  const word_t* storage() const { return w_; }

  std::int32_t index() const { return static_cast<std::int32_t>(w_[0]); }
  bool isVariable() const { return index() == VARIABLE_INDEX; }
  std::uint32_t tableHandle() const { return w_[WORDS - 1]; }
  // The constant-string table of the value; null when it has none (or it was
  // destroyed).
  const ConstantStringTable* table() const;
  // The same for a value that must have one: no handle raises
  // unknownRuntimeErrorException("Constant string has no string table"), a
  // destroyed table "Constant string table no longer exists".
  const ConstantStringTable& requireTable() const;
  // Storage type code: 4 for a variable string, else 3.
  std::uint32_t typeCode() const {
    return isVariable() ? RUNTIME_VARIABLE_TYPE_VAR_STRING : RUNTIME_VARIABLE_TYPE_CONST_STRING;
  }
  const char* typeName() const { return isVariable() ? "Variable String" : "Const String"; }

  // The text: the buffer of a variable string, the table entry of a constant
  // one (index not below the table's size: std::out_of_range; no table:
  // unknownRuntimeErrorException).
  std::string toStdString() const;
  const char* c_str() const;
  std::uint32_t length() const;
  // The text without copying it; never reads past the buffer, even when the
  // storage lacks its terminating NUL.
  std::string_view view() const;
  bool isEmpty() const { return length() == 0; }

  // The buffer of a variable string; a constant string raises
  // unknownRuntimeErrorException("Cannot get modifiable array to a const string").
  char* modifiableBuffer();

  // Index -1 and all 1024 buffer bytes 0; the table handle stays.
  void clear();
  // A variable string with the text and no table.
  void assign(std::string_view text);
  void assign(const char* text) { assign(std::string_view(text == nullptr ? "" : text)); }
  // A constant string naming entry `index` of the table; the buffer emptied.
  void assignConstant(std::int32_t index, const ConstantStringTable* table);
  // Stores the text in the buffer, index and table handle unchanged. A text
  // of more than 1024 characters raises stringLengthTooLongException with its
  // first 20 characters; a longer one than 1023 keeps 1023.
  void setText(std::string_view text);
  // Appends the text, first making a constant string variable. When the text
  // does not fit in 1023 characters, stringLengthTooLongException with its
  // first 20 characters and the text is unchanged.
  void appendText(std::string_view text);
  // Appends the text form of any value (see ValuePrinting.h).
  void append(const_ref_val value);
  // A constant string takes its text from `table` (null: its own table) and
  // becomes variable; a variable string stays as it is.
  void detach(const ConstantStringTable* table);

 private:
  char* buffer() { return reinterpret_cast<char*>(w_ + 1); }
  const char* buffer() const { return reinterpret_cast<const char*>(w_ + 1); }

  word_t* w_;
};

}  // namespace runtime
