#pragma once
// Board file data: the small files some boards keep for the controller (the
// kinematic calibration and serial number on every joint, the force/torque
// compensation on the wrist joint, bootloader certificates on board devices)
// travel as bus messages of type 195 (file data, one part of a file, either
// direction) and 196 (the board's acknowledgement of a part written to it).
//
// Payload of both: byte 0 (0 from the controller, not read on receipt), byte
// 1 file type, byte 2 version, byte 3 status, bytes 4-7 part number
// (little-endian), then the part's content (file data only).
//
// Distribution has two stages. dev::FileDataProvider (a process singleton)
// takes both message types from the board-message distribution and hands
// each message to the one subscriber of its file type, with the message's
// read position at payload byte 2 (the version byte). A
// dev::FileDataNetworkDeviceProvider is such a subscriber for one file type
// that hands the message on again by its source (node, device).
//
// Lock order: the file-data provider's lock, then a network-device
// provider's lock. Subscribers' parseData/parseACK run with those locks held
// and must not (un)subscribe.
//
// Unsubscribing empties only the entries that still hold that subscriber; a
// subscriber displaced from one entry stays attached while it holds another,
// so that its destructor still leaves the entries it holds.

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "driverH5/lowlevelinterface/DataDataProvider.h"
#include "driverH5/lowlevelinterface/Serdes.h"
#include "utility/Mutex.h"
#include "utility/SingletonHolder.h"

namespace shared {
namespace filetype {

enum FileType_t : uint8_t {
  RobotKinematicCalibrationV0 = 0,
  ForceTorqueCompensation = 1,
  ProductSerialNumber = 2,
  BootloaderCertificate = 3,
};

// "RobotKinematicCalibrationV0", "ForceTorqueCompensation",
// "ProductSerialNumber", "BootloaderCertificate", else "Unknown".
const char* toString(int fileType);

}  // namespace filetype
}  // namespace shared

namespace dev {

// Message types and the download request (special command 76: file type,
// version, part number, one byte each).
constexpr uint8_t FILE_DATA_MESSAGE_TYPE = 195;
constexpr uint8_t FILE_ACK_MESSAGE_TYPE = 196;
constexpr uint8_t FILE_DOWNLOAD_REQUEST_COMMAND = 76;
// Bytes of the file message header in the payload (before a part's content).
constexpr uint32_t FILE_MESSAGE_HEADER_SIZE = 8;

// Status of a file-data message from a board.
constexpr uint8_t FILE_STATUS_INVALID = 1;
constexpr uint8_t FILE_STATUS_PART = 2;
constexpr uint8_t FILE_STATUS_NO_FILE = 3;
// Status of an acknowledgement.
constexpr uint8_t FILE_ACK_NEXT = 0;
constexpr uint8_t FILE_ACK_RESTART = 1;
constexpr uint8_t FILE_ACK_COMPLETE = 2;

class FileDataProvider;
class FileDataNetworkDeviceProvider;

// Receives the file messages of one or more file types.
class FileDataSubscriber {
 public:
  explicit FileDataSubscriber(shared::filetype::FileType_t fileType);
  explicit FileDataSubscriber(std::vector<shared::filetype::FileType_t> fileTypes);
  // Leaves its provider. Should it still be attached afterwards it writes
  // " ~FileDataSubscriber() handling <types> called exit(-1)" to standard
  // error and ends the process with -1.
  virtual ~FileDataSubscriber();
  FileDataSubscriber(const FileDataSubscriber&) = delete;
  FileDataSubscriber& operator=(const FileDataSubscriber&) = delete;

  // The message's position stands at payload byte 2 (version).
  virtual void parseData(FileDataProvider& provider, lowlevelinterface::serdes::Message& message) = 0;
  virtual void parseACK(FileDataProvider& provider, lowlevelinterface::serdes::Message& message) = 0;

  const std::vector<shared::filetype::FileType_t>& getFileTypes() const { return fileTypes_; }
  FileDataProvider* getProvider() const { return provider_.load(); }

