#pragma once
// net::WorkerPool: a fixed number of threads that run the tasks handed to
// them, oldest first: the work of an event loop's connections that may take
// long or need a deep stack (a compile, a command), kept off the loop's
// thread. stop() lets the threads finish the tasks queued, then joins them.
// The threads serve clients: they run below the control cycle
// (utility::runBelowControlCycle).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "utility/PThread.h"

namespace net {

class WorkerPool {
 public:
  // The threads are started by start().
  WorkerPool(size_t threads, std::string name, int32_t stackBytes);
  ~WorkerPool();

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Throws what PThread::start throws.
  void start();
  void submit(std::function<void()> task);
  // Runs what is queued, then ends and joins the threads.
  void stop();
  size_t size() const { return workers_.size(); }

 private:
  class Worker;
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  bool workersEnded_ = false;
  std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace net
