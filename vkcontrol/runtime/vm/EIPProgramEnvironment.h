#pragma once
// The EtherNet/IP environment of a program: its open instances by the hash
// of their configuration name, and the watchdog service the EtherNet/IP
// builtins bind to it. Built empty with the program and destroyed with it;
// reset when the program ends its asynchronous work.
//
// EIPHandlerMethodExecutor runs the methods a script calls on an EIP
// Instance value (read, write, clear, close, the definers and the watchdog
// methods) on a real-time worker of the pool.
//
// Locking: the environment's mutex guards the map in every operation (lock
// order: environment mutex, watchdog service, instance mutex, segment
// semaphore). The bound service and builder are atomic pointers, so binding
// (from the factory builtins on the runtime thread) takes no lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "utility/Mutex.h"
#include "vkcontrol/runtime/vm/EIPSharedMemoryInstance.h"
#include "vkcontrol/runtime/vm/ScriptServices.h"
#include "vkcontrol/runtime/vm/TaskFunctionExecutor.h"
#include "vkcontrol/runtime/vm/WatchdogInterfaces.h"

namespace runtime {

class ValueStack;

class EIPProgramEnvironment : public IEIPProgramEnvironment {
 public:
  // A segment name is at most this long: "sem." + name must fit one file
  // name of /dev/shm.
  static constexpr std::size_t MAX_NAME_LENGTH = 250;

  EIPProgramEnvironment() = default;
  // Clears the watchdog of every instance (when a service is bound), then
  // releases the instances.
  ~EIPProgramEnvironment() override;
  EIPProgramEnvironment(const EIPProgramEnvironment&) = delete;
  EIPProgramEnvironment& operator=(const EIPProgramEnvironment&) = delete;

  // Opens the instance of a configuration; its hash. A name that is empty,
  // longer than MAX_NAME_LENGTH or holds '/', a NUL or a control character,
  // and every failure of the segment, raise eipGenericErrorException; a
  // configuration already open eipDuplicateDeviceConfigurationException.
  std::uint32_t createInstance(const std::string& name, std::int32_t dataSize, std::int32_t mode);
  // Closed or never opened: eipDeviceConfigurationNotFoundException (the
  // hash in decimal).
  std::shared_ptr<EIPSharedMemoryInstance> getInstance(std::uint32_t hash);
  // Removes the instance and clears its watchdog (when a service is bound),
  // so that a closed instance never stops a later program; whether it was
  // there. The instance itself ends with its last holder.
  bool closeInstance(std::uint32_t hash);

  // Binds the runtime's watchdog service and builder (the factory builtins
  // call it on every call). Another service than the bound one raises
  // unknownRuntimeErrorException "Incorrect use of WatchdogService", another
  // builder than the bound one "Incorrect use of EIPWatchdogBuilder".
  void bindWatchdog(IWatchdog* service, IEIPWatchdogBuilder* builder);
  // The instance must be open; without a bound builder (service)
  // unknownRuntimeErrorException "Watchdog not available".
  void createWatchdog(std::uint32_t hash, double frequency, std::int32_t action);
  void startWatchdog(std::uint32_t hash);
  void stopWatchdog(std::uint32_t hash);

  // Clears the watchdog of every instance, releases every instance and
  // forgets the service (the builder stays bound).
  void reset() override;
  const IMethodExecutor* methodExecutor() const override;

  std::size_t instanceCount();
  IWatchdog* boundService() const { return service_.load(); }
  IEIPWatchdogBuilder* boundBuilder() const { return builder_.load(); }

  // The EIP Instance value of a hash onto a stack.
  static void pushInstanceValue(ValueStack& stack, std::uint32_t hash);

 private:
  std::shared_ptr<EIPSharedMemoryInstance> findLocked(std::uint32_t hash);

  utility::Mutex mutex_{"runtime::EIPProgramEnvironment::EIPProgramEnvironment()"};
  std::unordered_map<std::uint32_t, std::shared_ptr<EIPSharedMemoryInstance>> instances_;
  std::atomic<IWatchdog*> service_{nullptr};
  std::atomic<IEIPWatchdogBuilder*> builder_{nullptr};
};

// The methods of EIP Instance values. The environment is the program's.
class EIPHandlerMethodExecutor : public TaskFunctionExecutor {
 public:
  EIPHandlerMethodExecutor() : TaskFunctionExecutor(ValueKind::EipInstance) {}

  // The task function the dispatcher runs for an EIP Instance.
  static bool task(ValueStack& stack, Program& program);

 protected:
  void executeMethod(const InstanceWords& instance, const std::string& methodName, ValueStack& stack,
                     std::int32_t argumentCount, IdentifierList& identifiers, Program& program) override;
};

}  // namespace runtime
