#pragma once
// Models of the arm's boards behind the bus emulator: what each board
// reports and how it answers the controller's commands, closely enough for
// the controller's board code to run its boot, power and mode sequences.
//
// ArmBoards is the whole set. It is one BoardModel (attach() adds it to an
// emulator) holding one model per board, each a BoardModel of its own:
//
//   node 0      SafetyBoard   processors A (device 2) and B (device 4):
//                             status type 3 on the priority channel, arm
//                             power (voltage ramp), stop bits, the safety
//                             configuration echo, energy-eater and encoder
//                             counters in the status registers (the
//                             energy eater's type 0 or 1 by option)
//   nodes 1..6  JointBoard    cyclic status, modes, target tracking,
//                             acknowledgements of commands 23 and 68,
//                             serial number (type 224) and offset
//                             report (type 193) on entering BOOTING
//   node 7      ToolBoard     cyclic status and priority status type 7
//   node 11     BaseFilterBoard   status type 9 on the priority channel
//   node 13     TeachPendantBoard status type 5, serial number on request
//   node 14     ImmiBoard     (optional) status type 12 from A and B
//   nodes 9, 10 CableExtenderBoard (optional) status type 15, cable type
//   all         BoardFileStore    board files (types 195, 196, request 76)
//   all         BootResponder     boot messages (209, 245; commands 12, 36,
//                                 40, 43; boot data 208)
//
// Time in the models is the start-of-cycle count: one unit per
// millisecond, so a lockstep run is deterministic.
//
// The safety board rewrites status register bytes 16 to 47 (the
// advanced-input block: inputs 8 to 11, encoder counts, energy-eater tick
// counters) every cycle; set them through ArmBoards, not
// BusEmulator::writeStatusRegister.
//
// Every model call is made under ArmBoards' own lock (taken inside the
// emulator's model lock); the scenario operations of ArmBoards take the
// same lock, so tests may call them from any thread. The board classes
// themselves hold no lock: use them through ArmBoards.
//
// Modes are the board mode codes of the joints (BOOTING 247, IDLE 255,
// RUNNING 253, ...). The special commands the models act on:
//   joints:  8 / 42 leave BOOTING, 4 run, 3 backdrive, 26 park (to IDLE),
//            27 ready for power off, 36 reboot, 23 / 68 acknowledged
//   safety board: 42 leave INITIALIZING, 47 power the arm, 48 / 82 power
//            it off, 36 reboot; while the arm is powered its processors
//            report robot state RUNNING (5), and READY_TO_POWER_OFF (8)
//            once every joint is ready for power off (the handshake the
//            controller's power-off waits for)
//   tool:    73 leave BOOTING, 4 run, 27 power off;  base filter board and
//            cable extenders: 4 run, 27 power off;  teach pendant and IMMI:
//            42 leave BOOTING, 4 run, 36 reboot; the pendant answers 20
//            with its serial number; the near extender answers 91.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/vkbus_emulator/BusEmulator.h"
#include "platform/vkbus_emulator/Wire.h"
#include "utility/Mutex.h"

