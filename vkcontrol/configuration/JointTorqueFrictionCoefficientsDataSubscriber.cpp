/*
 * Writes the reported friction coefficients straight into the shared joint records and keeps no
 * copy of its own. The constructor zeroes them, parse() checks the length once and passes the
 * floats on one by one, and setData() checks both indices before it stores.
 */
#include "vkcontrol/configuration/JointTorqueFrictionCoefficientsDataSubscriber.h"

#include <atomic>

#include "utility/Log.h"

namespace configuration {

JointTorqueFrictionCoefficientsDataSubscriber::JointTorqueFrictionCoefficientsDataSubscriber(IJointConf* joints)
    : dev::datadatareader::IDataDataSubscriber({MESSAGE_TYPE}), joints_(joints) {
  // Uses the joint configuration at once, so the pointer must not be null; it is kept but not
  // owned, and must stay valid as long as messages can arrive. A joint that has not reported since
  // reads as 0.
  for (int j = 0; j < 6; ++j)
    for (double& coefficient : joints_->getJoint(j)->friction_coefficients)
      std::atomic_ref<double>(coefficient).store(0.0, std::memory_order_relaxed);
}

JointTorqueFrictionCoefficientsDataSubscriber::~JointTorqueFrictionCoefficientsDataSubscriber() {
  // Without a provider there is no registration to undo.
  if (dev::datadatareader::DataDataProvider* provider = getProvider()) provider->unsubscribe(this);
}

void JointTorqueFrictionCoefficientsDataSubscriber::parse(lowlevelinterface::serdes::Package& package) {
  lowlevelinterface::serdes::Message& message = package.getMessage();
  const uint32_t available = availablePayload(message);
  if (available < PAYLOAD_SIZE) {
    if (shortMessageLog_.allow())
      utility::log(utility::LOG_ERROR,
                   "JointTorqueFrictionCoefficientsDataSubscriber::%s - Dropped message from %02X, %u payload bytes, "
                   "expected %u",
                   "parse", static_cast<unsigned>(message.getSource()), static_cast<unsigned>(available),
                   static_cast<unsigned>(PAYLOAD_SIZE));
    return;
  }
  // Node 3 gives index 2; node 0 wraps to 4294967295, which setData refuses.
  const uint32_t jointIndex = static_cast<uint32_t>(message.getSourceNode()) - 1u;
  for (int32_t k = 0; k < 6; ++k) setData(static_cast<size_t>(jointIndex), k, message.read<float>());
}

void JointTorqueFrictionCoefficientsDataSubscriber::setData(size_t jointIndex, int32_t coefficientIndex,
                                                              float value) {
  if (!isKnownJointIndex(jointIndex, "JointTorqueFrictionCoefficientsDataSubscriber::setData")) return;
  // The index is signed, so both ends need a test before it reaches the array.
  if (coefficientIndex < 0 || coefficientIndex > 5) {
    utility::log(utility::LOG_ERROR,
                 "JointTorqueFrictionCoefficientsDataSubscriber::%s - Unknown coefficient index %d", "setData",
                 static_cast<int>(coefficientIndex));
    return;
  }
  double& coefficient = joints_->getJoint(static_cast<int>(jointIndex))->friction_coefficients[coefficientIndex];
  // Each store is atomic on its own, the six together are not, so a reader may briefly see values
  // from two messages. Relaxed order is enough because no other data is published through these
  // values.
  std::atomic_ref<double>(coefficient).store(static_cast<double>(value), std::memory_order_relaxed);
}

}  // namespace configuration
