/*
 * Compiles statements that client connections queue into the current program, one at a time, and
 * answers each through its origin. Clients fill the queue under queueMutex_, while run() repeats
 * passes that clear the queue, serve skip requests, rotate the log or hand one entry to
 * compileNext(). The interpreter state and the skip and statement counters live in the
 * environment, and atomics carry ids and byte counts to status readers. Where both are needed,
 * queueMutex_ is taken before compileMutex_. A log file follows the work and is copied to a
 * rotated or saved file before it is truncated.
 */
#include "vkcontrol/runtime/InterpreterReceiver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "utility/ControllerTime.h"
#include "utility/Log.h"
#include "utility/StopState.h"
#include "utility/SystemUtilities.h"
#include "vkcontrol/compiler/CompileEntryPoints.h"
#include "vkcontrol/compiler/InterpreterMode.h"
#include "vkcontrol/runtime/ProgramLifetimeManager.h"
#include "vkcontrol/runtime/RuntimeMachine.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/Thread.h"

namespace runtime {

namespace {

constexpr const char* kCleanedUp = "Cleaned up before interpretation";
constexpr const char* kSkipped = "Skipped due to 'skipbuffer' before interpretation";

// Queued statements keep their line feed and the marker has none, so a client line with the same
// words does not match.
bool isSkipMarker(const InterpreterStatement& entry) { return entry.text == SKIP_MARKER_TEXT; }

// A folder for the logs: an existing one must be a real directory of this
// process's user; a missing one is made 0750. False when neither holds.
bool ensureFolder(const std::string& path, bool& created) {
  created = false;
  struct stat info {};
  // lstat() does not follow a symbolic link, so a link to a directory fails the S_ISDIR test.
  if (::lstat(path.c_str(), &info) == 0) {
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
  }
  if (errno != ENOENT) return false;
  if (::mkdir(path.c_str(), 0750) != 0) {
    // Made by somebody else in between: check it as an existing one.
    if (errno != EEXIST) return false;
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
  }
  created = true;
  return true;
}

// O_NOFOLLOW refuses a link only in the last path component; ensureFolder() checks the folder
// itself. The mode 0640 matters only when the flags include O_CREAT.
int openNoFollow(const std::string& path, int flags) {
  return ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0640);
}

}  // namespace

// ---- host ------------------------------------------------------------------------------------

IRuntimeEnvironment& MachineInterpreterHost::getInterpreterEnvironment() { return machine_.getEnvironment(); }

// The program pointer is valid only inside the callback, which runs with the destroy mutex held.
// An ended program is passed as null, so callbacks must handle null.
void MachineInterpreterHost::withCurrentProgram(const std::function<void(Program*)>& use) {
  // The lifetime manager destroys ended programs only under this lock, and
  // the machine publishes a new program before it marks the old one ended.
  std::lock_guard<std::mutex> keep(machine_.getLifetimeManager().getDestroyMutex());
  Program* program = machine_.getPublishedProgram();
  use(program != nullptr && !program->isEnded() ? program : nullptr);
}

// ---- construction ------------------------------------------------------------------------------

InterpreterReceiver::InterpreterReceiver(IInterpreterHost& host)
    : InterpreterReceiver(host, utility::getEnvOrDefault("VKCONTROL_VARDIR", "/tmp/log")) {}

InterpreterReceiver::InterpreterReceiver(IInterpreterHost& host, const std::string& varDir)
    : host_(host),
      env_(host.getInterpreterEnvironment()),
      logPath_(varDir + "/vkcontrol/interpreter.log"),
      rotatedLogPath_(varDir + "/vkcontrol/interpreter.0.log"),
      savedLogPath_(varDir + "/vkcontrol/interpreter.saved.log") {
  // The order matters: makeFolders() sets folderUsable_, which the log functions test, and the log
  // of the previous run is copied before openLog() truncates it.
  makeFolders(varDir);
  copyLog(logPath_, rotatedLogPath_, false);
  openLog();
}

InterpreterReceiver::~InterpreterReceiver() { closeLog(); }