namespace platform {
namespace vkbus {

// Board mode codes.
namespace boardmode {
constexpr uint8_t CRITICAL_FAULT = 232;
constexpr uint8_t BACKDRIVE = 238;
constexpr uint8_t POWER_OFF = 239;
constexpr uint8_t READY_FOR_POWER_OFF = 240;
constexpr uint8_t SELF_DIAGNOSTIC = 245;
constexpr uint8_t BOOTING = 247;
constexpr uint8_t VIOLATION = 251;
constexpr uint8_t FAULT = 252;
constexpr uint8_t RUNNING = 253;
constexpr uint8_t IDLE = 255;
}  // namespace boardmode

// Main states of a safety processor, as the processor sends them.
namespace safetystate {
constexpr uint8_t INITIALIZING = 247;
constexpr uint8_t IDLE = 255;
constexpr uint8_t RUNNING = 253;
constexpr uint8_t FAULT = 252;
constexpr uint8_t CRITICAL_FAULT = 232;
constexpr uint8_t VIOLATION = 251;
constexpr uint8_t BRAKE_FAILURE = 237;
}  // namespace safetystate

// Message types and node ids the models use.
namespace boardmsg {
constexpr uint8_t SCB_COMMAND = 2;
constexpr uint8_t SCB_STATUS = 3;
constexpr uint8_t TP_STATUS = 5;
constexpr uint8_t TOOL_PRIORITY_STATUS = 7;
constexpr uint8_t BFB_STATUS = 9;
constexpr uint8_t IMMI_OUTPUTS = 11;
constexpr uint8_t IMMI_STATUS = 12;
constexpr uint8_t BFB_LIGHT = 14;
constexpr uint8_t CABLE_EXTENDER_STATUS = 15;
constexpr uint8_t FILE_DATA = 195;
constexpr uint8_t FILE_ACK = 196;
constexpr uint8_t JOINT_OFFSET = 193;  // a joint's encoder raw offset and self-test CRCs
constexpr uint8_t BOOT_DATA = 208;
constexpr uint8_t BOOT_STATUS = 209;
constexpr uint8_t SERIAL_NUMBER = 224;
constexpr uint8_t REPORT = 236;
constexpr uint8_t APP_INFO = 245;
constexpr uint8_t ACKNOWLEDGEMENT = 254;  // first payload byte of a special-command acknowledgement
constexpr uint8_t SAFETY_NODE = 0;
constexpr uint8_t NEAR_EXTENDER_NODE = 9;
constexpr uint8_t FAR_EXTENDER_NODE = 10;
constexpr uint8_t BFB_NODE = 11;
constexpr uint8_t TP_NODE = 13;
constexpr uint8_t IMMI_NODE = 14;
constexpr uint8_t BROADCAST = 15;
}  // namespace boardmsg

// A special command (type 240) as a board sees it.
struct SpecialCommand {
  uint8_t code = 0;
  uint8_t node = 0;     // the board it is meant for (resolved from node 15 and the package address)
  uint8_t devices = 0;  // device mask of the message destination
  Bytes arguments;      // payload after the code (padding included)
};

// What the board models share: the arm's power and the network map.
struct ArmState {
  float armVoltage = 0.0f;  // volts on the arm's supply (the safety board's)
  bool armPowered = false;  // the voltage has reached the powered level
  // Every joint has answered the power-off request (command 27) and is
  // ready for power off, or already off: the safety board then reports the
  // arm ready to power off.
  bool jointsReadyForPowerOff = false;
  std::array<int8_t, 16> nodeToNetwork{};
  uint32_t now = 0;  // start-of-cycle count of the current cycle
  // Node of a package address's network id; -1 when none.
  int nodeOfNetworkId(uint8_t networkId) const;
};

// One board's model. Concrete boards override the hooks they need.
class BoardBase : public BoardModel {
 public:
  explicit BoardBase(const ArmState& arm) : arm_(arm) {}
  // A special command addressed to this board.
  virtual void onSpecialCommand(const SpecialCommand& command, UpstreamSink& upstream) {
    (void)command, (void)upstream;
  }
  // Nodes whose special commands reach this board.
  virtual bool ownsNode(uint8_t node) const = 0;
  // Silence: no message of this board goes up for `cycles` cycles.
  void silence(uint32_t cycles) { silentUntil_ = arm_.now + cycles; }
  bool silent() const { return static_cast<int32_t>(silentUntil_ - arm_.now) > 0; }

 protected:
  bool send(UpstreamSink& upstream, Channel channel, uint8_t device, uint8_t node, uint8_t type, Bytes payload);
  bool every(uint32_t period) const { return period != 0 && arm_.now % period == 0; }
  const ArmState& arm_;
  uint32_t silentUntil_ = 0;
};

// ---- Safety control board ------------------------------------------------------

class SafetyBoard : public BoardBase {
 public:
  struct Processor {
    uint8_t mainState = safetystate::INITIALIZING;
    uint8_t limitState = 4;  // NORMAL
    uint8_t robotState = 1;  // OFF
    uint8_t safetyState = 0;
    bool stuck = false;  // main state set by the scenario, kept whatever the commands say
  };
  struct Options {
    uint32_t initCycles = 50;         // processors INITIALIZING after a start, unless told 42 earlier
    uint32_t voltageRampCycles = 100; // cycles from 0 V to the rated voltage and back
    float ratedVoltage = 48.0f;
    float poweredVoltage = 40.0f;     // from here the arm counts as powered
    uint32_t statusPeriod = 2;        // cycles between status messages
    // The energy eater fitted: type 0 or 1 (1 by default, the type the
    // sample configuration's "energy_eater_type" names). The board switches
    // it on for the share of its clock ticks that belongs to the type
    // (energyEaterOnShare); the controller tells the type from that share
    // after every board start: below one half type 0, one half or more type 1.
    uint8_t energyEaterType = 1;
    uint32_t ticksPerCycle = 1000;    // energy-eater clock ticks per millisecond
  };
  // Throws std::invalid_argument for an energy eater type other than 0 and 1.
  SafetyBoard(ArmState& arm, Options options);
  // Share of the ticks the energy eater of `type` is on: 0.25 for type 0,
  // 0.75 for type 1, with or without arm power.
  static float energyEaterOnShare(uint8_t type) { return type == 0 ? 0.25f : 0.75f; }

