#pragma once
// runtime::ControlCommand: one control command read from a client line or a
// script file (run, stop, power on, set speed, reply ...), as the front end's
// control-command builder makes it and the runtime machine executes it.
//
// The record is header-only so that the front end can build commands without
// depending on the runtime machine. What a command does lives with the
// runtime machine: it installs its executors once at start-up
// (setControlCommandExecutors); until then, and for every kind that has no
// effect, execute() does nothing.
//
// Every field that a kind does not use is 0, false or empty.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace runtime {

class RuntimeMachine;

// The command kinds, the number the runtime machine dispatches on. The
// numbers 3, 22 and 54 are unused. X(name, number)
#define VK_CONTROL_COMMAND_KINDS(X)                                      \
  X(SET_REAL, 0) X(SET_SIM, 1) X(SET_SPEED, 2) X(SET_SPEED_LIMIT, 4)     \
  X(SET_ROBOTMODE_RUN, 5) X(RUN, 6) X(STOP, 7) X(PAUSE, 8) X(RESUME, 9)  \
  X(POWER_ON, 10) X(POWER_OFF, 11) X(POWER_OFF_BRAKE_FAILURE, 12)        \
  X(DH_LOAD, 13) X(DH_SAVE, 14) X(DH_SET_STATUS, 15)                     \
  X(DH_SET_CHECKSUM, 16) X(DH_SET_VALUE, 17) X(DH_OFFSET, 18)            \
  X(SAVE_AND_POWER_DOWN, 19) X(ZERO_ALL_JOINTS, 20) X(ZERO_JOINTS, 21)   \
  X(QUIT, 23) X(REPLY_INTEGER, 24) X(REPLY_BOOLEAN, 25)                  \
  X(REPLY_FLOAT, 26) X(REPLY_STRING, 27) X(REPLY_POSE, 28)               \
  X(REPLY_JOINTVECTOR, 29) X(REPLY_POPUP, 30) X(TEACH_ENABLE, 31)        \
  X(TEACH_DISABLE, 32) X(SET_FREEDRIVE, 33)                              \
  X(UNLOCK_PROTECTIVE_STOP, 34) X(DOVETAIL_SAFETY_MISMATCH, 35)          \
  X(CONFIRM_USER_SAFETY_PARAMETERS, 36) X(RESTART_SCB, 37)               \
  X(OPERATIONAL_MODE_RUNNING, 38) X(OPERATIONAL_MODE_PROGRAMMING, 39)    \
  X(OPERATIONAL_MODE_DISABLED, 40) X(UPLOAD_FT_CALIBRATION, 41)          \
  X(UPLOAD_FT_COMPENSATION, 42) X(VERIFY_FT_CALIBRATION, 43)             \
  X(BREAKPOINT_ADD, 44) X(BREAKPOINT_REMOVE, 45) X(BREAKPOINT_CLEAR, 46) \
  X(STEP, 47) X(SET_LOCK_AXES_FREEDRIVE, 48) X(SET_FIRMWARE_PATH, 49)    \
  X(GET_MOTOR_CONSTANTS, 50) X(SET_ROBOTARM_SERIAL, 51)                  \
  X(RESET_TP_USB, 52) X(CLEAR_FAILED_BRAKE, 53)                          \
  X(DELETE_BOOTLOADER_CERTIFICATE, 55) X(SET_BOOTLOADER_CERTIFICATE, 56)

namespace control_command {
#define VK_CONTROL_COMMAND_KIND_ENUM(name, number) name = number,
enum Kind : std::int32_t {
  // A recognised line whose word selects nothing: executing it does nothing.
  NO_EFFECT = -1,
  VK_CONTROL_COMMAND_KINDS(VK_CONTROL_COMMAND_KIND_ENUM)
};
#undef VK_CONTROL_COMMAND_KIND_ENUM

constexpr std::int32_t LastKind = SET_BOOTLOADER_CERTIFICATE;

// The kind's name, or "" for a number that is no kind.
inline const char* kindName(std::int32_t kind) {
#define VK_CONTROL_COMMAND_KIND_NAME(name, number) \
  case number:                                     \
    return #name;
  switch (kind) {
    VK_CONTROL_COMMAND_KINDS(VK_CONTROL_COMMAND_KIND_NAME)
    default:
      return "";
  }
#undef VK_CONTROL_COMMAND_KIND_NAME
}
}  // namespace control_command

class ControlCommand;
class ControlCommandLaf;

// The runtime machine's implementations of the command effects; each
// returns what the command's sender is told (why it was refused or did not
// take effect), empty when there is nothing to tell.
using ControlCommandExecutor = std::string (*)(RuntimeMachine& machine, const ControlCommand& command);
using ControlCommandLafExecutor = std::string (*)(RuntimeMachine& machine, const ControlCommandLaf& command);

namespace control_command {
inline std::atomic<ControlCommandExecutor> executor{nullptr};
inline std::atomic<ControlCommandLafExecutor> lafExecutor{nullptr};
}  // namespace control_command

// Installed once by the runtime machine; null removes an executor (tests).
inline void setControlCommandExecutors(ControlCommandExecutor executor, ControlCommandLafExecutor lafExecutor) {
  control_command::executor.store(executor);
  control_command::lafExecutor.store(lafExecutor);
}

class ControlCommand {
 public:
  ControlCommand() = default;
  explicit ControlCommand(std::int32_t k) : kind(k) {}
  virtual ~ControlCommand() = default;

  // Performs the command on the machine. Kinds outside 0 to 56, the unused
  // numbers and the lock-axes kind (which only ControlCommandLaf performs)
  // do nothing. Afterwards `notice` holds what the sender is told.
  virtual void execute(RuntimeMachine& machine) {
    notice.clear();
    if (!hasEffect(kind)) return;
    if (ControlCommandExecutor run = control_command::executor.load()) notice = run(machine, *this);
  }

  static bool hasEffect(std::int32_t k) {
    return k >= 0 && k <= control_command::LastKind && k != 3 && k != 22 && k != 54 &&
           k != control_command::SET_LOCK_AXES_FREEDRIVE;
  }

  std::int32_t kind = control_command::NO_EFFECT;
  // First integer: a request id, a DH status or joint, a break point id, a
  // joint to clear, a bootloader node.
  std::int32_t intArg1 = 0;
  // Second integer: a checksum, a DH parameter index, a zero mask, an
  // integer reply value.
  std::int32_t intArg2 = 0;
  // A speed, a DH value or a float reply.
  double doubleArg = 0.0;
  bool boolArg = false;
  // A file name, a label, a serial number or a reply text.
  std::string text;
  // Six numbers: a pose or joint-vector reply, or the lock-axes flags.
  std::array<double, 6> values{};
  // Set by execute: what the sender is told of the command (a refusal and
  // its reason), empty when there is nothing to tell.
  std::string notice;
};

// The lock-axes-in-freedrive command (kind 48): boolArg enables the lock,
// values[i] != 0 locks axis i, text "tcp" selects the tool frame, otherwise
// framePose (position and rotation vector) is the frame.
class ControlCommandLaf : public ControlCommand {
 public:
  ControlCommandLaf() : ControlCommand(control_command::SET_LOCK_AXES_FREEDRIVE) {}
  ~ControlCommandLaf() override = default;

  void execute(RuntimeMachine& machine) override {
    if (kind != control_command::SET_LOCK_AXES_FREEDRIVE) {
      ControlCommand::execute(machine);
      return;
    }
    notice.clear();
    if (ControlCommandLafExecutor run = control_command::lafExecutor.load()) notice = run(machine, *this);
  }

  std::array<double, 6> framePose{};
};

}  // namespace runtime
