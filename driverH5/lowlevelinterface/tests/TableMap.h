#pragma once
#include <array>

#include "driverH5/lowlevelinterface/INetworkMap.h"

namespace llitest {

// A network map with the static chain: base filter board 11 -> 1, joints
// 1-6 -> 2-7, tool 7 -> 8, plus the fixed pairs.
class TableMap : public lowlevelinterface::INetworkMap {
 public:
  TableMap() {
    nodeToNet.fill(-1);
    for (int fixed : {0, 13, 14, 15}) nodeToNet[fixed] = static_cast<int8_t>(fixed);
    nodeToNet[11] = 1;
    for (int j = 1; j <= 6; ++j) nodeToNet[j] = static_cast<int8_t>(j + 1);
    nodeToNet[7] = 8;
  }
  int8_t getNetworkId(int node) const override { return node >= 0 && node < 16 ? nodeToNet[node] : -1; }
  int8_t getNodeId(int net) const override {
    for (int n = 0; n < 16; ++n)
      if (nodeToNet[n] == net) return static_cast<int8_t>(n);
    return -1;
  }
  std::array<int8_t, 16> nodeToNet;
};

}  // namespace llitest
