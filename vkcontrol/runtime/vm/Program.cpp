/*
 * Builds the runtime state of a script program and runs its script threads one control cycle at a
 * time. The constructor fills a fixed pool of threads and pushes the constants onto the heap;
 * globals are pushed later, and index tables lead from a constant or global slot to its heap
 * entry. prepareRun resets the pool and marks the program thread as running. After that, step
 * repeatedly picks the running thread with the most time left and lets it execute, until no thread
 * is running or the program is terminated. A thread that keeps hitting its step limit is reported
 * through the log and the message queue.
 */
#include "vkcontrol/runtime/vm/Program.h"

#include <array>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <typeinfo>
#include <utility>

#include "errorcodes/ErrorCodes.h"
#include "exceptions/ScriptExceptions.h"
#include "message/RobotDriverMessage.h"
#include "utility/ControllerTime.h"
#include "utility/Log.h"
#include "vkcontrol/runtime/vm/EIPProgramEnvironment.h"
#include "vkcontrol/runtime/vm/NumberValue.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/XMLRPCInstanceRegistry.h"

namespace runtime {

namespace rex = runtime_exception;

// --- constants ------------------------------------------------------------------

ConstantValue ConstantValue::of(const_ref_val value) {
  ConstantValue c;
  c.typeCode = getValueType(value);
  // The length is measured on the value itself, while the makers below take it from the type.
  const std::uint32_t n = getStorageWords(value);
  c.words.assign(value.data, value.data + n);
  return c;
}

ConstantValue ConstantValue::ofInt(std::int32_t v) {
  ConstantValue c;
  c.typeCode = RUNTIME_VARIABLE_TYPE_INT;
  // assign must come first: it gives the vector its storage, and writeInt then writes through the
  // raw pointer without growing anything.
  c.words.assign(NUMBER_WORDS, 0);
  writeInt(c.words.data(), v);
  return c;
}

ConstantValue ConstantValue::ofFloat(double v) {
  ConstantValue c;
  c.typeCode = RUNTIME_VARIABLE_TYPE_FLOAT;
  c.words.assign(NUMBER_WORDS, 0);
  writeFloat(c.words.data(), v);
  return c;
}

ConstantValue ConstantValue::ofBool(bool v) {
  ConstantValue c;
  c.typeCode = RUNTIME_VARIABLE_TYPE_BOOL;
  c.words.assign(getTypeStorageWords(RUNTIME_VARIABLE_TYPE_BOOL), 0);
  c.words[0] = v ? 1u : 0u;
  return c;
}

ConstantValue ConstantValue::none() {
  ConstantValue c;
  c.typeCode = RUNTIME_VARIABLE_TYPE_NONE;
  // One word more than the type's size, so the vector has a first word even if that size is 0.
  c.words.assign(getTypeStorageWords(RUNTIME_VARIABLE_TYPE_NONE) + 1, 0);
  return c;
}

// --- construction -------------------------------------------------------------------

Program::ThreadFactory Program::defaultThreadFactory() {
  return [](Program* program, configuration::IConfigConf* config, std::int32_t slot, std::uint32_t stackBytes,
            bool deferStorage) {
    // Makes exactly the class Thread, which is what the typeid tests in the constructor and in
    // step look for; a factory that returns a derived class loses the settled-thread shortcut and
    // runSlice.
    return std::make_unique<Thread>(program, config, slot, stackBytes, deferStorage);
  };
}

Program::Program(configuration::IConfigConf* config, std::vector<ConstantValue> constants,
                 ConstantStringTable* strings, const std::vector<std::int32_t>* labelIds,
                 const std::vector<std::int32_t>* labelNames, bool deferStorage, std::uint32_t threadStackBytes,
                 std::uint32_t heapBytes, ThreadFactory threadFactory, WorkerPoolFactory poolFactory)
    : strings_(strings),
      constantCount_(static_cast<std::int32_t>(constants.size())),
      heap_("Program HEAP", strings, heapBytes, false),
      labelIds_(labelIds),
      labelNames_(labelNames),
      secondary_(deferStorage),
      config_(config) {
  xmlrpcInstances_ = std::make_unique<XMLRPCInstanceRegistry>();
  eipEnvironment_ = std::make_unique<EIPProgramEnvironment>();
  // The pool factory gets a program whose threads and constants do not exist yet, so it must not
  // use them during this call.
  workerPool_ = poolFactory ? poolFactory(this, deferStorage) : std::make_unique<TaskSlotPool>();
  // A null factory does not fall back to the default one; construction ends here.
  if (!threadFactory) throw std::bad_function_call();
  threads_.reserve(MAX_THREADS);
  threadPointers_.reserve(MAX_THREADS);
  for (std::int32_t i = 0; i < MAX_THREADS; ++i) {
    threads_.push_back(threadFactory(this, config, i, threadStackBytes, deferStorage));
    // A parallel list of raw pointers for getThreads; threads_ remains the owner, and both lists
    // keep the same slot order.
    threadPointers_.push_back(threads_.back().get());
  }
  programThread_ = threads_[0].get();
  plainThreads_ = true;
  // One thread of a derived class is enough to clear the flag for the whole pool, because its
  // cycle start may do more than the plain one.
  for (const auto& t : threads_) plainThreads_ = plainThreads_ && typeid(*t) == typeid(Thread);

  // -1 means that the constant has no heap entry, and constantRef raises an exception for it. The
  // extra capacity lets constants be appended later without moving the table.
  constantEntries_.assign(constants.size(), -1);
  constantEntries_.reserve(constants.size() + 100000);
  for (std::size_t i = 0; i < constants.size(); ++i) {
    // The entry count before the push is the index the pushed value will get: on an empty heap the
    // constants 0, 1 and 2 land in entries 0, 1 and 2.
    constantEntries_[i] = heapEntryCount();
    const ConstantValue& c = constants[i];
    // The copy is padded with zeros: a constant with 2 words whose type takes 5 becomes 6 words
    // long.
    std::vector<word_t> storage = c.words;
    // Room for the widest read a reference of the code may make.
    storage.resize(std::max<std::size_t>(storage.size(), getTypeStorageWords(c.typeCode)) + 1, 0);
    heap_.pushValue(createConstVariant(c.typeCode, storage.data()));
  }
  // Takes index 0, so the first definition passed to addThread gets index 1.
  threadDefs_.push_back(new thread_def());
  // Identifier 0 is the empty text (the list starts with it).
  internString("");
}

Program::~Program() {
  closeRefusedReports();
  // Workers may still run a task that reads the program: stop them first.
  workerPool_->shutdown();
  // The raw pointers go before their owners, so the list never holds pointers to destroyed
  // threads.
  threadPointers_.clear();
  threads_.clear();
  for (thread_def* d : threadDefs_) delete d;
  threadDefs_.clear();
  // Not null only when an interpreter thread was reserved and no run has taken the definition
  // since; once taken, it is deleted with threadDefs_ above.
  delete nextInterpreterDefinition_;
  nextInterpreterDefinition_ = nullptr;
  functions_.clear();
  builtins_.clear();
  // The tree normally owns the compiler's environment with the string and label tables, so it is
  // released after the threads and definitions.
  if (syntaxTree_ != nullptr && syntaxTreeDeleter_ != nullptr) syntaxTreeDeleter_(syntaxTree_);
  syntaxTree_ = nullptr;
}

void Program::setSyntaxTree(compiler::ast_program* tree, SyntaxTreeDeleter deleter) {
  // The old tree is freed with the deleter that came with it, hence before both fields are
  // overwritten. Setting the same tree again frees nothing and only exchanges the deleter.
  if (syntaxTree_ != nullptr && syntaxTree_ != tree && syntaxTreeDeleter_ != nullptr) syntaxTreeDeleter_(syntaxTree_);
  syntaxTree_ = tree;
  syntaxTreeDeleter_ = deleter;
}

void Program::setDefinitionName(const std::string& text) {
  name_ = text;
  hidden_ = text == "inkognito";
}

// --- definitions ------------------------------------------------------------------------

std::int32_t Program::addBuiltin(builtin_fun* builtin) {
  // The program takes ownership of the raw pointer; the returned index stays valid until
  // truncateDefinitions cuts below it.
  builtins_.emplace_back(builtin);
  return static_cast<std::int32_t>(builtins_.size()) - 1;
}

std::int32_t Program::indexOfThreadDef(const thread_def* definition) const {
  for (std::size_t i = 0; i < threadDefs_.size(); ++i) {
    if (threadDefs_[i] == definition) return static_cast<std::int32_t>(i);
  }
  // Not found is one past the last index, not -1: with 3 definitions an unknown one gives 3.
  // Callers must compare with threadCount().
  return threadCount();
}

std::uint32_t Program::internString(const std::string& text) {
  return static_cast<std::uint32_t>(identifiers_.intern(text));
}

std::int32_t Program::addIdentifierList(const std::vector<std::int32_t>& list) {
  identifierLists_.push_back(list);
  return static_cast<std::int32_t>(identifierLists_.size()) - 1;
}

std::int32_t Program::threadDefIndexOf(std::int32_t slot) const {
  if (slot < 0 || slot >= MAX_THREADS) return -1;
  return threads_[static_cast<std::size_t>(slot)]->threadDefinitionIndex();
}

// --- globals, constants and heap ----------------------------------------------------------

void Program::setUpGlobals(const std::vector<std::string>& globalSlotNames,
                           const std::vector<std::string>& declaredGlobalNames, bool keepExisting) {
  globalSlotNames_ = globalSlotNames;
  declaredGlobalNames_ = declaredGlobalNames;
  const std::size_t n = globalSlotNames_.size();
  if (keepExisting) {
    // Old entries are kept by position, not by name, so slots that already exist must keep their
    // places in the new list. Growing from 3 to 5 slots keeps entries 0 to 2 and sets 3 and 4 to
    // -1.
    globalEntries_.resize(n, -1);
    declaredGlobalEntries_.resize(n, -1);
  } else {
    globalEntries_.assign(n, -1);
    declaredGlobalEntries_.assign(n, -1);
  }
  for (const std::string& name : declaredGlobalNames_) {
    const std::int32_t slot = findGlobalSlot(name);
    // In this table -1 means not declared and 0 declared but without a value so far; defineGlobal
    // later stores the heap index. Testing for -1 keeps an index that survived from before, and a
    // declared name without a slot is skipped.
    if (slot >= 0 && declaredGlobalEntries_[static_cast<std::size_t>(slot)] == -1) {
      declaredGlobalEntries_[static_cast<std::size_t>(slot)] = 0;
    }
  }
}

std::int32_t Program::findGlobalSlot(const std::string& name) const {
  for (std::size_t i = 0; i < globalSlotNames_.size(); ++i) {
    if (globalSlotNames_[i] == name) return static_cast<std::int32_t>(i);
  }
  return -1;
}

void Program::defineGlobal(std::int32_t slot, const_ref_val value) {
  // Must be read before the push: with 12 entries on the heap the value goes to entry 12. Defining
  // a slot again points it to a new entry and leaves the old one on the heap. The slot is not
  // checked here, so the caller must pass one that setUpGlobals created.
  const std::int32_t e = heapEntryCount();
  globalEntries_[static_cast<std::size_t>(slot)] = e;
  if (declaredGlobalEntries_[static_cast<std::size_t>(slot)] != -1) {
    declaredGlobalEntries_[static_cast<std::size_t>(slot)] = e;
  }
  heap_.pushValue(value);
}

void Program::throwIndexOutOfRange() { throw rex::indexOutOfRangeException(); }

void Program::throwInvalidConstant() { throw rex::unknownRuntimeErrorException("Invalid const index value!"); }

bool Program::hasDeclaredGlobals() const {
  // A status other than 0 means the hand-over of the globals has moved on, so there is nothing
  // left to announce.
  if (status_.load() != 0) return false;
  for (const std::int32_t e : declaredGlobalEntries_) {
    // A declared global without a value holds 0 and counts too.
    if (e != -1) return true;
  }
  return false;
}

bool Program::setGlobalInt(const std::string& name, std::int32_t value) {
  const std::int32_t slot = findGlobalSlot(name);
  if (slot < 0) return false;
  const std::int32_t e = globalEntry(slot);
  // The name has a slot, but no value has been defined for it yet.
  if (e < 0 || e >= heapEntryCount()) return false;
  ref_val r = heap_.refAt(static_cast<std::uint32_t>(e));
  // An Int or a Float passes; any other kind raises the exception. The value is then overwritten
  // in its heap entry, so the slot's index does not change.
  if (r.kind != ValueKind::Number) throw std::runtime_error("std::get: wrong index for variant");
  writeInt(r.data, value);
  return true;
}

ref_val Program::heapRef(std::int32_t i) {
  if (i < 0 || i >= heapEntryCount()) throw rex::indexOutOfRangeException();
  return heap_.refAt(static_cast<std::uint32_t>(i));
}

ref_val Program::heapRefFromTop(std::int32_t depth) {
  const std::int32_t c = heapEntryCount();
  if (depth < 0 || depth >= c) throw rex::indexOutOfRangeException();
  // Depth 0 is the top entry: with 10 entries, depth 0 gives index 9 and depth 9 gives index 0.
  return heap_.refAt(static_cast<std::uint32_t>(c - depth - 1));
}

const_ref_val Program::heapAt(std::int32_t i) const {
  if (i > heapEntryCount()) throw rex::unknownRuntimeErrorException("idx value can not be greater than heap size!");
  if (i < 0) throw rex::indexOutOfRangeException();
  return heap_.at(static_cast<std::uint32_t>(i));
}

const_ref_val Program::heapAtFromTop(std::int32_t depth) const {
  const std::int32_t c = heapEntryCount();
  if (depth < 0 || depth >= c) throw rex::indexOutOfRangeException();
  return heap_.at(static_cast<std::uint32_t>(c - depth - 1));
}

void Program::popHeap(std::int32_t n) {
  // Negative counts take this branch as well; cast to unsigned, -1 would ask for 4294967295
  // entries.
  if (n <= 0) {
    heap_.pop();
  } else {
    heap_.pop(static_cast<std::uint32_t>(n));
  }
}

// --- threads -------------------------------------------------------------------------------

void Program::resetInterpreterEntry() {
  if (interpreterThread_ == nullptr) return;
  const std::int32_t d = interpreterThread_->threadDefinitionIndex();
  // Only the definition is changed, not the thread's own position. The range test covers a thread
  // that has no valid definition yet.
  if (d >= 0 && d < threadCount()) threadDefs_[static_cast<std::size_t>(d)]->codeStart = 0;
}

Thread* Program::allocateThread(Thread* parent) {
  for (auto& t : threads_) {
    if (t->getState() == THREAD_FREE) {
      // The slot is claimed before it is handed out, so the next call finds another one. A waiting
      // thread is not picked by selectThread; the scheduler runs it only once its state becomes
      // THREAD_RUNNING.
      t->setState(THREAD_WAITING);
      t->setParent(parent);
      return t.get();
    }
  }
  throw rex::addThreadToPoolException(MAX_THREADS - 1);
}

void Program::returnThreadToPool(Thread* thread) {
  if (thread == nullptr) throw std::runtime_error("returnThreadToPool thread is null pointer");
  // Resetting a thread that has not halted would wipe its state while it may still be scheduled or
  // waited for.
  if (thread->getState() != THREAD_HALT) throw std::runtime_error("returnThreadToPool thread not in THREAD_HALT state");
  thread->reset();
}

void Program::reserveInterpreterThread() {
  interpreterThread_ = threads_[1].get();
  // A second call before a run keeps the pending definition instead of replacing it.
  if (nextInterpreterDefinition_ == nullptr) nextInterpreterDefinition_ = new thread_def("Interpreter", 100, 0);
  // Room for the one definition that prepareRun appends. It spares that push an allocation only if
  // no other definition is added in between.
  threadDefs_.reserve(threadDefs_.size() + 1);
}

void Program::prepareRun() {
  // Sums up the refusals of the previous run before the new one starts counting.
  closeRefusedReports();
  // All threads are reset before any state is set, otherwise the reset would undo the states given
  // below.
  for (auto& t : threads_) t->reset();
  programThread_->setState(THREAD_RUNNING);
  if (interpreterThread_ != nullptr) {
    // A program starts on the runtime thread, which does not allocate: the
    // definition and the room for it were made when the thread was
    // reserved. A program run again appends another, as before.
    thread_def* definition = std::exchange(nextInterpreterDefinition_, nullptr);
    threadDefs_.push_back(definition != nullptr ? definition : new thread_def("Interpreter", 100, 0));
    // The definition just appended is the last one. Each run appends its own, so the indices of
    // earlier definitions do not shift.
    interpreterThread_->setThreadDefinitionIndex(threadCount() - 1);
    interpreterThread_->setState(THREAD_WAITING);
  }
  terminated_.store(false);
}

void Program::reserveStacks(bool onlyProgramThread) {
  heap_.reserveStorage();
  if (onlyProgramThread) {
    threads_[0]->getValueStack().reserveStorage();
  } else {
    for (auto& t : threads_) t->getValueStack().reserveStorage();
  }
}

std::pair<std::int32_t, std::int32_t> Program::getProgramPosition(const Thread* thread) const {
  if (thread == nullptr) {
    utility::log(utility::LOG_WARNING, "Program::%s: Failed to find program position. Thread is NULL.",
                 "getProgramPosition");
    return {-1, -1};
  }
  if (hidden_) return {-1, -1};
  return {labelIdOf(thread->currentLabel()), thread->currentLine()};
}

std::int32_t Program::labelIdOf(std::int32_t labelIndex) const {
  // Without a label table, or for an index outside it, the answer is -1, which getProgramPosition
  // passes on as the label id.
  if (labelIds_ == nullptr || labelIndex < 0 || static_cast<std::size_t>(labelIndex) >= labelIds_->size()) {
    return -1;
  }
  return (*labelIds_)[static_cast<std::size_t>(labelIndex)];
}

void Program::abortAsyncWork() {
  workerPool_->stopAll();
  eipEnvironment_->reset();
}

void Program::installXmlRpcInstances(std::unique_ptr<IXMLRPCInstanceRegistry> registry) {
  // The previous registry is destroyed here, so a reference obtained earlier from
  // xmlrpcInstances() must not be used afterwards.
  if (registry) xmlrpcInstances_ = std::move(registry);
}

void Program::installEipEnvironment(std::unique_ptr<IEIPProgramEnvironment> environment) {
  if (environment) eipEnvironment_ = std::move(environment);
}

// --- the scheduler --------------------------------------------------------------------------

Thread* Program::selectThread() const {
  Thread* best = nullptr;
  // Settled threads are free: never selected.
  const std::uint64_t candidates = plainThreads_ ? ALL_THREADS & ~settledThreads_ : ALL_THREADS;
  // Visits the set bits from the lowest up: ctz gives the slot, and m & (m - 1) clears that bit. A
  // mask of binary 10110 visits slots 1, 2 and 4.
  for (std::uint64_t m = candidates; m != 0; m &= m - 1u) {
    Thread* t = threads_[static_cast<std::size_t>(__builtin_ctzll(m))].get();
    if (t->getState() != THREAD_RUNNING) continue;
    if (best == nullptr) {
      best = t;
      continue;
    }
    const double r = t->getRemainingTime();
    const double b = best->getRemainingTime();
    // Equal time is decided by priority, compared as unsigned, so a negative priority ranks above
    // every non-negative one (-1 counts as 4294967295). On a full tie the lower slot stays, since
    // both comparisons are strict.
    if (r > b || (r == b && static_cast<std::uint32_t>(t->getPriority()) >
                                static_cast<std::uint32_t>(best->getPriority()))) {
      best = t;
    }
  }
  return best;
}

// Every thread's cycle start, in pool order, except for the settled ones,
// whose start would change nothing. A start may return ended children to
// the pool (and so unsettle them): the settled set is read again before
// each thread.
void Program::beginThreadCycles(double dt) {
  if (!plainThreads_) {
    for (auto& t : threads_) t->beginCycle(dt);
    return;
  }
  // Settled means that the fields already hold what a start with this very cycle time would set.
  // Another cycle time makes all of them stale, so every thread is visited again.
  if (dt != settledCycleTime_) {
    settledThreads_ = 0;
    settledCycleTime_ = dt;
  }
  std::uint64_t ahead = ALL_THREADS;
  for (std::uint64_t m = ahead & ~settledThreads_; m != 0; m = ahead & ~settledThreads_) {
    const unsigned i = static_cast<unsigned>(__builtin_ctzll(m));
    Thread& t = *threads_[i];
    t.beginCycle(dt);
    // Only a thread that is free after its start is settled. unsettleThread must clear the bit
    // before the thread is used again, or the scheduler would pass it by.
    if (t.getState() == THREAD_FREE) settledThreads_ |= std::uint64_t{1} << i;
    // Keeps only the slots above i: after slot 5, bits 6 and up remain, so a lower thread
    // unsettled meanwhile waits for the next cycle. The test against 64 avoids a shift by the full
    // word width, which is undefined.
    ahead = i + 1u < 64u ? ahead & (~std::uint64_t{0} << (i + 1u)) : 0;
  }
}

void Program::step(double dt, IRuntimeEnvironment* env) {
  // Counts every call, even when the mutex is missed; reportMaxSteps relies on this to recognise
  // consecutive cycles.
  ++stepCount_;
  // Runs before the lock is tried, so the threads begin their cycle whether or not the mutex is
  // obtained.
  beginThreadCycles(dt);
  utility::AutoTryLock lock(mutex_);
  // Threads still run when the mutex is missed; the flag is handed to each of them, and
  // lockMissed() shows it to others. A mutex that was obtained is held until step returns.
  const bool missed = !lock.ownsLock();
  lockMissed_.store(missed);
  lastStepInstructions_ = 0;
  // Termination is noticed between two slices, not within one. A thread can be picked several
  // times in a cycle, as long as it is still running.
  while (!terminated_.load()) {
    Thread* thread = selectThread();
    if (thread == nullptr) break;
    // Set on each thread as it is picked, so threads that do not run in this step are not told of
    // the request.
    if (abortRequested_.load()) thread->setBuiltinAbortMode(true);
    env->setCurrentThread(thread);
    const std::uint32_t before = thread->instructionsThisCycle();
    // An error ends the step with the instructions up to it counted.
    struct Count {
      std::uint64_t& total;
      const Thread& thread;
      std::uint32_t before;
      ~Count() {
        const std::uint32_t now = thread.instructionsThisCycle();
        // The destructor runs on return and on an exception alike. If the thread's counter was
        // reset meanwhile, now is below before, and the test keeps the unsigned difference from
        // wrapping to a huge number.
        if (now > before) total += now - before;
      }
    } count{lastStepInstructions_, *thread, before};
    if (typeid(*thread) == typeid(Thread)) {
      thread->runSlice(env, missed);
    } else {
      // Threads of another factory are driven through their own step.
      const double t0 = thread->getUsedTime();
      // Steps until the used time has moved, so the thread makes measurable progress before the
      // scheduler chooses again. Inside a critical section it goes on regardless, and leaving the
      // running state ends the loop in either case.
      do {
        thread->step(env, missed);
      } while (thread->getState() == THREAD_RUNNING &&
               (thread->getUsedTime() == t0 || thread->inCriticalSection()));
    }
    if (thread->getState() == THREAD_STEP_LIMIT && thread->stepLimitReport) reportMaxSteps(env, *thread);
  }
  // Reached only when the step ends without an exception; after an error the request stays set for
  // the next step.
  abortRequested_.store(false);
}

namespace {

// The thread names that step-limit messages carry. A message holds its text
// by pointer until a client sender has written it, and a secondary program
// is destroyed as soon as it has ended, often before that: the name is
// copied into one of these slots, which outlive every program. A slot is
// reused after SLOTS more reports, long after the queue has sent its
// message (the queue holds fewer).
struct ReportedNames {
  static constexpr std::size_t SLOTS = 1024;
  static constexpr std::size_t LENGTH = 128;
  std::array<std::array<char, LENGTH>, SLOTS> names{};
  std::atomic<std::size_t> next{0};

