#pragma once
// The eighteen causes that hold the arm stopped, one class each, and
// dev::safetymode::SafetyStopCollection, which updates them every cycle
// and answers which cause is in force by a fixed priority (rank 18 is the
// highest).
//
// Each cause keeps its active flag and the safety mode message that
// describes it. The active flags are atomics; the message and its latched
// flag are guarded by a short lock of their own, because board reports
// (onErrorMessage) arrive on the board-message thread while the cycle reads
// them.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "driverH5/dev/IDeviceModeAccessor.h"
#include "driverH5/dev/ISCBSafety.h"
#include "driverH5/dev/LogElement.h"
#include "errorcodes/ErrorBase.h"
#include "message/SafetyModeMessage.h"
#include "utility/Mutex.h"
#include "utility/NonCopyable.h"

namespace dev {
namespace safetymode {

// An error value of the code, sub-code and typed data of a board report
// (data types 1-4; any other type gives an error without argument: a text
// cannot travel in a safety mode message).
errorcodes::ErrorBase makeError(uint32_t code, uint32_t subCode, int32_t dataType, uint32_t data);
// Sets every field of the message.
void setSafetyModeMessage(message::SafetyModeMessage& m, uint64_t timestamp, int8_t source, uint8_t safetyMode,
                          uint32_t code, uint32_t subCode, int32_t dataType, uint32_t data);

class ISafetyStopCondition {
 public:
  virtual ~ISafetyStopCondition() = default;
  // Samples the cause and stores the result as the active flag.
  virtual void update() = 0;
  virtual bool isActive() const = 0;
  virtual int32_t getSafetyMode() const = 0;
  virtual message::SafetyModeMessage getMessage() const = 0;
  virtual void reset() = 0;
  virtual bool isMessageLatched() const = 0;
  virtual void onErrorMessage(uint8_t source, const messagehandler::LogElement& report) = 0;
  virtual void setMessage(uint64_t timestamp, int8_t source, uint32_t code, uint32_t subCode, int32_t dataType,
                          uint32_t data) = 0;
};

class SafetyStopBase : public ISafetyStopCondition {
 public:
  explicit SafetyStopBase(int32_t safetyMode);
  ~SafetyStopBase() override = default;

  bool isActive() const override { return active_.load(); }
  int32_t getSafetyMode() const override { return safetyMode_; }
  message::SafetyModeMessage getMessage() const override;
  void reset() override {}
  bool isMessageLatched() const override { return latched_.load(); }
  void onErrorMessage(uint8_t source, const messagehandler::LogElement& report) override;
  void setMessage(uint64_t timestamp, int8_t source, uint32_t code, uint32_t subCode, int32_t dataType,
                  uint32_t data) override;

 protected:
  void setActive(bool active) { active_.store(active); }
  // Replaces the whole message and latches it.
  void replaceMessage(const message::SafetyModeMessage& message);
  void setLatched(bool latched) { latched_.store(latched); }

 private:
  const int32_t safetyMode_;
  mutable utility::Mutex messageMutex_{"dev::safetymode::SafetyStopBase::SafetyStopBase()"};
  message::SafetyModeMessage message_;
  std::atomic<bool> latched_{false};
  std::atomic<bool> active_{false};
};

// A cause read from one bit (or a mask) of one of the board's stop bytes,
// or from one of its fault flags.
class BoardStopBit : public SafetyStopBase {
 public:
  enum class Source { EmergencyStop, SafeguardStop, ThreePositionEnablingStop, FaultFlag };
  BoardStopBit(int32_t safetyMode, const ISCBSafety* board, Source source, uint8_t mask)
      : SafetyStopBase(safetyMode), board_(board), source_(source), mask_(mask) {}
  void update() override;

 protected:
  const ISCBSafety* board_;

 private:
  Source source_;
  uint8_t mask_;
};

class ProtectiveStop : public SafetyStopBase {
 public:
  ProtectiveStop() : SafetyStopBase(3) {}
  void update() override { setActive(requested_.load()); }
  // Clears the request.
  void reset() override { requested_.store(false); }
  void trigger(uint32_t code, uint32_t subCode, uint64_t timestamp);
  void trigger(const errorcodes::ErrorBase& error, uint64_t timestamp);
  bool isRequested() const { return requested_.load(); }

