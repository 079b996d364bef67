#include "vkcontrol/guicomm/TCPReceiver.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "driverH5/dev/IRobotDevice.h"
#include "errorcodes/ErrorBase.h"
#include "exceptions/RuntimeException.h"
#include "message/RobotDriverMessage.h"
#include "message/RuntimeExceptionMessage.h"
#include "message/RuntimeMessageQueue.h"
#include "message/TextMessage.h"
#include "net/ServerSocket.h"
#include "net/SocketException.h"
#include "utility/Log.h"
#include "utility/LogLimiter.h"
#include "utility/MemoryTrim.h"
#include "utility/StopState.h"
#include "vkcontrol/compiler/CompileEntryPoints.h"
#include "vkcontrol/compiler/ControlCommandBuilder.h"
#include "vkcontrol/guicomm/ClientTypes.h"
#include "vkcontrol/guicomm/CompileTurn.h"
#include "vkcontrol/guicomm/IHmcExecutor.h"
#include "vkcontrol/runtime/IClientInterfaceMachine.h"
#include "vkcontrol/runtime/SharedVariables.h"
#include "vkcontrol/runtime/vm/Program.h"

namespace guicomm {

namespace {

constexpr uint32_t kReadOnlyErrorCode = 210;  // SOCKET_READ_ONLY_WHEN_ROBOT_IS_IN_LOCAL_CONTROL
constexpr int8_t kRuntimeSource = static_cast<int8_t>(253);
// Of read-only input, the log shows this much of a piece.
constexpr size_t kLoggedInput = 256;
// While a dropped program's lines are skipped, only this much of a line is
// kept: enough to see its "end".
constexpr size_t kSkippedLineKept = 64;

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Lines and messages that peers cause at any rate are bounded; each
// limiter outlives every receiver.
utility::LogLimiter& limiter(int which) {
  static utility::LogLimiter* limiters = new utility::LogLimiter[6]();
  return limiters[which];
}
enum : int { CLOSED_LINES, READ_ONLY_INPUT, BAD_STATEMENT, DROPPED_PROGRAM, COMPILE_ERROR, QUEUE_FULL };

std::atomic<size_t>& heldText() {
  static std::atomic<size_t> held{0};
  return held;
}

// The longest prefix of text of at most `bytes` bytes that ends on a
// character boundary (UTF-8: a cut never leaves part of a character).
std::string utf8Prefix(const std::string& text, size_t bytes) {
  if (text.size() <= bytes) return text;
  size_t cut = bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

}  // namespace

std::string trimRight(const std::string& text) {
  size_t end = text.size();
  while (end > 0 && isSpace(text[end - 1])) --end;
  return text.substr(0, end);
}

bool startsWithWord(const std::string& trimmed, const char* word) {
  const size_t n = std::strlen(word);
  if (trimmed.compare(0, n, word) != 0) return false;
  return trimmed.size() == n || isSpace(trimmed[n]);
}

TCPReceiver::TCPReceiver(runtime::IClientInterfaceMachine& machine, configuration::IConfigConf* config,
                         builtin::IBuiltinFactory* factory, IHmcExecutor* hmc)
    : machine_(machine), programHandler_(machine.getProgramHandler()), config_(config), factory_(factory), hmc_(hmc) {}

TCPReceiver::~TCPReceiver() {
  CompileTurn::instance().forget(this);
  heldText().fetch_sub(heldText_);
}

size_t TCPReceiver::heldProgramText() { return heldText().load(); }

void TCPReceiver::setConnection(BidirectionalTCPConnection* connection) {
  connection_ = connection;
  socket_ = connection != nullptr ? &connection->getSocket() : nullptr;
}

void* TCPReceiver::run() {
  // The form with a thread of its own: the service calls with a wait for
  // input between them.
  while (!isShutdownRequested() && !stopRequested_.load() &&
         (connection_ == nullptr || connection_->isConnected())) {
    servicePeriodic();
    if (!isWaiting() && pending_.empty() && socket_->getSocket().select(0, 100000) <= 0) continue;
    if (stopRequested_.load()) break;
    const Service result = serviceInput();
    if (result == Service::ENDED) break;
    if (result == Service::WAITING) ::usleep(20000);
  }
  if (connection_ != nullptr) connection_->markDisconnected();
  return nullptr;
}

bool TCPReceiver::turnOver() const {
  return inTurn_ && turnBytes_ >= MIN_TURN_BYTES && BidirectionalTCPConnection::nowNs() >= turnEndsNs_;
}

IReceiver::Service TCPReceiver::serviceInput() {
  struct Turn {
    explicit Turn(TCPReceiver& r) : receiver(r) {
      receiver.inTurn_ = true;
      receiver.yielded_ = false;
      receiver.turnBytes_ = 0;
      receiver.turnEndsNs_ = BidirectionalTCPConnection::nowNs() + TURN_WORK_US * 1000;
    }
    ~Turn() { receiver.inTurn_ = false; }
    TCPReceiver& receiver;
  } turn(*this);
  const char* typeName = clientTypeName(connection_ != nullptr ? connection_->getClientType() : 99);
  size_t read = 0;
  try {
    if (isWaiting() && !runWaitingCompile()) {
      updatePeriodicWish();
      return Service::WAITING;
    }
    // Input left from an earlier turn goes first, in order.
    handlePending();
    if (isWaiting() || yielded_) {
      updatePeriodicWish();
      return isWaiting() ? Service::WAITING : Service::MORE;
    }
    char buffer[4096];
    while (read < MAX_READ_PER_SERVICE && !turnOver()) {
      if (connection_ != nullptr && !connection_->isConnected()) return Service::ENDED;
      // 0: nothing waits now; a closed peer throws.
      const int32_t n = socket_->recv(buffer, sizeof buffer, 1);
      if (n <= 0) break;
      read += static_cast<size_t>(n);
      if (connection_ != nullptr) connection_->noteInput();
      const std::string chunk(buffer, static_cast<size_t>(n));
      if (connection_ != nullptr && connection_->isReadOnly()) {
        refuseReadOnlyInput(chunk);
      } else {
        handleChunk(chunk);
      }
      if (isWaiting() || yielded_) {
        updatePeriodicWish();
        return isWaiting() ? Service::WAITING : Service::MORE;
      }
    }
  } catch (const net::SocketException& e) {
    utility::logLimited(limiter(CLOSED_LINES), 1, "TCPReceiver closed (%s) :: Exception caught: %s", typeName,
                        e.what());
    if (connection_ != nullptr) connection_->markDisconnected();
    return Service::ENDED;
  } catch (const std::exception& e) {
    // An error of any other kind would leave a connection behind whose
    // receiver is gone: end it like a closed peer.
    utility::logLimited(limiter(CLOSED_LINES), 0, "TCPReceiver closed (%s) :: Exception caught: %s", typeName,
                        e.what());
    if (connection_ != nullptr) connection_->markDisconnected();
    return Service::ENDED;
  }
  updatePeriodicWish();
  if (connection_ != nullptr && !connection_->isConnected()) return Service::ENDED;
  // The turn ended with input still waiting in the socket.
  if (read >= MAX_READ_PER_SERVICE || turnOver()) return Service::MORE;
  return Service::DRAINED;
}

void TCPReceiver::servicePeriodic() {
  try {
    dropSilentText();
    consumeRawSecondaryPrograms();
    reportHeldPrograms();
  } catch (const std::exception& e) {
    utility::logLimited(limiter(CLOSED_LINES), 0, "TCPReceiver: %s", e.what());
  }
  updatePeriodicWish();
}

void TCPReceiver::updatePeriodicWish() {
  wantsPeriodic_.store(!secondaryQueue_.empty() || !startNotices_.empty() || isWaiting() || holdsUnfinishedText());
}

bool TCPReceiver::holdsUnfinishedText() const {
  // A line or program of which the peer sent a part (a refused or dropped
  // one holds only its first bytes already).
  if (droppingProgram_ || refusedLine_ != Refusal::NONE) return false;
  return inProgram_ || !line_.empty();
}

void TCPReceiver::dropSilentText() {
  if (connection_ == nullptr || !holdsUnfinishedText()) return;
  const int64_t silentNs = BidirectionalTCPConnection::nowNs() - connection_->lastInputNs();
  if (silentNs < SILENT_TEXT_SECONDS * int64_t{1000000000}) return;
  utility::logLimited(limiter(DROPPED_PROGRAM), 0,
                      "TCPReceiver: unfinished %s of a %s client that sent nothing for %" PRId64 " s dropped",
                      inProgram_ ? "program" : "line", clientTypeName(connection_->getClientType()),
                      silentNs / 1000000000);
  if (line_.size() > kSkippedLineKept) line_.resize(kSkippedLineKept);
  line_.shrink_to_fit();
  if (inProgram_) {
    dropProgram(refusalText(Refusal::SILENT, true));
  } else {
    refusedLine_ = Refusal::SILENT;
  }
  holdText(0);
}

void TCPReceiver::handlePending() {
  if (pending_.empty()) return;
  std::string rest;
  rest.swap(pending_);
  handleChunk(rest);
}

bool TCPReceiver::takeTurn() {
  BidirectionalTCPConnection* connection = connection_;
  return CompileTurn::instance().tryTake(this, [connection] {
    if (connection != nullptr) connection->wake();
  });
}

TCPReceiver::Refusal TCPReceiver::holdText(size_t extra, bool checked) {
  checked = checked || extra > 0;
  // The first bytes of a line on its own (not part of a program) are the
  // connection's own: a control command can always be read.
  const size_t line = line_.size() + extra;
  const size_t own = inProgram_ ? 0 : std::min(line, OWN_LINE_BYTES);
  const size_t wanted = line - own + programText_.size() + queuedBytes_ +
                        waitingText_.size() + pending_.size();
  if (checked && wanted > heldText_ && wanted > MAX_TEXT_PER_CLIENT) return Refusal::CLIENT_SHARE;
  std::atomic<size_t>& held = heldText();
  if (wanted > heldText_) {
    const size_t more = wanted - heldText_;
    size_t now = held.load();
    do {
      if (checked && now + more > PROGRAM_TEXT_BUDGET) return Refusal::BUDGET;
    } while (!held.compare_exchange_weak(now, now + more));
  } else {
    held.fetch_sub(heldText_ - wanted);
  }
  heldText_ = wanted;
  return Refusal::NONE;
}

std::string TCPReceiver::refusalText(Refusal why, bool program) {
  const char* what = program ? "Program" : "Line";
  char text[160];
  switch (why) {
    case Refusal::TOO_LONG:
      std::snprintf(text, sizeof text, "%s not run: a line is longer than the limit of %zu bytes", what,
                    MAX_LINE_LENGTH);
      break;
    case Refusal::CLIENT_SHARE:
      std::snprintf(text, sizeof text, "%s not run: the program text held for this client reaches the limit of %zu bytes",
                    what, MAX_TEXT_PER_CLIENT);
      break;
    case Refusal::SILENT:
      std::snprintf(text, sizeof text, "%s not run: its sender sent nothing for %" PRId64 " s before its end", what,
                    SILENT_TEXT_SECONDS);
      break;
    case Refusal::BUDGET:
    case Refusal::NONE:
      std::snprintf(text, sizeof text, "%s not run: the program text held for all clients reaches the limit of %zu bytes",
                    what, PROGRAM_TEXT_BUDGET);
      break;
  }
  return text;
}

void TCPReceiver::refuseReadOnlyInput(const std::string& chunk) {
  // Every piece of input is refused; the message and the log lines come at
  // most once a second, with the count of the pieces left out.
  uint64_t skipped = 0;
  if (!limiter(READ_ONLY_INPUT).admit(skipped)) return;
  dev::IRobotDevice* device = machine_.getRobotDevice();
  const uint64_t now = device != nullptr ? device->getTimestampUs() : 0;
  message::RobotDriverMessage refusal(errorcodes::ErrorBase(kReadOnlyErrorCode, 0), now, kRuntimeSource, 2);
  machine_.getRuntimeMessageQueue().pushLowPriority(refusal);
  if (skipped == 0) {
    utility::log(0, "Message received by %s:", clientTypeName(connection_->getClientType()));
  } else {
    utility::log(0, "Message received by %s (%" PRIu64 " more since the last report):",
                 clientTypeName(connection_->getClientType()), skipped);
  }
  utility::log(0, "%s", utf8Prefix(chunk, kLoggedInput).c_str());
}

void TCPReceiver::handleChunk(const std::string& chunk) {
  if (isWaiting()) {
    // Input after a compile that waits for its turn waits behind it.
    pending_ += chunk;
    holdText(0);
    return;
  }
  size_t start = 0;
  while (start < chunk.size()) {
    const size_t feed = chunk.find('\n', start);
    const size_t end = feed == std::string::npos ? chunk.size() : feed + 1;
    if (droppingProgram_ || refusedLine_ != Refusal::NONE) {
      keepLineStart(chunk, start, end);
    } else if (line_.size() + (end - start) > MAX_LINE_LENGTH) {
      utility::logLimited(limiter(DROPPED_PROGRAM), 0, "TCPReceiver: line longer than %zu bytes dropped",
                          MAX_LINE_LENGTH);
      refuseLine(Refusal::TOO_LONG, chunk, start, end);
    } else if (const Refusal why = holdText(end - start); why != Refusal::NONE) {
      if (why == Refusal::BUDGET) {
        utility::logLimited(limiter(DROPPED_PROGRAM), 0,
                            "TCPReceiver: program text of all clients at its limit of %zu bytes; input dropped",
                            PROGRAM_TEXT_BUDGET);
      } else {
        utility::logLimited(limiter(DROPPED_PROGRAM), 0,
                            "TCPReceiver: program text of one client at its limit of %zu bytes; input dropped",
                            MAX_TEXT_PER_CLIENT);
      }
      refuseLine(why, chunk, start, end);
    } else {
      line_.append(chunk, start, end - start);
    }
    start = end;
    if (feed == std::string::npos) continue;
    std::string line;
    line.swap(line_);
    if (refusedLine_ != Refusal::NONE) {
      finishRefusedLine(line);
      holdText(0);
      continue;
    }
    parseLine(line);
    turnBytes_ += line.size();
    holdText(0);
    if (connection_ != nullptr && !connection_->isConnected()) return;
    if (isWaiting()) {
      // The rest waits for the compile turn, in order.
      pending_.assign(chunk, start, std::string::npos);
      holdText(0);
      return;
    }
    if (start < chunk.size() && turnOver()) {
      // The turn's work is done: the rest waits for the next turn.
      pending_.assign(chunk, start, std::string::npos);
      yielded_ = true;
      holdText(0);
      return;
    }
  }
}

void TCPReceiver::keepLineStart(const std::string& chunk, size_t start, size_t end) {
  const size_t keep = line_.size() < kSkippedLineKept ? kSkippedLineKept - line_.size() : 0;
  line_.append(chunk, start, std::min(keep, end - start));
}

void TCPReceiver::refuseLine(Refusal why, const std::string& chunk, size_t start, size_t end) {
  // The line goes. Only its start is kept: enough to tell whether it ends
  // the program being received or begins one.
  if (line_.size() > kSkippedLineKept) line_.resize(kSkippedLineKept);
  line_.shrink_to_fit();
  keepLineStart(chunk, start, end);
  if (inProgram_) {
    // The program being received goes whole (the line may be its "end").
    dropProgram(refusalText(why, true));
  } else {
    refusedLine_ = why;
  }
  holdText(0);
}

void TCPReceiver::finishRefusedLine(const std::string& start) {
  const Refusal why = refusedLine_;
  refusedLine_ = Refusal::NONE;
  const std::string trimmed = trimRight(start);
  if (takesPrograms() && (startsWithWord(trimmed, "def") || startsWithWord(trimmed, "sec"))) {
    // It began a program: the whole program goes, up to its "end", even
    // when there is room again for its other lines.
    dropProgram(refusalText(why, true));
    return;
  }
  // Its sender is told, whatever the bound was.
  reportRefusedLine(refusalText(why, false), start);
}

void TCPReceiver::reportRefusedLine(const std::string& reason, const std::string& /*start*/) {
  reportCompileError(-1, -1, reason.c_str());
}

void TCPReceiver::resetProgram() {
  inProgram_ = false;
  mainProgram_ = false;
  programText_.clear();
  programText_.shrink_to_fit();
}

void TCPReceiver::dropProgram(const char* reason, size_t limit) {
  char text[160];
  std::snprintf(text, sizeof text, "Program not run: %s the limit of %zu bytes", reason, limit);
  dropProgram(std::string(text));
}

void TCPReceiver::dropProgram(const std::string& text) {
  resetProgram();
  if (droppingProgram_) return;
  droppingProgram_ = true;
  reportCompileError(-1, -1, text.c_str());
  holdText(0);
}

void TCPReceiver::parseLine(const std::string& line) {
  if (droppingProgram_) {
    // The rest of a dropped program, up to and including the line that
    // would have ended it.
    if (trimRight(line) == "end") droppingProgram_ = false;
    return;
  }
  if (inProgram_) {
    programLine(line);
    return;
  }
  const std::string trimmed = trimRight(line);
  if (startsWithWord(trimmed, "def") || startsWithWord(trimmed, "sec")) {
    programText_ = line;
    inProgram_ = true;
    mainProgram_ = trimmed[0] == 'd';
    // The line came in as the connection's own; as a program's text it
    // counts, and a program that finds no room goes whole.
    if (const Refusal why = holdText(0, true); why != Refusal::NONE) {
      utility::logLimited(limiter(DROPPED_PROGRAM), 0, "TCPReceiver: program text at its limit; program dropped");
      dropProgram(refusalText(why, true));
    }
    return;
  }
  if (!line.empty() && line[0] == '#') return;
  if (line.size() >= 3 && line.compare(0, 3, "hmc") == 0 && hmcLine(line)) return;
  if (controlCommandLine(line)) return;
  singleStatement(line);
}

void TCPReceiver::programLine(const std::string& line) {
  if (programText_.size() + line.size() > MAX_PROGRAM_LENGTH) {
    utility::logLimited(limiter(DROPPED_PROGRAM), 0, "TCPReceiver: program text longer than %zu bytes dropped",
                        MAX_PROGRAM_LENGTH);
    dropProgram("its text is longer than", MAX_PROGRAM_LENGTH);
    // The line that passed the limit may be the program's last.
    if (trimRight(line) == "end") droppingProgram_ = false;
    return;
  }
  programText_ += line;
  if (trimRight(line) != "end") return;
  inProgram_ = false;
  if (mainProgram_) {
    // Compiled when the turn comes; the input after it waits.
    waitingKind_ = 1;
    runWaitingCompile();
    return;
  }
  if (secondaryQueue_.size() >= MAX_SECONDARY_PROGRAMS) {
    utility::logLimited(limiter(QUEUE_FULL), 0, "Secondary program queue is full. The secondary program was discarded!");
  } else {
    // Queued at its size: the text grew by doubling while it came in, and
    // the budget counts what it holds.
    programText_.shrink_to_fit();
    queuedBytes_ += programText_.size();
    secondaryQueue_.push_back(std::move(programText_));
  }
  programText_.clear();
  programText_.shrink_to_fit();
}

bool TCPReceiver::runWaitingCompile() {
  if (waitingKind_ == 0) return true;
  if (!takeTurn()) return false;
  {
    CompileTurnHold hold(CompileTurn::instance());
    std::lock_guard<std::mutex> lock(programHandler_.getProgramMutex());
    if (waitingKind_ == 1) {
      compileAndHandOver(programText_, 1);
    } else {
      compileStatement(waitingText_);
    }
  }
  waitingKind_ = 0;
  programText_.clear();
  programText_.shrink_to_fit();
  waitingText_.clear();
  waitingText_.shrink_to_fit();
  holdText(0);
  return true;
}

void TCPReceiver::compileAndHandOver(const std::string& text, int kind) {
  // A compile frees most of what it takes (for a large program, hundreds of
  // megabytes): its pages go back to the system soon. The workers that
  // compile live on, so the end of a thread does not do it for them.
  struct TrimAfter {
    ~TrimAfter() { utility::requestMemoryTrim(); }
  } trim;
  try {
    compiler::ProgramPtr program =
        compiler::compileProgram(text, false, factory_, &programHandler_.getSharedVariables(), config_, kind);
    if (!program) return;
    std::unique_ptr<runtime::Program> handed(program.release());
    if (kind == 1) {
      const std::string name = handed->getName();
      handOverMain(std::move(handed), name, false);
    } else {
      programHandler_.addSecondaryProgram(std::move(handed));
    }
  } catch (const runtime::RuntimeException& e) {
    reportCompileError(e.getLine(), e.getColumn(), e.what());
  } catch (const std::runtime_error& e) {
    utility::logLimited(limiter(COMPILE_ERROR), 0, "Runtime error occurred : %s", e.what());
  }
}

void TCPReceiver::consumeRawSecondaryPrograms() {
  while (!secondaryQueue_.empty()) {
    if (!programHandler_.canAcceptSecondaryProgram()) {
      if (!queueFullReported_) {
        utility::log(1, "TCPReceiver::consumeRawSecondaryPrograms() seq. prog queue full. Postpone execution");
        queueFullReported_ = true;
      }
      return;
    }
    queueFullReported_ = false;
    // Tried again at the next periodic call when another compile runs.
    if (!takeTurn()) return;
    CompileTurnHold hold(CompileTurn::instance());
    std::lock_guard<std::mutex> lock(programHandler_.getProgramMutex());
    const std::string text = std::move(secondaryQueue_.front());
    secondaryQueue_.pop_front();
    queuedBytes_ -= text.size();
    compileAndHandOver(text, 2);
    holdText(0);
  }
}

void TCPReceiver::sendToClient(const uint8_t* data, size_t length, int32_t retries, uint32_t pauseUs) {
  if (socket_ == nullptr) return;
  if (connection_ != nullptr && connection_->isSendingStopped()) return;
  // A client that does not read its replies (its stream was given up on
  // already, or goes now) keeps its link: what it sends still runs, as for
  // a client the stream gave up on.
  bool sent = false;
  try {
    sent = socket_->sendall(data, length, retries, pauseUs);
  } catch (const net::SocketException&) {
    // The peer reset the connection: the rest of what it sent before the
    // reset is still read and run; reading ends the connection after it.
    if (connection_ != nullptr) connection_->stopSending();
    return;
  }
  if (!sent && connection_ != nullptr) {
    utility::logLimited(limiter(CLOSED_LINES), 0,
                        "TCPReceiver: reply to %s not sent whole: nothing more is sent to it, its input is still served",
                        clientTypeName(connection_->getClientType()));
    connection_->stopSending();
  }
}

void TCPReceiver::handOverMain(std::unique_ptr<runtime::Program> program, const std::string& label, bool statement) {
  // The runtime resolves the notice in the cycle that installs the program;
  // the receive loop reports a held program to this client.
  auto notice = std::make_shared<runtime::ProgramStartNotice>(label, statement);
  program->setStartNotice(notice);
  programHandler_.setMainProgram(std::move(program), 0);
  if (startNotices_.size() >= MAX_START_NOTICES) startNotices_.pop_front();
  startNotices_.push_back(std::move(notice));
}

void TCPReceiver::reportHeldPrograms() {
  for (auto it = startNotices_.begin(); it != startNotices_.end();) {
    const runtime::ProgramStartNotice& notice = **it;
    const runtime::ProgramStartNotice::Outcome outcome = notice.outcome();
    if (outcome == runtime::ProgramStartNotice::PENDING && it->use_count() > 1) {
      ++it;  // not installed yet
      continue;
    }
    // A program destroyed unresolved never reached the cycle (the
    // controller stops).
    if (outcome == runtime::ProgramStartNotice::HELD) reportNotStarted(notice);
    it = startNotices_.erase(it);
  }
}

std::string TCPReceiver::statementLabel(const std::string& line) {
  std::string label = trimRight(line);
  if (label.size() > MAX_STATEMENT_LABEL) label = utf8Prefix(label, MAX_STATEMENT_LABEL) + "...";
  return label;
}

void TCPReceiver::reportNotStarted(const runtime::ProgramStartNotice& notice) {
  // The text message holds TextMessage::TEXT_CAPACITY - 1 characters: a
  // long name is shortened so that the reason always fits whole.
  const std::string head = notice.isStatement() ? "Statement '" : "Program '";
  const std::string tail = std::string("' loaded but not started: ") + notice.reason();
  std::string label = notice.label();
  const size_t capacity = message::TextMessage::TEXT_CAPACITY - 1;
  const size_t room = capacity > head.size() + tail.size() ? capacity - head.size() - tail.size() : 0;
  if (label.size() > room) label = room > 3 ? utf8Prefix(label, room - 3) + "..." : std::string();
  const std::string text = head + label + tail;
  message::TextMessage report(text.c_str());
  uint8_t scratch[message::Message::MAX_SIZE] = {};
  const size_t length = report.serialize(scratch);
  sendToClient(scratch, length, 10, 1000);
}

void TCPReceiver::reportCompileError(int32_t line, int32_t column, const char* text) {
  message::RuntimeExceptionMessage report(line, column, text);
  uint8_t scratch[message::Message::MAX_SIZE] = {};
  const size_t length = report.serialize(scratch);
  sendToClient(scratch, length, 10, 1000);
  utility::logLimited(limiter(COMPILE_ERROR), 0, "%s", text);
}

bool TCPReceiver::hmcLine(const std::string& line) {
  if (hmc_ == nullptr) return false;
  std::vector<uint8_t> reply;
  try {
    if (!hmc_->execute(line, reply)) return false;
    if (!reply.empty()) sendToClient(reply.data(), reply.size(), 0, 0);
  } catch (const net::SocketException& e) {
    utility::logLimited(limiter(COMPILE_ERROR), 0, "TCPReceiver::parseLine: Error sending hmc result: %s", e.what());
  } catch (const std::exception& e) {
    utility::logLimited(limiter(COMPILE_ERROR), 0, "TCPReceiver::parseLine: hmc command failed: %s", e.what());
  }
  return true;
}

bool TCPReceiver::controlCommandLine(const std::string& line) {
  std::unique_ptr<runtime::ControlCommand> command;
  try {
    command = compiler::parseControlCommand(line);
  } catch (const std::exception&) {
    return false;
  }
  if (!command) return false;
  machine_.execute(*command);
  // A refusal, or a start that will be held, is told to the sender.
  if (!command->notice.empty()) {
    message::TextMessage report(command->notice.c_str());
    uint8_t scratch[message::Message::MAX_SIZE] = {};
    const size_t length = report.serialize(scratch);
    sendToClient(scratch, length, 10, 1000);
  }
  return true;
}

void TCPReceiver::singleStatement(const std::string& line) {
  if (!line.empty() && line[0] == '\n') return;
  if (line.size() <= MAX_STATEMENT_WITHOUT_TURN) {
    // A short statement compiles at once, beside any program's compile:
    // its memory is bounded by its own size.
    compileStatement(line);
    return;
  }
  // A long one waits for the turn like a program.
  waitingText_ = line;
  waitingKind_ = 3;
  runWaitingCompile();
}

void TCPReceiver::compileStatement(const std::string& line) {
  try {
    compiler::ProgramPtr program =
        compiler::compileProgram(line, true, factory_, &programHandler_.getSharedVariables(), config_, 2);
    if (program) handOverMain(std::unique_ptr<runtime::Program>(program.release()), statementLabel(line), true);
  } catch (const runtime::RuntimeException& e) {
    uint64_t skipped = 0;
    if (!limiter(BAD_STATEMENT).admit(skipped)) return;
    utility::log(0, "RuntimeException: %s", e.what());
    if (skipped == 0) {
      utility::log(0, "TCPReceiver::parseLine: Parse Error: %s", utf8Prefix(line, kLoggedInput).c_str());
    } else {
      utility::log(0, "TCPReceiver::parseLine: Parse Error: %s (%" PRIu64 " more since the last report)",
                   utf8Prefix(line, kLoggedInput).c_str(), skipped);
    }
  } catch (const std::exception& e) {
    utility::logLimited(limiter(COMPILE_ERROR), 0, "Runtime error occurred : %s", e.what());
  }
}

}  // namespace guicomm
