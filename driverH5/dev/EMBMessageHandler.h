#pragma once
// dev::messagehandler::EMBMessageHandler: the subscriber of the boards'
// embedded-module reports (bus message type 236). Each message carries a
// report count and that many 12-byte reports. For every report the handler
// works out the module that sent it (a message source id), hands violation
// and fault reports to the safety mode handler, marks the joint positions
// doubtful in the last-state configuration on encoder trouble, queues the
// report as a driver message for the clients and, when the board message log
// is enabled, queues a copy for the log writer.
//
// parse runs on the board-message reader thread with the distribution lock
// held. The queues and the semaphore lock themselves; the lost-report count
// is used by that thread only.

#include <array>
#include <cstdint>
#include <cstring>

#include "driverH5/dev/LogElement.h"
#include "driverH5/lowlevelinterface/DataDataProvider.h"
#include "message/RobotDriverMessage.h"
#include "utility/MessageQueue2.h"
#include "utility/Semaphore.h"
#include "vkcontrol/configuration/BoardMessageCheck.h"

namespace configuration {
class ILastConf;
class ILogHack;
}  // namespace configuration
namespace lowlevelinterface {
class INetworkMap;
}

namespace dev {
namespace messagehandler {

// A report's 32-bit argument as the formatter reads it, with a terminating
// zero after the four bytes: the formatter takes the argument of some codes
// (the controller's own texts) as a text, and a board may send those codes.
struct ReportArgument {
  explicit ReportArgument(uint32_t data) { std::memcpy(bytes, &data, sizeof(data)); }
  char bytes[sizeof(uint32_t) + 1] = {};
};

class EMBMessageHandler : public datadatareader::IDataDataSubscriber {
 public:
  using DriverMessageQueue = utility::MessageQueue2<message::RobotDriverMessage>;
  using LogQueue = utility::MessageQueue2<LogElement>;

  static constexpr int32_t kMessageType = 236;
  // Source id of a module the table does not know.
  static constexpr uint8_t kUnknownSource = 255;
  // Bytes in front of the reports, and the size of one report.
  static constexpr uint32_t kReportsOffset = 2;
  static constexpr uint32_t kReportSize = 12;

  // The error subscriber, the last-state configuration and the network map
  // may be null (no safety hand-over, no position flags, no broadcast
  // attribution). The log-enabled flag is read here, once. Registration with
  // the message distribution is the owner's.
  EMBMessageHandler(DriverMessageQueue& driverMessages, utility::Semaphore& logSemaphore, LogQueue& logQueue,
                    datadatareader::IErrorMessageSubscriber* errorSubscriber, configuration::ILastConf* lastConf,
                    const lowlevelinterface::INetworkMap* networkMap, const configuration::ILogHack* logHack);
  // Leaves the provider it is registered with.
  ~EMBMessageHandler() override;

  void parse(lowlevelinterface::serdes::Package& package) override;

  // The message source id of a module: table[device * 16 + node] for devices
  // 0 to 4, 255 for everything else.
  uint8_t getSourceId(uint8_t device, uint8_t node) const;
  bool isLogEnabled() const { return logEnabled_; }
  // Reports lost since the last successful push (board-message thread).
  int32_t getLostReportCount() const { return lostReports_; }

  // (code, sub-code, level) of a report that makes the joint positions
  // doubtful: the three encoder errors at violation or fault level.
  static bool isPositionDisagreementReport(uint16_t code, uint16_t subCode, uint8_t level);

 private:
  void handleReport(const lowlevelinterface::serdes::Package& package, const LogElement& element);
  uint8_t sourceIdOf(const lowlevelinterface::serdes::Package& package, const LogElement& element) const;
  void queueDriverMessage(const LogElement& element, uint8_t sourceId);
  void queueLogLine(const LogElement& element);

  std::array<uint8_t, 80> sources_{};
  DriverMessageQueue& driverMessages_;
  utility::Semaphore& logSemaphore_;
  LogQueue& logQueue_;
  bool logEnabled_ = false;
  datadatareader::IErrorMessageSubscriber* errorSubscriber_;
  int32_t lostReports_ = 0;
  configuration::ILastConf* lastConf_;
  const lowlevelinterface::INetworkMap* networkMap_;
  // A board sending malformed reports may do so at bus rate.
  configuration::LogRateLimiter shortMessageLog_;
};

}  // namespace messagehandler
}  // namespace dev
