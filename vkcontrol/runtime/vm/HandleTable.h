#pragma once
// 32-bit handles for objects that value storage names.
//
// Value storage is made of 32-bit words, and some words name an object that
// lives elsewhere (a constant-string table, an identifier list, a function
// definition, the storage a value pointer points into). Such a word holds a
// handle from a HandleTable instead of an address: the low 16 bits are the
// slot index (1..65535), the high 16 bits the slot's generation. Handle 0 is
// the null handle. Releasing a slot bumps its generation, so a handle kept
// after its object was destroyed no longer resolves (find() gives null)
// instead of reaching freed memory.
//
// add() and remove() take the table's mutex (they run when objects are built
// and destroyed); find() takes no lock and never allocates, so the control
// cycle may resolve handles.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "utility/Mutex.h"

namespace runtime {

class HandleTableBase {
 public:
  static constexpr std::uint32_t NULL_HANDLE = 0;
  static constexpr std::uint32_t MAX_SLOTS = 65535;

  explicit HandleTableBase(const char* name);
  ~HandleTableBase();
  HandleTableBase(const HandleTableBase&) = delete;
  HandleTableBase& operator=(const HandleTableBase&) = delete;

  // A fresh handle for the object (not null). A full table raises
  // unknownRuntimeErrorException naming the table.
  std::uint32_t addPointer(void* object);
  // Releases the handle's slot; null or stale handles are ignored.
  void remove(std::uint32_t handle);
  // The object of a live handle; null for the null handle and stale or
  // unknown handles.
  void* findPointer(std::uint32_t handle) const;
  // Number of live handles.
  std::uint32_t liveCount() const;
  // Number of handles released so far: an object found by its handle is
  // the object of that handle still while the number is the same (the
  // number changes before the slot is cleared).
  std::uint64_t removedCount() const { return removed_.load(std::memory_order_acquire); }

  static constexpr std::uint32_t indexOf(std::uint32_t handle) { return handle & 0xFFFFu; }
  static constexpr std::uint32_t generationOf(std::uint32_t handle) { return handle >> 16; }

 private:
  static constexpr std::uint32_t CHUNK_SLOTS = 256;
  static constexpr std::uint32_t CHUNK_COUNT = (MAX_SLOTS + 1) / CHUNK_SLOTS;

  struct Slot {
    std::atomic<void*> object{nullptr};
    std::atomic<std::uint32_t> generation{1};
  };
  struct Chunk {
    Slot slots[CHUNK_SLOTS];
  };

  const Slot* findSlot(std::uint32_t index) const;

  const char* name_;
  mutable utility::Mutex mutex_;
  std::atomic<Chunk*> chunks_[CHUNK_COUNT] = {};
  std::vector<std::uint32_t> freeIndices_;
  std::uint32_t nextIndex_ = 1;
  std::atomic<std::uint32_t> live_{0};
  std::atomic<std::uint64_t> removed_{0};
};

template <class T>
class HandleTable : public HandleTableBase {
 public:
  using HandleTableBase::HandleTableBase;
  std::uint32_t add(T* object) { return addPointer(const_cast<void*>(static_cast<const void*>(object))); }
  T* find(std::uint32_t handle) const { return static_cast<T*>(findPointer(handle)); }
};

// Keeps an object registered for its own lifetime: the member of every class
// whose objects value words name by handle. Copies and moves get no handle of
// their own; the owning class decides (most delete them).
template <class T>
class RegisteredHandle {
 public:
  RegisteredHandle(HandleTable<T>& table, T* object) : table_(table), handle_(table.add(object)) {}
  ~RegisteredHandle() { table_.remove(handle_); }
  RegisteredHandle(const RegisteredHandle&) = delete;
  RegisteredHandle& operator=(const RegisteredHandle&) = delete;
  std::uint32_t value() const { return handle_; }

 private:
  HandleTable<T>& table_;
  std::uint32_t handle_;
};

}  // namespace runtime