  const char* keep(const char* name) {
    // The counter only hands out slot numbers, so relaxed order is enough; it wraps, and report
    // 1024 uses slot 0 again.
    std::array<char, LENGTH>& slot = names[next.fetch_add(1, std::memory_order_relaxed) % SLOTS];
    std::strncpy(slot.data(), name, LENGTH - 1);
    // strncpy writes no terminator when the name fills the space; longer names are cut to 127
    // characters.
    slot[LENGTH - 1] = '\0';
    return slot.data();
  }
};

ReportedNames reportedNames;

}  // namespace

// A full queue stays full for a while: of its refusals in one run of the
// program only the first is logged; the others are counted and summed up in
// one line when the run is over (the next start, or the program's end).
void Program::noteRefusedReport(const char* text) {
  // This counter restarts with each run, while the next one keeps the total that
  // refusedStepReports() returns.
  ++refusedReportsThisRun_;
  ++refusedReports_;
  if (refusedReportsThisRun_ == 1) utility::log(utility::LOG_ERROR, "%s", text);
}

void Program::closeRefusedReports() {
  // The first refusal was already logged in full, so one alone needs no summary; 4 refusals give
  // "3 more".
  if (refusedReportsThisRun_ > 1) {
    utility::log(utility::LOG_ERROR, "%d more max steps used messages were not sent as the queue was full.",
                 refusedReportsThisRun_ - 1);
  }
  refusedReportsThisRun_ = 0;
}

void Program::reportMaxSteps(IRuntimeEnvironment* env, Thread& thread) {
  const std::int32_t now = stepCount_.load();
  // Counts limit hits in consecutive cycles: hits in cycles 10 to 15 raise the streak from 1 to 6,
  // and cycle 15 reports. After hits in 10 and 11, one in 14 sets the streak to 0, and the next
  // hit starts again at 1.
  if (thread.stepLimitStreak == 0) {
    thread.stepLimitStreak = 1;
  } else if (now - thread.stepLimitStepCount == 1) {
    ++thread.stepLimitStreak;
    if (thread.stepLimitStreak == 6) {
      // Turns off further reports for this thread, since step tests this flag before it calls
      // here.
      thread.stepLimitReport = false;
      // The thread that reached the limit (the scheduler's current one).
      Thread* current = &thread;
      // A secondary program's top-level code runs in slot 0 too, but it is
      // not the main program: it is named as the thread it is.
      const bool programThreadReports = current == programThread_ && !secondary_;
      IRuntimeMessageQueue* queue = env->getMessageQueue();
      bool sent = false;
      if (programThreadReports) {
        utility::log(utility::LOG_WARNING, "The Main Robot Program used a lot of time. ");
        const message::RobotDriverMessage m(errorcodes::THREAD_MAX_STEPS_EXCEEDED::MAIN_THREAD(),
                                            utility::getControllerTimeUs(), static_cast<std::int8_t>(-3), 2);
        // An environment without a queue is treated like a full one: the report counts as refused.
        sent = queue != nullptr && queue->push(m);
        if (!sent) noteRefusedReport("Cannot send max steps used message as queue is full.");
      } else {
        // A secondary program's own code is named by the program's name;
        // the message keeps a copy that outlives the program.
        const std::int32_t d = current->threadDefinitionIndex();
        // Stays empty when the thread is not the program thread and its definition index is out of
        // range.
        const char* name = "";
        if (current == programThread_) {
          name = name_.c_str();
        } else if (d >= 0 && d < threadCount()) {
          name = threadDefs_[static_cast<std::size_t>(d)]->name.c_str();
        }
        const char* threadName = reportedNames.keep(name);
        utility::log(utility::LOG_WARNING, "The thread %s used a lot of time.", threadName);
        const message::RobotDriverMessage m(errorcodes::THREAD_MAX_STEPS_EXCEEDED::THREAD_ID(threadName),
                                            utility::getControllerTimeUs(), static_cast<std::int8_t>(-3), 2);
        sent = queue != nullptr && queue->push(m);
        if (!sent) noteRefusedReport("Cannot send threads max steps used message as queue is full.");
      }
    }
  } else {
    thread.stepLimitStreak = 0;
  }
  // Stored on every path, since the next hit is compared with this cycle even when the streak was
  // just cleared.
  thread.stepLimitStepCount = now;
}

}  // namespace runtime
