#include "vkcontrol/compiler/FrontEndArena.h"

#include <atomic>
#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define VK_ARENA_PLAIN_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VK_ARENA_PLAIN_HEAP 1
#endif
#endif

namespace compiler::arena {

namespace {

std::atomic<std::size_t> gLiveChunks{0};

#ifndef VK_ARENA_PLAIN_HEAP

constexpr std::size_t ChunkSize = 64 * 1024;
constexpr std::size_t Alignment = alignof(std::max_align_t);
// The count a chunk starts with while a thread carves from it; the blocks
// handed out are taken off it when the thread leaves the chunk, so carving
// needs no atomic operation.
constexpr std::int64_t OwnerBias = std::int64_t{1} << 40;

struct alignas(Alignment) Chunk {
  std::atomic<std::int64_t> live{OwnerBias};
};
constexpr std::size_t FirstBlock = sizeof(Chunk);

Chunk* chunkOf(void* block) {
  return reinterpret_cast<Chunk*>(reinterpret_cast<std::uintptr_t>(block) & ~(std::uintptr_t{ChunkSize} - 1));
}

Chunk* newChunk() {
  void* memory = ::operator new(ChunkSize, std::align_val_t{ChunkSize});
  gLiveChunks.fetch_add(1, std::memory_order_relaxed);
  return new (memory) Chunk;
}

void freeChunk(Chunk* chunk) noexcept {
  chunk->~Chunk();
  ::operator delete(static_cast<void*>(chunk), ChunkSize, std::align_val_t{ChunkSize});
  gLiveChunks.fetch_sub(1, std::memory_order_relaxed);
}

// Takes `count` off the chunk's count; frees it when nothing is left.
void drop(Chunk* chunk, std::int64_t count) noexcept {
  if (chunk->live.fetch_sub(count, std::memory_order_acq_rel) == count) freeChunk(chunk);
}

// A thread's current chunk, and the releases it has not yet taken off the
// chunk it released into last: blocks die mostly in the order they were
// carved, so one atomic subtraction covers a run of them.
struct Carver {
  Chunk* chunk = nullptr;
  std::size_t used = 0;
  std::int64_t handedOut = 0;
  Chunk* releasedInto = nullptr;
  std::int64_t released = 0;

  void leave() noexcept {
    if (!chunk) return;
    drop(chunk, OwnerBias - handedOut);
    chunk = nullptr;
  }
  void flush() noexcept {
    if (!releasedInto) return;
    drop(releasedInto, released);
    releasedInto = nullptr;
    released = 0;
  }
  ~Carver() {
    flush();
    leave();
    gone = true;
  }
  static thread_local bool gone;
};
thread_local bool Carver::gone = false;
thread_local Carver tCarver;

#endif

}  // namespace

#ifndef VK_ARENA_PLAIN_HEAP

void* allocate(std::size_t size) {
  if (size > MaxBlockSize) return ::operator new(size);
  size = (size + Alignment - 1) & ~(Alignment - 1);
  if (Carver::gone) {
    // The thread is past its own teardown: a chunk for this block alone.
    Chunk* chunk = newChunk();
    drop(chunk, OwnerBias - 1);
    return reinterpret_cast<char*>(chunk) + FirstBlock;
  }
  Carver& carver = tCarver;
  if (!carver.chunk || carver.used + size > ChunkSize) {
    Chunk* chunk = newChunk();
    // Settle the releases first: the chunk left may be the one they went to.
    carver.flush();
    carver.leave();
    carver.chunk = chunk;
    carver.used = FirstBlock;
    carver.handedOut = 0;
  }
  void* block = reinterpret_cast<char*>(carver.chunk) + carver.used;
  carver.used += size;
  ++carver.handedOut;
  return block;
}

void release(void* block, std::size_t size) noexcept {
  if (!block) return;
  if (size > MaxBlockSize) {
    ::operator delete(block);
    return;
  }
  Chunk* chunk = chunkOf(block);
  if (Carver::gone) {
    drop(chunk, 1);
    return;
  }
  Carver& carver = tCarver;
  if (carver.releasedInto != chunk) {
    carver.flush();
    carver.releasedInto = chunk;
  }
  ++carver.released;
}

#else

void* allocate(std::size_t size) { return ::operator new(size); }
void release(void* block, std::size_t) noexcept { ::operator delete(block); }

#endif

std::size_t liveChunks() noexcept { return gLiveChunks.load(std::memory_order_relaxed); }

}  // namespace compiler::arena
