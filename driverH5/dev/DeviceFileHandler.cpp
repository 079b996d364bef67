/*
 * Moves one file between the controller and a board in numbered parts, with incoming messages and
 * outgoing steps meeting only in shared counters and flags. Acknowledgements and received parts
 * set which part comes next and whether a transfer has ended; the sending side reads that, waits
 * for its deadline and transmits. Sending never advances a counter itself, so a part without an
 * answer goes out again. An upload ends with a download of the same file, so both directions share
 * the download state, which must be reset before the read-back starts.
 */
#include "driverH5/dev/DeviceFileHandler.h"

#include <stdexcept>

#include "driverH5/lowlevelinterface/DataChannel.h"
#include "utility/ControllerTime.h"
#include "utility/Log.h"

namespace dev {

using lowlevelinterface::RobotDataData;
using lowlevelinterface::serdes::Message;

// A part count of 0 is raised to 1 because getUploadPart and getDownloadPart fall back to
// partCount_ - 1, which would wrap to 4294967295 for an unsigned 0.
DeviceFileHandler::DeviceFileHandler(uint8_t node, int32_t device, uint32_t partCount, float downloadInterval,
                                     float uploadInterval, float lastPartInterval,
                                     shared::filetype::FileType_t fileType)
    : node_(node),
      device_(device),
      partCount_(partCount == 0 ? 1 : partCount),
      downloadInterval_(downloadInterval),
      uploadInterval_(uploadInterval),
      lastPartInterval_(lastPartInterval),
      fileType_(fileType) {
  // Both resets, without virtual dispatch (the concrete part is not built).
  DeviceFileHandler::resetDownload();
  DeviceFileHandler::resetUpload();
}

// Follows the board's view of the upload: the acknowledged part decides which one is sent next. A
// message too short for its header is dropped before any state changes.
void DeviceFileHandler::parseACK(Message& message) {
  // Version, status, part: 6 bytes from the version byte on.
  if (message.remainingPayload() < FILE_MESSAGE_HEADER_SIZE - 2) return;
  message.read<uint8_t>();
  const uint8_t status = message.read<uint8_t>();
  const uint32_t part = message.read<uint32_t>();
  if (part >= partCount_) {
    utility::log(utility::LOG_WARNING, "DeviceFileHandler::%s: Unhandled part %02X for file %d", "parseACK", part,
                 static_cast<int>(fileType_));
    // A part number beyond this file cannot be followed, so sending starts over at part 0.
    nextUploadPart_.store(0);
    return;
  }
  switch (status) {
    case FILE_ACK_NEXT:
      // Acknowledging part 2 makes part 3 the next one.
      nextUploadPart_.store(static_cast<int32_t>(part + 1));
      break;
    case FILE_ACK_COMPLETE:
      // handleUpload needs this flag and a counter past the end. In a file of 3 parts, completion
      // reported for part 2 gives counter 3 and satisfies both; reported for part 1 it gives 2,
      // and sending goes on.
      uploadAcknowledged_.store(true);
      nextUploadPart_.store(static_cast<int32_t>(part + 1));
      break;
    case FILE_ACK_RESTART:
      nextUploadPart_.store(0);
      uploadAcknowledged_.store(false);
      break;
    default:
      break;
  }
}

void DeviceFileHandler::parseData(Message& message) {
  if (message.remainingPayload() < FILE_MESSAGE_HEADER_SIZE - 2) return;
  const uint8_t version = message.read<uint8_t>();
  // Stored before the status is examined, so that a file reported as invalid still leaves its
  // version for hasUnsupportedFile.
  receivedVersion_.store(version);
  const uint8_t status = message.read<uint8_t>();
  const uint32_t part = message.read<uint32_t>();
  // Runs for every status, but its result matters only for FILE_STATUS_PART.
  const bool partRead = parsePart(message, version, part);
  switch (status) {
    case FILE_STATUS_PART: {
      // A part the concrete file refused (unknown number, short content) is
      // dropped: the same part is requested again.
      if (!partRead) return;
      const uint32_t next = part + 1;
      nextDownloadPart_.store(static_cast<int32_t>(next));
      // With 3 parts, parts 0 and 1 return here and part 2 goes on to the checksum. For a file
      // without one, the computed 0 matches the 0 left by resetDownload.
      if (next < partCount_) return;
      if (computeDownloadedChecksum() == receivedChecksum_.load()) {
        // The result is stored before the done flag, so a thread that sees the download done also
        // reads the result belonging to it.
        downloadResult_.store(DOWNLOAD_VALID);
        downloadDone_.store(true);
      } else {
        // The done flag stays false, so whoever polls it keeps requesting, now from part 0.
        nextDownloadPart_.store(0);
      }
      break;
    }
    case FILE_STATUS_NO_FILE:
      utility::log(utility::LOG_WARNING, "DeviceFileHandler::%s: file %s not available on node %d, device %d",
                   "parseData", shared::filetype::toString(fileType_), node_, device_);
      // As an unsigned value -1 is 4294967295, which getDownloadPart limits to the last part.
      nextDownloadPart_.store(-1);
      downloadResult_.store(DOWNLOAD_NO_FILE);
      downloadDone_.store(true);
      receivedVersion_.store(NO_VERSION);
      break;
    case FILE_STATUS_INVALID:
      utility::log(utility::LOG_WARNING, "DeviceFileHandler::%s: file %s is invalid on node %d, device %d",
                   "parseData", shared::filetype::toString(fileType_), node_, device_);
      nextDownloadPart_.store(-1);
      downloadResult_.store(DOWNLOAD_INVALID);
      downloadDone_.store(true);
      break;
    default:
      break;
  }
}

// Leaves the received version and the request deadline alone, so a restarted download still keeps
// the interval since the last request.
void DeviceFileHandler::resetDownload() {
  receivedChecksum_.store(0);
  nextDownloadPart_.store(0);
  downloadResult_.store(DOWNLOAD_NO_FILE);
  downloadDone_.store(false);
}

void DeviceFileHandler::resetUpload() {
  nextUploadPart_.store(0);
  uploadAcknowledged_.store(false);
  uploadState_.store(UPLOAD_IDLE);
}

// Differs from resetUpload only in the final state, which is set last, after the counter and the
// acknowledgement have been cleared.
void DeviceFileHandler::beginUpload() {
  nextUploadPart_.store(0);
  uploadAcknowledged_.store(false);
  uploadState_.store(UPLOAD_SENDING);
}

bool DeviceFileHandler::hasUnsupportedFile() const {
  return downloadResult_.load() == DOWNLOAD_INVALID && receivedVersion_.load() != NO_VERSION;
}

// Without the sign test a negative counter would become a huge unsigned number and count as
// finished.
bool DeviceFileHandler::allPartsSent() const {
  const int32_t next = nextUploadPart_.load();
  return next >= 0 && static_cast<uint32_t>(next) >= partCount_;
}

// With 4 parts and counter 4 this gives 3, so the last part is repeated until the board
// acknowledges the whole file.
uint32_t DeviceFileHandler::getUploadPart() const {
  const uint32_t next = static_cast<uint32_t>(nextUploadPart_.load());
  return next < partCount_ ? next : partCount_ - 1;
}

uint32_t DeviceFileHandler::getDownloadPart() const {
  const uint32_t next = static_cast<uint32_t>(nextDownloadPart_.load());
  return next < partCount_ ? next : partCount_ - 1;
}

double DeviceFileHandler::getTime() const { return utility::getControllerTimeSeconds(); }

// The field order is the wire layout: parseACK and parseData read version, status and part in the
// same sequence. The content from sendPart must follow the complete header.
void DeviceFileHandler::buildDataMessage(RobotDataData& record, uint32_t part, uint8_t status) {
  record.write(static_cast<uint8_t>(0));
  record.write(static_cast<uint8_t>(fileType_));
  record.write(getVersion());
  record.write(status);
  record.write(part);
  sendPart(record, part);
  record.setType(FILE_DATA_MESSAGE_TYPE);
}

void DeviceFileHandler::send(lowlevelinterface::DataSender& sender, RobotDataData& record) {
  record.setSourceAddress(CONTROLLER_ADDRESS);
  record.setDestinationNode(node_);
  record.setDestinationDevice(static_cast<uint32_t>(device_));
  sender.transmitPacket(record);
}

void DeviceFileHandler::requestDownloadPart(lowlevelinterface::DataSender& sender, uint8_t version, uint32_t part) {
  // Calls before the deadline do nothing, so this may be called on every step. A request at 10.0 s
  // with an interval of 0.5 s allows the next at 10.5 s.
  if (getTime() < nextDownloadTime_.load()) return;
  RobotDataData record(node_, static_cast<uint8_t>(device_), lowlevelinterface::SPECIAL_COMMAND_TYPE);
  record.write(FILE_DOWNLOAD_REQUEST_COMMAND);
  record.write(static_cast<uint8_t>(fileType_));
  record.write(version);
  record.write(static_cast<uint8_t>(part));
  send(sender, record);
  nextDownloadTime_.store(getTime() + downloadInterval_);
}

void DeviceFileHandler::sendUploadPart(lowlevelinterface::DataSender& sender) {
  const double now = getTime();
  if (now < nextUploadTime_.load()) return;
  uint32_t part = getUploadPart();
  nextUploadTime_.store(now + uploadInterval_);
  // Outside a sending or verifying upload the last part is sent whatever the counter says, and the
  // longer-term deadline set above is replaced by the last-part interval.
  if (uploadState_.load() == UPLOAD_IDLE) {
    part = partCount_ - 1;
    nextUploadTime_.store(now + lastPartInterval_);
  } else if (part == partCount_ - 1) {
    nextUploadTime_.store(now + lastPartInterval_);
  }
  RobotDataData record;
  buildDataMessage(record, part, FILE_STATUS_PART);
  send(sender, record);
}

void DeviceFileHandler::handleUpload(lowlevelinterface::DataSender& sender) {
  switch (uploadState_.load()) {
    case UPLOAD_SENDING:
      // Either condition alone is not enough: the counter can pass the end before the board
      // confirms the file, and then the last part is sent again.
      if (!allPartsSent() || !isUploadAcknowledged()) {
        sendUploadPart(sender);
      } else {
        // Must come before the state change: a done flag left by an earlier download would
        // otherwise pass for a finished read-back.
        resetDownload();
        uploadState_.store(UPLOAD_VERIFYING);
      }
      break;
    case UPLOAD_VERIFYING:
      if (isDownloadDone()) {
        // A read-back also counts as done when the board reports no file or an invalid one, so
        // verifyUpload judges those cases too. The upload becomes idle either way and is not
        // repeated from here.
        if (!verifyUpload()) {
          utility::log(utility::LOG_ERROR,
                       "DeviceFileHandler::%s: Downloaded file %s from node %d, device %d was not as expected",
                       "handleUpload", shared::filetype::toString(fileType_), node_, device_);
        }
        uploadState_.store(UPLOAD_IDLE);
      } else {
        requestDownloadPart(sender, getVersion(), getDownloadPart());
      }
      break;
    default:
      break;
  }
}

// ---- NetworkDeviceFileHandler ----------------------------------------------------------

NetworkDeviceFileHandler::NetworkDeviceFileHandler(uint8_t networkAddress, uint32_t partCount, float downloadInterval,
                                                   float uploadInterval, float lastPartInterval,
                                                   shared::filetype::FileType_t fileType)
    : DeviceFileHandler(static_cast<uint8_t>(networkAddress >> 4), networkAddress >> 4, partCount, downloadInterval,
                        uploadInterval, lastPartInterval, fileType),
      networkAddress_(networkAddress) {}

// Wraps the record in a package instead of sending it directly. Content too long for a package is
// logged and dropped; the caller's deadline still moves on, so the next attempt waits for the
// interval.
void NetworkDeviceFileHandler::send(lowlevelinterface::DataSender& sender, RobotDataData& record) {
  lowlevelinterface::serdes::Package package;
  Message& message = package.getMessage();
  try {
    message.copyFromRobotDataData(record);
  } catch (const std::length_error&) {
    utility::log(utility::LOG_ERROR, "NetworkDeviceFileHandler::%s: part of %u bytes does not fit a package", "send",
                 record.getLength());
    return;
  }
  // The device is the high nibble of the network address: 0x30 gives device 3, node 15.
  message.setDestination(static_cast<uint8_t>(networkAddress_ >> 4), 15);
  message.setSourceAddress(CONTROLLER_ADDRESS);
  message.finalize();
  package.setDestinationAddress(networkAddress_);
  package.setSourceAddress(CONTROLLER_ADDRESS);
  package.updateLength();
  sender.transmitPacket(package);
}

}  // namespace dev
