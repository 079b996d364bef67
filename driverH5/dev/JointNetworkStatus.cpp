/*
 * Keeps a sticky record of which joint processors have acknowledged two special commands, and
 * answers whether one joint or the whole arm is done. The constructor subscribes to both commands,
 * parseSpecialCommand then raises flags in joints_, and clear lowers them for a new round. The
 * ignore flags come separately, from the network map or setIgnoreJoint, and the combined queries
 * let them stand in for both acknowledgements. Bus nodes count from 1, joint indices from 0.
 */
#include "driverH5/dev/JointNetworkStatus.h"

#include "driverH5/lowlevelinterface/INetworkMap.h"
#include "utility/Log.h"

namespace dev {

JointNetworkStatus::JointNetworkStatus() : SpecialCommandSubscriber({kConfigureCommand, kStoreJointIdCommand}) {}

void JointNetworkStatus::parseSpecialCommand(lowlevelinterface::serdes::Message& message, uint8_t id) {
  // The source address is in the header, never past the message: nothing of
  // the payload is read.
  const uint8_t node = message.getSourceNode();
  // Nodes 1 to 6 become entries 0 to 5; without this test node 0 would index joints_ at -1.
  if (node < 1 || node > 6) return;
  const uint8_t device = message.getSourceDevice();
  if (device != kDeviceA && device != kDeviceB) return;
  JointRecord& r = joints_[node - 1];
  const bool a = device == kDeviceA;
  // Flags are only raised here, so a repeated acknowledgement changes nothing.
  if (id == kConfigureCommand)
    (a ? r.aConfigured : r.bConfigured).store(true);
  else if (id == kStoreJointIdCommand)
    (a ? r.aJointIdStored : r.bJointIdStored).store(true);
}

bool JointNetworkStatus::checkIndex(uint8_t joint, const char* name) const {
  if (joint < 6) return true;
  utility::log(utility::LOG_INFO, "JointNetworkStatus::%s : Wrong jointID, %d", name, static_cast<int>(joint));
  return false;
}

bool JointNetworkStatus::configured(uint8_t joint) const {
  if (!checkIndex(joint, "configured")) return false;
  const JointRecord& r = joints_[joint];
  // An ignored joint counts as done; otherwise a node without a network id could keep
  // allConfigured false for good.
  return r.ignore.load() || (r.aConfigured.load() && r.bConfigured.load());
}

bool JointNetworkStatus::jointIdStored(uint8_t joint) const {
  if (!checkIndex(joint, "jointIdStored")) return false;
  const JointRecord& r = joints_[joint];
  return r.ignore.load() || (r.aJointIdStored.load() && r.bJointIdStored.load());
}

bool JointNetworkStatus::aConfigured(uint8_t joint) const {
  // The short circuit keeps an index of 6 or more away from joints_.
  return checkIndex(joint, "aConfigured") && joints_[joint].aConfigured.load();
}

bool JointNetworkStatus::bConfigured(uint8_t joint) const {
  return checkIndex(joint, "bConfigured") && joints_[joint].bConfigured.load();
}

bool JointNetworkStatus::aJointIdStored(uint8_t joint) const {
  return checkIndex(joint, "aJointIdStored") && joints_[joint].aJointIdStored.load();
}

bool JointNetworkStatus::bJointIdStored(uint8_t joint) const {
  return checkIndex(joint, "bJointIdStored") && joints_[joint].bJointIdStored.load();
}

bool JointNetworkStatus::allConfigured() const {
  for (uint8_t j = 0; j < 6; ++j)
    if (!configured(j)) return false;
  return true;
}

bool JointNetworkStatus::allJointIdsStored() const {
  for (uint8_t j = 0; j < 6; ++j)
    if (!jointIdStored(j)) return false;
  return true;
}

void JointNetworkStatus::setIgnoreJoint(uint8_t joint, bool ignore) {
  if (joint >= 6) {
    utility::log(utility::LOG_INFO, "JointNetworkStatus::%s : Invalid jointID, %d", "setIgnoreJoint",
                 static_cast<int>(joint));
    return;
  }
  joints_[joint].ignore.store(ignore);
}

void JointNetworkStatus::updateIgnoreFlags(const lowlevelinterface::INetworkMap& map) {
  // getNetworkId answers -1 (255 as a byte) for a node without network id.
  for (int node = 1; node <= 6; ++node)
    joints_[node - 1].ignore.store(static_cast<uint8_t>(map.getNetworkId(node)) == 255);
}

void JointNetworkStatus::clear() {
  for (JointRecord& r : joints_) {
    // The flags fall one at a time, so another thread can briefly see A cleared and B still set;
    // configured() already answers false then, unless the joint is ignored.
    r.aConfigured.store(false);
    r.bConfigured.store(false);
    r.aJointIdStored.store(false);
    r.bJointIdStored.store(false);
  }
}

}  // namespace dev
