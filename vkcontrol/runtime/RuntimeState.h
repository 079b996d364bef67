#pragma once
// The run-state machine: where the robot program is (stopped, running,
// slowing down to a pause, paused, moving back to the pause point, slowing
// down to a stop, retracting after a position-deviation stop).
//
// There is exactly one state object, runtime::RuntimeState, for the life of
// the runtime machine. It holds what outlives a single state (the state
// data, the publisher, whether the state was entered, the cycles in it) and
// points at the class of the current state. Each of the seven state classes
// is behaviour only, with enter, exit and per-cycle operations and the
// request handlers; one constant instance of each exists. A transition
// swaps the pointer, so nothing is allocated and the object that the
// program player and the environment hold stays the same.
//
// Every transition runs, in this order: the old state's exit hook, the log
// line "Runtime state change: from %s to %s", the publisher's notification
// of the new state (with the old id), the new state's enter hook.
//
// Runs on the "RuntimeMachine" thread only; no locks.

#include <cstdint>
#include <memory>

#include "vkcontrol/runtime/IProgramStateChangePublisher.h"
#include "vkcontrol/runtime/IRuntimeStateData.h"
#include "vkcontrol/runtime/RunStateIds.h"
#include "vkcontrol/runtime/vm/ProgramPlayerBase.h"

namespace runtime {

// The operations of a run state that the program player calls. The
// defaults do nothing; every operation returns the state object to keep as
// the current one.
class RuntimeStateBase : public IRuntimeState {
 public:
  ~RuntimeStateBase() override = default;

  virtual RuntimeStateBase* update() { return this; }
  virtual RuntimeStateBase* pause(bool /*resumeWhenSafe*/) { return this; }
  virtual RuntimeStateBase* stop() { return this; }
  virtual RuntimeStateBase* resumeIfSafe() { return this; }
  virtual RuntimeStateBase* resume() { return this; }
  virtual RuntimeStateBase* start() { return this; }
  // Any state -> Stopped.
  virtual RuntimeStateBase* forceStopped() { return this; }

