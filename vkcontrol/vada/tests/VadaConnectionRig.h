#pragma once
// A hub of the real-time data exchange over the simulated arm, with a
// control cycle that can be stepped by hand or run on its own thread every
// 2 ms, and a socket double that keeps every package sent on it. Shared by
// the connection tests, the real-time stream tests of the client interfaces
// and the protocol fuzz target's tests.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "driverH5/dev/simulated/SimulationDevice.h"
#include "net/ServerSocket.h"
#include "vkcontrol/vada/RTDataExchange.h"
#include "vkcontrol/vada/tests/VadaTestSupport.h"

namespace vadatest {

struct HubRig {
  HubRig()
      : device(machine.arm.model.get(), &machine.arm.joints, nullptr, std::array<double, 12>{}, nullptr, 0.002) {
    machine.device = &device;
    hub = std::make_unique<vada::RTDataExchange>(machine, *machine.arm.dynamics, messages);
  }
  ~HubRig() { stopCycle(); }

  // One control cycle: the arm steps, the hub builds the record, ticks its
  // clients and applies the queued input packages.
  void cycle() {
    device.send(0);
    device.receive();
    hub->collectOutputs();
    hub->processInputs();
    cycles.fetch_add(1);
  }
  // The cycle on its own thread, paced at the control period.
  void startCycle() {
    running = true;
    cycleThread = std::thread([this] {
      auto next = std::chrono::steady_clock::now();
      while (running.load()) {
        cycle();
        next += std::chrono::milliseconds(2);
        std::this_thread::sleep_until(next);
      }
    });
  }
  void stopCycle() {
    running = false;
    if (cycleThread.joinable()) cycleThread.join();
  }

  FakeMachine machine{nullptr};
  dev::SimulationDevice device;
  RecordingMessageQueue messages;
  std::unique_ptr<vada::RTDataExchange> hub;
  std::atomic<bool> running{false};
  std::atomic<int64_t> cycles{0};
  std::thread cycleThread;
};

// A connection socket without a descriptor that keeps what is sent on it.
class RecordingSocket : public net::ServerSocket {
 public:
  bool sendall(const void* bytes, std::size_t length, int32_t&, uint32_t) override {
    std::lock_guard<std::mutex> lock(mutex);
    const auto* p = static_cast<const uint8_t*>(bytes);
    packages.emplace_back(p, p + length);
    return accept;
  }
  bool sendall(const void* bytes, std::size_t length) override {
    int32_t retries = 0;
    return sendall(bytes, length, retries, 0);
  }
  std::vector<std::vector<uint8_t>> take() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::move(packages);
  }

  std::mutex mutex;
  std::vector<std::vector<uint8_t>> packages;
  bool accept = true;
};

}  // namespace vadatest
