/*
 * Turns one control command into calls on the runtime machine's target interface and returns the
 * text its sender is told, empty when there is nothing to tell. A command passes the hasEffect
 * filter, then one switch on its kind; zeroing and replies go on to helpers, and the lock-axes
 * kind has an entry function of its own. Commands that name a file or folder are first judged by
 * CommandPathPolicy, which compares resolved folders with a list of roots, and a refusal is both
 * logged and returned. The policy also keeps a mutex-guarded record of files written by command,
 * so a write must be noted afterwards for the same name to be accepted again.
 */
#include "vkcontrol/runtime/ControlCommandExecution.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>

#include "message/ReplyMessage.h"
#include "utility/Log.h"
#include "vkcontrol/runtime/ControlCommandTarget.h"
#include "vkcontrol/runtime/vm/ProgramPlayerBase.h"

namespace runtime {

namespace cc = control_command;

namespace {

// The numeric order matters: POWER_ON compares the arm's current mode with ROBOT_MODE_POWER_ON, so
// each mode numbered above it counts as already past power-on.
constexpr std::int32_t ROBOT_MODE_POWER_OFF = 3;
constexpr std::int32_t ROBOT_MODE_POWER_ON = 4;
constexpr std::int32_t ROBOT_MODE_IDLE = 5;
constexpr std::int32_t ROBOT_MODE_RUNNING = 7;
constexpr std::int32_t ROBOT_MODE_POWERING_OFF = 9;
// Read as six decimal digits, one per joint, not as a bit mask: each digit is 1, so every joint is
// selected.
constexpr std::uint32_t ZERO_ALL_MASK = 111111;
constexpr std::uint8_t DOVETAIL_FAULT_SOURCE = 251;
constexpr std::int32_t DOVETAIL_FAULT_CODE = 203;
// The largest node that fits the std::uint8_t the bootloader calls take.
constexpr std::int32_t LAST_BOOTLOADER_NODE = 255;

// The canonical form of an existing path, or empty.
std::string canonical(const std::string& path) {
  // realpath writes into the caller's buffer, which must hold PATH_MAX bytes.
  char resolved[PATH_MAX];
  // Every component has to exist for realpath to succeed. The empty result is the failure value
  // that isWithinRoot, checkFolderOf and resolvedFileName rely on.
  if (::realpath(path.c_str(), resolved) == nullptr) return {};
  return resolved;
}

// Splits the text only and touches no file system: "/media/a.txt" gives "/media", "a.txt" gives
// "." (the working directory) and "/a.txt" gives "/".
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The counterpart of folderOf. A path ending in a slash has an empty leaf, which checkNewFile
// refuses.
std::string leafOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Logs the refusal of a command at level 1 and returns it, for its sender.
std::string refuse(const char* command, const char* what, const std::string& value, const std::string& why = {}) {
  // A refused path reads, for example, "SET_FIRMWARE_PATH: refused folder (/x): no such folder";
  // without a reason the text ends after the bracket.
  const std::string text =
      std::string(command) + ": refused " + what + " (" + value + ")" + (why.empty() ? "" : ": " + why);
  // The text goes through "%s" because it contains words from the client, and a percent sign in
  // them must not act as a format directive.
  utility::log(utility::LOG_WARNING, "%s", text.c_str());
  return text;
}

std::string refuse(const char* command, const char* what, std::int32_t value) {
  return refuse(command, what, std::to_string(value));
}

// The refusal of a path, with why: the folders allowed, or what is missing.
std::string refusePath(const char* command, const char* what, const std::string& value, PathVerdict verdict,
                       const CommandPathPolicy& paths) {
  // Callers come here only with a verdict other than ALLOWED; that value would land in the default
  // branch and read as outside the roots.
  switch (verdict) {
    case PathVerdict::NO_SUCH_FOLDER:
      return refuse(command, what, value, "no such folder");
    case PathVerdict::NO_SUCH_FILE:
      return refuse(command, what, value, "no such file");
    case PathVerdict::NOT_A_FILE:
      return refuse(command, what, value, "not a regular file");
    case PathVerdict::NOT_A_FOLDER:
      return refuse(command, what, value, "not a folder");
    case PathVerdict::CONTROLLER_FILE:
      return refuse(command, what, value, "a file the controller reads");
    case PathVerdict::NOT_WRITTEN_HERE:
      return refuse(command, what, value, "an existing file this command did not write");
    case PathVerdict::OUTSIDE:
    default:
      return refuse(command, what, value, "outside the allowed folders (" + paths.describeRoots() + ")");
  }
}

// Zeroes the selected joints, then requests power-off and stores the matching offsets. Both
// refusals at the top leave everything untouched and are only logged, so the sender gets no notice
// of them.
void zeroJoints(IControlCommandTarget& target, std::uint32_t mask, bool all) {
  if (target.isDhPending()) {
    utility::log(utility::LOG_ERROR, "RuntimeMachine::setJointToZero failed: DH pending");
    return;
  }
  if (!target.isArmPowered()) {
    utility::log(utility::LOG_ERROR, "RuntimeMachine::setJointToZero failed: power is off");
    return;
  }
  // Starts as all zeros, which is already the right result for the branch that zeroes every joint.
  std::array<std::int32_t, 6> offsets{};
  if (all || mask == ZERO_ALL_MASK) {
    target.zeroAllJoints();
  } else {
    // The stored offsets are read first so that joints the mask leaves out keep theirs; only the
    // selected entries are overwritten with 0.
    offsets = target.getJointOffsets();
    // The units digit selects joint 5, the hundred-thousands digit joint 0.
    std::uint32_t digits = mask;
    // Mask 100001: the units digit 1 zeroes joint 5, the next four digits are 0 and skip joints 4
    // to 1, and the last digit 1 zeroes joint 0. A nonzero digit other than 1 selects its joint as
    // well, and digits beyond the sixth are not looked at.
    for (std::int32_t joint = 5; joint >= 0; --joint) {
      if (digits % 10 != 0) {
        target.zeroJoint(joint);
        offsets[static_cast<std::size_t>(joint)] = 0;
      }
      digits /= 10;
    }
  }
  // Zeroing requires arm power, as checked above, so power-off is requested only after the joints
  // have been handled.
  target.targetRobotMode(ROBOT_MODE_POWER_OFF);
  target.setJointOffsets(offsets);
}

void reply(IControlCommandTarget& target, const message::ReplyMessage& message) {
  target.pushReply(message);
}

void sendReply(IControlCommandTarget& target, const ControlCommand& command) {
  // A reply without a program is dropped silently; the sender is not told.
  if (!target.hasProgram()) return;
  const std::uint64_t stamp = target.replyTimestamp();
  switch (command.kind) {
    case cc::REPLY_INTEGER:
      reply(target, message::IntegerReply(command.intArg1, stamp, command.intArg2));
      break;
    case cc::REPLY_BOOLEAN:
      reply(target, message::BooleanReply(command.intArg1, stamp, command.boolArg));
      break;
    case cc::REPLY_FLOAT:
      reply(target, message::FloatReply(command.intArg1, stamp, command.doubleArg));
      break;
    case cc::REPLY_STRING:
      // The test is >=, so a text of exactly TEXT_CAPACITY bytes already warns. The reply is sent
      // either way.
      if (command.text.size() >= message::StringReply::TEXT_CAPACITY) {
        std::fputs("WARNING: StringReply is too long, string will be truncated\n", stderr);
      }
      reply(target, message::StringReply(command.intArg1, stamp, command.text));
      break;
    case cc::REPLY_POSE:
    // Both kinds carry six numbers and go out as the same message type, so the message does not
    // tell a pose from a joint vector.
    case cc::REPLY_JOINTVECTOR:
      reply(target, message::Vector6dReply(command.intArg1, stamp, command.values));
      break;
    case cc::REPLY_POPUP:
      reply(target, message::PopupReply(command.intArg1, stamp));
      break;
    default:
      break;
  }
}

// Must pass before a node is cast to std::uint8_t: unchecked, 256 would wrap to node 0 and -1 to
// node 255.
bool isBootloaderNode(std::int32_t node) { return node >= 0 && node <= LAST_BOOTLOADER_NODE; }

}  // namespace

// ---- CommandPathPolicy -------------------------------------------------------------------------

bool CommandPathPolicy::isWithinRoot(const std::string& resolved) const {
  // Empty means that canonical could not resolve the path, so an unresolvable path is within no
  // root.
  if (resolved.empty()) return false;
  for (const std::string& root : roots_) {
    // Roots are resolved at each check, not once at start-up, so a root that appears later or is a
    // link counts as it stands now.
    const std::string base = canonical(root);
    // A root that does not exist must be skipped: its empty base would give the prefix "/", which
    // every absolute path starts with.
    if (base.empty()) continue;
    if (resolved == base) return true;
    // The closing slash keeps the root "/media" from matching "/media2/a". The root "/" already
    // ends in one, and a second would match nothing.
    const std::string prefix = base == "/" ? base : base + "/";
    if (resolved.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

// Judges the folder a path lies in, not its last name. The file itself need not exist, which lets
// checkNewFile share this with checkExistingFile.
PathVerdict CommandPathPolicy::checkFolderOf(const std::string& path) const {
  const std::string folder = folderOf(path);
  struct stat st {};
  // stat follows links, so a linked folder passes this step; where it really leads is decided by
  // the resolved form below.
  if (::stat(folder.c_str(), &st) != 0) return PathVerdict::NO_SUCH_FOLDER;
  if (!S_ISDIR(st.st_mode)) return PathVerdict::NOT_A_FOLDER;
  // For "/media/../etc/a" the folder resolves to "/etc", which is compared with the roots; the
  // leading "/media" in the text counts for nothing.
  return isWithinRoot(canonical(folder)) ? PathVerdict::ALLOWED : PathVerdict::OUTSIDE;
}

PathVerdict CommandPathPolicy::checkExistingFile(const std::string& path) const {
  if (path.empty()) return PathVerdict::NO_SUCH_FILE;
  const PathVerdict folder = checkFolderOf(path);
  if (folder != PathVerdict::ALLOWED) return folder;
  struct stat st {};
  // lstat does not follow a link in the last name, so a link is NOT_A_FILE even when it points to
  // a regular file. Only the folder was compared with the roots, and a followed link could lead
  // out of them.
  if (::lstat(path.c_str(), &st) != 0) return PathVerdict::NO_SUCH_FILE;
  return S_ISREG(st.st_mode) ? PathVerdict::ALLOWED : PathVerdict::NOT_A_FILE;
}

PathVerdict CommandPathPolicy::checkNewFile(const std::string& path) const {
  // The name first: a folder (an allowed folder itself, whose own folder
  // may lie outside them), a link or a device is no file to write, wherever
  // it is.
  const std::string leaf = leafOf(path);
  // The leaf is empty for a path ending in a slash, and "." and ".." always name folders.
  if (leaf.empty() || leaf == "." || leaf == "..") return PathVerdict::NOT_A_FILE;
  struct stat st {};
  // A failing lstat usually means that nothing is there yet, which is fine for a new file. An
  // existing regular file passes too; whether it may be overwritten is left to checkFileToReplace.
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return PathVerdict::NOT_A_FILE;
  return checkFolderOf(path);
}

// The name of a file to write, its folder resolved: the key of the record of
// written files. Empty where the folder does not resolve.
static std::string resolvedFileName(const std::string& path) {
  // Only the folder is resolved, since the file may not exist. "/media/x/../a.txt" and
  // "/media/a.txt" therefore share one key, provided x is a plain folder there.
  const std::string folder = canonical(folderOf(path));
  if (folder.empty()) return {};
  return (folder == "/" ? folder : folder + "/") + leafOf(path);
}

// Whether two names' folders are the same folder (both exist).
static bool sameFolder(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  // Equal device and inode numbers identify one folder however the two names are spelled. If
  // either stat fails the answer is false.
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The strictest of the file checks, for a command that writes to a name given by a client. It
// accepts a name where nothing exists yet, or a file that noteWritten recorded and that has not
// changed since.
PathVerdict CommandPathPolicy::checkFileToReplace(const std::string& path) const {
  const PathVerdict verdict = checkNewFile(path);
  if (verdict != PathVerdict::ALLOWED) return verdict;
  // The configuration folder holds the controller's own files (the main,
  // joint, safety and calibration files, the last-seen positions, the
  // boards' application-info table, the server's identity, ...), and names
  // it reads may be added: no name there is a client's to write.
  if (!configurationFolder_.empty() && sameFolder(folderOf(path), configurationFolder_)) {
    // The configuration folder is itself among the default roots, so checkNewFile lets its names
    // through and this test has to take them out again. It covers names directly in that folder; a
    // subfolder goes on to the checks below.
    return PathVerdict::CONTROLLER_FILE;
  }
  struct stat st {};
  // Nothing exists at the name, so there is nothing to protect and no record is needed.
  if (::lstat(path.c_str(), &st) != 0) return PathVerdict::ALLOWED;
  // The file at the name must be the one the command made, as it left it:
  // one deleted and made anew, changed, or another file linked there is
  // the user's.
  const std::lock_guard<std::mutex> lock(written_->mutex);
  // The key must be built as noteWritten builds it, or a file written under another spelling of
  // its folder would not be found.
  const auto made = written_->files.find(resolvedFileName(path));
  return made != written_->files.end() && made->second.matches(st) ? PathVerdict::ALLOWED
                                                                    : PathVerdict::NOT_WRITTEN_HERE;
}

// Device and inode tell whether it is the same file; size and modification time, down to the
// nanosecond, reveal one rewritten in place or a new file that was given a reused inode.
bool CommandPathPolicy::WrittenFile::matches(const struct stat& st) const {
  return dev == st.st_dev && ino == st.st_ino && size == st.st_size && mtimeSeconds == st.st_mtim.tv_sec &&
         mtimeNanoseconds == st.st_mtim.tv_nsec;
}

// To be called after the write, since it records the file's state as it is at that moment.
// checkFileToReplace later compares against exactly this state.
void CommandPathPolicy::noteWritten(const std::string& path) const {
  const std::string name = resolvedFileName(path);
  if (name.empty()) return;
  struct stat st {};
  // The lock is taken before lstat, so looking at the file and updating its entry form one step
  // for other callers.
  const std::lock_guard<std::mutex> lock(written_->mutex);
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    // No regular file is there now, so an older entry is dropped and can no longer vouch for
    // whatever appears under that name later.
    written_->files.erase(name);
    return;
  }
  // Assignment replaces an earlier entry, so repeated writes to one name keep only the newest
  // state.
  written_->files[name] = WrittenFile{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

PathVerdict CommandPathPolicy::checkFolder(const std::string& path) const {
  struct stat st {};
  // Unlike checkFolderOf this uses lstat, so a folder named through a link (without a trailing
  // slash) counts as NOT_A_FOLDER.
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return PathVerdict::NO_SUCH_FOLDER;
  if (!S_ISDIR(st.st_mode)) return PathVerdict::NOT_A_FOLDER;
  return isWithinRoot(canonical(path)) ? PathVerdict::ALLOWED : PathVerdict::OUTSIDE;
}

// The three allows... functions reduce a verdict to yes or no, for callers that do not report the
// reason.
bool CommandPathPolicy::allowsExistingFile(const std::string& path) const {
  return checkExistingFile(path) == PathVerdict::ALLOWED;
}

bool CommandPathPolicy::allowsNewFile(const std::string& path) const {
  return checkNewFile(path) == PathVerdict::ALLOWED;
}

bool CommandPathPolicy::allowsFolder(const std::string& path) const { return checkFolder(path) == PathVerdict::ALLOWED; }

std::string CommandPathPolicy::describeRoots() const {
  std::string text;
  // Lists the roots as configured, not resolved, including those that do not exist at present:
  // "/tmp/log, /media".
  for (const std::string& root : roots_) text += (text.empty() ? "" : ", ") + root;
  return text;
}

// Builds the roots from the configuration folder and the environment. Nothing is checked for
// existence here; isWithinRoot skips a root that does not resolve.
std::vector<std::string> defaultCommandPathRoots(const std::string& configurationFolder) {
  std::vector<std::string> roots;
  if (!configurationFolder.empty()) roots.push_back(configurationFolder);
  const char* varDir = std::getenv("VKCONTROL_VARDIR");
  // An empty VKCONTROL_VARDIR counts as unset, so "/tmp/log" is used in both cases.
  roots.push_back(varDir != nullptr && *varDir != '\0' ? varDir : "/tmp/log");
  roots.push_back("/media");
  // The firmware folder the controller's boot loader reads.
  const char* binDir = std::getenv("VK_BINDIR");
  // With VK_BINDIR set to "/opt/vk" this gives "/opt/vk/firmware"; unset, it gives
  // "/root/firmware".
  roots.push_back(std::string(binDir != nullptr ? binDir : "/root") + "/firmware");
  return roots;
}

// ---- the command table ---------------------------------------------------------------------------

std::string executeControlCommand(IControlCommandTarget& target, const ControlCommand& command,
                                  const CommandPathPolicy& paths) {
  // Also stops the lock-axes kind in a plain ControlCommand, which lacks the frame pose;
  // executeLockAxesCommand handles that kind.
  if (!ControlCommand::hasEffect(command.kind)) return {};
  switch (command.kind) {
    case cc::SET_REAL:
      target.setRealRobotRequested(true);
      break;
    case cc::SET_SIM:
      target.setRealRobotRequested(false);
      break;
    case cc::SET_SPEED:
      // The checker keeps its value for a fraction outside [1e-10, 1] (and
      // for NaN), and logs why.
      target.setTargetSpeedFraction(command.doubleArg);
      break;
    case cc::SET_SPEED_LIMIT:
      target.setSpeedLimit(command.doubleArg);
      break;
    case cc::SET_ROBOTMODE_RUN:
      target.targetRobotMode(ROBOT_MODE_RUNNING);
      break;
    case cc::RUN: {
      // A start that would be held is still requested (the hold may be gone
      // by the next cycle), and its sender is told why it may not run.
      target.raiseProgramRequest(ProgramPlayerBase::START);
      // Without a program the request stays raised, but no hold is looked up and the sender is
      // told nothing.
      if (!target.hasProgram()) break;
      const std::string hold = target.programStartHold();
      if (hold.empty()) break;
      const std::string text = "Program not started: " + hold;
      utility::log(utility::LOG_INFO, "run program: %s", text.c_str());
      return text;
    }
    case cc::STOP:
      target.raiseProgramRequest(ProgramPlayerBase::STOP);
      break;
    case cc::PAUSE:
      target.pauseProgram();
      break;
    case cc::RESUME:
      target.raiseProgramRequest(ProgramPlayerBase::RESUME);
      break;
    case cc::POWER_ON:
      // An arm already idle (5) or running (7) is left alone; otherwise the request below would
      // take a running arm back to idle. The same test ignores the command while the mode is
      // powering off (9).
      if (target.getArmRobotMode() > ROBOT_MODE_POWER_ON) break;
      target.targetRobotMode(ROBOT_MODE_IDLE);
      break;
    case cc::POWER_OFF:
      // The two power-off commands exclude each other: with a brake failure only the special one
      // acts, without it only the regular one. The refusal is logged, not returned.
      if (target.isBrakeFailure()) {
        utility::log(utility::LOG_ERROR,
                     "Unable to power off using regular power off command. Instead, use the special brake failure "
                     "power off command.");
        break;
      }
      target.targetRobotMode(ROBOT_MODE_POWER_OFF);
      break;
    case cc::POWER_OFF_BRAKE_FAILURE:
      if (!target.isBrakeFailure()) {
        utility::log(utility::LOG_ERROR,
                     "Unable to power off using special brake failure power off command. Instead, use the regular "
                     "power off command.");
        break;
      }
      // Marked before the mode is requested, so the power-off request is made with the
      // brake-failure state already in place.
      target.setBrakeFailurePowerOff();
      target.targetRobotMode(ROBOT_MODE_POWER_OFF);
      break;
    case cc::DH_LOAD:
      target.requestDhLoad();
      break;
    case cc::DH_SAVE:
      // A save that fails leaves the file as it was; its sender is told.
      if (std::string notice = target.requestDhSave(); !notice.empty()) {
        utility::log(utility::LOG_WARNING, "%s", notice.c_str());
        return notice;
      }
      break;
    case cc::DH_SET_STATUS:
      target.setDhStatus(command.intArg1);
      break;
    case cc::DH_SET_CHECKSUM:
      target.setDhJointChecksum(command.intArg1, command.intArg2);
      break;
    case cc::DH_SET_VALUE:
      // The parameter index is in intArg2, here and for DH_OFFSET, while DH_SET_CHECKSUM takes the
      // joint from intArg1 and the checksum from intArg2.
      target.setDhValue(command.intArg2, command.doubleArg);
      break;
    case cc::DH_OFFSET:
      target.setDhOffset(command.intArg2, command.doubleArg);
      break;
    case cc::SAVE_AND_POWER_DOWN:
      target.targetRobotMode(ROBOT_MODE_POWERING_OFF);
      target.prepareShutdown();
      break;
    case cc::ZERO_ALL_JOINTS:
      // The mask is ignored when the last argument is true, so 0 does not mean that no joint is
      // selected.
      zeroJoints(target, 0, true);
      break;
    case cc::ZERO_JOINTS:
      zeroJoints(target, static_cast<std::uint32_t>(command.intArg2), false);
      break;
    case cc::QUIT:
      target.requestQuit();
      break;
    case cc::REPLY_INTEGER:
    case cc::REPLY_BOOLEAN:
    case cc::REPLY_FLOAT:
    case cc::REPLY_STRING:
    case cc::REPLY_POSE:
    case cc::REPLY_JOINTVECTOR:
    case cc::REPLY_POPUP:
      sendReply(target, command);
      break;
    case cc::TEACH_ENABLE:
      target.setTeachEnabled(true);
      break;
    case cc::TEACH_DISABLE:
      target.setTeachEnabled(false);
      break;
    case cc::SET_FREEDRIVE:
      target.setFreedriveCommandRequest(command.boolArg ? 1 : 0);
      break;
    case cc::UNLOCK_PROTECTIVE_STOP:
      target.unlockProtectiveStop();
      break;
    case cc::DOVETAIL_SAFETY_MISMATCH:
      utility::log(utility::LOG_INFO, "DOVETAIL_SAFETY_MISMATCH");
      target.raiseFault(DOVETAIL_FAULT_SOURCE, DOVETAIL_FAULT_CODE, 0);
      break;
    case cc::CONFIRM_USER_SAFETY_PARAMETERS:
      utility::log(utility::LOG_INFO, "CONFIRM_USER_SAFETY_PARAMETERS");
      target.confirmUserSafetyParameters();
      break;
    case cc::RESTART_SCB:
      utility::log(utility::LOG_INFO, "RESTART_SCB");
      // When a restart is not possible at the moment the command ends without a notice; only the
      // log line above shows that it arrived.
      if (target.canRestartSafetyBoard()) target.restartSafetyBoard();
      break;
    case cc::OPERATIONAL_MODE_RUNNING:
      // The three operational-mode commands map to the numbers 1 (running), 2 (programming) and 0
      // (disabled).
      target.setOperationalMode(1);
      break;
    case cc::OPERATIONAL_MODE_PROGRAMMING:
      target.setOperationalMode(2);
      break;
    case cc::OPERATIONAL_MODE_DISABLED:
      target.setOperationalMode(0);
      break;
    case cc::UPLOAD_FT_CALIBRATION:
      // Logged before the path is judged, so a refused name appears in the log too.
      // SET_FIRMWARE_PATH logs its folder only once it is accepted.
      utility::log(utility::LOG_INFO, "UPLOAD_FT_CALIBRATION filename = %s", command.text.c_str());
      if (const PathVerdict v = paths.checkExistingFile(command.text); v != PathVerdict::ALLOWED) {
        return refusePath("UPLOAD_FT_CALIBRATION", "file", command.text, v, paths);
      }
      target.uploadForceTorqueCalibration(command.text);
      break;
    case cc::UPLOAD_FT_COMPENSATION:
      utility::log(utility::LOG_INFO, "UPLOAD_FT_COMPENSATION filename = %s", command.text.c_str());
      if (const PathVerdict v = paths.checkExistingFile(command.text); v != PathVerdict::ALLOWED) {
        return refusePath("UPLOAD_FT_COMPENSATION", "file", command.text, v, paths);
      }
      target.uploadForceTorqueCompensation(command.text);
      break;
    case cc::VERIFY_FT_CALIBRATION:
      utility::log(utility::LOG_INFO, "VERIFY_FT_CALIBRATION filename = %s", command.text.c_str());
      if (const PathVerdict v = paths.checkExistingFile(command.text); v != PathVerdict::ALLOWED) {
        return refusePath("VERIFY_FT_CALIBRATION", "file", command.text, v, paths);
      }
      target.verifyForceTorqueCalibration(command.text);
      break;
    case cc::BREAKPOINT_ADD:
      target.addBreakPoint(command.intArg1, command.text);
      break;
    case cc::BREAKPOINT_REMOVE:
      target.removeBreakPoint(command.intArg1, command.text);
      break;
    case cc::BREAKPOINT_CLEAR:
      target.clearBreakPoints();
      break;
    case cc::STEP:
      target.requestStep();
      break;
    case cc::SET_FIRMWARE_PATH:
      if (const PathVerdict v = paths.checkFolder(command.text); v != PathVerdict::ALLOWED) {
        return refusePath("SET_FIRMWARE_PATH", "folder", command.text, v, paths);
      }
      utility::log(utility::LOG_INFO, "SET_FIRMWARE_PATH folder = %s", command.text.c_str());
      target.setFirmwareFolder(command.text);
      break;
    case cc::GET_MOTOR_CONSTANTS:
      // The name comes from a client: it may name no file that the
      // controller reads or that someone else made.
      if (const PathVerdict v = paths.checkFileToReplace(command.text); v != PathVerdict::ALLOWED) {
        return refusePath("GET_MOTOR_CONSTANTS", "file", command.text, v, paths);
      }
      target.writeMotorConstants(command.text);
      // Must follow the write. Without this note, a second GET_MOTOR_CONSTANTS to the same name
      // would find an existing file with no record and be refused as NOT_WRITTEN_HERE.
      paths.noteWritten(command.text);
      break;
    case cc::SET_ROBOTARM_SERIAL:
      target.setRobotArmSerial(command.text);
      break;
    case cc::RESET_TP_USB:
      target.resetTeachPendantUsb();
      break;
    case cc::CLEAR_FAILED_BRAKE:
      // The device refuses joints above 5 itself; a negative joint would
      // address a node below the first joint.
      if (command.intArg1 < 0) {
        return refuse("CLEAR_FAILED_BRAKE", "joint", command.intArg1);
      }
      target.clearFailedBrake(command.intArg1);
      break;
    case cc::DELETE_BOOTLOADER_CERTIFICATE:
      if (!isBootloaderNode(command.intArg1)) {
        return refuse("DELETE_BOOTLOADER_CERTIFICATE", "node", command.intArg1);
      }
      // The cast keeps the value because isBootloaderNode has limited it to 0 to 255.
      target.deleteBootloaderCertificate(static_cast<std::uint8_t>(command.intArg1));
      break;
    case cc::SET_BOOTLOADER_CERTIFICATE:
      if (!isBootloaderNode(command.intArg1)) {
        return refuse("SET_BOOTLOADER_CERTIFICATE", "node", command.intArg1);
      }
      // The node is judged first, so a command with both a bad node and a bad path is refused for
      // the node.
      if (const PathVerdict v = paths.checkExistingFile(command.text); v != PathVerdict::ALLOWED) {
        return refusePath("SET_BOOTLOADER_CERTIFICATE", "file", command.text, v, paths);
      }
      target.setBootloaderCertificate(static_cast<std::uint8_t>(command.intArg1), command.text);
      break;
    default:
      break;
  }
  return {};
}

std::string executeLockAxesCommand(IControlCommandTarget& target, const ControlCommandLaf& command,
                                   const CommandPathPolicy& paths) {
  // kind is a public field and may have been changed after construction; any other kind is run as
  // an ordinary command.
  if (command.kind != cc::SET_LOCK_AXES_FREEDRIVE) return executeControlCommand(target, command, paths);
  // The request is dropped, not queued, and the sender is not told.
  if (target.isLockAxesBlocking()) return {};
  std::array<bool, 6> freeAxes{};
  // The command says which axes are locked, the target wants those that are free, so the flags are
  // inverted: values {1, 0, 0, 0, 0, 0} leave axis 0 locked and axes 1 to 5 free.
  for (std::size_t i = 0; i < 6; ++i) freeAxes[i] = command.values[i] == 0.0;
  // The frame pose is handed over even when "tcp" selects the tool frame; the flag before it tells
  // the target which frame was chosen. The comparison is exact, so "TCP" does not select the tool.
  target.requestLockAxes(command.boolArg, freeAxes, command.text == "tcp", command.framePose);
  return {};
}

}  // namespace runtime