  void forceStop() override { forceStopped(); }
  std::int32_t getId() const { return id(); }
};

class RuntimeState;

// The behaviour of one run state. The defaults are those of a state that
// does not override them: the enter hook marks the state entered, the exit
// hook does nothing, start resets the force controller, the other requests
// do nothing.
class RuntimeStateClass {
 public:
  virtual ~RuntimeStateClass() = default;
  virtual std::int32_t id() const = 0;
  virtual void onEnter(RuntimeState& state) const;
  virtual void onExit(RuntimeState&) const {}
  // Called after the common begin of every update (enter if needed, count
  // the cycle).
  virtual void update(RuntimeState&) const {}
  virtual void pause(RuntimeState&, bool) const {}
  virtual void stop(RuntimeState&) const {}
  virtual void resumeIfSafe(RuntimeState&) const {}
  virtual void resume(RuntimeState&) const {}
  virtual void start(RuntimeState& state) const;
  // Tells the publisher that this state was entered.
  virtual void notifyEntered(IProgramStateChangePublisher& publisher, std::int32_t previousId) const = 0;
};

class RuntimeStateStopping final : public RuntimeStateClass {
 public:
  std::int32_t id() const override { return run_state::STOPPING; }
  void update(RuntimeState& s) const override;
  void notifyEntered(IProgramStateChangePublisher& p, std::int32_t previousId) const override {
    p.programStopping(previousId);
  }
};

class RuntimeStateStopped final : public RuntimeStateClass {
 public:
  std::int32_t id() const override { return run_state::STOPPED; }
  void onEnter(RuntimeState& s) const override;
  void update(RuntimeState& s) const override;
  void start(RuntimeState& s) const override;
  void notifyEntered(IProgramStateChangePublisher& p, std::int32_t previousId) const override {
    p.programStopped(previousId);
  }
};

class RuntimeStateRunning final : public RuntimeStateClass {
 public:
  std::int32_t id() const override { return run_state::RUNNING; }
  void onEnter(RuntimeState& s) const override;
  void update(RuntimeState& s) const override;
  void pause(RuntimeState& s, bool resumeWhenSafe) const override;
  void stop(RuntimeState& s) const override;
  void start(RuntimeState& s) const override;
  void notifyEntered(IProgramStateChangePublisher& p, std::int32_t previousId) const override {
    p.programRunning(previousId);
  }
};

class RuntimeStatePausing final : public RuntimeStateClass {
 public:
  std::int32_t id() const override { return run_state::PAUSING; }
  void onExit(RuntimeState& s) const override;
  void update(RuntimeState& s) const override;
  void stop(RuntimeState& s) const override;
  void resumeIfSafe(RuntimeState& s) const override;
  void resume(RuntimeState& s) const override;
  void notifyEntered(IProgramStateChangePublisher& p, std::int32_t previousId) const override {
    p.programPausing(previousId);
  }
};

class RuntimeStatePaused final : public RuntimeStateClass {
 public:
  std::int32_t id() const override { return run_state::PAUSED; }
  void onEnter(RuntimeState& s) const override;
  void update(RuntimeState& s) const override;
  void stop(RuntimeState& s) const override;
  void resumeIfSafe(RuntimeState& s) const override;
  void resume(RuntimeState& s) const override;
  void notifyEntered(IProgramStateChangePublisher& p, std::int32_t previousId) const override {
    p.programPaused(previousId);
  }
};

class RuntimeStateResuming final : public RuntimeStateClass {
 public:
  std::int32_t id() const override { return run_state::RESUMING; }
  void onEnter(RuntimeState& s) const override;
  void onExit(RuntimeState& s) const override;
  void update(RuntimeState& s) const override;
  void pause(RuntimeState& s, bool resumeWhenSafe) const override;
  void stop(RuntimeState& s) const override;
  void notifyEntered(IProgramStateChangePublisher& p, std::int32_t previousId) const override {
    p.programResuming(previousId);
  }
};

class RuntimeStateRetracting final : public RuntimeStateClass {
 public:
  std::int32_t id() const override { return run_state::RETRACTING; }
  void onEnter(RuntimeState& s) const override;
  void update(RuntimeState& s) const override;
  void stop(RuntimeState& s) const override;
  void notifyEntered(IProgramStateChangePublisher& p, std::int32_t previousId) const override {
    p.programRetracting(previousId);
  }
};

class RuntimeState final : public RuntimeStateBase {
 public:
  // Takes the state data; the publisher is not owned. Starts as Stopped,
  // not yet entered: the first update runs Stopped's enter hook.
  RuntimeState(std::unique_ptr<IRuntimeStateData> data, IProgramStateChangePublisher* publisher);
  ~RuntimeState() override;
  RuntimeState(const RuntimeState&) = delete;
  RuntimeState& operator=(const RuntimeState&) = delete;

  std::int32_t id() const override { return current_->id(); }
  const char* name() const { return run_state::name(id()); }

  RuntimeState* update() override;
  RuntimeState* pause(bool resumeWhenSafe) override;
  RuntimeState* stop() override;
  RuntimeState* resumeIfSafe() override;
  RuntimeState* resume() override;
  RuntimeState* start() override;
  RuntimeState* forceStopped() override;

  // For the state classes.
  IRuntimeStateData& data() { return *data_; }
  bool isEntered() const { return entered_; }
  std::uint64_t cyclesInState() const { return cyclesInState_; }
  void markEntered() {
    entered_ = true;
    cyclesInState_ = 0;
  }
  // The transition, with its hooks in order.
  void transitionTo(const RuntimeStateClass& next);

  static const RuntimeStateStopping stopping;
  static const RuntimeStateStopped stopped;
  static const RuntimeStateRunning running;
  static const RuntimeStatePausing pausing;
  static const RuntimeStatePaused paused;
  static const RuntimeStateResuming resuming;
  static const RuntimeStateRetracting retracting;

 private:
  IProgramStateChangePublisher* publisher_;
  bool entered_ = false;
  std::uint64_t cyclesInState_ = 0;
  std::unique_ptr<IRuntimeStateData> data_;
  const RuntimeStateClass* current_;
};

}  // namespace runtime
