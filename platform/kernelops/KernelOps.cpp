/*
 * Carries out a few kernel operations (sysfs writes, module unloading, process lookup, scheduling
 * priorities) behind one interface with three implementations. One acts on the running system, one
 * leaves marker files in a control directory under a bus directory, and one records calls and
 * returns preset results. Callers get theirs from forBusDirectory(), where an installed override
 * wins, then the real bus directory selects the real system, and other directories get a
 * marker-file object each. The integer operations return 0 or an errno value, and the process
 * searches return -1 when nothing matches.
 */
#include "platform/kernelops/KernelOps.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

namespace platform {
namespace kernelops {
namespace {

// Picks the process entries out of a /proc listing: "42" passes, while "self", "" and "0" do not.
bool isNonZeroNumber(const char* name) {
  if (*name == '\0') return false;
  bool nonZero = false;
  for (const char* p = name; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    if (*p != '0') nonZero = true;
  }
  return nonZero;
}

// Lets "/x/" and "/x" compare equal and share one map key. The size check keeps the root "/" from
// becoming empty.
std::string normalised(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// Not owned: whoever installs an object must keep it alive while callers may still use it.
std::atomic<KernelOps*> g_override{nullptr};

}  // namespace

// ---- real -------------------------------------------------------------------

bool RealKernelOps::writeSysfs(const std::string& path) {
  // The result reports only whether the file opened.
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  const char one = '1';
  ssize_t n;
  do {
    n = ::write(fd, &one, 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  return true;
}

int RealKernelOps::unloadModule(const std::string& name) {
  // O_NONBLOCK makes the kernel refuse a module that is still in use instead of waiting for it.
  if (::syscall(SYS_delete_module, name.c_str(), O_NONBLOCK) != 0) return errno;
  return 0;
}

namespace {
// The first process of /proc whose command name (its "comm") `accept`
// takes, given the process id as text and the name; -1 when there is none.
template <class Accept>
pid_t findProcess(Accept&& accept) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return -1;
  pid_t found = -1;
  while (dirent* entry = ::readdir(proc)) {
    if (!isNonZeroNumber(entry->d_name)) continue;
    const std::string commPath = std::string("/proc/") + entry->d_name + "/comm";
    FILE* f = std::fopen(commPath.c_str(), "r");
    // A process can exit between the directory read and this open, so a missing file just moves
    // the search on.
    if (f == nullptr) continue;
    char comm[64] = {0};
    const bool read = std::fgets(comm, sizeof comm, f) != nullptr;
    std::fclose(f);
    // The name still ends in the line feed that fgets keeps, so `accept` should search within it
    // or compare a prefix, not test equality.
    if (read && accept(entry->d_name, comm)) {
      found = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
      break;
    }
  }
  ::closedir(proc);
  return found;
}
}  // namespace

pid_t RealKernelOps::findProcessByCommand(const std::string& text) {
  return findProcess([&](const char*, const char* comm) { return std::strstr(comm, text.c_str()) != nullptr; });
}

namespace {
// PF_KTHREAD of the kernel's per-task flags (field 9 of /proc/<pid>/stat).
constexpr unsigned long KERNEL_THREAD_FLAG = 0x00200000ul;

bool isKernelThread(const char* pid) {
  const std::string statPath = std::string("/proc/") + pid + "/stat";
  FILE* f = std::fopen(statPath.c_str(), "r");
  if (f == nullptr) return false;
  char line[1024] = {0};
  const bool read = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  if (!read) return false;
  // The command name (field 2) may hold spaces and parentheses: the fields
  // after it start behind the last ')'.
  const char* rest = std::strrchr(line, ')');
  // For "12 (irq/9-a b) S 2 0 0 0 -1 2129984" the scan starts at " S". It reads the state, five
  // signed numbers (one is -1 here) and then the flags. 2129984 is 0x208040, which contains
  // 0x200000, so this is a kernel thread.
  if (rest == nullptr) return false;
  char state = 0;
  long parent = 0, group = 0, session = 0, tty = 0, foreground = 0;
  unsigned long flags = 0;
  if (std::sscanf(rest + 1, " %c %ld %ld %ld %ld %ld %lu", &state, &parent, &group, &session, &tty, &foreground,
                  &flags) != 7)
    return false;
  return (flags & KERNEL_THREAD_FLAG) != 0;
}
}  // namespace

pid_t RealKernelOps::findInterruptThreadByCommand(const std::string& text) {
  return findProcess([&](const char* pid, const char* comm) {
    // An ordinary process may also carry a name beginning with "irq/", so the kernel's own flag
    // decides. It is tested last, so the stat file is opened only for names that already match.
    return std::strncmp(comm, "irq/", 4) == 0 && std::strstr(comm, text.c_str()) != nullptr && isKernelThread(pid);
  });
}

int RealKernelOps::getSchedulingPriority(pid_t pid, int& priority) {
  sched_param param{};
  // On failure `priority` keeps the caller's value.
  if (::sched_getparam(pid, &param) != 0) return errno;
  priority = param.sched_priority;
  return 0;
}

int RealKernelOps::setSchedulingPriority(pid_t pid, int priority) {
  // sched_setscheduler sets policy and priority together, so the current policy is read first and
  // passed back unchanged.
  const int policy = ::sched_getscheduler(pid);
  if (policy < 0) return errno;
  sched_param param{};
  param.sched_priority = priority;
  if (::sched_setscheduler(pid, policy, &param) != 0) return errno;
  return 0;
}

// ---- bus directory ---------------------------------------------------------

BusDirectoryKernelOps::BusDirectoryKernelOps(std::string busDirectory) : busDirectory_(std::move(busDirectory)) {}

std::string BusDirectoryKernelOps::controlDirectory() const { return normalised(busDirectory_) + "/" + CONTROL_DIRECTORY; }

bool BusDirectoryKernelOps::touch(const std::string& name) {
  const std::string dir = controlDirectory();
  // Creates one level only, so the bus directory must already exist. A control directory left by
  // an earlier call is accepted.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  const std::string path = dir + "/" + name;
  // O_TRUNC makes a repeated operation leave the same single '1', and O_NOFOLLOW refuses a symlink
  // in the marker's place.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const char one = '1';
  const bool ok = ::write(fd, &one, 1) == 1;
  ::close(fd);
  return ok;
}

bool BusDirectoryKernelOps::writeSysfs(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  // Only the last path component names the marker: "/sys/a/remove" gives SYSFS_PREFIX followed by
  // "remove", as does "/sys/b/remove". A path ending in '/' leaves nothing and is refused.
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty() || base == "." || base == "..") return false;
  return touch(SYSFS_PREFIX + base);
}

int BusDirectoryKernelOps::unloadModule(const std::string& name) {
  // The name becomes part of a file name, so a '/' would point into another directory.
  if (name.empty() || name.find('/') != std::string::npos) return EINVAL;
  return touch(UNLOAD_PREFIX + name) ? 0 : EIO;
}

// No process is ever found here, and the priority calls below answer ESRCH to match.
pid_t BusDirectoryKernelOps::findProcessByCommand(const std::string&) { return -1; }
pid_t BusDirectoryKernelOps::findInterruptThreadByCommand(const std::string&) { return -1; }

int BusDirectoryKernelOps::getSchedulingPriority(pid_t, int&) { return ESRCH; }

int BusDirectoryKernelOps::setSchedulingPriority(pid_t, int) { return ESRCH; }

// ---- recording --------------------------------------------------------------

void RecordingKernelOps::record(Call call) {
  // The lock covers only the append, so the hooks called after record() may themselves use calls()
  // or count().
  utility::AutoLock lock(mutex_);
  calls_.push_back(std::move(call));
}

bool RecordingKernelOps::writeSysfs(const std::string& path) {
  // Recorded before the hook runs, so the hook already sees this call in the list.
  record({"writeSysfs", path, 0});
  if (onWriteSysfs) onWriteSysfs(path);
  return sysfsOpens;
}

int RecordingKernelOps::unloadModule(const std::string& name) {
  record({"unloadModule", name, 0});
  if (onUnloadModule) onUnloadModule(name);
  return unloadResult;
}

pid_t RecordingKernelOps::findProcessByCommand(const std::string& text) {
  record({"findProcessByCommand", text, 0});
  return irqPid;
}

pid_t RecordingKernelOps::findInterruptThreadByCommand(const std::string& text) {
  record({"findInterruptThreadByCommand", text, 0});
  return irqPid;
}

int RecordingKernelOps::getSchedulingPriority(pid_t pid, int& priority) {
  record({"getSchedulingPriority", std::to_string(pid), 0});
  if (getPriorityResult == 0) priority = currentPriority;
  return getPriorityResult;
}

int RecordingKernelOps::setSchedulingPriority(pid_t pid, int priority) {
  record({"setSchedulingPriority", std::to_string(pid), priority});
  // A successful set is what the next getSchedulingPriority() reports, whichever pid is given.
  if (setPriorityResult == 0) currentPriority = priority;
  return setPriorityResult;
}

std::vector<RecordingKernelOps::Call> RecordingKernelOps::calls() const {
  utility::AutoLock lock(mutex_);
  // Returns a copy made under the lock, so later calls do not change what the caller holds.
  return calls_;
}

size_t RecordingKernelOps::count(const std::string& operation, const std::string& argument) const {
  utility::AutoLock lock(mutex_);
  size_t n = 0;
  // An empty `argument` matches every call of the operation.
  for (const Call& c : calls_)
    if (c.operation == operation && (argument.empty() || c.argument == argument)) ++n;
  return n;
}

// ---- selection ----------------------------------------------------------------

KernelOps& forBusDirectory(const std::string& busDirectory) {
  // Looked up on every call, so a reference obtained earlier keeps its old target when the
  // override changes.
  if (KernelOps* ops = g_override.load()) return *ops;
  if (normalised(busDirectory) == normalised(REAL_BUS_DIRECTORY)) {
    static RealKernelOps real;
    return real;
  }
  // One object per directory, kept for the process (few directories are ever
  // used).
  static utility::Mutex lock("platform::kernelops::forBusDirectory()");
  // Never deleted, so references handed out stay valid even while static objects are destroyed at
  // exit.
  static std::map<std::string, std::unique_ptr<BusDirectoryKernelOps>>* byDirectory =
      new std::map<std::string, std::unique_ptr<BusDirectoryKernelOps>>();
  utility::AutoLock guard(lock);
  auto& slot = (*byDirectory)[normalised(busDirectory)];
  // The map holds pointers, so adding directories does not move existing objects. The lock keeps
  // two threads from creating one for the same directory.
  if (!slot) slot = std::make_unique<BusDirectoryKernelOps>(busDirectory);
  return *slot;
}

// Passing null brings back the selection by directory.
void setOverride(KernelOps* ops) { g_override.store(ops); }

}  // namespace kernelops
}  // namespace platform
