#pragma once
// The XML-RPC clients of a program, by the handles that its XMLRPC Instance
// values hold (word 0 names the registry, word 1 the client's handle). Built
// with the program and cleared when the program ends; getClient hands out a
// share, so a client outlives its removal while a call still uses it.
//
// XMLRPCMethodExecutor runs a method a script calls on an XMLRPC Instance
// value on a real-time worker of the pool: "closeXMLRPCClientConnection"
// removes the client, any other name is a call on the server.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "utility/Mutex.h"
#include "vkcontrol/runtime/vm/ScriptServices.h"
#include "vkcontrol/runtime/vm/TaskFunctionExecutor.h"

namespace net {
class XMLRPCClient;
}

namespace runtime {

class ValueStack;

class XMLRPCInstanceRegistry : public IXMLRPCInstanceRegistry {
 public:
  XMLRPCInstanceRegistry() = default;
  ~XMLRPCInstanceRegistry() override;

  // Stores the client under the next handle (the first is 1).
  std::uint32_t add(std::shared_ptr<net::XMLRPCClient> client);
  // An absent handle raises xmlrpcHandleNotFoundException.
  std::shared_ptr<net::XMLRPCClient> getClient(std::uint32_t handle) const;
  bool remove(std::uint32_t handle);
  // Releases every client; the last handle stays.
  void clear() override;
  std::size_t size() const override;
  bool hasInstance(std::int32_t instanceHandle) const override;
  const IMethodExecutor* methodExecutor() const override;

  // The XMLRPC Instance value of a handle onto a stack.
  void pushInstanceValue(ValueStack& stack, std::uint32_t handle) const;
  // The registry an XMLRPC Instance value names; null when it is gone.
  static XMLRPCInstanceRegistry* of(const InstanceWords& value);

 private:
  mutable utility::Mutex mutex_{"runtime::XMLRPCInstanceRegistry::XMLRPCInstanceRegistry()"};
  std::uint32_t lastHandle_ = 0;
  std::map<std::uint32_t, std::shared_ptr<net::XMLRPCClient>> clients_;
};

class XMLRPCMethodExecutor : public TaskFunctionExecutor {
 public:
  static constexpr const char* CLOSE_METHOD = "closeXMLRPCClientConnection";

  XMLRPCMethodExecutor() : TaskFunctionExecutor(ValueKind::XmlRpcInstance) {}

  // The task function the dispatcher runs for an XMLRPC Instance.
  static bool task(ValueStack& stack, Program& program);

 protected:
  void executeMethod(const InstanceWords& instance, const std::string& methodName, ValueStack& stack,
                     std::int32_t argumentCount, IdentifierList& identifiers, Program& program) override;
};

}  // namespace runtime
