/*
 * Checks NetworkMap, which translates between node ids and network ids, against configuration
 * stubs whose public fields the tests set. The map is filled one pair at a time with setMapping,
 * as a fixed chain by buildFromConfiguration, or from a list of detected boards by
 * updateFromNetwork. It consults the stubs again on each build, so a field changed between two
 * calls takes effect at the next one. Boards that contradict the configuration show up as
 * ExceptBadConfiguration, whose code, sub code and argument the tests compare.
 */
#include <gtest/gtest.h>

#include "driverH5/lowlevelinterface/Exceptions.h"
#include "driverH5/lowlevelinterface/NetworkMap.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/IBaseFilterBoardConf.h"
#include "vkcontrol/configuration/ICableExtenderConf.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/IToolConf.h"

using namespace lowlevelinterface;

namespace {

struct Joints : configuration::IJointConf {
  bool configured[6] = {true, true, true, true, true, true};
  // The index is zero-based and unchecked, so i must be 0 to 5; joint 3 is configured[2].
  bool isJointPresent(int i) const override { return configured[i]; }
  int32_t getNumberOfJoints() const override { return 6; }
  JointParameters* getJoints() override { return nullptr; }
  JointParameters* getJoint(int) override { return nullptr; }
  const JointParameters* getJoint(int) const override { return nullptr; }
  double getDefaultJointSpeed() const override { return 0; }
  double getDefaultJointAcceleration() const override { return 0; }
  int32_t getIgnoreMissingJoints() const override { return 0; }
  math::Vector6d getJointSpeedLimits() const override { return {}; }
  math::Vector6d getJointAccelerationLimits() const override { return {}; }
  math::Vector6d getJointTorqueLimits() const override { return {}; }
  void writeMotorConstantsToFile(const std::string&) override {}
};
struct Tool : configuration::IToolConf {
  int32_t ignore = 0;
  double getDefaultToolSpeed() const override { return 0; }
  double getDefaultToolAcceleration() const override { return 0; }
  double getEquivalentRadius() const override { return 0; }
  int32_t getIgnoreMissingTool() const override { return ignore; }
};
struct Bfb : configuration::IBaseFilterBoardConf {
  bool ignore = false;
  bool ignoreMissingBaseFilterBoard() const override { return ignore; }
};
struct Extender : configuration::ICableExtenderConf {
  bool configured = false;
  int32_t type = -1;
  bool isCableExtenderConfigured() const override { return configured; }
  bool isCableExtenderFilePresent() const override { return configured; }
  bool isCableExtenderFileCorrupted() const override { return false; }
  int32_t getCableExtenderType() const override { return type; }
  bool isCableExtenderSupportedByRobotType() const override { return true; }
  void readCableExtenderConfiguration() override {}
};
struct Boards : INetworkBoardProvider {
  std::vector<NetworkBoard> list;
  std::vector<NetworkBoard> getNetworkBoards() const override { return list; }
};

class NetworkMapTest : public ::testing::Test {
 protected:
  Joints joints;
  Tool tool;
  Bfb bfb;
  Extender extender;
  Boards boards;
  // Built from references to the stubs above, so it has to be declared after them: members are
  // constructed in declaration order.
  NetworkMap map{boards, joints, tool, bfb, extender};

  // Returns the error code, or 0 when the update succeeds. In that case subCode and argument keep
  // the values of an earlier call, so check the code first.
  uint32_t errorOf(std::vector<NetworkBoard> list, uint32_t& subCode, uint32_t& argument) {
    boards.list = std::move(list);
    try {
      map.updateFromNetwork();
    } catch (const ExceptBadConfiguration& e) {
      subCode = e.getError().getSubCode();
      argument = e.getError().getArgument();
      return e.getError().getCode();
    }
    return 0;
  }
};

}  // namespace

// In a fresh map ids 0 and 13 stand for themselves, while 1 to 12 stay at -1 until mapped. Ids
// outside the table also give -1 instead of failing.
TEST_F(NetworkMapTest, FreshMapAndLookupsOutOfRange) {
  EXPECT_EQ(map.getNetworkId(0), 0);
  EXPECT_EQ(map.getNetworkId(13), 13);
  for (int n = 1; n <= 12; ++n) EXPECT_EQ(map.getNetworkId(n), -1) << n;
  EXPECT_EQ(map.getNetworkId(16), -1);
  EXPECT_EQ(map.getNetworkId(-1), -1);
  EXPECT_EQ(map.getNodeId(255), -1);
  EXPECT_FALSE(map.hasMappedJoints());
}

