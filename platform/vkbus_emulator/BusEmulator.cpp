/*
 * Plays the controller's bus device as a directory holding six named pipes and two register files.
 * Cycles, run by step() or by a free-running thread, encode the board statuses into one control
 * frame and write it up-stream. A reader thread polls the down-stream pipes, decodes the bytes and
 * passes commands and messages to the board models. An optional watch thread follows reset request
 * files, which unplug and replug the devices, and looks for changes in the config space. State is
 * guarded by stateMutex_; the models run under modelMutex_ with stateMutex_ released, because they
 * are handed the emulator and may call back into it.
 */
#include "platform/vkbus_emulator/BusEmulator.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "platform/kernelops/KernelOps.h"
#include "utility/Log.h"

namespace platform {
namespace vkbus {

namespace {

constexpr size_t CHANNELS = 3;
constexpr int STACK_SIZE = 1 << 20;

// The enumerators must be numbered 0, 1, 2 in the order the constructor fills streams_; the
// per-channel counters and flags use the same index.
size_t indexOf(Channel channel) { return static_cast<size_t>(channel); }

// Bounds both what the decoder of a stream accepts and the size of a package sent up. A value
// outside the enumeration gets 0, so no package fits it.
uint32_t capacityOf(Channel channel) {
  switch (channel) {
    case Channel::RobotControl:
      return ROBOT_CONTROL_CAPACITY;
    case Channel::Data:
      return DATA_CAPACITY;
    case Channel::PriorityData:
      return PRIORITY_DATA_CAPACITY;
  }
  return 0;
}

std::string errorText(int error) { return std::strerror(error); }

// The error number is passed in rather than read from errno here: callers that close a descriptor
// before throwing save it first, since close() may overwrite errno.
std::runtime_error systemError(const std::string& what, const std::string& path, int error) {
  return std::runtime_error("VkBusEmulator: " + what + " '" + path + "': " + errorText(error));
}

}  // namespace

const char* channelName(Channel channel) {
  switch (channel) {
    case Channel::RobotControl:
      return "robot_ctrl";
    case Channel::Data:
      return "data";
    case Channel::PriorityData:
      return "pdata";
  }
  return "?";
}

// One named pipe and the emulator's read-write descriptor on it. The
// descriptor is replaced only under the mutex; the generation tells the
// reader thread that a descriptor it polled has been replaced meanwhile.
struct BusEmulator::Stream {
  Stream(Channel c, bool upstream, std::string p)
      : channel(c), up(upstream), path(std::move(p)), decoder(c == Channel::RobotControl ? FrameKind::Control
                                                                                          : FrameKind::Data,
                                                              capacityOf(c)) {}
  Channel channel;
  bool up;
  std::string path;
  utility::Mutex mutex{"platform::vkbus::BusEmulator::Stream"};
  int fd = -1;
  uint64_t generation = 0;
  FrameStreamDecoder decoder;  // down-stream only; reader thread only
  // A copy of the decoder's count, so that other threads can ask for it without touching the
  // decoder.
  std::atomic<uint64_t> skipped{0};
};

// A thread body that runs one of the emulator's loops.
struct BusEmulator::LoopBody : utility::Runnable {
  // The member pointer lets one Runnable serve the reader, watch and free-run loops. The emulator
  // keeps each body in a member for as long as its thread may run.
  LoopBody(BusEmulator& e, void (BusEmulator::*l)()) : emulator(e), loop(l) {}
  void* run() override {
    (emulator.*loop)();
    return nullptr;
  }
  BusEmulator& emulator;
  void (BusEmulator::*loop)();
};

BusEmulator::BusEmulator(std::string directory) : BusEmulator(std::move(directory), Options{}) {}

// Everything a thread uses exists before that thread starts: the pipes, the lock and the watches
// first, then the wake-up event, then the reader, the watch thread and the free-running cycle.
BusEmulator::BusEmulator(std::string directory, Options options)
    : options_(options), stateMutex_("platform::vkbus::BusEmulator::state"),
      modelMutex_("platform::vkbus::BusEmulator::models"), cycleMutex_("platform::vkbus::BusEmulator::cycle"),
      plugMutex_("platform::vkbus::BusEmulator::plug") {
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  if (directory.empty()) throw std::invalid_argument("VkBusEmulator: empty bus directory");
  // Trailing slashes were cut above, so "bus//" ends up as "bus/" and device names can simply be
  // appended.
  directory_ = directory + "/";

  // Index is a node, value its network id, -1 a node that is not on the network. By default joints
  // 1 to 6 get ids 2 to 7, so joint 3 is reached as 4, and the tool gets 8.
  nodeToNetwork_.fill(-1);
  for (int node : {0, 13, 14, 15}) nodeToNetwork_[node] = static_cast<int8_t>(node);
  nodeToNetwork_[11] = 1;
  for (int joint = 1; joint <= 6; ++joint) nodeToNetwork_[joint] = static_cast<int8_t>(joint + 1);
  nodeToNetwork_[TOOL_NODE] = 8;

  // Up streams take indexes 0 to 2 and down streams 3 to 5, each half in channel order;
  // upStream(), downStream() and readerLoop() compute their indexes from this layout.
  streams_.push_back(std::make_unique<Stream>(Channel::RobotControl, true, directory_ + ROBOT_CONTROL_UP));
  streams_.push_back(std::make_unique<Stream>(Channel::Data, true, directory_ + DATA_UP));
  streams_.push_back(std::make_unique<Stream>(Channel::PriorityData, true, directory_ + PRIORITY_DATA_UP));
  streams_.push_back(std::make_unique<Stream>(Channel::RobotControl, false, directory_ + ROBOT_CONTROL_DOWN));
  streams_.push_back(std::make_unique<Stream>(Channel::Data, false, directory_ + DATA_DOWN));
  streams_.push_back(std::make_unique<Stream>(Channel::PriorityData, false, directory_ + PRIORITY_DATA_DOWN));

  try {
    createDevices();
    // Non-blocking, so that reading the event can never hold up the reader thread.
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) throw systemError("cannot create the reader's wake-up event", directory_, errno);
    readerBody_ = std::make_unique<LoopBody>(*this, &BusEmulator::readerLoop);
    readerThread_.init(readerBody_.get(), utility::PThread::SCHEDULER_OTHER, 0, "VkBusReader", STACK_SIZE);
    readerThread_.start();
    if (options_.watchControlFiles) {
      watchBody_ = std::make_unique<LoopBody>(*this, &BusEmulator::watchLoop);
      watchThread_.init(watchBody_.get(), utility::PThread::SCHEDULER_OTHER, 0, "VkBusWatch", STACK_SIZE);
      watchThread_.start();
    }
    if (options_.mode == Mode::FreeRunning) {
      freeRunBody_ = std::make_unique<LoopBody>(*this, &BusEmulator::freeRunLoop);
      freeRunThread_.init(freeRunBody_.get(), utility::PThread::SCHEDULER_OTHER, 0, "VkBusCycle", STACK_SIZE);
      freeRunThread_.start();
    }
  } catch (...) {
    // The destructor does not run when a constructor throws, so the steps done so far are undone
    // here. The free-run thread is not joined because starting it is the last step of the try
    // block.
    stopping_ = true;
    watchThread_.join();
    wakeReader();
    readerThread_.join();
    if (wakeFd_ >= 0) ::close(wakeFd_);
    if (inotifyFd_ >= 0) ::close(inotifyFd_);
    removeDevices();
    throw;
  }
}

BusEmulator::~BusEmulator() {
  // The flag is set before the joins because every loop tests it, and so does waitForReaderPass(),
  // where the watch thread may be waiting. The cycle and watch threads end first; the reader is
  // then woken out of its poll instead of sitting out the timeout.
  stopping_ = true;
  freeRunThread_.join();
  watchThread_.join();
  wakeReader();
  readerThread_.join();
  ::close(wakeFd_);
  if (inotifyFd_ >= 0) ::close(inotifyFd_);
  removeDevices();
}

// ---- Devices ---------------------------------------------------------------

void BusEmulator::createDevices() {
  namespace fs = std::filesystem;
  // Without the trailing slash: iterating over a path that ends in one yields an empty last part.
  const fs::path dir(directory_.substr(0, directory_.size() - 1));
  fs::path prefix;
  // Creates missing parents one by one and records them, so that removal later leaves directories
  // that already existed. With /tmp present, "/tmp/a/b" records "/tmp/a" and then "/tmp/a/b".
  for (const fs::path& part : dir) {
    prefix /= part;
    struct stat st;
    // lstat() does not follow links, so a symbolic link anywhere in the path is refused as no
    // directory.
    if (::lstat(prefix.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) throw std::runtime_error("VkBusEmulator: '" + prefix.string() + "' is no directory");
      continue;
    }
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      throw systemError("cannot create the bus directory", prefix.string(), errno);
    }
    createdDirectories_.push_back(prefix.string());
  }
  // The lock comes before anything is watched or created. If another emulator holds it, this
  // throws while controlDirectory_ and createdFiles_ are still empty, and the clean-up leaves the
  // other one's request files and devices alone.
  takeOverDirectory();
  // The watch is in place before the devices appear: a controller that
  // found them can rely on its reset requests being seen. The control
  // directory is the kernel operations' to create; the emulator watches
  // the bus directory for it and then the directory itself.
  if (options_.watchControlFiles) {
    controlDirectory_ = directory_ + platform::kernelops::CONTROL_DIRECTORY;
    inotifyFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd_ < 0) throw systemError("cannot watch the bus directory", directory_, errno);
    // IN_MOVED_TO covers a control directory that is prepared elsewhere and renamed into place.
    busWatch_ = inotify_add_watch(inotifyFd_, directory_.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
    if (busWatch_ < 0) throw systemError("cannot watch the bus directory", directory_, errno);
    // Requests left from an earlier run are not ours to follow.
    watchControlDirectory(false);
  }
  createDeviceFiles();
}

