// The runtime message queue as the controller wires it: its listener hands
// each message pushed from the control cycle to the runtime's
// pause-on-error-code handler exactly once, and nothing before a handler is
// attached.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "message/RobotDriverMessage.h"
#include "message/RuntimeMessageQueue.h"
#include "vkcontrol/ClientInterfaceMachine.h"
#include "vkcontrol/guicomm/RuntimeMessageQueueAdapter.h"
#include "vkcontrol/runtime/ErrorCodeMessageHandler.h"
#include "vkcontrol/runtime/vm/ProgramPlayerBase.h"

namespace {

class CountingPause : public runtime::IPauseCallback {
 public:
  std::uint8_t pause(std::uint8_t kind) override {
    kinds.push_back(kind);
    return 0;
  }
  std::vector<std::uint8_t> kinds;
};

message::RobotDriverMessage driverMessage(std::uint32_t code) {
  message::RobotDriverMessage m;
  m.setError(1, static_cast<std::int8_t>(255), 2, code, 0);
  return m;
}

TEST(ClientInterfaceWiring, CyclePushesReachThePauseHandlerOnce) {
  CountingPause player;
  runtime::ErrorCodeMessageHandler handler(&player);
  handler.enablePauseOnErrorCode(10);
  PauseOnErrorCodeListener listener;
  message::RuntimeMessageQueue queue(&listener, nullptr, nullptr);
  guicomm::RuntimeMessageQueueAdapter adapter(queue);

  // Before the runtime machine attached its handler: queued, no pause.
  EXPECT_TRUE(adapter.push(driverMessage(10)));
  EXPECT_TRUE(player.kinds.empty());

  listener.attach(&handler);
  EXPECT_TRUE(adapter.push(driverMessage(10)));
  EXPECT_TRUE(adapter.push(driverMessage(11)));  // no pause requested for it
  EXPECT_EQ(player.kinds, (std::vector<std::uint8_t>{0}));
  // The low-priority ring and the listener-less form never pause.
  EXPECT_TRUE(adapter.pushLowPriority(driverMessage(10)));
  EXPECT_TRUE(adapter.pushWithoutListener(driverMessage(10)));
  EXPECT_EQ(player.kinds.size(), 1u);
}

}  // namespace
