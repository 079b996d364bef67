#pragma once
// JointTorqueFrictionCoefficientsDataSubscriber: stores the six torque
// friction coefficients a joint board reports in bus message type 194 (six
// little-endian floats, 24 bytes) in the joint record of the sending node
// (node 1..6 = joint 0..5). Runs on the bus reader thread, no queue.
//
// The coefficients are written to the shared joint records atomically, one
// value at a time, for the readers on other threads.

#include <cstddef>
#include <cstdint>

#include "driverH5/lowlevelinterface/DataDataProvider.h"
#include "vkcontrol/configuration/BoardMessageCheck.h"
#include "vkcontrol/configuration/IJointConf.h"

namespace configuration {

class JointTorqueFrictionCoefficientsDataSubscriber : public dev::datadatareader::IDataDataSubscriber {
 public:
  static constexpr int32_t MESSAGE_TYPE = 194;
  static constexpr uint32_t PAYLOAD_SIZE = 24;

  // Sets all six coefficients of all six joint records to 0.
  explicit JointTorqueFrictionCoefficientsDataSubscriber(IJointConf* joints);
  ~JointTorqueFrictionCoefficientsDataSubscriber() override;

  void parse(lowlevelinterface::serdes::Package& package) override;
  // Joint index above 5: "Unknown id" error line, nothing stored.
  virtual void setData(size_t jointIndex, int32_t coefficientIndex, float value);

 private:
  IJointConf* joints_;
  LogRateLimiter shortMessageLog_;
};

}  // namespace configuration
