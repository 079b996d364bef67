#pragma once
// Method calls on values. The compiler turns obj.name(a1, ..., an) into a
// call of dynamic_dispatch_stub with, from the top of the calling thread's
// stack down: the Int n, the n arguments, the link frame, the stub itself,
// the value pointer to obj (whose element word counts the method names
// applied) and the Int index of the method name in the program's
// identifier list.
//
// Lists, structs and matrices are served at once, in the stub's start, by
// their method tables (ValueMethods.h). Handles (XML-RPC and EtherNet/IP
// instances) are served over control cycles by the method-call dispatcher
// of the script services, which the stub polls from its step.
//
// checkMethodName is the method-name check that DOT_OPERATOR runs before it
// sets a call up; installMethodNameCheck installs it (the builtin factory
// does so when it is built).

#include <cstdint>
#include <string>

#include "vkcontrol/builtin/BuiltinBases.h"
#include "vkcontrol/runtime/vm/Value.h"

namespace runtime {
class Thread;
class ValueStack;
}  // namespace runtime

namespace builtin {

// For a list, struct or matrix target a name that is not one of its kind's
// methods (the empty name included) raises no_method_by_that_name. Targets
// of other kinds pass.
void checkMethodName(runtime::const_ref_val target, const std::string& method);
void installMethodNameCheck();

// The entry `depth` places below the top read as a method-name index: an
// entry that is not a number raises unknown_runtime_error "Failed to find
// method name while doing dynamic dispatch", a Float the Int requirement's
// type mismatch.
std::int32_t methodNameIndex(const runtime::ValueStack& stack, std::uint32_t depth);

// The script services' dispatcher of method calls on handles: called once
// per control cycle with the calling thread while the call is pending;
// true when the call is complete (its result pushed). The default is
// runtime::TaskFunctionDispatcher; null: none installed.
using MethodCallDispatch = bool (*)(runtime::Thread& thread);
void setMethodCallDispatch(MethodCallDispatch dispatch);
MethodCallDispatch methodCallDispatch();

class dynamic_dispatch_stub : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("dynamic_dispatch_stub");
  // The refusal of a method call on a value that has no task functions
  // (strings, poses, threads).
  static constexpr const char* WRONG_BASE_TYPE =
      "TaskDispatcher::doDispatch(): Object does not have the TaskFunction to call. Wrong base type.";

  dynamic_dispatch_stub();
  void popArguments(runtime::ValueStack&) override {}
  void init(bool& finished) override;
  double step(double available, bool& finished) override;
  void pushResult(runtime::ValueStack&) override {}
  bool allowedInRestrictedPrograms() const override { return true; }

 private:
  runtime::Thread& callingThread() const;
};

}  // namespace builtin
