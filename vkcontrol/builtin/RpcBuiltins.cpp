/*
 * Hands the building of an XML-RPC client from the script thread's step to a worker task. The step
 * passes two callbacks to runtime::stepAsyncTask: moveArguments shifts the arguments to the task's
 * stack, and createClient pops and checks them there and leaves the result. Values are told apart
 * by position alone, so the pushes, moves and pops must keep matching orders.
 */
#include "vkcontrol/builtin/RpcBuiltins.h"

#include <memory>
#include <string>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/Thread.h"
#include "vkcontrol/runtime/vm/ValueStack.h"
#include "vkcontrol/runtime/vm/WorkerThreadPool.h"
#include "vkcontrol/runtime/vm/XMLRPCClient.h"
#include "vkcontrol/runtime/vm/XMLRPCInstanceRegistry.h"

namespace builtin {

namespace rex = runtime_exception;

namespace {

constexpr std::int32_t ARGUMENT_COUNT = 4;

// type, url, number_of_retries and timeout, top first, so that `type` ends
// on top of the task's stack.
void moveArguments(runtime::ValueStack& threadStack, runtime::ValueStack& taskStack) {
  for (std::int32_t i = 0; i < ARGUMENT_COUNT; ++i) {
    taskStack.pushValue(threadStack.fromTop(0));
    threadStack.pop();
  }
}

// On the worker: builds the client and leaves its instance value.
bool createClient(runtime::ValueStack& stack, runtime::Program& program) {
  const std::string type = stack.popString();
  const std::string url = stack.popString();
  const std::int32_t retries = stack.popInt();
  const double timeout = stack.popFloat();
  if (type != "xmlrpc") throw rex::rpcFactoryTypeUnknownException(type);
  if (retries < 0) throw rex::invalidArgumentValueException("rpc_factory", "number_of_retries", "Value must be >= 0");
  // The cast gives null when the program's registry is of another kind; the call then fails before
  // a client is built.
  auto* registry = dynamic_cast<runtime::XMLRPCInstanceRegistry*>(&program.xmlrpcInstances());
  if (registry == nullptr) throw rex::runtimeErrorUnknownProblemException("rpc_factory: no XML-RPC registry");
  auto client = std::make_shared<net::XMLRPCClient>(url, static_cast<std::uint32_t>(retries),
                                                    rpcTimeoutMilliseconds(timeout));
  registry->pushInstanceValue(stack, registry->add(std::move(client)));
  return true;
}

}  // namespace

std::uint32_t rpcTimeoutMilliseconds(double seconds) {
  const double ms = seconds * 1000.0;
  // NaN fails both comparisons and so gives 0. The upper bound keeps the cast within 32 bits,
  // since converting a larger double is undefined. The cast truncates: 0.25 s gives 250.
  if (seconds > 0.0 && ms <= 4294967295.0) return static_cast<std::uint32_t>(ms);
  return 0;
}

rpc_factory::rpc_factory() {
  builtin::setSignature(*this, ID, 0, 4, {"type", "url", "number_of_retries", "timeout"});
}

void rpc_factory::pushDefaultArguments(runtime::ValueStack& heap) {
  // Pushed in the order of the signature, so that timeout ends on top.
  heap.pushConstString("xmlrpc");
  heap.pushConstString(DEFAULT_URL);
  heap.pushInt(1);
  heap.pushFloat(0.0);
}

double rpc_factory::step(double available, bool& finished) {
  finished = runtime::stepAsyncTask(comm::callingThreadOf(*this), &createClient, &moveArguments, nullptr, false);
  return available;
}

}  // namespace builtin
