/*
 * Gives scripts named sockets to open, close, write to and read from. Closing and sending do their
 * work in one start call. Opening, fetching a variable and reading are polled: popArguments stores
 * the arguments, init zeroes the waited time, each step makes one attempt and adds its available
 * time, and pushResult delivers the outcome once data, an error or a time-out has ended the call.
 * The polled builtins keep their arguments and waited time in local slots of the calling thread,
 * while received text and the fetched integer are held in members.
 */
#include "vkcontrol/builtin/SocketBuiltins.h"

#include <cmath>
#include <exception>
#include <limits>
#include <vector>

#include "exceptions/ScriptExceptions.h"
#include "net/SocketException.h"
#include "utility/Log.h"
#include "vkcontrol/runtime/vm/Thread.h"
#include "vkcontrol/runtime/vm/ValueStack.h"
#include "vkcontrol/runtime/vm/ValueTypes.h"

namespace builtin {

namespace rex = runtime_exception;

namespace {

constexpr const char* DEFAULT_SOCKET = "socket_0";

// Thread slots. String: 0 the socket name, 1 host / variable / prefix,
// 2 suffix. Numeric (shared by Float, Int and Bool): 0 seconds waited,
// 1 the port or n_to_read, 2 the result flag or the count received, 3-32
// the values, 3 interpret_escape and 4 the time-out of socket_read_string,
// 1 the time-out of socket_read_line, 33 that of the list readers.
constexpr std::uint32_t NAME_SLOT = 0;
constexpr std::uint32_t TEXT_SLOT = 1;
constexpr std::uint32_t SUFFIX_SLOT = 2;
constexpr std::uint32_t WAITED_SLOT = 0;
constexpr std::uint32_t PORT_SLOT = 1;
constexpr std::uint32_t COUNT_TO_READ_SLOT = 1;
constexpr std::uint32_t RESULT_SLOT = 2;
constexpr std::uint32_t COUNT_SLOT = 2;
// Values fill the slots from 3 up and the list readers' time-out sits at 33, so SOCKET_MAX_VALUES
// must not exceed 30; a 31st value would overwrite the time-out.
constexpr std::uint32_t FIRST_VALUE_SLOT = 3;
constexpr std::uint32_t ESCAPE_SLOT = 3;
constexpr std::uint32_t STRING_TIMEOUT_SLOT = 4;
// Shares slot 1 with the count to read, which works because the line reader takes no count.
constexpr std::uint32_t LINE_TIMEOUT_SLOT = 1;
constexpr std::uint32_t LIST_TIMEOUT_SLOT = 33;

// A time-out of this or less waits without limit.
constexpr double NO_TIMEOUT = 0.001;

// Keeps the low 16 bits, going through unsigned so that negative values are well defined too:
// 65616 gives 80 and -1 gives 65535. Messages still show the port as the script gave it.
std::uint16_t low16(std::int32_t port) { return static_cast<std::uint16_t>(static_cast<std::uint32_t>(port)); }

// The integer argument of the send builtins: a Bool 1 or 0, a number
// truncated, anything else popped as 0.
std::int32_t popSendValue(runtime::ValueStack& stack) {
  // Each branch takes exactly one value off the stack, whatever its kind, so that the variable
  // name below it is on top for the next pop of a SetVar call.
  const runtime::ValueKind kind = stack.fromTop(0).kind;
  if (kind == runtime::ValueKind::Bool) return stack.popBool() ? 1 : 0;
  if (kind == runtime::ValueKind::Number) return stack.popInt();
  stack.pop();
  return 0;
}

void replaceAll(std::string& text, const char* from, char to) {
  const std::string f(from);
  // The search resumes one past the character just written, so a replacement is not scanned again.
  // The pattern must not be empty.
  for (std::size_t at = text.find(f); at != std::string::npos; at = text.find(f, at + 1)) text.replace(at, f.size(), 1, to);
}

// Turns the two-character sequences for carriage return, line feed and tab into the single
// characters: the four characters a, backslash, n, b become three. Other backslash sequences stay
// as they are.
void interpretEscapes(std::string& text) {
  replaceAll(text, "\\r", '\r');
  replaceAll(text, "\\n", '\n');
  replaceAll(text, "\\t", '\t');
}

}  // namespace

// ---- socket_open ------------------------------------------------------------------

socket_open::socket_open() { builtin::setSignature(*this, ID, 2, 1, {"host", "port", "socket_name"}); }

void socket_open::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushConstString(DEFAULT_SOCKET); }

