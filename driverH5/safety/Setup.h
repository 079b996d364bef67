#pragma once
// safety::Setup: the controller's safety configuration in memory.
//
// It owns everything "safety.conf" defines and the limit sets derived from
// it, loads the file through the reader of its format version, chooses the
// limit set of each safety mode and hands the user part of the configuration
// to whoever asks. Every member is owned by value and rebuilt in place, so
// references handed out by the getters stay valid for the setup's lifetime.
//
// Reload versus the control cycle and the package readers
// --------------------------------------------------------
// The control cycle (500 Hz) reads the limit sets, the tool spheres and the
// planes through references; a reload (loadConfiguration) rewrites them in
// place. The two are kept apart by one mutex, the setup lock:
//   - loadConfiguration() reads the file from disk without the lock, then
//     takes the lock while the readers hand the values over and the derived
//     sets are rebuilt and validated (in-memory work, no waiting on I/O);
//   - the per-cycle entry points updateLimits(), updateActiveLimits() and
//     initActiveLimits() only try the lock: while another thread holds it
//     updateLimits() skips its work for that cycle, and a refused
//     updateActiveLimits() or initActiveLimits() is kept as a pending request
//     that the next cycle to get the lock carries out first (so a safety
//     mode change is never lost);
//   - code of the control cycle that reads the sets over a whole cycle holds
//     a Setup::CycleGuard, which also only tries the lock; when ownsLock() is
//     false the sets are being rebuilt and the cycle must not read them (it
//     keeps last cycle's result or stops, as its own design says);
//   - readers outside the control cycle hold a SetupReadGuard, which waits
//     for the lock: every safety package holds it while it writes itself,
//     the board transmission while it writes one package (not across the
//     bus write), the
//     simulated board through its whole CRC check, and
//     serializeUserConfigParameters() while it collects packages 0 to 7, so
//     what they hand out never mixes two loads. Lock order: the setup lock
//     first, then the serializer's own locks; nothing waits for the setup
//     lock while it holds another lock (the logger aside).
// The lock is re-entrant for the thread that holds it, so a reload made on
// the control thread inside a CycleGuard (the runtime machine re-initialising
// the safety board) proceeds at once.
// The safety API limits have their own short lock, see SafetyAPILimits.h;
// updateLimits() takes their published copy at the start of the cycle.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "driverH5/safety/IConfigurationSerializer.h"
#include "driverH5/safety/ISafetySetter.h"
#include "driverH5/safety/SafetyAPILimits.h"
#include "driverH5/safety/SafetyIOConfiguration.h"
#include "driverH5/safety/SafetyLimits.h"
#include "driverH5/safety/SafetyReaders.h"
#include "driverH5/safety/SafetyTolerances.h"
#include "driverH5/safety/ToolSpheres.h"
#include "driverH5/safety/TriggerPlanes.h"
#include "driverH5/safety/Version.h"
#include "math/Q.h"
#include "utility/Mutex.h"

namespace configuration {
class RobotKinematicModel;
class IJointConf;
}  // namespace configuration

