// Method calls on XMLRPC and EIP instance values through the dispatcher:
// the layout the method's task function finds, a result in the first step,
// the executor's abort flag, malformed frames, a task stack too small for
// the arguments, and a failure raised on every step until the cancel.

#include "vkcontrol/runtime/vm/TaskFunctionDispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "exceptions/ScriptExceptions.h"
#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"
#include "vkcontrol/runtime/vm/ScriptServices.h"
#include "vkcontrol/runtime/vm/TextTables.h"
#include "vkcontrol/runtime/vm/ValuePrinting.h"
#include "vkcontrol/runtime/vm/tests/WorkerPoolTestSupport.h"

namespace {

using runtime::Task;
using runtime::WorkerThreadPool;
namespace rex = runtime_exception;

// A pool whose wake returns only once the woken worker has finished the
// slot: the method ends between the hand-over and the dispatcher's second
// look.
class FinishingPool : public WorkerThreadPool {
 public:
  using WorkerThreadPool::WorkerThreadPool;
  void notifyRealTimeWorkers() override {
    WorkerThreadPool::notifyRealTimeWorkers();
    const std::int32_t slot = waitForSlot.load();
    if (slot < 0) return;
    vktest::waitFor([&] {
      const std::int32_t s = getTask(slot).status();
      return s == runtime::TaskDone || s == runtime::TaskFailed;
    });
  }
  std::atomic<std::int32_t> waitForSlot{-1};
};

runtime::Program::WorkerPoolFactory finishingPool() {
  return [](runtime::Program* program, bool defer) -> std::unique_ptr<runtime::IWorkerPool> {
    return std::make_unique<FinishingPool>(*program, defer);
  };
}

class Executor : public runtime::IMethodExecutor {
 public:
  Executor(runtime::TaskFunction f, runtime::AbortFlag a) : function(f), flag(std::move(a)) {}
  runtime::TaskFunction taskFunction() const override { return function; }
  runtime::AbortFlag abortFlag(runtime::const_ref_val) const override { return flag; }
  runtime::TaskFunction function;
  runtime::AbortFlag flag;
};

class Registry : public runtime::IXMLRPCInstanceRegistry {
 public:
  bool hasInstance(std::int32_t) const override { return true; }
  void clear() override {}
  std::size_t size() const override { return 1; }
  const runtime::IMethodExecutor* methodExecutor() const override { return executor; }
  const runtime::IMethodExecutor* executor = nullptr;
};

class EipEnvironment : public runtime::IEIPProgramEnvironment {
 public:
  void reset() override {}
  const runtime::IMethodExecutor* methodExecutor() const override { return executor; }
  const runtime::IMethodExecutor* executor = nullptr;
};

// Pops the layout as a method executor does and answers it as text:
// "<kind> a.b(1,2,3)".
bool describeCall(runtime::ValueStack& s, runtime::Program& program) {
  const runtime::ValueKind kind = s.fromTop(0).kind;
  s.pop();
  const std::int32_t w = s.popInt();
  std::string text = kind == runtime::ValueKind::XmlRpcInstance ? "xmlrpc " : "eip ";
  for (std::int32_t j = 0; j < w; ++j) {
    if (j > 0) text += ".";
    text += program.getIdentifiers().text(static_cast<std::uint32_t>(s.popInt()));
  }
  const std::int32_t n = s.popInt();
  text += "(";
  for (std::int32_t i = 0; i < n; ++i) {
    if (i > 0) text += ",";
    text += runtime::streamForm(s.fromTop(0));
    s.pop();
  }
  text += ")";
  s.pushString(text + " left " + std::to_string(s.size()));
  return true;
}

bool failWithScriptError(runtime::ValueStack&, runtime::Program&) { throw rex::indexOutOfRangeException(); }

enum class Target { XmlRpc, Eip, Int };

struct CallProgram : pooltest::PoolProgram {
  explicit CallProgram(runtime::Program::WorkerPoolFactory factory = runtime::WorkerThreadPool::factory())
      : PoolProgram(false, std::move(factory)) {
    auto r = std::make_unique<Registry>();
    registry = r.get();
    program.installXmlRpcInstances(std::move(r));
    auto e = std::make_unique<EipEnvironment>();
    eip = e.get();
    program.installEipEnvironment(std::move(e));
  }

