/*
 * Passes values by moving slots between a writer and counted readers. The writer marks a slot as
 * being written, fills it and publishes it through the latest pointer; a reader raises the slot's
 * count, then confirms that it is still the latest. The state word of each slot arbitrates between
 * the two sides, so each successful get needs its matching release.
 */
#include "utility/LockFreeOneToAny.h"

#include <new>

#include "utility/Log.h"

namespace utility {

LockFreeOneToAny::~LockFreeOneToAny() {
  delete[] slots_;
  ::operator delete[](memory_, std::align_val_t{alignof(std::max_align_t)});
}

bool LockFreeOneToAny::init(int32_t readerCount, size_t elementSize) {
  if (slotCount_ != 0) {
    log(LOG_ERROR, "%s - Cannot re-initialize LockFreeOneToAny!", "init");
    return false;
  }
  if (readerCount < 0) {
    log(LOG_ERROR, "%s - Invalid reader count %d for LockFreeOneToAny!", "init", readerCount);
    return false;
  }
  // With each reader holding at most one slot, there is still room for the latest and one to
  // write: 2 readers give 4 slots.
  const int32_t slotCount = readerCount + 2;
  const size_t bytes = static_cast<size_t>(slotCount) * elementSize;
  memory_ = static_cast<uint8_t*>(::operator new[](bytes > 0 ? bytes : 1, std::align_val_t{alignof(std::max_align_t)}));
  slots_ = new Slot[static_cast<size_t>(slotCount)];
  for (int32_t i = 0; i < slotCount; ++i) {
    // Slots lie back to back, so an element size of sizeof(T) keeps each one aligned for an
    // ordinary T.
    slots_[i].data = memory_ + static_cast<size_t>(i) * elementSize;
    slots_[i].state.store(0, std::memory_order_relaxed);
  }
  readerCount_ = readerCount;
  elementSize_ = elementSize;
  // Set last, since a nonzero count is what marks the object as initialised.
  slotCount_ = slotCount;
  return true;
}

bool LockFreeOneToAny::getOutputBuffer(Slot*& slot, void*& data) {
  if (slotCount_ == 0) {
    slot = nullptr;
    data = nullptr;
    return false;
  }
  Slot* latest = latest_.load(std::memory_order_acquire);
  if (latest == nullptr) {
    slots_[0].state.fetch_or(WRITING, std::memory_order_acq_rel);
    slot = &slots_[0];
    data = slots_[0].data;
    return true;
  }
  const int32_t last = static_cast<int32_t>(latest - slots_);
  // The search starts after the latest slot and wraps. With 4 slots, latest 3 and readers on 0 and
  // 1, it settles on 2.
  int32_t i = (last + 1) % slotCount_;
  for (;;) {
    uint32_t state = slots_[i].state.load(std::memory_order_acquire);
    if (i == last || (state & READERS) != 0) {
      i = (i + 1) % slotCount_;
      continue;
    }
    // Fails if a reader raised the count since the load; the loop then examines the same slot
    // again.
    if (slots_[i].state.compare_exchange_weak(state, state | WRITING, std::memory_order_acq_rel,
                                              std::memory_order_acquire)) {
      slot = &slots_[i];
      data = slots_[i].data;
      return true;
    }
  }
}

bool LockFreeOneToAny::releaseOutputBuffer(Slot* slot) {
  if (slot == nullptr) {
    log(LOG_ERROR, "%s - cannot release a NULL buffer.", "releaseOutputBuffer");
    return false;
  }
  // The element's contents are ordered before both stores.
  slot->state.store(0, std::memory_order_release);
  // Published after the state is cleared, so a reader following this pointer does not find the
  // slot still marked as being written.
  latest_.store(slot, std::memory_order_release);
  return true;
}

bool LockFreeOneToAny::getInputBuffer(Slot*& slot, void*& data) {
  for (;;) {
    Slot* s = latest_.load(std::memory_order_acquire);
    if (s == nullptr) {
      slot = nullptr;
      data = nullptr;
      return false;
    }
    uint32_t state = s->state.load(std::memory_order_acquire);
    // The writer has reused this slot since the pointer was read, so fetch the pointer again.
    if ((state & WRITING) != 0) continue;
    if (!s->state.compare_exchange_weak(state, (state + 1) & READERS, std::memory_order_acq_rel,
                                        std::memory_order_acquire)) {
      continue;
    }
    // The slot may have been replaced before the count was raised; from here on the count keeps
    // the writer away.
    if (latest_.load(std::memory_order_acquire) == s) {
      slot = s;
      data = s->data;
      return true;
    }
    // The writer published a newer slot meanwhile: give this one back.
    releaseInputBuffer(s);
  }
}

bool LockFreeOneToAny::releaseInputBuffer(Slot* slot) {
  if (slot == nullptr) {
    log(LOG_ERROR, "%s - cannot release a NULL buffer.", "releaseInputBuffer");
    return false;
  }
  // A failed exchange reloads the state, hence the empty loop body. Release only a held slot: from
  // 0 the count would wrap to 0x7fffffff and the writer would see it as held.
  uint32_t state = slot->state.load(std::memory_order_acquire);
  while (!slot->state.compare_exchange_weak(state, (state - 1) & READERS, std::memory_order_acq_rel,
                                            std::memory_order_acquire)) {
  }
  return true;
}

}  // namespace utility
