#pragma once
// A value of a trivially copyable type shared between threads without a lock
// on the reading side: readers retry while a write is in progress, writers are
// serialised by a mutex that readers never touch. The value is kept in atomic
// words, so concurrent access is free of data races.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <tuple>
#include <type_traits>

namespace configuration {

template <class T>
class SeqLock {
  static_assert(std::is_trivially_copyable_v<T>, "SeqLock holds plain values only");

 public:
  SeqLock() { store(T{}); }
  explicit SeqLock(const T& value) { store(value); }
  SeqLock(const SeqLock&) = delete;
  SeqLock& operator=(const SeqLock&) = delete;

  T load() const {
    Words copy{};
    for (;;) {
      const uint32_t before = sequence_.load(std::memory_order_acquire);
      if ((before & 1u) == 0) {
        // Acquire loads: a word of a newer write brings the odd sequence of
        // that write with it, so the check below sees the change.
        for (std::size_t i = 0; i < kWords; ++i) copy[i] = words_[i].load(std::memory_order_acquire);
        if (sequence_.load(std::memory_order_relaxed) == before) break;
      }
    }
    T value;
    std::memcpy(static_cast<void*>(&value), copy.data(), sizeof(T));
    return value;
  }

  // One member of the value, read as load() reads the whole (a retry while
  // a write is in progress), copying only the words that hold it.
  template <class M>
  M loadMember(M T::*member) const {
    static_assert(std::is_trivially_copyable_v<M>, "SeqLock members are plain values");
    static const T probe{};
    const std::size_t offset = static_cast<std::size_t>(reinterpret_cast<const char*>(&(probe.*member)) -
                                                        reinterpret_cast<const char*>(&probe));
    const std::size_t first = offset / 8;
    const std::size_t count = (offset + sizeof(M) + 7) / 8 - first;
    std::array<uint64_t, (sizeof(M) + 7) / 8 + 1> copy{};
    for (;;) {
      const uint32_t before = sequence_.load(std::memory_order_acquire);
      if ((before & 1u) == 0) {
        for (std::size_t i = 0; i < count; ++i) copy[i] = words_[first + i].load(std::memory_order_acquire);
        if (sequence_.load(std::memory_order_relaxed) == before) break;
      }
    }
    M value;
    std::memcpy(static_cast<void*>(&value), reinterpret_cast<const char*>(copy.data()) + offset % 8, sizeof(M));
    return value;
  }

  // Several members read together, as one load() would read them (no
  // mixing of two writes), copying only the words from the first to the
  // last of them.
  template <class... M>
  std::tuple<M...> loadMembers(M T::*... members) const {
    static_assert((std::is_trivially_copyable_v<M> && ...), "SeqLock members are plain values");
    static const T probe{};
    const auto offsetOf = [](auto member) {
      return static_cast<std::size_t>(reinterpret_cast<const char*>(&(probe.*member)) -
                                      reinterpret_cast<const char*>(&probe));
    };
    const std::size_t offsets[] = {offsetOf(members)...};
    const std::size_t ends[] = {(offsetOf(members) + sizeof(M))...};
    std::size_t begin = offsets[0];
    std::size_t end = ends[0];
    for (std::size_t i = 1; i < sizeof...(M); ++i) {
      begin = std::min(begin, offsets[i]);
      end = std::max(end, ends[i]);
    }
    const std::size_t first = begin / 8;
    const std::size_t last = (end + 7) / 8;
    Words copy;
    for (;;) {
      const uint32_t before = sequence_.load(std::memory_order_acquire);
      if ((before & 1u) == 0) {
        for (std::size_t i = first; i < last; ++i) copy[i] = words_[i].load(std::memory_order_acquire);
        if (sequence_.load(std::memory_order_relaxed) == before) break;
      }
    }
    std::tuple<M...> out;
    std::size_t k = 0;
    std::apply(
        [&](auto&... value) {
          ((std::memcpy(static_cast<void*>(&value), reinterpret_cast<const char*>(copy.data()) + offsets[k++],
                        sizeof(value))),
           ...);
        },
        out);
    return out;
  }

  void store(const T& value) {
    Words copy{};
    std::memcpy(copy.data(), static_cast<const void*>(&value), sizeof(T));
    std::lock_guard<std::mutex> guard(writer_);
    const uint32_t sequence = sequence_.load(std::memory_order_relaxed);
    sequence_.store(sequence + 1, std::memory_order_relaxed);
    // Release stores: a reader that sees a new word also sees the odd sequence.
    for (std::size_t i = 0; i < kWords; ++i) words_[i].store(copy[i], std::memory_order_release);
    sequence_.store(sequence + 2, std::memory_order_release);
  }

 private:
  static constexpr std::size_t kWords = (sizeof(T) + 7) / 8;
  using Words = std::array<uint64_t, kWords>;

  std::atomic<uint32_t> sequence_{0};
  std::array<std::atomic<uint64_t>, kWords> words_{};
  std::mutex writer_;
};

}  // namespace configuration
