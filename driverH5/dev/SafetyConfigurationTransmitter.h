#pragma once
// Transmission of the safety configuration to the safety control board.
//
// Each of the twelve safety parameter packages goes to the board as one bus
// message (from device 8 node 0 to device 6 node 0) and is checked against
// the board's reply: the board echoes a user or robot package it accepted,
// padded to whole words, and answers package 11 with 12 bytes whose bytes 2
// to 5 are the CRC it computed. A transmission succeeds only when every
// package was answered correctly, in package order; it stops at the first
// package that was not.
//
// Threads: transmit() runs on its caller's thread (the board rebooter) and
// waits for each reply on a semaphore; parse() runs on the board-message
// reader thread and posts it. A part's message, reply state and semaphore
// are guarded by the part's lock, which transmit() releases before it sends
// and waits. A package is written under the safety setup's read guard (a
// reload may run on another thread), which is taken before the part's lock
// (the setup lock comes first in the lock order, see safety/Setup.h) and
// released before the bus write, so a stalled write never holds up a reload
// or the control cycle.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "driverH5/lowlevelinterface/DataChannel.h"
#include "driverH5/lowlevelinterface/DataDataProvider.h"
#include "driverH5/lowlevelinterface/RobotDataData.h"
#include "driverH5/safety/IConfigurationSerializer.h"
#include "driverH5/safety/safetypackages/ISafetyPackage.h"
#include "utility/Mutex.h"
#include "utility/NonCopyable.h"
#include "utility/Semaphore.h"
#include "utility/SingletonHolder.h"

namespace configuration {
class IConfigConf;
class IDhConf;
class IGeometryConf;
class IJointConf;
class ILinkConf;
}  // namespace configuration

namespace safety {
class ISafetyCRC;
}

namespace dev {
namespace safetyconfiguration {

// Bus addresses of the exchange.
constexpr uint8_t kControllerDevice = 8;
constexpr uint8_t kControllerNode = 0;
constexpr uint8_t kSafetyBoardDevice = 6;
constexpr uint8_t kSafetyBoardNode = 0;
// Message type of package 11 and the length of the board's answer to it.
constexpr int kChecksumMessageType = 191;
constexpr uint32_t kChecksumReplyLength = 12;

// One package and its exchange with the board.
class SafetyConfigurationPart : public datadatareader::IDataDataSubscriber,
                                public utility::NonCopyable {
 public:
  static constexpr uint32_t DEFAULT_REPLY_TIMEOUT_US = 500000;

  // Takes the package. For type 191 the CRC from the board starts as the
  // user checksum that the package carries. With a setup, transmit() holds
  // its read guard while it writes the message (not while it sends), so the payload
  // that getPayloadForPackage() hands out is never rewritten while the setup
  // serialises its user configuration.
  SafetyConfigurationPart(int messageType,
                          std::unique_ptr<safety::safetypackages::ISafetyPackage> package,
                          const safety::ISafetyCRC* setup = nullptr);
  // Unsubscribes from the provider first.
  ~SafetyConfigurationPart() override;

  // A board message of this part's type (reader thread).
  void parse(lowlevelinterface::serdes::Package& package) override;
  // Sends the package and waits at most the reply time-out for the reply;
  // the result is read through isReplyValid().
  virtual void transmit(lowlevelinterface::BasicDataSender& sender);

  bool isReplyValid() const;
  const safety::safetypackages::ISafetyPackage& getPackage() const { return *package_; }
  int getMessageType() const { return messageType_; }
  // The payload of the last message sent and its length. The bytes stay
  // valid until the next transmit() of this part.
  const uint8_t* getPayload() const { return message_.getData(); }
  uint32_t getPayloadLength() const;
  uint32_t getCrcFromScb() const;

  // Tests shorten the wait.
  void setReplyTimeoutUs(uint32_t timeoutUs) { replyTimeoutUs_.store(timeoutUs); }
  uint32_t getReplyTimeoutUs() const { return replyTimeoutUs_.load(); }

 private:
  // Compares the reply with the sent payload (lock held).
  bool validatePackage(uint32_t receivedLength);

  mutable utility::Mutex lock_;
  lowlevelinterface::RobotDataData message_;   // the last message sent
  lowlevelinterface::RobotDataData received_;  // the last reply
  uint32_t crcFromScb_ = 0;
  bool replyValid_ = false;
  std::atomic<uint32_t> replyTimeoutUs_{DEFAULT_REPLY_TIMEOUT_US};
  std::unique_ptr<utility::Semaphore> semaphore_;
  const int messageType_;
  std::unique_ptr<safety::safetypackages::ISafetyPackage> package_;
  const safety::ISafetyCRC* setup_;  // not owned; may be null
};

class SafetyConfigurationTransmitter : public safety::IConfigurationSerializer {
 public:
  // Neither is owned; the provider may be null (nothing is subscribed then).
  SafetyConfigurationTransmitter(lowlevelinterface::BasicDataSender* sender,
                                 datadatareader::DataDataProvider* provider);
  // Unsubscribes and deletes every part.
  ~SafetyConfigurationTransmitter() override;
  SafetyConfigurationTransmitter(const SafetyConfigurationTransmitter&) = delete;
  SafetyConfigurationTransmitter& operator=(const SafetyConfigurationTransmitter&) = delete;