  void onCycle(uint32_t soc, std::vector<BusMessage>& statuses, UpstreamSink& upstream) override;
  void onMessage(const ReceivedMessage& message, UpstreamSink& upstream) override;
  void onSpecialCommand(const SpecialCommand& command, UpstreamSink& upstream) override;
  void onConfigWrite(const Bytes& space, size_t offset, size_t size) override;
  bool ownsNode(uint8_t node) const override { return node == boardmsg::SAFETY_NODE; }

  // Scenario.
  Processor& processor(int index) { return processors_[static_cast<size_t>(index)]; }
  void setStopBits(uint8_t emergency, uint8_t safeguard, uint8_t threePositionEnabling);
  void setVoltageStuck(bool stuck) { voltageStuck_ = stuck; }
  void setEncoderCount(int index, uint32_t count) { encoderCounts_[static_cast<size_t>(index & 1)] = count; }
  void setStandardInputs8to11(uint8_t bits) { inputs8to11_ = bits & 0x0F; }
  void setChecksumOverride(std::optional<uint32_t> crc) { checksumOverride_ = crc; }
  void reboot();
  // The processors' applications do not run (their devices are in the boot
  // loader): they stay INITIALIZING, and their start-up time begins anew.
  void holdInBootLoader();

  // Inspection.
  float voltage() const { return arm_.armVoltage; }
  const Bytes& lastCommandMessage() const { return lastCommand_; }  // type 2 payload
  uint64_t commandMessages() const { return commandMessages_; }
  std::vector<uint8_t> specialCommands() const { return specialCommands_; }
  std::array<uint8_t, 4> encoderConfig(int index) const { return encoderConfig_[static_cast<size_t>(index & 1)]; }
  uint8_t fanSpeed() const { return fanSpeed_; }
  uint64_t fanWrites() const { return fanWrites_; }
  uint32_t totalTicks() const { return totalTicks_; }
  uint32_t onTicks() const { return onTicks_; }
  std::vector<uint8_t> echoedSafetyPackages() const { return echoedPackages_; }

 private:
  enum class Power { Off, RampUp, On, RampDown };
  Bytes statusPayload(int index) const;
  uint8_t safetyStateNow() const;
  void startPowerOff();

  ArmState& armState_;  // the safety board owns the arm's power
  Options options_;
  std::array<Processor, 2> processors_{};
  uint32_t startedAt_ = 0;
  Power power_ = Power::Off;
  bool voltageStuck_ = false;
  uint8_t emergencyBits_ = 0, safeguardBits_ = 0, threePositionBits_ = 0;
  std::array<uint32_t, 2> encoderCounts_{};
  uint8_t inputs8to11_ = 0;
  uint32_t totalTicks_ = 0, onTicks_ = 0;
  double onRemainder_ = 0.0;
  Bytes lastCommand_;
  uint64_t commandMessages_ = 0;
  std::vector<uint8_t> specialCommands_;
  std::array<std::array<uint8_t, 4>, 2> encoderConfig_{};
  uint8_t fanSpeed_ = 0;
  uint64_t fanWrites_ = 0;
  Bytes userPackageBytes_;
  std::optional<uint32_t> checksumOverride_;
  std::vector<uint8_t> echoedPackages_;
};

// ---- Joints ------------------------------------------------------------------------

class JointBoard : public BoardBase {
 public:
  struct Options {
    bool firstOrder = false;        // false: position follows the target exactly
    double timeConstant = 0.02;     // seconds, first-order tracking
    double initialPosition = 0.0;   // radians, whole turns included
    std::string serialNumber;       // sent as type 224 on entering BOOTING
    // Sent as type 193 on entering BOOTING, with zero self-test CRCs: the
    // controller reads the calibration copies on the joints, and lets them
    // run, only once every joint has sent it.
    float rawOffset = 0.0f;
  };
  JointBoard(const ArmState& arm, uint8_t node, Options options);