// The folder is this emulator's while it holds the lock on its lock file; a
// folder whose lock nobody holds is taken over: devices that an emulator
// ended by a signal it could not handle (SIGKILL) left behind are removed.
// Only the emulator's own names go, and only a pipe where a pipe belongs and
// a regular file where a register space does; anything else in their place
// stays and makes the creation fail.
void BusEmulator::takeOverDirectory() {
  lockPath_ = directory_ + LOCK_FILE;
  // O_CLOEXEC matters for the lock: a program started from this process would otherwise inherit
  // the descriptor and could keep the folder locked after the emulator has ended.
  lockFd_ = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lockFd_ < 0) throw systemError("cannot open the lock file", lockPath_, errno);
  // The kernel drops a flock() lock when its last descriptor is closed, also when the process is
  // killed. A lock that can be taken therefore means that no emulator is serving the folder, even
  // if its files are still there.
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(lockFd_);
    lockFd_ = -1;
    if (error == EWOULDBLOCK) {
      throw std::runtime_error("VkBusEmulator: the bus directory '" + directory_ +
                               "' is served by another running emulator");
    }
    throw systemError("cannot lock the bus directory", lockPath_, error);
  }
  // Set only when a leftover was really removed, so a fresh folder, or one whose emulator ended
  // normally, gives no warning.
  bool stale = false;
  for (auto& stream : streams_) {
    struct stat st;
    if (::lstat(stream->path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode) && ::unlink(stream->path.c_str()) == 0) {
      stale = true;
    }
  }
  for (const char* name : {STATUS_DEVICE, CONFIG_DEVICE}) {
    const std::string path = directory_ + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.c_str()) == 0) stale = true;
  }
  if (stale) {
    utility::log(utility::LOG_WARNING, "VkBusEmulator::%s: took over '%s' from an emulator that is no longer running",
                 "takeOverDirectory", directory_.c_str());
  }
}

void BusEmulator::releaseDirectory() {
  // Without the lock there is nothing to release; in particular the lock file of another running
  // emulator is not deleted after a failed start.
  if (lockFd_ < 0) return;
  // Removed while still held: an emulator that opens it now either waits
  // for this one's lock or creates a new file.
  ::unlink(lockPath_.c_str());
  ::close(lockFd_);
  lockFd_ = -1;
}

// Each name is recorded as soon as its file exists, so after a failure halfway removeDeviceFiles()
// deletes exactly what was made. An existing name is an error for mkfifo() and for O_EXCL, so
// nothing is reused.
void BusEmulator::createDeviceFiles() {
  for (auto& stream : streams_) {
    if (::mkfifo(stream->path.c_str(), 0600) != 0) throw systemError("cannot create the pipe", stream->path, errno);
    createdFiles_.push_back(stream->path);
    openPipe(*stream);
  }

  // The spaces start at zero again on every plug. If the config space held other values when last
  // seen, the watch thread reports the zeros as a change.
  const uint8_t zeros[REGISTER_SPACE_SIZE] = {};
  for (const char* name : {STATUS_DEVICE, CONFIG_DEVICE}) {
    const std::string path = directory_ + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw systemError("cannot create the register space", path, errno);
    createdFiles_.push_back(path);
    const ssize_t written = ::write(fd, zeros, sizeof zeros);
    const int error = errno;
    ::close(fd);
    if (written != static_cast<ssize_t>(sizeof zeros)) throw systemError("cannot fill the register space", path, error);
  }
}

