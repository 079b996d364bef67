/*
 * Tests the lazily created singleton base through four small classes, one for each property: a
 * single creation under a race, re-creation after destruction, recovery from a throwing
 * constructor, and objects that are closed but kept alive. Static members of those classes count
 * constructions, hook calls and destructions, and they outlive the objects they count. Since that
 * state lasts for the whole process, several checks compare with an earlier value or reset it
 * first.
 */
#include "utility/SingletonHolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

class Raced : public utility::SingletonHolder<Raced> {
 public:
  static inline std::atomic<int> constructed{0};
  static inline std::atomic<int> hooks{0};
  Raced() {
    ++constructed;
    // Yielding in the middle of construction gives other threads the chance to arrive while the
    // object is unfinished, which is when an unguarded holder would build a second one.
    std::this_thread::yield();  // widen the window for a second creation
  }
  int onCreated() override {
    ++hooks;
    return 7;
  }
};

TEST(SingletonHolder, RacedFromEightThreadsIsCreatedOnce) {
  std::atomic<bool> go{false};
  std::vector<Raced*> got(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      // Each thread writes its own element of a vector that is already at full size, so no lock is
      // needed; the index is captured by value because the loop goes on changing i.
      got[i] = Raced::getInstance();
    });
  }
  // Releases the spinning threads together, so that their first calls overlap as closely as
  // possible.
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(Raced::constructed, 1);
  EXPECT_EQ(Raced::hooks, 1);
  for (Raced* p : got) EXPECT_EQ(p, got[0]);
  EXPECT_EQ(Raced::instance(), got[0]);
}

class Recreated : public utility::SingletonHolder<Recreated> {
 public:
  static inline int hooks = 0;
  int onCreated() override { return ++hooks; }
  int value = 5;
};

TEST(SingletonHolder, UseAfterDestructionWarnsAndCreatesANewObject) {
  Recreated* first = Recreated::getInstance();
  first->value = 9;
  // Taken as a baseline because a repeated run in the same process finds the object and the hook
  // count left by the previous one.
  const int hooksBefore = Recreated::hooks;
  EXPECT_GE(hooksBefore, 1);
  Recreated::destroyInstance();
  testing::internal::CaptureStderr();
  Recreated* second = Recreated::getInstance();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Singleton object was already destroyed, creating new (note: this might destroy timing requirements!).\n");
  // The default 5 instead of the 9 stored earlier proves a new object. Comparing addresses would
  // not, since the allocator may reuse the freed memory.
  EXPECT_EQ(second->value, 5);
  EXPECT_EQ(Recreated::hooks, hooksBefore + 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Recreated::getInstance(), second);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

class Throwing : public utility::SingletonHolder<Throwing> {
 public:
  static inline bool failNext = false;
  static inline int attempts = 0;
  Throwing() {
    ++attempts;
    if (failNext) {
      // Cleared before the throw, so that exactly one construction fails and the next can succeed.
      failNext = false;
      throw std::runtime_error("first attempt fails");
    }
  }
};

TEST(SingletonHolder, AThrowingConstructorPublishesNothingAndTheNextCallTriesAgain) {
  Throwing::failNext = true;
  Throwing::attempts = 0;
  testing::internal::CaptureStderr();  // a repeated run warns here
  EXPECT_THROW(Throwing::getInstance(), std::runtime_error);
  testing::internal::GetCapturedStderr();
  Throwing* p = Throwing::getInstance();
  EXPECT_NE(p, nullptr);
  // One failed and one successful construction; the getInstance call after this check must return
  // the stored object without a third.
  EXPECT_EQ(Throwing::attempts, 2);
  EXPECT_EQ(Throwing::getInstance(), p);
  Throwing::destroyInstance();  // so that a repeated run starts without an object
}

// A singleton that detached threads may still use while the process exits
// is never deleted: the holder runs its closing step, forgets it (the next
// use creates a new one) and keeps the old one alive.
class Lasting : public utility::SingletonHolder<Lasting> {
 public:
  // Read at compile time from the class: with it set, destroyInstance runs onProcessExit in place
  // of the deletion.
  static constexpr bool keptUntilProcessEnd = true;
  static inline int closed = 0;
  static inline int destroyed = 0;
  ~Lasting() override { ++destroyed; }
  void onProcessExit() { ++closed; }
  int value = 1;
};

TEST(SingletonHolder, KeptObjectIsClosedNotDeletedAtExit) {
  Lasting* first = Lasting::getInstance();
  first->value = 4;
  Lasting::destroyInstance();
  EXPECT_EQ(Lasting::closed, 1);
  EXPECT_EQ(Lasting::destroyed, 0);
  EXPECT_EQ(first->value, 4);  // still alive for a thread that holds it
  testing::internal::CaptureStderr();
  Lasting* second = Lasting::getInstance();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Singleton object was already destroyed"), std::string::npos);
  // Here the addresses can be compared: the first object still occupies its memory, so the second
  // cannot be placed there.
  EXPECT_NE(second, first);
  EXPECT_EQ(second->value, 1);
}

}  // namespace
