#pragma once
// guicomm::TCPReceiver: reads what a client writes to the primary, secondary
// or real-time port (or a read-only twin), cuts it into lines at each line
// feed and acts on each line:
//   - "def" ... "end" is a main program, compiled and handed to the runtime
//     at its "end" line; a compile error goes to this client only, as a
//     runtime exception message;
//   - "sec" ... "end" is a secondary program, queued as text (at most 20)
//     and handed over when the runtime has room;
//   - "#" starts a comment; "hmc" lines go to the hmc front end;
//   - a control command is executed; any other line is compiled as a
//     program of one statement.
// On a read-only port every piece of input raises error 210 as a robot
// message and is dropped; the connection stays.
//
// Input is bounded: a line longer than MAX_LINE_LENGTH without a line feed,
// or a program text longer than MAX_PROGRAM_LENGTH without its "end", is
// dropped with a level-0 log, so no peer can grow its buffers without limit.
// A program that passes either limit is dropped whole: every line up to and
// including its "end" line is discarded (none of it runs, none of it is
// taken as a statement of its own), and its sender gets one runtime
// exception message saying so.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "vkcontrol/guicomm/BidirectionalTCPConnection.h"

namespace builtin {
class IBuiltinFactory;
}
namespace configuration {
class IConfigConf;
}
namespace net {
class ServerSocket;
}
namespace runtime {
class IClientInterfaceMachine;
class IProgramHandler;
class Program;
class ProgramStartNotice;
}  // namespace runtime

namespace guicomm {

class IHmcExecutor;

class TCPReceiver : public IReceiver {
 public:
  static constexpr size_t MAX_SECONDARY_PROGRAMS = 20;
  static constexpr size_t MAX_LINE_LENGTH = 1u << 20;
  // Compiling takes about 130 bytes of memory per byte of program text, and
  // the controller compiles one program (or statement) at a time: 4 MiB of
  // text, a large generated program, peaks at about 0.5 GB.
  static constexpr size_t MAX_PROGRAM_LENGTH = 4u << 20;
  // Unresolved start notices kept at most (a client that floods programs
  // faster than the cycle installs them loses the oldest reports).
  static constexpr size_t MAX_START_NOTICES = 64;
  // A held single statement is named by its text, cut to this length.
  static constexpr size_t MAX_STATEMENT_LABEL = 80;

  // hmc may be null (hmc lines then go on to the later steps).
  TCPReceiver(runtime::IClientInterfaceMachine& machine, configuration::IConfigConf* config,
              builtin::IBuiltinFactory* factory, IHmcExecutor* hmc);
  ~TCPReceiver() override;

  void setConnection(BidirectionalTCPConnection* connection) override;
  void* run() override;
  void requestStop() override { stopRequested_.exchange(true); }

  // Acts on one line (ending with its line feed, when it had one).
  virtual void parseLine(const std::string& line);
  // Compiles and hands over queued secondary programs while the runtime
  // accepts them.
  void consumeRawSecondaryPrograms();
  // Cuts a chunk into lines and handles each (the receive loop's step).
  void handleChunk(const std::string& chunk);

  bool isInProgram() const { return inProgram_; }
  size_t queuedSecondaryPrograms() const { return secondaryQueue_.size(); }

 protected:
  BidirectionalTCPConnection* connection() const { return connection_; }
  runtime::IClientInterfaceMachine& machine() { return machine_; }
  std::atomic<bool>& stopRequested() { return stopRequested_; }
  // Sends bytes to this client; a failed or partial send closes the
  // connection (its stream is no longer in step).
  void sendToClient(const uint8_t* data, size_t length, int32_t retries, uint32_t pauseUs);

 private:
  void refuseReadOnlyInput(const std::string& chunk);
  void programLine(const std::string& line);
  bool hmcLine(const std::string& line);
  bool controlCommandLine(const std::string& line);
  // Drops the program being received (over a limit) and tells its sender.
  void dropProgram(const char* reason, size_t limit);
  void singleStatement(const std::string& line);
  void compileAndHandOver(const std::string& text, int kind);
  void reportCompileError(int32_t line, int32_t column, const char* text);
  // Hands a main program (or single statement) to the runtime with a start
  // notice that this receiver keeps.
  void handOverMain(std::unique_ptr<runtime::Program> program, const std::string& label, bool statement);
  // Tells this client of each program it sent that the runtime held, and
  // forgets the resolved notices.
  void reportHeldPrograms();
  // A text message to this client: the program was loaded but not started.
  void reportNotStarted(const runtime::ProgramStartNotice& notice);
  static std::string statementLabel(const std::string& line);
  void resetProgram();

  runtime::IClientInterfaceMachine& machine_;
  runtime::IProgramHandler& programHandler_;
  configuration::IConfigConf* config_;
  builtin::IBuiltinFactory* factory_;
  IHmcExecutor* hmc_;
  BidirectionalTCPConnection* connection_ = nullptr;
  net::ServerSocket* socket_ = nullptr;

  std::string line_;
  std::string programText_;
  std::deque<std::string> secondaryQueue_;
  // The notices of the main programs handed over and not yet resolved.
  std::deque<std::shared_ptr<runtime::ProgramStartNotice>> startNotices_;
  bool inProgram_ = false;
  bool mainProgram_ = false;
  bool queueFullReported_ = false;
  bool skippingLine_ = false;
  // A program passed a limit: its lines are dropped up to its "end".
  bool droppingProgram_ = false;
  std::atomic<bool> stopRequested_{false};
};

// Trailing white space (isspace) removed.
std::string trimRight(const std::string& text);
// t begins with word and is either exactly word or has white space next.
bool startsWithWord(const std::string& trimmed, const char* word);

}  // namespace guicomm
