#pragma once
// The robot messages the controller reports to its clients: one row per
// message class with its robot message type and its source. The class
// constructors take their type and source from here, so this table is the
// one place where the numbers are written down.
//
// Sources: 253 runtime and scripts, 254 controller set-up, safety and
// firmware update, 255 robot driver (a driver message takes the source of its
// producer), 7 controller information, 8 VADA clients. They travel as one
// signed byte, so 253 is sent as the byte 0xFD.

#include <cstdint>

#define VK_ROBOT_MESSAGE_TABLE(X)                   \
  X(TextMessage, 0, 253)                            \
  X(VarMessage, 2, 253)                             \
  X(VersionMessage, 3, 254)                         \
  X(ModbusInfoMessage, 5, 253)                      \
  X(SafetyModeMessage, 5, 254)                      \
  X(RobotDriverMessage, 6, 255)                     \
  X(KeyMessage, 7, 253)                             \
  X(RequestValueMessage, 9, 253)                    \
  X(PopupMessage, 9, 253)                           \
  X(RuntimeExceptionMessage, 10, 253)               \
  X(FirmwareUpdateMessage, 11, 254)                 \
  X(SafetyVersionMessage, 12, 254)                  \
  X(VADATextMessage, 13, 8)                         \
  X(ThreadLabelMessages, 14, 253)                   \
  X(BreakPointHitMessage, 15, 253)                  \
  X(VkControlInfoMessage, 17, 7)                    \
  X(SafetySetupMessage, 23, 254)                    \
  X(SafetyComplianceTolerancesMessage, 24, 254)     \
  X(GlobalVariablesSetupMessage, 0, 253)            \
  X(GlobalVariablesUpdateMessage, 1, 253)

namespace message {

struct MessageKind {
  const char* name;
  int8_t type;
  int8_t source;
};

namespace kind {
#define VK_ROBOT_MESSAGE_KIND(NAME, TYPE, SOURCE) \
  inline constexpr MessageKind NAME{#NAME, static_cast<int8_t>(TYPE), static_cast<int8_t>(SOURCE)};
VK_ROBOT_MESSAGE_TABLE(VK_ROBOT_MESSAGE_KIND)
#undef VK_ROBOT_MESSAGE_KIND
}  // namespace kind

// Every row of the table, in table order.
inline constexpr MessageKind kAllMessageKinds[] = {
#define VK_ROBOT_MESSAGE_ROW(NAME, TYPE, SOURCE) kind::NAME,
    VK_ROBOT_MESSAGE_TABLE(VK_ROBOT_MESSAGE_ROW)
#undef VK_ROBOT_MESSAGE_ROW
};

// Package types on the primary interface.
inline constexpr uint8_t kPackageTypeRobotMessage = 20;
inline constexpr uint8_t kPackageTypeProgramVariables = 25;
inline constexpr uint8_t kPackageTypeModbusInfo = 5;
inline constexpr uint8_t kPackageTypeSafetySetup = 23;
inline constexpr uint8_t kPackageTypeSafetyComplianceTolerances = 24;
inline constexpr uint8_t kPackageTypeRobotState = 16;

}  // namespace message
