#include "vkcontrol/guicomm/TCPReceiver.h"

#include <cctype>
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
#include "utility/StopState.h"
#include "vkcontrol/compiler/CompileEntryPoints.h"
#include "vkcontrol/compiler/ControlCommandBuilder.h"
#include "vkcontrol/guicomm/ClientTypes.h"
#include "vkcontrol/guicomm/IHmcExecutor.h"
#include "vkcontrol/runtime/IClientInterfaceMachine.h"
#include "vkcontrol/runtime/SharedVariables.h"
#include "vkcontrol/runtime/vm/Program.h"

namespace guicomm {

namespace {

constexpr uint32_t kReadOnlyErrorCode = 210;  // SOCKET_READ_ONLY_WHEN_ROBOT_IS_IN_LOCAL_CONTROL
constexpr int8_t kRuntimeSource = static_cast<int8_t>(253);

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// A connection's end comes at the rate peers connect: bounded.
utility::LogLimiter& closedLines() {
  static utility::LogLimiter* limiter = new utility::LogLimiter();  // outlives every receiver
  return *limiter;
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

TCPReceiver::~TCPReceiver() = default;

void TCPReceiver::setConnection(BidirectionalTCPConnection* connection) {
  connection_ = connection;
  socket_ = connection != nullptr ? &connection->getSocket() : nullptr;
}

void* TCPReceiver::run() {
  const char* typeName = clientTypeName(connection_ != nullptr ? connection_->getClientType() : 99);
  std::string chunk;
  try {
    // The server ends a connection by marking it disconnected (its port is
    // full, or the real-time sender gave up on it).
    while (!isShutdownRequested() && !stopRequested_.load() &&
           (connection_ == nullptr || connection_->isConnected())) {
      consumeRawSecondaryPrograms();
      reportHeldPrograms();
      if (socket_->select(0, 100000) <= 0 || stopRequested_.load()) continue;
      *socket_ >> chunk;
      if (connection_ != nullptr) connection_->noteInput();
      if (connection_->isReadOnly()) {
        refuseReadOnlyInput(chunk);
      } else {
        handleChunk(chunk);
      }
      chunk.clear();
      if (connection_ != nullptr && !connection_->isConnected()) break;
    }
  } catch (const net::SocketException& e) {
    utility::logLimited(closedLines(), 1, "TCPReceiver closed (%s) :: Exception caught: %s", typeName, e.what());
  } catch (const std::exception& e) {
    // An error of any other kind would leave a connection behind whose
    // receiver is gone: end it like a closed peer.
    utility::log(0, "TCPReceiver closed (%s) :: Exception caught: %s", typeName, e.what());
  } catch (...) {
    utility::log(0, "TCPReceiver closed (%s) :: unknown exception caught", typeName);
  }
  if (connection_ != nullptr) connection_->markDisconnected();
  return nullptr;
}

void TCPReceiver::refuseReadOnlyInput(const std::string& chunk) {
  dev::IRobotDevice* device = machine_.getRobotDevice();
  const uint64_t now = device != nullptr ? device->getTimestampUs() : 0;
  message::RobotDriverMessage refusal(errorcodes::ErrorBase(kReadOnlyErrorCode, 0), now, kRuntimeSource, 2);
  machine_.getRuntimeMessageQueue().pushLowPriority(refusal);
  utility::log(0, "Message received by %s:", clientTypeName(connection_->getClientType()));
  utility::log(0, "%s", chunk.c_str());
}

void TCPReceiver::handleChunk(const std::string& chunk) {
  size_t start = 0;
  while (start < chunk.size()) {
    const size_t feed = chunk.find('\n', start);
    const size_t end = feed == std::string::npos ? chunk.size() : feed + 1;
    if (skippingLine_) {
      // The rest of an over-long line, up to its line feed, is dropped too.
      if (feed != std::string::npos) skippingLine_ = false;
      start = end;
      continue;
    }
    if (line_.size() + (end - start) > MAX_LINE_LENGTH) {
      utility::log(0, "TCPReceiver: line longer than %zu bytes dropped", MAX_LINE_LENGTH);
      line_.clear();
      line_.shrink_to_fit();
      if (inProgram_) dropProgram("a line is longer than", MAX_LINE_LENGTH);
      skippingLine_ = feed == std::string::npos;
      start = end;
      continue;
    }
    line_.append(chunk, start, end - start);
    start = end;
    if (feed != std::string::npos) {
      std::string line;
      line.swap(line_);
      parseLine(line);
      if (connection_ != nullptr && !connection_->isConnected()) return;
    }
  }
}

void TCPReceiver::resetProgram() {
  inProgram_ = false;
  mainProgram_ = false;
  programText_.clear();
  programText_.shrink_to_fit();
}

void TCPReceiver::dropProgram(const char* reason, size_t limit) {
  resetProgram();
  if (droppingProgram_) return;
  droppingProgram_ = true;
  char text[160];
  std::snprintf(text, sizeof text, "Program not run: %s the limit of %zu bytes", reason, limit);
  reportCompileError(-1, -1, text);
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
    return;
  }
  if (!line.empty() && line[0] == '#') return;
  if (line.size() >= 3 && line.compare(0, 3, "hmc") == 0 && hmcLine(line)) return;
  if (controlCommandLine(line)) return;
  singleStatement(line);
}

void TCPReceiver::programLine(const std::string& line) {
  if (programText_.size() + line.size() > MAX_PROGRAM_LENGTH) {
    utility::log(0, "TCPReceiver: program text longer than %zu bytes dropped", MAX_PROGRAM_LENGTH);
    dropProgram("its text is longer than", MAX_PROGRAM_LENGTH);
    // The line that passed the limit may be the program's last.
    if (trimRight(line) == "end") droppingProgram_ = false;
    return;
  }
  programText_ += line;
  if (trimRight(line) != "end") return;
  inProgram_ = false;
  if (mainProgram_) {
    std::lock_guard<std::mutex> lock(programHandler_.getProgramMutex());
    compileAndHandOver(programText_, 1);
  } else if (secondaryQueue_.size() >= MAX_SECONDARY_PROGRAMS) {
    utility::log(0, "Secondary program queue is full. The secondary program was discarded!");
  } else {
    secondaryQueue_.push_back(programText_);
  }
  programText_.clear();
}

void TCPReceiver::compileAndHandOver(const std::string& text, int kind) {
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
    utility::log(0, "Runtime error occurred : %s", e.what());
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
    std::lock_guard<std::mutex> lock(programHandler_.getProgramMutex());
    const std::string text = std::move(secondaryQueue_.front());
    secondaryQueue_.pop_front();
    compileAndHandOver(text, 2);
  }
}

void TCPReceiver::sendToClient(const uint8_t* data, size_t length, int32_t retries, uint32_t pauseUs) {
  if (socket_ == nullptr) return;
  if (!socket_->sendall(data, length, retries, pauseUs) && connection_ != nullptr) {
    utility::log(0, "TCPReceiver: reply to %s not sent whole, connection closed",
                 clientTypeName(connection_->getClientType()));
    connection_->markDisconnected();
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
  if (label.size() > MAX_STATEMENT_LABEL) label = label.substr(0, MAX_STATEMENT_LABEL) + "...";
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
  if (label.size() > room) label = room > 3 ? label.substr(0, room - 3) + "..." : std::string();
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
  utility::log(0, "%s", text);
}

bool TCPReceiver::hmcLine(const std::string& line) {
  if (hmc_ == nullptr) return false;
  std::vector<uint8_t> reply;
  try {
    if (!hmc_->execute(line, reply)) return false;
    if (!reply.empty()) sendToClient(reply.data(), reply.size(), 0, 0);
  } catch (const net::SocketException& e) {
    utility::log(0, "TCPReceiver::parseLine: Error sending hmc result: %s", e.what());
  } catch (const std::exception& e) {
    utility::log(0, "TCPReceiver::parseLine: hmc command failed: %s", e.what());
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
  try {
    // One compile at a time in the whole controller, as for programs: the
    // peak memory of compiling is that of the largest text admitted.
    std::lock_guard<std::mutex> lock(programHandler_.getProgramMutex());
    compiler::ProgramPtr program =
        compiler::compileProgram(line, true, factory_, &programHandler_.getSharedVariables(), config_, 2);
    if (program) handOverMain(std::unique_ptr<runtime::Program>(program.release()), statementLabel(line), true);
  } catch (const runtime::RuntimeException& e) {
    utility::log(0, "RuntimeException: %s", e.what());
    utility::log(0, "TCPReceiver::parseLine: Parse Error: %s", line.c_str());
  } catch (const std::exception& e) {
    utility::log(0, "Runtime error occurred : %s", e.what());
  }
}

}  // namespace guicomm
