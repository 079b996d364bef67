/*
 * Tests a Program from construction to destruction: its constants, globals and heap, its pool of
 * threads, the scheduling inside a cycle, and the reports about threads that reach the step limit.
 * Most tests emit a few opcodes, call prepareRun to reset the threads, and then call step once per
 * cycle with the cycle time and the fixture's environment. That environment records the
 * scheduler's choices in env.selected and the reports in env.queue, where the tests look for
 * results.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "errorcodes/ErrorCodes.h"
#include "exceptions/ScriptExceptions.h"
#include "utility/Log.h"
#include "vkcontrol/runtime/vm/tests/VmTestSupport.h"

namespace {

using runtime::Program;
using runtime::Thread;
using vmtest::ConstantValue;
using vmtest::ProgramFixture;

TEST(ProgramTest, FreshProgramHoldsItsPoolConstantsAndFirstDefinitions) {
  ProgramFixture f(vmtest::standardConstants({ConstantValue::ofInt(7)}));
  Program& p = *f.program;
  // Slot 0 belongs to the program thread, which leaves slots 1 to 50 for threads the program
  // creates.
  EXPECT_EQ(p.getThreads().size(), 51u);
  EXPECT_EQ(p.maxThreads(), 51);
  EXPECT_EQ(p.programThread(), p.getThreads()[0]);
  EXPECT_EQ(p.getThreads()[50]->id(), 50);
  EXPECT_EQ(p.interpreterThread(), nullptr);
  EXPECT_EQ(p.threadCount(), 1);
  EXPECT_EQ(p.getIdentifiers().text(0), "");
  EXPECT_EQ(p.constantEntries(), (std::vector<std::int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(runtime::streamForm(p.constantRef(0)), "False");
  EXPECT_EQ(runtime::streamForm(p.constantRef(1)), "True");
  EXPECT_EQ(runtime::getValueType(p.constantRef(2)), runtime::RUNTIME_VARIABLE_TYPE_NONE);
  // The constants form the bottom of the program heap, so heap entry 3 and constant 3 are the same
  // value. Four constants make 3 the last valid index, and index 4 raises a script error.
  EXPECT_EQ(runtime::streamForm(p.heapAt(3)), "7");
  EXPECT_STREQ(vmtest::scriptError([&] { p.constantRef(4); }).what(), "Unknown error: Invalid const index value!");
  EXPECT_STREQ(vmtest::scriptError([&] { p.heapAt(5); }).what(),
               "Unknown error: idx value can not be greater than heap size!");
  EXPECT_EQ(p.threadDefIndexOf(51), -1);
  EXPECT_EQ(p.threadDefIndexOf(-1), -1);
  EXPECT_EQ(p.threadDefIndexOf(0), 0);
}

TEST(ProgramTest, InternedTextsKeepTheirIndexAcrossBlocks) {
  ProgramFixture f;
  Program& p = *f.program;
  // The empty text already holds index 0, so the hundred new texts get 1 to 100. Interning a known
  // text again returns its old index.
  EXPECT_EQ(p.internString(""), 0u);
  for (int i = 1; i <= 100; ++i) EXPECT_EQ(p.internString("t" + std::to_string(i)), static_cast<std::uint32_t>(i));
  EXPECT_EQ(p.internString("t100"), 100u);
  EXPECT_EQ(p.getIdentifiers().text(100), "t100");
  EXPECT_EQ(p.internString("t5"), 5u);
}

TEST(ProgramTest, OnlyTheExactNameMakesAProgramHidden) {
  const std::map<std::string, bool> cases = {{"inkognito", true}, {"Inkognito", false}, {"inkognitoo", false}, {"", false}};
  for (const auto& [name, hidden] : cases) {
    ProgramFixture f;
    f.program->setDefinitionName(name);
    EXPECT_EQ(f.program->isHidden(), hidden) << name;
    EXPECT_EQ(f.program->getName(), name);
  }
}

TEST(ProgramTest, GlobalsConstantsAndHeapAccess) {
  ProgramFixture f(vmtest::standardConstants({ConstantValue::ofInt(5)}));
  Program& p = *f.program;
  // The second list names the declared globals. "x" is not among the program's globals and leaves
  // no trace, while "c" gets 0 in the declared entries, meaning declared but without a value; -1
  // marks a global that is not declared.
  p.setUpGlobals({"a", "b", "c"}, {"c", "x"}, false);
  EXPECT_EQ(p.getGlobalEntries(), (std::vector<std::int32_t>{-1, -1, -1}));
  EXPECT_EQ(p.getDeclaredGlobalEntries(), (std::vector<std::int32_t>{-1, -1, 0}));
  EXPECT_TRUE(p.hasDeclaredGlobals());
  p.defineGlobal(2, p.constantRef(3));
  // Heap entries 0 to 3 hold the constants, so the first global to be defined lands at 4.
  EXPECT_EQ(p.globalEntry(2), 4);
  EXPECT_EQ(p.getDeclaredGlobalEntries()[2], 4);
  EXPECT_TRUE(p.setGlobalInt("c", 11));
  EXPECT_EQ(runtime::streamForm(p.globalRef(2)), "11");
  // Setting by name needs a global that already has a value; an unset or unknown name returns
  // false and does not throw, unlike globalRef below.
  EXPECT_FALSE(p.setGlobalInt("a", 1));  // no value yet
  EXPECT_FALSE(p.setGlobalInt("zz", 1));
  EXPECT_THROW(p.globalRef(0), runtime_exception::indexOutOfRangeException);
  // With true as the last argument the value of "c" survives the new set-up: it keeps heap entry
  // 4, while a, b and the new d are unset.
  p.setUpGlobals({"a", "b", "c", "d"}, {"c"}, true);
  EXPECT_EQ(p.getGlobalEntries(), (std::vector<std::int32_t>{-1, -1, 4, -1}));
  // Returns the status before the exchange, so this call yields 0 and markEnded then yields the 1
  // stored here.
  EXPECT_EQ(p.exchangeStatus(1), 0);
  EXPECT_FALSE(p.hasDeclaredGlobals());
  EXPECT_EQ(p.markEnded(), 1);
  EXPECT_TRUE(p.isEnded());

  const std::int32_t before = p.heapEntryCount();
  p.pushHeap(p.constantRef(0));
  p.pushHeap(p.constantRef(1));
  EXPECT_EQ(runtime::streamForm(p.heapAtFromTop(0)), "True");
  // After two pushes the valid offsets from the top run from 0 to before + 1, so this one lies
  // just past the bottom entry.
  EXPECT_THROW(p.heapRefFromTop(before + 2), runtime_exception::indexOutOfRangeException);
  p.popHeap(0);  // pops exactly one
  EXPECT_EQ(p.heapEntryCount(), before + 1);
  // An argument of 1 also removes a single entry, which brings the count back to where it was.
  p.popHeap(1);
  EXPECT_EQ(p.heapEntryCount(), before);
}

TEST(ProgramTest, ThreadPoolAllocationAndReturn) {
  ProgramFixture f;
  Program& p = *f.program;
  p.prepareRun();
  std::vector<Thread*> taken;
  // Free slots are handed out from the lowest up, so the ids run from 1 to 50. The next request
  // then fails, as slot 0 is never handed out here.
  for (int i = 1; i <= 50; ++i) {
    Thread* t = p.allocateThread(p.programThread());
    EXPECT_EQ(t->id(), i);
    EXPECT_EQ(t->getState(), runtime::THREAD_WAITING);
    EXPECT_EQ(t->parent(), p.programThread());
    taken.push_back(t);
  }
  const runtime::RuntimeException full = vmtest::scriptError([&] { p.allocateThread(nullptr); });
  EXPECT_STREQ(full.what(), "Cannot create thread: All 50 allowed threads are used by the program");
  try {
    // The thread is still waiting. It has to reach THREAD_HALT before the pool takes it back, and
    // a null pointer is refused with an error of its own.
    p.returnThreadToPool(taken[0]);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "returnThreadToPool thread not in THREAD_HALT state");
  }
  try {
    p.returnThreadToPool(nullptr);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "returnThreadToPool thread is null pointer");
  }
  taken[0]->setState(runtime::THREAD_HALT);
  p.returnThreadToPool(taken[0]);
  EXPECT_EQ(taken[0]->getState(), runtime::THREAD_FREE);
  // This is the one free slot in a full pool, so the same thread comes back.
  EXPECT_EQ(p.allocateThread(nullptr), taken[0]);
}

// The cycle start passes by free threads whose start would change nothing;
// whatever leaves them in another state is seen at the next start, so a
// thread taken from the pool always carries the current cycle's start.
TEST(ProgramTest, FreePoolThreadsCarryTheLatestCycleStart) {
  ProgramFixture f;
  Program& p = *f.program;
  p.setUpGlobals({}, {}, false);
  // The jump targets itself, so the program thread uses up its steps in each cycle and the other
  // slots stay free.
  f.emit(runtime::JUMP_ABSOLUTE, 0);
  p.prepareRun();
  const auto expectFresh = [](const Thread& t, double cycle) {
    EXPECT_EQ(t.getRemainingTime(), cycle) << t.id();
    EXPECT_EQ(t.getUsedTime(), 0.0) << t.id();
    EXPECT_EQ(t.instructionsThisCycle(), 0u) << t.id();
    EXPECT_EQ(t.threadStartsThisCycle(), 0u) << t.id();
  };
  for (int cycle = 0; cycle < 3; ++cycle) p.step(0.002, &f.env);
  Thread* taken = p.allocateThread(p.programThread());
  expectFresh(*taken, 0.002);
  // Back in the pool in the middle of a cycle: a reset thread until the
  // next start.
  taken->setState(runtime::THREAD_HALT);
  p.returnThreadToPool(taken);
  // The return clears the remaining time. The thread gets the cycle's 0.002 again at the next
  // start, not at the moment it is returned.
  EXPECT_EQ(taken->getRemainingTime(), 0.0);
  p.step(0.002, &f.env);
  expectFresh(*taken, 0.002);
  // Another cycle time reaches every free thread.
  p.step(0.004, &f.env);
  for (Thread* t : p.getThreads()) {
    if (t->getState() == runtime::THREAD_FREE) expectFresh(*t, 0.004);
  }
  // A free thread charged steps and set to run is started by the next
  // cycle, its count from zero: it runs the loop to the step limit.
  Thread* other = p.getThreads()[7];
  other->addInstructions(10);
  other->setState(runtime::THREAD_YIELDED);
  p.step(0.004, &f.env);
  EXPECT_EQ(other->getState(), runtime::THREAD_STEP_LIMIT);
  // A count of 2501, not 2511, shows that the ten steps charged beforehand were cleared when the
  // cycle started.
  EXPECT_EQ(other->instructionsThisCycle(), 2501u);
}

TEST(ProgramTest, PrepareRunAppendsAnInterpreterDefinitionEachTime) {
  ProgramFixture f;
  Program& p = *f.program;
  p.reserveInterpreterThread();
  ASSERT_EQ(p.interpreterThread(), p.getThreads()[1]);
  p.prepareRun();
  p.prepareRun();
  // A fresh program has one definition, and each prepareRun adds another without removing the
  // last, so two runs give three. The interpreter thread then points to the newest, index 2.
  EXPECT_EQ(p.threadCount(), 3);
  EXPECT_EQ(p.threadDef(2)->name, "Interpreter");
  EXPECT_EQ(p.threadDef(2)->symbolCount, 100);
  EXPECT_EQ(p.interpreterThread()->threadDefinitionIndex(), 2);
  EXPECT_EQ(p.interpreterThread()->getState(), runtime::THREAD_WAITING);
  EXPECT_EQ(p.programThread()->getState(), runtime::THREAD_RUNNING);
  EXPECT_FALSE(p.isTerminated());
}

// A thread whose remaining time and priority the test chooses; each step
// ends its cycle.
class FakeThread : public Thread {
 public:
  using Thread::Thread;
  // Nothing in this class reduces the value, so the order of selection depends on the numbers the
  // test sets. A step takes the thread out of the cycle through its state instead.
  double getRemainingTime() const override { return remaining; }
  std::int32_t getPriority() const override { return priority; }
  void step(runtime::IRuntimeEnvironment*, bool lockMissed) override {
    // Keeps one flag per step, in order, so a test can compare the whole sequence.
    missed.push_back(lockMissed);
    setState(runtime::THREAD_YIELDED);
  }
  double remaining = 0.0;
  std::int32_t priority = 50;
  std::vector<bool> missed;
};

struct FakeThreadProgram : ProgramFixture {
  FakeThreadProgram()
      : ProgramFixture(vmtest::standardConstants(),
                       [](Program* p, configuration::IConfigConf* c, std::int32_t slot, std::uint32_t bytes, bool defer) {
                         // Fills each slot of the pool with a FakeThread. The unchecked cast in
                         // fake relies on this.
                         return std::make_unique<FakeThread>(p, c, slot, bytes, defer);
                       }) {}
  FakeThread& fake(int slot) { return static_cast<FakeThread&>(*program->getThreads()[static_cast<std::size_t>(slot)]); }
};

TEST(ProgramTest, SchedulerPicksMostRemainingTimeThenHigherPriorityThenLowerSlot) {
  struct Case {
    std::vector<std::tuple<int, double, std::int32_t>> threads;  // slot, remaining, priority
    std::vector<std::int32_t> order;
  };
  const std::vector<Case> cases = {
      {{{3, 0.002, 50}, {5, 0.004, 50}, {7, 0.001, 50}}, {5, 3, 7}},
      {{{3, 0.004, 50}, {5, 0.004, 60}}, {5, 3}},
      {{{9, 0.001, 50}, {4, 0.001, 50}, {6, 0.001, 50}}, {4, 6, 9}},
      {{{2, 0.003, 60}, {8, 0.003, -1}}, {8, 2}},  // priorities compare as unsigned
  };
  for (const Case& c : cases) {
    FakeThreadProgram f;
    f.program->prepareRun();
    // prepareRun left the program thread running. Freeing it keeps slot 0 out of the expected
    // order.
    f.fake(0).setState(runtime::THREAD_FREE);
    for (const auto& [slot, remaining, priority] : c.threads) {
      // Set after prepareRun, which resets the threads and would undo these states.
      f.fake(slot).setState(runtime::THREAD_RUNNING);
      f.fake(slot).remaining = remaining;
      f.fake(slot).priority = priority;
    }
    f.program->step(0.002, &f.env);
    // In the first case slot 5 has 0.004 left and goes first, then slot 3 with 0.002, then slot 7
    // with 0.001. With equal times priority 60 goes before 50, and with equal priorities the lower
    // slot goes first, whatever order the slots were set up in.
    EXPECT_EQ(f.env.selected, c.order);
    EXPECT_EQ(f.program->stepCount(), 1);
  }
}

TEST(ProgramTest, MissedLockIsPassedToEveryThreadStep) {
  FakeThreadProgram f;
  f.program->prepareRun();
  f.fake(0).remaining = 1.0;
  {
    utility::AutoLock held(f.program->getMutex());
    // The step returns although the lock is taken, so it does not wait for it: it notes the miss,
    // passes it on to the threads and runs the cycle anyway.
    f.program->step(0.002, &f.env);
    EXPECT_TRUE(f.program->lockMissed());
  }
  f.program->step(0.002, &f.env);
  EXPECT_FALSE(f.program->lockMissed());
  EXPECT_EQ(f.fake(0).missed, (std::vector<bool>{true, false}));
}

// A program thread that loops forever: the step limit every cycle.
struct RunawayProgram : ProgramFixture {
  RunawayProgram() {
    program->setUpGlobals({}, {}, false);
    // Address 0 is this instruction itself, so the thread never leaves it.
    emit(runtime::JUMP_ABSOLUTE, 0);
    program->prepareRun();
  }
  std::size_t reports() const { return env.queue.messages.size(); }
};

TEST(ProgramTest, StepLimitIsReportedOnceOnTheSixthConsecutiveCycle) {
  RunawayProgram f;
  for (int cycle = 1; cycle <= 5; ++cycle) {
    f.program->step(0.002, &f.env);
    EXPECT_EQ(f.main().getState(), runtime::THREAD_STEP_LIMIT);
    EXPECT_EQ(f.main().instructionsThisCycle(), 2501u);
    EXPECT_EQ(f.reports(), 0u) << cycle;
  }
  f.program->step(0.002, &f.env);
  ASSERT_EQ(f.reports(), 1u);
  // The main program's own thread is reported with sub code 0. Reports that carry a name, of
  // another thread or of a secondary program, use sub code 1 in the tests below.
  const message::RobotDriverMessage& m = f.env.queue.messages[0];
  EXPECT_EQ(m.getCode(), 218u);
  EXPECT_EQ(m.getSubCode(), 0u);
  EXPECT_EQ(m.getReportLevel(), 2);
  EXPECT_EQ(m.getFields().source, -3);
  for (int cycle = 0; cycle < 20; ++cycle) f.program->step(0.002, &f.env);
  EXPECT_EQ(f.reports(), 1u);  // once per reset
  // A new run arms the report again, and it takes another six cycles at the limit before the
  // second message appears.
  f.program->prepareRun();
  for (int cycle = 0; cycle < 6; ++cycle) f.program->step(0.002, &f.env);
  EXPECT_EQ(f.reports(), 2u);
}

TEST(ProgramTest, ACycleWithoutTheLimitRestartsTheCount) {
  RunawayProgram f;
  // Five cycles at the limit leave the count one short of a report.
  for (int cycle = 0; cycle < 5; ++cycle) f.program->step(0.002, &f.env);
  {
    utility::AutoLock held(f.program->getMutex());
    f.program->step(0.002, &f.env);  // held: no limit this cycle
    EXPECT_EQ(f.main().getState(), runtime::THREAD_HELD);
  }
  // The next hit clears the count, so seven more are needed.
  for (int cycle = 0; cycle < 6; ++cycle) f.program->step(0.002, &f.env);
  EXPECT_EQ(f.reports(), 0u);
  f.program->step(0.002, &f.env);
  EXPECT_EQ(f.reports(), 1u);
}

TEST(ProgramTest, StepLimitOfAnotherThreadNamesItsDefinition) {
  ProgramFixture f;
  // Thread body at 2 loops forever; the program thread starts it and waits
  // in a loop of its own that takes time through a builtin.
  auto* body = new runtime::thread_def("conveyor", 0, 0);
  // The program's own definition has index 0, so this one becomes index 1, the operand of
  // THREAD_CREATE below.
  f.program->addThread(body);
  // Jumps over the thread body at 2 and 3 to THREAD_CREATE at 4. Without it the program thread
  // would itself get stuck in the body's loop.
  f.emit(runtime::JUMP_ABSOLUTE, 4);
  body->codeStart = f.emit(runtime::JUMP_ABSOLUTE, 2);
  f.emit(runtime::THREAD_CREATE, 1);
  f.emit(runtime::THREAD_RUN);
  f.emit(runtime::POP, 1);
  const std::int32_t wait = f.program->addBuiltin(new vmtest::TimedBuiltin({-1.0}, false));
  const std::int32_t loop = f.emit(runtime::MAKE_BUILTIN_FUNCTION, wait);
  f.emit(runtime::PUSH_LINK_FRAME, 0);
  f.emit(runtime::CALL_FUNCTION, 0, 0);
  f.emit(runtime::RETURN);
  f.emit(runtime::POP, 1);
  f.emit(runtime::JUMP_ABSOLUTE, loop);
  f.program->prepareRun();
  f.env.queue.full = false;
  for (int cycle = 0; cycle < 8; ++cycle) f.program->step(0.002, &f.env);
  // Eight cycles exceed the six that a report needs, yet one message arrives. It comes from the
  // conveyor thread, as the program thread's report would carry sub code 0.
  ASSERT_EQ(f.env.queue.messages.size(), 1u);
  const message::RobotDriverMessage& m = f.env.queue.messages[0];
  EXPECT_EQ(m.getCode(), 218u);
  EXPECT_EQ(m.getSubCode(), 1u);
  EXPECT_STREQ(m.getArgumentText(), "conveyor");
}

TEST(ProgramTest, StepLimitOfASecondaryProgramNamesTheProgram) {
  // A secondary program's top-level code runs in the program thread too;
  // its report names the secondary program, not the main one.
  vmtest::ProgramFixture f;
  // Built directly, with the last argument marking it as secondary. It borrows the fixture's
  // string and label tables, so the fixture is declared first and outlives it.
  runtime::Program secondary(nullptr, vmtest::standardConstants(), &f.strings, &f.labelIds, &f.labelNames, true);
  secondary.setDefinitionName("endless_helper");
  secondary.setUpGlobals({}, {}, false);
  secondary.code().emit(runtime::ScriptPosition{100, 7, 0}, runtime::JUMP_ABSOLUTE, 0);
  secondary.reserveStacks(true);
  secondary.prepareRun();
  for (int cycle = 0; cycle < 6; ++cycle) secondary.step(0.002, &f.env);
  ASSERT_EQ(f.env.queue.messages.size(), 1u);
  const message::RobotDriverMessage& m = f.env.queue.messages[0];
  EXPECT_EQ(m.getCode(), 218u);
  EXPECT_EQ(m.getSubCode(), 1u);
  EXPECT_STREQ(m.getArgumentText(), "endless_helper");
}

// The report waits in the queue for a client sender; the secondary program
// is destroyed as soon as it has ended, and the message still names it.
TEST(ProgramTest, AStepLimitReportNamesASecondaryProgramAfterItIsGone) {
  vmtest::ProgramFixture f;
  // Long enough that the string keeps its characters in a separate allocation, which is freed
  // together with the program.
  const std::string name = "endless_helper_with_a_name_longer_than_a_short_string";
  auto secondary = std::make_unique<runtime::Program>(nullptr, vmtest::standardConstants(), &f.strings, &f.labelIds,
                                                      &f.labelNames, true);
  secondary->setDefinitionName(name);
  secondary->setUpGlobals({}, {}, false);
  secondary->code().emit(runtime::ScriptPosition{100, 7, 0}, runtime::JUMP_ABSOLUTE, 0);
  secondary->reserveStacks(true);
  secondary->prepareRun();
  for (int cycle = 0; cycle < 6; ++cycle) secondary->step(0.002, &f.env);
  secondary.reset();
  // The freed memory is reused before the message is sent.
  std::vector<std::string> others(64, std::string(name.size(), 'x'));
  ASSERT_EQ(f.env.queue.messages.size(), 1u);
  EXPECT_STREQ(f.env.queue.messages[0].getArgumentText(), name.c_str());
}

TEST(ProgramTest, FullQueueStillClearsTheReportFlag) {
  RunawayProgram f;
  f.env.queue.full = true;
  for (int cycle = 0; cycle < 6; ++cycle) f.program->step(0.002, &f.env);
  // The refused report counts as dealt with: the flag is cleared, and ten more cycles at the limit
  // with room in the queue do not bring it back in this run.
  EXPECT_FALSE(f.main().stepLimitReport);
  f.env.queue.full = false;
  for (int cycle = 0; cycle < 10; ++cycle) f.program->step(0.002, &f.env);
  EXPECT_EQ(f.reports(), 0u);
}

TEST(ProgramTest, AFullQueueIsLoggedOncePerRunAndTheRestCounted) {
  // Three threads that never yield: each reports its step limit once per run.
  ProgramFixture f;
  auto* body = new runtime::thread_def("spinner", 0, 0);
  f.program->addThread(body);
  f.emit(runtime::JUMP_ABSOLUTE, 4);
  body->codeStart = f.emit(runtime::JUMP_ABSOLUTE, 2);
  // Starts two spinners from the same definition. Together with the program thread, which ends in
  // its own loop, three threads reach the limit in each run.
  for (int k = 0; k < 2; ++k) {
    f.emit(runtime::THREAD_CREATE, 1);
    f.emit(runtime::THREAD_RUN);
    f.emit(runtime::POP, 1);
  }
  const std::int32_t self = f.program->code().size();
  f.emit(runtime::JUMP_ABSOLUTE, self);
  f.env.queue.full = true;
  utility::LogCapture log;
  for (int run = 0; run < 2; ++run) {
    f.program->prepareRun();
    for (int cycle = 0; cycle < 10; ++cycle) f.program->step(0.002, &f.env);
  }
  f.program->prepareRun();
  // Three refusals in each of two runs. In each run the first is logged in full and the other two
  // appear as a count, hence "2 more". The third prepareRun comes before the checks, so both runs
  // are over by then.
  EXPECT_EQ(f.program->refusedStepReports(), 6);
  // Both texts end the same way: one of them per run.
  EXPECT_EQ(log.count("max steps used message as queue is full."), 2u);
  EXPECT_EQ(log.count("2 more max steps used messages were not sent as the queue was full."), 2u);
}

TEST(ProgramTest, DestructionStopsTheWorkerPoolFirst) {
  int shutdowns = 0;
  bool threadsAliveAtShutdown = false;
  // Its shutdown looks at the program that owns it, which works only while the threads still
  // exist. That makes the order of destruction visible to the test.
  struct Pool : runtime::TaskSlotPool {
    Program* program = nullptr;
    int* shutdowns = nullptr;
    bool* alive = nullptr;
    void shutdown() override {
      ++*shutdowns;
      *alive = program->getThreads().size() == 51 && program->programThread() != nullptr;
    }
  };
  {
    // Declared before the program, so it is destroyed after it. The inner block ends the program's
    // life before the results are checked.
    runtime::ConstantStringTable strings;
    Program p(nullptr, vmtest::standardConstants(), &strings, nullptr, nullptr, false, Program::THREAD_STACK_BYTES,
              Program::HEAP_BYTES, Program::defaultThreadFactory(), [&](Program* program, bool) {
                auto pool = std::make_unique<Pool>();
                pool->program = program;
                pool->shutdowns = &shutdowns;
                pool->alive = &threadsAliveAtShutdown;
                return pool;
              });
    p.abortAsyncWork();
    // Aborting the asynchronous work asks the pool to stop its tasks but does not shut it down:
    // the single shutdown counted below comes from the destructor.
    EXPECT_EQ(static_cast<runtime::TaskSlotPool&>(p.getWorkerPool()).stopAllCalls.load(), 1);
  }
  EXPECT_EQ(shutdowns, 1);
  EXPECT_TRUE(threadsAliveAtShutdown);
}

}  // namespace
