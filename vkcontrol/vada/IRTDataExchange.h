#pragma once
// vada::IRTDataExchange: the one object through which the 500 Hz control
// cycle and the clients of the real-time data exchange meet. The cycle has it
// build and publish the output record and apply the queued input packages;
// client senders register as clients, are woken at their own rate and copy
// from the newest record; client receivers queue input packages and forward
// text messages.

#include <cstdint>

#include "vkcontrol/vada/InputPackage.h"
#include "vkcontrol/vada/VADAValue.h"

namespace message {
class IMessageQueue;
class Message;
}  // namespace message

namespace vada {

class IVADAVariableManager;
class VADAOutputRecipe;

class IRTDataExchange {
 public:
  virtual ~IRTDataExchange() = default;

  // The first free client slot (0-7) woken at the frequency, or -1 when all
  // eight are taken. A frequency above 500 Hz, not above 0 or not a number
  // throws std::out_of_range "VADA frequency".
  virtual int registerClient(double frequency) = 0;
  virtual void unregisterClient(int clientIndex) = 0;
  // A frequency above 500 Hz counts as 500; one not above 0 or not a number
  // keeps the client's period (logged).
  virtual void setClientFrequency(int clientIndex, double frequency) = 0;
  // 500 / the client's period in cycles; 0 for an index outside 0-7.
  virtual double getClientFrequency(int clientIndex) = 0;
  // Once per cycle: builds and publishes the next output record, then ticks
  // the clients.
  virtual void collectOutputs() = 0;
  // Once per cycle (and by a receiver draining its packages): applies every
  // queued input package in queue order.
  virtual void processInputs() = 0;
  // Waits up to 2 s for the client's tick; true when it came and the hub is
  // not stopped.
  virtual bool waitForClientTick(int clientIndex) = 0;
  // The recipe's bytes of the newest record; 0 when no record is published.
  virtual int readOutputs(uint8_t* destination, VADAOutputRecipe& recipe) = 0;
  // One variable of the newest record. No record: std::runtime_error
  // "Failed to fill buffer"; a type without a kind:
  // runtime_exception::unknownRuntimeErrorException.
  virtual VADAValue readOutputVariable(int outputId) = 0;
  virtual InputPackageQueues& getInputPackageQueues() = 0;
  // Into the message queue with its own clock.
  virtual void pushMessage(const message::Message& message) = 0;
  virtual message::IMessageQueue& getMessageQueue() = 0;
  virtual IVADAVariableManager& getVariableManager() = 0;
  virtual const IVADAVariableManager& getVariableManager() const = 0;
  virtual void subscribe(int outputId) = 0;
  virtual void unsubscribe(int outputId) = 0;
  virtual bool isSubscribed(int outputId) = 0;
  // Runs the recipe's time-stamp and identity checks on the newest record;
  // true when this record is not to be sent (false when none is published).
  virtual bool fillOutputRecipe(VADAOutputRecipe& recipe, int clientIndex) = 0;
  // A sender's read: the recipe's bytes of the newest record when that
  // record is to be sent (fillOutputRecipe's checks), -1 when it is not, 0
  // when none is published. The checks and the bytes must come from the one
  // record: a record published between the two would be checked next time
  // as new and go out twice.
  virtual int readNewOutputs(uint8_t* destination, VADAOutputRecipe& recipe, int clientIndex) {
    if (fillOutputRecipe(recipe, clientIndex)) return -1;
    return readOutputs(destination, recipe);
  }

  // The name another component uses for readOutputVariable.
  VADAValue getOutputValue(int outputId) { return readOutputVariable(outputId); }
};

}  // namespace vada