void InterpreterReceiver::makeFolders(const std::string& varDir) {
  bool created = false;
  if (!ensureFolder(varDir, created)) {
    utility::log(utility::LOG_ERROR, "Failed to create directory for the interpreter log testing");
  } else if (created) {
    utility::log(utility::LOG_INFO, "Created directory for the interpreter log");
  }
  // Only the inner folder decides whether logs are written; without it openLog() leaves log_ null
  // and the receiver works on without a log.
  folderUsable_ = ensureFolder(varDir + "/vkcontrol", created);
  if (!folderUsable_) {
    // Also a folder that is a symbolic link or somebody else's: the logs
    // are not written through it.
    utility::log(utility::LOG_ERROR, "Failed to create inner directory for the interpreter log");
  } else if (created) {
    utility::log(utility::LOG_INFO, "Created inner directory for the interpreter log");
  }
}

// ---- log files -------------------------------------------------------------------------------

void InterpreterReceiver::openLog() {
  utility::AutoLock lock(logMutex_);
  const int fd = folderUsable_ ? openNoFollow(logPath_, O_WRONLY | O_CREAT | O_TRUNC) : -1;
  log_ = fd < 0 ? nullptr : ::fdopen(fd, "w");
  if (log_ == nullptr) {
    // A failed fdopen() does not take over the descriptor, so it is closed here.
    if (fd >= 0) ::close(fd);
    utility::log(utility::LOG_ERROR, "Failed to open file: '%s' for logging.", logPath_.c_str());
    return;
  }
  const std::string header = "Log started at: " + utility::getWallClockTimestamp() + " " +
                             utility::formatTimeOfDay(utility::getControllerTimeUs()) + "\n";
  std::fputs(header.c_str(), log_);
}

// fclose() writes out the buffered text, so a copy made by path afterwards is complete. With log_
// null, later writes are dropped until openLog().
void InterpreterReceiver::closeLog() {
  utility::AutoLock lock(logMutex_);
  if (log_ != nullptr) std::fclose(log_);
  log_ = nullptr;
}

// The text may stay in the stdio buffer until flushLog(), which acts only if the caller has set
// logDirty_.
void InterpreterReceiver::writeLog(const std::string& text) {
  utility::AutoLock lock(logMutex_);
  if (log_ != nullptr) std::fwrite(text.data(), 1, text.size(), log_);
}

void InterpreterReceiver::flushLog() {
  // The flag is cleared before flushing: a writer that sets it meanwhile causes one more flush
  // rather than a lost one.
  if (!logDirty_.exchange(false)) return;
  utility::AutoLock lock(logMutex_);
  if (log_ != nullptr) std::fflush(log_);
}

// Copies what it can without reporting failure, and always resets the pending clear and the
// compiled byte count as well.
void InterpreterReceiver::copyLog(const std::string& source, const std::string& target, bool append) {
  const int in = folderUsable_ ? openNoFollow(source, O_RDONLY) : -1;
  if (in >= 0) {
    const int out = openNoFollow(target, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC));
    if (out >= 0) {
      char buffer[8192];
      for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n <= 0) break;
        ssize_t written = 0;
        // write() may take fewer bytes than offered: if 5000 of 8192 are taken, the next turn
        // offers the remaining 3192 from offset 5000.
        while (written < n) {
          const ssize_t w = ::write(out, buffer + written, static_cast<size_t>(n - written));
          if (w <= 0) break;
          written += w;
        }
        if (written < n) break;
      }
      ::close(out);
    }
    ::close(in);
  }
  // Reached even when nothing was copied. pass() relies on this to end a pending clear, which
  // would otherwise rotate the log again on every pass.
  clearPending_ = false;
  compiledBytes_.store(0);
}

void InterpreterReceiver::rotateLog() {
  closeLog();
  copyLog(logPath_, rotatedLogPath_, false);
  openLog();
}

// The first reopening truncates the log to its header; copying that over the rotated and saved
// logs drops the old program's records from all three.
void InterpreterReceiver::resetAllLogs() {
  closeLog();
  openLog();
  closeLog();
  copyLog(logPath_, rotatedLogPath_, false);
  copyLog(logPath_, savedLogPath_, false);
  openLog();
}

void InterpreterReceiver::logAbort() {
  writeLog("e: " + std::to_string(lastExecutedId_.load()) + ": abort called\n");
  logDirty_.store(true);
}

std::string InterpreterReceiver::clearRecordTail() const {
  return ":\n\tLast executed before clear: " + std::to_string(lastExecutedId_.load()) +
         "\n\tLast compiled before clear: " + std::to_string(lastCompiledId_.load()) + "\n";
}

