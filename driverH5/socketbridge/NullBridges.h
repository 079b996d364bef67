/*
 * Implements the bridge interfaces with objects that open no network service and only record the
 * calls made on them. NullServer supplies start, stop and the started flag for whichever interface
 * it is given, and the derived classes add the calls peculiar to theirs. Flags and counters are
 * atomic and the serializer list has a mutex, so one thread can read them while another drives the
 * link.
 */
#pragma once
// Bridges and servers that serve nothing, for a link built before the
// network bridges exist. They keep the calls the link makes (start, stop,
// samples, resets, PROFIsafe messages) so that the link's order of work can
// be checked.

#include <atomic>
#include <cstdint>
#include <vector>

#include "driverH5/socketbridge/IBridgeServer.h"
#include "driverH5/socketbridge/IDataScope.h"
#include "driverH5/socketbridge/IMetricsHandler.h"
#include "driverH5/socketbridge/IProfiSafeBridge.h"
#include "utility/Mutex.h"

namespace socketbridge {

// Base must declare start, stop and isStarted as virtual, since the overrides below depend on it.
template <class Base = IBridgeServer>
class NullServer : public Base {
 public:
  void start() override {
    started_.store(true);
    // Counts calls, not transitions: start, stop, start gives 2, and stop does not lower it.
    starts_.fetch_add(1);
  }
  void stop() override { started_.store(false); }
  bool isStarted() const override { return started_.load(); }
  uint32_t getStarts() const { return starts_.load(); }

 private:
  std::atomic<bool> started_{false};
  std::atomic<uint32_t> starts_{0};
};

using NullBridgeServer = NullServer<IBridgeServer>;

class NullMetricsHandler : public NullServer<metricsmanager::IMetricsHandler> {
 public:
  void requestReset() override { resets_.fetch_add(1); }
  uint32_t getResets() const { return resets_.load(); }

 private:
  std::atomic<uint32_t> resets_{0};
};

class NullDataScope : public NullServer<datascope::IDataScope> {
 public:
  void addSerializer(datascope::IDataScopeSerializer* serializer) override {
    utility::AutoLock lock(mutex_);
    // Only the pointer is kept, and adding the same one twice lists it twice.
    serializers_.push_back(serializer);
  }
  void sample() override { samples_.fetch_add(1); }
  uint64_t getSamples() const { return samples_.load(); }
  // Returns a copy of the list, so the caller can walk it without holding the lock.
  std::vector<datascope::IDataScopeSerializer*> getSerializers() {
    utility::AutoLock lock(mutex_);
    return serializers_;
  }

 private:
  std::atomic<uint64_t> samples_{0};
  utility::Mutex mutex_;
  std::vector<datascope::IDataScopeSerializer*> serializers_;
};

class NullProfiSafeSender : public profisafebridge::Sender {
 public:
  bool push(const lowlevelinterface::RobotDataData&) override {
    pushed_.fetch_add(1);
    // Reports success each time, so the caller does not see a dropped message.
    return true;
  }
  uint64_t getPushed() const { return pushed_.load(); }

 private:
  std::atomic<uint64_t> pushed_{0};
};

class NullProfiSafeBridge : public NullServer<profisafebridge::IProfiSafeBridge> {
 public:
  void setLinkClosed(bool closed) override { linkClosed_.store(closed); }
  bool isLinkClosed() const { return linkClosed_.load(); }
  profisafebridge::Sender& getSender() override { return sender_; }
  // The same object as getSender, typed so that its counter can be read.
  NullProfiSafeSender& getNullSender() { return sender_; }

 private:
  // Closed until the link reports otherwise.
  std::atomic<bool> linkClosed_{true};
  NullProfiSafeSender sender_;
};

}  // namespace socketbridge
