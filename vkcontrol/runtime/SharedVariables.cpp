/*
 * Keeps named variables in a linked chain of fixed-size chunks, each entry pairing a name with its
 * position in a separate value stack, or -1 while it has no value. Lookups walk the chain without
 * the mutex, bounded by the entry count; adding, clearing and removing change the chain under it.
 * An entry is filled in before the count that covers it is stored. Removal closes the gap in both
 * the entries and the value stack, so indices and positions obtained earlier may then refer to
 * something else.
 */
#include "vkcontrol/runtime/SharedVariables.h"

#include <ostream>
#include <stdexcept>

#include "vkcontrol/runtime/vm/ValuePrinting.h"

namespace runtime {

namespace {
constexpr auto kAcquire = std::memory_order_acquire;
constexpr auto kRelease = std::memory_order_release;
constexpr auto kRelaxed = std::memory_order_relaxed;

[[noreturn]] void outOfRange() { throw std::length_error("Out of range index in identifier list"); }
}  // namespace

// One chunk exists from the start, so walks need no empty-chain case. Members initialise in
// declaration order, so firstChunk_ has to be declared before lastChunk_, which copies it.
SharedVariables::SharedVariables()
    : firstChunk_(new Chunk), lastChunk_(firstChunk_), values_("SharedVariables", nullptr, VALUE_BYTES, false) {}

SharedVariables::~SharedVariables() { freeChain(firstChunk_); }

void SharedVariables::freeChain(Chunk* first) {
  while (first != nullptr) {
    Chunk* next = first->next.load(kRelaxed);
    delete first;
    first = next;
  }
}

// Follows one link per full chunk before the index: index 2 * CHUNK_ENTRIES + 3 takes two links,
// then slot 3. The index must be below the count, as nothing here checks for the chain's end.
SharedVariables::Entry& SharedVariables::entryAt(std::uint32_t index) const {
  Chunk* c = firstChunk_;
  for (std::uint32_t k = index / CHUNK_ENTRIES; k > 0; --k) c = c->next.load(kAcquire);
  return c->entries[index % CHUNK_ENTRIES];
}

std::uint32_t SharedVariables::chunkCount() const {
  std::uint32_t n = 0;
  for (Chunk* c = firstChunk_; c != nullptr; c = c->next.load(kAcquire)) ++n;
  return n;
}

bool SharedVariables::isValidIndex(std::int32_t index) const {
  return index >= 0 && static_cast<std::uint32_t>(index) < count();
}

std::string SharedVariables::getIdentifier(std::int32_t index) const {
  if (!isValidIndex(index)) return "unknown";
  return entryAt(static_cast<std::uint32_t>(index)).name;
}

std::pair<std::int32_t, bool> SharedVariables::search(const std::string& name, std::uint32_t n) const {
  Chunk* c = firstChunk_;
  for (std::uint32_t i = 0; i < n; ++i) {
    // Moves on only when an entry of the next chunk is needed, so a count that exactly fills the
    // last chunk never follows its null link.
    if (i > 0 && i % CHUNK_ENTRIES == 0) c = c->next.load(kAcquire);
    if (c->entries[i % CHUNK_ENTRIES].name == name) return {static_cast<std::int32_t>(i), true};
  }
  return {-1, false};
}

std::pair<std::int32_t, bool> SharedVariables::find(const std::string& name) const { return search(name, count()); }

std::int32_t SharedVariables::findOrAdd(const std::string& name) {
  auto found = search(name, count());
  if (found.second) return found.first;
  std::lock_guard<std::mutex> lock(mutex_);
  const std::uint32_t n = count_.load(kRelaxed);
  // Another thread may have added the name between the unlocked search and the lock; without this
  // second look it could be entered twice.
  found = search(name, n);
  if (found.second) return found.first;
  // The last chunk is full at a non-zero multiple of CHUNK_ENTRIES; at zero the existing first
  // chunk is still empty.
  if (n > 0 && n % CHUNK_ENTRIES == 0) {
    Chunk* fresh = new Chunk;
    lastChunk_->next.store(fresh, kRelease);
    lastChunk_ = fresh;
  }
  Entry& e = lastChunk_->entries[n % CHUNK_ENTRIES];
  e.name = name;
  e.position.store(-1, kRelaxed);
  // Published only now that the entry is complete.
  count_.store(n + 1, kRelease);
  return static_cast<std::int32_t>(n);
}

// Unlike getIdentifier, which answers "unknown", a bad index throws here.
std::int32_t SharedVariables::getPosition(std::int32_t index) const {
  if (!isValidIndex(index)) outOfRange();
  return entryAt(static_cast<std::uint32_t>(index)).position.load(kRelaxed);
}

void SharedVariables::setPosition(std::int32_t index, std::int32_t position) {
  if (!isValidIndex(index)) outOfRange();
  entryAt(static_cast<std::uint32_t>(index)).position.store(position, kRelaxed);
}

void SharedVariables::print(std::ostream& out) const {
  out << "Shared Variables:\n";
  const std::uint32_t n = count();
  for (std::uint32_t i = 0; i < n; ++i) {
    const Entry& e = entryAt(i);
    out << e.name << ":\t";
    const std::int32_t p = e.position.load(kRelaxed);
    if (p == -1) {
      out << "undefined";
    } else {
      printValue(values_.at(static_cast<std::uint32_t>(p)), out);
    }
    out << "\n";
  }
}

void SharedVariables::clear() {
  Chunk* old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    old = firstChunk_;
    firstChunk_ = new Chunk;
    lastChunk_ = firstChunk_;
    count_.store(0, kRelease);
  }
  freeChain(old);
  values_.pop(values_.size());
}