// ---- the client side -----------------------------------------------------------------------

void InterpreterReceiver::push(InterpreterStatement statement) {
  utility::AutoLock lock(queueMutex_);
  queuedBytes_.fetch_add(statement.size);
  queue_.push_back(std::move(statement));
}

// Answers are sent with one of these two mutexes held, so this waits for an answer in progress and
// none follows its return. The entries stay queued and are still compiled, only unanswered.
void InterpreterReceiver::forgetOrigin(IInterpreterReplyTarget* origin) {
  utility::AutoLock queueLock(queueMutex_);
  utility::AutoLock compileLock(compileMutex_);
  for (InterpreterStatement& entry : queue_) {
    if (entry.origin == origin) entry.origin = nullptr;
  }
  if (inFlight_.origin == origin) inFlight_.origin = nullptr;
}

void InterpreterReceiver::requestSkip(IInterpreterReplyTarget* origin) {
  // Marker and request count change under one lock, so code that checks both under it never sees a
  // marker without its request. The marker adds 21 bytes to the backlog.
  utility::AutoLock lock(queueMutex_);
  const std::uint32_t size = static_cast<std::uint32_t>(std::char_traits<char>::length(SKIP_MARKER_TEXT));
  queuedBytes_.fetch_add(size);
  queue_.push_back(InterpreterStatement{SKIP_MARKER_TEXT, origin, size});
  env_.incrementSkipRequestCount();
}

bool InterpreterReceiver::requestAbort() {
  bool aborted = false;
  host_.withCurrentProgram([&](Program* program) {
    // Only state 2 accepts an abort. The flag is set inside the callback because the program may
    // be destroyed once it returns.
    if (program == nullptr || env_.getInterpreterState() != 2) return;
    logAbort();
    program->setAbortRequested(true);
    aborted = true;
  });
  return aborted;
}

std::size_t InterpreterReceiver::queueLength() {
  utility::AutoLock lock(queueMutex_);
  return queue_.size();
}

std::uint32_t InterpreterReceiver::lastAssignedId() const {
  const std::uint32_t next = nextStatementId_.load();
  // A next id of 1 means either nothing assigned yet or a wrap past the top. An executed id other
  // than 0 shows the wrap, so the last id is 4294967295; otherwise it is 0.
  if (next == 1) return lastExecutedId_.load() != 0 ? UINT32_MAX : 0u;
  return next - 1u;
}

std::uint32_t InterpreterReceiver::pendingStatementCount() const {
  const std::uint32_t a = lastAssignedId();
  const std::uint32_t cleared = lastClearedId_.load();
  const std::uint32_t executed = lastExecutedId_.load();
  const std::uint32_t b = cleared > executed ? cleared : executed;
  // Ids up to the larger of cleared and executed are done: assigned 9, cleared 4, executed 6 gives
  // 3. After a wrap the extra 1 leaves out the unused id 0: assigned 2, done 4294967294 gives 3
  // (4294967295, 1 and 2).
  return a >= b ? a - b : a - b - 1u;
}

// Appends a wait to the statement: with number 3 the interpreter thread calls sync() until
// _hidden_int_counter_ reaches 3, which keeps it alive between statements. The statement's own
// line feed separates the two.
std::string InterpreterReceiver::interpreterSource(const std::string& statement, std::int32_t number) {
  return statement + " __next_value__  = " + std::to_string(number) +
         " while (_hidden_int_counter_ < __next_value__) : \nsync() \nend";
}

// ---- the loop --------------------------------------------------------------------------------

void* InterpreterReceiver::run() {
  for (;;) {
    // Negative ends the thread, 0 runs the next pass at once, and a positive value is a sleep in
    // microseconds.
    const std::int32_t wait = runOnce();
    if (wait < 0) return nullptr;
    if (wait > 0) ::usleep(static_cast<useconds_t>(wait));
  }
}

std::int32_t InterpreterReceiver::runOnce() {
  if (isShutdownRequested() || stop_.load()) {
    writeLog("Shutdown\n");
    logDirty_.store(true);
    flushLog();
    return -1;
  }
  std::int32_t wait = 0;
  host_.withCurrentProgram([&](Program* program) { wait = pass(program); });
  // Flushing waits for an idle pass and happens after the callback, so the destroy mutex is not
  // held during the file write.
  if (wait > 0) flushLog();
  return wait;
}