 private:
  std::atomic<bool> requested_{false};
};

#define VK_SAFETY_STOP_BIT(NAME, MODE, SOURCE, MASK)                                      \
  class NAME : public BoardStopBit {                                                      \
   public:                                                                                \
    explicit NAME(const ISCBSafety* board) : BoardStopBit(MODE, board, Source::SOURCE, MASK) {} \
  };

// Safeguard-stop flags.
VK_SAFETY_STOP_BIT(SafetyAPISafeguardStop, 22, SafeguardStop, 0x20)
VK_SAFETY_STOP_BIT(SafetyPlanesSafeguardStop, 23, SafeguardStop, 0x40)
VK_SAFETY_STOP_BIT(ProfisafeAutomaticModeSafeguardStop, 18, SafeguardStop, 0x10)
VK_SAFETY_STOP_BIT(ProfisafeSafeguardStop, 19, SafeguardStop, 0x08)
VK_SAFETY_STOP_BIT(AutomaticModeSafeguardStop, 12, SafeguardStop, 0x02)
VK_SAFETY_STOP_BIT(SafeguardStop, 5, SafeguardStop, 0x01)
VK_SAFETY_STOP_BIT(IMMISafeguardStop, 16, SafeguardStop, 0x04)
// Three-position-enabling-stop flags.
VK_SAFETY_STOP_BIT(System3PEStop, 13, ThreePositionEnablingStop, 0x02)
VK_SAFETY_STOP_BIT(TP3PEStop, 14, ThreePositionEnablingStop, 0x01)
// Emergency-stop flags.
VK_SAFETY_STOP_BIT(ProfisafeWaitingForParametersEstop, 17, EmergencyStop, 0x08)
VK_SAFETY_STOP_BIT(ProfisafeEstop, 20, EmergencyStop, 0x04)
VK_SAFETY_STOP_BIT(SystemEStop, 6, EmergencyStop, 0x10)
VK_SAFETY_STOP_BIT(IMMIEStop, 15, EmergencyStop, 0x02)
// Bit 0 or bit 5 (the second source).
VK_SAFETY_STOP_BIT(RobotEStop, 7, EmergencyStop, 0x21)
// Fault flags: [2] brake-pin failure.
VK_SAFETY_STOP_BIT(BrakePinFailure, 21, FaultFlag, 0x04)

#undef VK_SAFETY_STOP_BIT

// The board's safety-violation flag.
class Violation : public BoardStopBit {
 public:
  explicit Violation(const ISCBSafety* board) : BoardStopBit(8, board, Source::FaultFlag, 0x02) {}
  // The message keeps its content; the next report replaces it.
  void unlatchMessage() { setLatched(false); }
};

// The board's safety-fault flag, a fault the controller raised, or a fault
// of one of three watched boards (tool, base filter board, cable
// extenders; any may be null).
class Fault : public SafetyStopBase {
 public:
  Fault(const ISCBSafety* board, const IDeviceModeAccessor* tool, const IDeviceModeAccessor* baseFilterBoard,
        const IDeviceModeAccessor* cableExtenders)
      : SafetyStopBase(9), board_(board), watched_{tool, baseFilterBoard, cableExtenders} {}
  void update() override;
  // Clears the controller fault and the latched message.
  void reset() override;
  // Logs, sets the message, sets the controller fault and updates at once.
  void raise(int8_t source, uint32_t code, uint32_t subCode, uint64_t timestamp, int32_t dataType, uint32_t data);
  bool isControllerFault() const { return controllerFault_.load(); }

 private:
  const ISCBSafety* board_;
  std::array<const IDeviceModeAccessor*, 3> watched_;
  std::atomic<bool> controllerFault_{false};
};

class SafetyStopCollection : public utility::NonCopyable {
 public:
  static constexpr size_t kCount = 18;

  // Creates the eighteen causes; any accessor may be null.
  SafetyStopCollection(const ISCBSafety* board, const IDeviceModeAccessor* tool,
                       const IDeviceModeAccessor* baseFilterBoard, const IDeviceModeAccessor* cableExtenders);
  // Takes over ready-made causes.
  SafetyStopCollection(std::unique_ptr<ProtectiveStop> protectiveStop,
                       std::unique_ptr<SafetyAPISafeguardStop> safetyApiSafeguardStop,
                       std::unique_ptr<SafetyPlanesSafeguardStop> safetyPlanesSafeguardStop,
                       std::unique_ptr<ProfisafeAutomaticModeSafeguardStop> profisafeAutomaticModeSafeguardStop,
                       std::unique_ptr<ProfisafeSafeguardStop> profisafeSafeguardStop,
                       std::unique_ptr<AutomaticModeSafeguardStop> automaticModeSafeguardStop,
                       std::unique_ptr<SafeguardStop> safeguardStop,
                       std::unique_ptr<IMMISafeguardStop> immiSafeguardStop,
                       std::unique_ptr<System3PEStop> system3PEStop, std::unique_ptr<TP3PEStop> tp3PEStop,
                       std::unique_ptr<ProfisafeWaitingForParametersEstop> profisafeWaitingForParametersEstop,
                       std::unique_ptr<ProfisafeEstop> profisafeEstop, std::unique_ptr<SystemEStop> systemEStop,
                       std::unique_ptr<IMMIEStop> immiEStop, std::unique_ptr<RobotEStop> robotEStop,
                       std::unique_ptr<Violation> violation, std::unique_ptr<BrakePinFailure> brakePinFailure,
                       std::unique_ptr<Fault> fault);
  virtual ~SafetyStopCollection();

  // Updates every cause in rank order, rank 1 first.
  virtual void update();
  // The highest-ranked active cause, or null.
  virtual ISafetyStopCondition* getActiveStop();
  virtual const ISafetyStopCondition* getActiveStop() const;

  // The causes in rank order (rank 1 at index 0).
  const std::array<ISafetyStopCondition*, kCount>& byRank() const { return ranked_; }