  void onCycle(uint32_t soc, std::vector<BusMessage>& statuses, UpstreamSink& upstream) override;
  void onCommandFrame(const CommandFrame& frame, UpstreamSink& upstream) override;
  void onSpecialCommand(const SpecialCommand& command, UpstreamSink& upstream) override;
  bool ownsNode(uint8_t node) const override { return node == node_; }

  // Scenario.
  void setMode(uint8_t mode);  // the board continues from this mode
  void holdMode(bool hold) { holdMode_ = hold; }  // mode set by the scenario, kept whatever the commands say
  void setPosition(double position) { position_ = target_ = position; }
  void setNeverAcknowledge(uint8_t command, bool never) { (command == 23 ? neverAck23_ : neverAck68_) = never; }
  void setSerialNumber(std::string serial) { options_.serialNumber = std::move(serial); }

  // Inspection.
  uint8_t mode() const { return mode_; }
  double position() const { return position_; }
  double target() const { return target_; }
  std::vector<uint8_t> specialCommands() const { return specialCommands_; }
  uint32_t acknowledgements(uint8_t command) const { return command == 23 ? acks23_ : acks68_; }

 private:
  uint8_t node_;
  Options options_;
  uint8_t mode_ = boardmode::POWER_OFF;
  bool holdMode_ = false;
  double position_ = 0.0, target_ = 0.0, speed_ = 0.0, targetSpeed_ = 0.0;
  uint32_t lastCycle_ = 0;
  bool neverAck23_ = false, neverAck68_ = false;
  uint32_t acks23_ = 0, acks68_ = 0;
  bool serialPending_ = false;
  std::vector<uint8_t> specialCommands_;
};

// ---- Tool, base filter board, teach pendant, IMMI, cable extenders ---------------

// The boards that follow BOOTING -> IDLE -> RUNNING (or BOOTING -> RUNNING)
// under special commands and report a status message of their own.
class SimpleBoard : public BoardBase {
 public:
  // What tells one such board model from another: its nodes, how it follows
  // the arm's power, the command that ends its boot and its status period.
  struct BoardDescription {
    std::vector<uint8_t> nodes;           // nodes it answers for (the first is its status node)
    bool armPowered = true;               // off while the arm has no power
    uint8_t leaveBootingCommand = 42;     // command that leaves BOOTING
    bool bootToIdle = true;               // BOOTING -> IDLE (else straight to RUNNING)
    uint8_t initialMode = boardmode::BOOTING;
    uint32_t statusPeriod = 2;            // cycles between status messages
  };
  SimpleBoard(const ArmState& arm, BoardDescription description);

  void onSpecialCommand(const SpecialCommand& command, UpstreamSink& upstream) override;
  void onCycle(uint32_t soc, std::vector<BusMessage>& statuses, UpstreamSink& upstream) override;
  bool ownsNode(uint8_t node) const override;

  void setMode(uint8_t mode) { mode_ = mode; }
  void holdMode(bool hold) { holdMode_ = hold; }
  uint8_t mode() const { return mode_; }
  std::vector<uint8_t> specialCommands() const { return specialCommands_; }

 protected:
  // Up-stream status of this cycle (called every status period, unless silent).
  virtual void sendStatus(UpstreamSink& upstream) = 0;
  // A command other than the mode commands.
  virtual void onOtherCommand(const SpecialCommand& command, UpstreamSink& upstream) { (void)command, (void)upstream; }
  BoardDescription description_;
  uint8_t mode_;
  bool holdMode_ = false;
  bool offByCommand_ = false;  // powered off by command 27; stays off until the arm loses power
  std::vector<uint8_t> specialCommands_;
};

class ToolBoard : public SimpleBoard {
 public:
  explicit ToolBoard(const ArmState& arm);
  void onSpecialCommand(const SpecialCommand& command, UpstreamSink& upstream) override;
  void onCycle(uint32_t soc, std::vector<BusMessage>& statuses, UpstreamSink& upstream) override;
  void onCommandFrame(const CommandFrame& frame, UpstreamSink& upstream) override;
  uint8_t bootArgument() const { return bootArgument_; }
  uint8_t voltageCode() const { return voltageCode_; }

 protected:
  void sendStatus(UpstreamSink& upstream) override;
  void onOtherCommand(const SpecialCommand& command, UpstreamSink& upstream) override;

