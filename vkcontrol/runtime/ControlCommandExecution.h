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
// a symbolic link. A refusal logs "<command>: refused <what> (<value>):
// <why>" at level 1, where why is "no such folder", "no such file", "not a
// regular file", "not a folder" or "outside the allowed folders (<folders>)".

#include <cstdint>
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
enum class PathVerdict { ALLOWED, NO_SUCH_FOLDER, NO_SUCH_FILE, NOT_A_FILE, NOT_A_FOLDER, OUTSIDE };

class CommandPathPolicy {
 public:
  CommandPathPolicy() = default;
  explicit CommandPathPolicy(std::vector<std::string> roots) : roots_(std::move(roots)) {}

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

  const std::vector<std::string>& roots() const { return roots_; }
  // The allowed folders, separated by ", ".
  std::string describeRoots() const;

 private:
  bool isWithinRoot(const std::string& canonical) const;
  // The folder of a file name: it exists, is a folder, and lies within an
  // allowed folder.
  PathVerdict checkFolderOf(const std::string& path) const;

  std::vector<std::string> roots_;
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
