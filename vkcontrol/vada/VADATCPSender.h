#pragma once
// vada::VADATCPSender: the sending half of one client connection of the
// real-time data exchange. It registers with the hub as a client when the
// client sets up its first output recipe (the hub has eight slots: a
// connection that only connects, or only sends inputs, holds none), then
// waits for its ticks and, while the stream is started, frames the output
// recipe's values of the newest record as one 'U' package and sends it. An
// output set-up that finds every slot taken is refused.
//
// The sender lock guards the output recipe and the client slot: the sender
// thread holds it while it checks, fills and frames a package, the receiver
// thread while it replaces the recipe. The socket send happens after the
// lock is released. The started flag and the stop flag are atomic.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "utility/Mutex.h"
#include "utility/PThread.h"
#include "vkcontrol/vada/VADAOutputRecipe.h"

namespace vada {

class IRTDataExchange;
class VADATCPConnection;

class VADATCPSender : public utility::Runnable {
 public:
  // The rate of a client before its first output set-up.
  static constexpr double DEFAULT_FREQUENCY = 125.0;
  // A package the socket cannot take at once is retried every millisecond
  // for at most a second before the stream counts as broken.
  static constexpr int32_t SEND_RETRIES = 1000;
  static constexpr uint32_t SEND_PAUSE_US = 1000;
  // How often the thread looks for its slot before it has one.
  static constexpr uint32_t SLOT_POLL_US = 8000;

  VADATCPSender(IRTDataExchange* hub, VADATCPConnection* connection);
  // Unsubscribes a recipe still held (when the thread never ran).
  ~VADATCPSender() override;

  VADATCPSender(const VADATCPSender&) = delete;
  VADATCPSender& operator=(const VADATCPSender&) = delete;

  void* run() override;
  // Replaces the output recipe (the old one unsubscribes and goes, the new
  // one subscribes) and sets the client's rate at the hub, taking the
  // client's slot first; false (nothing changes) when the hub has no slot
  // free.
  bool setOutputRecipe(std::unique_ptr<VADAOutputRecipe> recipe, double frequency);
  void setStarted(bool started) { started_.store(started); }
  bool isStarted() const { return started_.load(); }
  bool hasOutputRecipe();
  void requestStop() { stop_.exchange(true); }
  // The rate the client asked for last (125 before any set-up).
  double getFrequency();

 private:
  // Unsubscribes and drops the recipe; called under the lock.
  void dropRecipe();
  // Registers with the hub unless it is registered; under the lock.
  bool takeSlot(double frequency);

  std::unique_ptr<VADAOutputRecipe> recipe_;
  IRTDataExchange* hub_;
  std::atomic<bool> started_{false};
  utility::Mutex mutex_{"vada::VADATCPSender::VADATCPSender(vada::IRTDataExchange*, vada::VADATCPConnection*)"};
  VADATCPConnection* connection_;
  int clientIndex_ = -1;
  double frequency_ = DEFAULT_FREQUENCY;
  std::atomic<bool> stop_{false};
  std::vector<uint8_t> buffer_;
};

}  // namespace vada
