// The arena behind parse-tree nodes, child arrays and tokens: blocks keep
// their contents, and every chunk goes back to the heap once its blocks are
// released, also when a tree is built on one thread and released on another.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vkcontrol/compiler/CompileEntryPoints.h"
#include "vkcontrol/compiler/FrontEndArena.h"
#include "vkcontrol/compiler/Lexer.h"
#include "vkcontrol/compiler/VkTreeNode.h"

namespace {

using namespace compiler;

template <typename F>
void onThread(F f) {
  std::thread worker(std::move(f));
  worker.join();
}

TEST(FrontEndArena, BlocksOfEverySizeKeepTheirContentsAndChunksReturn) {
  const std::size_t before = arena::liveChunks();
  onThread([] {
    struct Block {
      unsigned char* data;
      std::size_t size;
    };
    std::vector<Block> blocks;
    // Sizes on both sides of the chunk limit, and enough blocks to span
    // many chunks.
    for (int round = 0; round < 40; ++round) {
      for (std::size_t size = 1; size <= arena::MaxBlockSize + 64; size += 37) {
        auto* data = static_cast<unsigned char*>(arena::allocate(size));
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(data) % alignof(std::max_align_t), 0u) << size;
        std::memset(data, static_cast<int>(blocks.size() & 0xff), size);
        blocks.push_back({data, size});
      }
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      for (std::size_t k = 0; k < blocks[i].size; ++k) {
        ASSERT_EQ(blocks[i].data[k], static_cast<unsigned char>(i & 0xff)) << "block " << i << " byte " << k;
      }
    }
    // Released out of order: every other block first.
    for (std::size_t i = 0; i < blocks.size(); i += 2) arena::release(blocks[i].data, blocks[i].size);
    for (std::size_t i = 1; i < blocks.size(); i += 2) arena::release(blocks[i].data, blocks[i].size);
  });
  EXPECT_EQ(arena::liveChunks(), before);
}

TEST(FrontEndArena, TreeBuiltOnOneThreadIsReleasedOnAnother) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "x = foo(a[" + std::to_string(i) + "], b.c, p[1, 2, 3, 4, 5, 6])\n";
  const std::size_t before = arena::liveChunks();
  std::unique_ptr<VkTreeNode> tree;
  std::unique_ptr<Token> token;
  onThread([&] {
    tree = parseStatements(text);
    VkLexer lexer("kept");
    token = lexer.nextToken();
  });
  ASSERT_EQ(tree->children.size(), 2000u);
  EXPECT_EQ(tree->children[1999]->data().line, 2000);
  EXPECT_EQ(token->text(), "kept");
  // The builder has ended; what it built is still alive in its chunks
  // (none exist where the sanitizer has every block come from the heap).
  if (arena::liveChunks() > 0) {
    EXPECT_GT(arena::liveChunks(), before);
  }
  onThread([&] {
    tree.reset();
    token.reset();
  });
  EXPECT_EQ(arena::liveChunks(), before);
}

}  // namespace
