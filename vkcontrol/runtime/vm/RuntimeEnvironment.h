#pragma once
// What script threads and builtins reach the controller through. The
// runtime machine implements these interfaces; the script machine only calls
// them (tests use recording fakes).

#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>

namespace message {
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
  // "unknown" for an index out of range.
  virtual std::string nameAt(std::int32_t index) const = 0;
  virtual ValueStack& values() = 0;
  virtual const ValueStack& values() const = 0;
  // Index of the name, appended when new.
  virtual std::int32_t indexOf(const std::string& name) = 0;
  virtual std::pair<std::int32_t, bool> find(const std::string& name) const = 0;
  // Entry index of the value in values() (-1 = undefined). An index out of
  // range raises std::length_error("Out of range index in identifier list").
  virtual std::int32_t valuePosition(std::int32_t index) const = 0;
  virtual void setValuePosition(std::int32_t index, std::int32_t position) = 0;
  virtual void print(std::ostream& out) const = 0;
  virtual void clear() = 0;
  virtual void remove(const std::string& name) = 0;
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
};

class IRuntimeEnvironment {
 public:
  virtual ~IRuntimeEnvironment() = default;
  virtual IComputedTarget* getComputedTarget() = 0;
  virtual void setCurrentThread(Thread* thread) = 0;
  virtual Thread* getCurrentThread() = 0;
  virtual IRuntimeMessageQueue* getMessageQueue() = 0;
  // The program player's pause interface, or null.
  virtual IPauseCallback* getProgramPlayer() = 0;
  virtual Thread* getRobotLockHolder() = 0;
  virtual void unlockRobot(std::int32_t continueMotionState) = 0;
  virtual IBreakPointHandler* getBreakPointHandler() = 0;
  virtual std::int32_t getInterpreterNextValue() = 0;
  virtual std::int32_t getLastInterpreterStatementId() = 0;
  virtual void setLastInterpreterStatementId(std::int32_t id) = 0;
  // Null when the controller has no shared-variable store.
  virtual ISharedVariables* getSharedVariables() = 0;
  // The arm's kinematic model and robot device, for the motion helpers that
  // evaluate tool poses; null where the environment has none.
  virtual const configuration::RobotKinematicModel* getKinematicModel() { return nullptr; }
  virtual dev::IRobotDevice* getRobotDevice() { return nullptr; }
};

}  // namespace runtime
