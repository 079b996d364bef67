#pragma once
// A named notification channel between processes: a shared-memory object
// "/<name>" holding a robust process-shared mutex, a condition variable on
// CLOCK_MONOTONIC and a u64 counter. The notifier increments the counter
// and signals; a waiter wakes when the counter changed.
//
// Object layout (64-bit, native little-endian, 256 bytes):
//   0  u32 magic 0x31435356 ("VSC1")   4  u32 version 1
//   8  u64 object size (256)
//   64 pthread_mutex_t (robust, process-shared)
//   128 pthread_cond_t (process-shared, CLOCK_MONOTONIC)
//   192 u64 notification counter
// The magic is written last by the creator.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/actin/EcShmObject.h"

class EcInterprocessException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EcShmSyncChannel {
 public:
  static constexpr std::uint32_t kMagic = 0x31435356u;
  static constexpr std::uint32_t kVersion = 1;
  static constexpr std::size_t kSize = 256;
  static constexpr std::size_t kMutexOffset = 64;
  static constexpr std::size_t kCondOffset = 128;
  static constexpr std::size_t kCounterOffset = 192;

  // Opens or creates the channel; throws EcInterprocessException when the
  // object cannot be opened, created or mapped, or is not a channel.
  explicit EcShmSyncChannel(const std::string& name, const EcShmAccess& access = {});
  // Copies share the mapping.
  EcShmSyncChannel(const EcShmSyncChannel&) = default;
  EcShmSyncChannel& operator=(const EcShmSyncChannel&) = default;

  // Takes the lock within timeoutUs, increments the counter and wakes one
  // waiter. False when the lock was not obtained.
  bool notifyOne(std::uint64_t timeoutUs);
  // Waits up to timeoutUs for a notification after the call began. True
  // when one came.
  bool wait(std::uint64_t timeoutUs);
  // For a peer that must not miss a notification that came while it was
  // busy: waits up to timeoutUs until the counter differs from `seen`, then
  // stores the counter in `seen`. True when it differed.
  bool waitPast(std::uint64_t& seen, std::uint64_t timeoutUs);
  // Takes and releases the channel's lock, for a peer that holds it on
  // purpose (a test of the notifier's time-out). A lock whose owner died is
  // taken over.
  bool lock(std::uint64_t timeoutUs);
  void unlock();
  std::uint64_t counter() const;
  const std::string& name() const { return name_; }

 private:
  pthread_mutex_t* mutex() const;
  pthread_cond_t* cond() const;
  volatile std::uint64_t* counterPtr() const;

  std::string name_;
  std::shared_ptr<EcShmMapping> mapping_;
};
