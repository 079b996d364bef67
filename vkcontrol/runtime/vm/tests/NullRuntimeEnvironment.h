#pragma once
// A runtime environment with nothing behind it: it only remembers the current
// thread. For programs run on their own (benchmarks, fuzz targets), where no
// builtin needs the controller.

#include <cstdint>

#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"

namespace vmtest {

class NullRuntimeEnvironment : public runtime::IRuntimeEnvironment {
 public:
  runtime::IComputedTarget* getComputedTarget() override { return nullptr; }
  void setCurrentThread(runtime::Thread* t) override { current_ = t; }
  runtime::Thread* getCurrentThread() override { return current_; }
  runtime::IRuntimeMessageQueue* getMessageQueue() override { return nullptr; }
  runtime::IPauseCallback* getProgramPlayer() override { return nullptr; }
  runtime::Thread* getRobotLockHolder() override { return nullptr; }
  void unlockRobot(std::int32_t) override {}
  runtime::IBreakPointHandler* getBreakPointHandler() override { return nullptr; }
  std::int32_t getInterpreterNextValue() override { return 0; }
  std::int32_t getLastInterpreterStatementId() override { return -1; }
  void setLastInterpreterStatementId(std::int32_t) override {}
  runtime::ISharedVariables* getSharedVariables() override { return nullptr; }

 private:
  runtime::Thread* current_ = nullptr;
};

}  // namespace vmtest
