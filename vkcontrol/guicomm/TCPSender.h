#pragma once
// guicomm::TCPSender: streams the robot state (package type 16) to every
// client of the primary and secondary ports and their read-only twins about
// ten times a second, and after each state package forwards the queued robot
// messages, oldest first, and the Modbus information to the primary clients.
// A new client first receives the introduction messages (version, safety
// version, controller information; and for primary clients the safety
// packages of the introduction hook).
//
// The state package: int32 total length, uint8 16, then the sub-packages in
// the order 0, 1, 4, 5, 9, 3, 2, 6, 7, 8, 10-16 (each int32 length, uint8
// type, fields), all big-endian. The package is written in place into the
// 2048-byte output buffer; every sub-package has a fixed size, so the whole
// package is at most 1521 bytes, checked before it is sent.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "message/ModbusInfoMessage.h"
#include "utility/Mutex.h"
#include "vkcontrol/guicomm/MultiTCPSender.h"
#include "vkcontrol/runtime/IClientInterfaceMachine.h"

namespace guicomm {

class BidirectionalTCPConnection;

// The configuration values the state stream reports, filled by the
// controller from its configuration.
struct StateStreamConfiguration {
  std::array<double, 6> jointMinimum{};
  std::array<double, 6> jointMaximum{};
  std::array<double, 6> jointMaxSpeed{};
  std::array<double, 6> jointMaxAcceleration{};
  double defaultJointSpeed = 0.0;
  double defaultJointAcceleration = 0.0;
  double defaultToolSpeed = 0.0;
  double defaultToolAcceleration = 0.0;
  double equivalentRadius = 0.0;
  // The robot kinematic model's links.
  std::array<double, 6> dhA{};
  std::array<double, 6> dhD{};
  std::array<double, 6> dhAlpha{};
  std::array<double, 6> dhTheta{};
  uint32_t robotType = 0;
  // The kinematics calibration record, used while the machine gives none
  // (IClientInterfaceMachine::getCalibrationInfo).
  uint32_t calibrationStatus = 0;
  std::array<uint32_t, 6> calibrationChecksums{};
  std::array<uint32_t, 6> secondChecksums{};
  // The elbow configuration and the safety set-up.
  double elbowRadius = 0.0;
  bool euromap67Enabled = false;
  bool operator==(const StateStreamConfiguration&) const = default;
};

// Extra introduction packages for primary clients (the safety tolerance and
// safety set-up packages): each call writes one package into buffer (room
// for 1416 bytes) and returns its length; 0 ends the list.
using IntroductionPackages = std::function<size_t(size_t index, uint8_t* buffer)>;

class TCPSender : public MultiTCPSender {
 public:
  static constexpr int32_t RETRY_BUDGET = 50;
  static constexpr uint32_t RETRY_PAUSE_US = 1000;
  // The stream's period, from one cycle's start to the next (the cycle's
  // own time, its sends and their pauses, is part of it).
  static constexpr uint32_t CYCLE_SLEEP_US = 100000;
  // With more than PACE_BATCH clients a cycle's sends are paced (see
  // MultiTCPSender::setPacing): a pause of PACE_PAUSE_US after every batch,
  // the batch grown with the clients so that the pauses of a cycle (the
  // state package and the messages) stay within PACE_BUDGET_US of the
  // period.
  static constexpr size_t PACE_BATCH = 50;
  static constexpr uint32_t PACE_PAUSE_US = 1000;
  static constexpr uint32_t PACE_BUDGET_US = 30000;

  TCPSender(runtime::IClientInterfaceMachine& machine, const StateStreamConfiguration& configuration,
            IntroductionPackages primaryIntroduction = {});
  ~TCPSender() override;

  void* run() override;
  // Sends the introduction; a client whose introduction fails (socket error
  // or a send that gives up part-way) is closed, not admitted.
  void addClient(BidirectionalTCPConnection* connection) override;
  void removeClient(BidirectionalTCPConnection* connection, bool markDisconnected) override;

  void setConfiguration(const StateStreamConfiguration& configuration);

  // One cycle without the sleep: build and send the state package, the
  // robot messages and the Modbus information, clear the pending flags and
  // admit the pending clients. For tests and the thread body.
  void cycle();
  // Builds the state package into the output buffer; returns its length.
  size_t buildStatePackage();
  const uint8_t* outputBuffer() const { return outputBuffer_; }
  void setCycleSleepUs(uint32_t us) { cycleSleepUs_.store(us); }

 private:
  void admitPendingClients();
  bool sendIntroduction(BidirectionalTCPConnection* connection);
  void sendQueuedMessages(int32_t& retries);
  // Whether a robot message waits to be sent.
  bool hasQueuedMessages();

  runtime::IClientInterfaceMachine& machine_;
  utility::Mutex configurationMutex_{"guicomm::TCPSender::TCPSender(configuration)"};
  StateStreamConfiguration configuration_;
  IntroductionPackages primaryIntroduction_;
  message::ModbusInfoMessage modbusInfo_;
  utility::Mutex pendingMutex_{"guicomm::TCPSender::TCPSender()"};
  std::vector<BidirectionalTCPConnection*> pending_;
  std::atomic<bool> configurationFlag_{false};
  std::atomic<bool> payloadFlag_{false};
  std::atomic<int32_t> energyCounter_{0};
  bool kinematicsCached_ = false;
  StateStreamConfiguration cachedKinematics_;
  runtime::IClientInterfaceMachine::Payload cachedPayload_;
  std::atomic<uint32_t> cycleSleepUs_{CYCLE_SLEEP_US};
};

}  // namespace guicomm