void socket_open::popArguments(runtime::ValueStack& stack) {
  runtime::Thread& thread = comm::callingThreadOf(*this);
  // Arguments come off in the reverse of the signature order: the socket name, given or default,
  // is on top and the host is last.
  const std::string socketName = stack.popString();
  const std::int32_t port = stack.popInt();
  const std::string host = stack.popString();
  thread.setLocalString(NAME_SLOT, socketName.c_str());
  thread.setLocalInt(PORT_SLOT, port);
  thread.setLocalString(TEXT_SLOT, host.c_str());
}

void socket_open::init(bool& finished) {
  runtime::Thread& thread = comm::callingThreadOf(*this);
  thread.setLocalFloat(WAITED_SLOT, 0.0);
  std::int32_t port = 0;
  thread.getLocalInt(PORT_SLOT, port);
  // Only begins the opening; step then polls connect with the same host, port and name, read from
  // the same slots, until it reports success or the wait runs out.
  comm::socketsOf(*this).open(thread.getLocalString(TEXT_SLOT), low16(port), thread.getLocalString(NAME_SLOT),
                              comm::ownerOf(*this));
  finished = false;
}

double socket_open::step(double available, bool& finished) {
  runtime::Thread& thread = comm::callingThreadOf(*this);
  const std::string socketName = thread.getLocalString(NAME_SLOT);
  const std::string host = thread.getLocalString(TEXT_SLOT);
  std::int32_t port = 0;
  thread.getLocalInt(PORT_SLOT, port);
  // Common start of both failure messages; the reason is added where the attempt ends.
  const std::string failure = "Not able to open socket " + socketName + " to host: " + host +
                              " at port: " + std::to_string(port) + " : ";
  // One attempt per step. A false return means not connected yet, and the time is counted below.
  try {
    if (comm::socketsOf(*this).connect(host, low16(port), socketName, comm::ownerOf(*this))) {
      thread.setLocalBool(RESULT_SLOT, true);
      finished = true;
      return 0.0;
    }
  } catch (const net::SocketException& e) {
    utility::log(utility::LOG_ERROR, "socket_open::step SocketException: %s", e.what());
    comm::pushTextMessage(*this, failure + "SocketException: " + e.what() + "\n");
    thread.setLocalBool(RESULT_SLOT, false);
    // A SocketException is final and gives the script False. Any other exception is only logged,
    // so the call goes on waiting and the next step tries again.
    finished = true;
  } catch (const std::exception&) {
    utility::log(utility::LOG_ERROR, "Unknown exception");
  }
  double waited = 0.0;
  thread.getLocalFloat(WAITED_SLOT, waited);
  // Counts the time offered to the steps, not a clock, so the limit is reached after enough
  // unsuccessful steps have added up.
  waited += available;
  thread.setLocalFloat(WAITED_SLOT, waited);
  if (waited >= SOCKET_WAIT_SECONDS) {
    comm::pushTextMessage(*this, failure + "Connection timed out\n");
    thread.setLocalBool(RESULT_SLOT, false);
    finished = true;
  }
  // A waiting step uses up all its time; a finished one reports none used, which leaves the time
  // to whatever runs next.
  return finished ? 0.0 : available;
}

void socket_open::pushResult(runtime::ValueStack& stack) {
  bool connected = false;
  comm::callingThreadOf(*this).getLocalBool(RESULT_SLOT, connected);
  stack.pushBool(connected);
}

// ---- socket_close -----------------------------------------------------------------

socket_close::socket_close() { builtin::setSignature(*this, ID, 0, 1, {"socket_name"}); }

void socket_close::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushConstString(DEFAULT_SOCKET); }

