#pragma once
// Translation between the fixed node ids used in messages and the network
// ids (positions on the daisy-chained bus) used in packages.

#include <cstdint>

namespace lowlevelinterface {

class INetworkMap {
 public:
  virtual ~INetworkMap() = default;
  // The node at a network id; -1 when none or when the index is outside 0-15.
  virtual int8_t getNodeId(int networkId) const = 0;
  // The network id of a node; -1 when none or when the index is outside 0-15.
  virtual int8_t getNetworkId(int nodeId) const = 0;
};

}  // namespace lowlevelinterface
