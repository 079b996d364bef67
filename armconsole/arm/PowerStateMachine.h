#pragma once
// The power states of the arm: power-up, board boot and power-down.
//
// PowerStateMachine is one stable object that the control thread steps twice
// per cycle (cycle, then robotMode); its current state is one of the six
// state classes below, to which it delegates each operation. A transition
// switches the current state and sets the counter (1000 on entering On, 0
// otherwise); it never rebuilds the machine and logs nothing. Only an
// unexpected robot mode during power-up is logged.
//
// Only the control thread calls cycle, robotMode, powerOn and powerOff.
// Other threads (the control socket's receiver, the console) post PowerOn and
// PowerOff requests to the arm's mailbox; the control thread applies them in
// arrival order at the start of its next cycle. The name, the counter and
// the state can be read from any thread.
//
//   state      operation and condition          action                     next
//   Off        cycle with power cycling         resetStates                ToBooting
//   Off        powerOn                          resetStates                ToBooting
//   Off        robotMode 4                                                 On
//   ToBooting  robotMode 3                      resetStates                ToBooting
//   ToBooting  robotMode 4                                                 ToBooting
//   ToBooting  robotMode 10, 11                                            Booting
//   ToBooting  robotMode other                  error line                 Error
//   ToBooting  powerOff                         gotoPowerOff               ToOff
//   Booting    robotMode 3, 10, 11                                         Booting
//   Booting    robotMode 4, 5                                              On
//   Booting    robotMode other                  error line                 Error
//   Booting    powerOff                         gotoPowerOff               ToOff
//   On         cycle with power cycling, n > 0  n - 1                      On
//   On         cycle with power cycling, n = 0  gotoPowerOff               ToOff
//   On         robotMode 3                                                 Off
//   On         robotMode 10                                                Booting
//   On         powerOff                         gotoPowerOff               ToOff
//   ToOff      robotMode 3                                                 Off
//   ToOff      robotMode other                  gotoPowerOff               ToOff
//   Error      cycle with power cycling         restart, stopBlockAndFlush ToOff
//   Error      robotMode 3                                                 Off
//   Error      robotMode 4                                                 On
//   Error      powerOff                         gotoPowerOff               ToOff

#include <atomic>
#include <cstdint>

#include "armconsole/arm/ArmInterfaces.h"

namespace logger {

class PowerStateMachine;

enum class PowerStateId { Off, ToBooting, Booting, On, ToOff, Error };

// The behaviour of one state. The state objects hold nothing; the machine
// keeps the counter.
class PowerState {
 public:
  virtual ~PowerState() = default;
  virtual void cycle(PowerStateMachine& machine, bool powerCycling) const;
  virtual void robotMode(PowerStateMachine& machine, int32_t mode) const;
  virtual void powerOn(PowerStateMachine& machine) const;
  virtual void powerOff(PowerStateMachine& machine) const;
  virtual const char* name() const = 0;
  virtual PowerStateId id() const = 0;
};

class OffState : public PowerState {
 public:
  void cycle(PowerStateMachine& machine, bool powerCycling) const override;
  void robotMode(PowerStateMachine& machine, int32_t mode) const override;
  void powerOn(PowerStateMachine& machine) const override;
  const char* name() const override { return "Off"; }
  PowerStateId id() const override { return PowerStateId::Off; }
};

class ToBootingState : public PowerState {
 public:
  void robotMode(PowerStateMachine& machine, int32_t mode) const override;
  void powerOff(PowerStateMachine& machine) const override;
  const char* name() const override { return "ToBooting"; }
  PowerStateId id() const override { return PowerStateId::ToBooting; }
};

class BootingState : public PowerState {
 public:
  void robotMode(PowerStateMachine& machine, int32_t mode) const override;
  void powerOff(PowerStateMachine& machine) const override;
  const char* name() const override { return "Booting"; }
  PowerStateId id() const override { return PowerStateId::Booting; }
};

class OnState : public PowerState {
 public:
  void cycle(PowerStateMachine& machine, bool powerCycling) const override;
  void robotMode(PowerStateMachine& machine, int32_t mode) const override;
  void powerOff(PowerStateMachine& machine) const override;
  const char* name() const override { return "On"; }
  PowerStateId id() const override { return PowerStateId::On; }
};

class ToOffState : public PowerState {
 public:
  void robotMode(PowerStateMachine& machine, int32_t mode) const override;
  const char* name() const override { return "ToOff"; }
  PowerStateId id() const override { return PowerStateId::ToOff; }
};

class ErrorState : public PowerState {
 public:
  void cycle(PowerStateMachine& machine, bool powerCycling) const override;
  void robotMode(PowerStateMachine& machine, int32_t mode) const override;
  void powerOff(PowerStateMachine& machine) const override;
  const char* name() const override { return "Error"; }
  PowerStateId id() const override { return PowerStateId::Error; }
};

class PowerStateMachine {
 public:
  static constexpr int32_t kOnCycles = 1000;

  // A new machine in state Off; the link is not owned.
  explicit PowerStateMachine(arm::ILink& link);
  PowerStateMachine(const PowerStateMachine&) = delete;
  PowerStateMachine& operator=(const PowerStateMachine&) = delete;

  // The control thread. Each returns the machine.
  PowerStateMachine& cycle(bool powerCycling);
  PowerStateMachine& robotMode(int32_t mode);
  PowerStateMachine& powerOn();
  PowerStateMachine& powerOff();

  // Any thread.
  const char* getName() const { return state_.load(std::memory_order_acquire)->name(); }
  PowerStateId getState() const { return state_.load(std::memory_order_acquire)->id(); }
  int32_t getCounter() const { return counter_.load(std::memory_order_acquire); }

  // For the states.
  arm::ILink& link() { return link_; }
  void enter(PowerStateId next);
  void setCounter(int32_t value) { counter_.store(value, std::memory_order_release); }

 private:
  arm::ILink& link_;
  std::atomic<const PowerState*> state_;
  std::atomic<int32_t> counter_{0};
};

}  // namespace logger