void socket_close::popArguments(runtime::ValueStack& stack) { socketName_ = stack.popString(); }

// Runs with the owner of this call, the same kind of key that socket_open passes when it opens and
// connects.
void socket_close::start() { comm::socketsOf(*this).clearFromReferencesIfKnown(socketName_, comm::ownerOf(*this)); }

void socket_close::pushResult(runtime::ValueStack& stack) { stack.pushNone(); }

// ---- sending ----------------------------------------------------------------------

namespace comm {

namespace {

// The names stand in signature order, the reverse of the pops in popArguments, and their number
// must equal the required plus optional counts given by the constructor: three for SetVar, two for
// the others.
std::vector<std::string> sendKeywords(SendKind kind) {
  switch (kind) {
    case SendKind::Byte:
    case SendKind::Int: return {"val", "socket_name"};
    case SendKind::String:
    case SendKind::Line: return {"str", "socket_name"};
    case SendKind::SetVar: return {"var_name", "val", "socket_name"};
  }
  return {};
}

}  // namespace

socket_send_fun::socket_send_fun(std::int32_t id, SendKind kind) : kind_(kind) {
  setSignature(*this, id, kind == SendKind::SetVar ? 2 : 1, 1, sendKeywords(kind));
}

void socket_send_fun::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushConstString(DEFAULT_SOCKET); }

// The socket name is popped first for every kind because it is the last argument. For SetVar the
// value lies above the variable name, so those two pops cannot be swapped.
void socket_send_fun::popArguments(runtime::ValueStack& stack) {
  socketName_ = stack.popString();
  switch (kind_) {
    case SendKind::Byte:
    case SendKind::Int: value_ = popSendValue(stack); break;
    case SendKind::String:
    case SendKind::Line: text_ = stack.popString(); break;
    case SendKind::SetVar:
      value_ = popSendValue(stack);
      variable_ = stack.popString();
      break;
  }
}

void socket_send_fun::start() {
  SocketController& sockets = socketsOf(*this);
  switch (kind_) {
    case SendKind::Byte: sent_ = sockets.sendByte(socketName_, value_); break;
    case SendKind::Int: sent_ = sockets.sendInt(socketName_, value_); break;
    case SendKind::String: sent_ = sockets.sendString(socketName_, text_); break;
    case SendKind::Line: sent_ = sockets.sendString(socketName_, text_ + "\n"); break;
    // Setting a variable yields no success flag, so sent_ keeps its old value here and pushResult
    // gives None for this kind instead of reading it.
    case SendKind::SetVar: sockets.setVar(variable_, value_, socketName_); break;
  }
}

void socket_send_fun::pushResult(runtime::ValueStack& stack) {
  if (kind_ == SendKind::SetVar) {
    stack.pushNone();
  } else {
    stack.pushBool(sent_);
  }
}

}  // namespace comm

// ---- socket_get_var ---------------------------------------------------------------

socket_get_var::socket_get_var() { builtin::setSignature(*this, ID, 1, 1, {"var_name", "socket_name"}); }

void socket_get_var::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushConstString(DEFAULT_SOCKET); }

void socket_get_var::popArguments(runtime::ValueStack& stack) {
  runtime::Thread& thread = comm::callingThreadOf(*this);
  const std::string socketName = stack.popString();
  const std::string variable = stack.popString();
  thread.setLocalString(NAME_SLOT, socketName.c_str());
  thread.setLocalString(TEXT_SLOT, variable.c_str());
}

void socket_get_var::init(bool& finished) {
  runtime::Thread& thread = comm::callingThreadOf(*this);
  thread.setLocalFloat(WAITED_SLOT, 0.0);
  finished = false;
  // Sends the request whose reply step collects. The flag is passed by reference and must be false
  // beforehand, since a true value afterwards is taken as a socket error.
  comm::socketsOf(*this).get_var_request_receive(thread.getLocalString(TEXT_SLOT), thread.getLocalString(NAME_SLOT),
                                                 finished);
  if (finished) {
    comm::pushTextMessage(*this, "socket_get_var: socket error");
    // A failed request and a time-out both give the script 0, the same as a variable whose value
    // is 0; only the message tells them apart.
    value_ = 0;
  }
}

