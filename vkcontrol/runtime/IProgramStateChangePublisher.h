#pragma once
// Run-state changes: the notifications the run-state machine gives on every
// transition (each with the id of the state it left), the registry through
// which components subscribe to them, and a subscriber base that ignores
// every notification, so that a subscriber overrides only what it needs.
// Header-only, so that components below the runtime can subscribe.

#include <cstdint>

namespace runtime {

class IProgramStateChangeSubscriber {
 public:
  virtual ~IProgramStateChangeSubscriber() = default;
  virtual void programStopped(std::int32_t previousId) = 0;
  virtual void programStopping(std::int32_t previousId) = 0;
  virtual void programRunning(std::int32_t previousId) = 0;
  virtual void programPausing(std::int32_t previousId) = 0;
  virtual void programPaused(std::int32_t previousId) = 0;
  virtual void programResuming(std::int32_t previousId) = 0;
  virtual void programRetracting(std::int32_t previousId) = 0;
};

class ProgramStateChangeSubscriberBase : public IProgramStateChangeSubscriber {
 public:
  void programStopped(std::int32_t) override {}
  void programStopping(std::int32_t) override {}
  void programRunning(std::int32_t) override {}
  void programPausing(std::int32_t) override {}
  void programPaused(std::int32_t) override {}
  void programResuming(std::int32_t) override {}
  void programRetracting(std::int32_t) override {}
};

class IProgramStateChangeRegistry {
 public:
  virtual ~IProgramStateChangeRegistry() = default;
  // A null subscriber throws std::logic_error; a second registration of the
  // same subscriber is logged and ignored.
  virtual void registerSubscriber(IProgramStateChangeSubscriber* subscriber) = 0;
  // A subscriber that is not registered is logged and ignored.
  virtual void unregisterSubscriber(IProgramStateChangeSubscriber* subscriber) = 0;
};

// What the run-state machine calls on every transition.
class IProgramStateChangePublisher {
 public:
  virtual ~IProgramStateChangePublisher() = default;
  virtual void programStopped(std::int32_t previousId) = 0;
  virtual void programStopping(std::int32_t previousId) = 0;
  virtual void programRunning(std::int32_t previousId) = 0;
  virtual void programPausing(std::int32_t previousId) = 0;
  virtual void programPaused(std::int32_t previousId) = 0;
  virtual void programResuming(std::int32_t previousId) = 0;
  virtual void programRetracting(std::int32_t previousId) = 0;
};

}  // namespace runtime
