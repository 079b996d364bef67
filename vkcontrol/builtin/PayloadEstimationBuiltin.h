#pragma once
// estimate_payload(poses, wrenches): the mass and centre of gravity of the
// tool's payload from at least four force/torque readings (wrenches, given
// as poses) taken at TCP poses of different orientations. The least-squares
// fit runs on a real-time worker of the program's pool; the script thread
// stays pending, stepped once per cycle, until the worker is done. The
// result is struct(mass=..., cog=[x, y, z]).

#include <cstdint>

#include "vkcontrol/builtin/BuiltinNames.h"
#include "vkcontrol/runtime/vm/Builtin.h"

namespace configuration {
class ILinkConf;
}
namespace runtime {
class Program;
}

namespace builtin {

class estimate_payload : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("estimate_payload");
  static constexpr std::uint32_t kMinimumSamples = 4;
  explicit estimate_payload(const configuration::ILinkConf* linkConf);
  // Checks the two lists; nothing is popped.
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override { finished = false; }
  double step(double available, bool& finished) override;
  // The step leaves the result struct on the stack when it finishes.
  void pushResult(runtime::ValueStack&) override {}

  // The worker's job on a stack holding, bottom first, the gravity vector,
  // the TCP pose, the set payload's mass and centre of gravity, the poses
  // and the wrenches; leaves the result struct on it.
  static bool job(runtime::ValueStack& stack, runtime::Program& program);
  // Moves the six values from the script thread's stack to the task's.
  static void copyArguments(runtime::ValueStack& threadStack, runtime::ValueStack& taskStack);

 private:
  const configuration::ILinkConf* linkConf_;
};

}  // namespace builtin
