/*
 * Waits in epoll for the watched descriptors and an internal eventfd, then in each turn runs the
 * handlers of ready descriptors, the posted tasks and, when due, the tick, in that order. The
 * handler map and the tick have no lock and belong to the loop's thread; other threads go through
 * the mutex-guarded task list, the atomics or the kernel's epoll set. post() and requestStop()
 * write to the eventfd so that a sleeping loop notices them at once.
 */
#include "net/EventLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>

#include "utility/Log.h"
#include "utility/LogLimiter.h"
#include "utility/StopState.h"

namespace net {

namespace {
constexpr uint32_t kArmed = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
constexpr int kMaxEvents = 256;
constexpr int kStopCheckMs = 100;

utility::LogLimiter& handlerFailureLines() {
  static utility::LogLimiter* limiter = new utility::LogLimiter();  // outlives every loop
  return *limiter;
}
}  // namespace

EventLoop::EventLoop() {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    // Saved first, since close() may overwrite errno.
    const int error = errno;
    ::close(epoll_);
    throw std::system_error(error, std::generic_category(), "eventfd");
  }
  epoll_event event{};
  // No EPOLLONESHOT here, unlike the other watches: the wake descriptor stays armed and needs no
  // rearm().
  event.events = EPOLLIN;
  event.data.fd = wakeFd_;
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wakeFd_, &event);
}

EventLoop::~EventLoop() {
  ::close(wakeFd_);
  ::close(epoll_);
}

bool EventLoop::add(int fd, Handler handler) {
  if (fd < 0) return false;
  epoll_event event{};
  event.events = kArmed;
  event.data.fd = fd;
  handlers_[fd] = std::move(handler);
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) == 0) return true;
  handlers_.erase(fd);
  return false;
}

void EventLoop::remove(int fd) {
  if (handlers_.erase(fd) == 0) return;
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
}

bool EventLoop::rearm(int fd) {
  epoll_event event{};
  event.events = kArmed;
  event.data.fd = fd;
  // Changes only the kernel's entry and leaves handlers_ alone, so other threads can call it
  // without a lock. For a descriptor that is not watched the kernel refuses and the result is
  // false.
  return ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event) == 0;
}

bool EventLoop::rearmForWrite(int fd) {
  epoll_event event{};
  // Not EPOLLRDHUP: a peer that only stopped sending may still read, and
  // its half-close would wake the handler again and again.
  event.events = EPOLLOUT | EPOLLONESHOT;
  event.data.fd = fd;
  return ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event) == 0;
}

void EventLoop::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(postedMutex_);
    posted_.push_back(std::move(task));
  }
  wake();
}

void EventLoop::setTick(std::chrono::milliseconds period, std::function<void()> tick) {
  tickPeriod_ = period;
  tick_ = std::move(tick);
}

void EventLoop::requestStop() {
  stop_.store(true);
  wake();
}

bool EventLoop::isLoopThread() const {
  // running_ is tested first because loopThread_ holds no real id until run() has stored it; run()
  // sets the two in the matching order.
  return running_.load() && ::pthread_equal(loopThread_.load(), ::pthread_self()) != 0;
}

void EventLoop::wake() {
  const uint64_t one = 1;
  // The eventfd adds up writes, so several wakes collapse into one. A write refused because the
  // counter is full loses nothing, as the descriptor is readable already.
  [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void EventLoop::runPosted() {
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard<std::mutex> lock(postedMutex_);
    // The tasks run outside the lock, so a task may itself call post(); its new task lands in the
    // emptied list and waits for a later turn.
    tasks.swap(posted_);
  }
  for (auto& task : tasks) task();
}

void* EventLoop::run() {
  loopThread_.store(::pthread_self());
  running_.store(true);
  using Clock = std::chrono::steady_clock;
  Clock::time_point nextTick = Clock::now() + tickPeriod_;
  epoll_event events[kMaxEvents];
  while (!stop_.load() && !isShutdownRequested()) {
    const auto untilTick = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now()).count();
    // A tick due in 250 ms gives a wait of 100, one due in 30 ms gives 30, an overdue one 0. The
    // cap bounds how late a process stop is seen, since that does not write to the eventfd.
    int wait = tick_ ? static_cast<int>(untilTick < 0 ? 0 : untilTick) : kStopCheckMs;
    if (wait > kStopCheckMs) wait = kStopCheckMs;
    const int n = ::epoll_wait(epoll_, events, kMaxEvents, wait);
    if (n < 0 && errno != EINTR) {
      const int error = errno;
      utility::logLimited(handlerFailureLines(), utility::LOG_ERROR, "EventLoop: epoll_wait failed: %s",
                          std::strerror(error));
    }
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == wakeFd_) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t r = ::read(wakeFd_, &count, sizeof count);
        continue;
      }
      // A handler of an earlier event of this batch may have removed it.
      auto it = handlers_.find(fd);
      if (it == handlers_.end()) continue;
      try {
        Handler handler = it->second;  // a copy: the handler may remove itself
        handler();
      } catch (const std::exception& e) {
        utility::logLimited(handlerFailureLines(), utility::LOG_ERROR, "EventLoop: a handler failed: %s", e.what());
      }
    }
    runPosted();
    if (tick_ && Clock::now() >= nextTick) {
      // Counted from now, so missed ticks are not made up: with a period of 100 ms, a tick that is
      // 250 ms late runs once and the next is due 100 ms later.
      nextTick = Clock::now() + tickPeriod_;
      try {
        tick_();
      } catch (const std::exception& e) {
        utility::logLimited(handlerFailureLines(), utility::LOG_ERROR, "EventLoop: the tick failed: %s", e.what());
      }
    }
  }
  // Tasks posted before requestStop() still run, even if the loop body was never entered.
  runPosted();
  running_.store(false);
  return nullptr;
}

}  // namespace net