namespace safety {

// Safety modes as the device layer numbers them.
enum SafetyMode : int32_t {
  SAFETY_MODE_NORMAL = 1,
  SAFETY_MODE_REDUCED = 2,
  SAFETY_MODE_PROTECTIVE_STOP = 3,
  SAFETY_MODE_RECOVERY = 4,
  SAFETY_MODE_VALIDATE_JOINT_ID = 10,
  SAFETY_MODE_UNDEFINED_SAFETY_MODE = 11,
  SAFETY_MODE_BRAKE_PIN_FAILURE = 21,
  SAFETY_MODE_SAFETY_PLANES_SAFEGUARD_STOP = 23,
};

// The read side of the setup, used by the safety packages and the checks.
class ISafetyCRC {
 public:
  virtual ~ISafetyCRC() = default;
  virtual uint32_t getSafetyParametersChecksum() const = 0;
  virtual SafetyLimitsH5& getActiveLimits() = 0;
  virtual SafetyLimitsH5& getSafetyLimits(int32_t safetyMode) = 0;
  virtual SafetyAPILimitHolder& getSafetyAPILimitHolder() = 0;
  virtual void resetSafetyAPILimits() = 0;
  virtual void updateActiveLimits(int32_t safetyMode) = 0;
  virtual void updateLimits(int32_t safetyMode) = 0;
  virtual void initActiveLimits(const configuration::IJointConf& joints) = 0;
  virtual bool isEnablingInputsConfigured() const = 0;
  virtual void setEnablingInputsConfigured(bool configured) = 0;
  virtual bool isTeachPendantEnabled() const = 0;
  virtual bool isEuromap67Enabled() const = 0;
  virtual bool getUseTP3PE() const = 0;
  virtual bool getAllowManualHighSpeed() const = 0;
  virtual bool hasSafetyDevices() const = 0;
  virtual uint8_t getNumberOfEnabledSafetyDevices() const = 0;
  // The one-byte safety-API flag: how many clients the safety API bridge
  // admits (0, the default, turns the bridge off).
  virtual uint8_t getSafetyApiFlag() const = 0;
  virtual uint8_t getSafetyDeviceIndex() const = 0;
  virtual uint8_t getSafetyDeviceUuidByte(uint8_t index) const = 0;
  virtual uint32_t getSafetyDeviceChecksum() const = 0;
  virtual bool isProfisafeEnabled() const = 0;
  virtual bool getProfisafeOperationalMode() const = 0;
  virtual const SafetyIOConfiguration& getSafetyIOConfiguration() const = 0;
  virtual const SafetyTolerancesH5& getTolerances() const = 0;
  virtual const TriggerPlanes& getTriggerPlanes() const = 0;
  virtual const TriggerPlanes& getPlanesWithIO() const = 0;
  virtual const SafetyLimitsH5& getNormalModeLimits() const = 0;
  virtual const SafetyLimitsH5& getReducedModeLimits() const = 0;
  virtual bool isMarked() const = 0;
  virtual void mark() = 0;
  virtual bool isSecondMarked() const = 0;
  virtual bool isSafeHomeEnabled() const = 0;
  virtual uint32_t serializeUserConfigParameters(uint8_t* buffer, uint32_t capacity) = 0;
  virtual bool loadConfiguration() = 0;
  virtual const ToolSphereSet& getToolSpheres() const = 0;
  virtual configuration::RobotKinematicModel* getRobotKinematicModel() const = 0;
  virtual const math::Q& getSafeHomePosition() const = 0;
  virtual void setConfigurationSerializer(IConfigurationSerializer* serializer) = 0;
  virtual std::unique_ptr<ISafetyReader> getSafetyReader(const Version& version) const = 0;
  virtual const Version& getVersion() const = 0;
  virtual uint16_t getProfisafeSourceAddress() const = 0;
  virtual uint16_t getProfisafeDestinationAddress() const = 0;
  virtual uint32_t getTeachPendant() const = 0;
  virtual uint32_t getEuromap67() const = 0;
  virtual bool hasSafeHomePosition() const = 0;
  virtual uint8_t getOssdConfiguration() const = 0;

  // Held by readers outside the control cycle while they serialise packages
  // (see SetupReadGuard); blocking. A read face without a lock does nothing.
  virtual void lockForReading() const {}
  virtual void unlockForReading() const {}
};

// Holds the setup lock of a read face for a scope (see the file comment).
// Never used on the control cycle, which only tries the lock.
class SetupReadGuard {
 public:
  explicit SetupReadGuard(const ISafetyCRC& setup) : setup_(setup) { setup_.lockForReading(); }
  ~SetupReadGuard() { setup_.unlockForReading(); }
  SetupReadGuard(const SetupReadGuard&) = delete;
  SetupReadGuard& operator=(const SetupReadGuard&) = delete;

 private:
  const ISafetyCRC& setup_;
};

class Setup : public ISafetyCRC, public ISafetySetter {
 public:
  explicit Setup(configuration::RobotKinematicModel* model);
  ~Setup() override;
  Setup(const Setup&) = delete;
  Setup& operator=(const Setup&) = delete;