TEST_F(NetworkMapTest, SetMappingKeepsTheTablesInverse) {
  map.setMapping(3, 5);
  // Network id 5 can belong to one node only, so node 3 loses it. Moving node 4 on to 6 then frees
  // 5 in the reverse table too.
  map.setMapping(4, 5);
  EXPECT_EQ(map.getNetworkId(3), -1);
  EXPECT_EQ(map.getNetworkId(4), 5);
  EXPECT_EQ(map.getNodeId(5), 4);
  map.setMapping(4, 6);
  EXPECT_EQ(map.getNodeId(5), -1);
  EXPECT_EQ(map.getNodeId(6), 4);
  map.reset();
  EXPECT_EQ(map.getNetworkId(4), -1);
  EXPECT_EQ(map.getNetworkId(15), 15);
}

TEST_F(NetworkMapTest, StaticChainFromConfiguration) {
  map.buildFromConfiguration();
  // Network ids are handed out in chain order: node 11 gets 1, joints 1 to 6 get 2 to 7, and node
  // 7 gets 8.
  EXPECT_EQ(map.getNetworkId(11), 1);
  for (int j = 1; j <= 6; ++j) EXPECT_EQ(map.getNetworkId(j), j + 1);
  EXPECT_EQ(map.getNetworkId(7), 8);

  bfb.ignore = true;
  tool.ignore = 1;
  joints.configured[2] = false;
  // An omitted board uses up no network id: without node 11 joint 1 moves to 1, joint 2 gets 2,
  // joint 3 is left out and joint 4 gets 3. The rebuild also drops the old entries of nodes 11, 3
  // and 7.
  map.buildFromConfiguration();
  EXPECT_EQ(map.getNetworkId(11), -1);
  EXPECT_EQ(map.getNetworkId(1), 1);
  EXPECT_EQ(map.getNetworkId(3), -1);
  EXPECT_EQ(map.getNetworkId(4), 3);
  EXPECT_EQ(map.getNetworkId(7), -1);
}

TEST_F(NetworkMapTest, MapFromTheNetwork) {
  utility::LogCapture capture;
  joints.configured[1] = false;
  extender.configured = true;
  extender.type = 0;
  // Each pair is a network id and a board type. Types 0 and 5 both become joints, numbered by
  // position and not by type. The two boards of type 29 become nodes 9 and 10 in that order, and
  // the unknown type 99 is only logged.
  boards.list = {{1, 16}, {2, 0}, {3, 5}, {4, 29}, {5, 29}, {6, 42}, {7, 65}, {8, 99}, {13, 9}};
  map.updateFromNetwork();
  EXPECT_EQ(map.getNetworkId(11), 1);
  EXPECT_EQ(map.getNetworkId(1), 2);
  EXPECT_EQ(map.getNetworkId(3), 3);  // joint 2 not configured: skipped
  EXPECT_EQ(map.getNetworkId(9), 4);
  EXPECT_EQ(map.getNetworkId(10), 5);
  EXPECT_EQ(map.getNetworkId(7), 6);
  EXPECT_EQ(map.getNetworkId(12), 7);
  EXPECT_EQ(map.getJointBoardsMapped(), 2u);
  EXPECT_TRUE(capture.contains("NetworkMap::calculateNodeId: Unsupported board type 99 on ntwID: 8"));
}

TEST_F(NetworkMapTest, BoardsThatDoNotMatchTheConfiguration) {
  uint32_t sub = 0, arg = 0;
  extender.configured = true;
  extender.type = 0;
  // Two boards of type 29 fill nodes 9 and 10, so the third has no node left and raises the error.
  EXPECT_EQ(errorOf({{1, 29}, {2, 29}, {3, 29}}, sub, arg), 347u);
  EXPECT_EQ(sub, 4u);
  EXPECT_EQ(map.getNetworkId(10), 2);  // mappings before the error stay

  extender.type = -1;
  EXPECT_EQ(errorOf({{1, 29}}, sub, arg), 351u);
  EXPECT_EQ(sub, 3u);
  // The flags set from here on stay set for the later calls in this test.
  tool.ignore = 1;
  EXPECT_EQ(errorOf({{1, 10}}, sub, arg), 351u);
  EXPECT_EQ(sub, 0u);
  bfb.ignore = true;
  EXPECT_EQ(errorOf({{1, 16}}, sub, arg), 351u);
  EXPECT_EQ(sub, 2u);

  utility::LogCapture capture;
  // Six joint boards now face five configured joints. The error argument is one less than the
  // joint number in the log line: 4 for joint 5 here, 6 for joint 7 below.
  joints.configured[4] = false;
  EXPECT_EQ(errorOf({{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}}, sub, arg), 351u);
  EXPECT_EQ(sub, 1u);
  EXPECT_EQ(arg, 4u);
  EXPECT_TRUE(capture.contains("NetworkMap::calculateNodeId: JointID out of range for Joint: 5"));
  joints.configured[4] = true;
  EXPECT_EQ(errorOf({{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5}, {7, 6}}, sub, arg), 351u);
  EXPECT_EQ(arg, 6u);
  EXPECT_TRUE(capture.contains("JointID out of range for Joint: 7, last node was 7"));
}
