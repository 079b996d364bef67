#pragma once
// What script threads and builtins reach the controller through. The
// runtime machine implements these interfaces; the script machine only calls
// them (tests use recording fakes).

#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>

#include "vkcontrol/runtime/RuntimeEnvironmentServices.h"

namespace message {
class Message;
class RobotDriverMessage;
}
namespace configuration {
class RobotKinematicModel;
}
namespace dev {
class IRobotDevice;
}

namespace runtime {

class IComputedTarget;
class IPauseCallback;
class Thread;
class ValueStack;

// The store of shared variables.
class ISharedVariables {
 public:
  virtual ~ISharedVariables() = default;
  virtual bool isValidIndex(std::int32_t index) const = 0;
  // The identifier's name; "unknown" for an index out of range.
  virtual std::string getIdentifier(std::int32_t index) const = 0;
  virtual ValueStack& getValueStack() = 0;
  virtual const ValueStack& getValueStack() const = 0;
  // Index of the name, appended when new.
  virtual std::int32_t findOrAdd(const std::string& name) = 0;
  virtual std::pair<std::int32_t, bool> find(const std::string& name) const = 0;
  // Entry index of the value in the value stack (-1 = undefined). An index
  // out of range raises std::length_error("Out of range index in identifier
  // list").
  virtual std::int32_t getPosition(std::int32_t index) const = 0;
  virtual void setPosition(std::int32_t index, std::int32_t position) = 0;
  virtual void print(std::ostream& out) const = 0;
  virtual void clear() = 0;
  virtual void remove(const std::string& name) = 0;

  // The names the script machine and the compiler use for the same
  // operations.
  std::string nameAt(std::int32_t index) const { return getIdentifier(index); }
  ValueStack& values() { return getValueStack(); }
  const ValueStack& values() const { return getValueStack(); }
  std::int32_t indexOf(const std::string& name) { return findOrAdd(name); }
  std::int32_t valuePosition(std::int32_t index) const { return getPosition(index); }
  void setValuePosition(std::int32_t index, std::int32_t position) { setPosition(index, position); }
};

// Breakpoints and the record of the thread stopped at one.
class IBreakPointHandler {
 public:
  virtual ~IBreakPointHandler() = default;
  virtual bool hasBreakpoint(std::int32_t labelId, const std::string& programName, std::int32_t threadId) = 0;
  virtual void setStoppedThread(std::int32_t threadId) = 0;
  virtual std::int32_t getStoppedThread() const = 0;
  virtual void setStoppedLabel(std::int32_t labelNumber) = 0;
  virtual void setCommandFlag(std::int32_t value) = 0;
};

// The runtime message queue; push is false when the queue is full.
class IRuntimeMessageQueue {
 public:
  virtual ~IRuntimeMessageQueue() = default;
  virtual bool push(const message::RobotDriverMessage& message) = 0;
  // Pushes without waking the queue's listener (program-state notifications).
  virtual bool pushWithoutListener(const message::Message&) { return false; }
  // Into the low-priority ring (thread labels, global variables).
  virtual bool pushLowPriority(const message::Message&) { return false; }
  // Thread labels sent and not yet taken by the clients' sender.
  virtual bool areLabelsInFlight() { return false; }
  virtual void setLabelsInFlight(bool) {}
  // Global variables sent and not yet taken by the clients' sender.
  virtual bool areGlobalsInFlight() { return false; }
  virtual void setGlobalsInFlight(bool) {}
};

// The further controller services of the environment are its bases (robot
// lock, freedrive flags and the services builtins use).
class IRuntimeEnvironment : public IRuntimeEnvironmentServices {
 public:
  ~IRuntimeEnvironment() override = default;
  virtual IComputedTarget* getComputedTarget() = 0;
  virtual void setCurrentThread(Thread* thread) = 0;
  Thread* getCurrentThread() override = 0;
  virtual IRuntimeMessageQueue* getMessageQueue() = 0;
  // The program player's pause interface, or null.
  virtual IPauseCallback* getProgramPlayer() = 0;
  Thread* getRobotLockHolder() override = 0;
  void unlockRobot(std::int32_t continueMotionState) override = 0;
  virtual IBreakPointHandler* getBreakPointHandler() = 0;
  virtual std::int32_t getInterpreterNextValue() = 0;
  virtual std::int32_t getLastInterpreterStatementId() = 0;
  virtual void setLastInterpreterStatementId(std::int32_t id) = 0;
  // Null when the controller has no shared-variable store.
  virtual ISharedVariables* getSharedVariables() = 0;
  // The arm's kinematic model and robot device, for the motion helpers that
  // evaluate tool poses; null where the environment has none.
  virtual const configuration::RobotKinematicModel* getKinematicModel() { return nullptr; }
  dev::IRobotDevice* getRobotDevice() override { return nullptr; }

  // The last executed interpreter statement id as the interpreter numbers
  // them: unsigned 32-bit, wrapping, 0 when none (ids start at 1). The
  // script thread records ids through these. An environment that keeps the
  // whole range overrides both; the default keeps the id in the signed slot
  // above, where ids past 2147483647 read back as none.
  virtual std::uint32_t getLastExecutedStatementId() {
    const std::int32_t id = getLastInterpreterStatementId();
    return id < 0 ? 0u : static_cast<std::uint32_t>(id);
  }
  virtual void setLastExecutedStatementId(std::uint32_t id) {
    setLastInterpreterStatementId(static_cast<std::int32_t>(id));
  }

  // Names other components use for the same operations.
  Thread* currentThread() { return getCurrentThread(); }
  const configuration::RobotKinematicModel* getRobotKinematicModel() { return getKinematicModel(); }
  IRuntimeMessageQueue* getRuntimeMessageQueue() { return getMessageQueue(); }
};

}  // namespace runtime
