#pragma once
// The method-name check of method calls on script values.
//
// The builtin framework owns the method tables of the value kinds (the
// dynamic-dispatch builtin) and installs its check at start-up; DOT_OPERATOR
// calls it before it sets up a method call. Without an installed check no
// name is refused here (the dispatch builtin still refuses it when called).

#include <string>

#include "vkcontrol/runtime/vm/Value.h"

namespace runtime {

// Raises noMethodByThatNameException for a name the value's kind lacks.
using MethodNameCheck = void (*)(const_ref_val value, const std::string& methodName);

void setMethodNameCheck(MethodNameCheck check);
MethodNameCheck methodNameCheck();

}  // namespace runtime
