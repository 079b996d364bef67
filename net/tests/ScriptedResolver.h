#pragma once
// A host resolver that the test scripts, for the tests of net::HostLookupService
// and of its users: it answers with a set error, or 127.0.0.1 and the port
// the service names; it records every call ("host:service") and the thread it
// ran on; and it can hold every call until released, as a resolver that hangs.

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/HostLookup.h"

namespace nettest {

class ScriptedResolver : public net::IHostResolver {
 public:
  int resolve(const std::string& host, const std::string& service, sockaddr_in& address) override {
    std::unique_lock<std::mutex> lock(mutex_);
    calls.push_back(host + ":" + service);
    threads.push_back(std::this_thread::get_id());
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
    if (error != 0) return error;
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(std::atoi(service.c_str())));
    return 0;
  }
  // Holds every call until release().
  void hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  // True once a call has come in (bounded wait).
  bool waitUntilEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return entered_; });
  }
  std::size_t callCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls.size();
  }

  std::atomic<int> error{0};
  // Read them once the lookups asked about are done.
  std::vector<std::string> calls;
  std::vector<std::thread::id> threads;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool entered_ = false;
};

}  // namespace nettest