 private:
  uint8_t bootArgument_ = 0;
  uint8_t voltageCode_ = 0;
};

class BaseFilterBoard : public SimpleBoard {
 public:
  explicit BaseFilterBoard(const ArmState& arm);
  void onMessage(const ReceivedMessage& message, UpstreamSink& upstream) override;
  const Bytes& lastLightCommand() const { return light_; }

 protected:
  void sendStatus(UpstreamSink& upstream) override;

 private:
  Bytes light_;
};

class TeachPendantBoard : public SimpleBoard {
 public:
  TeachPendantBoard(const ArmState& arm, std::string serialNumber);
  void setFlags(uint8_t flags) { flags_ = flags; }  // payload byte 1 of its status
  void setAnswersSerialRequests(bool answers) { answersSerial_ = answers; }
  uint32_t serialRequests() const { return serialRequests_; }

 protected:
  void sendStatus(UpstreamSink& upstream) override;
  void onOtherCommand(const SpecialCommand& command, UpstreamSink& upstream) override;

 private:
  std::string serial_;
  uint8_t flags_ = 0;
  bool answersSerial_ = true;
  uint32_t serialRequests_ = 0;
};

class ImmiBoard : public SimpleBoard {
 public:
  explicit ImmiBoard(const ArmState& arm);
  void onMessage(const ReceivedMessage& message, UpstreamSink& upstream) override;
  // The outputs the controller sent last and the message type they came in
  // (11, or 236; 0 before the first).
  const Bytes& lastOutputs() const { return outputs_; }
  uint8_t outputMessageType() const { return outputType_; }
  void setStatusWord(uint32_t a, uint32_t b) { statusA_ = a, statusB_ = b; }

 protected:
  void sendStatus(UpstreamSink& upstream) override;

 private:
  Bytes outputs_;
  uint8_t outputType_ = 0;
  uint32_t statusA_ = 0, statusB_ = 0;
};

class CableExtenderBoard : public SimpleBoard {
 public:
  CableExtenderBoard(const ArmState& arm, uint8_t node, uint32_t cableType);
  void setCableType(uint32_t type) { cableType_ = type; }

 protected:
  void sendStatus(UpstreamSink& upstream) override;
  void onOtherCommand(const SpecialCommand& command, UpstreamSink& upstream) override;

 private:
  uint32_t cableType_;
};

// ---- Board files ------------------------------------------------------------------

// Files the boards keep. Types 0 to 2 are kept per (node, device) and
// answered from that node; type 3 (certificates) per network address, its
// answers naming the network id as their source node. A download request
// (special command 76: file type, version, part) is answered with the part
// (195, status 2) or "no file" (status 3); an upload part (195) is stored
// and acknowledged (196): status 2 for the last part, 0 otherwise. The last
// part is the one numbered part count - 1 (types 0 and 1: 2 parts, type 2:
// 1 part); a certificate part is the last when its content is not 200
// bytes. Special command 93 deletes the certificate of its address.
class BoardFileStore : public BoardBase {
 public:
  struct Key {
    uint8_t fileType = 0;
    uint8_t node = 0;    // node id, or the network id for type 3
    uint8_t device = 0;
    bool operator<(const Key& o) const {
      return std::tie(fileType, node, device) < std::tie(o.fileType, o.node, o.device);
    }
  };
  struct File {
    uint8_t version = 0;
    std::map<uint32_t, Bytes> parts;
    bool invalid = false;  // answered with status 1
  };
  explicit BoardFileStore(const ArmState& arm) : BoardBase(arm) {}

  void onMessage(const ReceivedMessage& message, UpstreamSink& upstream) override;
  bool ownsNode(uint8_t) const override { return false; }

  void put(const Key& key, File file) { files_[key] = std::move(file); }
  std::optional<File> get(const Key& key) const;
  void erase(const Key& key) { files_.erase(key); }
  void setPartCount(uint8_t fileType, uint32_t parts) { partCounts_[fileType] = parts; }
  uint64_t downloadRequests() const { return downloadRequests_; }
  uint64_t uploadParts() const { return uploadParts_; }

 private:
  void answerDownload(const ReceivedMessage& message, UpstreamSink& upstream);
  void storeUpload(const ReceivedMessage& message, UpstreamSink& upstream);
  bool isLastPart(uint8_t fileType, uint32_t part, size_t contentSize) const;
  Key keyOf(const ReceivedMessage& message, uint8_t fileType, uint8_t& sourceNode) const;

