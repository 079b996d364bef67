#pragma once
// The map between node ids (fixed, used in messages) and network ids
// (positions on the daisy-chained bus, used in packages): built statically
// from the configuration when the link opens, and from the boards the boot
// system found on the network.

#include <atomic>
#include <cstdint>
#include <vector>

#include "driverH5/lowlevelinterface/BusAddress.h"
#include "driverH5/lowlevelinterface/INetworkMap.h"

namespace configuration {
class IJointConf;
class IToolConf;
class IBaseFilterBoardConf;
class ICableExtenderConf;
}  // namespace configuration

namespace lowlevelinterface {

// One board found on the network.
struct NetworkBoard {
  uint8_t networkId = 0;  // 0 when it has none
  uint32_t boardType = 0;
};

// The boards the boot system found on the network, in its list order.
class INetworkBoardProvider {
 public:
  virtual ~INetworkBoardProvider() = default;
  virtual std::vector<NetworkBoard> getNetworkBoards() const = 0;
};

class NetworkMap : public INetworkMap {
 public:
  static constexpr int ENTRIES = 16;

  // Tables cleared to -1, then the fixed pairs 0, 13, 14 and 15.
  NetworkMap(const INetworkBoardProvider& boards, const configuration::IJointConf& joints,
             const configuration::IToolConf& tool, const configuration::IBaseFilterBoardConf& baseFilterBoard,
             const configuration::ICableExtenderConf& cableExtender);

  int8_t getNodeId(int networkId) const override;
  int8_t getNetworkId(int nodeId) const override;

  // Unmaps the node at that network id and the network id held by that
  // node, then maps the pair. Indexes outside 0-15 are ignored.
  void setMapping(int nodeId, int networkId);
  // Entries 1 to 12 unmapped, no joint boards mapped.
  void reset();
  // The physical chain from the configuration: base filter board (when
  // expected), configured joints, tool (when expected).
  void buildFromConfiguration();
  // Entries from the boards on the network; ExceptBadConfiguration when they
  // do not match the configuration (mappings made so far stay).
  void updateFromNetwork();
  // The node id of a board, or -1 for an unsupported board type; advances
  // the counters. Throws ExceptBadConfiguration.
  int calculateNodeId(const NetworkBoard& board, shared::node::NodeID_t& nextJointNode,
                      shared::node::NodeID_t& nextExtenderNode);
  bool hasMappedJoints() const { return jointBoardsMapped_.load() != 0; }
  uint32_t getJointBoardsMapped() const { return jointBoardsMapped_.load(); }

 private:
  void clearVariableEntries();

  // Read by the sending and receiving threads while the link may update
  // them: one atomic byte per entry.
  std::atomic<int8_t> nodeToNetwork_[ENTRIES];
  std::atomic<int8_t> networkToNode_[ENTRIES];
  std::atomic<uint32_t> jointBoardsMapped_{0};

  const INetworkBoardProvider& boards_;
  const configuration::IJointConf& joints_;
  const configuration::IToolConf& tool_;
  const configuration::IBaseFilterBoardConf& baseFilterBoard_;
  const configuration::ICableExtenderConf& cableExtender_;
};

}  // namespace lowlevelinterface