void SharedVariables::remove(const std::string& name) {
  const auto found = find(name);
  if (!found.second) return;
  const std::int32_t p = getPosition(found.first);
  // Only a variable that had a value frees a place in the value stack; an
  // undefined one (-1) leaves every other position as it is.
  bool erased = false;
  if (p >= 0 && static_cast<std::uint32_t>(p) < values_.size()) {
    // The second argument is the distance from the top: with 5 values and p = 1 it is 3.
    values_.pop(1, values_.size() - 1 - static_cast<std::uint32_t>(p));
    erased = true;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint32_t n = count_.load(kRelaxed);
    // Shifts later entries down one, keeping their order: removing index 1 of 4 moves 2 and 3 to 1
    // and 2, and slot 3 is cleared.
    for (std::uint32_t i = static_cast<std::uint32_t>(found.first); i + 1 < n; ++i) {
      Entry& to = entryAt(i);
      Entry& from = entryAt(i + 1);
      to.name = std::move(from.name);
      to.position.store(from.position.load(kRelaxed), kRelaxed);
    }
    entryAt(n - 1).name.clear();
    entryAt(n - 1).position.store(-1, kRelaxed);
    count_.store(n - 1, kRelease);
    if (n - 1 == 0) {
      freeChain(firstChunk_);
      firstChunk_ = new Chunk;
      lastChunk_ = firstChunk_;
    } else if ((n - 1) % CHUNK_ENTRIES == 0) {
      // The last chunk became empty: the chunk before it takes new entries
      // again, and the empty one is released.
      Chunk* c = firstChunk_;
      // Stops at the chunk before the empty one: with 2 * CHUNK_ENTRIES entries left, one link
      // leads to the second chunk, whose successor is released.
      for (std::uint32_t k = (n - 1) / CHUNK_ENTRIES; k > 1; --k) c = c->next.load(kRelaxed);
      freeChain(c->next.load(kRelaxed));
      c->next.store(nullptr, kRelease);
      lastChunk_ = c;
    }
  }
  if (!erased) return;
  const std::uint32_t n = count();
  for (std::uint32_t i = 0; i < n; ++i) {
    Entry& e = entryAt(i);
    const std::int32_t q = e.position.load(kRelaxed);
    // Values above the erased one moved down by one: after erasing position 1, positions 2 and 3
    // become 1 and 2, while 0 stays.
    if (q != -1 && q > p) e.position.store(q - 1, kRelaxed);
  }
}

}  // namespace runtime
