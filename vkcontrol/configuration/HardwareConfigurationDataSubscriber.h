#pragma once
// HardwareConfigurationDataSubscriber: stores the hardware configuration of
// a joint board (bus message type 198, processor A only) as the joint
// record's five hardware-information values. Runs on the bus reader thread,
// no queue. The values are written atomically, one at a time. Short messages
// are dropped with a rate-limited error line.

#include <cstdint>

#include "driverH5/lowlevelinterface/DataDataProvider.h"
#include "vkcontrol/configuration/BoardMessageCheck.h"
#include "vkcontrol/configuration/IJointConf.h"

namespace configuration {

class HardwareConfigurationDataSubscriber : public dev::datadatareader::IDataDataSubscriber {
 public:
  static constexpr int32_t MESSAGE_TYPE = 198;

  explicit HardwareConfigurationDataSubscriber(IJointConf* joints);
  ~HardwareConfigurationDataSubscriber() override;

  void parse(lowlevelinterface::serdes::Package& package) override;

 private:
  IJointConf* joints_;
  LogRateLimiter shortMessageLog_;
};

}  // namespace configuration