 private:
  friend class FileDataProvider;
  std::atomic<FileDataProvider*> provider_{nullptr};
  std::vector<shared::filetype::FileType_t> fileTypes_;
};

class FileDataProvider : public datadatareader::IDataDataSubscriber,
                         public utility::SingletonHolder<FileDataProvider> {
 public:
  static constexpr int ENTRIES = 256;

  FileDataProvider();
  // Leaves the board-message distribution and detaches every subscriber.
  ~FileDataProvider() override;

  // Messages of type 195 and 196 from the board-message distribution.
  void parse(lowlevelinterface::serdes::Package& package) override;
  // The same for one message (position at payload byte 0).
  virtual void parse(lowlevelinterface::serdes::Message& message);
  virtual void subscribe(FileDataSubscriber& subscriber);
  // Null is ignored.
  virtual void unsubscribe(FileDataSubscriber* subscriber);

  FileDataSubscriber* getSubscriber(int fileType);

 private:
  bool holdsAnyEntry(const FileDataSubscriber* subscriber) const;  // lock held

  utility::Mutex mutex_;
  FileDataSubscriber* subscribers_[ENTRIES] = {};
};

// Receives the file messages of one file type from given board devices.
class FileDataNetworkDeviceSubscriber {
 public:
  using Address = std::pair<uint8_t, int32_t>;  // (node, device)

  FileDataNetworkDeviceSubscriber(uint8_t node, int32_t device);
  explicit FileDataNetworkDeviceSubscriber(std::vector<Address>&& addresses);
  // Leaves its provider; exits with -1 (standard error line listing
  // "dev: <device> node: <node>") should it still be attached.
  virtual ~FileDataNetworkDeviceSubscriber();
  FileDataNetworkDeviceSubscriber(const FileDataNetworkDeviceSubscriber&) = delete;
  FileDataNetworkDeviceSubscriber& operator=(const FileDataNetworkDeviceSubscriber&) = delete;

  virtual void parseData(FileDataNetworkDeviceProvider& provider, lowlevelinterface::serdes::Message& message) = 0;
  virtual void parseACK(FileDataNetworkDeviceProvider& provider, lowlevelinterface::serdes::Message& message) = 0;

  const std::vector<Address>& getAddresses() const { return addresses_; }
  FileDataNetworkDeviceProvider* getProvider() const { return provider_.load(); }

 private:
  friend class FileDataNetworkDeviceProvider;
  std::atomic<FileDataNetworkDeviceProvider*> provider_{nullptr};
  std::vector<Address> addresses_;
};

// A file-data subscriber for one file type that hands messages on by their
// source (node = low nibble, device = high nibble).
class FileDataNetworkDeviceProvider : public FileDataSubscriber {
 public:
  static constexpr int NODES = 16;
  static constexpr int DEVICES = 4;

  explicit FileDataNetworkDeviceProvider(shared::filetype::FileType_t fileType);
  ~FileDataNetworkDeviceProvider() override;

  void parseData(FileDataProvider& provider, lowlevelinterface::serdes::Message& message) override;
  void parseACK(FileDataProvider& provider, lowlevelinterface::serdes::Message& message) override;
  virtual void subscribe(FileDataNetworkDeviceSubscriber* subscriber);
  // Null is ignored.
  virtual void unsubscribe(FileDataNetworkDeviceSubscriber* subscriber);

  shared::filetype::FileType_t getFileType() const { return fileType_; }
  FileDataNetworkDeviceSubscriber* getSubscriber(uint8_t node, int32_t device);

  // Device 1 -> 0, 2 -> 1, 4 -> 2; any other logs an error and gives 0.
  static int deviceToIndex(int32_t device);

 private:
  void forward(bool data, lowlevelinterface::serdes::Message& message);
  bool holdsAnyEntry(const FileDataNetworkDeviceSubscriber* subscriber) const;  // lock held

  shared::filetype::FileType_t fileType_;
  utility::Mutex mutex_;
  FileDataNetworkDeviceSubscriber* subscribers_[NODES][DEVICES] = {};
};

}  // namespace dev
