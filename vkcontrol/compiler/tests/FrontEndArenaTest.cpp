// The arena behind parse-tree nodes, child arrays and tokens: blocks keep
// their contents, and every chunk goes back to the heap once its blocks are
// released, also when a tree is built on one thread and released on another;
// the chunks freed are reused by the parses that follow on any thread.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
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

// Threads that stay alive, as the workers serving the clients do, each
// running the jobs handed to it in turn.
class LongLivedThreads {
 public:
  explicit LongLivedThreads(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this, i] { serve(i); });
  }
  ~LongLivedThreads() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finish_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  // Runs `job` on thread `i` and waits for it.
  void run(std::size_t i, std::function<void()> job) {
    std::unique_lock<std::mutex> lock(mutex_);
    job_ = std::move(job);
    target_ = i;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !job_; });
  }

 private:
  void serve(std::size_t i) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return finish_ || (job_ && target_ == i); });
      if (finish_) return;
      job_();
      job_ = nullptr;
      changed_.notify_all();
    }
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> job_;
  std::size_t target_ = 0;
  bool finish_ = false;
  std::vector<std::thread> threads_;
};

// A program parsed again and again on whichever thread serves its client,
// and released there or on another thread, takes no more chunks from the
// heap than its first parse did: the chunks freed wait for the next parse
// on any thread, instead of staying with the thread that freed them (there
// they added up to each thread's largest parse, thread after thread, and
// the heap grew with the number of loads until every thread had had one).
TEST(FrontEndArena, ParsesOnAnyThreadReuseTheChunksFreedBefore) {
#ifdef VK_ARENA_PLAIN_HEAP
  GTEST_SKIP() << "every block comes from the heap in this build";
#endif
  std::string text;
  for (int i = 0; i < 500; ++i) text += "x = foo(a[" + std::to_string(i) + "], b.c, p[1, 2, 3, 4, 5, 6])\n";
  LongLivedThreads threads(4);
  std::unique_ptr<VkTreeNode> tree;
  auto parse = [&] {
    tree = parseStatements(text);
    ASSERT_EQ(tree->children.size(), 500u);
  };
  auto release = [&] { tree.reset(); };
  threads.run(0, parse);
  threads.run(0, release);
  const std::size_t held = arena::heldChunks();
  ASSERT_GT(held, 2u);
  // Besides the spares, a thread that has parsed or released keeps the
  // chunks it carves from (one per pool) and the two it counts releases
  // into; nothing else may add up, however the work moves between threads.
  const std::size_t perThread = static_cast<std::size_t>(arena::PoolCount) + 2;
  std::size_t afterSecondRound = 0;
  // Parsed on each thread, released on the same one or on the next.
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < 4; ++i) {
      threads.run(i, parse);
      threads.run(round == 0 ? i : (i + 1) % 4, release);
      EXPECT_LE(arena::heldChunks(), held + 4 * perThread) << "round " << round << ", thread " << i;
      if (round == 2) {
        EXPECT_EQ(arena::heldChunks(), afterSecondRound) << "round " << round << ", thread " << i;
      }
    }
    // Once every thread has parsed and released (on its own and on the
    // next one), the count stays where it is.
    if (round == 1) afterSecondRound = arena::heldChunks();
  }
}

}  // namespace