double socket_get_var::step(double available, bool& finished) {
  runtime::Thread& thread = comm::callingThreadOf(*this);
  double waited = 0.0;
  thread.getLocalFloat(WAITED_SLOT, waited);
  waited += available;
  thread.setLocalFloat(WAITED_SLOT, waited);
  bool received = false;
  // Asked before the time-out is checked, so a reply that is there in the last permitted step
  // still counts.
  const std::int32_t value = comm::socketsOf(*this).get_var_receive(thread.getLocalString(TEXT_SLOT),
                                                                    thread.getLocalString(NAME_SLOT), received);
  if (received) {
    value_ = value;
    finished = true;
    return 0.0;
  }
  if (waited >= SOCKET_WAIT_SECONDS) {
    comm::pushTextMessage(*this, "socket_get_var: timeout");
    value_ = 0;
    finished = true;
    return 0.0;
  }
  return available;
}

void socket_get_var::pushResult(runtime::ValueStack& stack) {
  stack.pushInt(value_);
  // Cleared after the push so that one call's value cannot show up as the result of a later one.
  value_ = 0;
}

// ---- the readers ------------------------------------------------------------------

namespace comm {

namespace {

// The list readers require n_to_read, the text readers require nothing. isListReader is derived
// from this number, so changing a kind's required count also changes how its arguments, slots and
// result are handled.
std::int32_t requiredOf(ReadKind kind) {
  return kind == ReadKind::Line || kind == ReadKind::String ? 0 : 1;
}

std::vector<std::string> readKeywords(ReadKind kind) {
  switch (kind) {
    case ReadKind::Line: return {"socket_name", "timeout"};
    case ReadKind::String: return {"socket_name", "prefix", "suffix", "interpret_escape", "timeout"};
    default: return {"n_to_read", "socket_name", "timeout"};
  }
}

bool isListReader(ReadKind kind) { return requiredOf(kind) == 1; }

// popArguments writes the time-out and step reads it through this one mapping. The slot differs by
// kind because the low numeric slots are taken by different things in each reader.
std::uint32_t timeoutSlotOf(ReadKind kind) {
  if (kind == ReadKind::Line) return LINE_TIMEOUT_SLOT;
  if (kind == ReadKind::String) return STRING_TIMEOUT_SLOT;
  return LIST_TIMEOUT_SLOT;
}

}  // namespace

socket_read_fun::socket_read_fun(std::int32_t id, ReadKind kind) : kind_(kind) {
  const std::int32_t required = requiredOf(kind);
  const auto keywords = readKeywords(kind);
  // The optional count is what remains of the keywords: 2 - 0 for a line, 5 - 0 for a string and 3
  // - 1 for the list readers.
  setSignature(*this, id, required, static_cast<std::int32_t>(keywords.size()) - required, keywords);
}

// Pushes the defaults in the order of the optional keywords, ending with a time-out of 2 seconds.
// The list readers get none for n_to_read, which is required.
void socket_read_fun::pushDefaultArguments(runtime::ValueStack& heap) {
  heap.pushConstString(DEFAULT_SOCKET);
  if (kind_ == ReadKind::String) {
    heap.pushConstString("");
    heap.pushConstString("");
    heap.pushBool(false);
  }
  heap.pushFloat(2.0);
}

void socket_read_fun::popArguments(runtime::ValueStack& stack) {
  runtime::Thread& thread = callingThreadOf(*this);
  const double timeout = stack.popFloat();
  if (kind_ == ReadKind::String) {
    const bool escape = stack.popBool();
    std::string suffix = stack.popString();
    std::string prefix = stack.popString();
    // The escapes are resolved once here, so attempt can pass the stored prefix and suffix on
    // unchanged. The received text itself is not converted.
    if (escape) {
      interpretEscapes(suffix);
      interpretEscapes(prefix);
    }
    thread.setLocalString(TEXT_SLOT, prefix.c_str());
    thread.setLocalString(SUFFIX_SLOT, suffix.c_str());
    thread.setLocalBool(ESCAPE_SLOT, escape);
  }
  const std::string socketName = stack.popString();
  thread.setLocalString(NAME_SLOT, socketName.c_str());
  // The count is the first argument of a list reader and therefore the last one popped.
  if (isListReader(kind_)) thread.setLocalInt(COUNT_TO_READ_SLOT, stack.popInt());
  thread.setLocalFloat(timeoutSlotOf(kind_), timeout);
}

void socket_read_fun::init(bool& finished) {
  runtime::Thread& thread = callingThreadOf(*this);
  thread.setLocalFloat(WAITED_SLOT, 0.0);
  if (isListReader(kind_)) {
    std::int32_t n = 0;
    thread.getLocalInt(COUNT_TO_READ_SLOT, n);
    // Checked before any reading, as n later sizes the result list. Zero is accepted and gives a
    // list that holds only the count.
    if (n > SOCKET_MAX_VALUES) throw rex::socketMaxValuesReadException(name, SOCKET_MAX_VALUES);
    // A negative count cannot form a list of n + 1 values.
    if (n < 0) throw rex::argumentOutOfRangeException(name, "n_to_read", std::to_string(n));
  }
  finished = false;
}

// Tries once to take a complete result. On false the slots and received_ are left alone and step
// decides whether to wait on; on true the result is stored for pushResult.
bool socket_read_fun::attempt(runtime::Thread& thread) {
  SocketController& sockets = socketsOf(*this);
  const std::string socketName = thread.getLocalString(NAME_SLOT);
  std::int32_t n = 0;
  if (isListReader(kind_)) thread.getLocalInt(COUNT_TO_READ_SLOT, n);
  switch (kind_) {
    case ReadKind::AsciiFloat: {
      std::vector<double> values;
      values.reserve(SOCKET_MAX_VALUES);
      // This reader is not told n, so the number of values may be above or below what the script
      // asked for; pushResult fits them to the list.
      if (!sockets.get_vars_receive_ascii(socketName, values)) return false;
      const auto count = static_cast<std::int32_t>(std::min<std::size_t>(values.size(), SOCKET_MAX_VALUES));
      thread.setLocalInt(COUNT_SLOT, count);
      for (std::int32_t i = 0; i < count; ++i) thread.setLocalFloat(FIRST_VALUE_SLOT + i, values[i]);
      return true;
    }
    case ReadKind::BinaryInteger: {
      std::vector<std::int32_t> values;
      if (!sockets.get_vars_receive_binary_integers(socketName, static_cast<std::uint32_t>(n), values)) return false;
      const auto count = static_cast<std::int32_t>(std::min<std::size_t>(values.size(), SOCKET_MAX_VALUES));
      thread.setLocalInt(COUNT_SLOT, count);
      for (std::int32_t i = 0; i < count; ++i) thread.setLocalInt(FIRST_VALUE_SLOT + i, values[i]);
      return true;
    }
    case ReadKind::ByteList: {
      std::vector<std::uint8_t> bytes;
      if (!sockets.receiveBytes(socketName, static_cast<std::uint32_t>(n), bytes)) return false;
      const auto count = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size(), SOCKET_MAX_VALUES));
      thread.setLocalInt(COUNT_SLOT, count);
      for (std::int32_t i = 0; i < count; ++i) {
        // Bytes are stored as signed values: 127 stays 127, while 200 becomes -56 and 255 becomes
        // -1.
        thread.setLocalInt(FIRST_VALUE_SLOT + i, static_cast<std::int8_t>(bytes[i]));
      }
      return true;
    }
    case ReadKind::Line: {
      std::string text;
      if (!sockets.get_vars_receive_string(socketName, "", "\n", text)) return false;
      // Drops one carriage return at the end, so that lines ended by CR LF read like those ended
      // by LF. A line left empty by this is still a successful read.
      if (!text.empty() && text.back() == '\r') text.pop_back();
      if (text.empty()) utility::log(utility::LOG_INFO, "socket_read_line: received an empty line");
      received_ = std::move(text);
      return true;
    }
    case ReadKind::String: {
      std::string text;
      if (!sockets.get_vars_receive_string(socketName, thread.getLocalString(TEXT_SLOT),
                                           thread.getLocalString(SUFFIX_SLOT), text)) {
        return false;
      }
      received_ = std::move(text);
      return true;
    }
  }
  return false;
}

