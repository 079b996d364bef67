#include "vkcontrol/compiler/FrontEndArena.h"

#include <atomic>
#include <cstdint>
#include <new>

#include "utility/MemoryTrim.h"
#include "utility/Mutex.h"

namespace compiler::arena {

#ifndef VK_ARENA_PLAIN_HEAP
namespace detail {
// The count a chunk starts with while a thread carves from it; the blocks
// handed out are taken off it when the thread leaves the chunk, so carving
// needs no atomic operation.
constexpr std::int64_t OwnerBias = std::int64_t{1} << 40;

struct alignas(Alignment) Chunk {
  std::atomic<std::int64_t> live{OwnerBias};
};
}  // namespace detail
#endif

namespace {

std::atomic<std::size_t> gLiveChunks{0};

#ifndef VK_ARENA_PLAIN_HEAP

using detail::Alignment;
using detail::Carver;
using detail::Chunk;
using detail::ChunkSize;
using detail::chunkOf;
using detail::OwnerBias;
using detail::tArena;

constexpr std::size_t FirstBlock = sizeof(Chunk);

Chunk* newChunk();
void freeChunk(Chunk* chunk) noexcept;

// Takes `count` off the chunk's count; frees it when nothing is left.
void drop(Chunk* chunk, std::int64_t count) noexcept {
  if (chunk->live.fetch_sub(count, std::memory_order_acq_rel) == count) freeChunk(chunk);
}

void leave(Carver& carver) noexcept {
  if (!carver.chunk) return;
  drop(carver.chunk, OwnerBias - carver.handedOut);
  carver.chunk = nullptr;
}

// Settles the releases counted for entry `i`.
void settle(std::size_t i) noexcept {
  if (!tArena.releasedInto[i]) return;
  Chunk* chunk = tArena.releasedInto[i];
  const std::int64_t count = tArena.released[i];
  tArena.releasedInto[i] = nullptr;
  tArena.released[i] = 0;
  drop(chunk, count);
}

void flush() noexcept {
  settle(0);
  settle(1);
}

thread_local bool tGone = false;

// Chunks whose blocks are all released, kept for the next chunks any thread
// starts: a parse starts hundreds of chunks, and taking each from the heap
// and giving it back costs more than filling it. One pool serves the whole
// process: compiles run on whichever worker serves the client, and a tree is
// often released on another thread than the one that built it; spares kept
// per thread stayed with every thread that ever compiled or released a tree,
// each holding its largest compile's chunks, taken from the heap at scattered
// times load after load. Shared, the chunks held stay at what the compiles
// running at once need. At most SpareLimit of them (16 MiB) are kept; the
// pool is never destroyed, so a thread that ends after the process's static
// objects still finds it.
constexpr std::size_t SpareLimit = 256;
struct Spare {
  Spare* next;
};
struct SparePool {
  utility::Mutex mutex{"compiler::arena::SparePool"};
  Spare* first = nullptr;
  std::size_t count = 0;
};
SparePool& sparePool() {
  static SparePool* const pool = new SparePool;
  return *pool;
}

std::atomic<std::size_t> gHeldChunks{0};

// Settles the thread's arena when the thread ends; touched on the paths that
// leave something to settle, which registers it.
struct Teardown {
  ~Teardown() {
    flush();
    for (Carver& carver : tArena.carvers) leave(carver);
    tGone = true;
    // The thread's other blocks are back in the heap: their pages go back to
    // the system soon.
    utility::requestMemoryTrim();
  }
};
thread_local Teardown tTeardown;

__attribute__((noinline)) void armTeardown() {
  static_cast<void>(&tTeardown);
}

Chunk* newChunk() {
  void* memory = nullptr;
  {
    SparePool& pool = sparePool();
    utility::AutoLock lock(pool.mutex);
    if (Spare* spare = pool.first) {
      pool.first = spare->next;
      --pool.count;
      spare->~Spare();
      memory = spare;
    }
  }
  if (memory == nullptr) {
    memory = ::operator new(ChunkSize, std::align_val_t{ChunkSize});
    gHeldChunks.fetch_add(1, std::memory_order_relaxed);
  }
  gLiveChunks.fetch_add(1, std::memory_order_relaxed);
  return new (memory) Chunk;
}

void freeChunk(Chunk* chunk) noexcept {
  chunk->~Chunk();
  gLiveChunks.fetch_sub(1, std::memory_order_relaxed);
  {
    SparePool& pool = sparePool();
    utility::AutoLock lock(pool.mutex);
    if (pool.count < SpareLimit) {
      pool.first = new (static_cast<void*>(chunk)) Spare{pool.first};
      ++pool.count;
      return;
    }
  }
  gHeldChunks.fetch_sub(1, std::memory_order_relaxed);
  ::operator delete(static_cast<void*>(chunk), ChunkSize, std::align_val_t{ChunkSize});
}

__attribute__((noinline)) void startChunk(Carver& carver) {
  armTeardown();
  Chunk* chunk = newChunk();
  // Settle the releases first: the chunk left may be the one they went to.
  flush();
  leave(carver);
  carver.chunk = chunk;
  carver.used = FirstBlock;
  carver.handedOut = 0;
}

#endif

}  // namespace

#ifndef VK_ARENA_PLAIN_HEAP

void* detail::allocateSlow(std::size_t size, Pool pool) {
  if (size > MaxBlockSize) return ::operator new(size);
  size = (size + Alignment - 1) & ~(Alignment - 1);
  if (tGone) {
    // The thread is past its own teardown: a chunk for this block alone.
    Chunk* chunk = newChunk();
    drop(chunk, OwnerBias - 1);
    return reinterpret_cast<char*>(chunk) + FirstBlock;
  }
  Carver& carver = tArena.carvers[static_cast<std::size_t>(pool)];
  if (!carver.chunk || carver.used + size > ChunkSize) startChunk(carver);
  void* block = reinterpret_cast<char*>(carver.chunk) + carver.used;
  carver.used += size;
  ++carver.handedOut;
  return block;
}

void detail::releaseSlow(void* block, std::size_t size) noexcept {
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
  // The inline release took the blocks of the two chunks remembered; this is
  // a third chunk: the older entry is settled and makes room.
  detail::ThreadArena& arena = tArena;
  armTeardown();
  settle(1);
  arena.releasedInto[1] = arena.releasedInto[0];
  arena.released[1] = arena.released[0];
  arena.releasedInto[0] = chunk;
  arena.released[0] = 1;
}

#else

void* detail::allocateSlow(std::size_t size, Pool) { return ::operator new(size); }
void detail::releaseSlow(void* block, std::size_t) noexcept { ::operator delete(block); }

#endif

std::size_t liveChunks() noexcept { return gLiveChunks.load(std::memory_order_relaxed); }

#ifndef VK_ARENA_PLAIN_HEAP
std::size_t heldChunks() noexcept { return gHeldChunks.load(std::memory_order_relaxed); }
#else
std::size_t heldChunks() noexcept { return 0; }
#endif

}  // namespace compiler::arena
