#pragma once
// The narrow views of the runtime machine that its components are given:
// each component sees only the operations it needs. The runtime machine
// implements all of them. Header-only, so that components below the
// runtime library can hold them.

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "errorcodes/ErrorBase.h"

namespace dev {
class IRobotDevice;
}
namespace vada {
class GeneralPurposeRegisters;
}

namespace runtime {

class Program;
class ProgramPlayer;
class SharedVariables;

// Raises protective stops for the checkers, the external-axes code, the
// payload checks, the pause-on-error-code handler and builtins.
class IProtectiveStop {
 public:
  virtual ~IProtectiveStop() = default;
  // A protective stop with the error; stopProgram makes the program stop
  // instead of pause.
  virtual void protectiveStop(const errorcodes::ErrorBase& error, bool stopProgram) = 0;
  virtual void unlockProtectiveStop() = 0;
};

// Whether the program may command the arm now.
class IRobotControlAllowed {
 public:
  virtual bool isRobotControlAllowed() = 0;
  virtual ~IRobotControlAllowed() = default;
};

// The force controller's way to suppress the position-deviation stop.
class IForceModePositionOrOrientationException {
 public:
  virtual ~IForceModePositionOrOrientationException() = default;
  virtual void setSuppressDeviationStop(bool suppress) = 0;
};

class IRobotModeFacilitator {
 public:
  virtual ~IRobotModeFacilitator() = default;
  // Stopped or Paused, or motion scaled to zero without an active path offset.
  virtual bool isProgramHalted() = 0;
};

// The applied speed fraction (no limit is applied on set).
class ISpeedFraction {
 public:
  virtual ~ISpeedFraction() = default;
  virtual double getSpeedFraction() = 0;
  virtual void setSpeedFraction(double fraction) = 0;
};

class IProgramActive {
 public:
  virtual ~IProgramActive() = default;
  // Active in run states 0, 2, 3, 5 and 6, from the state cached for this
  // cycle; with ignoreHidden a hidden program does not count.
  virtual bool isProgramActive(bool ignoreHidden) = 0;
  // The same from the program player's live state.
  virtual bool isProgramActiveNow(bool ignoreHidden) = 0;
};

// What the client receivers that accept programs call.
class IProgramHandler {
 public:
  virtual ~IProgramHandler() = default;
  // Fewer than ten secondary programs are waiting.
  virtual bool hasRoomForSecondary() = 0;
  // Held by a receiver while it compiles and hands over a program, so that
  // two connections never build programs at the same time. The runtime
  // machine itself never locks it.
  virtual std::mutex& getProgramHandOverMutex() = 0;
  // Does nothing for a null program. quitWhenDone ends the controller once
  // the program has run (receivers pass false).
  virtual void setPrimaryProgram(std::unique_ptr<Program> program, bool quitWhenDone) = 0;
  // Blocks the caller while ten secondary programs are waiting.
  virtual void addSecondaryProgram(std::unique_ptr<Program> program) = 0;
  virtual SharedVariables& getSharedVariables() = 0;
  virtual bool areSecondaryProgramsBusy() = 0;

  // Names other components use for the same operations.
  bool canAcceptSecondaryProgram() { return hasRoomForSecondary(); }
  std::mutex& getProgramMutex() { return getProgramHandOverMutex(); }
  void setMainProgram(std::unique_ptr<Program> program, int quitWhenDone) {
    setPrimaryProgram(std::move(program), quitWhenDone != 0);
  }
};

// Publication of a program's global variables to the clients.
class IGUIVariablesHandler {
 public:
  virtual ~IGUIVariablesHandler() = default;
  virtual bool setupGlobalVariables(Program* program) = 0;
  virtual bool updateGlobalVariables(Program* program, std::int32_t runState, std::int32_t previousRunState,
                                     bool force) = 0;
};

// What the freedrive logic reads of the runtime machine.
class IFreedriveFacilitator {
 public:
  virtual ~IFreedriveFacilitator() = default;
  virtual bool isProgramActive() = 0;
  virtual bool isRealRobotActive() = 0;
  virtual void setRealRobotRequested(bool requested) = 0;
  virtual std::int32_t getRunState() = 0;
  virtual std::int32_t getPreviousRunState() = 0;
  virtual ProgramPlayer& getProgramPlayer() = 0;
  virtual vada::GeneralPurposeRegisters& getRegisters() = 0;
  virtual dev::IRobotDevice* getRobotDevice() = 0;
};

}  // namespace runtime
