// The hub under its real threads: several receivers queue input packages
// and several senders read records while the control cycle builds records
// and applies packages; then the stop releases the senders. Meant for the
// thread sanitizer as much as for its own checks.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "driverH5/dev/simulated/SimulationDevice.h"
#include "vkcontrol/vada/RTDataExchange.h"
#include "vkcontrol/vada/VADAInputRecipe.h"
#include "vkcontrol/vada/VADAOutputRecipe.h"
#include "vkcontrol/vada/tests/VadaTestSupport.h"

namespace {

TEST(HubThreads, ReceiversSendersAndTheCycleTogether) {
  vadatest::FakeMachine machine{nullptr};
  dev::SimulationDevice device(machine.arm.model.get(), &machine.arm.joints, nullptr, std::array<double, 12>{},
                               nullptr, 0.002);
  machine.device = &device;
  vadatest::RecordingMessageQueue messages;
  vada::RTDataExchange hub(machine, *machine.arm.dynamics, messages);

  constexpr int kReceivers = 3;
  constexpr int32_t kPackages = 3000;
  std::vector<std::unique_ptr<vada::VADAInputRecipe>> recipes;
  for (int k = 0; k < kReceivers; ++k)
    recipes.push_back(std::make_unique<vada::VADAInputRecipe>(1, 4, std::vector<vada::RTInputData::RTInputDataID>{78 + k}));

  std::atomic<int> receiversDone{0};
  std::atomic<bool> outOfOrder{false};
  std::vector<std::thread> threads;
  for (int k = 0; k < kReceivers; ++k) {
    threads.emplace_back([&, k] {
      for (int32_t v = 1; v <= kPackages;) {
        vada::InputPackage* p = hub.getInputPackageQueues().freePool.pop();
        if (p == nullptr) {
          std::this_thread::yield();  // all packages queued: the cycle frees them
          continue;
        }
        p->recipe = recipes[k].get();
        vada::be::putI32(p->payload, v);
        recipes[k]->addUser();
        if (!hub.getInputPackageQueues().filled.push(p)) {
          recipes[k]->removeUser();
          hub.getInputPackageQueues().freePool.push(p);
          continue;
        }
        ++v;
      }
      ++receiversDone;
    });
  }
  std::atomic<int> records[2] = {0, 0};
  for (int s = 0; s < 2; ++s) {
    threads.emplace_back([&, s] {
      const int client = hub.registerClient(s == 0 ? 500.0 : 125.0);
      ASSERT_GE(client, 0);
      vada::VADAOutputRecipe recipe(hub.getVariableManager().getOutputRegistry(), {0, 315, 316, 317}, 1);
      std::array<uint8_t, 64> out{};
      double last = -1.0;
      while (hub.waitForClientTick(client)) {
        if (hub.readNewOutputs(out.data(), recipe, client) != 20) continue;
        const double t = vadatest::f64At(out.data(), 0);
        // Each record goes out once: a time stamp never comes back.
        if (t <= last) outOfOrder = true;
        last = t;
        ++records[s];
      }
      hub.unregisterClient(client);
    });
  }

  // The control cycle: until the receivers are done and their packages
  // applied, and a few hundred cycles at least.
  for (int cycle = 0; cycle < 300 || receiversDone.load() < kReceivers ||
                      !hub.getInputPackageQueues().filled.isEmpty();
       ++cycle) {
    device.send(0);
    device.receive();
    hub.collectOutputs();
    hub.processInputs();
    hub.getVariableManager().checkWatchdogs();
    if (cycle % 16 == 0) std::this_thread::yield();
  }
  hub.stop();
  for (auto& t : threads) t.join();

  for (int k = 0; k < kReceivers; ++k) {
    EXPECT_EQ(machine.registers.getInputInt(static_cast<uint32_t>(k)), kPackages) << k;
    EXPECT_FALSE(recipes[k]->isInUse());
  }
  EXPECT_EQ(hub.getInputPackageQueues().freePool.getSize(), 160);
  EXPECT_GT(records[0].load(), 0);
  EXPECT_GT(records[1].load(), 0);
  EXPECT_FALSE(outOfOrder.load());
}

}  // namespace
