#pragma once
// What a program holds of the script services besides its worker pool: the
// registry of its XML-RPC client instances and its EtherNet/IP environment.
// The script services implement them and install theirs in the program
// (Program::installXmlRpcInstances, Program::installEipEnvironment); until
// then a program has the empty forms below.
//
// Each of the two also names the method executor of its instance kind: the
// task function that runs a method called on an XMLRPC Instance or an EIP
// Instance value on a worker of the program's pool (the method-call
// dispatcher, TaskFunctionDispatcher.h, selects it by the value's kind).

#include <cstddef>
#include <cstdint>
#include <memory>

#include "vkcontrol/runtime/vm/HandleValues.h"
#include "vkcontrol/runtime/vm/Value.h"

namespace runtime {

class Program;
class ValueStack;

// The work of a task slot: pops its arguments from the task's stack and
// leaves its one result on top; false: failed (the slot keeps its stored
// error).
using TaskFunction = bool (*)(ValueStack& stack, Program& program);
// Shared with whoever issued the work; the pool writes 1 to ask a running
// function to give up and 0 when the slot is reset. Read and written through
// std::atomic_ref.
using AbortFlag = std::shared_ptr<std::int32_t>;

// The method executor of one kind of instance value. Its task function
// finds on the task's stack, from the top: the instance value, the number w
// of method-name parts, the w parts (Int indices into the program's
// identifier list, the first part on top), the number n of arguments and
// the n arguments (the first on top); it pops them all and leaves the
// method's one result.
class IMethodExecutor {
 public:
  virtual ~IMethodExecutor() = default;
  // Null when the kind has no method to run.
  virtual TaskFunction taskFunction() const = 0;
  // The flag the slot shares as its abort flag while a method of `instance`
  // runs (an XML-RPC client's interrupt flag); empty for none. May raise the
  // kind's error for an instance that no longer exists.
  virtual AbortFlag abortFlag(const_ref_val instance) const = 0;
};

// The XML-RPC clients of a program, by the handles that XMLRPC Instance
// values store. Emptied when the program stops; destroying it releases the
// program's shares of its clients.
class IXMLRPCInstanceRegistry : public XMLRPCInstanceLookup {
 public:
  virtual void clear() = 0;
  virtual std::size_t size() const = 0;
  // The executor of methods called on XMLRPC Instance values; null: none.
  virtual const IMethodExecutor* methodExecutor() const { return nullptr; }
};

// The program's EtherNet/IP variables; reset when the program ends its
// asynchronous work (every registered variable's handler is told, then all
// registrations are dropped).
class IEIPProgramEnvironment {
 public:
  virtual ~IEIPProgramEnvironment() = default;
  virtual void reset() = 0;
  // The executor of methods called on EIP Instance values; null: none.
  virtual const IMethodExecutor* methodExecutor() const { return nullptr; }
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
