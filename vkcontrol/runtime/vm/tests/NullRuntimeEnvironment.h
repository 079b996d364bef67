#pragma once
// A runtime environment with nothing behind it: it only remembers the current
// thread, and its message queue takes every message and counts it. For
// programs run on their own (benchmarks, fuzz targets), where no builtin
// needs the controller.

#include <cstdint>

#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"

namespace vmtest {

// Accepts every message; keeps only the count.
class CountingMessageQueue : public runtime::IRuntimeMessageQueue {
 public:
  bool push(const message::RobotDriverMessage&) override {
    ++count;
    return true;
  }
  std::int64_t count = 0;
};

class NullRuntimeEnvironment : public runtime::IRuntimeEnvironment {
 public:
  runtime::IComputedTarget* getComputedTarget() override { return nullptr; }
  void setCurrentThread(runtime::Thread* t) override { current_ = t; }
  runtime::Thread* getCurrentThread() override { return current_; }
  runtime::IRuntimeMessageQueue* getMessageQueue() override { return &queue; }
  runtime::IPauseCallback* getProgramPlayer() override { return nullptr; }
  runtime::Thread* getRobotLockHolder() override { return nullptr; }
  void unlockRobot(std::int32_t) override {}
  runtime::IBreakPointHandler* getBreakPointHandler() override { return nullptr; }
  std::int32_t getInterpreterNextValue() override { return 0; }
  std::int32_t getLastInterpreterStatementId() override { return -1; }
  void setLastInterpreterStatementId(std::int32_t) override {}
  runtime::ISharedVariables* getSharedVariables() override { return nullptr; }

  CountingMessageQueue queue;

 private:
  runtime::Thread* current_ = nullptr;
};

}  // namespace vmtest
