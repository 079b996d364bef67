#pragma once
// The effects of the control commands: the command table over an
// IControlCommandTarget, the check of the file and folder names clients
// pass, and the executors the controller installs for ControlCommand.
//
// Commands run on the thread of the client connection (or the script file
// loader) that received them, concurrently with the control cycle; each
// leaves requests the cycle applies or calls an operation that does its own
// locking. A refused command logs, and returns the same text for its sender
// (the client's receiver sends it to that client).
//
// File and folder names come from clients. Reading a named file is the job
// of the force/torque and certificate commands, and writing one is the job
// of the motor-constants command, but only inside the allowed folders (the
// configuration folder, the variable-data folder, removable media and the
// firmware folder): the name's folder is resolved (symbolic links and ".."
// followed) and must lie within one of them, and the file itself must not be
// a symbolic link. The motor-constants command never replaces a file that
// it did not write itself in this run of the controller (the file it made,
// not merely its name: one the user replaced or changed since is theirs),
// nor writes any name in the configuration folder itself, whose files are
// the controller's (the main, joint, safety and calibration files, the
// last-seen joint positions, the boards' application-info table, ...),
// there or not yet. A
// refusal logs "<command>: refused <what> (<value>): <why>" at level 1,
// where why is "no such folder", "no such file", "not a regular file", "not
// a folder", "outside the allowed folders (<folders>)", "a file the
// controller reads" or "an existing file this command did not write".

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vkcontrol/runtime/ControlCommand.h"

namespace configuration {
class IJointConf;
}
namespace safety {
class Setup;
}

namespace runtime {

class DHParameterHandler;
class IControlCommandTarget;
class IFreedrive;

// What the policy makes of a name.
enum class PathVerdict {
  ALLOWED,
  NO_SUCH_FOLDER,
  NO_SUCH_FILE,
  NOT_A_FILE,
  NOT_A_FOLDER,
  OUTSIDE,
  CONTROLLER_FILE,
  NOT_WRITTEN_HERE
};

class CommandPathPolicy {
 public:
  CommandPathPolicy() = default;
  // `configurationFolder`: the folder whose files the controller reads (none
  // when empty).
  explicit CommandPathPolicy(std::vector<std::string> roots, std::string configurationFolder = {})
      : roots_(std::move(roots)), configurationFolder_(std::move(configurationFolder)) {}

  // An existing regular file (not a symbolic link) in an allowed folder.
  bool allowsExistingFile(const std::string& path) const;
  // A file to write: its folder exists within an allowed folder, and the
  // file is absent or a regular file (not a symbolic link).
  bool allowsNewFile(const std::string& path) const;
  // An existing folder (not a symbolic link) within an allowed folder.
  bool allowsFolder(const std::string& path) const;
  // The same checks, with why a name is refused.
  PathVerdict checkExistingFile(const std::string& path) const;
  PathVerdict checkNewFile(const std::string& path) const;
  PathVerdict checkFolder(const std::string& path) const;
  // A file the motor-constants command may write: a new file (checkNewFile)
  // outside the configuration folder itself, and, where it exists, the file
  // this policy's writes made at that name, unchanged since (the same device
  // and inode, size and modification time).
  PathVerdict checkFileToReplace(const std::string& path) const;
  // Records the file the command wrote at the name (read back after its
  // rename), so that the command may replace it later while it is
  // unchanged; copies of the policy share the record.
  void noteWritten(const std::string& path) const;

  const std::vector<std::string>& roots() const { return roots_; }
  // The allowed folders, separated by ", ".
  std::string describeRoots() const;

 private:
  bool isWithinRoot(const std::string& canonical) const;
  // The folder of a file name: it exists, is a folder, and lies within an
  // allowed folder.
  PathVerdict checkFolderOf(const std::string& path) const;

  std::vector<std::string> roots_;
  std::string configurationFolder_;
  // A file as the command left it: which file it is, and its size and
  // modification time.
  struct WrittenFile {
    dev_t dev;
    ino_t ino;
    off_t size;
    time_t mtimeSeconds;
    long mtimeNanoseconds;
    bool matches(const struct stat& st) const;
  };
  struct Written {
    std::mutex mutex;
    std::map<std::string, WrittenFile> files;  // by the name, its folder resolved
  };
  std::shared_ptr<Written> written_ = std::make_shared<Written>();
};

// Performs the command on the target. Kinds without effect do nothing.
// Returns what the sender is told: a refusal and its reason, or why a "run
// program" will not run the program ("Program not started: <why>"); empty
// when there is nothing to tell.
std::string executeControlCommand(IControlCommandTarget& target, const ControlCommand& command,
                                  const CommandPathPolicy& paths);
// The lock-axes-in-freedrive command; another kind goes to
// executeControlCommand.
std::string executeLockAxesCommand(IControlCommandTarget& target, const ControlCommandLaf& command,
                                   const CommandPathPolicy& paths);

// What the controller's executors reach besides the runtime machine.
struct ControlCommandServices {
  DHParameterHandler* dhHandler = nullptr;
  IFreedrive* freedrive = nullptr;
  safety::Setup* safetySetup = nullptr;
  // Writes the motor constants file.
  configuration::IJointConf* jointConf = nullptr;
  CommandPathPolicy paths;
};

// Installs the executors that perform every control command on the runtime
// machine passed to execute (through MachineCommandTarget) with these
// services, which must outlive every command executed; null removes them.
void installControlCommandExecutors(const ControlCommandServices* services);

// The allowed folders of a controller: the configuration folder, the
// variable-data folder (VKCONTROL_VARDIR, "/tmp/log" when unset), "/media"
// and the firmware folder ($VK_BINDIR/firmware, VK_BINDIR "/root" when
// unset, as the boot loader reads it).
std::vector<std::string> defaultCommandPathRoots(const std::string& configurationFolder);

}  // namespace runtime
