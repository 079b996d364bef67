#pragma once
// Makes the builtin objects a compiled program calls, by builtin id (the
// index in the compiler's builtin name table). The program that asked owns
// every object made.

#include <cstdint>

namespace runtime {
class builtin_fun;
}

namespace builtin {

class IBuiltinFactory {
 public:
  virtual ~IBuiltinFactory() = default;
  // A new object for the id, or null when there is none.
  virtual runtime::builtin_fun* create(std::int32_t id) = 0;
};

}  // namespace builtin