  // The package as sent, header included, when its last transmission was
  // echoed correctly; else null with size 0. Asking for a number without a
  // part leaves an empty entry, which transmit() skips.
  const uint8_t* getPayloadForPackage(int packageId, unsigned& size) override;
  // Sends the parts in ascending package number; false at the first one
  // whose reply is not valid (later ones are not sent).
  virtual bool transmit();

  // Stores the part under its package number (replacing an existing one)
  // and subscribes it with the provider.
  void addPart(std::unique_ptr<SafetyConfigurationPart> part);
  bool isTransmitted() const { return transmitted_.load(); }
  // The CRC reported for package 11, or 0 without that part.
  uint32_t getCrcFromScb() const;
  SafetyConfigurationPart* getPart(int packageId) const;
  // Takes every part off the provider, or puts them back (used while a
  // replacement transmitter is built, so that the two never compete for the
  // message types).
  void unsubscribeParts();
  void subscribeParts();

 private:
  lowlevelinterface::BasicDataSender* sender_;
  datadatareader::DataDataProvider* provider_;
  // Guards the map itself (not the parts); never held while a part waits.
  mutable utility::Mutex partsLock_;
  std::map<int, std::unique_ptr<SafetyConfigurationPart>> parts_;
  std::atomic<bool> transmitted_{false};
};

// The process's one transmitter, built by the low-level interface.
class SafetyParameterFactory : public utility::SingletonHolder<SafetyParameterFactory> {
 public:
  SafetyParameterFactory();
  int onCreated() override { return 0; }
  ~SafetyParameterFactory() override;

  // Builds a new transmitter for the twelve packages on these sources,
  // registers it with the setup when it replaces an earlier one (so that the
  // setup never keeps a deleted one), and then deletes the earlier one.
  // Throws what building throws; the earlier transmitter then stays.
  void injectDependencies(lowlevelinterface::BasicDataSender* sender,
                          const configuration::IConfigConf& config,
                          const configuration::IDhConf& dh,
                          const configuration::IGeometryConf& geometry,
                          const configuration::IJointConf& joints,
                          const configuration::ILinkConf& link, uint8_t robotTypeByte,
                          safety::ISafetyCRC& setup);
  // Null before the first injectDependencies().
  SafetyConfigurationTransmitter* getTransmitter() const;

 private:
  mutable utility::Mutex lock_;
  std::unique_ptr<SafetyConfigurationTransmitter> transmitter_;
};

}  // namespace safetyconfiguration
}  // namespace dev
