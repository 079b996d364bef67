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

// The chunk a thread carves one kind of block from.
struct Carver {
  Chunk* chunk;
  std::size_t used;
  std::int64_t handedOut;

  void leave() noexcept {
    if (!chunk) return;
    drop(chunk, OwnerBias - handedOut);
    chunk = nullptr;
  }
};

// A thread's carvers, one per pool so that short-lived tokens do not spread
// out the tree, and the releases it has not yet taken off the chunk it
// released into last: blocks die mostly in the order they were carved, so
// one atomic subtraction covers a run of them. Trivially destructible, so
// that reaching it costs no check; the teardown below settles it.
struct ThreadArena {
  Carver carvers[2];
  Chunk* releasedInto;
  std::int64_t released;

  void flush() noexcept {
    if (!releasedInto) return;
    drop(releasedInto, released);
    releasedInto = nullptr;
    released = 0;
  }
};
thread_local ThreadArena tArena{};
thread_local bool tGone = false;

// Settles the thread's arena when the thread ends; touched on the paths that
// leave something to settle, which registers it.
struct Teardown {
  ~Teardown() {
    tArena.flush();
    for (Carver& carver : tArena.carvers) carver.leave();
    tGone = true;
  }
};
thread_local Teardown tTeardown;

__attribute__((noinline)) void armTeardown() {
  static_cast<void>(&tTeardown);
}

__attribute__((noinline)) void startChunk(Carver& carver) {
  armTeardown();
  Chunk* chunk = newChunk();
  // Settle the releases first: the chunk left may be the one they went to.
  tArena.flush();
  carver.leave();
  carver.chunk = chunk;
  carver.used = FirstBlock;
  carver.handedOut = 0;
}

#endif

}  // namespace

#ifndef VK_ARENA_PLAIN_HEAP

void* allocate(std::size_t size, Pool pool) {
  if (size > MaxBlockSize) return ::operator new(size);
  size = (size + Alignment - 1) & ~(Alignment - 1);
  if (tGone) {
    // The thread is past its own teardown: a chunk for this block alone.
    Chunk* chunk = newChunk();
    drop(chunk, OwnerBias - 1);
    return reinterpret_cast<char*>(chunk) + FirstBlock;
  }
  Carver& carver = tArena.carvers[pool == Pool::Tokens ? 1 : 0];
  if (!carver.chunk || carver.used + size > ChunkSize) startChunk(carver);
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
  if (tGone) {
    drop(chunk, 1);
    return;
  }
  ThreadArena& arena = tArena;
  if (arena.releasedInto != chunk) {
    armTeardown();
    arena.flush();
    arena.releasedInto = chunk;
  }
  ++arena.released;
}

#else

void* allocate(std::size_t size, Pool) { return ::operator new(size); }
void release(void* block, std::size_t) noexcept { ::operator delete(block); }

#endif

std::size_t liveChunks() noexcept { return gLiveChunks.load(std::memory_order_relaxed); }

}  // namespace compiler::arena
