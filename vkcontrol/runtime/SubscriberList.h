#pragma once
// The subscriber list shared by the runtime's change publishers. A null
// subscriber is a programming error and throws; registering one twice, or
// unregistering one that is not registered, only warns and changes nothing.

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "utility/Log.h"

namespace runtime {

// `function` names the registering function in the texts, `interfaceName`
// the subscriber interface in the null-pointer error.
template <class Subscriber>
void registerSubscriberIn(std::vector<Subscriber*>& subscribers, Subscriber* subscriber, const char* function,
                          const char* interfaceName) {
  if (subscriber == nullptr) {
    throw std::logic_error(std::string(function) + " - Failed to register " + interfaceName +
                           ". The input is a NULL pointer.");
  }
  if (std::find(subscribers.begin(), subscribers.end(), subscriber) != subscribers.end()) {
    utility::log(utility::LOG_WARNING, "%s - Subscriber is already registered", function);
    return;
  }
  subscribers.push_back(subscriber);
}

template <class Subscriber>
void unregisterSubscriberFrom(std::vector<Subscriber*>& subscribers, Subscriber* subscriber, const char* function) {
  auto it = std::find(subscribers.begin(), subscribers.end(), subscriber);
  if (it == subscribers.end()) {
    utility::log(utility::LOG_WARNING, "%s - Cannot unregister since subscriber is not registered", function);
    return;
  }
  subscribers.erase(it);
}

}  // namespace runtime
