#include "driverH5/dev/BootloaderCertificateUploadHandler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "driverH5/lowlevelinterface/DataChannel.h"
#include "driverH5/lowlevelinterface/Serdes.h"
#include "utility/Log.h"

namespace dev {

namespace {
constexpr int32_t READY_EXCLUDED_STATES[] = {4, 5, 7, 8};
}

// ---- BootloaderCertificateUploader ---------------------------------------------------

BootloaderCertificateUploader::BootloaderCertificateUploader(uint8_t node, int32_t device,
                                                             std::vector<uint8_t> certificate,
                                                             FileDataNetworkDeviceProvider& provider,
                                                             bootloader::BootPauseHandler& pauseHandler,
                                                             std::chrono::steady_clock::time_point now)
    : FileDataNetworkDeviceSubscriber(node, device),
      NetworkDeviceFileHandler(shared::makeAddress(static_cast<uint8_t>(device), node),
                               partCountFor(certificate.size()), REQUEST_INTERVAL, PART_INTERVAL, LAST_PART_INTERVAL,
                               shared::filetype::BootloaderCertificate),
      bootloader::BootPauser(pauseHandler, node, device, true),
      provider_(provider),
      certificate_(std::move(certificate)),
      node_(node),
      device_(device),
      startTime_(now) {
  // Nothing to download first: the upload begins at once.
  downloadDone_.store(true);
  beginUpload();
  provider_.subscribe(this);
}

BootloaderCertificateUploader::~BootloaderCertificateUploader() { provider_.unsubscribe(this); }

void BootloaderCertificateUploader::parseData(FileDataNetworkDeviceProvider&,
                                              lowlevelinterface::serdes::Message& message) {
  NetworkDeviceFileHandler::parseData(message);
}

void BootloaderCertificateUploader::parseACK(FileDataNetworkDeviceProvider&,
                                             lowlevelinterface::serdes::Message& message) {
  NetworkDeviceFileHandler::parseACK(message);
}

uint32_t BootloaderCertificateUploader::certificateCrc(const std::vector<uint8_t>& certificate) {
  return lowlevelinterface::serdes::crc32WordRegister(certificate.data(), certificate.size() / 4);
}

void BootloaderCertificateUploader::sendPart(lowlevelinterface::RobotDataData& record, uint32_t part) {
  const size_t size = certificate_.size();
  const size_t begin = std::min<size_t>(static_cast<size_t>(part) * PART_SIZE, size);
  const size_t count = std::min<size_t>(size - begin, PART_SIZE);
  record.write(static_cast<uint32_t>(size));
  record.write(static_cast<uint32_t>(count));
  if (count > 0) record.writeBytes(certificate_.data() + begin, count);
  if (part == getPartCount() - 1) {
    const uint32_t crc = certificateCrc(certificate_);
    utility::log(utility::LOG_INFO,
                 "BootloaderCertificateUploader::%s: Sending last part of certificate for node 0x%02X, device 0x%02X "
                 "-- CRC was 0x%08X",
                 "sendPart", static_cast<unsigned>(node_), static_cast<unsigned>(device_), crc);
    record.write(crc);
  }
}

bool BootloaderCertificateUploader::uploadStep(lowlevelinterface::DataSender& sender,
                                               std::chrono::steady_clock::time_point now) {
  if (!started_) {
    startTime_ = now;
    started_ = true;
  }
  handleUpload(sender);
  const int32_t state = getUploadState();
  if (state == UPLOAD_VERIFYING || state == UPLOAD_IDLE) {
    utility::log(utility::LOG_INFO, "BootloaderCertificateUploader::%s: Upload done for node 0x%02X, device 0x%02X",
                 "uploadStep", static_cast<unsigned>(node_), static_cast<unsigned>(device_));
    return true;
  }
  return false;
}

// ---- BootloaderCertificateDeleter ------------------------------------------------------

BootloaderCertificateDeleter::BootloaderCertificateDeleter(uint8_t node, int32_t device,
                                                           bootloader::BootPauseHandler& pauseHandler)
    : bootloader::BootPauser(pauseHandler, node, device, true), node_(node), device_(device) {}

void BootloaderCertificateDeleter::sendDelete(lowlevelinterface::DataSender& sender) {
  utility::log(utility::LOG_INFO, "BootloaderCertificateDeleter::%s: Deleting certificate for device %d at node %d",
               "sendDelete", device_, static_cast<int>(node_));
  sender.sendSpecialCommandPackage(node_, static_cast<uint8_t>(device_), DELETE_COMMAND);
}

// ---- BootloaderCertificateUploadHandler --------------------------------------------------

BootloaderCertificateUploadHandler::BootloaderCertificateUploadHandler(
    bootloader::IBootloaderStatusProvider& statusProvider, bootloader::BootPauseHandler& pauseHandler)
    : FileDataNetworkDeviceProvider(shared::filetype::BootloaderCertificate),
      statusProvider_(statusProvider),
      mutex_("dev::BootloaderCertificateUploadHandler::BootloaderCertificateUploadHandler(const "
             "bootloader::IBootloaderStatusProvider&, bootloader::BootPauseHandler&)"),
      pauseHandler_(pauseHandler) {}

BootloaderCertificateUploadHandler::~BootloaderCertificateUploadHandler() {
  utility::AutoLock lock(mutex_);
  uploaders_.clear();
  deleters_.clear();
}

void BootloaderCertificateUploadHandler::setClock(Clock clock) {
  utility::AutoLock lock(mutex_);
  clock_ = std::move(clock);
}

std::chrono::steady_clock::time_point BootloaderCertificateUploadHandler::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

std::optional<std::vector<uint8_t>> BootloaderCertificateUploadHandler::setConfigCertificate(const std::string& path) {
  // Opened without blocking and without following a link; only a regular
  // file is read, its size taken from the same descriptor.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    utility::log(utility::LOG_ERROR, "BootloaderCertificateUploadHandler::setConfigCertificate: Could not open file: %s",
                 path.c_str());
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    utility::log(utility::LOG_ERROR,
                 "BootloaderCertificateUploadHandler::setConfigCertificate: Could not open file: %s (not a regular "
                 "file)",
                 path.c_str());
    return std::nullopt;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  if (size > MAX_CERTIFICATE_SIZE) {
    ::close(fd);
    utility::log(utility::LOG_ERROR,
                 "BootloaderCertificateUploadHandler::setConfigCertificate: The file %s was %zu which is more than %d "
                 "bytes allowed",
                 path.c_str(), size, static_cast<int>(MAX_CERTIFICATE_SIZE));
    return std::nullopt;
  }
  std::vector<uint8_t> buffer(MAX_CERTIFICATE_SIZE, 0);
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, buffer.data() + got, MAX_CERTIFICATE_SIZE - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got < size) {
    utility::log(utility::LOG_ERROR, "BootloaderCertificateUploadHandler::setConfigCertificate: Could not open file: %s",
                 path.c_str());
    return std::nullopt;
  }
  buffer.resize(size);
  return buffer;
}

