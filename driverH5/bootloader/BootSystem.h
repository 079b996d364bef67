#pragma once
// Tracks every board taking part in the firmware update and drives it, one
// tick per call of update on the boot loader's update thread: it consumes
// the queued boot records, creates the node of a board's kind on its first
// message, lets every node update its state and bootload where the reboot
// strategy allows, starts the boards in order from node slot 14 down to 0,
// and condenses everything into one overall boot state (Booted when there
// are no nodes).
//
// Start order: slots 14 and 0 start as soon as the strategy allows; any
// other node waits until the node in the slot above it is starting or
// booted; a node below an empty slot waits for the one start delay of the
// system (1000 ticks, 3000 when the node is a cable extender), which every
// waiting visit counts down by one and which is armed again only when a node
// above the start index is prepared, unless its kind needs no delay.
//
// Readers on other threads (the status sender, the device layer) use
// getNode, getNodes, getDevice and getState: the tick publishes the node
// slots at its end with a try-lock (the next tick publishes when a reader
// held the lock); forgetting nodes publishes at once. Everything else runs
// on the update thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "driverH5/bootloader/BootMessages.h"
#include "driverH5/bootloader/BootNode.h"
#include "driverH5/bootloader/BootPauseTable.h"
#include "driverH5/bootloader/IBootDataFile.h"
#include "driverH5/bootloader/IBootTransmitter.h"
#include "driverH5/bootloader/IRebootStrategy.h"
#include "driverH5/dev/ISafetyStopModifier.h"
#include "utility/MessageQueue2.h"
#include "utility/NonCopyable.h"

namespace bootloader {

class BootSystem : public utility::NonCopyable {
 public:
  static constexpr int NODE_SLOTS = 15;
  static constexpr int32_t START_DELAY_TICKS = 1000;
  static constexpr int32_t CABLE_EXTENDER_START_DELAY_TICKS = 3000;
  static constexpr int32_t CABLE_EXTENDER_PCB_TYPE = 29;
  static constexpr double THROTTLE_S = 0.01;

  using StatusQueue = utility::MessageQueue2<BootloadStatusMessage>;
  using AppInfoQueue = utility::MessageQueue2<ApplicationInfo>;

  BootSystem(const BootDataFileList& files, StatusQueue& statusQueue, AppInfoQueue& appInfoQueue,
             IBootTransmitter& transmitter, const BootPauseTable& pauseTable,
             dev::safetymode::ISafetyStopModifier& stopModifier);
  ~BootSystem() override = default;

  void update(IRebootStrategy& strategy);
  int32_t getState() const { return overallState_.load(); }

  // Readers (any thread): the published node slots.
  std::shared_ptr<BootNode> getNode(uint8_t slot) const;
  std::vector<std::shared_ptr<BootNode>> getNodes() const;
  std::shared_ptr<BootDevice> getDevice(uint8_t slot, int32_t deviceId) const;

  // Update thread.
  std::shared_ptr<VersionInfo> findMainAppVersion(uint8_t nodeAddress, int32_t deviceId) const;
  int32_t getDeviceState(uint8_t nodeAddress, int32_t deviceId) const;
  void forgetNodes(bool keepSafetyBoards);
  void requestForgetNodes() { forgetRequest_ = true; }
  void updateDatafiles();
  void clearFiles();
  void requestAppInfoBroadcast();
  std::shared_ptr<BootNode> createNode(uint8_t slot, int32_t pcbType);
  // The node in the slot as the tick sees it (update thread).
  std::shared_ptr<BootNode> getLiveNode(uint8_t slot) const;

  uint32_t getStartIndex() const { return startIndex_; }
  int32_t getStartDelay() const { return startDelay_; }

 private:
  static bool isSafetyBoard(int32_t pcbType) { return pcbType == 8 || pcbType == 9 || pcbType == 11; }
  void dropNodes(bool keepSafetyBoards);
  void processAppInfoMsg();
  void processBootStatusMsg();
  // The node for a record of that slot, created on first use.
  std::shared_ptr<BootNode> nodeFor(uint8_t slot, int32_t pcbType);
  bool startNodesInOrder(IRebootStrategy& strategy);
  void updateOverallState();
  bool publish();
  void publishNow();

  std::array<std::shared_ptr<BootNode>, NODE_SLOTS> slots_{};
  const BootDataFileList& files_;
  StatusQueue& statusQueue_;
  AppInfoQueue& appInfoQueue_;
  const BootPauseTable& pauseTable_;
  dev::safetymode::ISafetyStopModifier& stopModifier_;
  IBootTransmitter& transmitter_;
  std::atomic<int32_t> overallState_{STATE_BOOTED};
  bool forgetRequest_ = false;
  int32_t startDelay_ = 0;
  uint32_t startIndex_ = 0;
  double lastBroadcast_ = 0.0;

  mutable std::mutex readersMutex_;
  std::array<std::shared_ptr<BootNode>, NODE_SLOTS> published_{};
};

}  // namespace bootloader