std::int32_t InterpreterReceiver::pass(Program* program) {
  lastExecutedId_.store(env_.getLastExecutedStatementId());
  // A change to or from null counts too, so the logs also start afresh when the program ends.
  if (program != lastProgram_) {
    resetAllLogs();
    lastProgram_ = program;
  }
  const std::int32_t state = env_.getInterpreterState();
  if (state == 1 || state == 3) {
    clearQueue(state);
    return 0;
  }
  if (state == 0) {
    // Arms the engage record, which is then written once, on a later pass after clearQueue() has
    // moved state 1 to 2 and rotated the log.
    engagePending_ = true;
  } else if (engagePending_ && state != 4) {
    std::string record = "Interpreter mode engaged " + utility::getWallClockTimestamp() + " " +
                         utility::formatTimeOfDay(utility::getControllerTimeUs()) + "\n";
    if (program != nullptr) record += "Program: " + program->getName() + "\n";
    writeLog(record);
    logDirty_.store(true);
    engagePending_ = false;
  }
  // Tested before the busy check, so that a skip also gets through while the interpreter is busy;
  // processSkips() clears that flag.
  if (env_.getSkipRequestCount() != env_.getSkipDoneCount()) {
    processSkips(program);
    return 0;
  }
  if (program != nullptr && program->lockMissed()) return IDLE_WAIT_US;
  if (program != nullptr && program->isInterpreterBusy()) return CLEAR_WAIT_US;
  // Set by compileNext() when a statement left the interpreter busy. It is reached only when the
  // interpreter is no longer busy, so all ids assigned so far can be counted as cleared.
  if (clearPending_) {
    rotateLog();
    writeLog("clear_interpreter():\n" + clearRecordTail());
    logDirty_.store(true);
    lastClearedId_.store(idBefore(nextStatementId_.load()));
    return 0;
  }
  {
    utility::AutoLock lock(queueMutex_);
    if (!queue_.empty() && isSkipMarker(queue_.front()) && env_.getSkipRequestCount() == env_.getSkipDoneCount()) {
      // A marker whose request was reset with the mode: nothing to skip.
      InterpreterStatement marker = std::move(queue_.front());
      queue_.pop_front();
      queuedBytes_.fetch_sub(marker.size);
      if (marker.origin != nullptr) marker.origin->sendAck(0, "skipbuffer\n");
      return 0;
    }
    // The state is read again because it may have changed since the start of the pass. A marker in
    // front here has an open request that arrived after the skip check; the next pass serves it.
    if (env_.getInterpreterState() != 2 || queue_.empty() || isSkipMarker(queue_.front())) return IDLE_WAIT_US;
    // The entry moves under queueMutex_, so forgetOrigin() finds it either in the queue or in
    // inFlight_, never in between.
    inFlight_ = std::move(queue_.front());
    queue_.pop_front();
    queuedBytes_.fetch_sub(inFlight_.size);
    compiledBytes_.fetch_add(inFlight_.size);
  }
  // Called after the queue lock is released, so clients can go on queuing during a compilation.
  compileNext(program);
  return 0;
}