  // The frame of target.m1.m2...(args) on the thread's stack: the instance
  // value (what the pointer points at), the names, the pointer, the
  // builtin and the link frame (stand-ins), the arguments and their count.
  // Without setNames the pointer's name count stays unset (-1).
  void pushCall(runtime::Thread& t, Target target, const std::vector<std::string>& methodNames,
                const std::vector<std::int32_t>& arguments, bool pointer = true, bool setNames = true) {
    runtime::ValueStack& s = t.getValueStack();
    runtime::word_t words[2] = {0, 0};
    if (target == Target::XmlRpc) {
      runtime::writeXmlRpcInstance(words, registry, 7);
      s.pushBytes(words, runtime::RUNTIME_VARIABLE_TYPE_XMLRPC_INSTANCE, sizeof words);
    } else if (target == Target::Eip) {
      runtime::writeEipInstance(words, 0xC0FFEEu, 0);
      s.pushBytes(words, runtime::RUNTIME_VARIABLE_TYPE_ETHERNET_IP_INSTANCE, sizeof words);
    } else {
      s.pushInt(99);
    }
    const std::uint32_t at = s.size() - 1;
    for (const std::string& name : methodNames) s.pushInt(static_cast<std::int32_t>(program.internString(name)));
    if (pointer) {
      s.pushValuePointer(s.refAt(at));
      runtime::pointer_val::of(s.refFromTop(0))
          .setElement(setNames ? static_cast<std::int32_t>(methodNames.size()) : runtime::pointer_val::WHOLE_VALUE);
    } else {
      s.pushInt(0);
    }
    s.pushInt(0);  // the dispatch builtin
    s.pushInt(0);  // the link frame
    for (std::int32_t a : arguments) s.pushInt(a);
    s.pushInt(static_cast<std::int32_t>(arguments.size()));
  }

