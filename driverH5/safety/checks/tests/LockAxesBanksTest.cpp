// The lock-axes parameters' two banks: the pending request, the bank switch
// with the program state, the subscription, the engaged flag and the gains
// of the current bank's locked axes.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "driverH5/safety/checks/FreedriveParameters.h"

namespace {

using math::Vector6d;
using motion_control::LockAxesParameters;

class Registry : public runtime::IProgramStateChangeRegistry {
 public:
  void registerSubscriber(runtime::IProgramStateChangeSubscriber* s) override { subscribers.push_back(s); }
  void unregisterSubscriber(runtime::IProgramStateChangeSubscriber* s) override {
    subscribers.erase(std::remove(subscribers.begin(), subscribers.end(), s), subscribers.end());
  }
  std::vector<runtime::IProgramStateChangeSubscriber*> subscribers;
};

void expectNear(const Vector6d& a, const Vector6d& b) {
  for (unsigned i = 0; i < 6; ++i) EXPECT_NEAR(a[i], b[i], 1e-15) << "element " << i;
}

motion_control::ConstrainedFreedriveSettings settings() {
  motion_control::ConstrainedFreedriveSettings s{};
  s[14] = 2.0;
  s[15] = 3.0;
  return s;
}

TEST(LockAxesBanks, RequestsApplyToTheBankTheProgramStateSelects) {
  Registry registry;
  {
    LockAxesParameters lock(motion_control::LockAxesLimits{}, settings(), &registry);
    ASSERT_EQ(registry.subscribers.size(), 1u);
    runtime::IProgramStateChangeSubscriber& events = *registry.subscribers[0];
    EXPECT_FALSE(lock.isActive());
    EXPECT_EQ(lock.getFreeAxes(), (LockAxesParameters::AxisFlags{}));
    EXPECT_EQ(lock.getSpeedLimits(), Vector6d(1, 1, 1, M_PI, M_PI, M_PI));

    // A request waits for applyPending, then lands in the current bank.
    const LockAxesParameters::AxisFlags axes{true, false, true, false, false, true};
    const Vector6d frame(0.1, 0.2, 0.3, 0.0, 0.0, 1.0);
    events.programRunning(2);
    EXPECT_EQ(lock.getBank(), 1u);
    lock.request(true, axes, true, frame);
    EXPECT_FALSE(lock.isActive());
    lock.applyPending();
    EXPECT_TRUE(lock.isActive());
    EXPECT_TRUE(lock.isActiveInBank1());
    EXPECT_EQ(lock.getFreeAxes(), axes);
    EXPECT_TRUE(lock.getUseActualTcp());
    EXPECT_EQ(lock.getFrame(), frame);
    EXPECT_FALSE(lock.hasPendingRequest());
    // Applied once: a second apply changes nothing.
    lock.setActive(false);
    lock.applyPending();
    EXPECT_FALSE(lock.isActive());
    lock.setActive(true);

    // Stopped and paused select bank 0, running and resuming bank 1; the
    // other events keep the bank.
    struct Step {
      void (runtime::IProgramStateChangeSubscriber::*event)(std::int32_t);
      bool active;
    };
    using S = runtime::IProgramStateChangeSubscriber;
    const Step steps[] = {{&S::programStopped, false},   {&S::programStopping, false}, {&S::programRunning, true},
                          {&S::programPausing, true},    {&S::programPaused, false},   {&S::programRetracting, false},
                          {&S::programResuming, true}};
    for (const Step& s : steps) {
      (events.*s.event)(0);
      EXPECT_EQ(lock.isActive(), s.active);
      EXPECT_TRUE(lock.isActiveInBank1());
    }

    // The feature kind 1 of the motion builtins' staging means the TCP.
    lock.select(0);
    lock.stageFreedrive(true, axes, 1, frame);
    lock.applyStaged();
    EXPECT_TRUE(lock.isActive());
    EXPECT_TRUE(lock.getUseActualTcp());
    lock.stageFreedrive(false, axes, 0, frame);
    lock.applyStaged();
    EXPECT_FALSE(lock.isActive());
    EXPECT_FALSE(lock.getUseActualTcp());

    // Engaged is one flag under all its names.
    lock.setFreedriveRequested(true);
    EXPECT_TRUE(lock.isEngaged());
    EXPECT_TRUE(lock.isFreedriveActive());
    EXPECT_TRUE(lock.isBlocking());
    lock.setFreedriveActive(false);
    EXPECT_FALSE(lock.isFreedriveRequested());

    lock.select(2);
    EXPECT_THROW((void)lock.isActive(), std::out_of_range);
  }
  EXPECT_TRUE(registry.subscribers.empty());
}

// The gains scale the locked axes of the current bank (free axes are not
// locked): a lever of 0.5 on locked rotations about x and z gives (0.1 /
// 0.5)^2; the tuning record's gains are the values.
TEST(LockAxesBanks, GainsFollowTheCurrentBanksFreeAxes) {
  LockAxesParameters lock(motion_control::LockAxesLimits{0.2, 1.0, 1.0, 5.0}, settings(), nullptr);
  motion_control::LockAxesInput input;
  input.m = math::Matrix3d(1, 0, 0, 0, 1, 0, 0, 0, 1);
  input.v = math::Vector3d(0, 0.5, 0);
  // Everything locked.
  expectNear(lock.getGains(input), Vector6d(2, 2, 2, 3 * 0.04, 3, 3 * 0.04));
  lock.select(1);
  lock.setFreeAxes({false, false, false, true, true, true});
  expectNear(lock.getGains(input), Vector6d(2, 2, 2, 3, 3, 3));
  lock.select(0);
  expectNear(lock.getGains(input), Vector6d(2, 2, 2, 3 * 0.04, 3, 3 * 0.04));
}

}  // namespace
