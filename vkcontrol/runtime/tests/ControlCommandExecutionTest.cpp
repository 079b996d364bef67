// The control-command table against a recording double of the machine:
// which operations each command performs, what it refuses, the zero masks,
// the replies, the lock-axes command and the checks of client file names.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "message/ReplyMessage.h"
#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"
#include "vkcontrol/runtime/ControlCommandExecution.h"
#include "vkcontrol/runtime/ControlCommandTarget.h"
#include "vkcontrol/runtime/tests/RecordingCommandTarget.h"

namespace {

namespace cc = runtime::control_command;

using commandtest::RecordingTarget;

using Calls = std::vector<std::string>;

runtime::ControlCommand command(std::int32_t kind) { return runtime::ControlCommand(kind); }

struct ControlCommands : testing::Test {
  Calls run(const runtime::ControlCommand& c) {
    target.calls.clear();
    notice = runtime::executeControlCommand(target, c, paths);
    return target.calls;
  }
  RecordingTarget target;
  // What the last command's sender is told.
  std::string notice;
  runtime::CommandPathPolicy paths{{vktest::confDir(), vktest::varDir()}};
};

TEST_F(ControlCommands, EachKindPerformsItsOperation) {
  struct Row {
    std::int32_t kind;
    std::int32_t i1, i2;
    double d;
    bool b;
    const char* text;
    Calls calls;
  };
  const Row rows[] = {
      {cc::SET_REAL, 0, 0, 0, false, "", {"real"}},
      {cc::SET_SIM, 0, 0, 0, false, "", {"sim"}},
      {cc::SET_SPEED, 0, 0, 0.5, false, "", {"speed 0.5"}},
      {cc::SET_SPEED_LIMIT, 0, 0, 0.25, false, "", {"speed limit 0.25"}},
      {cc::SET_ROBOTMODE_RUN, 0, 0, 0, false, "", {"target 7"}},
      {cc::RUN, 0, 0, 0, false, "", {"request 2"}},
      {cc::STOP, 0, 0, 0, false, "", {"request 6"}},
      {cc::PAUSE, 0, 0, 0, false, "", {"pause 0"}},
      {cc::RESUME, 0, 0, 0, false, "", {"request 1"}},
      {cc::POWER_ON, 0, 0, 0, false, "", {"target 5"}},
      {cc::POWER_OFF, 0, 0, 0, false, "", {"target 3"}},
      {cc::DH_LOAD, 0, 0, 0, false, "", {"dh load"}},
      {cc::DH_SAVE, 0, 0, 0, false, "", {"dh save"}},
      {cc::DH_SET_STATUS, 4, 0, 0, false, "", {"dh status 4"}},
      {cc::DH_SET_CHECKSUM, 3, 12345, 0, false, "", {"dh checksum 3 12345"}},
      {cc::DH_SET_VALUE, 0, 2, -0.0001, false, "", {"dh value 2 -0.0001"}},
      {cc::DH_OFFSET, 0, 4, 0.25, false, "", {"dh offset 4 0.25"}},
      {cc::SAVE_AND_POWER_DOWN, 0, 0, 0, false, "", {"target 9", "prepare shutdown"}},
      {cc::ZERO_ALL_JOINTS, 0, 0, 0, false, "", {"zero all", "target 3", "offsets 0,0,0,0,0,0"}},
      {cc::QUIT, 0, 0, 0, false, "", {"quit"}},
      {cc::TEACH_ENABLE, 0, 0, 0, false, "", {"teach on"}},
      {cc::TEACH_DISABLE, 0, 0, 0, false, "", {"teach off"}},
      {cc::SET_FREEDRIVE, 0, 0, 0, true, "", {"freedrive 1"}},
      {cc::SET_FREEDRIVE, 0, 0, 0, false, "", {"freedrive 0"}},
      {cc::UNLOCK_PROTECTIVE_STOP, 0, 0, 0, false, "", {"unlock"}},
      {cc::DOVETAIL_SAFETY_MISMATCH, 2, 0, 0, false, "", {"fault 251 203 0"}},
      {cc::CONFIRM_USER_SAFETY_PARAMETERS, 0, 0, 0, false, "", {"confirm"}},
      {cc::RESTART_SCB, 0, 0, 0, false, "", {"restart"}},
      {cc::OPERATIONAL_MODE_RUNNING, 0, 0, 0, false, "", {"operational 1"}},
      {cc::OPERATIONAL_MODE_PROGRAMMING, 0, 0, 0, false, "", {"operational 2"}},
      {cc::OPERATIONAL_MODE_DISABLED, 0, 0, 0, false, "", {"operational 0"}},
      {cc::BREAKPOINT_ADD, 12, 0, 0, false, "a label", {"break add 12 a label"}},
      {cc::BREAKPOINT_REMOVE, 12, 0, 0, false, "a label", {"break remove 12 a label"}},
      {cc::BREAKPOINT_CLEAR, 0, 0, 0, false, "", {"break clear"}},
      {cc::STEP, 0, 0, 0, false, "", {"step"}},
      {cc::SET_ROBOTARM_SERIAL, 0, 0, 0, false, "2024300001", {"serial 2024300001"}},
      {cc::RESET_TP_USB, 0, 0, 0, false, "", {"reset tp usb"}},
      {cc::CLEAR_FAILED_BRAKE, 3, 0, 0, false, "", {"clear brake 3"}},
      {cc::DELETE_BOOTLOADER_CERTIFICATE, 13, 0, 0, false, "", {"delete certificate 13"}},
      // No effect: the unused kinds, the words the parser did not know, the
      // lock-axes kind on the plain command, and numbers beyond the table.
      {3, 0, 0, 0, false, "", {}},
      {22, 0, 0, 0, false, "", {}},
      {54, 0, 0, 0, false, "", {}},
      {cc::NO_EFFECT, 0, 0, 0, false, "", {}},
      {255, 0, 0, 0, false, "", {}},
      {cc::SET_LOCK_AXES_FREEDRIVE, 0, 0, 0, false, "", {}},
      // A fraction outside [1e-10, 1] goes to the checker too, which keeps
      // its value and logs why.
      {cc::SET_SPEED, 0, 0, 1.5, false, "", {"speed 1.5"}},
      {cc::SET_SPEED, 0, 0, 0.0, false, "", {"speed 0"}},
  };
  for (const Row& row : rows) {
    runtime::ControlCommand c(row.kind);
    c.intArg1 = row.i1;
    c.intArg2 = row.i2;
    c.doubleArg = row.d;
    c.boolArg = row.b;
    c.text = row.text;
    EXPECT_EQ(row.calls, run(c)) << "kind " << row.kind;
  }
}

TEST_F(ControlCommands, PowerAndRestartRefusals) {
  utility::LogCapture log;
  // Power on changes nothing once the arm is idle or beyond.
  for (std::int32_t mode : {5, 6, 7}) {
    target.robotMode = mode;
    EXPECT_EQ(Calls{}, run(command(cc::POWER_ON))) << mode;
  }
  target.robotMode = 4;
  EXPECT_EQ(Calls{"target 5"}, run(command(cc::POWER_ON)));
  // The regular power off is refused in a brake failure, the special one
  // outside it.
  EXPECT_EQ(Calls{}, run(command(cc::POWER_OFF_BRAKE_FAILURE)));
  EXPECT_TRUE(log.contains("Unable to power off using special brake failure power off command."));
  target.brakeFailure = true;
  EXPECT_EQ(Calls{}, run(command(cc::POWER_OFF)));
  EXPECT_TRUE(log.contains("Unable to power off using regular power off command."));
  EXPECT_EQ((Calls{"brake failure power off", "target 3"}), run(command(cc::POWER_OFF_BRAKE_FAILURE)));
  // A board that cannot restart is left alone.
  target.canRestart = false;
  EXPECT_EQ(Calls{}, run(command(cc::RESTART_SCB)));
}

TEST_F(ControlCommands, ZeroMasksSelectJointsByDecimalDigit) {
  struct Case {
    std::int32_t mask;
    Calls calls;
  };
  const Case cases[] = {
      {100001, {"zero 5", "zero 0", "target 3", "offsets 0,12,13,14,15,0"}},
      {111111, {"zero all", "target 3", "offsets 0,0,0,0,0,0"}},
      {10, {"zero 4", "target 3", "offsets 11,12,13,14,0,16"}},
      // Digits above the sixth are ignored: no joint, but still the power
      // off and the offsets written back unchanged.
      {1000000, {"target 3", "offsets 11,12,13,14,15,16"}},
      // Taken as unsigned: -1 is 4294967295, whose six lowest digits
      // (967295) are all non-zero and select each joint on its own.
      {-1, {"zero 5", "zero 4", "zero 3", "zero 2", "zero 1", "zero 0", "target 3", "offsets 0,0,0,0,0,0"}},
  };
  for (const Case& c : cases) {
    runtime::ControlCommand z(cc::ZERO_JOINTS);
    z.intArg2 = c.mask;
    EXPECT_EQ(c.calls, run(z)) << c.mask;
  }
  utility::LogCapture log;
  target.dhPending = true;
  EXPECT_EQ(Calls{}, run(command(cc::ZERO_ALL_JOINTS)));
  EXPECT_TRUE(log.contains("RuntimeMachine::setJointToZero failed: DH pending"));
  target.dhPending = false;
  target.powered = false;
  runtime::ControlCommand z(cc::ZERO_JOINTS);
  z.intArg2 = 1;
  EXPECT_EQ(Calls{}, run(z));
  EXPECT_TRUE(log.contains("RuntimeMachine::setJointToZero failed: power is off"));
}

TEST_F(ControlCommands, RepliesCarryTheCycleStampAndNeedAProgram) {
  runtime::ControlCommand r(cc::REPLY_INTEGER);
  r.intArg1 = 5;
  r.intArg2 = -7;
  const Calls integer = run(r);
  ASSERT_EQ(1u, integer.size());
  EXPECT_NE(std::string::npos, integer[0].find("at 4242")) << integer[0];
  target.program = false;
  EXPECT_EQ(Calls{}, run(r));
  target.program = true;

  runtime::ControlCommand s(cc::REPLY_STRING);
  s.intArg1 = 7;
  s.text = std::string(63, 'x');
  testing::internal::CaptureStderr();
  const Calls whole = run(s);
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  ASSERT_EQ(1u, whole.size());
  EXPECT_NE(std::string::npos, whole[0].find(std::string(63, 'x')));
  s.text = std::string(64, 'y');
  testing::internal::CaptureStderr();
  const Calls cut = run(s);
  EXPECT_EQ("WARNING: StringReply is too long, string will be truncated\n", testing::internal::GetCapturedStderr());
  ASSERT_EQ(1u, cut.size());
  EXPECT_NE(std::string::npos, cut[0].find(std::string(63, 'y')));
  EXPECT_EQ(std::string::npos, cut[0].find(std::string(64, 'y')));

  for (std::int32_t kind : {cc::REPLY_BOOLEAN, cc::REPLY_FLOAT, cc::REPLY_POSE, cc::REPLY_JOINTVECTOR, cc::REPLY_POPUP}) {
    EXPECT_EQ(1u, run(command(kind)).size()) << kind;
  }
}

TEST_F(ControlCommands, LockAxesCommand) {
  runtime::ControlCommandLaf laf;
  laf.boolArg = true;
  laf.values = {1, 0, 1, 0, 0, 0};
  laf.text = "tcp";
  laf.framePose = {0.1, 0, 0, 0, 0, -1.5};
  target.calls.clear();
  runtime::executeLockAxesCommand(target, laf, paths);
  EXPECT_EQ(Calls{"laf on LFLFFF tcp 0.1 -1.5"}, target.calls);
  laf.text = "";
  target.calls.clear();
  runtime::executeLockAxesCommand(target, laf, paths);
  EXPECT_EQ(Calls{"laf on LFLFFF frame 0.1 -1.5"}, target.calls);
  // Blocking parameters take no new setting.
  target.lockAxesBlocking = true;
  target.calls.clear();
  runtime::executeLockAxesCommand(target, laf, paths);
  EXPECT_EQ(Calls{}, target.calls);
  // Another kind on the lock-axes class runs as a plain command.
  laf.kind = cc::STOP;
  runtime::executeLockAxesCommand(target, laf, paths);
  EXPECT_EQ(Calls{"request 6"}, target.calls);
}

// Client file names: the folder must resolve within an allowed folder, and
// the file must not be a symbolic link; refusals log, do nothing, and tell
// the sender why.
TEST_F(ControlCommands, ClientPathsStayInTheAllowedFolders) {
  const std::string inside = vktest::confDir() + "/ft.txt";
  std::ofstream(inside) << "model";
  const std::string outsideDir = vktest::testDir() + "/elsewhere";
  ::mkdir(outsideDir.c_str(), 0700);
  const std::string outside = outsideDir + "/ft.txt";
  std::ofstream(outside) << "model";
  const std::string link = vktest::confDir() + "/link.txt";
  ASSERT_EQ(0, ::symlink(outside.c_str(), link.c_str()));
  const std::string linkedDir = vktest::varDir() + "/linked";
  ASSERT_EQ(0, ::symlink(outsideDir.c_str(), linkedDir.c_str()));
  const std::string escape = vktest::confDir() + "/../elsewhere/ft.txt";

  const std::string allowed = "outside the allowed folders (" + vktest::confDir() + ", " + vktest::varDir() + ")";
  struct Case {
    std::int32_t kind;
    std::string text;
    Calls calls;
    std::string why;
  };
  const Case cases[] = {
      {cc::UPLOAD_FT_CALIBRATION, inside, {"ft upload " + inside}, ""},
      {cc::UPLOAD_FT_COMPENSATION, inside, {"ft compensation " + inside}, ""},
      {cc::VERIFY_FT_CALIBRATION, inside, {"ft verify " + inside}, ""},
      {cc::UPLOAD_FT_CALIBRATION, outside, {}, allowed},
      {cc::UPLOAD_FT_CALIBRATION, link, {}, "not a regular file"},
      {cc::UPLOAD_FT_CALIBRATION, escape, {}, allowed},
      {cc::UPLOAD_FT_CALIBRATION, linkedDir + "/ft.txt", {}, allowed},
      {cc::UPLOAD_FT_CALIBRATION, vktest::confDir() + "/missing.txt", {}, "no such file"},
      {cc::UPLOAD_FT_CALIBRATION, vktest::confDir() + "/gone/ft.txt", {}, "no such folder"},
      {cc::VERIFY_FT_CALIBRATION, "", {}, "no such file"},
      {cc::GET_MOTOR_CONSTANTS, vktest::varDir() + "/motors.txt", {"motor constants " + vktest::varDir() + "/motors.txt"}, ""},
      {cc::GET_MOTOR_CONSTANTS, inside, {}, "an existing file this command did not write"},
      {cc::GET_MOTOR_CONSTANTS, link, {}, "not a regular file"},
      {cc::GET_MOTOR_CONSTANTS, outsideDir + "/motors.txt", {}, allowed},
      {cc::GET_MOTOR_CONSTANTS, linkedDir + "/motors.txt", {}, allowed},
      {cc::GET_MOTOR_CONSTANTS, vktest::varDir() + "/gone/motors.txt", {}, "no such folder"},
      // An allowed folder itself: its own folder is outside them, but the
      // true refusal is that it is no file.
      {cc::GET_MOTOR_CONSTANTS, vktest::varDir(), {}, "not a regular file"},
      {cc::GET_MOTOR_CONSTANTS, vktest::confDir() + "/", {}, "not a regular file"},
      {cc::GET_MOTOR_CONSTANTS, "/etc/passwd", {}, allowed},
      {cc::SET_FIRMWARE_PATH, vktest::varDir(), {"firmware " + vktest::varDir()}, ""},
      {cc::SET_FIRMWARE_PATH, outsideDir, {}, allowed},
      {cc::SET_FIRMWARE_PATH, linkedDir, {}, "not a folder"},
      {cc::SET_FIRMWARE_PATH, vktest::varDir() + "/gone", {}, "no such folder"},
  };
  for (const Case& c : cases) {
    runtime::ControlCommand command(c.kind);
    command.text = c.text;
    utility::LogCapture log;
    EXPECT_EQ(c.calls, run(command)) << c.kind << " " << c.text;
    if (c.calls.empty()) {
      const std::string head = std::string(cc::kindName(c.kind)) + ": refused ";
      EXPECT_TRUE(log.contains(head)) << c.kind << " " << c.text;
      EXPECT_EQ(0u, notice.find(head)) << notice;
      EXPECT_NE(std::string::npos, notice.find("): " + c.why)) << c.text << ": " << notice;
    } else {
      EXPECT_EQ("", notice) << c.text;
    }
  }
  runtime::ControlCommand certificate(cc::SET_BOOTLOADER_CERTIFICATE);
  certificate.intArg1 = 13;
  certificate.text = inside;
  EXPECT_EQ(Calls{"certificate 13 " + inside}, run(certificate));
  certificate.text = link;
  EXPECT_EQ(Calls{}, run(certificate));
}

// The motor-constants command writes no file that the controller reads
// (the configuration folder's ".conf" and hidden files, there or not) and
// replaces no existing file but one it wrote itself; what it may write goes
// through the target, whose writer here makes the file.
TEST(MotorConstantsFile, NeverReplacesTheControllersFilesOrAnotherExistingFile) {
  struct WritingTarget : RecordingTarget {
    void writeMotorConstants(const std::string& p) override {
      RecordingTarget::writeMotorConstants(p);
      std::ofstream(p) << "0.1,0.1,0.1,0.1,0.1,0.1,";
    }
  } target;
  const runtime::CommandPathPolicy paths({vktest::confDir(), vktest::varDir()}, vktest::confDir());
  for (const char* name : {"vkcontrol.conf", "safety.conf", "joint_base.conf", ".last_seen_joint_positions.conf",
                           ".hidden"}) {
    std::ofstream(vktest::confDir() + "/" + name) << "[Section]\nkey = 1\n";
  }
  std::ofstream(vktest::varDir() + "/notes.txt") << "kept";
  const std::string reads = "a file the controller reads";
  const std::string notMade = "an existing file this command did not write";
  const std::string conf = vktest::confDir() + "/";
  struct Case {
    std::string path;
    std::string why;  // empty: written
  };
  const Case cases[] = {
      {conf + "vkcontrol.conf", reads},
      {conf + "safety.conf", reads},
      {conf + "joint_base.conf", reads},
      {conf + ".last_seen_joint_positions.conf", reads},
      {conf + ".hidden", reads},
      {conf + "calibration.conf", reads},          // not there yet
      {conf + "../" + vktest::confDir().substr(vktest::confDir().rfind('/') + 1) + "/safety.conf", reads},
      // Every name of the configuration folder is the controller's: the
      // boards' application-info table, the written joint information, a
      // name it does not read yet.
      {conf + "firmware_appinfo.yaml", reads},
      {conf + "joint_info.txt", reads},
      {conf + "motors.txt", reads},
      {vktest::varDir() + "/notes.txt", notMade},
      {vktest::varDir() + "/motors.txt", ""},
      {vktest::varDir() + "/motors.txt", ""},      // its own file, again
      {vktest::varDir() + "/motors.csv", ""},
      // A folder the user made inside the configuration folder is no file
      // the controller reads.
      {conf + "exports/motors.txt", ""},
  };
  ::mkdir((conf + "exports").c_str(), 0700);
  for (const Case& c : cases) {
    runtime::ControlCommand command(cc::GET_MOTOR_CONSTANTS);
    command.text = c.path;
    target.calls.clear();
    const std::string notice = runtime::executeControlCommand(target, command, paths);
    if (c.why.empty()) {
      EXPECT_EQ(Calls{"motor constants " + c.path}, target.calls) << c.path << ": " << notice;
      EXPECT_EQ("", notice);
    } else {
      EXPECT_EQ(Calls{}, target.calls) << c.path;
      EXPECT_EQ("GET_MOTOR_CONSTANTS: refused file (" + c.path + "): " + c.why, notice);
    }
  }
  std::ifstream kept(conf + "safety.conf");
  std::stringstream text;
  text << kept.rdbuf();
  EXPECT_EQ("[Section]\nkey = 1\n", text.str());
  for (const char* name : {"firmware_appinfo.yaml", "joint_info.txt", "motors.txt"}) {
    EXPECT_NE(0, ::access((conf + name).c_str(), F_OK)) << name << " was made";
  }
  // A copy of the policy (the controller's services hold one) shares what
  // was written; a new policy knows nothing of it.
  const std::string own = vktest::varDir() + "/motors.txt";
  const runtime::CommandPathPolicy copy = paths;
  EXPECT_EQ(runtime::PathVerdict::ALLOWED, copy.checkFileToReplace(own));
  const runtime::CommandPathPolicy fresh({vktest::confDir(), vktest::varDir()}, vktest::confDir());
  EXPECT_EQ(runtime::PathVerdict::NOT_WRITTEN_HERE, fresh.checkFileToReplace(own));
}

// What the command remembers is the file it made, not its name: once the
// user has replaced or changed the file at that name, it is no longer the
// command's to replace.
TEST(MotorConstantsFile, AFileTheUserReplacedOrChangedAtItsNameIsNotReplaced) {
  struct WritingTarget : RecordingTarget {
    void writeMotorConstants(const std::string& p) override {
      RecordingTarget::writeMotorConstants(p);
      // As the controller writes it: a new file renamed over the name.
      const std::string temporary = p + ".new";
      std::ofstream(temporary) << "0.1,0.1,0.1,0.1,0.1,0.1,";
      ::rename(temporary.c_str(), p.c_str());
    }
  } target;
  const runtime::CommandPathPolicy paths({vktest::confDir(), vktest::varDir()}, vktest::confDir());
  const std::string other = vktest::varDir() + "/notes.txt";
  std::ofstream(other) << "the user's notes";
  auto write = [&](const std::string& path) {
    runtime::ControlCommand command(cc::GET_MOTOR_CONSTANTS);
    command.text = path;
    target.calls.clear();
    return runtime::executeControlCommand(target, command, paths);
  };
  auto read = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  struct Case {
    const char* what;
    std::function<void(const std::string&)> change;
    std::string kept;  // what the name holds after the refusal
  };
  const Case cases[] = {
      {"written anew", [](const std::string& p) { ::unlink(p.c_str()); std::ofstream(p) << "the user's file"; },
       "the user's file"},
      {"edited in place", [](const std::string& p) { std::ofstream(p, std::ios::app) << "0.2,"; },
       "0.1,0.1,0.1,0.1,0.1,0.1,0.2,"},
      {"a hard link to another file",
       [&](const std::string& p) {
         ::unlink(p.c_str());
         ASSERT_EQ(0, ::link(other.c_str(), p.c_str()));
       },
       "the user's notes"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = vktest::varDir() + "/motors" + std::to_string(n++) + ".txt";
    ASSERT_EQ("", write(path)) << c.what;
    ASSERT_EQ("", write(path)) << c.what << ": its own file, unchanged";
    c.change(path);
    EXPECT_EQ("GET_MOTOR_CONSTANTS: refused file (" + path + "): an existing file this command did not write",
              write(path))
        << c.what;
    EXPECT_EQ(Calls{}, target.calls) << c.what;
    EXPECT_EQ(c.kept, read(path)) << c.what;
  }
  EXPECT_EQ("the user's notes", read(other));
}

TEST_F(ControlCommands, JointAndNodeNumbersAreCheckedBeforeNarrowing) {
  utility::LogCapture log;
  runtime::ControlCommand brake(cc::CLEAR_FAILED_BRAKE);
  brake.intArg1 = -1;
  EXPECT_EQ(Calls{}, run(brake));
  EXPECT_TRUE(log.contains("CLEAR_FAILED_BRAKE: refused joint (-1)"));
  // Node 269 would become node 13 as a byte.
  for (std::int32_t node : {269, -243}) {
    runtime::ControlCommand del(cc::DELETE_BOOTLOADER_CERTIFICATE);
    del.intArg1 = node;
    EXPECT_EQ(Calls{}, run(del)) << node;
    runtime::ControlCommand set(cc::SET_BOOTLOADER_CERTIFICATE);
    set.intArg1 = node;
    set.text = vktest::confDir();
    EXPECT_EQ(Calls{}, run(set)) << node;
  }
  EXPECT_TRUE(log.contains("DELETE_BOOTLOADER_CERTIFICATE: refused node (269)"));
  EXPECT_TRUE(log.contains("SET_BOOTLOADER_CERTIFICATE: refused node (-243)"));
}

}  // namespace

namespace {

// The firmware folder is allowed beside the configuration and variable-data
// folders and removable media: $VK_BINDIR/firmware, "/root/firmware" when
// VK_BINDIR is unset.
TEST(CommandPathRoots, IncludeTheFirmwareFolder) {
  const std::string firmware = vktest::binDir() + "/firmware";
  ::mkdir(firmware.c_str(), 0700);
  const runtime::CommandPathPolicy policy(runtime::defaultCommandPathRoots(vktest::confDir()));
  EXPECT_EQ(policy.roots(), (std::vector<std::string>{vktest::confDir(), vktest::varDir(), "/media", firmware}));
  EXPECT_TRUE(policy.allowsFolder(firmware));
  EXPECT_TRUE(policy.allowsNewFile(firmware + "/motors.txt"));
  const std::string bin = vktest::binDir();
  ::unsetenv("VK_BINDIR");
  EXPECT_EQ(runtime::defaultCommandPathRoots("").back(), "/root/firmware");
  ::setenv("VK_BINDIR", bin.c_str(), 1);
}

// "run program" while a start would be held still asks for the start, and
// tells its sender why the program does not run; with no program or no
// hold there is nothing to tell.
TEST(RunProgram, TellsTheSenderWhyAHeldProgramDoesNotRun) {
  commandtest::RecordingTarget target;
  const runtime::CommandPathPolicy paths;
  const runtime::ControlCommand run(cc::RUN);
  EXPECT_EQ("", runtime::executeControlCommand(target, run, paths));
  target.hold = "the arm is not running";
  utility::LogCapture log;
  EXPECT_EQ("Program not started: the arm is not running", runtime::executeControlCommand(target, run, paths));
  EXPECT_TRUE(log.contains("run program: Program not started: the arm is not running"));
  EXPECT_EQ((std::vector<std::string>{"request 2", "request 2"}), target.calls);
  target.program = false;
  EXPECT_EQ("", runtime::executeControlCommand(target, run, paths));
}

// What the save came to reaches the sender of "dh save", and the log.
TEST(DhSave, TellsTheSenderOfAFailedSave) {
  commandtest::RecordingTarget target;
  const runtime::CommandPathPolicy paths;
  const runtime::ControlCommand save(cc::DH_SAVE);
  EXPECT_EQ("", runtime::executeControlCommand(target, save, paths));
  target.dhSaveNotice = "dh save: failed: /c/calibration.conf could not be replaced";
  utility::LogCapture log;
  EXPECT_EQ(target.dhSaveNotice, runtime::executeControlCommand(target, save, paths));
  EXPECT_TRUE(log.contains(target.dhSaveNotice));
}

}  // namespace
