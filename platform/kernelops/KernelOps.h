#pragma once
// The kernel operations the controller needs to reset the FPGA bridge to the
// arm's bus: writes to PCI sysfs files, unloading the bridge's kernel module,
// and raising the priority of the driver's interrupt thread.
//
// Production code reaches them only through KernelOps. The real
// implementation touches the host (sysfs, delete_module, /proc, the
// scheduler) and is handed out only for the real bus directory
// "/dev/vkbus/"; any other bus directory (tests, the bus emulator, a
// development machine) gets an implementation that records the requests in
// control files inside that directory and touches nothing of the host. Tests
// install a RecordingKernelOps.

#include <sys/types.h>

#include <functional>
#include "utility/Mutex.h"
#include <string>
#include <vector>

namespace platform {
namespace kernelops {

constexpr const char* REAL_BUS_DIRECTORY = "/dev/vkbus/";
// The control files of BusDirectoryKernelOps: "<bus directory>/.kernelops/"
// holds "sysfs_<last path element>" per sysfs write and "unload_<module>"
// per module unload, each rewritten with "1" on every request.
constexpr const char* CONTROL_DIRECTORY = ".kernelops";
constexpr const char* SYSFS_PREFIX = "sysfs_";
constexpr const char* UNLOAD_PREFIX = "unload_";

class KernelOps {
 public:
  virtual ~KernelOps() = default;
  // Opens the file for writing (truncating) and writes the character '1';
  // false when the file could not be opened.
  virtual bool writeSysfs(const std::string& path) = 0;
  // Removes a kernel module without waiting (O_NONBLOCK); 0 or an errno.
  virtual int unloadModule(const std::string& name) = 0;
  // The first process listed in /proc whose command name contains `text`
  // and whose id is a non-zero number; -1 when there is none.
  virtual pid_t findProcessByCommand(const std::string& text) = 0;
  // The same, restricted to kernel interrupt threads: a kernel thread (flag
  // PF_KTHREAD in its stat) whose command name starts with "irq/" and
  // contains `text`; -1 when there is none. A user process of that name
  // never qualifies.
  virtual pid_t findInterruptThreadByCommand(const std::string& text) = 0;
  // Current scheduling priority of a process; 0 or an errno.
  virtual int getSchedulingPriority(pid_t pid, int& priority) = 0;
  // New scheduling priority of a process, its policy unchanged; 0 or an errno.
  virtual int setSchedulingPriority(pid_t pid, int priority) = 0;
};

// Operates on the host. Only for the real bus.
class RealKernelOps : public KernelOps {
 public:
  bool writeSysfs(const std::string& path) override;
  int unloadModule(const std::string& name) override;
  pid_t findProcessByCommand(const std::string& text) override;
  pid_t findInterruptThreadByCommand(const std::string& text) override;
  int getSchedulingPriority(pid_t pid, int& priority) override;
  int setSchedulingPriority(pid_t pid, int priority) override;
};

// For a bus directory other than the real one: each request becomes a file
// in "<bus directory>/.kernelops/" (a sysfs write "…/rescan" creates
// "sysfs_rescan" holding "1", an unload creates "unload_<module>"), which a
// bus emulator may watch. No interrupt thread is found.
class BusDirectoryKernelOps : public KernelOps {
 public:
  explicit BusDirectoryKernelOps(std::string busDirectory);
  bool writeSysfs(const std::string& path) override;
  int unloadModule(const std::string& name) override;
  pid_t findProcessByCommand(const std::string& text) override;
  pid_t findInterruptThreadByCommand(const std::string& text) override;
  int getSchedulingPriority(pid_t pid, int& priority) override;
  int setSchedulingPriority(pid_t pid, int priority) override;
  std::string controlDirectory() const;

 private:
  bool touch(const std::string& name);
  std::string busDirectory_;
};

// Test fake: records every call; results and effects are configurable.
class RecordingKernelOps : public KernelOps {
 public:
  struct Call {
    std::string operation;  // "writeSysfs", "unloadModule", "findProcessByCommand",
                            // "findInterruptThreadByCommand", "getSchedulingPriority", "setSchedulingPriority"
    std::string argument;   // path, module name or command text; the pid otherwise
    int value = 0;          // the priority for setSchedulingPriority
  };

  bool writeSysfs(const std::string& path) override;
  int unloadModule(const std::string& name) override;
  pid_t findProcessByCommand(const std::string& text) override;
  // Records "findInterruptThreadByCommand" and answers irqPid.
  pid_t findInterruptThreadByCommand(const std::string& text) override;
  int getSchedulingPriority(pid_t pid, int& priority) override;
  int setSchedulingPriority(pid_t pid, int priority) override;

  std::vector<Call> calls() const;
  size_t count(const std::string& operation, const std::string& argument = {}) const;

  // Configuration (set before use).
  bool sysfsOpens = true;
  int unloadResult = 0;
  pid_t irqPid = -1;
  int currentPriority = 50;
  int getPriorityResult = 0;
  int setPriorityResult = 0;
  // Called after each recorded writeSysfs with the path (for example to make
  // a bus appear after some rescans).
  std::function<void(const std::string&)> onWriteSysfs;
  std::function<void(const std::string&)> onUnloadModule;

 private:
  void record(Call call);
  mutable utility::Mutex mutex_{"platform::kernelops::RecordingKernelOps::RecordingKernelOps()"};
  std::vector<Call> calls_;
};

// The implementation for a bus directory: an installed override when there
// is one, the real one for "/dev/vkbus/", otherwise a BusDirectoryKernelOps
// for that directory. The object lives until the process ends (or, for an
// override, as long as the installer keeps it).
KernelOps& forBusDirectory(const std::string& busDirectory);
// Installs an implementation used for every bus directory (tests); null
// removes it. The caller keeps ownership.
void setOverride(KernelOps* ops);

}  // namespace kernelops
}  // namespace platform
