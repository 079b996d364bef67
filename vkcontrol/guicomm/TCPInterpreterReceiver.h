#pragma once
// guicomm::TCPInterpreterReceiver: the receiver of the interpreter port.
// It reads and cuts lines as the line receiver does, but each line is one
// script statement for the runtime's interpreter mode, or one of this
// port's commands:
//   "abort"                      abort the statement being executed;
//   "skipbuffer"                 drop what is queued up to this point;
//   "statelastexecuted", "statelastinterpreted", "statelastcleared",
//   "stateunexecuted"            the interpreter's ids and pending count;
// (white space anywhere in a command is ignored). Accepted statements go to
// the interpreter receiver, which answers each of them later from its own
// thread through sendAck/sendDiscard; this receiver answers the commands
// and the refusals itself.
//
// Replies, each sent whole under the reply lock, so that replies of the two
// threads never interleave: "ack: <id>: <line>", "discard: <reason>:
// <line>", "state: <value>: <line>", the line as the client sent it.
//
// Backlog: a statement is refused while the interpreter holds more than
// 100000 bytes of statements (queued, or compiled since the last clear);
// "clear_interpreter()" and "end_interpreter()" always pass. The warning is
// logged once until the backlog has fallen below 25000 bytes.
//
// A line the line receiver refuses (over-long, past the text bounds, its
// sender silent before its end) is answered with a discard reply too, never
// with the primary ports' runtime exception package.

#include <atomic>
#include <cstdint>
#include <string>

#include "utility/Mutex.h"
#include "vkcontrol/guicomm/TCPReceiver.h"
#include "vkcontrol/runtime/IInterpreterQueue.h"

namespace guicomm {

class TCPInterpreterReceiver : public TCPReceiver, public runtime::IInterpreterReplyTarget {
 public:
  static constexpr std::uint32_t BACKLOG_LIMIT = 100000;
  static constexpr std::uint32_t BACKLOG_CLEAR = 25000;

  TCPInterpreterReceiver(runtime::IClientInterfaceMachine& machine, configuration::IConfigConf* config,
                         builtin::IBuiltinFactory* factory, runtime::IInterpreterQueue& interpreter);
  // Makes the interpreter forget this receiver first, so that no answer
  // reaches it once it is gone.
  ~TCPInterpreterReceiver() override;

  void parseLine(const std::string& line) override;
  // No line begins a program here.
  bool takesPrograms() const override { return false; }
  // A refused line is answered "discard: <reason>: <line>", with what was
  // kept of the line (its first bytes, then "..." when it was cut).
  void reportRefusedLine(const std::string& reason, const std::string& start) override;

  // Each sends one reply; a reply that cannot be sent is dropped (one
  // warning per stretch of failures). Never throw.
  void sendAck(std::uint32_t id, const std::string& text) override;
  void sendDiscard(const std::string& reason, const std::string& text) override;
  void sendState(std::uint32_t value, const std::string& text);
  void sendResponse(const std::string& text);

 private:
  runtime::IInterpreterQueue& interpreter_;
  bool tooManyReported_ = false;
  bool sendFailureReported_ = false;  // under replyLock_
  utility::Mutex replyLock_;
};

}  // namespace guicomm
