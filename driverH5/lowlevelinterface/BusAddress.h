#pragma once
// Bus address halves. A bus address byte carries the device in its high
// nibble and the node in its low nibble; the controller is device 8, node 0
// (address 0x80).

#include <cstdint>

namespace shared {
namespace node {

// Fixed node ids of the arm's bus. Plain enum so that the checked increment
// below can be declared for it; integers convert to it only explicitly.
enum NodeID_t : uint8_t {
  CONTROLLER = 0,
  JOINT_1 = 1,
  JOINT_2 = 2,
  JOINT_3 = 3,
  JOINT_4 = 4,
  JOINT_5 = 5,
  JOINT_6 = 6,
  TOOL = 7,
  NODE_8 = 8,
  CABLE_EXTENDER_1 = 9,
  CABLE_EXTENDER_2 = 10,
  BASE_FILTER_BOARD = 11,
  NODE_12 = 12,
  TEACH_PENDANT = 13,
  IMMI = 14,
  BROADCAST = 15,
};

// Checked increment: node 15 cannot be incremented (std::out_of_range
// "for NodeID_t& operator ++ (NodeID_t&)").
NodeID_t& operator++(NodeID_t& node);

}  // namespace node

namespace device {

// The device half of an address. A distinct type, so that an integer never
// silently selects an overload that takes a device.
enum class DeviceAddress_t : uint8_t {
  DEVICE_0 = 0,
  DEVICE_1 = 1,
  DEVICE_2 = 2,
  DEVICE_3 = 3,
  DEVICE_4 = 4,
  DEVICE_5 = 5,
  DEVICE_6 = 6,
  DEVICE_7 = 7,
  CONTROLLER = 8,
  DEVICE_9 = 9,
  DEVICE_10 = 10,
  DEVICE_11 = 11,
  DEVICE_12 = 12,
  DEVICE_13 = 13,
  DEVICE_14 = 14,
  DEVICE_15 = 15,
};

constexpr DeviceAddress_t toDevice(uint8_t value) { return static_cast<DeviceAddress_t>(value & 0xF); }
constexpr uint8_t toByte(DeviceAddress_t device) { return static_cast<uint8_t>(device); }

}  // namespace device

// (device << 4) | (node & 0xF)
constexpr uint8_t makeAddress(uint8_t device, uint8_t node) {
  return static_cast<uint8_t>(((device & 0xF) << 4) | (node & 0xF));
}

}  // namespace shared
