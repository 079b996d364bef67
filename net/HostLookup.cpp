/*
 * Turns a host and service into an IPv4 address, either directly on the caller's thread or through
 * a worker thread with a queue. submit() puts a shared request in the queue and wakes the worker,
 * which resolves it without holding the lock, fills in the result and sets done last. The worker
 * is held by the service and, while its thread runs, by the thread itself, so either may end
 * first.
 */
#include "net/HostLookup.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <exception>

#include "net/AddressInfo.h"
#include "utility/Log.h"
#include "utility/Mutex.h"
#include "utility/PThread.h"
#include "utility/Semaphore.h"

namespace net {
namespace {

int resolveWith(int flags, const std::string& host, const std::string& service, sockaddr_in& address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = flags;
  AddressInfo info(host, service, &hints);
  // A lookup can succeed and still give no address; EAI_NONAME then keeps the result from reading
  // as 0, which means success. On failure the caller's address is left untouched.
  if (info.resolve().first == nullptr) return info.getError() != 0 ? info.getError() : EAI_NONAME;
  address = sockaddr_in{};
  info.copyAddress(address);
  return 0;
}

}  // namespace

int SystemHostResolver::resolve(const std::string& host, const std::string& service, sockaddr_in& address) {
  return resolveWith(0, host, service, address);
}

int resolveNumericHost(const std::string& host, const std::string& service, sockaddr_in& address) {
  // With these flags a host name fails at once instead of being sent to a name server.
  return resolveWith(AI_NUMERICHOST | AI_NUMERICSERV, host, service, address);
}

// The worker owns the queue and the thread. The thread holds the worker
// while it runs, so a worker whose service has ended stays alive until its
// last lookup returns.
class HostLookupService::Worker : public utility::Runnable {
 public:
  Worker(std::shared_ptr<IHostResolver> resolver, const char* threadName)
      : resolver_(std::move(resolver)), threadName_(threadName) {}

  // Starts the thread; false when it cannot run.
  bool start(const std::shared_ptr<Worker>& self) {
    // Set before the thread starts, because run() takes it over as its first step. Until then the
    // worker owns itself, so the failure path below must reset it or the worker would never be
    // freed.
    keepAlive_ = self;
    thread_.init(this, utility::PThread::SCHEDULER_OTHER, 0, threadName_.c_str(), 0x100000);
    try {
      thread_.start();
      return true;
    } catch (const std::exception& e) {
      keepAlive_.reset();
      utility::log(utility::LOG_ERROR, "Host lookup thread %s could not be started: %s", threadName_.c_str(),
                   e.what());
      return false;
    }
  }

  void* run() override {
    std::shared_ptr<Worker> self = std::move(keepAlive_);
    while (!stop_.load(std::memory_order_acquire)) {
      (void)wake_.timedWait(500000);
      for (;;) {
        std::shared_ptr<HostLookupRequest> request;
        {
          // Held just for the pop: submit() only tries this lock and would turn requests away for
          // as long as a lookup held it.
          utility::AutoLock lock(mutex_);
          if (queue_.empty()) break;
          request = std::move(queue_.front());
          queue_.pop_front();
        }
        // A request taken out after the stop is dropped, as are those still queued: their done
        // flag stays false.
        if (stop_.load(std::memory_order_acquire)) break;
        sockaddr_in address{};
        const int error = resolver_->resolve(request->host, request->service, address);
        request->error = error;
        request->address = address;
        // The release store comes after error and address, so a caller that reads done as true
        // with acquire order sees both complete.
        request->done.store(true, std::memory_order_release);
        completed_.fetch_add(1, std::memory_order_relaxed);
      }
    }
    finished_.store(true, std::memory_order_release);
    return nullptr;  // `self` may end the worker here; nothing is touched after
  }

  bool submit(const std::shared_ptr<HostLookupRequest>& request) {
    if (!running_) return false;
    {
      // Trying instead of waiting keeps a fixed-period caller from blocking while the worker has
      // the queue.
      utility::AutoTryLock lock(mutex_);
      if (!lock.ownsLock()) return false;
      queue_.push_back(request);
    }
    (void)wake_.post();
    return true;
  }

  void stop() {
    if (!running_) return;
    stop_.store(true, std::memory_order_release);
    (void)wake_.post();
    // A lookup inside the resolver is not waited for longer than this.
    for (int i = 0; i < 200 && !finished_.load(std::memory_order_acquire); ++i) ::usleep(1000);
    if (finished_.load(std::memory_order_acquire)) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }

  bool running_ = false;
  std::atomic<uint32_t> completed_{0};

 private:
  std::shared_ptr<IHostResolver> resolver_;
  std::string threadName_;
  utility::Mutex mutex_{"net::HostLookupService::Worker"};
  std::deque<std::shared_ptr<HostLookupRequest>> queue_;
  utility::Semaphore wake_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  std::shared_ptr<Worker> keepAlive_;
  utility::PThread thread_;
};

HostLookupService::HostLookupService(std::shared_ptr<IHostResolver> resolver, const char* threadName)
    : worker_(std::make_shared<Worker>(resolver ? std::move(resolver) : std::make_shared<SystemHostResolver>(),
                                       threadName)) {
  // Written after the start but before the constructor returns, so no submit() can come earlier;
  // the worker's thread does not read it.
  worker_->running_ = worker_->start(worker_);
}

HostLookupService::~HostLookupService() { worker_->stop(); }

bool HostLookupService::submit(const std::shared_ptr<HostLookupRequest>& request) { return worker_->submit(request); }

// Relaxed order is enough for a bare counter; a request's result is published by its done flag,
// not by this.
uint32_t HostLookupService::completedLookups() const { return worker_->completed_.load(std::memory_order_relaxed); }

}  // namespace net
