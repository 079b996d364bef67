/*
 * Feeds two rings: runtime and driver messages go to the main one, bulk messages to the
 * low-priority one. The listener hears of messages from push, pushFromCycle and the device pump,
 * but not of pushWithoutListener or low-priority traffic. Refusals on the low-priority ring are
 * logged here once per kind of message; those on the main ring are just returned or, in the pump,
 * dropped.
 */
#include "message/RuntimeMessageQueue.h"

#include <cxxabi.h>

#include <cstdlib>
#include <string>
#include <typeinfo>

#include "driverH5/dev/IRobotDevice.h"
#include "utility/Log.h"

namespace message {

namespace {

std::string className(const Message& message) {
  int status = 0;
  const char* mangled = typeid(message).name();
  char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = (status == 0 && plain != nullptr) ? plain : mangled;
  // __cxa_demangle allocates its result with malloc, so it is freed here, after name has copied
  // it; free accepts the null of a failed call.
  std::free(plain);
  return name;
}

}  // namespace

RuntimeMessageQueue::RuntimeMessageQueue(IMessageListener* listener, dev::IRobotDevice* robotDevice,
                                         dev::IRobotDevice* secondDevice)
    : listener_(listener),
      robotDevice_(robotDevice),
      secondDevice_(secondDevice),
      main_(MAIN_CAPACITY, robotDevice),
      lowPriority_(LOW_PRIORITY_CAPACITY, robotDevice) {}

RuntimeMessageQueue::~RuntimeMessageQueue() = default;

// The device pointers are plain members, unlike the atomic listener_, so this must not overlap a
// push or the pump.
void RuntimeMessageQueue::setDevices(dev::IRobotDevice* robotDevice, dev::IRobotDevice* secondDevice) {
  robotDevice_ = robotDevice;
  secondDevice_ = secondDevice;
  main_.setClock(robotDevice);
  lowPriority_.setClock(robotDevice);
}

void RuntimeMessageQueue::reportLowPriorityRefusal(const Message& message) {
  const std::pair<int8_t, int8_t> key{message.getRobotMessageType(), message.getSource()};
  bool first;
  {
    utility::AutoLock lock(reportedMutex_);
    // insert yields true just for the first refusal of a pair; the lock ends before the slower
    // formatting and logging.
    first = reported_.insert(key).second;
  }
  if (first) {
    utility::log(1,
                 "Low priority runtime queue full, message type %s skipped. Further errors of same type will be "
                 "suppressed.",
                 className(message).c_str());
  }
}

bool RuntimeMessageQueue::pushLowPriority(const Message& message) {
  const bool ok = lowPriority_.push(message, robotDevice_);
  if (!ok) reportLowPriorityRefusal(message);
  return ok;
}

bool RuntimeMessageQueue::pushLowPriorityFromCycle(const Message& message) {
  // With 4194200 bytes used, a refused 200-byte message exceeds 4194304 and is reported; a refusal
  // with room left returns false silently.
  const bool ok = lowPriority_.tryPush(message, robotDevice_);
  // A busy ring is only counted; a full one is reported as usual.
  if (!ok && lowPriority_.usedBytes() + static_cast<int32_t>(message.size()) > lowPriority_.capacity())
    reportLowPriorityRefusal(message);
  return ok;
}

bool RuntimeMessageQueue::push(const Message& message) {
  if (IMessageListener* listener = listener_.load()) listener->messagePushed(message);
  return main_.push(message, robotDevice_);
}

bool RuntimeMessageQueue::pushFromCycle(const Message& message) {
  // One load serves both test and call, so a concurrent setListener cannot put a null in between.
  // The old listener must outlive calls already running. It is told even if the ring then refuses
  // the message.
  if (IMessageListener* listener = listener_.load()) listener->messagePushed(message);
  return main_.tryPush(message, robotDevice_);
}

bool RuntimeMessageQueue::pushWithoutListener(const Message& message) { return main_.push(message, robotDevice_); }

void RuntimeMessageQueue::pumpDeviceMessages() {
  dev::IRobotDevice* devices[2] = {robotDevice_, secondDevice_};
  for (int i = 0; i < 2; ++i) {
    if (devices[i] == nullptr) continue;
    // Drains the device until it has nothing more; scratch_ is reused without a lock, so one
    // thread at a time may pump.
    while (devices[i]->getMessage(scratch_[i])) {
      main_.tryPush(scratch_[i], robotDevice_);
      if (IMessageListener* listener = listener_.load()) listener->messagePushed(scratch_[i]);
    }
  }
}

}  // namespace message
