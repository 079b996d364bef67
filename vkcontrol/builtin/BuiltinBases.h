#pragma once
// Bases that builtins of several families share.
//
// immediate_fun: a builtin that does all its work in its start and finishes
// there, so the script thread goes on in the same control cycle, and that
// restricted programs (the third kind) may call. It carries the name of its
// id and its argument counts.
//
// builtin_requiring_real_robot<T>: the form of a builtin T that the
// axis-group builtins derive from; it adds no member and no operation.
//
// world_model::world_model_fun: the base of the world-model builtins that
// hand the arm's joint positions to the world model.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vkcontrol/builtin/BuiltinAccess.h"
#include "vkcontrol/builtin/BuiltinNames.h"
#include "vkcontrol/runtime/vm/Builtin.h"

namespace builtin {

class immediate_fun : public runtime::builtin_fun {
 public:
  void init(bool& finished) override { finished = true; }
  bool allowedInRestrictedPrograms() const override { return true; }

 protected:
  immediate_fun(std::int32_t id, std::int32_t required, std::int32_t optional = 0,
                std::vector<std::string> keywords = {}) {
    setSignature(*this, id, required, optional, std::move(keywords));
  }
};

template <class T>
class builtin_requiring_real_robot : public T {
 public:
  using T::T;
};

namespace world_model {

class world_model_fun : public runtime::builtin_fun {
 public:
  world_model_fun() = default;
};

}  // namespace world_model

}  // namespace builtin
