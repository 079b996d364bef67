#pragma once
// net::EventLoop: one thread that waits on many descriptors at once (epoll),
// so that a server serves any number of connections without a thread for
// each. Every watch is one-shot: the loop calls a descriptor's handler once
// when it turns readable (or hangs up, or fails) and then leaves the
// descriptor alone until rearm() is called for it, from any thread. A handler
// that reads what waits and then rearms sees every byte; one that hands the
// work to another thread rearms when that thread is done, so a connection is
// never served by two threads at once.
//
// add() and remove() are called on the loop's thread (from a handler, a
// posted task or the tick) or before run(); post() and rearm() from any
// thread. The tick runs on the loop's thread about once a period. run()
// returns once requestStop() was called or the process stop was requested
// (seen within 100 ms).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "utility/PThread.h"

namespace net {

class EventLoop : public utility::Runnable {
 public:
  using Handler = std::function<void()>;

  // Throws std::system_error when the system gives no epoll or event
  // descriptor.
  EventLoop();
  ~EventLoop() override;

  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Watches fd (armed at once); false when the system refuses it.
  bool add(int fd, Handler handler);
  // Ends the watch; the handler is not called again.
  void remove(int fd);
  // Arms fd again for one more call of its handler.
  bool rearm(int fd);
  // Arms fd for one call of its handler once it can take more output (or
  // hangs up, or fails) instead of once it is readable.
  bool rearmForWrite(int fd);
  // Runs task on the loop's thread at its next turn.
  void post(std::function<void()> task);
  // The tick and its period (before run()).
  void setTick(std::chrono::milliseconds period, std::function<void()> tick);

  void* run() override;
  void requestStop();
  bool isLoopThread() const;
  size_t watchCount() const { return handlers_.size(); }

 private:
  void wake();
  void runPosted();

  int epoll_ = -1;
  int wakeFd_ = -1;
  std::unordered_map<int, Handler> handlers_;
  std::mutex postedMutex_;
  std::vector<std::function<void()>> posted_;
  std::chrono::milliseconds tickPeriod_{100};
  std::function<void()> tick_;
  std::atomic<bool> stop_{false};
  std::atomic<pthread_t> loopThread_{};
  std::atomic<bool> running_{false};
};

}  // namespace net
