/*
 * Receives hardware configuration messages and copies their five item values into the sending
 * joint's record. parse() filters by source device, decodes the whole message, checks the joint
 * index and only then stores, so a message rejected on the way leaves the record as it was.
 * Decoding errors are caught here and do not reach the caller.
 */
#include "vkcontrol/configuration/HardwareConfigurationDataSubscriber.h"

#include <atomic>
#include <cinttypes>
#include <stdexcept>

#include "utility/Log.h"
#include "vkcontrol/configuration/BoardMessageCheck.h"
#include "vkcontrol/configuration/HardwareConfigurationData.h"

namespace configuration {

HardwareConfigurationDataSubscriber::HardwareConfigurationDataSubscriber(IJointConf* joints)
    : dev::datadatareader::IDataDataSubscriber({MESSAGE_TYPE}), joints_(joints) {}

HardwareConfigurationDataSubscriber::~HardwareConfigurationDataSubscriber() {
  if (dev::datadatareader::DataDataProvider* provider = getProvider()) provider->unsubscribe(this);
}

void HardwareConfigurationDataSubscriber::parse(lowlevelinterface::serdes::Package& package) {
  lowlevelinterface::serdes::Message& message = package.getMessage();
  if (message.getSourceDevice() != 2) return;
  try {
    const HardwareConfigurationData data(message);
    const uint32_t index = data.getJointIndex();
    if (!isKnownJointIndex(index, "HardwareConfigurationDataSubscriber::parse")) return;
    JointParameters* joint = joints_->getJoint(static_cast<int>(index));
    // An id absent from the message stores 0 over the earlier value. Relaxed stores keep each
    // value whole but set no order among the five, so a reader may see old and new ones mixed.
    for (uint32_t id = 0; id < 5; ++id)
      std::atomic_ref<int32_t>(joint->hardwareItem(static_cast<int>(id)))
          .store(static_cast<int32_t>(data.itemValue(id)), std::memory_order_relaxed);
  } catch (const HardwareConfigurationData::TooShort& e) {
    // A faulty board may send these at bus rate: the same limited drop line
    // as the other receivers.
    if (shortMessageLog_.allow())
      utility::log(utility::LOG_ERROR,
                   "HardwareConfigurationDataSubscriber::%s - Dropped message from %02X, %u payload bytes, expected %" PRIu64,
                   "parse", static_cast<unsigned>(message.getSource()), static_cast<unsigned>(e.available), e.expected);
  } catch (const std::exception& e) {
    // Takes the revision and count errors. TooShort derives from std::runtime_error, so its
    // handler has to stay ahead of this one.
    utility::log(utility::LOG_ERROR, "Could not parse HardwareConfiguration, reason=%s", e.what());
  }
}

}  // namespace configuration
