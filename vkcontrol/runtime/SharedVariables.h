#pragma once
// runtime::SharedVariables: script variables held by the runtime machine
// rather than by a program, so that every program it runs reaches the same
// table. The names are kept in declaration order in a chain of chunks of
// 100 entries; the values lie in a value stack of their own. The compiler
// resolves a shared name to its index; script threads read and write the
// value through the index.
//
// Additions, removals and clear take the mutex. Look-ups and position reads
// and writes take none: the number of names is published only after the
// new entry is complete, so a reader on another thread sees either the
// whole entry or none of it. Removal and clear rely on no reader running
// meanwhile (the compiler and the script threads of the runtime thread).
//
// The empty form for code compiled outside a running program is the
// compiler's runtime::StubSharedVariables.

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <string>
#include <utility>

#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace runtime {

class SharedVariables : public ISharedVariables {
 public:
  static constexpr std::uint32_t CHUNK_ENTRIES = 100;
  static constexpr std::uint32_t VALUE_BYTES = 4194304;

  SharedVariables();
  ~SharedVariables() override;
  SharedVariables(const SharedVariables&) = delete;
  SharedVariables& operator=(const SharedVariables&) = delete;

  bool isValidIndex(std::int32_t index) const override;
  // The name; "unknown" for an index not below the count.
  std::string getIdentifier(std::int32_t index) const override;
  ValueStack& getValueStack() override { return values_; }
  const ValueStack& getValueStack() const override { return values_; }
  // The index of the name, appended (position -1) when it is new; two
  // callers adding the same name get the same index.
  std::int32_t findOrAdd(const std::string& name) override;
  std::pair<std::int32_t, bool> find(const std::string& name) const override;
  // The value's position in the value stack from the bottom, -1 while
  // undefined.
  // An index not below the count throws std::length_error
  // "Out of range index in identifier list".
  std::int32_t getPosition(std::int32_t index) const override;
  void setPosition(std::int32_t index, std::int32_t position) override;
  void print(std::ostream& out) const override;
  // All names and all values.
  void clear() override;
  // The name and its value; the positions of the values above it move
  // down with them.
  void remove(const std::string& name) override;

  std::uint32_t count() const { return count_.load(std::memory_order_acquire); }
  std::uint32_t chunkCount() const;

 private:
  struct Entry {
    std::string name;
    std::atomic<std::int32_t> position{-1};
  };
  struct Chunk {
    Entry entries[CHUNK_ENTRIES];
    std::atomic<Chunk*> next{nullptr};
  };

  Entry& entryAt(std::uint32_t index) const;
  std::pair<std::int32_t, bool> search(const std::string& name, std::uint32_t n) const;
  static void freeChain(Chunk* first);

  std::atomic<std::uint32_t> count_{0};
  Chunk* firstChunk_;
  Chunk* lastChunk_;
  std::mutex mutex_;
  ValueStack values_;
};

}  // namespace runtime
