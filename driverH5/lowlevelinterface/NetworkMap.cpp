/*
 * Keeps two tables that mirror each other, node to network id and back, and fills them in one of
 * two ways. The configuration route predicts the chain by counting the expected boards; the
 * network route walks the boards found and derives each node id from the board type and running
 * counters. Both write through setMapping, which keeps the tables inverse to each other. Lookups
 * are single atomic loads and can run while another thread changes the map.
 */
#include "driverH5/lowlevelinterface/NetworkMap.h"

#include "driverH5/lowlevelinterface/Exceptions.h"
#include "errorcodes/ErrorArg.h"
#include "errorcodes/ErrorCodes.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/IBaseFilterBoardConf.h"
#include "vkcontrol/configuration/ICableExtenderConf.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/IToolConf.h"

namespace lowlevelinterface {

using shared::node::NodeID_t;

namespace {

inline bool inRange(int index) { return index >= 0 && index < NetworkMap::ENTRIES; }

// These types are tested before the switch in calculateNodeId, so a type added here never reaches
// a case there.
bool isJointBoard(uint32_t type) {
  return type <= 7 || (type >= 13 && type <= 15) || (type >= 17 && type <= 22) || type == 31;
}

using RobotConfigurationJoint = errorcodes::ERROR_ARG<errorcodes::ROBOT_CONFIGURATION, 351u, unsigned int>;
using RobotConfigurationError = errorcodes::ERROR_ARG<errorcodes::ROBOT_CONFIGURATION, 351u, void>;
using NetworkMapError = errorcodes::ERROR_ARG<errorcodes::NETWORK_MAP, 347u, void>;

}  // namespace

NetworkMap::NetworkMap(const INetworkBoardProvider& boards, const configuration::IJointConf& joints,
                       const configuration::IToolConf& tool,
                       const configuration::IBaseFilterBoardConf& baseFilterBoard,
                       const configuration::ICableExtenderConf& cableExtender)
    : boards_(boards), joints_(joints), tool_(tool), baseFilterBoard_(baseFilterBoard), cableExtender_(cableExtender) {
  for (int i = 0; i < ENTRIES; ++i) {
    nodeToNetwork_[i].store(-1);
    networkToNode_[i].store(-1);
  }
  // These pairs lie outside 1 to 12, the range clearVariableEntries empties, so they outlast a
  // reset or rebuild.
  for (int fixed : {0, 13, 14, 15}) {
    nodeToNetwork_[fixed].store(static_cast<int8_t>(fixed));
    networkToNode_[fixed].store(static_cast<int8_t>(fixed));
  }
}

int8_t NetworkMap::getNodeId(int networkId) const {
  return inRange(networkId) ? networkToNode_[networkId].load(std::memory_order_relaxed) : int8_t{-1};
}

int8_t NetworkMap::getNetworkId(int nodeId) const {
  return inRange(nodeId) ? nodeToNetwork_[nodeId].load(std::memory_order_relaxed) : int8_t{-1};
}

void NetworkMap::setMapping(int nodeId, int networkId) {
  if (!inRange(nodeId) || !inRange(networkId)) return;
  // Old partners are released first, or two nodes could claim one network id. With 3 at 2 and 4 at
  // 5, mapping node 3 to 5 unmaps node 4, frees network id 2 and then enters 3 at 5.
  const int8_t previousNode = networkToNode_[networkId].load();
  if (inRange(previousNode)) nodeToNetwork_[previousNode].store(-1);
  const int8_t previousNetwork = nodeToNetwork_[nodeId].load();
  if (inRange(previousNetwork)) networkToNode_[previousNetwork].store(-1);
  nodeToNetwork_[nodeId].store(static_cast<int8_t>(networkId));
  networkToNode_[networkId].store(static_cast<int8_t>(nodeId));
}

void NetworkMap::clearVariableEntries() {
  for (int i = 1; i <= 12; ++i) {
    nodeToNetwork_[i].store(-1);
    networkToNode_[i].store(-1);
  }
  jointBoardsMapped_.store(0);
}

void NetworkMap::reset() { clearVariableEntries(); }

void NetworkMap::buildFromConfiguration() {
  clearVariableEntries();
  int next = 1;
  // Boards left out take no position, so later ones move up. With the filter board, six joints and
  // the tool, the joints get 2 to 7 and the tool 8; without the filter board and joint 3, joints 4
  // to 6 get 3 to 5 and the tool 6. The joint board count stays 0 here.
  if (!baseFilterBoard_.ignoreMissingBaseFilterBoard()) setMapping(NodeID_t::BASE_FILTER_BOARD, next++);
  for (int i = 0; i < 6; ++i)
    if (joints_.isJointConfigured(i)) setMapping(i + 1, next++);
  if (tool_.getIgnoreMissingTool() == 0) setMapping(NodeID_t::TOOL, next);
}

void NetworkMap::updateFromNetwork() {
  // The counters start afresh on each call, so the list order decides which joint a board becomes.
  // Existing entries are not cleared first, and the joint board count adds up until a reset.
  NodeID_t nextJoint = NodeID_t::JOINT_1;
  NodeID_t nextExtender = NodeID_t::CABLE_EXTENDER_1;
  for (const NetworkBoard& board : boards_.getNetworkBoards()) {
    // Boards without an id, or on a fixed id, are skipped before they can use up a joint number.
    if (board.networkId < 1 || board.networkId > 12) continue;
    const int node = calculateNodeId(board, nextJoint, nextExtender);
    if (node != -1) setMapping(node, board.networkId);
  }
}

int NetworkMap::calculateNodeId(const NetworkBoard& board, NodeID_t& nextJointNode, NodeID_t& nextExtenderNode) {
  const uint32_t type = board.boardType;
  // Joint boards carry no joint number of their own: each takes the next configured joint. With
  // joint 2 not configured, the first two boards become joints 1 and 3.
  if (isJointBoard(type)) {
    while (nextJointNode <= NodeID_t::JOINT_6 && !joints_.isJointConfigured(nextJointNode - 1)) ++nextJointNode;
    if (nextJointNode > NodeID_t::JOINT_6) {
      // More joint boards than configured joints: the error names the first unconfigured joint,
      // counted from 0, while the log counts from 1. With all six configured it reports index 6, a
      // seventh joint.
      for (int i = 0; i < 6; ++i) {
        if (!joints_.isJointConfigured(i)) {
          utility::log(utility::LOG_WARNING, "NetworkMap::%s: JointID out of range for Joint: %i", "calculateNodeId",
                       i + 1);
          throw ExceptBadConfiguration(RobotConfigurationJoint(1, static_cast<unsigned>(i)));
        }
      }
      utility::log(utility::LOG_WARNING, "NetworkMap::%s: JointID out of range for Joint: %i, last node was %i",
                   "calculateNodeId", 7, static_cast<int>(nextJointNode));
      throw ExceptBadConfiguration(RobotConfigurationJoint(1, 6u));
    }
    const int node = nextJointNode;
    jointBoardsMapped_.fetch_add(1);
    ++nextJointNode;
    return node;
  }
  switch (type) {
    case 10:
    case 26:
    case 42:
      // A tool board is refused when a missing tool is to be ignored, as buildFromConfiguration
      // reserves no position for it.
      if (tool_.getIgnoreMissingTool() != 0) throw ExceptBadConfiguration(RobotConfigurationError(0));
      return NodeID_t::TOOL;
    case 16:
      if (baseFilterBoard_.ignoreMissingBaseFilterBoard()) throw ExceptBadConfiguration(RobotConfigurationError(2));
      return NodeID_t::BASE_FILTER_BOARD;
    case 29: {
      if (cableExtender_.isCableExtenderCheckRequired() && !cableExtender_.isCableExtenderConfigurationValid()) {
        throw ExceptBadConfiguration(RobotConfigurationError(3));
      }
      // The counter has moved past both extenders after two boards, so a third one ends here.
      if (nextExtenderNode != NodeID_t::CABLE_EXTENDER_1 && nextExtenderNode != NodeID_t::CABLE_EXTENDER_2) {
        throw ExceptBadConfiguration(NetworkMapError(4));
      }
      const int node = nextExtenderNode;
      ++nextExtenderNode;
      return node;
    }
    case 65:
    case 66:
      return NodeID_t::NODE_12;
    default:
      utility::log(utility::LOG_WARNING, "NetworkMap::%s: Unsupported board type %u on ntwID: %i", "calculateNodeId",
                   type, static_cast<int>(board.networkId));
      // The caller leaves this board unmapped and goes on; no counter has moved.
      return -1;
  }
}

}  // namespace lowlevelinterface
