/*
 * Steps a node id in place; the check precedes the cast, so a refused id stays unchanged.
 */
#include "driverH5/lowlevelinterface/BusAddress.h"

#include <stdexcept>

namespace shared {
namespace node {

NodeID_t& operator++(NodeID_t& node) {
  if (node >= BROADCAST) throw std::out_of_range("for NodeID_t& operator ++ (NodeID_t&)");
  node = static_cast<NodeID_t>(node + 1);
  return node;
}

}  // namespace node
}  // namespace shared