const char* socket_read_fun::timeoutText() const {
  switch (kind_) {
    case ReadKind::AsciiFloat: return "socket_read_ascii_float: timeout";
    case ReadKind::BinaryInteger: return "socket_read_binary_integer: timeout";
    case ReadKind::ByteList: return "socket_read_byte_list(): timeout";
    case ReadKind::Line: return "socket_read_line: timeout";
    case ReadKind::String: return "socket_read_string: timeout";
  }
  return "";
}

double socket_read_fun::step(double available, bool& finished) {
  runtime::Thread& thread = callingThreadOf(*this);
  // Tried before any time is counted, so data that is already there ends the call without using
  // time, however short the time-out.
  if (attempt(thread)) {
    finished = true;
    return 0.0;
  }
  double waited = 0.0;
  double timeout = 0.0;
  thread.getLocalFloat(WAITED_SLOT, waited);
  thread.getLocalFloat(timeoutSlotOf(kind_), timeout);
  waited += available;
  thread.setLocalFloat(WAITED_SLOT, waited);
  // With a time-out of 2.0 and steps of 0.5 the fourth failed attempt ends the call. A time-out of
  // 0.001 or less, zero and negative ones included, keeps it polling until data arrives.
  if (timeout > NO_TIMEOUT && waited >= timeout) {
    pushTextMessage(*this, timeoutText());
    if (isListReader(kind_)) {
      // The slot may still hold the count of an earlier read. Zero is enough to hide old values
      // too, because pushResult reads only slots below the count.
      thread.setLocalInt(COUNT_SLOT, 0);
    } else {
      received_.clear();
    }
    finished = true;
    return 0.0;
  }
  return available;
}

