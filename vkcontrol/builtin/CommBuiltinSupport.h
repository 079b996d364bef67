#pragma once
// What the communication builtins share: the calling script thread and its
// program (the owner of socket connections), the socket registry, the text
// messages that report time-outs and socket errors to the clients, and a
// base for builtins that finish in their start.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vkcontrol/builtin/BuiltinAccess.h"
#include "vkcontrol/builtin/BuiltinNames.h"
#include "vkcontrol/runtime/SocketController.h"
#include "vkcontrol/runtime/vm/Builtin.h"

namespace runtime {
class IRuntimeEnvironment;
class Program;
class Thread;
}  // namespace runtime

namespace builtin::comm {

// The script thread that made the call.
runtime::Thread& callingThreadOf(const runtime::builtin_fun& b);
// The program of the calling thread: every thread of one program shares it.
runtime::Program& callingProgramOf(const runtime::builtin_fun& b);
// The socket registry the environment names, else the process-wide one.
SocketController& socketsOf(const runtime::builtin_fun& b);
// The identity of the calling program as the socket registry keeps it.
SocketController::Owner ownerOf(const runtime::builtin_fun& b);
// A text message (cut to 255 characters) into the runtime's message queue;
// a full queue drops it.
void pushTextMessage(const runtime::builtin_fun& b, const std::string& text);

// A builtin that does all its work in start() and finishes there.
class immediate_fun : public runtime::builtin_fun {
 public:
  void init(bool& finished) override {
    start();
    finished = true;
  }

 protected:
  virtual void start() = 0;
};

}  // namespace builtin::comm
