#include "driverH5/safety/Setup.h"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "utility/Log.h"
#include "vkcontrol/configuration/ConfigReader.h"
#include "vkcontrol/configuration/IJointConf.h"

namespace safety {

namespace {

utility::Mutex& folderMutex() {
  static utility::Mutex mutex("Setup folder option");
  return mutex;
}

std::string& folderOption() {
  static std::string folder;
  return folder;
}

}  // namespace

void Setup::setConfigurationFolderOption(const std::string& folder) {
  utility::AutoLock lock(folderMutex());
  folderOption() = folder;
}

std::string Setup::getConfigurationFolderOption() {
  utility::AutoLock lock(folderMutex());
  return folderOption();
}

std::string Setup::findConfigurationFile() {
  std::string folder = getConfigurationFolderOption();
  if (folder.empty()) {
    if (const char* conf = std::getenv("VK_CONFDIR")) {
      folder = conf;
    } else if (const char* home = std::getenv("HOME")) {
      folder = std::string(home) + "/.vkcontrol";
    } else {
      return std::string();
    }
  }
  return folder + "/safety.conf";
}

// ---------------------------------------------------------------------------

Setup::Setup(configuration::RobotKinematicModel* model)
    : model_(model),
      triggerPlanes_("TriggerPlanes"),
      planesWithIO_("SafetyPlanesWithIO"),
      normalModeLimits_("NormalModeSafetyLimits", &apiLimitHolder_, true),
      reducedModeLimits_("ReducedModeSafetyLimits", &apiLimitHolder_, true),
      recoveryModeLimits_(SafetyLimitsH5::makeRecoveryModeLimits(&apiLimitHolder_)),
      normalModeLimitsAsRead_("NormalModeSafetyLimits", &apiLimitHolder_, true),
      reducedModeLimitsAsRead_("ReducedModeSafetyLimits", &apiLimitHolder_, true),
      activeLimits_("ActiveLimits", &apiLimitHolder_, true),
      toolSpheres_("WorkpieceConfiguration") {
  for (SafetyLimitsH5* set :
       {&recoveryModeLimits_, &normalModeLimitsAsRead_, &reducedModeLimitsAsRead_}) {
    set->setMaxSafetyApiStoppingDistance(2.0f * static_cast<float>(set->getMaxStoppingDistance()));
  }
  apiLimitHolder_.setTolerances(&tolerances_);
}

Setup::~Setup() = default;

// --- setup lock ---------------------------------------------------------------

bool Setup::tryEnter() const {
  const std::thread::id me = std::this_thread::get_id();
  if (lockOwner_.load(std::memory_order_acquire) == me) {
    ++lockDepth_;
    return true;
  }
  if (pthread_mutex_trylock(lock_.getNativeHandle()) != 0) return false;
  lockOwner_.store(me, std::memory_order_release);
  lockDepth_ = 1;
  return true;
}

void Setup::enter() const {
  const std::thread::id me = std::this_thread::get_id();
  if (lockOwner_.load(std::memory_order_acquire) == me) {
    ++lockDepth_;
    return;
  }
  lock_.lock();
  lockOwner_.store(me, std::memory_order_release);
  lockDepth_ = 1;
}

void Setup::leave() const {
  if (--lockDepth_ == 0) {
    lockOwner_.store(std::thread::id(), std::memory_order_release);
    lock_.unlock();
  }
}

Setup::CycleGuard::CycleGuard(Setup& setup) : setup_(setup), owns_(setup.tryEnter()) {}

Setup::CycleGuard::~CycleGuard() {
  if (owns_) setup_.leave();
}

// --- limit sets by safety mode -----------------------------------------------------

SafetyLimitsH5& Setup::chooseLimits(int32_t mode) {
  switch (mode) {
    case 1: return normalModeLimits_;
    case 2: return reducedModeLimits_;
    case 4:
    case 10: return recoveryModeLimits_;
    case 3: case 5: case 6: case 7: case 8: case 9:
    case 12: case 13: case 14: case 15: case 16: case 17: case 18: case 19: case 20:
    case 22: case 23:
      return activeLimits_;
    default:
      utility::log(utility::LOG_ERROR, "%s - Safety mode unknown ( %d ), returning active limits",
                   "getSafetyLimits", static_cast<int>(mode));
      return activeLimits_;
  }
}

SafetyLimitsH5& Setup::getSafetyLimits(int32_t safetyMode) { return chooseLimits(safetyMode); }

void Setup::updateActiveLimits(int32_t mode) {
  CycleGuard guard(*this);
  if (!guard.ownsLock()) {
    // Another thread is rebuilding or serialising the sets: the switch is
    // made by the next cycle that gets the lock.
    pendingMode_.store(mode);
    pendingKind_.store(PENDING_MODE);
    return;
  }
  pendingKind_.store(PENDING_NONE);
  switchActiveLimits(mode);
}

void Setup::switchActiveLimits(int32_t mode) {
  const SafetyLimitsH5* source = nullptr;
  switch (mode) {
    case 1: source = &normalModeLimits_; break;
    case 2: source = &reducedModeLimits_; break;
    case 4:
    case 10: source = &recoveryModeLimits_; break;
    default:
      utility::log(utility::LOG_ERROR,
                   "updateActiveLimits - Safety mode unknown ( %d ), setting to RECOVERY",
                   static_cast<int>(mode));
      source = &recoveryModeLimits_;
      break;
  }
  activeLimits_.copyLimitsFrom(*source);
}

void Setup::applyPendingRequest() {
  switch (pendingKind_.exchange(PENDING_NONE)) {
    case PENDING_MODE:
      switchActiveLimits(pendingMode_.load());
      break;
    case PENDING_JOINTS:
      if (const configuration::IJointConf* joints = pendingJoints_.load()) {
        initActiveLimitsLocked(*joints);
      }
      break;
    default:
      break;
  }
}

void Setup::updateLimits(int32_t mode) {
  apiLimitHolder_.latchForCycle();
  CycleGuard guard(*this);
  if (!guard.ownsLock()) return;
  applyPendingRequest();
  normalModeLimits_.update();
  reducedModeLimits_.update();
  if (activeLimits_.getUpdateEachCycle()) activeLimits_.update();

  // The chosen set may be the active set itself: take its values first
  // (plain values only, so the cycle allocates nothing).
  const SafetyLimitsH5& chosen = chooseLimits(mode);
  const double momentum = chosen.getMaxMomentum();
  const double tcpSpeed = chosen.getMaxTcpSpeed();
  const std::array<double, 6> jointSpeeds = chosen.getMaxJointSpeed();
  const float elbowSpeed = static_cast<float>(chosen.getMaxElbowSpeed());
  const double stoppingTime = chosen.getMaxStoppingTime();
  const double stoppingDistance = chosen.getMaxStoppingDistance();
  const float apiStoppingDistance = static_cast<float>(chosen.getMaxSafetyApiStoppingDistance());
  const int32_t type = chosen.getLimitSetType();
  const bool updateEachCycle = chosen.getUpdateEachCycle();

  activeLimits_.setMaxMomentum(momentum);
  // The chosen set's tool speed limit is in force at once, as its joint
  // speeds and momentum are: the scale, not the limit, makes the descent.
  activeLimits_.takeMaxTcpSpeed(tcpSpeed);
  activeLimits_.setMaxJointSpeed(jointSpeeds);
  activeLimits_.maxElbowSpeed = elbowSpeed;
  activeLimits_.setMaxStoppingTime(stoppingTime);
  activeLimits_.setMaxStoppingDistance(stoppingDistance);
  activeLimits_.setMaxSafetyApiStoppingDistance(apiStoppingDistance);
  activeLimits_.setLimitSetType(type);
  activeLimits_.setUpdateEachCycle(updateEachCycle);
}

void Setup::initActiveLimits(const configuration::IJointConf& joints) {
  CycleGuard guard(*this);
  if (!guard.ownsLock()) {
    pendingJoints_.store(&joints);
    pendingKind_.store(PENDING_JOINTS);
    return;
  }
  pendingKind_.store(PENDING_NONE);
  initActiveLimitsLocked(joints);
}

void Setup::initActiveLimitsLocked(const configuration::IJointConf& joints) {
  activeLimits_.setMaxMomentum(25.0);
  activeLimits_.setMaxTcpSpeed(1.5);
  std::array<double, 6> speeds = activeLimits_.getMaxJointSpeed();
  for (int j = 0; j < 6; ++j) {
    if (const JointParameters* joint = joints.getJoint(j)) speeds[j] = joint->v_max;
  }
  activeLimits_.setMaxJointSpeed(speeds);
  activeLimits_.maxElbowSpeed = static_cast<float>(normalModeLimits_.getMaxElbowSpeed());
  activeLimits_.setMaxStoppingTime(normalModeLimits_.getMaxStoppingTime());
  activeLimits_.setMaxStoppingDistance(normalModeLimits_.getMaxStoppingDistance());
}

bool Setup::isSafeHomeEnabled() const {
  return safeHomeEnabled_ || ioConfiguration_.isSafeHomeOutputConfigured();
}

// --- loading ----------------------------------------------------------------------------

std::unique_ptr<ISafetyReader> Setup::getSafetyReader(const Version& version) const {
  if (version.getMajor() == 5) {
    switch (version.getMinor()) {
      case 0: return std::make_unique<SafetyReader5x0>();
      case 2: return std::make_unique<SafetyReader5x2>();
      case 3: return std::make_unique<SafetyReader5x3>();
      case 4: return std::make_unique<SafetyReader5x4>();
      case 5: return std::make_unique<SafetyReader5x5>();
      case 6: return std::make_unique<SafetyReader5x6>();
      case 7: return std::make_unique<SafetyReader5x7>();
      case 8: return std::make_unique<SafetyReader5x8>();
      case 9: return std::make_unique<SafetyReader5x9>();
      case 10: return std::make_unique<SafetyReader5x10>();
      case 11: return std::make_unique<SafetyReader5x11>();
      default: break;
    }
  } else if (version.getMajor() == 200 && version.getMinor() == 0) {
    return std::make_unique<SafetyReader200x0>();
  }
  utility::log(utility::LOG_ERROR, "Setup::%s Safety version not in scope, version %d.%d",
               "getSafetyReader", static_cast<int>(version.getMajor()),
               static_cast<int>(version.getMinor()));
  return nullptr;
}

bool Setup::loadConfiguration() {
  const std::string path = findConfigurationFile();
  if (path.empty()) {
    // Without a folder there is no file to read; never fall back to a path
    // relative to the file system root.
    utility::log(utility::LOG_ERROR,
                 "Setup::%s No configuration folder: neither the folder option, VK_CONFDIR nor "
                 "HOME is set",
                 "loadConfiguration");
    utility::AutoLock serialise(loadMutex_);
    bool ok = false;
    {
      const SetupReadGuard locked(*this);
      safeHomePositionSet_ = false;
      ok = fail();
    }
    valid_.store(ok);
    confirmed_.store(false);
    return ok;
  }
  return loadConfigurationFile(path);
}

bool Setup::loadConfigurationFile(const std::string& path) {
  utility::AutoLock serialise(loadMutex_);
  // The file is read from disk before the setup lock is taken, so the
  // control cycle never waits for the disk.
  std::unique_ptr<ConfigReader> file;
  std::string error;
  try {
    file = std::make_unique<ConfigReader>(path, false);
  } catch (const std::exception& e) {
    error = e.what();
  }
  bool ok = false;
  {
    const SetupReadGuard locked(*this);  // released also if the rebuild throws
    ok = loadLocked(file.get(), error);
  }
  valid_.store(ok);
  confirmed_.store(false);
  return ok;
}

bool Setup::loadLocked(ConfigReader* file, const std::string& error) {
  safeHomePositionSet_ = false;
  try {
    if (file == nullptr) throw std::runtime_error(error);
    const uint32_t major = file->getUnsigned("Checksum", "majorVersion", 1);
    const uint32_t minor = file->getUnsigned("Checksum", "minorVersion", 0);
    const uint32_t checksum = file->getUnsigned("Checksum", "safetyParameters", 0);
    version_ = Version(major, minor);
    safetyParametersChecksum_.store(checksum, std::memory_order_relaxed);
    utility::log(utility::LOG_INFO, "Safety Version %d:%d", static_cast<int>(version_.getMajor()),
                 static_cast<int>(version_.getMinor()));
    if (std::unique_ptr<ISafetyReader> reader = getSafetyReader(version_)) {
      reader->read(this, file);
    }
  } catch (const std::exception& e) {
    // Configuration errors and also the standard errors of lists that do not
    // fit their records end the load the same way.
    utility::log(utility::LOG_ERROR, "Error: Exception caught reading safety.conf. Reason: %s",
                 e.what());
    return fail();
  }

  recoveryModeLimits_.assignFrom(SafetyLimitsH5::makeRecoveryModeLimits(&apiLimitHolder_));
  tolerances_.initialise(
      std::min(reducedModeLimitsAsRead_.getMaxForce(), normalModeLimitsAsRead_.getMaxForce()));
  normalModeLimits_.assignFrom(normalModeLimitsAsRead_);
  reducedModeLimits_.assignFrom(reducedModeLimitsAsRead_);
  normalModeLimits_.applyTolerances(tolerances_);
  reducedModeLimits_.applyTolerances(tolerances_);
  recoveryModeLimits_.applyTolerances(tolerances_);

  const bool valid = normalModeLimits_.isValid() && reducedModeLimits_.isValid() &&
                     recoveryModeLimits_.isValid();
  marked_ = false;
  activeLimits_.copyLimitsFrom(normalModeLimits_);
  if (valid) return true;
  return fail();
}

bool Setup::fail() {
  utility::log(utility::LOG_WARNING,
               "Error: Safety configuration values are invalid! Safety.conf file corrupt or "
               "missing.");
  triggerPlanes_.reset();
  planesWithIO_.reset();
  for (SafetyLimitsH5* set : {&normalModeLimits_, &reducedModeLimits_, &recoveryModeLimits_,
                              &normalModeLimitsAsRead_, &reducedModeLimitsAsRead_, &activeLimits_}) {
    set->clearExtendedLimits();
  }
  toolSpheres_.clear();
  tolerances_.clear();
  safetyParametersChecksum_.store(0, std::memory_order_relaxed);
  enablingInputsConfigured_ = false;
  teachPendantEnabled_ = false;
  euromap67Enabled_ = false;
  // The plane inputs (entries 16 to 31) keep their numbers.
  ioConfiguration_.resetEntries(0, 15);
  ioConfiguration_.resetEntries(32, 63);
  marked_ = false;
  return false;
}

// --- user configuration packages ---------------------------------------------------------

uint32_t Setup::serializeUserConfigParameters(uint8_t* buffer, uint32_t capacity) {
  IConfigurationSerializer* const serializer = serializer_.load();
  if (serializer == nullptr) return 0;
  // One load's packages, and one caller at a time for the serializer.
  const SetupReadGuard guard(*this);
  unsigned size = 0;
  if (serializer->getPayloadForPackage(11, size) == nullptr) return 0;
  uint32_t written = 0;
  for (int package = 0; package <= 7; ++package) {
    size = 0;
    const uint8_t* bytes = serializer->getPayloadForPackage(package, size);
    if (bytes == nullptr) {
      utility::log(utility::LOG_WARNING, "Setup::%s - corrupt or non-existing package data!",
                   "serializeUserConfigParameters");
      return 0;
    }
    if (static_cast<uint64_t>(written) + size > capacity) {
      utility::log(utility::LOG_ERROR, "Buffer too small for data!");
      return 0;
    }
    if (size != 0) std::memcpy(buffer + written, bytes, size);
    written += size;
  }
  return written;
}

// --- write side ----------------------------------------------------------------------------

void Setup::setSafetyIOConfiguration(const SafetyIOConfiguration* io) {
  if (io != nullptr) ioConfiguration_ = *io;
}

void Setup::setTriggerPlanes(const RawTriggerPlanes* planes) {
  if (planes != nullptr) triggerPlanes_.setFromRaw(*planes);
}

void Setup::setPlanesWithIO(const RawTriggerPlanes* planes) {
  if (planes != nullptr) planesWithIO_.setFromRaw(*planes);
}

void Setup::setNormalModeLimits(const RawSafetyLimitsH5* limits) {
  if (limits == nullptr) return;
  normalModeLimitsAsRead_.setFromRaw(*limits);
  normalModeLimitsAsRead_.setLimitSetType(LIMIT_SET_NORMAL);
}

void Setup::setReducedModeLimits(const RawSafetyLimitsH5* limits) {
  if (limits == nullptr) return;
  reducedModeLimitsAsRead_.setFromRaw(*limits);
  reducedModeLimitsAsRead_.setLimitSetType(LIMIT_SET_REDUCED);
}

void Setup::setToolSpheres(const ToolSphereRecord* record) {
  if (record != nullptr) toolSpheres_.applyToolSphereRecord(*record);
}

void Setup::setSafeHomePosition(const math::Q* position) {
  if (position == nullptr) return;
  safeHomePosition_ = *position;
  safeHomePositionSet_ = true;
}

void Setup::setOssdConfiguration(uint8_t index, bool value) {
  if (index >= 8) return;
  const auto bit = static_cast<uint8_t>(1u << index);
  ossdConfiguration_ = static_cast<uint8_t>(value ? (ossdConfiguration_ | bit)
                                                  : (ossdConfiguration_ & ~bit));
}

void Setup::setSafetyDevice(uint8_t index, const uint8_t* uuid16, uint32_t checksum) {
  safetyDeviceIndex_ = index;
  safetyDeviceChecksum_ = checksum;
  if (uuid16 != nullptr) {
    for (std::size_t i = 0; i < safetyDeviceUuid_.size(); ++i) safetyDeviceUuid_[i] = uuid16[i];
  }
}

}  // namespace safety
