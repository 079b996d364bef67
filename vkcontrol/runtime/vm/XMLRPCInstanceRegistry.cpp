/*
 * Keeps a program's XML-RPC clients under numeric handles and runs the methods that scripts call
 * on them. An instance value carries the registry and a handle; the executor finds the registry
 * from the first, fetches a share of the client by the second, and then either closes the client
 * or forwards the call. The mutex guards the handle map and is not held while a client talks to
 * its server.
 */
#include "vkcontrol/runtime/vm/XMLRPCInstanceRegistry.h"

#include <utility>
#include <vector>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/runtime/vm/HandleValues.h"
#include "vkcontrol/runtime/vm/ValueStack.h"
#include "vkcontrol/runtime/vm/XMLRPCClient.h"

namespace runtime {

namespace rex = runtime_exception;

namespace {

// Holds no state, so a single constant object serves all registries. The dispatcher gets from it
// the function to run and the flag that can abort that run.
class XmlRpcExecutor : public IMethodExecutor {
 public:
  TaskFunction taskFunction() const override { return &XMLRPCMethodExecutor::task; }
  // The client's interrupt flag; a closed handle raises its handle error.
  AbortFlag abortFlag(const_ref_val instance) const override {
    InstanceWords words;
    words.words[0] = instance.data[0];
    words.words[1] = instance.data[1];
    XMLRPCInstanceRegistry* registry = XMLRPCInstanceRegistry::of(words);
    if (registry == nullptr) throw rex::xmlrpcHandleNotFoundException();
    // The flag is returned by value, copied while the temporary share still keeps the client
    // alive, so it stays usable if the client is removed afterwards.
    return registry->getClient(static_cast<std::uint32_t>(xmlRpcInstanceHandle(words.words)))->interruptFlag();
  }
};

const XmlRpcExecutor xmlRpcExecutor;

}  // namespace

XMLRPCInstanceRegistry::~XMLRPCInstanceRegistry() { clear(); }

std::uint32_t XMLRPCInstanceRegistry::add(std::shared_ptr<net::XMLRPCClient> client) {
  utility::AutoLock lock(mutex_);
  // Handles count up and are not reused after remove or clear. If three clients were added and
  // cleared, the next gets 4, so an old value holding 2 raises the handle error instead of
  // reaching a different client.
  const std::uint32_t handle = ++lastHandle_;
  clients_[handle] = std::move(client);
  return handle;
}

std::shared_ptr<net::XMLRPCClient> XMLRPCInstanceRegistry::getClient(std::uint32_t handle) const {
  utility::AutoLock lock(mutex_);
  const auto found = clients_.find(handle);
  if (found == clients_.end()) throw rex::xmlrpcHandleNotFoundException();
  return found->second;
}

bool XMLRPCInstanceRegistry::remove(std::uint32_t handle) {
  // Declared before the lock so that it is destroyed after the unlock; if this was the last share,
  // the client ends without holding up other users of the registry.
  std::shared_ptr<net::XMLRPCClient> removed;
  utility::AutoLock lock(mutex_);
  const auto found = clients_.find(handle);
  if (found == clients_.end()) return false;
  removed = std::move(found->second);
  clients_.erase(found);
  return true;
}

void XMLRPCInstanceRegistry::clear() {
  // The clients end outside the lock: closing a connection may take time.
  std::map<std::uint32_t, std::shared_ptr<net::XMLRPCClient>> released;
  {
    utility::AutoLock lock(mutex_);
    released.swap(clients_);
  }
}

std::size_t XMLRPCInstanceRegistry::size() const {
  utility::AutoLock lock(mutex_);
  return clients_.size();
}

bool XMLRPCInstanceRegistry::hasInstance(std::int32_t instanceHandle) const {
  utility::AutoLock lock(mutex_);
  return clients_.count(static_cast<std::uint32_t>(instanceHandle)) != 0;
}

const IMethodExecutor* XMLRPCInstanceRegistry::methodExecutor() const { return &xmlRpcExecutor; }

void XMLRPCInstanceRegistry::pushInstanceValue(ValueStack& stack, std::uint32_t handle) const {
  word_t words[2] = {0, 0};
  writeXmlRpcInstance(words, this, static_cast<std::int32_t>(handle));
  stack.pushBytes(words, RUNTIME_VARIABLE_TYPE_XMLRPC_INSTANCE, sizeof words);
}

XMLRPCInstanceRegistry* XMLRPCInstanceRegistry::of(const InstanceWords& value) {
  const XMLRPCInstanceLookup* lookup = XMLRPCInstanceLookup::fromHandle(value.words[0]);
  // The cast gives null both when the lookup is null and when it is another kind of lookup, so
  // callers need just one null check.
  return const_cast<XMLRPCInstanceRegistry*>(dynamic_cast<const XMLRPCInstanceRegistry*>(lookup));
}

bool XMLRPCMethodExecutor::task(ValueStack& stack, Program& program) {
  // A fresh executor serves each task, so tasks running at the same time share nothing through it.
  XMLRPCMethodExecutor executor;
  return executor.execute(stack, program);
}

void XMLRPCMethodExecutor::executeMethod(const InstanceWords& instance, const std::string& methodName,
                                         ValueStack& stack, std::int32_t argumentCount, IdentifierList& identifiers,
                                         Program&) {
  XMLRPCInstanceRegistry* registry = XMLRPCInstanceRegistry::of(instance);
  if (registry == nullptr) throw rex::xmlrpcHandleNotFoundException();
  const auto handle = static_cast<std::uint32_t>(xmlRpcInstanceHandle(instance.words));
  // Held to the end of the step, also when the close removes it.
  const std::shared_ptr<net::XMLRPCClient> client = registry->getClient(handle);
  if (methodName == CLOSE_METHOD) {
    // Checked before the removal, so a close with arguments fails and leaves the client
    // registered.
    if (argumentCount > 0) throw rex::argumentErrorExactException(CLOSE_METHOD, 0, argumentCount);
    // The close does not wait for a call running on another thread; that call holds its own share
    // and can finish. A later close fails earlier, in getClient.
    registry->remove(handle);
    // Pushes None so that a close leaves a result on the stack, as a server call does.
    stack.pushNone();
    return;
  }
  client->call(methodName, stack, argumentCount, identifiers);
}

}  // namespace runtime
