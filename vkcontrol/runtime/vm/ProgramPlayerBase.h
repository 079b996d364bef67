#pragma once
// The part of the program player that latches pause requests and reaches the
// current run state. The rest of the player belongs to the runtime machine.

#include <atomic>
#include <cstdint>

namespace runtime {

// The pause interface script threads reach through the environment.
class IPauseCallback {
 public:
  virtual ~IPauseCallback() = default;
  // Latches a pause (kind 0 or 1); returns the previous request.
  virtual std::uint8_t pause(std::uint8_t kind) = 0;
};

// A run state of the program player: id 0 Stopping, 1 Stopped, 2 Running,
// 3 Pausing, 4 Paused, 5 Resuming, 6 Retracting.
class IRuntimeState {
 public:
  virtual ~IRuntimeState() = default;
  virtual std::int32_t id() const = 0;
  // Any state -> Stopped.
  virtual void forceStop() = 0;
};

class ProgramPlayerBase : public IPauseCallback {
 public:
  // Requests: 0 none, 1 resume, 2 start, 3 pause with flag 1, 4 resume if
  // allowed, 5 pause with flag 0, 6 stop.
  enum Request : std::uint8_t { NONE = 0, RESUME = 1, START = 2, PAUSE_FLAG1 = 3, RESUME_IF_ALLOWED = 4,
                                PAUSE_FLAG0 = 5, STOP = 6 };

  explicit ProgramPlayerBase(void* owner) : owner_(owner) {}
  ~ProgramPlayerBase() override = default;

  // Kind 0 raises the request to 5 unless it is above 4; kind 1 to 3 unless
  // it is above 2. Requests only rise here. Other kinds log
  // "Unhandled pause type: %d" and change nothing.
  std::uint8_t pause(std::uint8_t kind) override;
  virtual void forceStop();

  void setState(IRuntimeState* state) { state_.store(state); }
  std::int32_t currentStateId() const {
    IRuntimeState* s = state_.load();
    return s == nullptr ? -1 : s->id();
  }
  void* owner() const { return owner_; }
  std::uint8_t request() const { return request_.load(); }
  // The runtime thread reads and clears the request once per cycle.
  std::uint8_t takeRequest() { return request_.exchange(NONE); }
  void setRequest(std::uint8_t r) { request_.store(r); }
  // Any thread: raises the request to `code` unless an equal or stronger one
  // is pending (the same compare-and-swap as pause). Returns the request
  // that was pending.
  std::uint8_t raiseRequest(std::uint8_t code);
  // Any thread: clears the request only while it still equals `code`;
  // true when it did.
  bool cancelRequest(std::uint8_t code);

 private:
  void* owner_;
  std::atomic<IRuntimeState*> state_{nullptr};
  std::atomic<std::uint8_t> request_{NONE};
};

}  // namespace runtime
