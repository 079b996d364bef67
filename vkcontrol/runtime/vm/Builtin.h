#pragma once
// The base class of every builtin a script can call.
//
// A builtin is a fun_def (name, argument counts and names) with twelve
// virtual operations that the interpreter drives: a call pops the arguments
// into the object (popArguments), starts it (init), steps it once per
// control cycle while it reports not finished (step, or stepAborting while
// the program aborts; while the program lock is missed only when
// runsWithoutLock), and lets it push exactly one result (pushResult).

#include <cstdint>
#include <iosfwd>

#include "vkcontrol/runtime/vm/Definitions.h"

namespace runtime {

class IComputedTarget;
class IRuntimeEnvironment;
class ValueStack;

class builtin_fun : public fun_def {
 public:
  builtin_fun() = default;
  ~builtin_fun() override = default;

  // Called once by MAKE_BUILTIN_FUNCTION: one default value per optional
  // argument onto the program heap.
  virtual void pushDefaultArguments(ValueStack& heap);
  virtual void popArguments(ValueStack& stack);
  virtual void init(bool& finished);
  // Time available in this cycle (s) -> time used.
  virtual double step(double available, bool& finished);
  virtual void abort(std::int32_t& threadId);
  virtual void pushResult(ValueStack& stack);
  virtual void print(std::ostream& out) const;
  // The stopping form of step: the builtin's own step when it has one.
  virtual double stepAborting(double available, bool& finished);
  virtual bool runsWithoutLock() const;
  virtual bool allowedInRestrictedPrograms() const;

  void setEnvironment(IRuntimeEnvironment* environment) { environment_ = environment; }
  IRuntimeEnvironment* environment() const { return environment_; }
  // The cycle's computed target, asked of the environment on every call;
  // null without environment.
  IComputedTarget* computedTarget() const;

 private:
  IRuntimeEnvironment* environment_ = nullptr;
};

}  // namespace runtime
