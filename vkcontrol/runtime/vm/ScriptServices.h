#pragma once
// What a program holds of the script services besides its worker pool: the
// registry of its XML-RPC client instances and its EtherNet/IP environment.
// The script services implement them and install theirs in the program
// (Program::installXmlRpcInstances, Program::installEipEnvironment); until
// then a program has the empty forms below.

#include <cstddef>
#include <cstdint>

#include "vkcontrol/runtime/vm/HandleValues.h"

namespace runtime {

// The XML-RPC clients of a program, by the handles that XMLRPC Instance
// values store. Emptied when the program stops; destroying it releases the
// program's shares of its clients.
class IXMLRPCInstanceRegistry : public XMLRPCInstanceLookup {
 public:
  virtual void clear() = 0;
  virtual std::size_t size() const = 0;
};

// The program's EtherNet/IP variables; reset when the program ends its
// asynchronous work (every registered variable's handler is told, then all
// registrations are dropped).
class IEIPProgramEnvironment {
 public:
  virtual ~IEIPProgramEnvironment() = default;
  virtual void reset() = 0;
};

class EmptyXMLRPCInstanceRegistry : public IXMLRPCInstanceRegistry {
 public:
  bool hasInstance(std::int32_t) const override { return false; }
  void clear() override {}
  std::size_t size() const override { return 0; }
};

class EmptyEIPProgramEnvironment : public IEIPProgramEnvironment {
 public:
  void reset() override {}
};

}  // namespace runtime