  std::map<Key, File> files_;
  std::map<uint8_t, uint32_t> partCounts_{{0, 2}, {1, 2}, {2, 1}};
  uint64_t downloadRequests_ = 0, uploadParts_ = 0;
};

// ---- Boot exchange ------------------------------------------------------------------

// The boot-loader side of every modelled board device, speaking the boot
// messages as the controller's boot system reads them:
//   209 boot status, the 12-byte form: unused, MCU type, 2 unused, flags
//       (0x80 without encryption support), PCB type, reported state, the
//       address it wants next (4, little-endian), unused;
//   245 application information, the 80-byte form (version 1): MCU type,
//       PCB type, board revision, which records follow, the boot loader's
//       and the main application's version records, the reported state and
//       the validation marker (bootloader::APP_INFO_VALIDATION_MARKER) once
//       the application is validated.
// Each device answers
//   43  (application information) with 245 in its current state;
//   12  (start bootloading) with 209 state 4 and the first address of its
//       image;
//   208 (boot data) at the address it asked for with 209 and the next
//       address, keeping the bytes; once the image is complete (an empty
//       chunk, or `imageSize` bytes when that is set) with 209 state 7. The
//       new main application is then what it reports: the version the
//       image carries and the CRC-32 of the bytes it received. A board
//       reads its version from the application it holds; here the image's
//       version record is the one of the boot data file section (".vkb" in
//       the firmware folder, the controller's) whose bytes it received,
//       and `imageVersion` when no section holds them;
//   36  (reboot) by going to its boot loader: 209 state 2;
//   40  (start the application) from its boot loader (2 or 7) with 209
//       state 6.
// A device in its boot loader (2, or 7 after an update) reports 209 every
// 100 cycles until it is started. With `waitInBootloader` the devices start in their boot loader,
// otherwise in their application. A board stays in BOOTING while its
// devices are in the boot loader (see ArmBoards). With
// `jointsBootOnPowerUp` (ArmBoards) the joints and the tool, which have power
// only while the arm is powered, are silent while it is off and come up in
// their boot loader at every power-up.
class BootResponder : public BoardBase {
 public:
  struct Version {
    bool present = true;
    uint8_t type = 1;  // application type: 0 boot loader, 1 main, 5 boot-loader updater
    uint16_t major = 1, minor = 0, patch = 0;
    uint32_t crc = 0;
  };
  struct Device {
    uint8_t node = 0;
    uint8_t device = 0;
    uint8_t pcbType = 0;
    uint8_t state = 6;  // reported boot state: 2 boot loader, 4 receiving data, 6 application, 7 updated
    uint32_t nextAddress = 0;
    uint64_t dataBytes = 0;
    uint8_t mcuType = 0;
    uint8_t boardRevision = 1;
    bool encryptionSupport = true;
    bool validated = true;
    Version bootloader{true, 0, 1, 0, 0, 0x0000B007u};
    Version main{true, 1, 1, 0, 0, 0x00001000u};
    // The image it takes in its boot loader: first address and size (0: up
    // to the controller's empty chunk), and the version numbers of the main
    // application it reports once the image is complete when the firmware
    // folder has no section with the image's bytes (the CRC it reports is
    // that of the bytes received, not this one's).
    uint32_t imageStart = 0;
    uint32_t imageSize = 0;
    Version imageVersion{true, 1, 1, 0, 1, 0};
    // The bytes received since the last start of bootloading.
    Bytes image{};
    // Chunks taken at the address asked for.
    uint64_t chunks = 0;
    // Start commands (40) it took.
    uint32_t starts = 0;
  };
  BootResponder(const ArmState& arm, std::vector<Device> devices, bool waitInBootloader,
                std::string firmwareFolder = {});

  void onCycle(uint32_t soc, std::vector<BusMessage>& statuses, UpstreamSink& upstream) override;
  void onMessage(const ReceivedMessage& message, UpstreamSink& upstream) override;
  void onSpecialCommand(const SpecialCommand& command, UpstreamSink& upstream) override;
  bool ownsNode(uint8_t) const override { return true; }

  // True when every device of the node runs its main application.
  bool applicationRunning(uint8_t node) const;
  const std::vector<Device>& devices() const { return devices_; }
  // The device of (node, device id); null when none.
  Device* find(uint8_t node, uint8_t device);

