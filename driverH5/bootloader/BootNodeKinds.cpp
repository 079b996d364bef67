#include "driverH5/bootloader/BootNodeKinds.h"

#include "driverH5/bootloader/BootClock.h"
#include "utility/Log.h"

namespace bootloader {

namespace {

bool has(const BootNode& node, int32_t deviceId) { return node.findDevice(deviceId) != nullptr; }

bool validated(const BootNode& node, int32_t deviceId) {
  const auto d = node.findDevice(deviceId);
  return d && d->isValidated();
}

// Complete when device 1 exists; else ask device 1.
bool deviceOneRule(BootNode& node) {
  if (has(node, 1)) return true;
  node.requestAppInfo(1);
  return false;
}

// Complete when devices 1, 2 and 4 all exist, or neither 2 nor 4 does;
// otherwise ask the missing ones.
bool threeDeviceRule(BootNode& node) {
  const bool d1 = has(node, 1), d2 = has(node, 2), d4 = has(node, 4);
  if ((d1 && d2 && d4) || (!d2 && !d4)) return true;
  node.requestAppInfo(static_cast<uint8_t>((d1 ? 0 : 1) | (d2 ? 0 : 2) | (d4 ? 0 : 4)));
  return false;
}

// Complete when both processors exist or neither does; else ask the other.
bool twoProcessorRule(BootNode& node) {
  const bool d2 = has(node, 2), d4 = has(node, 4);
  if (d2 == d4) return true;
  node.requestAppInfo(d2 ? 4 : 2);
  return false;
}

// Complete when devices 1 and 2 exist; otherwise ask the missing ones.
bool devicesOneAndTwoRule(BootNode& node) {
  const bool d1 = has(node, 1), d2 = has(node, 2);
  if (d1 && d2) return true;
  node.requestAppInfo(static_cast<uint8_t>((d1 ? 0 : 1) | (d2 ? 0 : 2)));
  return false;
}

// Complete when processor A is missing or device 1 exists; else ask 1.
bool processorARule(BootNode& node) {
  if (!has(node, 2) || has(node, 1)) return true;
  node.requestAppInfo(1);
  return false;
}

std::string fixedName(uint8_t index, const char* d1, const char* d2, const char* d4, const char* node) {
  switch (index) {
    case 0: return d1;
    case 1: return d2;
    case 2: return d4;
    case BootNode::NODE_NAME_INDEX: return node;
    default: return "Unknown";
  }
}

}  // namespace

std::string pcbTypeToString(int32_t pcbType) {
  switch (pcbType) {
    case 0: return "KT0";
    case 1: return "KT1";
    case 2: return "KT2";
    case 3: return "KT3";
    case 4: return "KT4";
    case 5: return "RN1";
    case 6: return "RN2";
    case 7: return "RN25";
    case 8: return "KTCB";
    case 9: return "TP";
    case 10: return "Tool";
    case 11: return "IMMI";
    case 13: return "RN3";
    case 14: return "RN4";
    case 15: return "RN5";
    case 16: return "BFB";
    case 17: return "WL1";
    case 18: return "WL2";
    case 19: return "WL25";
    case 20: return "WL3";
    case 21: return "WL4";
    case 22: return "WL5";
    case 24: return "WLCB";
    case 26: return "PTF";
    case 29: return "CE";
    case 31: return "HFDB";
    case 42: return "PTTF";
    case 65: return "JPTS";
    case 66: return "MTB";
    default: return std::to_string(pcbType);
  }
}

std::shared_ptr<BootNode> createBootNodeOfKind(int32_t pcb, uint8_t nodeId, IBootTransmitter& transmitter,
                                               const BootDataFileList& files, const BootPauseTable& pauseTable,
                                               dev::safetymode::ISafetyStopModifier& stopModifier) {
  auto make = [&](auto* kind) -> std::shared_ptr<BootNode> {
    using Kind = std::remove_pointer_t<decltype(kind)>;
    return std::make_shared<Kind>(nodeId, transmitter, pcb, files, pauseTable, stopModifier);
  };
  if ((pcb >= 0 && pcb <= 7) || (pcb >= 13 && pcb <= 15) || (pcb >= 17 && pcb <= 22))
    return make(static_cast<JointBootNode*>(nullptr));
  switch (pcb) {
    case 8: return make(static_cast<SCBBootNode*>(nullptr));
    case 9: return make(static_cast<TPBootNode*>(nullptr));
    case 10: return make(static_cast<ToolBootNode*>(nullptr));
    case 11: return make(static_cast<IMMIBootNode*>(nullptr));
    case 16: return make(static_cast<BaseFilterBoardBootNode*>(nullptr));
    case 26:
    case 42: return make(static_cast<PerformanceToolBootNode*>(nullptr));
    case 29: return make(static_cast<CableExtenderBootNode*>(nullptr));
    case 31: return make(static_cast<HarrierFPGADaughterBoardBootNode*>(nullptr));
    case 65: return make(static_cast<JPTSBootNode*>(nullptr));
    case 66: return make(static_cast<MTBBootNode*>(nullptr));
    default: return {};
  }
}

std::string QuillnetSlaveBootNode::getDeviceName(uint8_t index) const {
  const std::string base = getBaseName();
  switch (index) {
    case 0: return base + "-FPGA";
    case 1: return base + "-A";
    case 2: return base + "-B";
    case NODE_NAME_INDEX: return base;
    default: return base + "-Unknown";
  }
}

bool JointBootNode::isValidated() const { return validated(*this, 2) && validated(*this, 4); }
bool JointBootNode::requestMissingDevices() { return threeDeviceRule(*this); }
std::string JointBootNode::getBaseName() const { return "Joint" + std::to_string(getNetworkId()); }

bool IMMIBootNode::isValidated() const { return validated(*this, 2) && validated(*this, 4); }
bool IMMIBootNode::requestMissingDevices() { return threeDeviceRule(*this); }

bool SCBBootNode::isValidated() const { return validated(*this, 2) && validated(*this, 4); }
bool SCBBootNode::requestMissingDevices() { return threeDeviceRule(*this); }
std::string SCBBootNode::getDeviceName(uint8_t i) const { return fixedName(i, "SCB-FPGA", "SCB-A", "SCB-B", "SCB"); }

bool TPBootNode::isValidated() const { return validated(*this, 2) && validated(*this, 4); }
bool TPBootNode::requestMissingDevices() { return twoProcessorRule(*this); }
std::string TPBootNode::getDeviceName(uint8_t i) const { return fixedName(i, "Unknown", "TP-A", "TP-B", "TP"); }

void TPBootNode::ensureCorrectBootloaderStateOnOtherDevice(uint8_t deviceId) {
  uint8_t partner = 0;
  if (deviceId == 2) partner = 4;
  if (deviceId == 4) partner = 2;
  if (partner == 0) return;
  const auto other = findDevice(partner);
  if (!other || other->getState() != STATE_BOOTED) return;
  const double now = getMonotonicSeconds();
  if (!hasElapsed(now, lastPartnerReboot_, THROTTLE_S)) return;
  utility::log(utility::LOG_INFO, "TPBootNode::%s - Requesting Reboot of src: 0x%X%X",
               "ensureCorrectBootloaderStateOnOtherDevice", partner, getNetworkId());
  transmitter().sendCommand(getNetworkId(), partner, CMD_REBOOT);
  lastPartnerReboot_ = now;
}

bool ToolBootNode::requestMissingDevices() { return deviceOneRule(*this); }
std::string ToolBootNode::getDeviceName(uint8_t i) const { return fixedName(i, "Tool", "Unknown", "Unknown", "Tool"); }

bool PerformanceToolBootNode::isValidated() const { return validated(*this, 2); }
bool PerformanceToolBootNode::requestMissingDevices() { return devicesOneAndTwoRule(*this); }
std::string PerformanceToolBootNode::getDeviceName(uint8_t i) const {
  return fixedName(i, "PerformanceTool-FPGA", "PerformanceTool-A", "Unknown", "PerformanceTool");
}

bool CableExtenderBootNode::requestMissingDevices() { return deviceOneRule(*this); }
std::string CableExtenderBootNode::getDeviceName(uint8_t i) const {
  return fixedName(i, "CE", "Unknown", "Unknown", "CE");
}

bool HarrierFPGADaughterBoardBootNode::requestMissingDevices() { return deviceOneRule(*this); }
std::string HarrierFPGADaughterBoardBootNode::getDeviceName(uint8_t i) const {
  return fixedName(i, "Mk6 FPGA Daughter Board", "Unknown", "Unknown", "Mk6 FPGA Daughter Board");
}

bool BaseFilterBoardBootNode::requestMissingDevices() { return deviceOneRule(*this); }
std::string BaseFilterBoardBootNode::getDeviceName(uint8_t i) const {
  return fixedName(i, "BFB", "Unknown", "Unknown", "BFB");
}

bool JPTSBootNode::requestMissingDevices() { return deviceOneRule(*this); }
std::string JPTSBootNode::getDeviceName(uint8_t i) const { return fixedName(i, "JPTS", "Unknown", "Unknown", "JPTS"); }

bool MTBBootNode::isValidated() const { return validated(*this, 2); }
bool MTBBootNode::requestMissingDevices() { return processorARule(*this); }
std::string MTBBootNode::getDeviceName(uint8_t i) const {
  return fixedName(i, "MTB-FPGA", "MTB-A", "Unknown", "MTB");
}

}  // namespace bootloader
