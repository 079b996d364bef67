#pragma once
// vada::RTDataExchange: the hub of the real-time data exchange (see
// IRTDataExchange). It owns the output record exchange (one writer, eight
// readers), the client reduction timer, the two input package queues with
// their 160 packages, the variable manager and the subscription counts.
//
// The runtime machine builds it with itself and calls, once per cycle,
// collectOutputs, processInputs and the variable manager's watchdog
// operations, and stop when its loop ends. Nothing on the runtime thread
// allocates, blocks or lets an exception out.

#include <atomic>
#include <cstdint>
#include <memory>

#include "utility/LockFreeOneToAny.h"
#include "vkcontrol/vada/IRTDataExchange.h"
#include "vkcontrol/vada/MulticastReductionTimer.h"
#include "vkcontrol/vada/RTOutputData.h"
#include "vkcontrol/vada/VADAVariableManager.h"

namespace kinematics {
class Dynamics;
}
namespace runtime {
class IRTDataFacilitator;
}

namespace vada {

class RTDataExchange : public IRTDataExchange {
 public:
  static constexpr uint32_t CLIENT_COUNT = 8;
  static constexpr double BASE_FREQUENCY = 500.0;
  static constexpr int32_t INPUT_PACKAGE_COUNT = 160;

  RTDataExchange(runtime::IRTDataFacilitator& machine, kinematics::Dynamics& dynamics,
                 message::IMessageQueue& messageQueue);
  // Stops (waking the clients), then frees everything it owns.
  ~RTDataExchange() override;

  RTDataExchange(const RTDataExchange&) = delete;
  RTDataExchange& operator=(const RTDataExchange&) = delete;

  int registerClient(double frequency) override;
  void unregisterClient(int clientIndex) override;
  void setClientFrequency(int clientIndex, double frequency) override;
  double getClientFrequency(int clientIndex) override;
  void collectOutputs() override;
  void processInputs() override;
  bool waitForClientTick(int clientIndex) override;
  int readOutputs(uint8_t* destination, VADAOutputRecipe& recipe) override;
  VADAValue readOutputVariable(int outputId) override;
  InputPackageQueues& getInputPackageQueues() override { return queues_; }
  void pushMessage(const message::Message& message) override;
  message::IMessageQueue& getMessageQueue() override { return messageQueue_; }
  IVADAVariableManager& getVariableManager() override { return variableManager_; }
  const IVADAVariableManager& getVariableManager() const override { return variableManager_; }
  void subscribe(int outputId) override;
  void unsubscribe(int outputId) override;
  bool isSubscribed(int outputId) override;
  bool fillOutputRecipe(VADAOutputRecipe& recipe, int clientIndex) override;
  int readNewOutputs(uint8_t* destination, VADAOutputRecipe& recipe, int clientIndex) override;

  // Marks the hub stopped and wakes every waiting client: their waits
  // answer false from now on.
  void stop();
  bool isStopped() const { return stopped_.load(std::memory_order_acquire); }

  MulticastReductionTimer& getReductionTimer() { return timer_; }

  // The force-mode controller's state, taken by collectOutputs each cycle
  // on the runtime thread, for the clients' state stream (another thread).
  struct ForceModeReport {
    bool active = false;
    uint8_t singularitySeverity = 0;
    uint8_t singularityType = 0;
  };
  ForceModeReport getForceModeReport() const;
  // The subscription count of an output variable (0 for an unknown id).
  int32_t getSubscriptionCount(int outputId) const;

 private:
  // The recipe's time-stamp and identity checks on one record: true when it
  // is not to be sent.
  bool isNotToBeSent(VADAOutputRecipe& recipe, const uint8_t* record, int clientIndex);
  void init();

  runtime::IRTDataFacilitator& machine_;
  kinematics::Dynamics& dynamics_;
  std::atomic<bool> stopped_{false};
  utility::LockFreeOneToAny outputs_;
  MulticastReductionTimer timer_{CLIENT_COUNT, BASE_FREQUENCY};
  message::IMessageQueue& messageQueue_;
  InputPackageQueues queues_{INPUT_PACKAGE_COUNT};
  VADAVariableManager variableManager_;
  std::atomic<int32_t> subscriptions_[RTOutputData::OUTPUT_VARIABLE_COUNT];
  // The record is built here and copied into the exchange only when it is
  // complete, so a source that throws never publishes half a record.
  std::unique_ptr<uint8_t[]> scratch_;
  RTOutputCollectionState collection_;
  bool collectionFailing_ = false;
  // The force-mode report packed into one word: bit 16 active, bits 8-15
  // the singularity severity, bits 0-7 the singularity type.
  std::atomic<uint32_t> forceModeReport_{0};
};

// Ends the process (exit code 1, after one second) when the input registry's
// values do not fit an input package.
void checkInputPackageCapacity(const InputVariableRegistry& registry);

}  // namespace vada
