#pragma once
// Hands the latest fixed-size value from one writer thread to up to N reader
// threads through N + 2 slots, without locks and without allocation after
// init(). The writer never waits; a reader always gets the most recently
// published complete value and may hold its slot while the writer goes on
// publishing. A reader gets false only before the first publication; callers
// that want only new values compare a sequence number of their own.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace utility {

class LockFreeOneToAny {
 public:
  // A slot descriptor: the slot's memory and its state word (bit 31: being
  // written; bits 0-30: number of readers holding it; 0: free).
  struct Slot {
    uint8_t* data = nullptr;
    std::atomic<uint32_t> state{0};
  };

  LockFreeOneToAny() = default;  // not usable before init()
  ~LockFreeOneToAny();

  LockFreeOneToAny(const LockFreeOneToAny&) = delete;
  LockFreeOneToAny& operator=(const LockFreeOneToAny&) = delete;

  // Allocates readerCount + 2 slots of elementSize bytes; once only.
  bool init(int32_t readerCount, size_t elementSize);

  // Writer: a slot to fill (neither the latest nor held by a reader), then
  // its publication as the latest value.
  bool getOutputBuffer(Slot*& slot, void*& data);
  bool releaseOutputBuffer(Slot* slot);

  // Reader: the latest published slot (null and null, false, before the
  // first publication), held until releaseInputBuffer().
  bool getInputBuffer(Slot*& slot, void*& data);
  bool releaseInputBuffer(Slot* slot);

  // Typed forms for callers whose element is a trivially copyable T.
  template <class T>
  bool getOutputBuffer(Slot*& slot, T*& data) {
    void* p = nullptr;
    const bool ok = getOutputBuffer(slot, p);
    data = static_cast<T*>(p);
    return ok;
  }
  template <class T>
  bool getInputBuffer(Slot*& slot, T*& data) {
    void* p = nullptr;
    const bool ok = getInputBuffer(slot, p);
    data = static_cast<T*>(p);
    return ok;
  }

  int32_t getReaderCount() const { return readerCount_; }
  int32_t getSlotCount() const { return slotCount_; }
  size_t getElementSize() const { return elementSize_; }

 private:
  static constexpr uint32_t WRITING = 0x80000000u;
  static constexpr uint32_t READERS = 0x7fffffffu;

  int32_t readerCount_ = 0;
  int32_t slotCount_ = 0;
  size_t elementSize_ = 0;
  uint8_t* memory_ = nullptr;
  std::atomic<Slot*> latest_{nullptr};
  Slot* slots_ = nullptr;
};

}  // namespace utility
