/*
 * Reads and changes a fixed-size string value through a pointer to its words. Word 0 decides where
 * the text lives: -1 selects the value's own buffer, another number selects an entry of the
 * constant table whose handle is in the last word. The reading calls follow that choice. clear,
 * assign, appendText and detach end with a variable string, while setText fills the buffer and
 * leaves word 0 to its caller.
 */
#include "vkcontrol/runtime/vm/StringValue.h"

#include <cstring>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/runtime/vm/TextTables.h"

namespace runtime {

namespace {

[[noreturn]] void tooLong(std::string_view text) {
  throw runtime_exception::stringLengthTooLongException(std::string(text.substr(0, 20)));
}

}  // namespace

const ConstantStringTable* string_val::table() const { return ConstantStringTable::fromHandle(tableHandle()); }

const ConstantStringTable& string_val::requireTable() const {
  const ConstantStringTable* t = table();
  if (t == nullptr) {
    throw runtime_exception::unknownRuntimeErrorException(
        tableHandle() == 0 ? "Constant string has no string table" : "Constant string table no longer exists");
  }
  return *t;
}

std::string string_val::toStdString() const { return std::string(view()); }

// For a variable string the pointer leads into the value's own words, so later writes show through
// it and it lasts no longer than that storage.
const char* string_val::c_str() const {
  if (isVariable()) return buffer();
  return requireTable().at(static_cast<std::uint32_t>(index())).c_str();
}

std::uint32_t string_val::length() const { return static_cast<std::uint32_t>(view().size()); }

std::string_view string_val::view() const {
  if (isVariable()) return std::string_view(buffer(), strnlen(buffer(), BUFFER_SIZE));
  return requireTable().at(static_cast<std::uint32_t>(index()));
}

char* string_val::modifiableBuffer() {
  if (!isVariable()) throw runtime_exception::unknownRuntimeErrorException("Cannot get modifiable array to a const string");
  return buffer();
}

void string_val::clear() {
  w_[0] = static_cast<word_t>(VARIABLE_INDEX);
  std::memset(buffer(), 0, BUFFER_SIZE);
}

void string_val::setText(std::string_view text) {
  if (text.size() > BUFFER_SIZE) tooLong(text);
  const std::size_t kept = text.size() < MAX_LENGTH ? text.size() : MAX_LENGTH;
  // An empty view may carry a null pointer, which memmove must not get.
  if (kept > 0) std::memmove(buffer(), text.data(), kept);
  buffer()[kept] = '\0';
  buffer()[MAX_LENGTH] = '\0';
}

void string_val::assign(std::string_view text) {
  // Check first, so a refused text leaves the value as it was.
  if (text.size() > BUFFER_SIZE) tooLong(text);
  w_[0] = static_cast<word_t>(VARIABLE_INDEX);
  w_[WORDS - 1] = 0;
  setText(text);
}

void string_val::assignConstant(std::int32_t constantIndex, const ConstantStringTable* constantTable) {
  w_[0] = static_cast<word_t>(constantIndex);
  // Ends the buffer at its first byte only; the bytes behind it keep their old contents.
  buffer()[0] = '\0';
  w_[WORDS - 1] = constantTable == nullptr ? 0 : constantTable->handle();
}

void string_val::appendText(std::string_view text) {
  if (!isVariable()) {
    // Table texts never move, so the view stays valid while the buffer fills.
    const std::string& own = requireTable().at(static_cast<std::uint32_t>(index()));
    // Word 0 changes only after this copy: if setText refuses the table text, the value still
    // names its constant.
    setText(own);
    w_[0] = static_cast<word_t>(VARIABLE_INDEX);
  }
  const std::size_t current = strnlen(buffer(), BUFFER_SIZE);
  // With 1020 characters present, 3 more fit and 4 raise.
  if (text.size() > MAX_LENGTH - current) tooLong(text);
  if (text.empty()) return;
  // The text may be a view of this same buffer: "ab" appended to itself is copied to offset 2 and
  // ended at offset 4.
  std::memmove(buffer() + current, text.data(), text.size());
  buffer()[current + text.size()] = '\0';
  buffer()[MAX_LENGTH] = '\0';
}

void string_val::detach(const ConstantStringTable* source) {
  if (isVariable()) return;
  const ConstantStringTable& t = source != nullptr ? *source : requireTable();
  // The index is still needed here to find the entry, so word 0 may become -1 only afterwards.
  setText(t.at(static_cast<std::uint32_t>(index())));
  w_[0] = static_cast<word_t>(VARIABLE_INDEX);
}

}  // namespace runtime
