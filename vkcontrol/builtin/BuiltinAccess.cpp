/*
 * Fills in a builtin's name and argument counts, and turns the nullable environment and thread
 * pointers behind a builtin into references, throwing a runtime error that starts with the
 * builtin's name when one is null.
 */
#include "vkcontrol/builtin/BuiltinAccess.h"

#include <utility>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/builtin/BuiltinNames.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/Thread.h"

namespace builtin {

void setSignature(runtime::builtin_fun& b, std::int32_t id, std::int32_t required, std::int32_t optional,
                  std::vector<std::string> keywords) {
  b.name = builtinName(id);
  b.requiredArgumentCount = required;
  b.optionalArgumentCount = optional;
  b.argumentNames = std::move(keywords);
}

runtime::IRuntimeEnvironment& environmentOf(const runtime::builtin_fun& b) {
  runtime::IRuntimeEnvironment* env = b.environment();
  if (env == nullptr) throw runtime_exception::unknownRuntimeErrorException(b.name + ": no runtime environment");
  return *env;
}

// Goes through environmentOf first, so a missing environment is reported as such and not as a
// missing thread.
runtime::Thread& threadOf(const runtime::builtin_fun& b) {
  runtime::Thread* thread = environmentOf(b).getCurrentThread();
  if (thread == nullptr) throw runtime_exception::unknownRuntimeErrorException(b.name + ": no script thread");
  return *thread;
}

}  // namespace builtin
