/*
 * Resolves what a communication builtin needs at the time of the call. The lookup runs from the
 * environment to the current thread, on to its program and from there to the socket owner, and a
 * missing thread or program throws with the builtin's name in the text.
 */
#include "vkcontrol/builtin/CommBuiltinSupport.h"

#include "vkcontrol/builtin/BuiltinAccess.h"

#include "exceptions/ScriptExceptions.h"
#include "message/TextMessage.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/Thread.h"

namespace builtin::comm {

namespace rex = runtime_exception;

runtime::Thread& callingThreadOf(const runtime::builtin_fun& b) {
  runtime::Thread* thread = environmentOf(b).getCurrentThread();
  if (thread == nullptr) throw rex::runtimeErrorUnknownProblemException(b.name + ": no current script thread");
  return *thread;
}

runtime::Program& callingProgramOf(const runtime::builtin_fun& b) {
  runtime::Program* program = callingThreadOf(b).getProgram();
  if (program == nullptr) throw rex::runtimeErrorUnknownProblemException(b.name + ": no program");
  return *program;
}

SocketController& socketsOf(const runtime::builtin_fun& b) {
  if (SocketController* sockets = environmentOf(b).getSocketController()) return *sockets;
  return SocketController::getInstance();
}

SocketController::Owner ownerOf(const runtime::builtin_fun& b) {
  return SocketController::ownerOf(&callingProgramOf(b));
}

void pushTextMessage(const runtime::builtin_fun& b, const std::string& text) {
  // A missing queue is no error here, unlike in the value requests: the text only informs, so
  // losing it does not stop the call.
  runtime::IRuntimeMessageQueue* queue = environmentOf(b).getMessageQueue();
  if (queue == nullptr) return;
  const message::TextMessage message(text.c_str());
  queue->pushLowPriority(message);
}

}  // namespace builtin::comm
