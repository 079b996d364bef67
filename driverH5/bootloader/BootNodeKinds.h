#pragma once
// The boot node of every board kind, chosen by the PCB type value (the whole
// byte) the board reports:
//
//   0-7, 13-15, 17-22  JointBootNode          16  BaseFilterBoardBootNode
//   8                  SCBBootNode            26, 42  PerformanceToolBootNode
//   9                  TPBootNode             29  CableExtenderBootNode
//   10                 ToolBootNode           31  HarrierFPGADaughterBoardBootNode
//   11                 IMMIBootNode           65  JPTSBootNode
//                                             66  MTBBootNode
//
// Any other value has no node. The kinds differ in the devices they must
// know (requestMissingDevices), what makes them validated, the names of their
// devices (index 0 device 1, 1 device 2, 2 device 4, 255 the node), whether
// the controller starts their processors, and a few timing rules.

#include <memory>
#include <string>

#include "driverH5/bootloader/BootNode.h"

namespace bootloader {

// Short names of PCB type values ("KT0", "TP", "PTF", ...); any other value
// as its decimal number.
std::string pcbTypeToString(int32_t pcbType);

// The node of the kind for that PCB type value; empty when no kind has it.
std::shared_ptr<BootNode> createBootNodeOfKind(int32_t pcbType, uint8_t nodeId, IBootTransmitter& transmitter,
                                               const BootDataFileList& files, const BootPauseTable& pauseTable,
                                               dev::safetymode::ISafetyStopModifier& stopModifier);

// Base of the nodes on the internal board network (joints and IMMI).
class QuillnetSlaveBootNode : public BootNode {
 public:
  using BootNode::BootNode;
  virtual std::string getBaseName() const = 0;
  std::string getDeviceName(uint8_t deviceIndex) const override;
};

#define BOOTLOADER_NODE_CTOR(Class, Base)                                                                  \
  Class(uint8_t nodeId, IBootTransmitter& transmitter, int32_t pcbType, const BootDataFileList& files,   \
        const BootPauseTable& pauseTable, dev::safetymode::ISafetyStopModifier& stopModifier)            \
      : Base(nodeId, transmitter, pcbType, files, pauseTable, stopModifier) {}

class JointBootNode : public QuillnetSlaveBootNode {
 public:
  BOOTLOADER_NODE_CTOR(JointBootNode, QuillnetSlaveBootNode)
  bool isValidated() const override;
  bool requestMissingDevices() override;
  std::string getBaseName() const override;
};

class IMMIBootNode : public QuillnetSlaveBootNode {
 public:
  BOOTLOADER_NODE_CTOR(IMMIBootNode, QuillnetSlaveBootNode)
  bool isValidated() const override;
  bool requestMissingDevices() override;
  std::string getBaseName() const override { return "IMMI"; }
};

class SCBBootNode : public BootNode {
 public:
  BOOTLOADER_NODE_CTOR(SCBBootNode, BootNode)
  bool isValidated() const override;
  bool requestMissingDevices() override;
  std::string getDeviceName(uint8_t deviceIndex) const override;
};

// The teach pendant starts itself: the controller never sends it a start,
// counts it as booted and ready, bootloads one processor at a time, and
// reboots the other processor while one bootloads.
class TPBootNode : public BootNode {
 public:
  BOOTLOADER_NODE_CTOR(TPBootNode, BootNode)
  bool isValidated() const override;
  bool requestMissingDevices() override;
  std::string getDeviceName(uint8_t deviceIndex) const override;
  bool boot(bool) override { return true; }
  bool isBooted() override { return true; }
  bool isReadyToStart() override { return true; }
  bool allowsParallelBootload() const override { return false; }
  void onDeviceBootloading(uint8_t deviceId) override { ensureCorrectBootloaderStateOnOtherDevice(deviceId); }
  void ensureCorrectBootloaderStateOnOtherDevice(uint8_t deviceId);

 private:
  double lastPartnerReboot_ = 0.0;
};

class ToolBootNode : public BootNode {
 public:
  BOOTLOADER_NODE_CTOR(ToolBootNode, BootNode)
  bool isValidated() const override { return true; }
  void startProcessors() override {}
  bool requestMissingDevices() override;
  std::string getDeviceName(uint8_t deviceIndex) const override;
  bool skipsStartDelay() const override { return true; }
};

class PerformanceToolBootNode : public BootNode {
 public:
  BOOTLOADER_NODE_CTOR(PerformanceToolBootNode, BootNode)
  bool isValidated() const override;
  bool requestMissingDevices() override;
  std::string getDeviceName(uint8_t deviceIndex) const override;
  bool skipsStartDelay() const override { return true; }
};

// Its transceiver B is enabled by the boot system (command 31 per tick).
class CableExtenderBootNode : public BootNode {
 public:
  BOOTLOADER_NODE_CTOR(CableExtenderBootNode, BootNode)
  bool isValidated() const override { return true; }
  void startProcessors() override {}
  bool requestMissingDevices() override;
  std::string getDeviceName(uint8_t deviceIndex) const override;
};

class HarrierFPGADaughterBoardBootNode : public BootNode {
 public:
  BOOTLOADER_NODE_CTOR(HarrierFPGADaughterBoardBootNode, BootNode)
  bool isValidated() const override { return true; }
  void startProcessors() override {}
  bool requestMissingDevices() override;
  std::string getDeviceName(uint8_t deviceIndex) const override;
};

class BaseFilterBoardBootNode : public BootNode {
 public:
  BOOTLOADER_NODE_CTOR(BaseFilterBoardBootNode, BootNode)
  bool isValidated() const override { return true; }
  void startProcessors() override {}
  bool requestMissingDevices() override;
  std::string getDeviceName(uint8_t deviceIndex) const override;
};

class JPTSBootNode : public BootNode {
 public:
  BOOTLOADER_NODE_CTOR(JPTSBootNode, BootNode)
  bool isValidated() const override { return true; }
  bool requestMissingDevices() override;
  std::string getDeviceName(uint8_t deviceIndex) const override;
};

class MTBBootNode : public BootNode {
 public:
  BOOTLOADER_NODE_CTOR(MTBBootNode, BootNode)
  bool isValidated() const override;
  bool requestMissingDevices() override;
  std::string getDeviceName(uint8_t deviceIndex) const override;
};

#undef BOOTLOADER_NODE_CTOR

}  // namespace bootloader