bool BootloaderCertificateUploadHandler::isDeviceReady(uint8_t node, int32_t device) {
  const auto bootDevice = statusProvider_.getBootDevice(node, device);
  if (!bootDevice) return false;
  const int32_t state = bootDevice->getBootState();
  for (int32_t excluded : READY_EXCLUDED_STATES)
    if (state == excluded) return false;
  return true;
}

bool BootloaderCertificateUploadHandler::removeUploaders(uint8_t node, int32_t device) {
  const auto end = std::remove_if(uploaders_.begin(), uploaders_.end(), [&](const auto& u) {
    return u->getCertificateNode() == node && u->getCertificateDevice() == device;
  });
  const bool any = end != uploaders_.end();
  uploaders_.erase(end, uploaders_.end());
  return any;
}

bool BootloaderCertificateUploadHandler::removeDeleters(uint8_t node, int32_t device) {
  const auto end = std::remove_if(deleters_.begin(), deleters_.end(),
                                  [&](const auto& d) { return d->getNode() == node && d->getDevice() == device; });
  const bool any = end != deleters_.end();
  deleters_.erase(end, deleters_.end());
  return any;
}

int BootloaderCertificateUploadHandler::setBootloaderCertificate(uint8_t networkAddress, const std::string& path) {
  utility::log(utility::LOG_INFO,
               "BootloaderCertificateUploadHandler::setConfigCertificate: trying to set boot certificate for "
               "networkAddress: 0x%02X, file: %s",
               static_cast<unsigned>(networkAddress), path.c_str());
  const int32_t device = networkAddress >> 4;
  const uint8_t node = networkAddress & 0xF;
  if (!isSupportedDevice(device)) {
    utility::log(utility::LOG_WARNING, "BootloaderCertificateUploadHandler::%s: Device 0x%02X is not supported",
                 "setBootloaderCertificate", static_cast<unsigned>(device));
    return -1;
  }
  std::optional<std::vector<uint8_t>> certificate = setConfigCertificate(path);
  if (!certificate) return -1;
  utility::AutoLock lock(mutex_);
  if (removeDeleters(node, device))
    utility::log(utility::LOG_INFO,
                 "BootloaderCertificateUploadHandler::setConfigCertificate: Removed certificate deleter for address "
                 "0x%02X",
                 static_cast<unsigned>(networkAddress));
  if (removeUploaders(node, device))
    utility::log(utility::LOG_INFO,
                 "BootloaderCertificateUploadHandler::setConfigCertificate: Removed existing certificate uploader for "
                 "address 0x%02X",
                 static_cast<unsigned>(networkAddress));
  utility::log(utility::LOG_INFO,
               "BootloaderCertificateUploadHandler::setConfigCertificate: Starting uploading certificate %s of size %zu "
               "for device at address 0x%02X",
               path.c_str(), certificate->size(), static_cast<unsigned>(networkAddress));
  uploaders_.push_back(std::make_unique<BootloaderCertificateUploader>(node, device, std::move(*certificate), *this,
                                                                       pauseHandler_, now()));
  return 0;
}

