#pragma once
// What the force, payload, encoder, conveyor and tracking builtins share:
// their signature, and the runtime components they must find (a missing
// one is a script error naming the builtin, never a null dereference).

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "vkcontrol/builtin/BuiltinAccess.h"
#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/builtin/BuiltinNames.h"
#include "vkcontrol/runtime/vm/Builtin.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"

namespace dev {
class IRobotDevice;
}

namespace builtin::force_tracking {

// A component of the environment, or the script error that names it.
template <class T>
T& required(const runtime::builtin_fun& b, T* component, const char* what) {
  if (component == nullptr) throw runtime_exception::unknownRuntimeErrorException(b.name + ": no " + what);
  return *component;
}

inline dev::IRobotDevice& deviceOf(const runtime::builtin_fun& b) {
  return required(b, environmentOf(b).getRobotDevice(), "robot device");
}

// Every value finite, else invalidArgumentValueException naming the
// argument.
template <class V>
void requireFinite(const runtime::builtin_fun& b, const char* argument, const V& values) {
  for (double v : values) {
    if (!std::isfinite(v)) throw runtime_exception::invalidArgumentValueException(b.name, argument, "Input is not a number.");
  }
}

}  // namespace builtin::force_tracking
