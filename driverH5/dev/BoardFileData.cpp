#include "driverH5/dev/BoardFileData.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "utility/Log.h"

namespace shared {
namespace filetype {

const char* toString(int fileType) {
  switch (fileType) {
    case RobotKinematicCalibrationV0:
      return "RobotKinematicCalibrationV0";
    case ForceTorqueCompensation:
      return "ForceTorqueCompensation";
    case ProductSerialNumber:
      return "ProductSerialNumber";
    case BootloaderCertificate:
      return "BootloaderCertificate";
    default:
      return "Unknown";
  }
}

}  // namespace filetype
}  // namespace shared

namespace dev {

using lowlevelinterface::serdes::Message;
using lowlevelinterface::serdes::Package;

namespace {
constexpr const char* PROVIDER_SUBSCRIBE_NAME = "virtual void dev::FileDataProvider::subscribe(dev::FileDataSubscriber&)";
}  // namespace

// ---- FileDataSubscriber ---------------------------------------------------------

FileDataSubscriber::FileDataSubscriber(shared::filetype::FileType_t fileType) : fileTypes_{fileType} {}

FileDataSubscriber::FileDataSubscriber(std::vector<shared::filetype::FileType_t> fileTypes)
    : fileTypes_(std::move(fileTypes)) {}

FileDataSubscriber::~FileDataSubscriber() {
  if (FileDataProvider* provider = provider_.load()) provider->unsubscribe(this);
  if (provider_.load() == nullptr) return;
  std::string text = " ~FileDataSubscriber() handling ";
  for (size_t i = 0; i < fileTypes_.size(); ++i) {
    text += std::to_string(static_cast<int>(fileTypes_[i]));
    text += i == 0 ? " " : " and ";
  }
  text += " called exit(-1)\n";
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
  std::exit(-1);
}

// ---- FileDataProvider -------------------------------------------------------------

FileDataProvider::FileDataProvider()
    : datadatareader::IDataDataSubscriber({FILE_DATA_MESSAGE_TYPE, FILE_ACK_MESSAGE_TYPE}),
      mutex_("dev::FileDataProvider::FileDataProvider()") {}

FileDataProvider::~FileDataProvider() {
  // Off the distribution first, without this provider's lock: the
  // distribution calls parse, which takes it, with its own lock held.
  if (datadatareader::DataDataProvider* distribution = getProvider()) distribution->unsubscribe(this);
  utility::AutoLock guard(mutex_);
  for (auto& entry : subscribers_) {
    if (entry != nullptr) {
      entry->provider_.store(nullptr);
      entry = nullptr;
    }
  }
}

void FileDataProvider::parse(Package& package) { parse(package.getMessage()); }

void FileDataProvider::parse(Message& message) {
  utility::AutoLock guard(mutex_);
  // Every file message carries at least its 8-byte header; a shorter one is
  // dropped before anything of it is read, as is one running past the bytes
  // received.
  if (!message.fitsCapacity() || message.remainingPayload() < FILE_MESSAGE_HEADER_SIZE) {
    utility::log(utility::LOG_WARNING, "FileDataProvider::%s: Short package dropped(len: %02X, dst: %02X, src: %X%X)",
                 "parse", message.getPayloadSize(), message.getDestination(), message.getSourceDevice(),
                 message.getSourceNode());
    return;
  }
  message.read<uint8_t>();
  const uint8_t fileType = message.read<uint8_t>();
  FileDataSubscriber* subscriber = subscribers_[fileType];
  if (subscriber == nullptr) {
    utility::log(utility::LOG_WARNING,
                 "FileDataProvider::%s: Unhandled package(len: %02X, dst: %02X, src: %X%X, type: %02X)", "parse",
                 message.getPayloadSize(), message.getDestination(), message.getSourceDevice(),
                 message.getSourceNode(), fileType);
    return;
  }
  if (message.getType() == FILE_DATA_MESSAGE_TYPE) {
    subscriber->parseData(*this, message);
  } else if (message.getType() == FILE_ACK_MESSAGE_TYPE) {
    subscriber->parseACK(*this, message);
  }
}

bool FileDataProvider::holdsAnyEntry(const FileDataSubscriber* subscriber) const {
  for (auto t : subscriber->fileTypes_)
    if (subscribers_[t] == subscriber) return true;
  return false;
}

void FileDataProvider::subscribe(FileDataSubscriber& subscriber) {
  utility::AutoLock guard(mutex_);
  for (auto t : subscriber.fileTypes_) {
    FileDataSubscriber* previous = subscribers_[t];
    if (previous != nullptr && previous != &subscriber) {
      subscribers_[t] = nullptr;
      // The displaced subscriber stays attached while it holds another
      // entry, so that leaving (or its destructor) still clears that one.
      if (!holdsAnyEntry(previous)) previous->provider_.store(nullptr);
      utility::log(utility::LOG_ERROR, "%s, multiple subscribers try to subscribe to the same file type: %02X",
                   PROVIDER_SUBSCRIBE_NAME, static_cast<unsigned>(t));
    }
    subscriber.provider_.store(this);
    subscribers_[t] = &subscriber;
  }
}

void FileDataProvider::unsubscribe(FileDataSubscriber* subscriber) {
  if (subscriber == nullptr) return;
  utility::AutoLock guard(mutex_);
  for (auto t : subscriber->fileTypes_)
    if (subscribers_[t] == subscriber) subscribers_[t] = nullptr;
  FileDataProvider* self = this;
  subscriber->provider_.compare_exchange_strong(self, nullptr);
}

FileDataSubscriber* FileDataProvider::getSubscriber(int fileType) {
  if (fileType < 0 || fileType >= ENTRIES) return nullptr;
  utility::AutoLock guard(mutex_);
  return subscribers_[fileType];
}

// ---- FileDataNetworkDeviceSubscriber ------------------------------------------------

FileDataNetworkDeviceSubscriber::FileDataNetworkDeviceSubscriber(uint8_t node, int32_t device)
    : addresses_{{node, device}} {}

FileDataNetworkDeviceSubscriber::FileDataNetworkDeviceSubscriber(std::vector<Address>&& addresses)
    : addresses_(std::move(addresses)) {}

FileDataNetworkDeviceSubscriber::~FileDataNetworkDeviceSubscriber() {
  if (FileDataNetworkDeviceProvider* provider = provider_.load()) provider->unsubscribe(this);
  if (provider_.load() == nullptr) return;
  std::string text = " ~FileDataNetworkDeviceSubscriber() handling ";
  for (size_t i = 0; i < addresses_.size(); ++i) {
    text += "dev: " + std::to_string(addresses_[i].second) + " node: ";
    text += static_cast<char>(addresses_[i].first);
    text += i == 0 ? " " : " and ";
  }
  text += " called exit(-1)\n";
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
  std::exit(-1);
}

// ---- FileDataNetworkDeviceProvider ----------------------------------------------------

FileDataNetworkDeviceProvider::FileDataNetworkDeviceProvider(shared::filetype::FileType_t fileType)
    : FileDataSubscriber(fileType),
      fileType_(fileType),
      mutex_("dev::FileDataNetworkDeviceProvider::FileDataNetworkDeviceProvider(shared::filetype::FileType_t)") {}

FileDataNetworkDeviceProvider::~FileDataNetworkDeviceProvider() {
  // Leave the file-data provider first, so that no message reaches this
  // provider while its entries are emptied (lock order: file-data provider,
  // then this one).
  if (FileDataProvider* provider = getProvider()) provider->unsubscribe(this);
  utility::AutoLock guard(mutex_);
  for (auto& row : subscribers_) {
    for (auto& entry : row) {
      if (entry != nullptr) {
        FileDataNetworkDeviceProvider* self = this;
        entry->provider_.compare_exchange_strong(self, nullptr);
        entry = nullptr;
      }
    }
  }
}

int FileDataNetworkDeviceProvider::deviceToIndex(int32_t device) {
  switch (device) {
    case 1:
      return 0;
    case 2:
      return 1;
    case 4:
      return 2;
    default:
      utility::log(utility::LOG_ERROR, "FileDataNetworkDeviceProvider::%s Translating unsupported device %02X",
                   "deviceToIndex", static_cast<unsigned>(device));
      return 0;
  }
}

void FileDataNetworkDeviceProvider::forward(bool data, Message& message) {
  utility::AutoLock guard(mutex_);
  const uint8_t node = message.getSourceNode();
  const uint8_t device = message.getSourceDevice();
  FileDataNetworkDeviceSubscriber* subscriber = subscribers_[node][deviceToIndex(device)];
  if (subscriber == nullptr) {
    utility::log(utility::LOG_WARNING,
                 "FileDataNetworkDeviceProvider::%s: Unhandled package(node: %02X, device: %02X, filetype: %02X)",
                 data ? "parseData" : "parseACK", node, device, static_cast<unsigned>(fileType_));
    return;
  }
  if (data) {
    subscriber->parseData(*this, message);
  } else {
    subscriber->parseACK(*this, message);
  }
}

void FileDataNetworkDeviceProvider::parseData(FileDataProvider&, Message& message) { forward(true, message); }

void FileDataNetworkDeviceProvider::parseACK(FileDataProvider&, Message& message) { forward(false, message); }

bool FileDataNetworkDeviceProvider::holdsAnyEntry(const FileDataNetworkDeviceSubscriber* subscriber) const {
  for (const auto& row : subscribers_)
    for (auto* entry : row)
      if (entry == subscriber) return true;
  return false;
}

void FileDataNetworkDeviceProvider::subscribe(FileDataNetworkDeviceSubscriber* subscriber) {
  if (subscriber == nullptr) return;
  utility::AutoLock guard(mutex_);
  for (const auto& [node, device] : subscriber->addresses_) {
    if (node >= NODES) {
      utility::log(utility::LOG_ERROR, "FileDataNetworkDeviceProvider::%s: node %u is outside 0 to 15, ignored",
                   "subscribe", static_cast<unsigned>(node));
      continue;
    }
    FileDataNetworkDeviceSubscriber*& entry = subscribers_[node][deviceToIndex(device)];
    if (entry != nullptr && entry != subscriber) {
      FileDataNetworkDeviceSubscriber* previous = entry;
      entry = nullptr;
      if (!holdsAnyEntry(previous)) previous->provider_.store(nullptr);
      utility::log(utility::LOG_ERROR,
                   "%s, multiple subscribers try to subscribe to the same device %02X and node %02X for filetype: "
                   "%02X",
                   "subscribe", static_cast<unsigned>(device), static_cast<unsigned>(node),
                   static_cast<unsigned>(fileType_));
    }
    subscriber->provider_.store(this);
    entry = subscriber;
  }
}

void FileDataNetworkDeviceProvider::unsubscribe(FileDataNetworkDeviceSubscriber* subscriber) {
  if (subscriber == nullptr) return;
  utility::AutoLock guard(mutex_);
  for (const auto& [node, device] : subscriber->addresses_) {
    if (node >= NODES) continue;
    FileDataNetworkDeviceSubscriber*& entry = subscribers_[node][deviceToIndex(device)];
    if (entry == subscriber) entry = nullptr;
  }
  FileDataNetworkDeviceProvider* self = this;
  subscriber->provider_.compare_exchange_strong(self, nullptr);
}

FileDataNetworkDeviceSubscriber* FileDataNetworkDeviceProvider::getSubscriber(uint8_t node, int32_t device) {
  if (node >= NODES) return nullptr;
  utility::AutoLock guard(mutex_);
  return subscribers_[node][deviceToIndex(device)];
}

}  // namespace dev
