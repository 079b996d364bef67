/*
 * Runs small bytecode programs through the virtual machine to check subscripts, member access,
 * method dispatch and thread control. The program structs emit a prefix that fills globals or
 * defines a worker thread; a test appends its own opcodes, starts the program and inspects the
 * value stack, thread states or log. Operands are indexes into constants, globals, builtins and
 * interned names set up beforehand, so the order of setup decides what an opcode refers to. Error
 * tests compare the payload of the script error that ends the run.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exceptions/ScriptExceptions.h"
#include "math/MatrixMN.h"
#include "utility/Log.h"
#include "vkcontrol/runtime/vm/MethodCalls.h"
#include "vkcontrol/runtime/vm/tests/VmTestSupport.h"

namespace {

using runtime::Thread;
using vmtest::ConstantValue;
using vmtest::ProgramFixture;
namespace op = runtime;

// Constants 3.. : 1.6, 3, -1, 0, 2.
std::vector<ConstantValue> indexConstants() {
  // Tests load these by number: 3 is 1.6, 4 is 3, 5 is -1, 6 is 0 and 7 is 2. Inserting a value in
  // front would shift the operands used in both program structs and their tests.
  return vmtest::standardConstants({ConstantValue::ofFloat(1.6), ConstantValue::ofInt(3), ConstantValue::ofInt(-1),
                                    ConstantValue::ofInt(0), ConstantValue::ofInt(2)});
}

// Global 0 = a 3 x 3 matrix with element (r, c) = 10 r + c; global 1 = the
// list [0, 2, 3].
struct IndexProgram : ProgramFixture {
  // The matrix is defined during construction, but the list comes from emitted opcodes, so global
  // 1 is filled only once the thread has run this prefix. Code a test emits afterwards follows the
  // prefix and can count on both globals.
  IndexProgram() : ProgramFixture(indexConstants()) {
    program->setUpGlobals({"m", "l"}, {}, false);
    // Serves only to lay the matrix out as a stack value that defineGlobal can take. It is gone
    // when the constructor returns, before a test reads the global.
    runtime::ValueStack scratch("scratch", &strings, 0x10000, false);
    math::MatrixMN m(3, 3);
    for (std::uint32_t r = 0; r < 3; ++r) {
      for (std::uint32_t c = 0; c < 3; ++c) m(r, c) = 10.0 * r + c;
    }
    scratch.pushMatrix(m);
    program->defineGlobal(0, scratch.at(0));
    for (std::int32_t k : {6, 7, 4}) emit(op::LOAD_CONSTANT, k);
    emit(op::BUILD_LIST, 3);
    emit(op::STORE_GLOBAL, 1);
  }
};

TEST(PointerThreadOpcodesTest, MatrixSubscriptRoundsTheRowAndTruncatesTheColumn) {
  IndexProgram f;
  f.emit(op::LOAD_GLOBAL_AS_POINTER, 0);
  f.emit(op::LOAD_CONSTANT, 3);  // row 1.6 -> 2
  f.emit(op::LOAD_CONSTANT, 3);  // column 1.6 -> 1
  // One SUBSCRIPT consumes both indexes: row 2 and column 1 select 10 * 2 + 1 = 21. Using 1.6
  // twice exposes the different conversions, because swapping them would select 12.
  f.emit(op::SUBSCRIPT);
  f.emit(op::DEREF_POINTER);
  // Taken after the last emit, so it is one past DEREF_POINTER and the run stops with that opcode
  // done.
  const std::int32_t end = f.program->code().size();
  f.startProgramThread();
  f.runTo(end);
  EXPECT_EQ(f.top(), "21");
  EXPECT_EQ(f.main().getValueStack().size(), 1u);  // pointer and row are gone
}

TEST(PointerThreadOpcodesTest, SubscriptErrors) {
  struct Case {
    std::vector<std::int32_t> constants;  // pushed after a pointer to global `global`
    std::int32_t global;
    const char* payload;
  };
  // Constants {4, 6} mean row 3 and column 0, and the matrix payload carries the refused index.
  // The list reports index 3 as 4, while index -1 has a payload without a number. In the last case
  // SUBSCRIPT takes only the upper 0 as index and finds the lower 0, an Int, where the container
  // should be.
  const std::vector<Case> cases = {
      {{4, 6}, 0, "index_out_of_range_matrix_row:3:"},
      {{6, 4}, 0, "index_out_of_range_matrix_col:3:"},
      {{5, 6}, 0, "index_out_of_range_matrix_row:-1:"},
      {{4}, 1, "index_out_of_range_list:4:"},
      {{5}, 1, "index_out_of_range:"},
      {{6, 6}, 1, "unsubscriptible_object:Int:"},  // a row index below a list pointer
  };
  for (const Case& c : cases) {
    IndexProgram f;
    f.emit(op::LOAD_GLOBAL_AS_POINTER, c.global);
    for (std::int32_t k : c.constants) f.emit(op::LOAD_CONSTANT, k);
    f.emit(op::SUBSCRIPT);
    f.startProgramThread();
    // Position -5 does not exist in the code, so the run is not stopped by its target and has to
    // leave through the script error.
    EXPECT_EQ(vmtest::scriptError([&] { f.runTo(-5); }).getPayload(), c.payload) << c.payload;
  }
}

// A struct global s = struct(a = [0, 2], b = 2), a dispatch stub and a
// method name.
struct StructProgram : ProgramFixture {
  // Plays the dispatched method. It finishes within init, so the call needs no further cycle, and
  // 42 differs from the other values on the stack, which makes the result easy to recognise.
  struct Stub : runtime::builtin_fun {
    Stub() {
      name = "dynamic_dispatch_stub";
      acceptsExtraArguments = true;
    }
    void popArguments(runtime::ValueStack& s) override { s.pop(); }
    void init(bool& finished) override { finished = true; }
    void pushResult(runtime::ValueStack& s) override { s.pushInt(42); }
  };
  StructProgram() : ProgramFixture(indexConstants()) {
    program->setUpGlobals({"s", "n"}, {}, false);
    // The interned numbers are kept because DOT_OPERATOR takes them as operands. "append" is
    // interned but left out of the struct's identifier list, so it is a known name that is no
    // member of s.
    a = static_cast<std::int32_t>(program->internString("a"));
    b = static_cast<std::int32_t>(program->internString("b"));
    method = static_cast<std::int32_t>(program->internString("append"));
    stub = program->addBuiltin(new Stub());
    const std::int32_t names = program->addIdentifierList({a, b});
    // Member values are pushed between the two header opcodes in the order of the identifier list:
    // BUILD_LIST turns 0 and 2 into the value of a, then constant 7 supplies b.
    emit(op::STRUCT_HEADER_BUILD, names);
    emit(op::LOAD_CONSTANT, 6);
    emit(op::LOAD_CONSTANT, 7);
    emit(op::BUILD_LIST, 2);
    emit(op::LOAD_CONSTANT, 7);
    emit(op::STRUCT_HEADER_FINALIZE);
    emit(op::STORE_GLOBAL, 0);
    // Global n holds the plain Int 2, which gives the error cases a pointer target without members
    // or methods.
    emit(op::LOAD_CONSTANT, 7);
    emit(op::STORE_GLOBAL, 1);
  }
  std::int32_t a = 0, b = 0, method = 0, stub = 0;
};

TEST(PointerThreadOpcodesTest, MemberAccessAndAMethodCallThatLeavesOnlyItsResult) {
  StructProgram f;
  f.emit(op::LOAD_GLOBAL_AS_POINTER, 0);
  // The last operand selects the kind of access: 0 reads an attribute, 1 prepares a method call.
  // The dereferenced 2 stays at the bottom of the stack as a marker that the later call must leave
  // alone.
  f.emit(op::DOT_OPERATOR, f.b, 0);
  f.emit(op::DEREF_POINTER);
  // s.a.append(): member, then method.
  f.emit(op::LOAD_GLOBAL_AS_POINTER, 0);
  f.emit(op::DOT_OPERATOR, f.a, 0);
  const std::int32_t methodAt = f.emit(op::DOT_OPERATOR, f.method, 1);
  const std::int32_t call = f.emit(op::MAKE_BUILTIN_FUNCTION, f.stub);
  f.emit(op::PUSH_LINK_FRAME, 0);
  f.emit(op::CALL_FUNCTION, 0, 0);
  f.emit(op::RETURN);
  const std::int32_t cleanup = f.emit(op::DYN_DISPATCH_CLEANUP);
  const std::int32_t end = f.program->code().size();
  f.startProgramThread();
  // Stops before the method lookup, when the pointer to s.a lies on top of the marker.
  f.runTo(methodAt);
  EXPECT_EQ(f.top(1), "2");  // s.b
  f.runTo(call);
  runtime::ValueStack& s = f.main().getValueStack();
  // From the bottom up: the marker 2, the number of the method name, and the pointer to the list.
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(f.top(1), std::to_string(f.method));
  const runtime::pointer_val p = runtime::pointer_val::of(s.fromTop(0));
  EXPECT_EQ(p.element(), 1);  // counts the name below it
  EXPECT_EQ(runtime::streamForm(p.target()), "[0,2]");
  f.runTo(cleanup);
  // The result 42 now lies above those three entries. The cleanup opcode has to remove the name
  // and the pointer from beneath it, which leaves 2 and 42.
  EXPECT_EQ(s.size(), 4u);
  f.runTo(end);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(f.top(), "42");
  EXPECT_EQ(f.top(1), "2");
}

void refuseEverything(runtime::const_ref_val, const std::string& name) {
  throw runtime_exception::noMethodByThatNameException(name);
}

TEST(PointerThreadOpcodesTest, DotOperatorErrors) {
  struct Case {
    std::int32_t global;  // -1: an Int on the stack instead of a pointer
    std::int32_t member;  // 0 a, 1 b, 2 the method name, 3 an index past the list
    std::int32_t call;
    bool refusingCheck;
    const char* payload;
  };
  // The second case fails on the type behind the pointer, Int. The third looks for append among
  // the members of s, while the fourth uses the same name with call 1, so it reaches the name
  // check, which throws. In the last, the name number itself cannot be resolved.
  const std::vector<Case> cases = {
      {-1, 0, 0, false, "type_mismatch:Value Pointer:Int:"},
      {1, 2, 1, false, "type_mismatch:Struct, List, String, Pose, Matrix, Thread or XMLRPC/ROS handle:Int:"},
      {0, 2, 0, false, "struct_no_identifier_by_that_name:append:"},
      {0, 2, 1, true, "no_method_by_that_name:append:"},
      {0, 3, 1, false, "runtime_error_unknown_problem:\"Out of range index in identifier list\":"},
  };
  for (const Case& c : cases) {
    StructProgram f;
    const std::int32_t names[] = {f.a, f.b, f.method, 1000};
    if (c.global < 0) {
      f.emit(op::LOAD_CONSTANT, 7);
    } else {
      f.emit(op::LOAD_GLOBAL_AS_POINTER, c.global);
    }
    f.emit(op::DOT_OPERATOR, names[c.member], c.call);
    // The check is set through a free function and not on the program, so it would outlast f. The
    // reset at the end of the loop body keeps the refusal out of later cases and tests.
    runtime::setMethodNameCheck(c.refusingCheck ? &refuseEverything : nullptr);
    f.startProgramThread();
    EXPECT_EQ(vmtest::scriptError([&] { f.runTo(-5); }).getPayload(), c.payload) << c.payload;
    runtime::setMethodNameCheck(nullptr);
  }
  // A list member with call 0 (an attribute of a list) is no method call.
  StructProgram f;
  f.emit(op::LOAD_GLOBAL_AS_POINTER, 0);
  f.emit(op::DOT_OPERATOR, f.a, 0);
  f.emit(op::DOT_OPERATOR, f.method, 0);
  f.startProgramThread();
  EXPECT_EQ(vmtest::scriptError([&] { f.runTo(-5); }).getPayload(), "invalid_method_call:append:List:");
}

// Thread definition 1 waits in a builtin for `cycles` cycles, then ends.
struct ThreadProgram : ProgramFixture {
  explicit ThreadProgram(std::vector<ConstantValue> constants)
      : ProgramFixture(std::move(constants)) {
    auto* body = new runtime::thread_def("worker", 0, 0);
    program->addThread(body);
    wait = new vmtest::TimedBuiltin({-1.0, -1.0}, false);
    const std::int32_t w = program->addBuiltin(wait);
    // The worker's body shares the code with the main program, so the program thread must jump
    // over it. The target is unknown until the body is emitted; -1 holds its place and patch then
    // overwrites operand 1 of the jump.
    const std::int32_t skip = emit(op::JUMP_ABSOLUTE, -1);
    body->codeStart = emit(op::MAKE_BUILTIN_FUNCTION, w);
    emit(op::PUSH_LINK_FRAME, 0);
    emit(op::CALL_FUNCTION, 0, 0);
    // The first RETURN completes the builtin call, as in the method call test; the second ends the
    // worker itself.
    emit(op::RETURN);
    emit(op::RETURN);
    program->code().patch(skip, 1, program->code().size());
  }
  vmtest::TimedBuiltin* wait = nullptr;
};

TEST(PointerThreadOpcodesTest, RunJoinAndKillStates) {
  // Constants: 3 = the id 1 as the Float 0.6 (rounded), 4 = 51, 5 = 7.
  ThreadProgram f(vmtest::standardConstants(
      {ConstantValue::ofFloat(0.6), ConstantValue::ofInt(51), ConstantValue::ofInt(7)}));
  f.emit(op::THREAD_CREATE, 1);
  f.emit(op::THREAD_RUN);  // leaves the child's id
  const std::int32_t join = f.emit(op::THREAD_JOIN);
  f.emit(op::LOAD_CONSTANT, 4);
  f.emit(op::THREAD_JOIN);  // 51: bad index
  f.emit(op::LOAD_CONSTANT, 5);
  f.emit(op::THREAD_JOIN);  // 7: no such child
  f.emit(op::LOAD_CONSTANT, 3);
  f.emit(op::THREAD_KILL);  // the ended child
  f.emit(op::LOAD_CONSTANT, 4);
  f.emit(op::THREAD_KILL);  // 51
  f.emit(op::HALT);
  f.program->prepareRun();
  utility::LogCapture capture;
  Thread& child = *f.program->getThreads()[1];
  // Stepping the whole program lets the child advance as well, which the join depends on. The
  // first step already takes the main thread through create, run and join.
  f.program->step(0.002, &f.env);
  EXPECT_EQ(f.main().programCounter(), join + 1);
  EXPECT_EQ(f.main().getState(), op::THREAD_WAITING);  // joined the running child
  EXPECT_EQ(child.getState(), op::THREAD_YIELDED);
  EXPECT_EQ(child.threadDefinitionIndex(), 1);
  f.program->step(0.002, &f.env);
  EXPECT_EQ(f.main().programCounter(), join + 1);  // still waiting
  // The bound of five steps turns a join that is never woken into a failed expectation instead of
  // an endless loop.
  for (int i = 0; i < 5 && !f.program->isTerminated(); ++i) f.program->step(0.002, &f.env);
  EXPECT_TRUE(f.program->isTerminated());  // woken when the child ended, it ran on to HALT
  EXPECT_EQ(child.getState(), op::THREAD_FREE);
  EXPECT_EQ(capture.count("Request to join non-existing thread (bad index)"), 1u);
  EXPECT_EQ(capture.count("Request to join non-existing thread"), 2u);  // the bad index line includes it
  // One comes from 0.6, which rounds to the id of the child that the join has already seen end,
  // and one from 51.
  EXPECT_EQ(capture.count("Request to kill non-existing thread"), 2u);
}

TEST(PointerThreadOpcodesTest, KillEndsARunningChild) {
  ThreadProgram f(vmtest::standardConstants());
  f.emit(op::THREAD_CREATE, 1);
  f.emit(op::THREAD_RUN);
  const std::int32_t kill = f.emit(op::THREAD_KILL);
  f.emit(op::HALT);
  f.startProgramThread();
  Thread& child = *f.program->getThreads()[1];
  f.runTo(kill);
  EXPECT_EQ(child.getState(), op::THREAD_RUNNING);
  // Unlike a join, the kill does not suspend its caller: after this step the child's slot is free,
  // the parent no longer lists it, and the main thread is still running.
  f.main().step(&f.env, false);
  EXPECT_EQ(child.getState(), op::THREAD_FREE);
  EXPECT_EQ(f.main().child(1), nullptr);
  EXPECT_EQ(f.main().getState(), op::THREAD_RUNNING);
}

TEST(PointerThreadOpcodesTest, ThreadOpcodeOperandErrors) {
  struct Case {
    std::int32_t opcode;
    const char* payload;
  };
  for (const Case& c : {Case{op::THREAD_JOIN, "type_mismatch:float or int:Bool:"},
                        Case{op::THREAD_KILL, "type_mismatch:float or int:Bool:"},
                        Case{op::THREAD_RUN, "type_mismatch:Thread:Bool:"}}) {
    ProgramFixture f;
    // Constant 1 is a Bool from the standard set, which none of the three opcodes accepts: join
    // and kill want a number, run wants a thread.
    f.emit(op::LOAD_CONSTANT, 1);
    f.emit(c.opcode);
    f.startProgramThread();
    EXPECT_EQ(vmtest::scriptError([&] { f.runTo(-5); }).getPayload(), c.payload);
    EXPECT_EQ(f.program->getThreads()[1]->getState(), op::THREAD_FREE);  // no slot was taken
  }
}

}  // namespace