void InterpreterReceiver::compileNext(Program* program) {
  const std::uint32_t id = nextStatementId_.load();
  // The id is taken before compiling and given back on failure: if 7 fails, the next statement is
  // 7 again.
  nextStatementId_.store(idAfter(id));
  utility::AutoLock lock(compileMutex_);
  const std::string text = inFlight_.text;
  lastCompiledId_.store(id);
  writeLog("e: " + std::to_string(lastExecutedId_.load()) + "\tc: " + std::to_string(id) + " :\t" + text);
  // The count grows only on success, so a failed statement's wait number is used again: after two
  // compiled statements the number is 3 until one succeeds.
  const std::string source = interpreterSource(text, env_.getCompiledStatementCount() + 1);
  std::string error;
  if (program == nullptr) {
    error = "program NULL";
  } else {
    utility::AutoLock programLock(program->getMutex());
    // Checked again under the program's mutex, since the program can end between the lookup and
    // this lock.
    if (program->isEnded()) {
      error = "program NULL";
    } else {
      try {
        compiler::compileInterpreterStatements(*program, source, static_cast<std::int32_t>(id));
        compiler::syncWithEnvironment(*program);
        env_.incrementCompiledStatementCount();
      } catch (const std::exception& e) {
        error = e.what();
        // An empty error means success below, so an exception without text needs a substitute.
        if (error.empty()) error = "Unknown error";
      }
    }
  }
  if (error.empty()) {
    // No null test is needed: a null program has set an error above.
    if (program->isInterpreterBusy()) clearPending_ = true;
    if (inFlight_.origin != nullptr) inFlight_.origin->sendAck(id, text);
  } else {
    // The client never wrote __next_value__; an error naming it comes from the appended wait, so a
    // general text is sent instead.
    if (error.find("__next_value__") != std::string::npos) error = "Syntax error";
    nextStatementId_.store(id);
    if (inFlight_.origin != nullptr) inFlight_.origin->sendDiscard(error, text);
    writeLog("Compilation failed with error: " + error + "\nid will be reused\n");
  }
  inFlight_ = InterpreterStatement{};
  logDirty_.store(true);
}

// Discards all entries on entering (state 1) or leaving (state 3) interpreter mode. The state
// moves on to 2 or 4 only after the queue is empty and the log rotated.
void InterpreterReceiver::clearQueue(std::int32_t state) {
  {
    utility::AutoLock lock(queueMutex_);
    while (!queue_.empty()) {
      InterpreterStatement entry = std::move(queue_.front());
      queue_.pop_front();
      queuedBytes_.fetch_sub(entry.size);
      // A discarded marker still completes its request; otherwise the next pass would see an open
      // skip.
      if (isSkipMarker(entry)) env_.incrementSkipDoneCount();
      if (entry.origin != nullptr) entry.origin->sendDiscard(kCleanedUp, entry.text);
    }
    const std::uint32_t next = nextStatementId_.load();
    if (next > 1) lastClearedId_.store(next - 1u);
  }
  // The session is appended to the saved log before any reopening, because openLog() truncates the
  // file.
  if (state == 3 && !env_.getClearOnEnd()) {
    closeLog();
    copyLog(logPath_, savedLogPath_, true);
    openLog();
  }
  rotateLog();
  if (state == 1) {
    writeLog("ClearQueueOnEnter");
    env_.setInterpreterState(2);
  } else {
    writeLog("ClearQueueOnExit");
    env_.setInterpreterState(4);
  }
  writeLog(clearRecordTail());
  logDirty_.store(true);
}

void InterpreterReceiver::processSkips(Program* program) {
  if (env_.getInterpreterState() == 2 && program != nullptr) {
    // The interpreter thread skips to the wait of the last statement
    // compiled; its fields change only while the program's step is kept out.
    utility::AutoLock programLock(program->getMutex());
    if (!program->isEnded()) {
      if (Thread* interpreter = program->interpreterThread()) interpreter->requestInterpreterJump(&env_);
      program->setInterpreterBusy(false);
    }
  }
  {
    utility::AutoLock lock(queueMutex_);
    // Drains up to the last requested marker: with A, marker, B queued and one open request, A is
    // discarded, the marker acknowledged with id 0, and B stays to be compiled.
    while (env_.getSkipRequestCount() != env_.getSkipDoneCount() && !queue_.empty()) {
      InterpreterStatement entry = std::move(queue_.front());
      queue_.pop_front();
      queuedBytes_.fetch_sub(entry.size);
      if (isSkipMarker(entry)) {
        env_.incrementSkipDoneCount();
        if (entry.origin != nullptr) entry.origin->sendAck(0, "skipbuffer\n");
      } else if (entry.origin != nullptr) {
        entry.origin->sendDiscard(kSkipped, entry.text);
      }
    }
    // No marker left for the open requests (their markers were cleared or
    // dropped): they are done, so that the next pass does not skip again.
    for (std::int32_t open = env_.getSkipRequestCount() - env_.getSkipDoneCount(); open > 0 && queue_.empty(); --open) {
      env_.incrementSkipDoneCount();
    }
  }
  writeLog("skipbuffer queued statements while executing " + std::to_string(lastExecutedId_.load()) + "\n");
  logDirty_.store(true);
}

}  // namespace runtime
