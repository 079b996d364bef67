/*
 * Creates an EtherNet/IP instance in two stages, one on the script thread and one on a worker.
 * init binds the watchdog and leaves the call unfinished, so step has to complete it. Each step
 * asks executeNonRealTimeTask for the outcome, giving it checkAndMove for the script side and
 * createInstance for the worker side. Arguments and result travel over the value stacks inside
 * that task, which is why popArguments and pushResult are empty.
 */
#include "vkcontrol/builtin/EipBuiltins.h"

#include <string>

#include "exceptions/ScriptExceptions.h"
#include "utility/Log.h"
#include "vkcontrol/runtime/vm/EIPProgramEnvironment.h"
#include "vkcontrol/runtime/vm/NumberValue.h"
#include "vkcontrol/runtime/vm/Operators.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/Thread.h"
#include "vkcontrol/runtime/vm/ValueStack.h"
#include "vkcontrol/runtime/vm/ValueTypes.h"
#include "vkcontrol/runtime/vm/WorkerThreadPool.h"

namespace builtin {

namespace rex = runtime_exception;

namespace {

constexpr std::int32_t READER_MODE = 0;
constexpr std::int32_t WRITER_MODE = 1;

// The pointer form of dynamic_cast gives null for an environment of another type, which becomes a
// script error here instead of a bad reference. Both init and the worker go through this.
runtime::EIPProgramEnvironment& eipOf(runtime::Program& program) {
  auto* eip = dynamic_cast<runtime::EIPProgramEnvironment*>(&program.eipEnvironment());
  if (eip == nullptr) throw rex::runtimeErrorUnknownProblemException("The program has no EtherNet/IP environment");
  return *eip;
}

// The checks of data_size (on top) and configuration on the thread's stack,
// in the script thread, then both values to the task's stack, configuration
// on top.
template <bool Reader>
void checkAndMove(runtime::ValueStack& threadStack, runtime::ValueStack& taskStack) {
  // The task is passed as plain functions without an object, so reader or writer is carried in the
  // template parameter and not in reader_.
  const char* name = Reader ? "eip_reader_factory" : "eip_writer_factory";
  const runtime::const_ref_val size = threadStack.fromTop(0);
  if (size.kind != runtime::ValueKind::Number) throw rex::typeMismatchException("Int", runtime::getTypeName(size));
  const std::int32_t dataSize = runtime::requireInt(size);
  // Both ends are inclusive: 1 and 505 pass, 0 and 506 are refused.
  if (dataSize < EIP_MIN_DATA_SIZE || dataSize > EIP_MAX_DATA_SIZE) {
    utility::log(utility::LOG_ERROR, "Invalid size value in %s: %d. Expected range is [%d, %d].", name, dataSize,
                 EIP_MIN_DATA_SIZE, EIP_MAX_DATA_SIZE);
    throw rex::argumentOutOfRangeException(name, "data_size", std::to_string(dataSize));
  }
  const runtime::const_ref_val configuration = threadStack.fromTop(1);
  if (configuration.kind == runtime::ValueKind::Number) {
    // A configuration may be given as a number, but then it must be positive; 0 and -3 are refused
    // here, before the worker sees them.
    const std::int32_t number = runtime::requireInt(configuration);
    if (number <= 0) {
      if (Reader) {
        utility::log(utility::LOG_ERROR, "Invalid configuration name in eip_reader_factory: %d. Expected range is [%d, %d].",
                     number, 1, 2147483647);
      } else {
        utility::log(utility::LOG_ERROR, "Invalid configuration name in eip_writer_factory: %d. Expected range is [%d, %d].",
                     number, 1, 2147483647);
      }
      throw rex::argumentOutOfRangeException(name, "configuration", std::to_string(number));
    }
  } else if (configuration.kind != runtime::ValueKind::String) {
    throw rex::typeMismatchException("String or Int", runtime::getTypeName(configuration));
  }
  // Moving from the top reverses the order: data_size goes over first and configuration lands
  // above it. createInstance must therefore pop configuration first.
  for (int i = 0; i < 2; ++i) {
    taskStack.pushValue(threadStack.fromTop(0));
    threadStack.pop();
  }
}

// On the non-real-time worker: opens the instance and leaves its value.
template <bool Reader>
bool createInstance(runtime::ValueStack& stack, runtime::Program& program) {
  std::string configuration;
  // A number is turned into its decimal text, so 7 and "7" name the same configuration.
  if (stack.fromTop(0).kind == runtime::ValueKind::Number) {
    configuration = std::to_string(stack.popInt());
  } else {
    configuration = stack.popString();
  }
  const std::int32_t dataSize = stack.popInt();
  const std::uint32_t hash =
      eipOf(program).createInstance(configuration, dataSize, Reader ? READER_MODE : WRITER_MODE);
  runtime::EIPProgramEnvironment::pushInstanceValue(stack, hash);
  return true;
}

}  // namespace

eip_base_factory::eip_base_factory(bool reader) : reader_(reader) {
  builtin::setSignature(*this, reader ? eip_reader_factory::ID : eip_writer_factory::ID, 0, 2, {"configuration", "data_size"});
}

// One None for each of the two optional arguments; the count must follow the 2 in setSignature.
void eip_base_factory::pushDefaultArguments(runtime::ValueStack& heap) {
  heap.pushNone();
  heap.pushNone();
}

void eip_base_factory::init(bool& finished) {
  runtime::IRuntimeEnvironment& env = builtin::environmentOf(*this);
  eipOf(comm::callingProgramOf(*this)).bindWatchdog(env.getWatchdogService(), env.getEIPWatchdogBuilder());
  finished = false;
}

// Called again until the task reports that it is done. The creation function is passed ahead of
// the check, although the check runs first.
double eip_base_factory::step(double available, bool& finished) {
  runtime::IRuntimeEnvironment& env = builtin::environmentOf(*this);
  finished = reader_ ? runtime::executeNonRealTimeTask(env, &createInstance<true>, &checkAndMove<true>)
                     : runtime::executeNonRealTimeTask(env, &createInstance<false>, &checkAndMove<false>);
  return finished ? 0.0 : available;
}

}  // namespace builtin