  Registry* registry = nullptr;
  EipEnvironment* eip = nullptr;
};

TEST(TaskFunctionDispatcherTest, AMethodThatEndsAtOnceGivesItsResultInTheFirstStep) {
  CallProgram p(finishingPool());
  auto flag = std::make_shared<std::int32_t>(0);
  Executor xmlrpc(&describeCall, flag);
  Executor eip(&describeCall, nullptr);
  p.registry->executor = &xmlrpc;
  p.eip->executor = &eip;
  auto& pool = static_cast<FinishingPool&>(p.pool());
  runtime::Thread& t = p.thread(3);
  pool.waitForSlot = 3;
  const struct {
    Target target;
    std::vector<std::string> names;
    std::vector<std::int32_t> arguments;
    const char* result;
  } cases[] = {
      {Target::XmlRpc, {"system", "listMethods"}, {1, 2, 3}, "xmlrpc system.listMethods(1,2,3) left 0"},
      {Target::XmlRpc, {"ping"}, {}, "xmlrpc ping() left 0"},
      {Target::Eip, {"read"}, {5}, "eip read(5) left 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    runtime::ValueStack& s = t.getValueStack();
    s.pop(s.size());
    p.pushCall(t, c.target, c.names, c.arguments);
    const std::uint32_t before = s.size();
    runtime::TaskFunctionDispatcher dispatcher;
    ASSERT_TRUE(dispatcher.dispatch(t));
    // The count and the arguments went; the result came; the pointer, the
    // names and the two entries above the pointer stay.
    EXPECT_EQ(s.size(), before - static_cast<std::uint32_t>(c.arguments.size()) - 1 + 1);
    EXPECT_EQ(runtime::streamForm(s.fromTop(0)), c.result);
    EXPECT_EQ(s.fromTop(3).kind, runtime::ValueKind::ValuePointer);
    Task& task = pool.getTask(3);
    EXPECT_EQ(task.status(), runtime::AwaitingTask);
    EXPECT_EQ(task.getStack()->size(), 0u);
    // The XML-RPC call shares the executor's flag as its abort flag.
    EXPECT_EQ(task.getAbortFlag(), c.target == Target::XmlRpc ? flag : nullptr);
  }
}

TEST(TaskFunctionDispatcherTest, WithoutTheFinishingWakeTheCallIsPolledToItsEnd) {
  CallProgram p;
  Executor xmlrpc(&describeCall, nullptr);
  p.registry->executor = &xmlrpc;
  runtime::Thread& t = p.thread(5);
  p.pushCall(t, Target::XmlRpc, {"a", "b"}, {4});
  runtime::TaskFunctionDispatcher dispatcher;
  ASSERT_TRUE(vktest::waitFor([&] { return dispatcher.dispatch(t); }));
  EXPECT_EQ(runtime::streamForm(t.getValueStack().fromTop(0)), "xmlrpc a.b(4) left 0");
}

TEST(TaskFunctionDispatcherTest, MalformedFramesAreRefusedAndLeaveEverythingAsItWas) {
  CallProgram p;
  Executor xmlrpc(&describeCall, nullptr);
  const struct {
    const char* name;
    Target target;
    bool pointer;
    bool setNames;
    bool withExecutor;
    const char* text;
  } cases[] = {
      {"no pointer", Target::XmlRpc, false, true, true, "TaskDispatcher::doDispatch(): Object is not a pointer value."},
      {"names not set", Target::XmlRpc, true, false, true, "TaskDispatcher::doDispatch(): Method names not set."},
      {"not an instance", Target::Int, true, true, true,
       "TaskDispatcher::doDispatch(): Object does not have the TaskFunction to call. Wrong base type."},
      {"XML-RPC without an executor", Target::XmlRpc, true, true, false,
       "TaskDispatcher::doDispatch(): Object does not have the TaskFunction to call."},
      {"EIP without an executor", Target::Eip, true, true, false,
       "TaskDispatcher::doDispatch(): Object does not have the TaskFunction to call."},
  };
  runtime::Thread& t = p.thread(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    p.registry->executor = c.withExecutor ? &xmlrpc : nullptr;
    runtime::ValueStack& s = t.getValueStack();
    s.pop(s.size());
    p.pushCall(t, c.target, {"m"}, {1, 2}, c.pointer, c.setNames);
    const std::uint32_t before = s.size();
    runtime::TaskFunctionDispatcher dispatcher;
    const runtime::RuntimeException e = vmtest::scriptError([&] { dispatcher.dispatch(t); });
    EXPECT_EQ(e.getPayload().rfind("runtime_error_unknown_problem", 0), 0u) << e.getPayload();
    EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
    EXPECT_EQ(s.size(), before);
    Task& task = p.pool().getTask(2);
    EXPECT_EQ(task.status(), runtime::AwaitingTask);
    ASSERT_NE(task.getStack(), nullptr);
    EXPECT_EQ(task.getStack()->size(), 0u);
  }
  // A stack too short for the frame it announces.
  runtime::ValueStack& s = t.getValueStack();
  s.pop(s.size());
  s.pushInt(3);
  runtime::TaskFunctionDispatcher dispatcher;
  EXPECT_THROW(dispatcher.dispatch(t), rex::indexOutOfRangeException);
  EXPECT_EQ(p.pool().getTask(2).getStack()->size(), 0u);

  // The refused call's slot took the pool's spare stack and woke no worker
  // to make the next one: the pool makes it, so another thread's first call
  // is not left waiting for a stack.
  p.registry->executor = &xmlrpc;
  runtime::Thread& other = p.thread(4);
  p.pushCall(other, Target::XmlRpc, {"m"}, {1});
  ASSERT_TRUE(vktest::waitFor([&] { return dispatcher.dispatch(other); }));
  EXPECT_EQ(runtime::streamForm(other.getValueStack().fromTop(0)), "xmlrpc m(1) left 0");
}

// Counts the arguments of the call.
bool countArguments(runtime::ValueStack& s, runtime::Program&) {
  s.pop();                             // the instance
  s.pop(static_cast<std::uint32_t>(s.popInt()));  // the names
  const std::int32_t n = s.popInt();
  s.pop(static_cast<std::uint32_t>(n));
  s.pushInt(n);
  return true;
}

TEST(TaskFunctionDispatcherTest, ArgumentsTooLargeForTheTaskStackAreCopiedAgainAfterTheStackGrew) {
  CallProgram p;
  Executor xmlrpc(&countArguments, nullptr);
  p.registry->executor = &xmlrpc;
  runtime::Thread& t = p.thread(6);
  runtime::ValueStack& s = t.getValueStack();
  // 12 strings of 1000 characters: more than a fresh task stack's 8192 bytes.
  p.pushCall(t, Target::XmlRpc, {"big"}, {});
  s.pop();
  for (int i = 0; i < 12; ++i) s.pushString(std::string(1000, 'x'));
  s.pushInt(12);
  const std::uint32_t before = s.size();
  utility::LogCapture log;
  runtime::TaskFunctionDispatcher dispatcher;
  EXPECT_FALSE(dispatcher.dispatch(t));
  EXPECT_EQ(log.count("Runtime exception caught in TaskFunctionDispatcher::dispatch(). "), 1u);
  Task& task = p.pool().getTask(6);
  EXPECT_EQ(task.getStack()->size(), 0u);
  EXPECT_TRUE(task.status() == runtime::EnlargeStack || task.status() == runtime::AwaitingTask);
  EXPECT_EQ(s.size(), before);
  ASSERT_TRUE(vktest::waitFor([&] { return dispatcher.dispatch(t); }));
  EXPECT_EQ(runtime::streamForm(s.fromTop(0)), "12");
  EXPECT_EQ(s.size(), before - 13 + 1);
}

TEST(TaskFunctionDispatcherTest, AFailedMethodIsRaisedOnEveryStepUntilTheThreadIsCancelled) {
  CallProgram p(finishingPool());
  Executor xmlrpc(&failWithScriptError, nullptr);
  p.registry->executor = &xmlrpc;
  static_cast<FinishingPool&>(p.pool()).waitForSlot = 1;
  runtime::Thread& t = p.thread(1);
  p.pushCall(t, Target::XmlRpc, {"fails"}, {1});
  runtime::TaskFunctionDispatcher dispatcher;
  for (int step = 0; step < 3; ++step) {
    EXPECT_EQ(vmtest::scriptError([&] { dispatcher.dispatch(t); }).getPayload(), "index_out_of_range:") << step;
  }
  t.cancelAsyncTask();
  EXPECT_EQ(p.pool().getTask(1).status(), runtime::AwaitingTask);
}

}  // namespace
