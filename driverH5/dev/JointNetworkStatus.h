#pragma once
// dev::JointNetworkStatus: per joint, whether its two processors (A, bus
// device 2, and B, bus device 4) acknowledged the joint configuration
// (special command 23) and the permanent storage of their joint ID (special
// command 68), and whether the joint is ignored because the network map has
// no network id for it.
//
// The acknowledgements arrive on the data reader's thread (under the
// acknowledgement provider's lock); the link reads the flags on the
// control-cycle thread. Every flag is a single atomic byte, so a query may
// see an acknowledgement one cycle late.

#include <array>
#include <atomic>
#include <cstdint>

#include "driverH5/lowlevelinterface/SpecialCommandProvider.h"

namespace lowlevelinterface {
class INetworkMap;
}

namespace dev {

class JointNetworkStatus : public SpecialCommandSubscriber {
 public:
  static constexpr uint8_t kConfigureCommand = 23;
  static constexpr uint8_t kStoreJointIdCommand = 68;
  static constexpr uint8_t kDeviceA = 2;
  static constexpr uint8_t kDeviceB = 4;

  JointNetworkStatus();
  ~JointNetworkStatus() override = default;

  void parseSpecialCommand(lowlevelinterface::serdes::Message& message, uint8_t id) override;

  // ignore, or both processors acknowledged.
  bool configured(uint8_t joint) const;
  bool jointIdStored(uint8_t joint) const;
  // The raw acknowledgement flags (ignore not applied).
  bool aConfigured(uint8_t joint) const;
  bool bConfigured(uint8_t joint) const;
  bool aJointIdStored(uint8_t joint) const;
  bool bJointIdStored(uint8_t joint) const;
  bool allConfigured() const;
  bool allJointIdsStored() const;

  void setIgnoreJoint(uint8_t joint, bool ignore);
  bool isIgnored(uint8_t joint) const { return joint < 6 && joints_[joint].ignore.load(); }
  // Joint node - 1 is ignored when the map has no network id for node 1..6.
  void updateIgnoreFlags(const lowlevelinterface::INetworkMap& map);
  // All acknowledgement flags false; the ignore flags stay.
  void clear();

 private:
  struct JointRecord {
    std::atomic<bool> ignore{false};
    std::atomic<bool> aConfigured{false};
    std::atomic<bool> bConfigured{false};
    std::atomic<bool> aJointIdStored{false};
    std::atomic<bool> bJointIdStored{false};
  };

  bool checkIndex(uint8_t joint, const char* name) const;

  std::array<JointRecord, 6> joints_{};
};

}  // namespace dev