int BootloaderCertificateUploadHandler::deleteBootloaderCertificate(uint8_t networkAddress) {
  const int32_t device = networkAddress >> 4;
  const uint8_t node = networkAddress & 0xF;
  if (!isSupportedDevice(device)) {
    utility::log(utility::LOG_WARNING, "BootloaderCertificateUploadHandler::%s: Device 0x%02X is not supported",
                 "deleteBootloaderCertificate", static_cast<unsigned>(device));
    return -1;
  }
  utility::AutoLock lock(mutex_);
  if (removeUploaders(node, device))
    utility::log(utility::LOG_INFO, "BootloaderCertificateUploadHandler::%s: Removed certificate uploader for address 0x%02X",
                 "deleteBootloaderCertificate", static_cast<unsigned>(networkAddress));
  if (removeDeleters(node, device))
    utility::log(utility::LOG_INFO,
                 "BootloaderCertificateUploadHandler::%s: Removed existing certificate deleter for address 0x%02X",
                 "deleteBootloaderCertificate", static_cast<unsigned>(networkAddress));
  utility::log(utility::LOG_INFO,
               "BootloaderCertificateUploadHandler::%s: Starting deleting certificate for device at address 0x%02X",
               "deleteBootloaderCertificate", static_cast<unsigned>(networkAddress));
  deleters_.push_back(std::make_unique<BootloaderCertificateDeleter>(node, device, pauseHandler_));
  return 0;
}

void BootloaderCertificateUploadHandler::handle(lowlevelinterface::DataSender& sender) {
  utility::AutoLock lock(mutex_);
  const auto time = now();
  for (auto it = uploaders_.begin(); it != uploaders_.end();) {
    BootloaderCertificateUploader& uploader = **it;
    const uint8_t node = uploader.getCertificateNode();
    const int32_t device = uploader.getCertificateDevice();
    if (isDeviceReady(node, device) && uploader.uploadStep(sender, time)) {
      it = uploaders_.erase(it);
    } else if (time - uploader.getStartTime() > std::chrono::seconds(UPLOAD_TIME_LIMIT_SECONDS)) {
      utility::log(utility::LOG_ERROR,
                   "BootloaderCertificateUploadHandler::%s: Certificate upload for node 0x%02X, device 0x%02X is older "
                   "than %lld seconds. Aborting.",
                   "handle", static_cast<unsigned>(node), static_cast<unsigned>(device), UPLOAD_TIME_LIMIT_SECONDS);
      it = uploaders_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = deleters_.begin(); it != deleters_.end();) {
    if (isDeviceReady((*it)->getNode(), (*it)->getDevice())) {
      (*it)->sendDelete(sender);
      it = deleters_.erase(it);
    } else {
      ++it;
    }
  }
}

size_t BootloaderCertificateUploadHandler::countUploaders() {
  utility::AutoLock lock(mutex_);
  return uploaders_.size();
}

size_t BootloaderCertificateUploadHandler::countDeleters() {
  utility::AutoLock lock(mutex_);
  return deleters_.size();
}

}  // namespace dev
