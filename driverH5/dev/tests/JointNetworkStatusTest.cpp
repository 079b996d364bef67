/*
 * Checks how dev::JointNetworkStatus collects the acknowledgements of two commands, 23 for
 * configured and 68 for joint id stored, from both processors of six joints. Replies set one flag
 * per joint, processor and command, and the combined queries join the two processors' flags.
 * Ignored joints pass the combined queries without any reply, and that ignore state outlives
 * clear().
 */
#include "driverH5/dev/JointNetworkStatus.h"

#include <gtest/gtest.h>

#include "driverH5/dev/tests/EmbeddedReportFakes.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/tests/BoardTestSupport.h"

namespace {

// An acknowledgement reply from (device, node) for the command id; the
// provider has read the id already, the subscriber reads nothing more.
void ack(dev::JointNetworkStatus& status, uint8_t device, uint8_t node, uint8_t id) {
  // Device 2 is processor A and device 4 processor B. Nodes count from 1 and joints from 0, so a
  // reply from node 3 belongs to joint 2.
  cfgtest::MessageBuilder reply(240, device, node, cfgtest::Bytes().u8(254).u8(id));
  status.parseSpecialCommand(reply.message(), id);
}

TEST(JointNetworkStatusTest, AJointIsConfiguredWhenBothProcessorsAcknowledged) {
  dev::JointNetworkStatus status;
  ack(status, 2, 3, 23);
  EXPECT_TRUE(status.aConfigured(2));
  EXPECT_FALSE(status.bConfigured(2));
  EXPECT_FALSE(status.configured(2));
  ack(status, 4, 3, 23);
  EXPECT_TRUE(status.configured(2));
  EXPECT_FALSE(status.jointIdStored(2));
  ack(status, 2, 3, 68);
  ack(status, 4, 3, 68);
  EXPECT_TRUE(status.jointIdStored(2));
  for (uint8_t j : {0, 1, 3, 4, 5}) EXPECT_FALSE(status.configured(j));
  EXPECT_FALSE(status.allConfigured());
}

TEST(JointNetworkStatusTest, OnlyTheHeaderIsReadSoAnEmptyReplyCounts) {
  dev::JointNetworkStatus status;
  // A message view of exactly header and CRC word: nothing to read past.
  cfgtest::MessageBuilder empty(240, 4, 1, std::vector<uint8_t>{});
  // The command id comes in as an argument and the sender from the header, so B's flag of joint 0
  // is set with no payload at all.
  status.parseSpecialCommand(empty.message(), 68);
  EXPECT_TRUE(status.bJointIdStored(0));
  EXPECT_FALSE(status.aJointIdStored(0));
}

TEST(JointNetworkStatusTest, RepliesFromOtherDevicesNodesOrIdsChangeNothing) {
  dev::JointNetworkStatus status;
  // One wrong property at a time: devices 1 and 6, then nodes 7 and 0 just outside 1 to 6, then
  // the unknown id 24. Node 0 would give joint index -1 if it were not refused.
  ack(status, 1, 3, 23);
  ack(status, 6, 3, 23);
  ack(status, 2, 7, 23);
  ack(status, 4, 0, 23);
  ack(status, 2, 3, 24);
  for (uint8_t j = 0; j < 6; ++j) {
    EXPECT_FALSE(status.aConfigured(j));
    EXPECT_FALSE(status.bConfigured(j));
    EXPECT_FALSE(status.aJointIdStored(j));
    EXPECT_FALSE(status.bJointIdStored(j));
  }
}

TEST(JointNetworkStatusTest, JointsWithoutNetworkIdDoNotBlockAndStayIgnoredAfterClear) {
  dev::JointNetworkStatus status;
  for (uint8_t node = 1; node <= 6; ++node)
    if (node != 2 && node != 5) {
      ack(status, 2, node, 23);
      ack(status, 4, node, 23);
      ack(status, 2, node, 68);
      ack(status, 4, node, 68);
    }
  EXPECT_FALSE(status.allConfigured());
  // Nodes 2 and 5 without network id.
  class Map : public lowlevelinterface::INetworkMap {
   public:
    // Returns -1 for every joint, yet only nodes 2 and 5 end up ignored: the decision rests on
    // getNetworkId().
    int8_t getNodeId(int) const override { return -1; }
    int8_t getNetworkId(int node) const override { return node == 2 || node == 5 ? -1 : static_cast<int8_t>(node); }
  } partial;
  status.updateIgnoreFlags(partial);
  EXPECT_TRUE(status.configured(1));
  EXPECT_TRUE(status.jointIdStored(4));
  // Ignoring a joint changes the combined answer only; the flag of the single processor still
  // tells that no reply came.
  EXPECT_FALSE(status.aConfigured(1));
  EXPECT_TRUE(status.allConfigured());
  EXPECT_TRUE(status.allJointIdsStored());

  // Drops the acknowledgements but keeps the ignore flags, so joints 1 and 4 still pass while
  // joint 0 has to be acknowledged again.
  status.clear();
  EXPECT_TRUE(status.configured(1));
  EXPECT_TRUE(status.configured(4));
  EXPECT_FALSE(status.configured(0));
  EXPECT_FALSE(status.allConfigured());

  embtest::FakeNetworkMap everyNode;  // every node on its own network id
  // The flags are worked out afresh from the map, so a joint that now has a network id blocks
  // again.
  status.updateIgnoreFlags(everyNode);
  EXPECT_FALSE(status.configured(1));
  status.setIgnoreJoint(0, true);
  EXPECT_TRUE(status.configured(0));
}

TEST(JointNetworkStatusTest, IndexesAboveFiveAreRefusedWithALogLine) {
  dev::JointNetworkStatus status;
  utility::LogCapture capture;
  EXPECT_FALSE(status.configured(6));
  EXPECT_FALSE(status.bJointIdStored(200));
  status.setIgnoreJoint(6, true);
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"JointNetworkStatus::configured : Wrong jointID, 6",
                                                        "JointNetworkStatus::bJointIdStored : Wrong jointID, 200",
                                                        "JointNetworkStatus::setIgnoreJoint : Invalid jointID, 6"}));
  // Asked after the log lines were compared, so a line from this call would not matter to that
  // check.
  EXPECT_FALSE(status.isIgnored(6));
}

}  // namespace
