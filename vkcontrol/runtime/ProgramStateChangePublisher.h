#pragma once
// runtime::ProgramStateChangePublisher: hands every run-state change on to
// its subscribers, in registration order. The runtime machine embeds one and
// gives the run-state object a pointer to it. "RuntimeMachine" thread only;
// the list has no lock.

#include <cstdint>
#include <vector>

#include "vkcontrol/runtime/IProgramStateChangePublisher.h"

namespace runtime {

class ProgramStateChangePublisher : public IProgramStateChangePublisher, public IProgramStateChangeRegistry {
 public:
  static constexpr std::size_t RESERVED_SUBSCRIBERS = 16;

  ProgramStateChangePublisher();
  ~ProgramStateChangePublisher() override;

  void programStopped(std::int32_t previousId) override;
  void programStopping(std::int32_t previousId) override;
  void programRunning(std::int32_t previousId) override;
  void programPausing(std::int32_t previousId) override;
  void programPaused(std::int32_t previousId) override;
  void programResuming(std::int32_t previousId) override;
  void programRetracting(std::int32_t previousId) override;
  void registerSubscriber(IProgramStateChangeSubscriber* subscriber) override;
  void unregisterSubscriber(IProgramStateChangeSubscriber* subscriber) override;

 private:
  void notify(void (IProgramStateChangeSubscriber::*operation)(std::int32_t), std::int32_t previousId);

  std::vector<IProgramStateChangeSubscriber*> subscribers_;
};

}  // namespace runtime