// Can be called repeatedly: closed pipes are passed over and the list of names is emptied, so
// destroying an unplugged emulator finds nothing left to do here.
void BusEmulator::removeDeviceFiles() {
  for (auto& stream : streams_) closePipe(*stream);
  for (auto it = createdFiles_.rbegin(); it != createdFiles_.rend(); ++it) ::unlink(it->c_str());
  createdFiles_.clear();
}

// Works from the inside out, since rmdir() needs an empty directory: devices, request files,
// control directory, lock file, and last the directories this emulator made.
void BusEmulator::removeDevices() {
  removeDeviceFiles();
  if (!controlDirectory_.empty()) {
    // The request files inside the bus directory go with it; never a link.
    struct stat st;
    if (::lstat(controlDirectory_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      removeRequestFiles();
      ::rmdir(controlDirectory_.c_str());
    }
  }
  releaseDirectory();
  // Deepest first: "/tmp/a/b" has to go before "/tmp/a".
  for (auto it = createdDirectories_.rbegin(); it != createdDirectories_.rend(); ++it) {
    if (::rmdir(it->c_str()) != 0) {
      utility::log(utility::LOG_WARNING, "VkBusEmulator::%s: cannot remove '%s': %s", "removeDevices", it->c_str(),
                   std::strerror(errno));
      break;  // its parents are not empty either
    }
  }
  createdDirectories_.clear();
}

void BusEmulator::waitForReaderPass() {
  // A poll() in progress on the reader thread holds closed pipes open until
  // it returns; after the reader's next pass the controller sees them closed.
  const uint64_t pass = readerPasses_.load();
  wakeReader();
  // The count rises at the top of each reader pass, so a higher one means the poll that was
  // running has returned. The time limit covers a reader loop that has ended; a call made on the
  // reader thread itself, out of a model callback, can only run into it, because no new pass
  // starts meanwhile.
  waitFor([&] { return readerPasses_.load() > pass || stopping_.load(); }, std::chrono::seconds(5));
}

void BusEmulator::unplugDevices() {
  {
    utility::AutoLock lock(plugMutex_);
    // One reset can write both unload and remove requests. Testing and clearing plugged_ under the
    // same lock makes the second a no-op, and the models hear of the unplugging once.
    if (!plugged_.load()) return;
    removeDeviceFiles();
    plugged_ = false;
    // Rescans are counted afresh after every unplugging.
    rescansSeen_ = 0;
  }
  waitForReaderPass();
  // The models are told after plugMutex_ is released and after the reader's pass, when the pipes
  // are already closed.
  utility::AutoLock lock(modelMutex_);
  for (auto& model : models_) model->onPlugChange(false);
}

void BusEmulator::plugDevices() {
  {
    utility::AutoLock lock(plugMutex_);
    if (plugged_.load()) return;
    try {
      createDeviceFiles();
    } catch (...) {
      // plugged_ is still false here. Removing the files made so far lets a later attempt start
      // from nothing; mkfifo() would fail on any name left behind.
      removeDeviceFiles();
      throw;
    }
    plugged_ = true;
  }
  // The reader may be asleep in a poll that was set up without descriptors for these pipes; waking
  // it makes it collect the new ones.
  wakeReader();
  utility::AutoLock lock(modelMutex_);
  for (auto& model : models_) model->onPlugChange(true);
}

// 0 means that rescans never replug the devices. With 2, the first rescan after an unplugging is
// only counted and the second one plugs them in.
void BusEmulator::setRescansToReplug(uint32_t rescans) {
  utility::AutoLock lock(plugMutex_);
  rescansToReplug_ = rescans;
}

std::vector<std::string> BusEmulator::kernelRequests() const {
  utility::AutoLock lock(plugMutex_);
  return kernelRequests_;
}

// ---- Host side of a reset, config space ----------------------------------------

void BusEmulator::watchLoop() {
  while (!stopping_.load()) {
    pollfd p{inotifyFd_, POLLIN, 0};
    // The short timeout also paces checkConfigSpace(): changes to the config space are found by
    // comparing its contents, not through inotify.
    const int ready = ::poll(&p, 1, 5);
    if (ready > 0 && (p.revents & POLLIN) != 0) {
      // The events are read in place through a cast, so the buffer needs their alignment.
      alignas(inotify_event) char buffer[4096];
      ssize_t n;
      while ((n = ::read(inotifyFd_, buffer, sizeof buffer)) > 0) {
        for (char* at = buffer; at < buffer + n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(at);
          // An event is a fixed header followed by len bytes of padded name. Moving on before the
          // tests below means that a skipped event still advances the loop.
          at += sizeof(inotify_event) + event->len;
          // An event without a name concerns the watched directory itself, not a file in it.
          if (event->len == 0) continue;
          const std::string name = event->name;
          if (event->wd == busWatch_) {
            if (name == platform::kernelops::CONTROL_DIRECTORY) watchControlDirectory(true);
          } else if (event->wd == controlWatch_) {
            handleControlFile(name);
          }
        }
      }
    }
    checkConfigSpace();
  }
}

// Watches the control directory when it exists and takes the requests
// already in it: in the order a reset writes them (unload, remove,
// rescan) when `follow`, else discarded.
void BusEmulator::watchControlDirectory(bool follow) {
  struct stat st;
  if (::lstat(controlDirectory_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  // The watch is added before the directory is listed: a request written in between may be seen
  // twice but is not missed, and handleControlFile() follows it only once.
  controlWatch_ =
      inotify_add_watch(inotifyFd_, controlDirectory_.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW);
  std::vector<std::string> names = requestFiles();
  if (!follow) {
    removeRequestFiles();
    return;
  }
  const auto rank = [](const std::string& name) {
    namespace ko = platform::kernelops;
    if (name.rfind(ko::UNLOAD_PREFIX, 0) == 0) return 0;
    if (name == std::string(ko::SYSFS_PREFIX) + "remove") return 1;
    return 2;
  };
  // Stable, so that several unload requests keep the name order that requestFiles() gave them.
  std::stable_sort(names.begin(), names.end(),
                   [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
  for (const std::string& name : names) handleControlFile(name);
}

// Returns just the names with one of the two request prefixes, sorted because readdir() promises
// no order. Other files are left alone, and removeDevices() then cannot remove the directory that
// holds them. A directory that cannot be opened gives an empty list.
std::vector<std::string> BusEmulator::requestFiles() const {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(controlDirectory_.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.rfind(platform::kernelops::SYSFS_PREFIX, 0) == 0 || name.rfind(platform::kernelops::UNLOAD_PREFIX, 0) == 0) {
        names.push_back(name);
      }
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void BusEmulator::removeRequestFiles() {
  for (const std::string& name : requestFiles()) ::unlink((controlDirectory_ + "/" + name).c_str());
}

// A request is taken by removing its file: a request found both by the
// directory scan and by its event is followed once, and the next write of
// the same request is a new one.
void BusEmulator::handleControlFile(const std::string& name) {
  namespace ko = platform::kernelops;
  const bool request = name.rfind(ko::SYSFS_PREFIX, 0) == 0 || name.rfind(ko::UNLOAD_PREFIX, 0) == 0;
  if (!request || ::unlink((controlDirectory_ + "/" + name).c_str()) != 0) return;
  const bool remove = name == std::string(ko::SYSFS_PREFIX) + "remove";
  const bool rescan = name == std::string(ko::SYSFS_PREFIX) + "rescan";
  const bool unload = name.rfind(ko::UNLOAD_PREFIX, 0) == 0;
  bool plug = false;
  {
    // The decision is made under the lock, but plugDevices() is called after it is released
    // because it takes plugMutex_ itself. Rescans that arrive while the devices are plugged in are
    // not counted.
    utility::AutoLock lock(plugMutex_);
    if (rescan && !plugged_.load()) {
      ++rescansSeen_;
      plug = rescansToReplug_ != 0 && rescansSeen_ >= rescansToReplug_;
    }
  }
  utility::log(utility::LOG_INFO, "VkBusEmulator::%s: kernel request '%s'", "handleControlFile", name.c_str());
  // Nothing further up the watch thread catches exceptions. A plugging that fails is logged, the
  // request is still recorded below, and the thread goes on.
  try {
    if (remove || unload) unplugDevices();
    if (plug) plugDevices();
  } catch (const std::exception& e) {
    utility::log(utility::LOG_ERROR, "VkBusEmulator::%s: %s", "handleControlFile", e.what());
  }
  // Recorded once followed: whoever sees the request sees its effect.
  utility::AutoLock lock(plugMutex_);
  kernelRequests_.push_back(name);
}

void BusEmulator::checkConfigSpace() {
  if (!plugged_.load()) return;
  const std::string path = directory_ + CONFIG_DEVICE;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  // The file may have been removed since plugged_ was tested; that is no error, just nothing to
  // compare.
  if (fd < 0) return;
  Bytes now(REGISTER_SPACE_SIZE, 0);
  const ssize_t n = ::pread(fd, now.data(), now.size(), 0);
  ::close(fd);
  // A short read, as from a truncated file, is ignored like an unchanged one. Past this line the
  // two copies differ in at least one byte, which is what ends the two searches below.
  if (n != static_cast<ssize_t>(now.size()) || now == configSpace_) return;
  size_t first = 0;
  while (now[first] == configSpace_[first]) ++first;
  size_t last = now.size() - 1;
  while (now[last] == configSpace_[last]) --last;
  // configSpace_ is the watch thread's own copy for comparing; configSeen_ is the one other
  // threads read under stateMutex_.
  configSpace_ = now;
  {
    utility::AutoLock lock(stateMutex_);
    configSeen_ = now;
  }
  configChanges_.fetch_add(1);
  utility::AutoLock lock(modelMutex_);
  // Models get one range from the first to the last changed byte. Changes at 8 and 11 give offset
  // 8 and length 11 - 8 + 1 = 4, including the unchanged bytes 9 and 10. Several writes between
  // two looks arrive as one change.
  for (auto& model : models_) model->onConfigWrite(now, first, last - first + 1);
}

// The contents at the watch thread's last look; readConfigRegister() reads the file itself and may
// already be ahead of it.
Bytes BusEmulator::watchedConfigSpace() const {
  utility::AutoLock lock(stateMutex_);
  return configSeen_;
}

// Every model callback runs under this lock, so fn sees the models between callbacks. Cycles and
// received frames wait until it returns.
void BusEmulator::withModels(const std::function<void()>& fn) {
  utility::AutoLock lock(modelMutex_);
  fn();
}

void BusEmulator::openPipe(Stream& stream) {
  utility::AutoLock lock(stream.mutex);
  // Restoring a channel that was never broken changes nothing.
  if (stream.fd >= 0) return;
  // Read-write: the pipe always has a reader and a writer on this side, so
  // the controller's blocking open never waits and its reads see no EOF.
  const int fd = ::open(stream.path.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw systemError("cannot open the pipe", stream.path, errno);
  struct stat st;
  // Checked on the open descriptor rather than on the path, so the answer is about the very file
  // that was opened.
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
    ::close(fd);
    throw std::runtime_error("VkBusEmulator: '" + stream.path + "' is no pipe");
  }
  stream.fd = fd;
  ++stream.generation;
}

void BusEmulator::closePipe(Stream& stream) {
  {
    utility::AutoLock lock(stream.mutex);
    if (stream.fd < 0) return;
    ::close(stream.fd);
    stream.fd = -1;
    // The kernel may give the same descriptor number to another file, so the number alone would
    // not show the reader that its pipe is gone.
    ++stream.generation;
  }
  wakeReader();
}

BusEmulator::Stream& BusEmulator::upStream(Channel channel) { return *streams_[indexOf(channel)]; }
BusEmulator::Stream& BusEmulator::downStream(Channel channel) { return *streams_[CHANNELS + indexOf(channel)]; }

// Closes the emulator's descriptors but leaves the names in the directory, so that
// restoreChannel() can open the same pipes again. While the devices are unplugged the names are
// missing and restoreChannel() throws.
void BusEmulator::breakChannel(Channel channel) {
  closePipe(upStream(channel));
  closePipe(downStream(channel));
  waitForReaderPass();
}

void BusEmulator::restoreChannel(Channel channel) {
  openPipe(upStream(channel));
  openPipe(downStream(channel));
  wakeReader();
}

void BusEmulator::wakeReader() {
  // There is no event yet while the constructor is still creating the devices, and no reader that
  // would need it.
  if (wakeFd_ < 0) return;
  // The event adds up what is written, so several wake-ups before the reader looks become one. A
  // failed write for a full counter can be ignored, since the event is readable then anyway.
  const uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
}

// ---- Up-stream writes --------------------------------------------------------

bool BusEmulator::writeUp(Stream& stream, const uint8_t* data, size_t size) {
  // Held for the whole write: two threads cannot mix their frames in one pipe, and closePipe()
  // cannot take the descriptor away in the middle.
  utility::AutoLock lock(stream.mutex);
  if (stream.fd < 0) return false;
  size_t done = 0;
  bool drained = false;
  while (done < size) {
    // A non-blocking pipe may accept only part of the data; the loop continues from done.
    const ssize_t n = ::write(stream.fd, data + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && !drained) {
      // The controller is not reading: throw away what waits in the pipe.
      uint8_t sink[4096];
      ssize_t r;
      uint64_t discarded = 0;
      while ((r = ::read(stream.fd, sink, sizeof sink)) > 0) discarded += static_cast<uint64_t>(r);
      discardedUpstream_ += discarded;
      drained = true;
      continue;
    }
    utility::log(utility::LOG_WARNING, "VkBusEmulator::%s: write to '%s' failed after %zu of %zu bytes: %s", "writeUp",
                 stream.path.c_str(), done, size, n < 0 ? std::strerror(errno) : "no progress");
    return false;
  }
  return true;
}

// Callers hold stateMutex_, which guards the map. The mask keeps the index within its 16 entries.
int8_t BusEmulator::networkIdOf(uint8_t node) const { return nodeToNetwork_[node & 0x0F]; }

bool BusEmulator::sendMessage(Channel channel, const BusMessage& message) {
  return sendPackage(channel, -1, message);
}

// The given source bypasses the network map, so a node without a network id can be made to send as
// well.
bool BusEmulator::sendMessageFrom(Channel channel, uint8_t packageSource, const BusMessage& message) {
  return sendPackage(channel, packageSource, message);
}

// packageSource < 0: the package source comes from the message source and
// the network map.
bool BusEmulator::sendPackage(Channel channel, int packageSource, const BusMessage& message) {
  // This channel carries the control frames built by runCycle(), not single messages.
  if (channel == Channel::RobotControl) return false;
  Bytes frame;
  {
    utility::AutoLock lock(stateMutex_);
    if (packageSource < 0) {
      const int8_t networkId = networkIdOf(nodeOf(message.source));
      if (networkId < 0) {
        utility::log(utility::LOG_WARNING, "VkBusEmulator::%s: node %u has no network id; message type %u dropped",
                     "sendMessage", static_cast<unsigned>(nodeOf(message.source)),
                     static_cast<unsigned>(message.type));
        return false;
      }
      // Only the package address is translated. With the default map a message from joint 3 keeps
      // 3 as its own source and travels in a package from network id 4.
      packageSource = address(deviceOf(message.source), static_cast<uint8_t>(networkId));
    }
    // The payload may take at most 255 words of four bytes, counted rounded up: 1020 bytes give
    // 255 and pass, 1021 give 256 and are refused.
    if ((message.payload.size() + 3) / 4 > 255) return false;
    Bytes messageBytes = encodeMessage(message);
    // A reference, so that clearing it below uses up the request. The bit is flipped before the
    // package and the frame are built, so these are encoded around the damaged message. The
    // request is spent even if the package then turns out too large.
    bool& corrupt = corruptNextMessage_[indexOf(channel)];
    if (corrupt) {
      messageBytes.back() ^= 0x01;
      corrupt = false;
    }
    const Bytes package = encodePackage(CONTROLLER_ADDRESS, static_cast<uint8_t>(packageSource), messageBytes);
    if (package.size() > capacityOf(channel)) {
      utility::log(utility::LOG_WARNING, "VkBusEmulator::%s: package of %zu bytes does not fit the %s channel",
                   "sendMessage", package.size(), channelName(channel));
      return false;
    }
    frame = encodeDataFrame(package);
  }
  // Written after stateMutex_ is released; the stream has its own lock. The message counts as sent
  // only once all its bytes are in the pipe.
  if (!writeUp(upStream(channel), frame.data(), frame.size())) return false;
  sentMessages_[indexOf(channel)].fetch_add(1);
  return true;
}

// Reports failure as false instead of throwing. That includes a range beyond the register space,
// not just missing devices.
bool BusEmulator::writeStatus(size_t offset, const Bytes& data) {
  if (!plugged_.load()) return false;
  try {
    writeStatusRegister(offset, data);
    return true;
  } catch (const std::exception&) {
    return false;  // unplugged meanwhile
  }
}

// Writes the bytes without framing and without counting them as a message; unlike sendMessage() it
// also takes the robot control channel.
bool BusEmulator::sendRawBytes(Channel channel, const Bytes& bytes) {
  return writeUp(upStream(channel), bytes.data(), bytes.size());
}

// ---- Cycle -------------------------------------------------------------------

void BusEmulator::addBoardModel(std::shared_ptr<BoardModel> model) {
  utility::AutoLock lock(modelMutex_);
  models_.push_back(std::move(model));
}

void BusEmulator::step() {
  if (options_.mode != Mode::Lockstep) throw std::logic_error("VkBusEmulator: step() needs lockstep mode");
  drainCommandChannel();
  runCycle();
}

bool BusEmulator::stepAndWaitForAnswer(std::chrono::milliseconds timeout) {
  // Read before the step, so an answer that arrives before the waiting starts is not missed.
  const uint64_t before = answered_.load();
  step();
  if (waitFor([&] { return answered_.load() > before; }, timeout)) return true;
  unansweredSteps_.fetch_add(1);
  return false;
}

// Waits (at most the drain time) until the reader has taken every byte the
// controller wrote on the command channel, so that a late extra command
// frame of the previous cycle is not taken for the answer to the next one.
void BusEmulator::drainCommandChannel() {
  Stream& stream = downStream(Channel::RobotControl);
  const auto end = std::chrono::steady_clock::now() + options_.drainTime;
  for (;;) {
    int pending = 0;
    {
      utility::AutoLock lock(stream.mutex);
      // FIONREAD gives the bytes still in the pipe. A closed pipe counts as empty, as nothing more
      // can come out of it.
      if (stream.fd < 0 || ::ioctl(stream.fd, FIONREAD, &pending) != 0) pending = 0;
    }
    // The order of the two tests matters. The reader sets readerBusy_ before it reads and clears
    // it after handling, so an empty pipe together with an idle reader means the bytes taken out
    // have been handled, not just fetched.
    if (pending == 0 && !readerBusy_.load()) return;
    if (std::chrono::steady_clock::now() >= end) return;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

// count is an earlier commandFrameCount(); any later command frame ends the wait, whether it was
// an answer or an extra one.
bool BusEmulator::waitForCommandFrames(uint64_t count, std::chrono::milliseconds timeout) {
  return waitFor([&] { return commandFrames_.load() > count; }, timeout);
}

bool BusEmulator::waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    // Tested once more at the deadline, so a condition that came true during the last sleep still
    // counts.
    if (std::chrono::steady_clock::now() >= end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void BusEmulator::runCycle() {
  // Held from the counter to the write, so that overlapping calls send their frames in the order
  // of their counters.
  utility::AutoLock cycle(cycleMutex_);
  std::vector<BusMessage> statuses;
  uint32_t soc;
  {
    utility::AutoLock lock(stateMutex_);
    // A stall affects free-running mode only; in lockstep the caller decides when a cycle happens.
    if (options_.mode == Mode::FreeRunning && std::chrono::steady_clock::now() < stallUntil_) {
      ++soc_;  // the FPGA counts on, nothing reaches the controller
      return;
    }
    if (options_.mode == Mode::FreeRunning && pendingSkip_ > 0) {
      // A lost cycle: time passes, nothing goes up.
      --pendingSkip_;
      ++soc_;
      return;
    }
    // In lockstep the skipped cycles are taken in one jump: at 10 with 2 to skip, this frame
    // carries 13. In free-running mode 11 and 12 have already passed silently above, pendingSkip_
    // is 0 here, and the frame carries 13 as well.
    soc_ += 1 + pendingSkip_;
    pendingSkip_ = 0;
    soc = soc_;
    for (uint8_t node = 1; node <= TOOL_NODE; ++node) {
      // Only this node's status is left out; the frame still goes up with the others. Silent
      // cycles return earlier and do not use up the count.
      if (dropStatus_[node] > 0) {
        --dropStatus_[node];
        continue;
      }
      BusMessage status;
      status.destination = CONTROLLER_ADDRESS;
      if (node == TOOL_NODE) {
        status.source = address(TOOL_DEVICE, node);
        status.type = TOOL_COMMAND_TYPE;
        status.payload = encodeToolStatus(toolStatus_);
      } else {
        status.source = address(JOINT_DEVICE, node);
        status.type = JOINT_COMMAND_TYPE;
        status.payload = encodeJointStatus(jointStatus_[node - 1]);
      }
      statuses.push_back(std::move(status));
    }
  }
  {
    // stateMutex_ is released in between because models may call the setters and send methods of
    // the emulator, which take it.
    utility::AutoLock lock(modelMutex_);
    for (auto& model : models_) model->onCycle(soc, statuses, *this);
  }

  Bytes frame;
  {
    utility::AutoLock lock(stateMutex_);
    std::vector<Bytes> packages;
    for (const BusMessage& status : statuses) {
      const int8_t networkId = networkIdOf(nodeOf(status.source));
      if (networkId < 0) continue;  // a board off the network sends nothing
      Bytes messageBytes = encodeMessage(status);
      if (corruptStatusNode_ != 0 && nodeOf(status.source) == corruptStatusNode_) messageBytes.back() ^= 0x01;
      packages.push_back(encodePackage(CONTROLLER_ADDRESS,
                                       address(deviceOf(status.source), static_cast<uint8_t>(networkId)), messageBytes));
    }
    // Cleared even when the chosen node had no status in this frame, so the request never reaches
    // a later one. 0 is no status node and means no request.
    corruptStatusNode_ = 0;
    uint8_t header[4];
    putLe32(header, soc);
    frame = encodeControlFrame(Bytes(header, header + 4), packages);
    if (corruptNextFrame_) {
      // Flipped in the finished frame and before any garbage is put in front, so the damage lies
      // in the frame itself.
      frame.back() ^= 0x01;
      corruptNextFrame_ = false;
    }
    // Garbage and frame go out in a single write, so nothing else can get between them.
    if (!garbage_.empty()) {
      frame.insert(frame.begin(), garbage_.begin(), garbage_.end());
      garbage_.clear();
    }
  }
  // The previous frame went unanswered: whatever answers this one counts,
  // whatever counter it carries (a controller started again counts anew).
  if (awaitingAnswer_.exchange(true)) lastAnswerCounter_.store(-1);
  if (writeUp(upStream(Channel::RobotControl), frame.data(), frame.size())) {
    utility::AutoLock lock(stateMutex_);
    ++framesSent_;
  }
}

void BusEmulator::freeRunLoop() {
  // In nanoseconds: a cyclePeriod of 1000 gives 1000000, one millisecond.
  const long period = static_cast<long>(options_.cyclePeriod.count()) * 1000L;
  timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  while (!stopping_.load()) {
    // Wake-up times are absolute and one period apart, so the time a cycle takes does not add up
    // to a drift.
    next.tv_nsec += period;
    // clock_nanosleep() rejects a nanosecond part of a full second or more. A loop, since a period
    // may be longer than one second.
    while (next.tv_nsec >= 1000000000L) {
      next.tv_nsec -= 1000000000L;
      ++next.tv_sec;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
    }
    // Stopping may have been requested during the sleep; no further frame is sent then.
    if (stopping_.load()) break;
    runCycle();
    // Far behind (a stalled machine): start the schedule afresh rather than
    // sending a burst of frames.
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long lag = (now.tv_sec - next.tv_sec) * 1000000000LL + (now.tv_nsec - next.tv_nsec);
    // With a period of 1 ms, a lag of 9 ms is made up by cycles following each other without
    // sleep, while 11 ms drops the missed ones.
    if (lag > 10LL * period) next = now;
  }
}

// ---- Down-stream -------------------------------------------------------------

void BusEmulator::readerLoop() {
  while (!stopping_.load()) {
    readerPasses_.fetch_add(1);
    pollfd fds[CHANNELS + 1];
    uint64_t generations[CHANNELS];
    for (size_t i = 0; i < CHANNELS; ++i) {
      Stream& stream = *streams_[CHANNELS + i];
      utility::AutoLock lock(stream.mutex);
      fds[i] = {stream.fd, POLLIN, 0};  // a negative descriptor is ignored by poll
      // Remembered together with the descriptor, so that the read below can tell whether the pipe
      // is still the one that was polled.
      generations[i] = stream.generation;
    }
    fds[CHANNELS] = {wakeFd_, POLLIN, 0};
    // The timeout bounds how long a stop request can go unnoticed without a wake-up.
    const int ready = ::poll(fds, CHANNELS + 1, 100);
    // The loop ends for good here: nothing that the controller sends is read any more.
    if (ready < 0 && errno != EINTR) {
      utility::log(utility::LOG_ERROR, "VkBusEmulator::%s: poll failed: %s", "readerLoop", std::strerror(errno));
      return;
    }
    if (ready <= 0) continue;
    if (fds[CHANNELS].revents != 0) {
      // Reading resets the event to zero; left unread, it would make every following poll return
      // at once.
      uint64_t value;
      (void)!::read(wakeFd_, &value, sizeof value);
    }
    for (size_t i = 0; i < CHANNELS; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & POLLIN) == 0) continue;
      Stream& stream = *streams_[CHANNELS + i];
      uint8_t chunk[4096];
      readerBusy_ = true;  // step() waits for the command channel to be drained
      // Reads until the pipe is empty, taking the lock for one chunk at a time. It is free during
      // handling, so a model called from there can close or write to pipes.
      for (;;) {
        ssize_t n;
        {
          utility::AutoLock lock(stream.mutex);
          if (stream.generation != generations[i] || stream.fd < 0) break;
          n = ::read(stream.fd, chunk, sizeof chunk);
        }
        if (n <= 0) break;
        handleDownstream(stream, chunk, static_cast<size_t>(n));
      }
      readerBusy_ = false;
    }
  }
}

// A chunk may hold several frames or only a piece of one; the decoder keeps the unfinished rest
// for the next call.
void BusEmulator::handleDownstream(Stream& stream, const uint8_t* data, size_t size) {
  stream.decoder.feed(data, size);
  while (auto frame = stream.decoder.next()) {
    if (stream.channel == Channel::RobotControl) {
      handleCommandFrame(*frame);
    } else {
      handleDataFrame(stream.channel, *frame);
    }
  }
  stream.skipped = stream.decoder.skippedBytes();
}

// Sorts the nested packages into joint and tool slots, decides whether the frame answers the last
// control frame, and passes it to the models. It runs on the reader thread, the one place where
// lastCommands_ is replaced, so the lock may be dropped between reading and storing it.
void BusEmulator::handleCommandFrame(const DecodedFrame& frame) {
  CommandFrame commands;
  {
    utility::AutoLock lock(stateMutex_);
    // Slots keep their last good command; the flags are per frame.
    for (size_t i = 0; i < commands.joints.size(); ++i) commands.joints[i].command = lastCommands_.joints[i].command;
    commands.tool.command = lastCommands_.tool.command;
  }
  commands.headerData = frame.payload;
  commands.malformed = frame.nestedMalformed || frame.nestedCrcErrors != 0;
  for (const Bytes& nested : frame.nested) {
    auto package = decodePackage(nested.data(), nested.size());
    if (!package) {
      // A package that cannot be decoded marks the frame, but the remaining packages are still
      // used.
      commands.malformed = true;
      continue;
    }
    const BusMessage& message = package->message.message;
    const uint8_t device = deviceOf(message.destination);
    const uint8_t node = nodeOf(message.destination);
    // The range check also protects the index node - 1 into the joint slots.
    const bool joint = device == JOINT_DEVICE && node >= 1 && node <= 6;
    const bool tool = message.destination == address(TOOL_DEVICE, TOOL_NODE);
    // A damaged command is not decoded: its slot is flagged and keeps the last good command, with
    // received left unset.
    if (!package->message.crcOk) {
      ++commands.crcErrors;
      utility::log(utility::LOG_WARNING, "VkBusEmulator::%s: command CRC error (PkgDst:0x%02X, MsgDst:0x%02X)",
                   "handleCommandFrame", static_cast<unsigned>(package->destination),
                   static_cast<unsigned>(message.destination));
      if (joint) commands.joints[node - 1].crcError = true;
      if (tool) commands.tool.crcError = true;
    } else if (joint && message.type == JOINT_COMMAND_TYPE) {
      if (auto command = decodeJointCommand(message.payload)) {
        JointCommandSlot& slot = commands.joints[node - 1];
        slot.received = true;
        slot.packageDestination = package->destination;
        slot.command = *command;
      } else {
        commands.malformed = true;
      }
    } else if (tool && message.type == TOOL_COMMAND_TYPE) {
      if (auto command = decodeToolCommand(message.payload)) {
        commands.tool.received = true;
        commands.tool.packageDestination = package->destination;
        commands.tool.command = *command;
      } else {
        commands.malformed = true;
      }
    } else {
      // Intact messages with an address or type that fits no slot; they are still kept in
      // packages.
      ++commands.unknownMessages;
    }
    // message refers into package, so it must not be used after this move.
    commands.packages.push_back(std::move(*package));
  }
  {
    utility::AutoLock lock(stateMutex_);
    commands.sequence = lastCommands_.sequence + 1;
    lastCommands_ = commands;
  }
  // The controller stamps each joint command with its packet counter, one
  // more for every control frame it has taken in. A command frame with the
  // counter of the last answer is a runtime command or a hold sent since
  // (it repeats the answer's targets), not the answer to the frame that
  // went up meanwhile: taken for it, the next frame would go up before the
  // answer's targets arrived, with every joint standing still for a cycle.
  int counter = -1;
  // The first joint with a command in this frame supplies the counter. It stays -1 when there is
  // none, as in a frame with only a tool command; such a frame is never taken for a repetition.
  for (const JointCommandSlot& slot : commands.joints) {
    if (slot.received) {
      counter = slot.command.bytes[JOINT_COMMAND_COUNTER_BYTE];
      break;
    }
  }
  const bool repeated = counter >= 0 && counter == lastAnswerCounter_.load();
  // A repeated frame stops at the first operand and leaves awaitingAnswer_ set for the real
  // answer. With 41 as the last answer's counter, another 41 counts as extra, and a following 42
  // is the answer and becomes the new last counter.
  const bool answer = !repeated && awaitingAnswer_.exchange(false);
  if (answer && counter >= 0) lastAnswerCounter_.store(counter);
  {
    // The models take the frame before it counts as the answer, so that a
    // step waiting for the answer builds the next frame from it.
    utility::AutoLock lock(modelMutex_);
    for (auto& model : models_) model->onCommandFrame(commands, *this);
  }
  if (answer) {
    answered_.fetch_add(1);
  } else {
    extraCommandFrames_.fetch_add(1);
  }
  // Counts answers and extra frames alike, and only after the models have seen them, so
  // waitForCommandFrames() returns with the frame already processed.
  commandFrames_.fetch_add(1);
}

void BusEmulator::handleDataFrame(Channel channel, const DecodedFrame& frame) {
  auto package = decodePackage(frame.payload.data(), frame.payload.size());
  if (!package) {
    utility::log(utility::LOG_WARNING, "VkBusEmulator::%s: %s frame of %zu bytes holds no package", "handleDataFrame",
                 channelName(channel), frame.payload.size());
    return;
  }
  ReceivedMessage received{channel, std::move(*package)};
  const bool intact = received.package.message.crcOk;
  {
    utility::AutoLock lock(stateMutex_);
    auto& kept = received_[indexOf(channel)];
    // Stored before the CRC is judged, so damaged messages can be looked up and counted too. The
    // list drops its oldest entries beyond keptMessages; receivedCount_ goes on counting.
    kept.push_back(received);
    while (kept.size() > options_.keptMessages) kept.pop_front();
    ++receivedCount_[indexOf(channel)];
  }
  if (!intact) {
    utility::log(utility::LOG_WARNING, "VkBusEmulator::%s: %s message CRC error (PkgSrc:0x%02X, MsgSrc:0x%02X)",
                 "handleDataFrame", channelName(channel), static_cast<unsigned>(received.package.source),
                 static_cast<unsigned>(received.package.message.message.source));
    return;  // a board drops a corrupt message
  }
  utility::AutoLock lock(modelMutex_);
  for (auto& model : models_) model->onMessage(received, *this);
}

// ---- Scenario ----------------------------------------------------------------

void BusEmulator::setJointStatus(int node, const JointStatus& status) {
  if (node < 1 || node > 6) throw std::out_of_range("VkBusEmulator: joint node outside 1..6");
  utility::AutoLock lock(stateMutex_);
  // Stays in force for every following cycle until it is replaced.
  jointStatus_[static_cast<size_t>(node - 1)] = status;
}

void BusEmulator::setToolStatus(const ToolStatus& status) {
  utility::AutoLock lock(stateMutex_);
  toolStatus_ = status;
}

void BusEmulator::setNetworkMap(const std::array<int8_t, 16>& nodeToNetwork) {
  utility::AutoLock lock(stateMutex_);
  nodeToNetwork_ = nodeToNetwork;
}

std::array<int8_t, 16> BusEmulator::networkMap() const {
  utility::AutoLock lock(stateMutex_);
  return nodeToNetwork_;
}

void BusEmulator::corruptNextFrame() {
  utility::AutoLock lock(stateMutex_);
  corruptNextFrame_ = true;
}

void BusEmulator::corruptNextStatus(int node) {
  if (node < 1 || node > TOOL_NODE) throw std::out_of_range("VkBusEmulator: status node outside 1..7");
  utility::AutoLock lock(stateMutex_);
  // Holds one node: a second call before the next frame replaces the first.
  corruptStatusNode_ = node;
}

void BusEmulator::corruptNextMessage(Channel channel) {
  utility::AutoLock lock(stateMutex_);
  corruptNextMessage_[indexOf(channel)] = true;
}

void BusEmulator::injectGarbageBeforeNextFrame(const Bytes& garbage) {
  utility::AutoLock lock(stateMutex_);
  // Several calls add up, in order, in front of the same frame.
  garbage_.insert(garbage_.end(), garbage.begin(), garbage.end());
}

void BusEmulator::stallFor(std::chrono::milliseconds duration) {
  utility::AutoLock lock(stateMutex_);
  // Measured from now; a new call replaces a stall still running, so a duration of 0 ends it.
  stallUntil_ = std::chrono::steady_clock::now() + duration;
}

void BusEmulator::skipCycles(uint32_t k) {
  utility::AutoLock lock(stateMutex_);
  // Adds to skips not yet taken, whereas dropStatus() replaces its remaining count.
  pendingSkip_ += k;
}

void BusEmulator::dropStatus(int node, uint32_t n) {
  if (node < 1 || node > TOOL_NODE) throw std::out_of_range("VkBusEmulator: status node outside 1..7");
  utility::AutoLock lock(stateMutex_);
  dropStatus_[static_cast<size_t>(node)] = n;
}

CommandFrame BusEmulator::lastCommands() const {
  utility::AutoLock lock(stateMutex_);
  return lastCommands_;
}

uint64_t BusEmulator::commandFrameCount() const { return commandFrames_.load(); }

std::vector<ReceivedMessage> BusEmulator::receivedMessages(Channel channel) const {
  utility::AutoLock lock(stateMutex_);
  const auto& kept = received_[indexOf(channel)];
  return {kept.begin(), kept.end()};
}

uint64_t BusEmulator::receivedMessageCount(Channel channel) const {
  utility::AutoLock lock(stateMutex_);
  return receivedCount_[indexOf(channel)];
}

void BusEmulator::clearReceivedMessages() {
  utility::AutoLock lock(stateMutex_);
  // Only the kept messages go; receivedMessageCount() is not reset.
  for (auto& kept : received_) kept.clear();
}

uint32_t BusEmulator::socCount() const {
  utility::AutoLock lock(stateMutex_);
  return soc_;
}

uint64_t BusEmulator::framesSent() const {
  utility::AutoLock lock(stateMutex_);
  return framesSent_;
}

uint64_t BusEmulator::skippedDownstreamBytes(Channel channel) const {
  // Brought up to date after each chunk the reader has handled.
  return streams_[CHANNELS + indexOf(channel)]->skipped.load();
}

uint64_t BusEmulator::sentMessageCount(Channel channel) const { return sentMessages_[indexOf(channel)].load(); }

uint64_t BusEmulator::discardedUpstreamBytes() const { return discardedUpstream_.load(); }

// ---- Register spaces -----------------------------------------------------------

void BusEmulator::writeStatusRegister(size_t offset, const Bytes& data) {
  // The size is compared with the room left instead of adding it to the offset, where a huge value
  // could wrap around. At offset 60, 4 bytes fit and 5 are refused.
  if (offset > REGISTER_SPACE_SIZE || data.size() > REGISTER_SPACE_SIZE - offset) {
    throw std::out_of_range("VkBusEmulator: status register write beyond 64 bytes");
  }
  const std::string path = directory_ + STATUS_DEVICE;
  // Opened without O_CREAT, so this throws while the devices are unplugged instead of leaving a
  // stray file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw systemError("cannot open the register space", path, errno);
  const ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
  const int error = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(data.size())) throw systemError("cannot write the register space", path, error);
}

Bytes BusEmulator::registerRead(const char* name, size_t offset, size_t size) const {
  if (offset > REGISTER_SPACE_SIZE || size > REGISTER_SPACE_SIZE - offset) {
    throw std::out_of_range("VkBusEmulator: register read beyond 64 bytes");
  }
  const std::string path = directory_ + name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw systemError("cannot open the register space", path, errno);
  Bytes out(size);
  const ssize_t n = ::pread(fd, out.data(), size, static_cast<off_t>(offset));
  const int error = errno;
  ::close(fd);
  // A file shorter than the requested range counts as a failure, so a caller never gets a partly
  // filled result.
  if (n != static_cast<ssize_t>(size)) throw systemError("cannot read the register space", path, error);
  return out;
}

Bytes BusEmulator::readConfigRegister(size_t offset, size_t size) const { return registerRead(CONFIG_DEVICE, offset, size); }

Bytes BusEmulator::readStatusRegister(size_t offset, size_t size) const { return registerRead(STATUS_DEVICE, offset, size); }

}  // namespace vkbus
}  // namespace platform
