/*
 * Sorts each line of the interpreter port into a command handled at once, a refusal, or a
 * statement pushed to the interpreter's queue. Matching uses a copy without white space, while
 * replies and the queue get the line as received. The checks in parseLine depend on their order:
 * run state comes before the commands, and the commands before the backlog limit, so they still
 * work when the backlog is full. All replies leave through sendResponse, which either thread may
 * call.
 */
#include "vkcontrol/guicomm/TCPInterpreterReceiver.h"

#include <cctype>
#include <exception>

#include "net/ServerSocket.h"
#include "net/SocketException.h"
#include "utility/Log.h"
#include "utility/LogLimiter.h"
#include "vkcontrol/runtime/IClientInterfaceMachine.h"

namespace guicomm {

namespace {

constexpr const char* kEmpty = "Empty message received";
constexpr const char* kInvalidState = "Program is in an invalid state";
constexpr const char* kTooMany = "Too many interpreted messages";
constexpr const char* kNoGlobals = "globals cannot be declared in interpreter mode";
constexpr const char* kAlone = "abort and skipbuffer must be sent alone";

// The run states in which a program is loaded: every one but Stopped (1).
bool hasProgram(std::int32_t runState) { return runState >= 0 && runState <= 6 && runState != 1; }

std::string withoutSpace(const std::string& line) {
  std::string compact;
  compact.reserve(line.size());
  for (char c : line) {
    // The cast matters: isspace is undefined for the negative values a plain char can hold, as in
    // UTF-8 text.
    if (std::isspace(static_cast<unsigned char>(c)) == 0) compact.push_back(c);
  }
  return compact;
}

// The first "global " starts the line or follows a blank.
bool declaresGlobal(const std::string& line) {
  // Only the first match counts: "x = 1 global y" matches at 6 after a blank and is refused, while
  // in "myglobal x" a letter precedes it and the line passes.
  const std::size_t at = line.find("global ");
  if (at == std::string::npos) return false;
  return at == 0 || line[at - 1] == ' ';
}

}  // namespace

TCPInterpreterReceiver::TCPInterpreterReceiver(runtime::IClientInterfaceMachine& machine,
                                               configuration::IConfigConf* config, builtin::IBuiltinFactory* factory,
                                               runtime::IInterpreterQueue& interpreter)
    : TCPReceiver(machine, config, factory, nullptr), interpreter_(interpreter), replyLock_("TCPInterpreterReceiver") {}

TCPInterpreterReceiver::~TCPInterpreterReceiver() { interpreter_.forgetOrigin(this); }

void TCPInterpreterReceiver::parseLine(const std::string& line) {
  const std::string compact = withoutSpace(line);
  if (compact.empty()) {
    sendDiscard(kEmpty, line);
    VK_LOG_LIMITED(utility::LOG_WARNING, "Empty string received in interpreter mode.");
    return;
  }
  // Applies to the commands too: with no program loaded, even a state query gets a discard.
  if (!hasProgram(machine().getRunState())) {
    sendDiscard(kInvalidState, line);
    return;
  }
  if (compact == "abort") {
    if (interpreter_.requestAbort()) {
      sendAck(0, line);
    } else {
      sendDiscard(kInvalidState, line);
    }
    return;
  }
  if (compact == "statelastexecuted") {
    sendState(interpreter_.lastExecutedId(), line);
    return;
  }
  if (compact == "statelastinterpreted") {
    sendState(interpreter_.lastAssignedId(), line);
    return;
  }
  if (compact == "statelastcleared") {
    sendState(interpreter_.lastClearedId(), line);
    return;
  }
  if (compact == "stateunexecuted") {
    sendState(interpreter_.pendingStatementCount(), line);
    return;
  }
  if (compact == "skipbuffer") {
    // Passes this receiver as the origin and sends no reply from here.
    interpreter_.requestSkip(this);
    return;
  }
  // Counted wide: the two 32-bit counts cannot overflow the sum.
  const std::uint64_t backlog =
      static_cast<std::uint64_t>(interpreter_.queuedBytes()) + interpreter_.compiledBytes();
  // Exactly 100000 bytes still pass; 100001 are refused. The two exempt calls let a client reduce
  // a full backlog, and being compared without white space, "clear_interpreter( )" passes as well.
  if (backlog > BACKLOG_LIMIT && compact != "clear_interpreter()" && compact != "end_interpreter()") {
    sendDiscard(kTooMany, line);
    if (!tooManyReported_) {
      utility::log(utility::LOG_WARNING,
                   "Discarded command as too many uncleared commands persists in the interpreter mode");
      tooManyReported_ = true;
    }
    return;
  }
  // Between the two bounds the flag keeps its value: after a warning at 100001, a dip to 90000 and
  // a new excess log nothing, while a statement arriving at 24999 re-arms the warning. The discard
  // replies are sent regardless.
  if (backlog < BACKLOG_CLEAR) tooManyReported_ = false;
  if (declaresGlobal(line)) {
    sendDiscard(kNoGlobals, line);
    return;
  }
  // The bare commands have returned above, so this catches the words inside a longer line, even as
  // part of a name.
  if (line.find("skipbuffer") != std::string::npos || line.find("abort") != std::string::npos) {
    sendDiscard(kAlone, line);
    return;
  }
  // The queue gets a plain pointer to this receiver, which is why the destructor must call
  // forgetOrigin.
  interpreter_.push(runtime::InterpreterStatement{line, this, static_cast<std::uint32_t>(line.size())});
}

void TCPInterpreterReceiver::reportRefusedLine(const std::string& reason, const std::string& start) {
  // Only the line's first bytes were kept: a cut line is marked so.
  if (!start.empty() && start.back() == '\n') {
    sendDiscard(reason, start);
  } else {
    // A whole line brings its own line feed, which also ends the reply; a cut one has lost it, so
    // it is added here.
    sendDiscard(reason, start + "...\n");
  }
}

void TCPInterpreterReceiver::sendAck(std::uint32_t id, const std::string& text) {
  sendResponse("ack: " + std::to_string(id) + ": " + text);
}

void TCPInterpreterReceiver::sendDiscard(const std::string& reason, const std::string& text) {
  sendResponse("discard: " + reason + ": " + text);
}

void TCPInterpreterReceiver::sendState(std::uint32_t value, const std::string& text) {
  sendResponse("state: " + std::to_string(value) + ": " + text);
}

void TCPInterpreterReceiver::sendResponse(const std::string& text) {
  // Held through the send and the flag updates, so the other thread's reply waits until this one
  // is out or has failed.
  utility::AutoLock lock(replyLock_);
  try {
    const bool sent = connection() != nullptr && connection()->getSocket().sendall(text.data(), text.size());
    if (sent) {
      sendFailureReported_ = false;
    } else if (!sendFailureReported_) {
      utility::log(utility::LOG_WARNING, "TCPInterpreterReceiver sendResponse: Sending response failed");
      sendFailureReported_ = true;
    }
  } catch (const std::exception& e) {
    if (!sendFailureReported_) {
      utility::log(utility::LOG_WARNING, "TCPInterpreterReceiver sendResponse: %s", e.what());
      sendFailureReported_ = true;
    }
  }
}

}  // namespace guicomm
