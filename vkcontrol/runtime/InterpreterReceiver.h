#pragma once
// runtime::InterpreterReceiver: the runtime side of interpreter mode. Client
// connections of the interpreter port queue statements here; this object's
// thread "InterpreterReceiver" numbers each one (ids 1 .. 4294967295, then 1
// again; a statement that does not compile leaves its id to the next one),
// compiles it behind the running program's code while holding the
// program's lock, answers its sender with an ack or a discard, honours the
// clear and skip requests, and logs everything it compiled.
//
// Logs: "<vardir>/vkcontrol/interpreter.log" (the current log),
// "interpreter.0.log" (the one before the last rotation) and
// "interpreter.saved.log" (appended at the end of a mode that keeps its
// statements). The folders are made 0750 and must be real directories of
// this process's user; every file is opened without following a symbolic
// link, because the default folder lies under the world-writable /tmp.
//
// Byte counts: queuedBytes is the size of what is in the queue, and
// compiledBytes that of what was taken for compilation since the last
// rotation. Every entry a clear or a skip throws away comes off
// queuedBytes, so the counts never wrap and the clients' backlog limit
// keeps working after a clear.
//
// A cleared skip marker counts as a skip done, and a marker left at the
// front without an open request (the mode was reset meanwhile) is dropped:
// otherwise a skip request would stay open for ever, or the marker would
// hold up every later statement. The marker and its request count are
// queued together under the queue lock.
//
// Threads: push, forgetOrigin, requestSkip, requestAbort and the status
// reads come from the client connections. forgetOrigin takes the queue
// lock, then the compile lock; the loop answers an origin only while it
// holds one of them (the entry being compiled stays visible to
// forgetOrigin), so no answer reaches a connection that is gone. The
// current program is used only inside the host's withCurrentProgram, which
// keeps it from being destroyed meanwhile; after taking the program's lock
// the loop checks once more that the program has not ended.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>

#include "utility/Mutex.h"
#include "utility/PThread.h"
#include "vkcontrol/runtime/IInterpreterQueue.h"

namespace runtime {

class IRuntimeEnvironment;
class Program;
class RuntimeMachine;

// What the receiver needs of the runtime machine.
class IInterpreterHost {
 public:
  virtual ~IInterpreterHost() = default;
  virtual IRuntimeEnvironment& getInterpreterEnvironment() = 0;
  // Calls use with the current primary program (null when none); the
  // program is not destroyed before use returns.
  virtual void withCurrentProgram(const std::function<void(Program*)>& use) = 0;
};

// The runtime machine as the receiver's host.
class MachineInterpreterHost final : public IInterpreterHost {
 public:
  explicit MachineInterpreterHost(RuntimeMachine& machine) : machine_(machine) {}
  IRuntimeEnvironment& getInterpreterEnvironment() override;
  void withCurrentProgram(const std::function<void(Program*)>& use) override;

 private:
  RuntimeMachine& machine_;
};

class InterpreterReceiver final : public utility::Runnable, public IInterpreterQueue {
 public:
  static constexpr std::uint32_t IDLE_WAIT_US = 500;
  static constexpr std::uint32_t CLEAR_WAIT_US = 2000;

  // The folder is the variable-data folder ($VKCONTROL_VARDIR, default
  // "/tmp/log"); the logs go into its "vkcontrol" folder.
  explicit InterpreterReceiver(IInterpreterHost& host);
  InterpreterReceiver(IInterpreterHost& host, const std::string& varDir);
  ~InterpreterReceiver() override;
  InterpreterReceiver(const InterpreterReceiver&) = delete;
  InterpreterReceiver& operator=(const InterpreterReceiver&) = delete;

  // The thread body: passes until the process stop (or requestStop).
  void* run() override;
  void requestStop() { stop_.store(true); }
  // One pass of the loop without its wait: -1 when stopped, otherwise the
  // microseconds to wait before the next pass (0: none). Tests call it in
  // place of the thread.
  std::int32_t runOnce();

  // IInterpreterQueue.
  void push(InterpreterStatement statement) override;
  void forgetOrigin(IInterpreterReplyTarget* origin) override;
  void requestSkip(IInterpreterReplyTarget* origin) override;
  bool requestAbort() override;
  std::uint32_t lastExecutedId() const override { return lastExecutedId_.load(); }
  std::uint32_t lastAssignedId() const override;
  std::uint32_t lastClearedId() const override { return lastClearedId_.load(); }
  std::uint32_t pendingStatementCount() const override;
  std::uint32_t queuedBytes() const override { return queuedBytes_.load(); }
  std::uint32_t compiledBytes() const override { return compiledBytes_.load(); }

  // Writes the abort record.
  void logAbort();
  std::uint32_t lastCompiledId() const { return lastCompiledId_.load(); }
  std::uint32_t nextStatementId() const { return nextStatementId_.load(); }
  // For tests of the id wrap.
  void setNextStatementId(std::uint32_t id) { nextStatementId_.store(id == 0 ? 1 : id); }
  std::size_t queueLength();

  const std::string& logPath() const { return logPath_; }
  const std::string& rotatedLogPath() const { return rotatedLogPath_; }
  const std::string& savedLogPath() const { return savedLogPath_; }

  static std::uint32_t idAfter(std::uint32_t id) { return id == UINT32_MAX ? 1u : id + 1u; }
  static std::uint32_t idBefore(std::uint32_t id) { return id <= 1 ? UINT32_MAX : id - 1u; }
  // The source compiled for a statement: the statement, then the wait of
  // statement number `number` for its release.
  static std::string interpreterSource(const std::string& statement, std::int32_t number);

 private:
  std::int32_t pass(Program* program);
  void compileNext(Program* program);
  void clearQueue(std::int32_t state);
  void processSkips(Program* program);
  void makeFolders(const std::string& varDir);
  void openLog();
  void closeLog();
  void copyLog(const std::string& source, const std::string& target, bool append);
  void rotateLog();
  void resetAllLogs();
  void writeLog(const std::string& text);
  void flushLog();
  std::string clearRecordTail() const;

  IInterpreterHost& host_;
  IRuntimeEnvironment& env_;
  std::string logPath_;
  std::string rotatedLogPath_;
  std::string savedLogPath_;
  bool clearPending_ = false;
  bool engagePending_ = true;
  std::atomic<bool> logDirty_{false};
  std::atomic<std::uint32_t> lastCompiledId_{0};
  std::atomic<std::uint32_t> lastExecutedId_{0};
  std::atomic<std::uint32_t> queuedBytes_{0};
  std::atomic<std::uint32_t> compiledBytes_{0};
  std::atomic<std::uint32_t> lastClearedId_{0};
  std::atomic<std::uint32_t> nextStatementId_{1};
  const Program* lastProgram_ = nullptr;
  utility::Mutex queueMutex_{"InterpreterReceiver queue"};
  utility::Mutex compileMutex_{"InterpreterReceiver compile"};
  utility::Mutex logMutex_{"InterpreterReceiver log"};
  std::deque<InterpreterStatement> queue_;
  // The entry taken for compilation; forgetOrigin clears its origin too.
  InterpreterStatement inFlight_;
  std::FILE* log_ = nullptr;
  bool folderUsable_ = false;
  std::atomic<bool> stop_{false};
};

}  // namespace runtime
