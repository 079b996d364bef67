/*
 * Stores texts under growing indices so that readers need no lock while one writer at a time
 * appends. A text goes into its segment first and the count is released afterwards, so a reader
 * that has checked its index against size() finds a complete text. The map from text to first
 * index belongs to the writers and is touched only under the mutex. Both derived tables register
 * themselves in a process-wide handle table, through which a bare number leads back to the table.
 */
#include "vkcontrol/runtime/vm/TextTables.h"

#include <bit>
#include <stdexcept>

#include "exceptions/ScriptExceptions.h"

namespace runtime {

namespace {

HandleTable<const ConstantStringTable>& constantStringTables() {
  static HandleTable<const ConstantStringTable> table("ConstantStringTable handles");
  return table;
}

HandleTable<const IdentifierList>& identifierLists() {
  static HandleTable<const IdentifierList> table("IdentifierList handles");
  return table;
}

}  // namespace

TextTable::TextTable(const char* mutexName) : mutex_(mutexName) {}

TextTable::~TextTable() {
  for (auto& segment : segments_) delete[] segment.load(std::memory_order_relaxed);
}

// Segment s holds FIRST_SEGMENT << s texts and starts at index
// FIRST_SEGMENT * (2^s - 1).
void TextTable::locate(std::uint32_t index, unsigned& segment, std::uint32_t& offset) {
  // Index 63 gives q = 1, segment 0, offset 63; index 64 gives q = 2, segment 1, offset 0; index
  // 200 gives q = 4, segment 2, offset 200 - 64 * 3 = 8.
  const std::uint32_t q = index / FIRST_SEGMENT + 1;
  segment = static_cast<unsigned>(std::bit_width(q) - 1);
  offset = index - FIRST_SEGMENT * ((1u << segment) - 1u);
}

const std::string& TextTable::entry(std::uint32_t index) const {
  unsigned segment;
  std::uint32_t offset;
  locate(index, segment, offset);
  return segments_[segment].load(std::memory_order_acquire)[offset];
}

std::int32_t TextTable::appendLocked(std::string_view text) {
  const std::uint32_t index = count_.load(std::memory_order_relaxed);
  if (index >= MAX_TEXTS) throw runtime_exception::unknownRuntimeErrorException("Text table is full");
  unsigned segment;
  std::uint32_t offset;
  locate(index, segment, offset);
  std::string* texts = segments_[segment].load(std::memory_order_relaxed);
  if (texts == nullptr) {
    texts = new std::string[static_cast<std::size_t>(FIRST_SEGMENT) << segment];
    // The segment may become visible before it holds any text, because readers go only to indices
    // below the count.
    segments_[segment].store(texts, std::memory_order_release);
  }
  texts[offset].assign(text.data(), text.size());
  // Only a text not there yet makes an entry: an equal one keeps its first
  // index, and looking it up allocates nothing (a constant string pushed
  // at a program's start, on the runtime thread, appends a text the table
  // mostly holds already).
  if (firstIndex_.find(text) == firstIndex_.end()) {
    firstIndex_.emplace(std::string(text), static_cast<std::int32_t>(index));
  }
  count_.store(index + 1, std::memory_order_release);
  return static_cast<std::int32_t>(index);
}

std::int32_t TextTable::append(std::string_view text) {
  utility::AutoLock lock(mutex_);
  return appendLocked(text);
}

std::int32_t TextTable::intern(std::string_view text) {
  utility::AutoLock lock(mutex_);
  // Search and append share one lock; otherwise two callers could both miss the text and append it
  // twice.
  const auto found = firstIndex_.find(text);
  if (found != firstIndex_.end()) return found->second;
  return appendLocked(text);
}

std::int32_t TextTable::find(std::string_view text) {
  utility::AutoLock lock(mutex_);
  const auto found = firstIndex_.find(text);
  return found != firstIndex_.end() ? found->second : -1;
}

namespace {

std::uint64_t nextConstantTableSerial() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

ConstantStringTable::ConstantStringTable()
    : TextTable("ConstantStringTable"), serial_(nextConstantTableSerial()), handle_(constantStringTables(), this) {}

std::uint64_t ConstantStringTable::destroyedCount() { return constantStringTables().removedCount(); }

const std::string& ConstantStringTable::at(std::uint32_t index) const {
  // The size is read once, so the check and the message agree even while another thread appends.
  const std::uint32_t n = size();
  if (index >= n) {
    throw std::out_of_range("vector::_M_range_check: __n (which is " + std::to_string(index) +
                            ") >= this->size() (which is " + std::to_string(n) + ")");
  }
  return entry(index);
}

const ConstantStringTable* ConstantStringTable::fromHandle(std::uint32_t handle) {
  return constantStringTables().find(handle);
}

// The empty text is the first append and so takes index 0.
IdentifierList::IdentifierList() : TextTable("IdentifierList"), handle_(identifierLists(), this) { append(""); }

const std::string& IdentifierList::text(std::uint32_t k) const {
  if (k >= count()) throw std::length_error("Out of range index in identifier list");
  return entry(k);
}

const IdentifierList* IdentifierList::fromHandle(std::uint32_t handle) { return identifierLists().find(handle); }

}  // namespace runtime
