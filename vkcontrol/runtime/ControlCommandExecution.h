#pragma once
// The effects of the control commands: the command table over an
// IControlCommandTarget, the check of the file and folder names clients
// pass, and the executors the controller installs for ControlCommand.
//
// Commands run on the thread of the client connection (or the script file
// loader) that received them, concurrently with the control cycle; each
// leaves requests the cycle applies or calls an operation that does its own
// locking. A refused command only logs.
//
// File and folder names come from clients. Reading a named file is the job
// of the force/torque and certificate commands, and writing one is the job
// of the motor-constants command, but only inside the allowed folders (the
// configuration folder, the variable-data folder and removable media): the
// name's folder is resolved (symbolic links and ".." followed) and must lie
// within one of them, and the file itself must not be a symbolic link. A
// refusal logs "<command>: refused <what> (<value>)" at level 1.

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

  const std::vector<std::string>& roots() const { return roots_; }

 private:
  bool isWithinRoot(const std::string& canonical) const;

  std::vector<std::string> roots_;
};

// Performs the command on the target. Kinds without effect do nothing.
void executeControlCommand(IControlCommandTarget& target, const ControlCommand& command,
                           const CommandPathPolicy& paths);
// The lock-axes-in-freedrive command; another kind goes to
// executeControlCommand.
void executeLockAxesCommand(IControlCommandTarget& target, const ControlCommandLaf& command,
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
// variable-data folder (VKCONTROL_VARDIR, "/tmp/log" when unset) and "/media".
std::vector<std::string> defaultCommandPathRoots(const std::string& configurationFolder);

}  // namespace runtime
