#pragma once
// runtime::IInterpreterQueue: the interpreter receiver as the interpreter
// port's client connections see it. A connection queues the statements it
// accepted (and the skip marker), reads the receiver's ids and byte counts
// for its status answers and its backlog limit, and asks for an abort. The
// receiver answers each queued statement later through the statement's
// origin, from its own thread.
//
// Header-only, so that the client interfaces do not link the runtime
// machine; runtime::InterpreterReceiver implements it.

#include <cstdint>
#include <string>

namespace runtime {

// Where the answers to one queued statement go (the client connection that
// sent it). Both calls may come from the receiver's thread at any time
// until the origin was forgotten.
class IInterpreterReplyTarget {
 public:
  virtual ~IInterpreterReplyTarget() = default;
  virtual void sendAck(std::uint32_t id, const std::string& text) = 0;
  virtual void sendDiscard(const std::string& reason, const std::string& text) = 0;
};

// One queue entry: the statement as received (with its line feed), who
// answers it (may be null) and its size in bytes.
struct InterpreterStatement {
  std::string text;
  IInterpreterReplyTarget* origin = nullptr;
  std::uint32_t size = 0;
};

// The queue entry of a skip request.
inline constexpr const char* SKIP_MARKER_TEXT = "skipbufferToThisPoint";

class IInterpreterQueue {
 public:
  virtual ~IInterpreterQueue() = default;
  // Appends a statement (or the skip marker) and counts its bytes.
  virtual void push(InterpreterStatement statement) = 0;
  // No answer goes to this origin any more (its connection ends).
  virtual void forgetOrigin(IInterpreterReplyTarget* origin) = 0;
  // Queues the skip marker (answered through origin) and counts one more
  // skip request, both at once.
  virtual void requestSkip(IInterpreterReplyTarget* origin) = 0;
  // In an active interpreter mode of a loaded program: logs the abort and
  // asks the program to abort, true. Otherwise false and nothing happens.
  virtual bool requestAbort() = 0;

  // Status values (each a moment old when read).
  virtual std::uint32_t lastExecutedId() const = 0;
  virtual std::uint32_t lastAssignedId() const = 0;
  virtual std::uint32_t lastClearedId() const = 0;
  virtual std::uint32_t pendingStatementCount() const = 0;
  virtual std::uint32_t queuedBytes() const = 0;
  virtual std::uint32_t compiledBytes() const = 0;
};

}  // namespace runtime
