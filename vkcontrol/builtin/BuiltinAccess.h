#pragma once
// What every builtin family needs of its builtin object: its name and
// argument counts from its id, the runtime environment it is stepped in and
// the script thread that called it. A builtin stepped without either is a
// fault of its caller and raises a runtime error naming the builtin, never
// a null dereference.

#include <cstdint>
#include <string>
#include <vector>

#include "vkcontrol/runtime/vm/Builtin.h"

namespace runtime {
class IRuntimeEnvironment;
class Thread;
}  // namespace runtime

namespace builtin {

// Sets the name of the id, the required and optional argument counts and
// the keyword names.
void setSignature(runtime::builtin_fun& b, std::int32_t id, std::int32_t required, std::int32_t optional,
                  std::vector<std::string> keywords = {});

runtime::IRuntimeEnvironment& environmentOf(const runtime::builtin_fun& b);
runtime::Thread& threadOf(const runtime::builtin_fun& b);

}  // namespace builtin