  // The folder given on the command line ("-u"/"--dot-vkcontrol"); empty when
  // none was given. Set once at start-up, before the first load.
  static void setConfigurationFolderOption(const std::string& folder);
  static std::string getConfigurationFolderOption();
  // The path of "safety.conf" by the folder rule: command-line folder, else
  // VK_CONFDIR, else "$HOME/.vkcontrol"; empty when none of them is set.
  static std::string findConfigurationFile();

  // Try-lock on the setup lock for code of the control cycle; see above.
  class CycleGuard {
   public:
    explicit CycleGuard(Setup& setup);
    ~CycleGuard();
    CycleGuard(const CycleGuard&) = delete;
    CycleGuard& operator=(const CycleGuard&) = delete;
    bool ownsLock() const { return owns_; }

   private:
    Setup& setup_;
    bool owns_;
  };

  // --- read side ---------------------------------------------------------
  // Read by the client senders' threads while a reload may write it.
  uint32_t getSafetyParametersChecksum() const override {
    return safetyParametersChecksum_.load(std::memory_order_relaxed);
  }
  SafetyLimitsH5& getActiveLimits() override { return activeLimits_; }
  SafetyLimitsH5& getSafetyLimits(int32_t safetyMode) override;
  SafetyAPILimitHolder& getSafetyAPILimitHolder() override { return apiLimitHolder_; }
  void resetSafetyAPILimits() override { apiLimitHolder_.reset(); }
  void updateActiveLimits(int32_t safetyMode) override;
  void updateLimits(int32_t safetyMode) override;
  void initActiveLimits(const configuration::IJointConf& joints) override;
  bool isEnablingInputsConfigured() const override { return enablingInputsConfigured_; }
  void setEnablingInputsConfigured(bool configured) override {
    enablingInputsConfigured_ = configured;
  }
  bool isTeachPendantEnabled() const override { return teachPendantEnabled_; }
  bool isEuromap67Enabled() const override { return euromap67Enabled_; }
  bool getUseTP3PE() const override { return useTP3PE_; }
  bool getAllowManualHighSpeed() const override { return allowManualHighSpeed_; }
  bool hasSafetyDevices() const override { return getNumberOfEnabledSafetyDevices() != 0; }
  uint8_t getNumberOfEnabledSafetyDevices() const override { return numberOfEnabledSafetyDevices_; }
  uint8_t getSafetyApiFlag() const override { return safetyApiFlag_.load(); }
  void setSafetyApiFlag(uint8_t clients) { safetyApiFlag_.store(clients); }
  uint8_t getSafetyDeviceIndex() const override { return safetyDeviceIndex_; }
  uint8_t getSafetyDeviceUuidByte(uint8_t index) const override {
    return index < safetyDeviceUuid_.size() ? safetyDeviceUuid_[index] : 0;
  }
  uint32_t getSafetyDeviceChecksum() const override { return safetyDeviceChecksum_; }
  bool isProfisafeEnabled() const override { return profisafeEnabled_; }
  bool getProfisafeOperationalMode() const override { return profisafeOperationalMode_; }
  const SafetyIOConfiguration& getSafetyIOConfiguration() const override { return ioConfiguration_; }
  const SafetyTolerancesH5& getTolerances() const override { return tolerances_; }
  const TriggerPlanes& getTriggerPlanes() const override { return triggerPlanes_; }
  const TriggerPlanes& getPlanesWithIO() const override { return planesWithIO_; }
  const SafetyLimitsH5& getNormalModeLimits() const override { return normalModeLimitsAsRead_; }
  const SafetyLimitsH5& getReducedModeLimits() const override { return reducedModeLimitsAsRead_; }
  bool isMarked() const override { return marked_; }
  void mark() override { marked_ = true; }
  bool isSecondMarked() const override { return secondMarked_; }
  bool isSafeHomeEnabled() const override;
  // Waits for the setup lock (see the file comment): not for the cycle.
  uint32_t serializeUserConfigParameters(uint8_t* buffer, uint32_t capacity) override;
  bool loadConfiguration() override;
  const ToolSphereSet& getToolSpheres() const override { return toolSpheres_; }
  configuration::RobotKinematicModel* getRobotKinematicModel() const override { return model_; }
  const math::Q& getSafeHomePosition() const override { return safeHomePosition_; }
  void setConfigurationSerializer(IConfigurationSerializer* serializer) override {
    serializer_.store(serializer);
  }
  std::unique_ptr<ISafetyReader> getSafetyReader(const Version& version) const override;
  const Version& getVersion() const override { return version_; }
  uint16_t getProfisafeSourceAddress() const override { return profisafeSourceAddress_; }
  uint16_t getProfisafeDestinationAddress() const override { return profisafeDestinationAddress_; }
  uint32_t getTeachPendant() const override { return teachPendant_; }
  uint32_t getEuromap67() const override { return euromap67_; }
  bool hasSafeHomePosition() const override { return safeHomePositionSet_; }
  uint8_t getOssdConfiguration() const override { return ossdConfiguration_; }
  void lockForReading() const override { enter(); }
  void unlockForReading() const override { leave(); }

