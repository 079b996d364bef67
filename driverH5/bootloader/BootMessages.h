#pragma once
// The boot messages of the arm's bus and their decoded records.
//
// Addressing: a bus address byte is (device << 4) | node; node 15 and device
// mask 15 address every node and every device; the controller is 0x80. A
// received message's node is the low nibble of the source address of the
// package that carried it, its device the high nibble of the message's own
// source byte.
//
//   208 controller -> board: boot data: address (4), count n (4), n bytes
//   209 board -> controller: boot status of one device
//         8 bytes:  PCB type, reported state, address (4), 2 unused
//         12 bytes: unused, MCU type, 2 unused, flags (0x80 without encryption
//                   support, 0x40 transceiver B disabled), PCB type, reported
//                   state, address (4), unused
//   240 controller -> board: one command byte (BootCommand)
//   245 board -> controller: application information of one device, by
//         payload length L (word count x 4): L <= 67 layout 0, 68-75
//         layout 1, above 75 a version byte (1: layout 2)
//
// The records are in-memory only; every payload field is read byte by byte,
// little-endian, through a reader that never reads past the payload.

#include <cstdint>
#include <string>

#include "driverH5/bootloader/VersionInfo.h"

namespace bootloader {

constexpr uint8_t BOOT_DATA_TYPE = 208;
constexpr uint8_t BOOT_STATUS_TYPE = 209;
constexpr uint8_t BOOT_COMMAND_TYPE = 240;
constexpr uint8_t APP_INFO_TYPE = 245;

constexpr uint8_t BROADCAST_NODE = 15;
constexpr uint8_t ALL_DEVICES = 15;
constexpr uint8_t CONTROLLER_ADDRESS = 0x80;

enum BootCommand : uint8_t {
  CMD_START_BOOTLOAD = 12,
  CMD_ENABLE_TRANSCEIVER_B = 31,
  CMD_REBOOT = 36,
  CMD_START_APPLICATION = 40,
  CMD_SEND_APP_INFO = 43,
};

// Boot data per message.
constexpr uint32_t BOOT_DATA_CHUNK = 200;

// The word a board appends to its application information once its
// application has been validated (layouts 1 and 2). Boards and the bus
// emulator's board models use this constant; any other word reads as not
// validated.
constexpr uint32_t APP_INFO_VALIDATION_MARKER = 0x5AFEB007u;

// States as the boards report them.
enum ReportedState : uint32_t {
  REPORTED_NOT_VALIDATED_0 = 0,
  REPORTED_NOT_VALIDATED_1 = 1,
  REPORTED_IN_BOOTLOADER = 2,
  REPORTED_RECEIVING = 4,
  REPORTED_ERROR = 5,
  REPORTED_APPLICATION_RUNNING = 6,
  REPORTED_UPDATE_FINISHED = 7,
};

struct BootloadStatusMessage {
  uint8_t node = 0;
  uint8_t deviceId = 0;
  bool encryptionSupport = true;
  bool transceiverBDisabled = false;
  uint32_t mcuType = 0;
  uint32_t pcbType = 0;
  uint32_t platform = 0;
  uint32_t reportedState = 0;
  uint32_t address = 0;
};

struct ApplicationInfo {
  uint8_t node = 0;
  uint8_t deviceId = 0;
  uint32_t mcuType = 0;
  uint32_t reportedState = 0;
  uint32_t pcbType = 0;
  uint32_t platform = 0;
  uint8_t boardRevision = 0;
  bool validated = false;
  bool valid = true;
  VersionInfo bootloader;
  VersionInfo mainApplication;
};

// "Bootloader", "Main", ... "Fsys-Diag" for 0-13; "Unknown" otherwise.
std::string appTypeToString(int32_t applicationType);

// Decoders over a payload of `length` bytes (bytes past it read as 0).
// The node and device are the caller's.
BootloadStatusMessage decodeBootStatus(const uint8_t* payload, uint32_t length);
// `sourceAddress` names the sender in the unknown-version warning.
ApplicationInfo decodeApplicationInfo(const uint8_t* payload, uint32_t length, uint8_t sourceAddress);

}  // namespace bootloader
