/*
 * Passes each program state change on to the registered subscribers. Every event method hands its
 * matching subscriber method to notify(), which calls it on one subscriber after another with the
 * same id. The calls run on the caller's thread, so the publisher returns only when the last
 * subscriber has finished.
 */
#include "vkcontrol/runtime/ProgramStateChangePublisher.h"
#include "vkcontrol/runtime/SubscriberList.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "utility/Log.h"

namespace runtime {

namespace {

constexpr const char* kRegisterFunction =
    "virtual void runtime::ProgramStateChangePublisher::registerSubscriber(runtime::IProgramStateChangeSubscriber*)";
constexpr const char* kUnregisterFunction =
    "virtual void "
    "runtime::ProgramStateChangePublisher::unregisterSubscriber(runtime::IProgramStateChangeSubscriber*)";

}  // namespace

// Room is reserved up front, so registering up to RESERVED_SUBSCRIBERS entries does not reallocate
// the list.
ProgramStateChangePublisher::ProgramStateChangePublisher() { subscribers_.reserve(RESERVED_SUBSCRIBERS); }

ProgramStateChangePublisher::~ProgramStateChangePublisher() = default;

// Calling through a member pointer dispatches like an ordinary call, so a subscriber's override
// runs. With no subscribers nothing happens; an exception from one keeps the later ones from being
// told.
void ProgramStateChangePublisher::notify(void (IProgramStateChangeSubscriber::*operation)(std::int32_t),
                                         std::int32_t previousId) {
  // The loop holds iterators into the list, so a subscriber must not register or unregister anyone
  // from within its callback.
  for (IProgramStateChangeSubscriber* s : subscribers_) (s->*operation)(previousId);
}

void ProgramStateChangePublisher::programStopped(std::int32_t p) {
  notify(&IProgramStateChangeSubscriber::programStopped, p);
}
void ProgramStateChangePublisher::programStopping(std::int32_t p) {
  notify(&IProgramStateChangeSubscriber::programStopping, p);
}
void ProgramStateChangePublisher::programRunning(std::int32_t p) {
  notify(&IProgramStateChangeSubscriber::programRunning, p);
}
void ProgramStateChangePublisher::programPausing(std::int32_t p) {
  notify(&IProgramStateChangeSubscriber::programPausing, p);
}
void ProgramStateChangePublisher::programPaused(std::int32_t p) {
  notify(&IProgramStateChangeSubscriber::programPaused, p);
}
void ProgramStateChangePublisher::programResuming(std::int32_t p) {
  notify(&IProgramStateChangeSubscriber::programResuming, p);
}
void ProgramStateChangePublisher::programRetracting(std::int32_t p) {
  notify(&IProgramStateChangeSubscriber::programRetracting, p);
}

void ProgramStateChangePublisher::registerSubscriber(IProgramStateChangeSubscriber* subscriber) {
  registerSubscriberIn(subscribers_, subscriber, kRegisterFunction, "IProgramStateChangeSubscriber");
}

void ProgramStateChangePublisher::unregisterSubscriber(IProgramStateChangeSubscriber* subscriber) {
  unregisterSubscriberFrom(subscribers_, subscriber, kUnregisterFunction);
}

}  // namespace runtime
