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
// dropped with a level-0 log, so no peer can grow its buffers without limit;
// the sender of a line dropped is told at its line feed ("Line not run: a
// line is longer than the limit of ... bytes").
// A program that passes either limit is dropped whole, also one whose first
// line is the one refused: every line up to and including its "end" line is
// discarded (none of it runs, none of it is taken as a statement of its
// own, even when there is room again by then), and its sender gets one
// runtime exception message saying so.
//
// The text that all receivers hold at once (lines being received, programs
// being received, secondary programs queued) is bounded by
// PROGRAM_TEXT_BUDGET, and what one receiver holds by MAX_TEXT_PER_CLIENT: a
// line that would pass either is dropped like an over-long one, the program
// it belongs to is dropped whole and its sender is told ("Program not run:
// the program text held for all clients reaches the limit of ... bytes", or
// "... held for this client ..."); what runs goes on. The first
// OWN_LINE_BYTES of a line being received outside a program are outside
// both bounds: every
// connection can always send a line of that size (a control command, a
// short statement), whatever others hold. A receiver whose peer sends no
// byte for SILENT_TEXT_SECONDS while it holds an unfinished line or program
// gives that text up: the program is dropped whole (its sender told at
// once), the line is refused at its line feed ("Line not run: nothing of it
// came for ... s"). A slow upload that keeps sending goes on.
//
// Work is served in turns: one serviceInput call acts on lines for at most
// TURN_WORK_US (once MIN_TURN_BYTES of them are done), then leaves the rest
// of its input for its next turn (MORE), so
// that a client that floods lines never holds a worker while others wait.
//
// Programs (main and secondary) and statements longer than
// MAX_STATEMENT_WITHOUT_TURN are compiled one at a time in the whole
// controller (CompileTurn); a receiver whose turn has not come leaves the
// rest of its input unread until it has. A shorter statement compiles at
// once: its compile is bounded by its own size.
//
// Lines that peers can make the controller log at any rate (input to a
// read-only port, a statement that does not compile, a program dropped) are
// bounded: the first, then one a second with the count; the same holds for
// the 210 messages of read-only input.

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
  // A held single statement is named by its text, cut to this length
  // (on a character boundary).
  static constexpr size_t MAX_STATEMENT_LABEL = 80;
  // The text all receivers hold at once: eight programs of the largest
  // size.
  static constexpr size_t PROGRAM_TEXT_BUDGET = 8 * MAX_PROGRAM_LENGTH;
  // A statement up to this size compiles without waiting for the turn
  // (about 130 bytes of memory per byte: at most about 8 MB).
  static constexpr size_t MAX_STATEMENT_WITHOUT_TURN = 64u << 10;
  // What one serviceInput call reads at most before others get their turn.
  static constexpr size_t MAX_READ_PER_SERVICE = 64u << 10;
  // Of the line being received, this much is held outside the budgets.
  static constexpr size_t OWN_LINE_BYTES = 4u << 10;
  // What one receiver holds at most (besides OWN_LINE_BYTES): two programs
  // of the largest size.
  static constexpr size_t MAX_TEXT_PER_CLIENT = 2 * MAX_PROGRAM_LENGTH;
  // Unfinished text of a peer that sends nothing for this long is dropped.
  static constexpr int64_t SILENT_TEXT_SECONDS = 10;
  // The work of one serviceInput call before it yields: it acts on lines
  // for TURN_WORK_US, and on at least MIN_TURN_BYTES of them.
  static constexpr int64_t TURN_WORK_US = 2000;
  static constexpr size_t MIN_TURN_BYTES = 512;

  // hmc may be null (hmc lines then go on to the later steps).
  TCPReceiver(runtime::IClientInterfaceMachine& machine, configuration::IConfigConf* config,
              builtin::IBuiltinFactory* factory, IHmcExecutor* hmc);
  ~TCPReceiver() override;

  void setConnection(BidirectionalTCPConnection* connection) override;
  void* run() override;
  void requestStop() override { stopRequested_.exchange(true); }
  Service serviceInput() override;
  void servicePeriodic() override;

  // The text all receivers hold now (for tests and reports).
  static size_t heldProgramText();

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
  // Why a line was refused: over-long, past the budget of all clients or of
  // this one, or its sender went silent before its end.
  enum class Refusal { NONE, TOO_LONG, BUDGET, CLIENT_SHARE, SILENT };
  void refuseReadOnlyInput(const std::string& chunk);
  void programLine(const std::string& line);
  bool hmcLine(const std::string& line);
  bool controlCommandLine(const std::string& line);
  // Drops the program being received (over a limit) and tells its sender.
  void dropProgram(const char* reason, size_t limit);
  void dropProgram(const std::string& text);
  void singleStatement(const std::string& line);
  void compileStatement(const std::string& line);
  void compileAndHandOver(const std::string& text, int kind);
  void reportCompileError(int32_t line, int32_t column, const char* text);
  // Whether a "def" or "sec" line begins a program on this port.
  virtual bool takesPrograms() const { return true; }
  // Tells the sender that a line was not run (`start`: what was kept of
  // it): a runtime exception message here.
  virtual void reportRefusedLine(const std::string& reason, const std::string& start);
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
  // Takes the compile turn; false when another receiver holds it (this one
  // is woken once it is free).
  bool takeTurn();
  // Runs the compile that waited for the turn; false while it still waits.
  bool runWaitingCompile();
  bool isWaiting() const { return waitingKind_ != 0; }
  // The budget held by this receiver follows what it holds; with `extra`
  // bytes more of the line being received (or `checked`), the bound that
  // this would pass (nothing changes then), or NONE.
  Refusal holdText(size_t extra, bool checked = false);
  // Unfinished text of a peer silent for SILENT_TEXT_SECONDS goes.
  void dropSilentText();
  bool holdsUnfinishedText() const;
  bool turnOver() const;
  void updatePeriodicWish();
  // Feeds the input left from an earlier call (it waited for the turn).
  void handlePending();
  // A line refused (over-long, or past the budget): it is dropped; its
  // start is kept, and at its line feed a program it begins is dropped
  // whole, a line on its own is reported to its sender (the budget).
  static std::string refusalText(Refusal why, bool program);
  void refuseLine(Refusal why, const std::string& chunk, size_t start, size_t end);
  void finishRefusedLine(const std::string& start);
  // Appends the piece to the line as far as its first bytes go.
  void keepLineStart(const std::string& chunk, size_t start, size_t end);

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
  size_t queuedBytes_ = 0;
  // Budget bytes this receiver holds.
  size_t heldText_ = 0;
  // A compile waiting for the turn: 1 main program (programText_), 3 a
  // long statement (waitingText_); 0 none. The input after it waits in
  // pending_.
  int waitingKind_ = 0;
  std::string waitingText_;
  std::string pending_;
  // The notices of the main programs handed over and not yet resolved.
  std::deque<std::shared_ptr<runtime::ProgramStartNotice>> startNotices_;
  bool inProgram_ = false;
  bool mainProgram_ = false;
  bool queueFullReported_ = false;
  Refusal refusedLine_ = Refusal::NONE;
  // A program passed a limit: its lines are dropped up to its "end".
  bool droppingProgram_ = false;
  // While serviceInput runs: when its turn of work ends, and whether it
  // left input for its next turn.
  bool inTurn_ = false;
  bool yielded_ = false;
  int64_t turnEndsNs_ = 0;
  size_t turnBytes_ = 0;
  std::atomic<bool> stopRequested_{false};
};

// Trailing white space (isspace) removed.
std::string trimRight(const std::string& text);
// t begins with word and is either exactly word or has white space next.
bool startsWithWord(const std::string& trimmed, const char* word);

}  // namespace guicomm
