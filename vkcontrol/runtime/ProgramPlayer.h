#pragma once
// runtime::ProgramPlayer: where the requests to start, stop, pause and
// resume the program meet the run-state machine. Any thread raises a
// request (an atomic compare-and-swap that only replaces a weaker one); the
// runtime thread applies at most one per cycle, right after the current run
// state's update. The player also turns the run states' notifications into
// robot messages for the clients.

#include <cstdint>

#include "message/BreakPointHitMessage.h"
#include "message/KeyMessage.h"
#include "vkcontrol/runtime/vm/ProgramPlayerBase.h"

namespace runtime {

class BreakPointHandler;
class IRobotControlAllowed;
class IRuntimeMessageQueue;
class Program;
class RuntimeStateBase;

class ProgramPlayer : public ProgramPlayerBase {
 public:
  // None of them is owned; the queue may be null (nothing is sent then).
  ProgramPlayer(BreakPointHandler* breakPoints, IRuntimeMessageQueue* queue, IRobotControlAllowed* robotControl);
  ~ProgramPlayer() override;

  // Set once, after the runtime machine built the state object.
  void setState(RuntimeStateBase* state);
  // Runtime thread, once per cycle: the state's update, then the request
  // taken (and cleared) now, applied to the state.
  void step();
  // Sets the break point handler's hit index back to -1.
  void clearBreakPointHit();

  // The run states' notifications; each does nothing for a null program.
  virtual void notifyPaused(Program* program);
  // Also ends the program's asynchronous work.
  virtual void notifyStopped(Program* program);
  virtual void notifyStarted(Program* program);
  // Also moves the label of a thread that resumes from a break point.
  virtual void notifyResumed(Program* program);
  virtual void notifyBreakPointHit(Program* program);

  IRobotControlAllowed* robotControl() const { return robotControl_; }

 private:
  void sendKey(Program* program, const char* title, const char* failure);

  BreakPointHandler* breakPoints_;
  RuntimeStateBase* state_ = nullptr;
  message::KeyMessage keyMessage_;
  IRuntimeMessageQueue* queue_;
  message::BreakPointHitMessage breakPointMessage_;
  IRobotControlAllowed* robotControl_;
};

}  // namespace runtime
