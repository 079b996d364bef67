#pragma once
// The single entry point of the firmware update: it keeps the firmware
// folder and the boot data files loaded from it, owns the boot data reader
// (which turns boot messages into queued records) and the boot system (which
// tracks every board and drives its bootloading), and publishes the overall
// boot state and the bootloading progress.
//
// Its faces, all of IBootLoader:
//  - the parser (IParser) through which the data reader hands it the boot
//    messages (types 209 and 245) on the reader's thread;
//  - the status (IBootloaderStatusProvider) that the boot status report and
//    socket, the rebooters and the device layer read on their threads;
//  - the rebooters' operations (IBootLoaderToRebooter);
//  - the link's operations (counts, device states, the firmware folder).
// The interfaces keep the link's and rebooters' names (step, clearNodes,
// clearNodesExceptFpgaTpImmi, getUpdateProgress, getBootError); the boot
// system's names (update, forgetAllNodes, forgetNodesExceptScbTpImmi,
// getProgress, getDeviceState) are the same operations.
//
// The firmware folder is $VK_BINDIR/firmware (VK_BINDIR "/root" when unset);
// its boot data files are the regular files and symbolic links whose
// extension is exactly ".vkb". A folder change (also to the same folder)
// reloads the files on the boot loader's own loader thread
// ("BootDataFileLoader", SCHED_OTHER): reading and checking the files takes
// milliseconds, more than one send cycle. The first tick after the loader
// has finished takes the new list over whole (a try-lock: a tick never waits
// for the loader) and hands the old list back to the loader thread, which
// frees it, so a tick does no file I/O. The constructor loads the first list
// itself, before any tick.
//
// Threads: one tick runs at a time. The link ticks from its send cycle with
// step, which skips the tick when another thread (a rebooter) is ticking, so
// the real-time cycle never waits; update and the forget operations wait
// for a running tick. setFolder may be called on any thread: the tick takes
// the folder with a try-lock and keeps the reload pending while it is busy.
// Readers on other threads see the nodes and devices as the last tick
// published them; the boot state, the counts and the validation are
// published at the end of each tick (and of each forget).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "driverH5/bootloader/BootDataReader.h"
#include "driverH5/bootloader/BootPauseTable.h"
#include "driverH5/bootloader/BootSystem.h"
#include "driverH5/bootloader/IBootLoader.h"
#include "driverH5/bootloader/IBootDataFile.h"
#include "driverH5/dev/ISafetyStopModifier.h"
#include "utility/MessageQueue2.h"
#include "utility/NonCopyable.h"
#include "utility/PThread.h"
#include "utility/Semaphore.h"

namespace bootloader {

class BootLoader : public IBootLoader, public utility::NonCopyable {
 public:
  static constexpr uint32_t QUEUE_SIZE = 250;
  static constexpr const char* DEFAULT_BINDIR = "/root";
  static constexpr const char* FIRMWARE_SUBFOLDER = "/firmware";

  // Sends through the communication control's data sender of the moment.
  BootLoader(lowlevelinterface::ICommunicationControl& communication, const BootPauseTable& pauseTable,
             dev::safetymode::ISafetyStopModifier& stopModifier);
  // Sends through one fixed sender (service tools, tests).
  BootLoader(lowlevelinterface::BasicDataSender& sender, const BootPauseTable& pauseTable,
             dev::safetymode::ISafetyStopModifier& stopModifier);
  ~BootLoader() override;

  // ---- IParser (the data reader's thread) ---------------------------------
  void parse(const lowlevelinterface::RobotDataData& message) override;

  // ---- IBootloaderStatusProvider (any thread) -----------------------------
  int32_t getBootState() override { return bootState_.load(); }
  BootNodeList getBootNodes() override;
  // The node in that slot (its node address); empty for 15 or more.
  std::shared_ptr<IBootNodeData> getBootNode(uint8_t nodeAddress) override;
  // Device id 1, 2, 4 or 8 of the node in that slot; empty otherwise.
  std::shared_ptr<BootDevice> getBootDevice(uint8_t nodeAddress, int32_t deviceId) override;
  double getUpdateProgress() override { return getProgress(); }
  // Bytes sent x 100 / total of the devices that are bootloading; 0 when
  // none is.
  float getProgress();

  // ---- IBootLoaderToRebooter ------------------------------------------------
  void clearNodes() override { forgetAllNodes(); }
  // One tick unless another thread is ticking; the boot state after it.
  int32_t step(IRebootStrategy& strategy) override;
  void clearNodesExceptFpgaTpImmi() override { forgetNodesExceptScbTpImmi(); }