void socket_read_fun::pushResult(runtime::ValueStack& stack) {
  if (!isListReader(kind_)) {
    // Emptied before the push, so that a text too long for a script string
    // does not stay behind for the next call.
    const std::string text = std::move(received_);
    received_.clear();
    stack.pushString(text);
    return;
  }
  runtime::Thread& thread = callingThreadOf(*this);
  std::int32_t n = 0;
  std::int32_t count = 0;
  thread.getLocalInt(COUNT_TO_READ_SLOT, n);
  thread.getLocalInt(COUNT_SLOT, count);
  if (kind_ == ReadKind::AsciiFloat) {
    // The list has n + 1 entries however many values came: the count first, then the values, then
    // NaN as padding. For n = 3 and the values 1.5 and 2.5 it is [2, 1.5, 2.5, NaN].
    std::vector<double> list(static_cast<std::size_t>(n) + 1, std::numeric_limits<double>::quiet_NaN());
    list[0] = count;
    // Both bounds are needed: n keeps the writes inside the list when more values came than were
    // asked for, and count keeps stale slots out. In the first case list[0] is larger than n.
    for (std::int32_t i = 0; i < n && i < count; ++i) {
      thread.getLocalFloat(FIRST_VALUE_SLOT + i, list[static_cast<std::size_t>(i) + 1]);
    }
    stack.pushNumberList(list);
    return;
  }
  // Integers and bytes are padded with -1, which can also be a real value, so a script has to go
  // by the count in front. For n = 3 and the bytes 7 and 200 the list is [2, 7, -56, -1].
  std::vector<std::int32_t> list(static_cast<std::size_t>(n) + 1, -1);
  list[0] = count;
  for (std::int32_t i = 0; i < n && i < count; ++i) {
    thread.getLocalInt(FIRST_VALUE_SLOT + i, list[static_cast<std::size_t>(i) + 1]);
  }
  stack.pushIntList(list);
}

}  // namespace comm

}  // namespace builtin
