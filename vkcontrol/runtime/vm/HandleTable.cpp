/*
 * Hands out, resolves and retires generation-tagged slots that point at objects the table does not
 * own. addPointer() and remove() change slots under the mutex, while findPointer() reads them
 * through atomics alone, so the order of the stores and loads matters. Chunks are allocated on
 * demand and freed only with the table, which keeps slot addresses stable for readers that hold no
 * lock.
 */
#include "vkcontrol/runtime/vm/HandleTable.h"

#include <string>

#include "exceptions/ScriptExceptions.h"

namespace runtime {

HandleTableBase::HandleTableBase(const char* name) : name_(name), mutex_(name) {}

HandleTableBase::~HandleTableBase() {
  for (auto& chunk : chunks_) delete chunk.load(std::memory_order_relaxed);
}

std::uint32_t HandleTableBase::addPointer(void* object) {
  utility::AutoLock lock(mutex_);
  std::uint32_t index;
  if (!freeIndices_.empty()) {
    index = freeIndices_.back();
    freeIndices_.pop_back();
  } else {
    if (nextIndex_ > MAX_SLOTS) {
      throw runtime_exception::unknownRuntimeErrorException(std::string(name_) + ": no free handle left");
    }
    index = nextIndex_++;
    auto& chunk = chunks_[index / CHUNK_SLOTS];
    if (chunk.load(std::memory_order_relaxed) == nullptr) chunk.store(new Chunk, std::memory_order_release);
  }
  Slot& slot = chunks_[index / CHUNK_SLOTS].load(std::memory_order_relaxed)->slots[index % CHUNK_SLOTS];
  const std::uint32_t generation = slot.generation.load(std::memory_order_relaxed);
  slot.object.store(object, std::memory_order_release);
  live_.fetch_add(1, std::memory_order_relaxed);
  // The first add gives index 1 with generation 1, handle 0x10001; after its removal the same slot
  // comes back as 0x20001.
  return (generation << 16) | index;
}

void HandleTableBase::remove(std::uint32_t handle) {
  utility::AutoLock lock(mutex_);
  const Slot* found = findSlot(indexOf(handle));
  if (found == nullptr || found->generation.load(std::memory_order_relaxed) != generationOf(handle) ||
      found->object.load(std::memory_order_relaxed) == nullptr) {
    return;
  }
  Slot& slot = const_cast<Slot&>(*found);
  removed_.fetch_add(1, std::memory_order_acq_rel);
  slot.object.store(nullptr, std::memory_order_release);
  // Generation 0 is never handed out, so no live handle of slot 1 is 0.
  std::uint32_t next = (generationOf(handle) + 1) & 0xFFFFu;
  if (next == 0) next = 1;
  slot.generation.store(next, std::memory_order_release);
  freeIndices_.push_back(indexOf(handle));
  live_.fetch_sub(1, std::memory_order_relaxed);
}

const HandleTableBase::Slot* HandleTableBase::findSlot(std::uint32_t index) const {
  // Index 0 belongs to the null handle; nextIndex_ starts at 1, so slot 0 of the first chunk stays
  // unused.
  if (index == 0) return nullptr;
  const Chunk* chunk = chunks_[index / CHUNK_SLOTS].load(std::memory_order_acquire);
  return chunk == nullptr ? nullptr : &chunk->slots[index % CHUNK_SLOTS];
}

void* HandleTableBase::findPointer(std::uint32_t handle) const {
  const Slot* slot = findSlot(indexOf(handle));
  if (slot == nullptr) return nullptr;
  // The object is loaded before the generation: remove() stores the new generation before the slot
  // can be refilled, so a reader that sees the next object also sees a generation that no longer
  // matches the old handle.
  void* object = slot->object.load(std::memory_order_acquire);
  if (slot->generation.load(std::memory_order_acquire) != generationOf(handle)) return nullptr;
  return object;
}

std::uint32_t HandleTableBase::liveCount() const { return live_.load(std::memory_order_relaxed); }

}  // namespace runtime