  // ---- IBootLoader (the link) -----------------------------------------------
  std::shared_ptr<IBootNodeData> getNodeByNetworkId(uint8_t networkId) override { return getBootNode(networkId); }
  int32_t getBootError(uint8_t networkId, int32_t deviceId) override { return getDeviceState(networkId, deviceId); }
  void setFolder(const std::string& folder) override;
  void requestClearNodesExceptFpgaTpImmi() override { requestForgetNodes(); }
  size_t countArmNodes() override { return armNodes_.load(); }
  size_t countJointNodes() override { return jointNodes_.load(); }
  size_t countCableExtenderNodes() override { return cableExtenderNodes_.load(); }

  // ---- the boot system's names ----------------------------------------------
  // One tick, waiting for a tick another thread runs.
  void update(IRebootStrategy& strategy);
  void forgetAllNodes();
  // Keeps the nodes of PCB types 8, 9 and 11.
  void forgetNodesExceptScbTpImmi();
  // The next tick drops every node except those of PCB types 8, 9 and 11.
  void requestForgetNodes() { forgetRequested_.store(true); }
  // State of device 2 or 4 of the node; 2 (Error) for a missing node or
  // device or another id.
  int32_t getDeviceState(uint8_t nodeAddress, int32_t deviceId);
  std::shared_ptr<VersionInfo> findMainAppVersion(uint8_t nodeAddress, int32_t deviceId);
  bool allNodesValidated() const { return allValidated_.load(); }

  std::string getFolder();
  // The boot data files the ticks use (read on the ticking thread).
  const BootDataFileList& getFiles() const { return files_; }
  // A folder change whose files no tick has taken over yet.
  bool isReloadPending() const { return reloadRequested_.load() || reloadLoading_.load() || reloadReady_.load(); }
  // True once the loader thread has read the files of the latest folder
  // change (the next tick takes them over).
  bool isReloadReady() const { return reloadReady_.load() && !reloadRequested_.load() && !reloadLoading_.load(); }
  // How long the loader thread took for its last reload, in microseconds:
  // the time the send cycle no longer spends.
  uint64_t getLastReloadUs() const { return lastReloadUs_.load(); }
  BootDataReader& getReader() { return reader_; }

  static bool isJointPcbType(int32_t pcbType);
  static bool isArmPcbType(int32_t pcbType);

 private:
  // The loader thread's body.
  class Loader : public utility::Runnable {
   public:
    explicit Loader(BootLoader& owner) : owner_(owner) {}
    void* run() override;

   private:
    BootLoader& owner_;
  };

  void tick(IRebootStrategy& strategy);
  // Reads the folder's boot data files (file I/O: never on a tick).
  static BootDataFileList loadFiles(const std::string& folder);
  // The loader thread: one requested reload, and freeing retired lists.
  void loadRequested();
  // The tick: takes a finished reload over when the result lock is free.
  void takeReloadIfReady();
  void publishSummary();

  std::mutex folderMutex_;
  std::string folder_;
  BootDataFileList files_;  // ticking thread only
  // The loader's result: the new list while ready, the retired old list
  // after a tick has taken it over (freed by the loader).
  std::mutex resultMutex_;
  BootDataFileList loaded_;
  std::atomic<bool> reloadReady_{false};
  std::atomic<bool> reloadLoading_{false};
  std::atomic<uint64_t> lastReloadUs_{0};
  std::atomic<int32_t> bootState_{STATE_IDLE};
  BootSystem::StatusQueue statusQueue_{QUEUE_SIZE};
  BootSystem::AppInfoQueue appInfoQueue_{QUEUE_SIZE};
  BootDataReader reader_;
  std::atomic<bool> reloadRequested_{false};
  std::atomic<bool> forgetRequested_{false};
  std::unique_ptr<BootSystem> system_;
  std::mutex updateMutex_;
  std::atomic<size_t> armNodes_{0};
  std::atomic<size_t> jointNodes_{0};
  std::atomic<size_t> cableExtenderNodes_{0};
  std::atomic<bool> allValidated_{true};
  // Last: the loader thread starts once everything it uses exists, and the
  // destructor stops it first.
  std::atomic<bool> loaderStop_{false};
  utility::Semaphore loaderWake_{0};
  Loader loader_{*this};
  utility::PThread loaderThread_;
};

// The default firmware folder: $VK_BINDIR ("/root" when unset) + "/firmware".
std::string defaultFirmwareFolder();

}  // namespace bootloader
