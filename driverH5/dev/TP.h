#pragma once
// dev::TP: the controller's model of the teach pendant's board (bus node 13).
//
// - parse (priority data reader's thread) decodes the pendant's status
//   message (type 5 from device 2) into the lock-free exchange;
// - update (the link's read, every 2 ms) takes the newest status, logs mode
//   changes, steps the button state machine and chooses the next special
//   command: 42 while booting, the serial number request 20 (at most 501
//   times) and then 4 while idle, 36 for the reset test while running;
// - sendCommand (the link's send) sends it, at most one every 0.01 s.
//
// The serial number arrives as a type-224 board message and is caught by
// dev::TPSerialNumberReceiver.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "driverH5/dev/ISpecialCommandDevice.h"
#include "driverH5/dev/ITPInput.h"
#include "driverH5/lowlevelinterface/DataDataProvider.h"
#include "utility/LockFreeOneToAny.h"
#include "utility/NonCopyable.h"
#include "vkcontrol/configuration/BoardMessageCheck.h"
#include "vkcontrol/configuration/SeqLock.h"

namespace lowlevelinterface {
class DataSender;
class RobotDataData;
}  // namespace lowlevelinterface

namespace dev {

class TP;

// The pendant's status, as it passes the exchange (16 bytes).
struct TPStatus {
  int32_t inputType = 0;  // 1 or 2; 0 before the first status
  int32_t mode = 245;     // SELF_DIAGNOSTIC before the first status
  uint8_t statusFlag0 = 0;
  uint8_t statusFlag1 = 0;
  uint8_t statusFlag2 = 0;  // the enabling device
  float statusValue = 0.0f;
};
static_assert(sizeof(TPStatus) == 16, "the pendant status record is 16 bytes");

// --- button state machine --------------------------------------------------

class TPButtonStateContext;

// A button state carries no data; a transition replaces the context's state
// object by the next one (static instances, so nothing is allocated).
class TPButtonStateMachine {
 public:
  virtual ~TPButtonStateMachine() = default;
  // Every state: FreedrivePressed or FreedriveReleased.
  virtual void onFreedriveInput(TPButtonStateContext& context, bool pressed);
  // Every state: 3PEPressed or 3PEReleased.
  virtual void onThreePositionEnablingInput(TPButtonStateContext& context, bool pressed);
  // Every state but Disabled: Disabled.
  virtual void onDisable(TPButtonStateContext& context);
  virtual void onButtonPressed(TPButtonStateContext&) {}
  virtual void onButtonReleased(TPButtonStateContext&) {}
  virtual void onShortTimeout(TPButtonStateContext&) {}
  virtual void onMediumTimeout(TPButtonStateContext&) {}
  virtual void onLongTimeout(TPButtonStateContext&) {}
  // 0 released, 1 pressed, 2 clicked and held.
  virtual int32_t getButtonOutput() const = 0;
  virtual const char* getName() const = 0;
};

#define VK_TP_BUTTON_STATE(NAME, OUTPUT)                                        \
  class TPButtonState_##NAME : public TPButtonStateMachine {                   \
   public:                                                                     \
    static TPButtonState_##NAME& instance();                                   \
    int32_t getButtonOutput() const override { return OUTPUT; }               \
    const char* getName() const override { return "TPButtonState_" #NAME; }   \
    VK_TP_BUTTON_STATE_OPERATIONS_##NAME                                       \
  };

#define VK_TP_BUTTON_STATE_OPERATIONS_Disabled void onDisable(TPButtonStateContext&) override {}
#define VK_TP_BUTTON_STATE_OPERATIONS_FreedriveReleased void onButtonPressed(TPButtonStateContext&) override;
#define VK_TP_BUTTON_STATE_OPERATIONS_FreedrivePressed void onButtonReleased(TPButtonStateContext&) override;
#define VK_TP_BUTTON_STATE_OPERATIONS_3PEReleased void onButtonPressed(TPButtonStateContext&) override;
#define VK_TP_BUTTON_STATE_OPERATIONS_3PEClickInit \
  void onButtonReleased(TPButtonStateContext&) override; \
  void onShortTimeout(TPButtonStateContext&) override;
#define VK_TP_BUTTON_STATE_OPERATIONS_3PEClicked \
  void onButtonReleased(TPButtonStateContext&) override; \
  void onMediumTimeout(TPButtonStateContext&) override;
#define VK_TP_BUTTON_STATE_OPERATIONS_3PEPressed void onButtonReleased(TPButtonStateContext&) override;
#define VK_TP_BUTTON_STATE_OPERATIONS_3PEClickedAndReleased \
  void onButtonPressed(TPButtonStateContext&) override;     \
  void onLongTimeout(TPButtonStateContext&) override;
#define VK_TP_BUTTON_STATE_OPERATIONS_3PEClickAndHoldInit \
  void onButtonReleased(TPButtonStateContext&) override;  \
  void onMediumTimeout(TPButtonStateContext&) override;
#define VK_TP_BUTTON_STATE_OPERATIONS_3PEClickedAndHeld void onButtonReleased(TPButtonStateContext&) override;

// The ten states: name, output.
VK_TP_BUTTON_STATE(Disabled, 0)
VK_TP_BUTTON_STATE(FreedriveReleased, 0)
VK_TP_BUTTON_STATE(FreedrivePressed, 1)
VK_TP_BUTTON_STATE(3PEReleased, 0)
VK_TP_BUTTON_STATE(3PEClickInit, 1)
VK_TP_BUTTON_STATE(3PEClicked, 1)
VK_TP_BUTTON_STATE(3PEPressed, 1)
VK_TP_BUTTON_STATE(3PEClickedAndReleased, 0)
VK_TP_BUTTON_STATE(3PEClickAndHoldInit, 1)
VK_TP_BUTTON_STATE(3PEClickedAndHeld, 2)

#undef VK_TP_BUTTON_STATE

// Runs the button state machine once per update from the pendant's input
// type and button.
class TPButtonStateContext {
 public:
  static constexpr int32_t kShortTimeoutCycles = 25;
  static constexpr int32_t kMediumTimeoutCycles = 125;
  static constexpr int32_t kLongTimeoutCycles = 250;