  // Every device of the node goes to its boot loader (a power-up).
  void enterBootLoader(uint8_t node);
  // The devices of the node send nothing for `cycles` cycles (a silent
  // board has no boot loader that answers either).
  void silenceNode(uint8_t node, uint32_t cycles);
  // A node without power: its devices neither send nor take anything (the
  // joints and the tool while the arm is off, with `jointsBootOnPowerUp`).
  void setNodePowered(uint8_t node, bool powered);
  // The CRC a device reports for an image: CRC-32 (reflected, polynomial
  // 0xEDB88320, initial and final value 0xFFFFFFFF, as zlib's crc32).
  static uint32_t imageCrc(const Bytes& image);
  // The version record of the first section, in the boot data files of
  // `folder`, whose data are `image`; none when no section holds them.
  static std::optional<Version> versionOfImage(const std::string& folder, const Bytes& image);

  // The payloads the devices send (for tests of the controller's decoding).
  static Bytes bootStatusPayload(const Device& device);
  static Bytes appInfoPayload(const Device& device);

 private:
  void sendAppInfo(const Device& device, UpstreamSink& upstream);
  void sendBootStatus(const Device& device, UpstreamSink& upstream);
  bool nodeSilent(uint8_t node) const;
  bool nodeUnpowered(uint8_t node) const { return node < unpowered_.size() && unpowered_[node]; }
  std::vector<Device> devices_;
  std::string firmwareFolder_;              // empty: images carry `imageVersion`
  std::array<uint32_t, 16> silentUntil_{};  // by node
  std::array<bool, 16> unpowered_{};        // by node
};

// ---- The whole arm --------------------------------------------------------------

class ArmBoards : public BoardModel {
 public:
  struct Options {
    SafetyBoard::Options safety;
    JointBoard::Options joint;                 // for all six joints (serial numbers get the node appended)
    std::array<double, 6> initialPositions{};  // radians
    bool immi = false;
    bool cableExtenders = false;
    uint32_t cableType = 1;
    bool waitInBootloader = false;
    // The joints and the tool have power only with the arm: their boot
    // loaders are silent while it is off, they come up in their boot loader
    // at every power-up of the arm and stay BOOTING until the controller
    // starts them (command 40).
    bool jointsBootOnPowerUp = false;
    // At every power-up of the arm the joints and the tool come up in their
    // boot loader and wait for the controller's start (command 40), as on a
    // real arm, where they are reset with the arm's power; unlike with
    // jointsBootOnPowerUp their boot loaders answer while the arm is off.
    // (The standalone program sets it with waitInBootloader: a controller
    // then sees the arm's boards boot at every power-up, ARM_BOOTING.)
    bool jointsBootLoaderAtPowerUp = false;
    std::string teachPendantSerial = "TP000001";
    // Where the boards find the version records of the images they are
    // given (see BootResponder); empty: every image carries the device's
    // `imageVersion`.
    std::string firmwareFolder;
  };

  ArmBoards();
  explicit ArmBoards(Options options);

  // Adds a new set to the emulator; with cable extenders also gives nodes 9
  // and 10 network ids (9 and 10) in the emulator's map. The set takes the
  // emulator's network map as it is now.
  static std::shared_ptr<ArmBoards> attach(BusEmulator& bus);
  static std::shared_ptr<ArmBoards> attach(BusEmulator& bus, Options options);

  void onCycle(uint32_t soc, std::vector<BusMessage>& statuses, UpstreamSink& upstream) override;
  void onCommandFrame(const CommandFrame& frame, UpstreamSink& upstream) override;
  void onMessage(const ReceivedMessage& message, UpstreamSink& upstream) override;
  void onConfigWrite(const Bytes& space, size_t offset, size_t size) override;

