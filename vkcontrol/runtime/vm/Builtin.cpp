#include "vkcontrol/runtime/vm/Builtin.h"

#include <ostream>

#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace runtime {

void builtin_fun::pushDefaultArguments(ValueStack&) {}
void builtin_fun::popArguments(ValueStack&) {}
void builtin_fun::init(bool& finished) { finished = false; }

double builtin_fun::step(double, bool& finished) {
  finished = true;
  return 0.0;
}

void builtin_fun::abort(std::int32_t&) {}
void builtin_fun::pushResult(ValueStack& stack) { stack.pushNone(); }
void builtin_fun::print(std::ostream& out) const { out << name << "()"; }

// Virtual dispatch reaches the most derived step: the default step when the
// builtin has none of its own, which finishes at once with no time spent.
double builtin_fun::stepAborting(double available, bool& finished) { return step(available, finished); }

bool builtin_fun::runsWithoutLock() const { return false; }
bool builtin_fun::allowedInRestrictedPrograms() const { return false; }

IComputedTarget* builtin_fun::computedTarget() const {
  return environment_ == nullptr ? nullptr : environment_->getComputedTarget();
}

}  // namespace runtime
