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
// chunk goes back to the heap once its blocks are all released and settled
// and its thread has moved on to another chunk. A block may be released on
// any thread; a thread keeps at most one chunk alive by releases it has not
// settled.
//
// Under the address sanitizer every block comes from the general heap, so
// that the sanitizer still sees each object's lifetime.

#include <cstddef>

namespace compiler::arena {

// Blocks up to this size come from the chunks; larger ones from the heap.
constexpr std::size_t MaxBlockSize = 1024;

// Blocks that die at about the same time are carved together: the tree's,
// and the tokens, which die as soon as the parser has moved past them.
enum class Pool { Tree, Tokens };

// A block of at least `size` bytes, aligned for any type; throws
// std::bad_alloc when no memory is left.
void* allocate(std::size_t size, Pool pool = Pool::Tree);
// Releases a block from allocate(size) with the same size.
void release(void* block, std::size_t size) noexcept;

// The number of chunks that exist, for tests.
std::size_t liveChunks() noexcept;

}  // namespace compiler::arena