  // ---- Scenario (any thread) -------------------------------------------------
  // Forces a joint's (node 1..6) reported mode; with `hold` it stays there
  // whatever the controller commands.
  void setJointMode(int node, uint8_t mode, bool hold = false);
  void setJointPosition(int node, double radians);
  // Processor 0 (A) or 1 (B) reports this raw main state from now on.
  void setSafetyMainState(int processor, uint8_t rawMainState);
  void setSafetyLimitState(uint8_t limitState);
  // Stop bits in bytes 35-37 of both processors' status.
  void setSafetyStopBits(uint8_t emergency, uint8_t safeguard, uint8_t threePositionEnabling);
  // The arm voltage stays where it is on a power-off command.
  void setVoltageStuck(bool stuck);
  // The joint (node 1..6) never acknowledges command 23 or 68.
  void setNeverAcknowledge(int node, uint8_t command, bool never = true);
  // No message of the board at `node` goes up for `cycles` cycles (cyclic
  // statuses of nodes 1..7 included).
  void silenceBoard(int node, uint32_t cycles);
  void setTeachPendantFlags(uint8_t flags);
  void setEncoderCount(int index, uint32_t count);
  void putFile(const BoardFileStore::Key& key, BoardFileStore::File file);
  std::optional<BoardFileStore::File> file(const BoardFileStore::Key& key) const;
  // An embedded-module report message (type 236) from (device, node) on
  // the data channel: one 12-byte record per report.
  struct Report {
    uint8_t byte0 = 0, byte1 = 0;
    uint16_t code = 0, subCode = 0;
    uint8_t level = 0, dataType = 0;
    uint32_t value = 0;
  };
  static BusMessage reportMessage(uint8_t device, uint8_t node, const std::vector<Report>& reports);

  // ---- Inspection (any thread) -------------------------------------------------
  uint8_t jointMode(int node) const;
  double jointPosition(int node) const;
  uint32_t jointAcknowledgements(int node, uint8_t command) const;
  std::vector<uint8_t> jointSpecialCommands(int node) const;
  uint8_t toolMode() const;
  uint8_t baseFilterMode() const;
  uint8_t teachPendantMode() const;
  uint8_t immiMode() const;
  uint8_t cableExtenderMode(int node) const;
  uint8_t safetyMainState(int processor) const;
  uint8_t safetyRobotState() const;
  float armVoltage() const;
  std::vector<uint8_t> safetySpecialCommands() const;
  Bytes lastSafetyCommand() const;
  uint64_t safetyCommandMessages() const;
  std::vector<uint8_t> echoedSafetyPackages() const;
  std::array<uint8_t, 4> encoderConfig(int index) const;
  uint8_t fanSpeed() const;
  uint32_t energyEaterTotalTicks() const;
  uint32_t energyEaterOnTicks() const;
  Bytes lastLightCommand() const;
  Bytes lastImmiOutputs(uint8_t* messageType = nullptr) const;
  uint32_t teachPendantSerialRequests() const;
  bool bootApplicationRunning(uint8_t node) const;
  // Every modelled board (joints, tool, base filter board, teach pendant,
  // and IMMI / extenders when present) is RUNNING and both safety
  // processors report RUNNING with the arm powered.
  bool allRunning() const;

  // Direct access under the set's lock, for anything the operations above
  // do not cover.
  template <class Fn>
  void with(Fn fn) {
    utility::AutoLock lock(mutex_);
    fn(*this);
  }
  SafetyBoard& safety() { return *safety_; }
  JointBoard& joint(int node) { return *joints_.at(static_cast<size_t>(node - 1)); }
  ToolBoard& tool() { return *tool_; }
  BaseFilterBoard& baseFilter() { return *bfb_; }
  TeachPendantBoard& teachPendant() { return *tp_; }
  ImmiBoard* immi() { return immi_.get(); }
  CableExtenderBoard* cableExtender(int node) {
    return node == boardmsg::NEAR_EXTENDER_NODE ? near_.get() : node == boardmsg::FAR_EXTENDER_NODE ? far_.get() : nullptr;
  }
  BoardFileStore& files() { return *files_; }
  BootResponder& boot() { return *boot_; }

 private:
  std::vector<BoardBase*> boards() const;
  void dispatchSpecialCommand(const ReceivedMessage& message, UpstreamSink& upstream);
  void applyBootGate();

  mutable utility::Mutex mutex_{"platform::vkbus::ArmBoards"};
  Options options_;
  ArmState arm_;
  std::unique_ptr<SafetyBoard> safety_;
  std::array<std::unique_ptr<JointBoard>, 6> joints_;
  std::unique_ptr<ToolBoard> tool_;
  std::unique_ptr<BaseFilterBoard> bfb_;
  std::unique_ptr<TeachPendantBoard> tp_;
  std::unique_ptr<ImmiBoard> immi_;
  std::unique_ptr<CableExtenderBoard> near_, far_;
  std::unique_ptr<BoardFileStore> files_;
  std::unique_ptr<BootResponder> boot_;
  std::array<uint32_t, 16> silentUntil_{};  // by node
  bool wasPowered_ = false;
};

}  // namespace vkbus
}  // namespace platform
