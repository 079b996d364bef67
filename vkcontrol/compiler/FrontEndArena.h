#pragma once
// Storage for the front end's many small objects: parse-tree nodes, their
// child arrays and tokens.
//
// A parse of a 10,000-line program creates about 400,000 nodes; taking each
// one from the general heap cost more than the parse itself. Here each thread
// carves its blocks one after another out of its current 64 KiB chunk, and
// a chunk counts the blocks still alive in it: releasing a block is one
// count on the releasing thread, settled with the chunk in one atomic step
// when that thread releases into another chunk, starts a chunk or ends. A
// chunk is free once its blocks are all released and settled and its thread
// has moved on to another chunk; it is then kept as a spare for the next
// chunk any thread starts (one pool for the process, at most 256 spares,
// 16 MiB), otherwise it goes back to the heap. A block may be released on any
// thread; a thread keeps at most two chunks alive by releases it has not
// settled.
//
// Under the address sanitizer every block comes from the general heap, so
// that the sanitizer still sees each object's lifetime.

#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define VK_ARENA_PLAIN_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VK_ARENA_PLAIN_HEAP 1
#endif
#endif

namespace compiler::arena {

// Blocks up to this size come from the chunks; larger ones from the heap.
constexpr std::size_t MaxBlockSize = 1024;

// Blocks that die at about the same time are carved together: the tree's,
// and the tokens, which die as soon as the parser has moved past them. The
// tree's child arrays are carved apart from its nodes: an array is made when
// a node gets its second child, after the first child's whole subtree, so
// among the nodes it would land far from its own; kept apart, the arrays lie
// in the order in which a walk of the tree reaches them, as the nodes do.
enum class Pool { Tree, Tokens, ChildArrays };
constexpr std::size_t PoolCount = 3;

// A block of at least `size` bytes, aligned for any type; throws
// std::bad_alloc when no memory is left.
inline void* allocate(std::size_t size, Pool pool = Pool::Tree);
// Releases a block from allocate(size) with the same size.
inline void release(void* block, std::size_t size) noexcept;

// The number of chunks in use (spares not counted), for tests.
std::size_t liveChunks() noexcept;
// The number of chunks taken from the heap and not given back (in use and
// spares), for tests.
std::size_t heldChunks() noexcept;

// The common cases inline: a block carved from the thread's current chunk,
// and a release into the chunk the thread released into last. Everything
// else (starting a chunk, settling releases, large blocks, a thread past
// its teardown) is done out of line.
namespace detail {

constexpr std::size_t ChunkSize = 64 * 1024;
constexpr std::size_t Alignment = alignof(std::max_align_t);

struct Chunk;

// The chunk a thread carves one kind of block from.
struct Carver {
  Chunk* chunk;
  std::size_t used;
  std::int64_t handedOut;
};

// A thread's carvers, one per pool so that short-lived tokens do not spread
// out the tree, and the releases it has not yet taken off the two chunks it
// released into last (the most recent first): blocks die mostly in the order
// they were carved, so one atomic subtraction covers a run of them, also
// while a tree's nodes and its child arrays are released in turn.
// Trivially destructible and constant-initialised, so that reaching it costs
// no check; the teardown in the arena's source settles it. The pointers are
// null once the thread is past its teardown, so the inline paths never run
// then.
struct ThreadArena {
  Carver carvers[PoolCount];
  Chunk* releasedInto[2];
  std::int64_t released[2];
};
inline constinit thread_local ThreadArena tArena{};

void* allocateSlow(std::size_t size, Pool pool);
void releaseSlow(void* block, std::size_t size) noexcept;

inline Chunk* chunkOf(void* block) {
  return reinterpret_cast<Chunk*>(reinterpret_cast<std::uintptr_t>(block) & ~(std::uintptr_t{ChunkSize} - 1));
}

}  // namespace detail

#ifndef VK_ARENA_PLAIN_HEAP

inline void* allocate(std::size_t size, Pool pool) {
  if (size <= MaxBlockSize) {
    const std::size_t rounded = (size + detail::Alignment - 1) & ~(detail::Alignment - 1);
    detail::Carver& carver = detail::tArena.carvers[static_cast<std::size_t>(pool)];
    if (carver.chunk && carver.used + rounded <= detail::ChunkSize) {
      void* block = reinterpret_cast<char*>(carver.chunk) + carver.used;
      carver.used += rounded;
      ++carver.handedOut;
      return block;
    }
  }
  return detail::allocateSlow(size, pool);
}

inline void release(void* block, std::size_t size) noexcept {
  detail::ThreadArena& arena = detail::tArena;
  if (size <= MaxBlockSize) {
    detail::Chunk* chunk = detail::chunkOf(block);
    if (arena.releasedInto[0] && chunk == arena.releasedInto[0]) {
      ++arena.released[0];
      return;
    }
    if (arena.releasedInto[1] && chunk == arena.releasedInto[1]) {
      ++arena.released[1];
      return;
    }
  }
  detail::releaseSlow(block, size);
}

#else

inline void* allocate(std::size_t size, Pool pool) { return detail::allocateSlow(size, pool); }
inline void release(void* block, std::size_t size) noexcept { detail::releaseSlow(block, size); }

#endif

}  // namespace compiler::arena