  ProtectiveStop& getProtectiveStop() { return *protectiveStop_; }
  const ProtectiveStop& getProtectiveStop() const { return *protectiveStop_; }
  SafetyAPISafeguardStop& getSafetyAPISafeguardStop() { return *safetyApiSafeguardStop_; }
  const SafetyAPISafeguardStop& getSafetyAPISafeguardStop() const { return *safetyApiSafeguardStop_; }
  AutomaticModeSafeguardStop& getAutomaticModeSafeguardStop() { return *automaticModeSafeguardStop_; }
  const AutomaticModeSafeguardStop& getAutomaticModeSafeguardStop() const { return *automaticModeSafeguardStop_; }
  SafeguardStop& getSafeguardStop() { return *safeguardStop_; }
  const SafeguardStop& getSafeguardStop() const { return *safeguardStop_; }
  ProfisafeSafeguardStop& getProfisafeSafeguardStop() { return *profisafeSafeguardStop_; }
  const ProfisafeSafeguardStop& getProfisafeSafeguardStop() const { return *profisafeSafeguardStop_; }
  ProfisafeAutomaticModeSafeguardStop& getProfisafeAutomaticModeSafeguardStop() {
    return *profisafeAutomaticModeSafeguardStop_;
  }
  const ProfisafeAutomaticModeSafeguardStop& getProfisafeAutomaticModeSafeguardStop() const {
    return *profisafeAutomaticModeSafeguardStop_;
  }
  IMMISafeguardStop& getIMMISafeguardStop() { return *immiSafeguardStop_; }
  const IMMISafeguardStop& getIMMISafeguardStop() const { return *immiSafeguardStop_; }
  System3PEStop& getSystem3PEStop() { return *system3PEStop_; }
  const System3PEStop& getSystem3PEStop() const { return *system3PEStop_; }
  TP3PEStop& getTP3PEStop() { return *tp3PEStop_; }
  const TP3PEStop& getTP3PEStop() const { return *tp3PEStop_; }
  ProfisafeEstop& getProfisafeEstop() { return *profisafeEstop_; }
  const ProfisafeEstop& getProfisafeEstop() const { return *profisafeEstop_; }
  ProfisafeWaitingForParametersEstop& getProfisafeWaitingForParametersEstop() {
    return *profisafeWaitingForParametersEstop_;
  }
  const ProfisafeWaitingForParametersEstop& getProfisafeWaitingForParametersEstop() const {
    return *profisafeWaitingForParametersEstop_;
  }
  SystemEStop& getSystemEStop() { return *systemEStop_; }
  const SystemEStop& getSystemEStop() const { return *systemEStop_; }
  RobotEStop& getRobotEStop() { return *robotEStop_; }
  const RobotEStop& getRobotEStop() const { return *robotEStop_; }
  IMMIEStop& getIMMIEStop() { return *immiEStop_; }
  const IMMIEStop& getIMMIEStop() const { return *immiEStop_; }
  Violation& getViolation() { return *violation_; }
  const Violation& getViolation() const { return *violation_; }
  BrakePinFailure& getBrakePinFailure() { return *brakePinFailure_; }
  const BrakePinFailure& getBrakePinFailure() const { return *brakePinFailure_; }
  Fault& getFault() { return *fault_; }
  const Fault& getFault() const { return *fault_; }
  SafetyPlanesSafeguardStop& getSafetyPlanesSafeguardStop() { return *safetyPlanesSafeguardStop_; }
  const SafetyPlanesSafeguardStop& getSafetyPlanesSafeguardStop() const { return *safetyPlanesSafeguardStop_; }

 private:
  void rank();

  std::unique_ptr<ProtectiveStop> protectiveStop_;
  std::unique_ptr<SafetyAPISafeguardStop> safetyApiSafeguardStop_;
  std::unique_ptr<SafetyPlanesSafeguardStop> safetyPlanesSafeguardStop_;
  std::unique_ptr<ProfisafeAutomaticModeSafeguardStop> profisafeAutomaticModeSafeguardStop_;
  std::unique_ptr<ProfisafeSafeguardStop> profisafeSafeguardStop_;
  std::unique_ptr<AutomaticModeSafeguardStop> automaticModeSafeguardStop_;
  std::unique_ptr<SafeguardStop> safeguardStop_;
  std::unique_ptr<IMMISafeguardStop> immiSafeguardStop_;
  std::unique_ptr<System3PEStop> system3PEStop_;
  std::unique_ptr<TP3PEStop> tp3PEStop_;
  std::unique_ptr<ProfisafeWaitingForParametersEstop> profisafeWaitingForParametersEstop_;
  std::unique_ptr<ProfisafeEstop> profisafeEstop_;
  std::unique_ptr<SystemEStop> systemEStop_;
  std::unique_ptr<IMMIEStop> immiEStop_;
  std::unique_ptr<RobotEStop> robotEStop_;
  std::unique_ptr<Violation> violation_;
  std::unique_ptr<BrakePinFailure> brakePinFailure_;
  std::unique_ptr<Fault> fault_;
  std::array<ISafetyStopCondition*, kCount> ranked_{};
};

}  // namespace safetymode
}  // namespace dev
