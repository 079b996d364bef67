/*
 * Checks how ProgramPlayerBase latches requests and reaches its current state. pause returns the
 * request it found and may raise it, setRequest stores a value directly, and takeRequest hands the
 * value over and leaves 0.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "utility/Log.h"

#include "vkcontrol/runtime/vm/ProgramPlayerBase.h"

namespace {

using runtime::ProgramPlayerBase;

TEST(ProgramPlayerBaseTest, PauseRequestsOnlyRise) {
  struct Case {
    std::uint8_t pending;
    std::uint8_t kind;
    std::uint8_t after;
  };
  // Kind 1 raises a lower request to 3 and kind 0 raises it to 5, so 3 becomes 5 under kind 0, but
  // 5 stays 5 under kind 1. A pending 6 outranks both.
  const std::vector<Case> cases = {
      {0, 1, 3}, {3, 0, 5}, {5, 1, 5}, {6, 0, 6}, {6, 1, 6}, {4, 0, 5}, {4, 1, 4}, {2, 1, 3}, {1, 0, 5},
      {2, 7, 2},  // an unknown kind changes nothing
  };
  for (const Case& c : cases) {
    ProgramPlayerBase player(nullptr);
    player.setRequest(c.pending);
    EXPECT_EQ(player.pause(c.kind), c.pending);
    EXPECT_EQ(player.request(), c.after) << int(c.pending) << " " << int(c.kind);
  }
}

TEST(ProgramPlayerBaseTest, UnknownPauseKindIsLoggedWithItsNumber) {
  utility::LogCapture capture;
  ProgramPlayerBase player(nullptr);
  player.setRequest(3);
  EXPECT_EQ(player.pause(7), 3);
  EXPECT_EQ(player.request(), 3);
  EXPECT_TRUE(capture.contains("Unhandled pause type: 7"));
}

// Pauses latched from several threads at once end at the strongest request,
// and a stop set meanwhile is never lowered.
TEST(ProgramPlayerBaseTest, ConcurrentPausesNeverLowerTheRequest) {
  for (const std::uint8_t start : {std::uint8_t{0}, std::uint8_t{6}}) {
    ProgramPlayerBase player(nullptr);
    player.setRequest(start);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&player, t] {
        // Adding t makes neighbouring threads alternate between the two kinds in opposite phase,
        // so weaker and stronger pauses compete for the same request.
        for (int i = 0; i < 2000; ++i) player.pause(static_cast<std::uint8_t>((i + t) % 2));
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(player.request(), start == 6 ? 6 : 5);
  }
}

// Its id changes from 2 to 1 once forceStop arrives, which lets the test see the call through
// currentStateId.
class State : public runtime::IRuntimeState {
 public:
  std::int32_t id() const override { return stopped ? 1 : 2; }
  void forceStop() override { stopped = true; }
  bool stopped = false;
};

TEST(ProgramPlayerBaseTest, StateAccessAndForcedStop) {
  int owner = 0;
  ProgramPlayerBase player(&owner);
  EXPECT_EQ(player.owner(), &owner);
  EXPECT_EQ(player.currentStateId(), -1);
  player.forceStop();  // no state yet: nothing to stop
  State running;
  player.setState(&running);
  EXPECT_EQ(player.currentStateId(), 2);
  player.forceStop();
  EXPECT_EQ(player.currentStateId(), 1);
  player.setRequest(5);
  EXPECT_EQ(player.takeRequest(), 5);
  EXPECT_EQ(player.request(), 0);
}

}  // namespace