  // Loads "safety.conf" from an explicit path (loadConfiguration() finds the
  // path by the folder rule).
  bool loadConfigurationFile(const std::string& path);
  // The result of the last load.
  bool isValid() const { return valid_.load(); }
  // Whether the user confirmed the safety parameters of the current load;
  // false after each load.
  bool isConfirmed() const { return confirmed_.load(); }
  void confirmUserParameters() { confirmed_.store(true); }

  // The limit sets after tolerances and the recovery set.
  const SafetyLimitsH5& getNormalModeLimitsWithTolerances() const { return normalModeLimits_; }
  const SafetyLimitsH5& getReducedModeLimitsWithTolerances() const { return reducedModeLimits_; }
  const SafetyLimitsH5& getRecoveryModeLimits() const { return recoveryModeLimits_; }

  // Names other components use for the same operations.
  bool reload() { return loadConfiguration(); }
  bool reloadSafetyConfiguration() { return loadConfiguration(); }
  void setTransmitter(IConfigurationSerializer* serializer) { setConfigurationSerializer(serializer); }
  void resetSafetyApiState() { resetSafetyAPILimits(); }
  SafetyAPILimitHolder* getSafetyAPILimits() { return &apiLimitHolder_; }
  void applySimulationLimits(const configuration::IJointConf& joints) { initActiveLimits(joints); }
  SafetyLimitsH5& limits() { return getActiveLimits(); }

  // --- write side (ISafetySetter) ----------------------------------------
  void setTeachPendantEnabled(bool enabled) override { teachPendantEnabled_ = enabled; }
  void setTeachPendant(uint32_t value) override { teachPendant_ = value; }
  void setEuromap67(uint32_t value) override { euromap67_ = value; }
  void setEuromap67Enabled(bool enabled) override { euromap67Enabled_ = enabled; }
  void setSafetyIOConfiguration(const SafetyIOConfiguration* io) override;
  void setTriggerPlanes(const RawTriggerPlanes* planes) override;
  void setPlanesWithIO(const RawTriggerPlanes* planes) override;
  void setNormalModeLimits(const RawSafetyLimitsH5* limits) override;
  void setReducedModeLimits(const RawSafetyLimitsH5* limits) override;
  void setToolSpheres(const ToolSphereRecord* record) override;
  void setSafeHomePosition(const math::Q* position) override;
  void setUseTP3PE(bool use) override { useTP3PE_ = use; }
  void setAllowManualHighSpeed(bool allow) override { allowManualHighSpeed_ = allow; }
  void setOssdConfiguration(uint8_t index, bool value) override;
  void setProfisafeEnabled(bool enabled) override { profisafeEnabled_ = enabled; }
  void setProfisafeSourceAddress(uint16_t address) override { profisafeSourceAddress_ = address; }
  void setProfisafeDestinationAddress(uint16_t address) override {
    profisafeDestinationAddress_ = address;
  }
  void setProfisafeOperationalMode(bool mode) override { profisafeOperationalMode_ = mode; }
  void setSafeHomeEnabled(bool enabled) override { safeHomeEnabled_ = enabled; }
  void setNumberOfEnabledSafetyDevices(uint8_t count) override {
    numberOfEnabledSafetyDevices_ = count;
  }
  void setSafetyDevice(uint8_t index, const uint8_t* uuid16, uint32_t checksum) override;

