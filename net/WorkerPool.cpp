#include "net/WorkerPool.h"

#include <exception>

#include "utility/Log.h"
#include "utility/LogLimiter.h"

namespace net {

class WorkerPool::Worker : public utility::Runnable {
 public:
  Worker(WorkerPool& pool, const std::string& name, int32_t stackBytes) : pool_(pool) {
    thread_.init(this, utility::PThread::SCHEDULER_OTHER, 0, name, stackBytes);
  }
  void* run() override {
    utility::runBelowControlCycle();
    pool_.work();
    return nullptr;
  }
  utility::PThread thread_;

 private:
  WorkerPool& pool_;
};

WorkerPool::WorkerPool(size_t threads, std::string name, int32_t stackBytes) {
  for (size_t i = 0; i < threads; ++i) workers_.push_back(std::make_unique<Worker>(*this, name, stackBytes));
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::start() {
  for (auto& worker : workers_) worker->thread_.start();
}

void WorkerPool::submit(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Once stopped, no task runs any more: its owner cleans up itself.
    if (stopping_ && workersEnded_) return;
    tasks_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void WorkerPool::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& worker : workers_) worker->thread_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    workersEnded_ = true;
  }
  // Tasks left when no thread ever ran still run: they free what they hold.
  std::deque<std::function<void()>> left;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    left.swap(tasks_);
  }
  for (auto& task : left) task();
}

void WorkerPool::work() {
  static utility::LogLimiter* failures = new utility::LogLimiter();  // outlives every pool
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      utility::logLimited(*failures, utility::LOG_ERROR, "WorkerPool: a task failed: %s", e.what());
    }
  }
}

}  // namespace net