  explicit TPButtonStateContext(const TP& owner);

  void step();
  void setState(TPButtonStateMachine& state) { state_.store(&state); }
  const TPButtonStateMachine& getState() const { return *state_.load(); }
  int32_t getButtonOutput() const { return state_.load()->getButtonOutput(); }
  int32_t getCycleCounter() const { return cycleCounter_; }

 private:
  enum class TypeEvent { None, Freedrive, ThreePositionEnabling, Disable };
  void deliver(TypeEvent event, bool pressed);

  const TP& owner_;
  int32_t storedInputType_ = 0;
  bool lastButton_ = false;
  int32_t cycleCounter_ = 0;
  std::atomic<TPButtonStateMachine*> state_;
};

// --- serial number ---------------------------------------------------------

// Catches the pendant's serial number message (type 224 from node 13) while
// listening.
class TPSerialNumberReceiver : public datadatareader::IDataDataNodeSubscriber {
 public:
  static constexpr uint8_t kNode = 13;
  static constexpr uint32_t kMessageType = 224;
  static constexpr size_t kMaxLength = 255;

  TPSerialNumberReceiver();
  ~TPSerialNumberReceiver() override = default;

  // Payload: byte 0 (not used), byte 1 the length n, then n bytes of text. A
  // message that holds fewer than 2 + n bytes is logged and dropped.
  void parse(lowlevelinterface::serdes::Package& package) override;
  void startListening();
  void stopListening() { listening_.store(false); }
  bool isSerialNumberReceived() const { return received_.load(std::memory_order_acquire); }
  bool isListening() const { return listening_.load(); }
  // Copies the number into the argument when one was received.
  bool getSerialNumber(std::string& serial) const;

