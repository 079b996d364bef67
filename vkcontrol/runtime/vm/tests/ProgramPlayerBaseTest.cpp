#include <gtest/gtest.h>

#include <vector>

#include "vkcontrol/runtime/vm/ProgramPlayerBase.h"

namespace {

using runtime::ProgramPlayerBase;

TEST(ProgramPlayerBaseTest, PauseRequestsOnlyRise) {
  struct Case {
    std::uint8_t pending;
    std::uint8_t kind;
    std::uint8_t after;
  };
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
