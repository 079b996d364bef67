/*
 * Unpacks the error reports a board packs into one message and passes each on to up to four
 * receivers: the stored position state, the error subscriber, the driver message queue and the log
 * queue. parse limits the report count to the bytes received, and handleReport then works out the
 * source id once and uses it for the subscriber and the driver queue. Full queues never block:
 * driver messages that find no slot are counted and reported later, log lines are dropped.
 */
#include "driverH5/dev/EMBMessageHandler.h"

#include <sstream>
#include <string>

#include "driverH5/lowlevelinterface/INetworkMap.h"
#include "errorcodes/ErrorMessage.h"
#include "utility/ControllerTime.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/BoardMessageCheck.h"
#include "vkcontrol/configuration/ILastConf.h"
#include "vkcontrol/configuration/ILogHack.h"

namespace dev {
namespace messagehandler {

namespace {

using lowlevelinterface::serdes::Deserializer;
using lowlevelinterface::serdes::Message;
using lowlevelinterface::serdes::Package;

// Errors that mark the joint positions as doubtful.
struct PositionError {
  // Both numbers must match exactly; subcode 0 is an ordinary value and not a wildcard, so code
  // 265 with subcode 1 is no position error.
  uint16_t code;
  uint16_t subCode;
};
constexpr PositionError kPositionErrors[] = {
    {265, 0},  // JOINT_ENCODER::CRITICAL_ERROR
    {273, 8},  // XMON::DISAGREEMENT_POSITION
    {304, 4},  // PLATM::ENCODER_FAILURE
};

}  // namespace

// The queues and the semaphore are held by the handler for its whole life, while the four pointers
// may be null and switch off what depends on them. The log setting is read once here, so a later
// change has no effect on this handler.
EMBMessageHandler::EMBMessageHandler(DriverMessageQueue& driverMessages, utility::Semaphore& logSemaphore,
                                     LogQueue& logQueue, datadatareader::IErrorMessageSubscriber* errorSubscriber,
                                     configuration::ILastConf* lastConf,
                                     const lowlevelinterface::INetworkMap* networkMap,
                                     const configuration::ILogHack* logHack)
    : IDataDataSubscriber({kMessageType}),
      driverMessages_(driverMessages),
      logSemaphore_(logSemaphore),
      logQueue_(logQueue),
      logEnabled_(logHack != nullptr && logHack->isEmbLogEnabled()),
      errorSubscriber_(errorSubscriber),
      lastConf_(lastConf),
      networkMap_(networkMap) {
  // Every pair not set below must read as unknown, so the fill comes first. The index is device *
  // 16 + node: device 2 on node 3, the processor A of joint 2, is entry 35 with id 112.
  sources_.fill(kUnknownSource);
  auto set = [this](unsigned device, unsigned node, uint8_t id) { sources_[device * 16 + node] = id; };
  // Safety control board: FPGA, processor A, processor B.
  set(1, 0, 40);
  set(2, 0, 20);
  set(4, 0, 30);
  // Joints 0-5 on nodes 1-6, the tool on node 7.
  for (unsigned node = 1; node <= 7; ++node) {
    set(1, node, static_cast<uint8_t>(100 + node - 1));
    set(2, node, static_cast<uint8_t>(110 + node - 1));
    set(4, node, static_cast<uint8_t>(120 + node - 1));
  }
  // Near and far cable extender: FPGA, then one MCU behind devices 2 and 4.
  set(1, 9, 70);
  set(2, 9, 71);
  set(4, 9, 71);
  set(1, 10, 72);
  set(2, 10, 73);
  set(4, 10, 73);
  // Base filter board.
  set(1, 11, 109);
  set(2, 11, 119);
  // Teach pendant.
  set(2, 13, 108);
  set(4, 13, 118);
  // IMMI board.
  set(1, 14, 107);
  set(2, 14, 117);
  set(4, 14, 127);
}

EMBMessageHandler::~EMBMessageHandler() {
  // Without this the provider would keep a pointer to a destroyed subscriber.
  if (datadatareader::DataDataProvider* provider = getProvider()) provider->unsubscribe(this);
}

uint8_t EMBMessageHandler::getSourceId(uint8_t device, uint8_t node) const {
  // Keeps the index inside the table: the highest pair let through, device 4 and node 15, gives
  // 79.
  if (device > 4 || node > 15) return kUnknownSource;
  return sources_[device * 16u + node];
}

// Only levels 3 and 4 count. Code 273 with subcode 8 matches at level 3 but not at level 5,
// although level 5 still reaches the error subscriber.
bool EMBMessageHandler::isPositionDisagreementReport(uint16_t code, uint16_t subCode, uint8_t level) {
  if (level != 3 && level != 4) return false;
  for (const PositionError& e : kPositionErrors)
    if (e.code == code && e.subCode == subCode) return true;
  return false;
}

void EMBMessageHandler::parse(Package& package) {
  const Message& message = package.getMessage();
  if (message.getData() == nullptr) return;
  // The payload bytes that really arrived: the header's word count, but
  // never past the bytes the frame delivered.
  Message view = message;
  // The package's message is const here, so the position is moved on a copy.
  view.setPosition(Message::HEADER_SIZE);
  const uint32_t available = configuration::availablePayload(view);
  if (available < kReportsOffset) {
    // The limiter affects only the log line; the message is dropped in any case.
    if (shortMessageLog_.allow())
      utility::log(utility::LOG_WARNING,
                   "EMBMessageHandler::%s: report message of %u payload bytes without a report count, dropped",
                   "parse", static_cast<unsigned>(available));
    return;
  }
  const uint8_t* cursor = message.getData() + Message::HEADER_SIZE;
  uint8_t unused = 0;
  uint8_t count = 0;
  // Read only to step the cursor on to the count.
  Deserializer::read(cursor, unused);
  Deserializer::read(cursor, count);
  if (count == 0) return;

  // The division drops an incomplete report at the end: room for three and a half reports gives 3.
  // The check above keeps the unsigned subtraction from wrapping.
  uint32_t present = (available - kReportsOffset) / kReportSize;
  if (present < count) {
    // Only the reports that arrived whole are handled; reading the count
    // as given would run past the message.
    if (shortMessageLog_.allow())
      utility::log(utility::LOG_WARNING,
                   "EMBMessageHandler::%s: report count %u does not fit the %u payload bytes received; %u report(s) "
                   "handled",
                   "parse", static_cast<unsigned>(count), static_cast<unsigned>(available),
                   static_cast<unsigned>(present));
  } else {
    present = count;
  }

  for (uint32_t k = 0; k < present; ++k) {
    Deserializer::Record12 record;
    // Moves the cursor to the next report, so each pass must read exactly one record, even if its
    // content were of no interest.
    Deserializer::read(cursor, record);
    LogElement element;
    // The controller's time while handling the report, taken for each one separately; the record
    // carries no time that is used here.
    element.timestamp = utility::getControllerTimeUs();
    element.sourceAddress = package.getSourceAddress();
    element.reserved0 = record.byte0;
    element.reserved1 = record.byte1;
    element.code = record.half2;
    element.subCode = record.half4;
    element.reportLevel = record.byte6;
    element.dataType = record.byte7;
    element.data = record.word8;
    handleReport(package, element);
  }
}

// Takes device and node from the message header where these identify the sender, otherwise from
// the package address. Address 0x23 gives device 2 and looks up nibble 3 in the network map; if
// that maps to node 3, the id is 112.
uint8_t EMBMessageHandler::sourceIdOf(const Package& package, const LogElement& element) const {
  const Message& message = package.getMessage();
  uint8_t device = message.getSourceDevice();
  uint8_t node = message.getSourceNode();
  if (node == 15 || device == 1) {
    // A broadcast report, or one of a board's FPGA: the package's network
    // address tells which board sent it.
    device = static_cast<uint8_t>(package.getSourceAddress() >> 4);
    // A null map gives the same -1 as an unmapped address, so both take the path below.
    const int8_t mapped = networkMap_ != nullptr ? networkMap_->getNodeId(package.getSourceAddress() & 0x0F) : -1;
    if (mapped < 0) {
      char text[255];
      const ReportArgument argument(element.data);
      errorcodes::formatErrorMessage(true, text, sizeof(text), static_cast<int8_t>(element.sourceAddress),
                                     element.code, element.subCode, element.reportLevel, element.dataType,
                                     argument.bytes, sizeof(element.data));
      utility::log(utility::LOG_WARNING,
                   "EMBMessageHandler::%s: Recieved a broadcast report from a node not in network map. Report was: %s",
                   "parse", text);
      // The report is not lost: handleReport still passes it on, with the unknown source id.
      return kUnknownSource;
    }
    node = static_cast<uint8_t>(mapped);
  }
  return getSourceId(device, node);
}

// The steps are independent of one another, so a full queue or an unknown source does not keep a
// position error from being recorded.
void EMBMessageHandler::handleReport(const Package& package, const LogElement& element) {
  const uint8_t sourceId = sourceIdOf(package, element);

  if (lastConf_ != nullptr && isPositionDisagreementReport(element.code, element.subCode, element.reportLevel)) {
    // The state is set before the pending flag, so that whoever acts on the flag finds the new
    // state.
    lastConf_->setJointPositionDisagreementState(1);
    // The flag the calibration data writer saves the state on.
    lastConf_->setDisagreementStatePending(1);
  }

  // Runs within parse, before the report is queued, so a slow subscriber delays the remaining
  // reports of the message.
  if (element.reportLevel >= 3 && element.reportLevel <= 5 && errorSubscriber_ != nullptr)
    errorSubscriber_->onErrorMessage(sourceId, element);

  queueDriverMessage(element, sourceId);

  if (logEnabled_) queueLogLine(element);
}

// Queues one report without waiting. While the queue stays full, the first lost report is logged
// in full and the others are only counted, which keeps a burst from flooding the log.
void EMBMessageHandler::queueDriverMessage(const LogElement& element, uint8_t sourceId) {
  message::RobotDriverMessage* slot = driverMessages_.getEmpty();
  if (slot == nullptr) {
    if (lostReports_ == 0) {
      // There is no queue slot to format from, so a local message is filled just for its text.
      message::RobotDriverMessage lost;
      lost.setErrorWithData(element.timestamp, static_cast<int8_t>(sourceId), element.code, element.subCode,
                            element.reportLevel, element.dataType, element.data);
      std::ostringstream text;
      lost.printOn(text);
      utility::log(utility::LOG_WARNING, "EMBMessageHandler::%s: Couldn't push embedded message to queue. Msg info: %s",
                   "parse", text.str().c_str());
    }
    ++lostReports_;
    return;
  }
  slot->setErrorWithData(element.timestamp, static_cast<int8_t>(sourceId), element.code, element.subCode,
                         element.reportLevel, element.dataType, element.data);
  // The slot belongs to the reading side from here on and must be completely filled before.
  driverMessages_.pushFilled(slot);
  // The first report that fits again closes the run: after 5 losses there has been one detailed
  // line, and this one gives the total of 5. Clearing the counter lets the next run log its first
  // loss in detail again.
  if (lostReports_ != 0) {
    utility::log(utility::LOG_WARNING,
                 "EMBMessageHandler::%s: %d embedded message(s) lost because it(they) couldn't be added to message "
                 "queue",
                 "parse", static_cast<int>(lostReports_));
    lostReports_ = 0;
  }
}

void EMBMessageHandler::queueLogLine(const LogElement& element) {
  if (LogElement* slot = logQueue_.getEmpty()) {
    *slot = element;
    // Pushed before the semaphore is posted, so the woken writer finds the line. With no empty
    // slot the line is dropped without being counted.
    logQueue_.pushFilled(slot);
  }
  // Posted in either case: the writer logs the spare wake-up.
  logSemaphore_.post();
}

}  // namespace messagehandler
}  // namespace dev