 private:
  struct Text {
    uint8_t length;
    char bytes[kMaxLength];
  };
  configuration::SeqLock<Text> text_;
  std::atomic<bool> received_{false};
  std::atomic<bool> listening_{false};
  configuration::LogRateLimiter shortMessageLog_;
};

// --- the pendant -----------------------------------------------------------

class TP : public utility::NonCopyable, public ISpecialCommandDevice, public ITPInput {
 public:
  static constexpr uint8_t kNode = 13;
  static constexpr uint32_t kStatusMessageType = 5;
  static constexpr uint32_t kStatusSourceDevice = 2;
  // Mode, flags and the float value.
  static constexpr uint32_t kStatusPayloadSize = 6;
  static constexpr double kCommandSpacingSeconds = 0.01;
  // The same in whole microseconds of the controller clock, which the
  // comparison uses so that exactly 10 ms counts as passed.
  static constexpr uint64_t kCommandSpacingUs = 10000;
  static constexpr int16_t kMaxSerialNumberRequests = 500;
  static constexpr int32_t kLeaveBootCommand = 42;
  static constexpr int32_t kSerialNumberCommand = 20;
  static constexpr int32_t kRunCommand = 4;
  static constexpr int32_t kResetTestCommand = 36;

  TP();
  ~TP() override;

  // --- status (priority data reader's thread) --------------------------------
  void parse(const lowlevelinterface::RobotDataData& message);
  void parse(const lowlevelinterface::RobotDataData* message) {
    if (message != nullptr) parse(*message);
  }
  // Registers the serial number receiver with the type-224 node provider.
  void registerSerialNumberReceiver(datadatareader::DataDataNodeProvider& provider);

  // --- per cycle -------------------------------------------------------------
  void update();

  // --- state -----------------------------------------------------------------
  virtual int32_t getDeviceMode() const { return mode_.load(); }
  int32_t getInputType() const override { return inputType_.load(); }
  bool isThreePositionEnablingType() const override { return inputType_.load() == 2; }
  bool getStatusFlag0() const override { return flags_.load() & 1u; }
  virtual bool getStatusFlag1() const { return (flags_.load() & 2u) != 0; }
  bool getStatusFlag2() const override { return (flags_.load() & 4u) != 0; }
  virtual bool isButtonPressed() const { return (flags_.load() & 6u) != 0; }
  virtual int32_t getButtonState() const { return buttonContext_.getButtonOutput(); }
  virtual float getStatusFloat() const { return statusValue_.load(); }
  virtual bool getSerialNumber(std::string& serial) const { return serialReceiver_.getSerialNumber(serial); }

  // --- special command -------------------------------------------------------
  void setCommand(int32_t command) override { pendingCommand_.store(command); }
  bool sendCommand(lowlevelinterface::DataSender& sender) override;
  int32_t getPendingCommand() const { return pendingCommand_.load(); }

  void toggleResetTest();
  bool isResetTestEnabled() const { return resetTest_.load(); }

  TPSerialNumberReceiver& getSerialNumberReceiver() { return serialReceiver_; }
  const TPSerialNumberReceiver& getSerialNumberReceiver() const { return serialReceiver_; }
  const TPButtonStateContext& getButtonStateContext() const { return buttonContext_; }
  int16_t getSerialNumberRequestCount() const { return serialRequests_; }

  // --- other names the device and the console use ------------------------------
  int32_t getMode() const { return getDeviceMode(); }
  int32_t getKind() const { return getInputType(); }
  int32_t getTeachPendantButtonState() const { return getButtonState(); }

 private:
  utility::LockFreeOneToAny exchange_;
  // The current status, field by field (read from other threads).
  std::atomic<int32_t> inputType_{0};
  std::atomic<int32_t> mode_{245};
  std::atomic<uint8_t> flags_{0};  // bits 0-2: status flags 0-2
  std::atomic<float> statusValue_{0.0f};
  TPButtonStateContext buttonContext_;
  TPSerialNumberReceiver serialReceiver_;
  uint64_t lastSendTimeUs_ = 0;
  std::atomic<int32_t> pendingCommand_{0};
  std::atomic<bool> resetTest_{false};
  int16_t serialRequests_ = 0;
  uint32_t parsed_ = 0;  // the reader's thread only
  uint32_t taken_ = 0;   // the cycle's thread only
  configuration::LogRateLimiter shortMessageLog_;
};

}  // namespace dev