 private:
  // Setup lock, re-entrant for its holder (see the file comment).
  bool tryEnter() const;
  void enter() const;
  void leave() const;
  // Carries out an updateActiveLimits() or initActiveLimits() that was
  // refused the lock (lock held).
  void applyPendingRequest();
  void switchActiveLimits(int32_t safetyMode);
  void initActiveLimitsLocked(const configuration::IJointConf& joints);

  // Which set applies in a mode; logs for a mode outside the table.
  SafetyLimitsH5& chooseLimits(int32_t safetyMode);
  bool loadLocked(ConfigReader* file, const std::string& error);
  bool fail();

  bool marked_ = false;
  bool secondMarked_ = false;
  std::atomic<uint32_t> safetyParametersChecksum_{0};
  Version version_;
  bool enablingInputsConfigured_ = false;
  bool teachPendantEnabled_ = true;
  bool euromap67Enabled_ = true;
  bool useTP3PE_ = true;
  bool allowManualHighSpeed_ = true;
  SafetyIOConfiguration ioConfiguration_;
  SafetyAPILimitHolder apiLimitHolder_;
  configuration::RobotKinematicModel* model_;
  TriggerPlanes triggerPlanes_;
  TriggerPlanes planesWithIO_;
  SafetyLimitsH5 normalModeLimits_;
  SafetyLimitsH5 reducedModeLimits_;
  SafetyLimitsH5 recoveryModeLimits_;
  SafetyLimitsH5 normalModeLimitsAsRead_;
  SafetyLimitsH5 reducedModeLimitsAsRead_;
  SafetyLimitsH5 activeLimits_;
  ToolSphereSet toolSpheres_;
  SafetyTolerancesH5 tolerances_;
  std::atomic<IConfigurationSerializer*> serializer_{nullptr};
  math::Q safeHomePosition_;
  bool safeHomePositionSet_ = false;
  bool safeHomeEnabled_ = false;
  uint32_t teachPendant_ = 0;
  uint32_t euromap67_ = 0;
  uint8_t ossdConfiguration_ = 0;
  bool profisafeEnabled_ = false;
  uint16_t profisafeSourceAddress_ = 0;
  uint16_t profisafeDestinationAddress_ = 0;
  bool profisafeOperationalMode_ = false;
  uint8_t numberOfEnabledSafetyDevices_ = 0;
  // Read by the safety API bridge's server thread.
  std::atomic<uint8_t> safetyApiFlag_{0};
  uint8_t safetyDeviceIndex_ = 0;
  uint32_t safetyDeviceChecksum_ = 0;
  std::array<uint8_t, 16> safetyDeviceUuid_{};

  std::atomic<bool> valid_{false};
  std::atomic<bool> confirmed_{false};
  utility::Mutex loadMutex_{"Setup::Setup(RobotKinematicModel*) load"};
  mutable utility::Mutex lock_{"Setup::Setup(RobotKinematicModel*)"};
  mutable std::atomic<std::thread::id> lockOwner_{};
  mutable unsigned lockDepth_ = 0;  // touched only by the owner
  // A request of the control cycle that could not get the lock: none, a
  // safety mode for updateActiveLimits(), or a joint configuration for
  // initActiveLimits(). Only the latest one is kept.
  enum PendingKind : int { PENDING_NONE = 0, PENDING_MODE = 1, PENDING_JOINTS = 2 };
  std::atomic<int> pendingKind_{PENDING_NONE};
  std::atomic<int32_t> pendingMode_{0};
  std::atomic<const configuration::IJointConf*> pendingJoints_{nullptr};
};

}  // namespace safety
