// Method calls on handles reach the script services: the dispatch the stub
// polls is, unless replaced, the method-call dispatcher of the worker pool,
// which runs an EtherNet/IP method on a worker and hands its result back.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>

#include "testsupport/TestEnvironment.h"
#include "vkcontrol/builtin/DynamicDispatch.h"
#include "vkcontrol/runtime/vm/EIPProgramEnvironment.h"
#include "vkcontrol/runtime/vm/ValuePrinting.h"
#include "vkcontrol/runtime/vm/tests/WorkerPoolTestSupport.h"

namespace {

TEST(HandleMethodDispatchTest, TheDefaultDispatchRunsTheMethodOnAWorker) {
  builtin::MethodCallDispatch dispatch = builtin::methodCallDispatch();
  ASSERT_NE(dispatch, nullptr);
  pooltest::PoolProgram p(false);
  auto& environment = dynamic_cast<runtime::EIPProgramEnvironment&>(p.program.eipEnvironment());
  const std::uint32_t hash = environment.createInstance("vktest_dispatch_" + std::to_string(::getpid()), 4, 0);
  runtime::Thread& t = p.thread(4);
  runtime::ValueStack& s = t.getValueStack();
  runtime::EIPProgramEnvironment::pushInstanceValue(s, hash);
  const std::uint32_t at = s.size() - 1;
  s.pushInt(static_cast<std::int32_t>(p.program.internString("define_uint8")));
  s.pushValuePointer(s.refAt(at));
  runtime::pointer_val::of(s.refFromTop(0)).setElement(1);
  s.pushInt(0);  // the stub
  s.pushInt(0);  // the link frame
  s.pushInt(0);  // offset
  s.pushString("first");
  s.pushInt(2);
  ASSERT_TRUE(vktest::waitFor([&] { return dispatch(t); }, std::chrono::seconds(10)));
  EXPECT_EQ(s.fromTop(0).kind, runtime::ValueKind::None);
  EXPECT_TRUE(environment.getInstance(hash)->findDefinition("first").has_value());
}

}  // namespace
