/*
 * Moves data between the runtime thread and the client threads. Outwards, collectOutputs builds a
 * record, publishes it and then ticks the timer; a client woken in waitForClientTick reads the
 * newest record through its recipe. Inwards, filled packages wait in a queue until processInputs
 * applies them and returns them to the free pool. Each reader borrows a record slot and must give
 * it back, and it uses what it read only if the release succeeds. State shared across threads
 * outside the queues and the record exchange, such as the stop flag, the force-mode word and the
 * subscription counts, is atomic.
 */
#include "vkcontrol/vada/RTDataExchange.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "exceptions/ScriptExceptions.h"
#include "message/IMessageQueue.h"
#include "vkcontrol/motion_control/force_control/ComplianceControllerForce.h"
#include "vkcontrol/runtime/IRTDataFacilitator.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "utility/Log.h"
#include "vkcontrol/vada/BigEndian.h"
#include "vkcontrol/vada/VADAInputRecipe.h"
#include "vkcontrol/vada/VADAOutputRecipe.h"

namespace vada {

// A registry exactly as large as the payload still passes. init() calls this from the constructor,
// so the process ends before any package has been used.
void checkInputPackageCapacity(const InputVariableRegistry& registry) {
  if (registry.getTotalSize() <= static_cast<int32_t>(InputPackage::PAYLOAD_CAPACITY)) return;
  utility::log(utility::LOG_WARNING, "VADA - maximum input package size is larger than the buffer");
  ::sleep(1);
  std::fputs("RTDataExchange::init() calling exit(1)\n", stderr);
  std::exit(1);
}

// The timer and variable manager are members, so they are already built when the body runs; init()
// relies on this for the registry sizes. The packages made here are the whole supply: they
// circulate between freePool and filled.
RTDataExchange::RTDataExchange(runtime::IRTDataFacilitator& machine, kinematics::Dynamics& dynamics,
                               message::IMessageQueue& messageQueue)
    : machine_(machine), dynamics_(dynamics), messageQueue_(messageQueue) {
  for (int32_t i = 0; i < INPUT_PACKAGE_COUNT; ++i) queues_.freePool.push(new InputPackage());
  init();
}

void RTDataExchange::init() {
  checkInputPackageCapacity(variableManager_.getInputRegistry());
  // The array has no initializer of its own, so the counts are set here before anyone subscribes.
  for (auto& count : subscriptions_) count.store(0, std::memory_order_relaxed);
  const int32_t size = variableManager_.getOutputRegistry().getTotalSize();
  outputs_.init(static_cast<int32_t>(CLIENT_COUNT), static_cast<size_t>(size));
  // The trailing parentheses zero the buffer.
  scratch_.reset(new uint8_t[static_cast<size_t>(size)]());
}

RTDataExchange::~RTDataExchange() { stop(); }

void RTDataExchange::stop() {
  // The flag is set before the wake-up, so a client that returns from its wait because of it finds
  // the hub stopped and gets false from waitForClientTick.
  stopped_.store(true, std::memory_order_release);
  timer_.wakeAll();
}

int RTDataExchange::registerClient(double frequency) { return timer_.registerClient(frequency); }

void RTDataExchange::unregisterClient(int clientIndex) { timer_.unregisterClient(clientIndex); }

// A refused frequency is not reported to the caller; the timer logs it and the client keeps its
// old rate.
void RTDataExchange::setClientFrequency(int clientIndex, double frequency) {
  timer_.setFrequency(clientIndex, frequency);
}

double RTDataExchange::getClientFrequency(int clientIndex) { return timer_.getFrequency(clientIndex); }

namespace {

// Keeps each value inside its own 8 bits of the report word. Unclamped, a severity of 300 shifted
// left by 8 would be 0x12C00 and would set the active bit, 0x10000.
uint8_t clampedByte(int32_t value) { return static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value)); }

}  // namespace

RTDataExchange::ForceModeReport RTDataExchange::getForceModeReport() const {
  // One load supplies all three fields, so they belong to the same cycle. A word of 0x10302 reads
  // as active, severity 3, type 2.
  const uint32_t word = forceModeReport_.load(std::memory_order_acquire);
  ForceModeReport report;
  report.active = (word & 0x10000u) != 0;
  report.singularitySeverity = static_cast<uint8_t>(word >> 8);
  report.singularityType = static_cast<uint8_t>(word);
  return report;
}

void RTDataExchange::collectOutputs() {
  {
    const motion_control::ComplianceControllerForce* force = machine_.getEnvironment().getForceController();
    uint32_t word = 0;
    // Without a controller the word stays 0, which reads as inactive. The report is stored before
    // the record is built, so it is renewed even in a cycle whose collection fails.
    if (force != nullptr) {
      word = (force->isForceModeActive() ? 0x10000u : 0u) |
             (static_cast<uint32_t>(clampedByte(force->getSingularitySeverity())) << 8) |
             clampedByte(force->getSingularityType());
    }
    forceModeReport_.store(word, std::memory_order_release);
  }
  try {
    collectRTOutputData(dynamics_, machine_, *this, scratch_.get(), collection_);
    collectionFailing_ = false;
    utility::LockFreeOneToAny::Slot* slot = nullptr;
    void* data = nullptr;
    // When no buffer is available, this cycle's record is simply not published, and the loop goes
    // on without waiting.
    if (outputs_.getOutputBuffer(slot, data)) {
      std::memcpy(data, scratch_.get(), outputs_.getElementSize());
      outputs_.releaseOutputBuffer(slot);
    }
  } catch (const std::exception& e) {
    // The previous record stays the newest; reported once per run of
    // failures.
    if (!collectionFailing_)
      utility::log(utility::LOG_ERROR, "%s - output record not built: %s", "collectOutputs", e.what());
    collectionFailing_ = true;
  }
  // Comes after publishing, so a client woken by this tick can already find the new record. It
  // stands outside the try block so that clients keep their pace when collection fails.
  timer_.tick();
}

void RTDataExchange::processInputs() {
  // At most as many packages as exist: a producer that refills the queue
  // while it is drained cannot keep the cycle here.
  for (int32_t n = 0; n < INPUT_PACKAGE_COUNT; ++n) {
    InputPackage* package = queues_.filled.pop();
    if (package == nullptr) break;
    // A package without a recipe is not applied, but it still goes back to the pool.
    VADAInputRecipe* recipe = package->recipe;
    if (recipe != nullptr) {
      try {
        if (recipe->getSize() <= InputPackage::PAYLOAD_CAPACITY) {
          recipe->processBuffer(machine_, package->payload);
          // Reached only when processBuffer did not throw, so a package that failed to apply does
          // not count as a sign of life for the watchdogs.
          variableManager_.kickWatchdogs(recipe->getVariables());
        } else {
          // A recipe larger than a package is refused at set-up; its values
          // could only be read from beyond the package.
          utility::log(utility::LOG_ERROR, "%s - input recipe of %u bytes exceeds the package", "processInputs",
                       recipe->getSize());
        }
      } catch (const std::exception& e) {
        utility::log(utility::LOG_ERROR, "%s - input package not applied: %s", "processInputs", e.what());
      }
      // Runs for applied, refused and failed packages alike, and only after the last use of the
      // recipe here, since this gives up the package's hold on it.
      recipe->removeUser();
    }
    package->recipe = nullptr;
    // The recipe pointer is cleared before the push, because once in the pool the package may be
    // taken by another thread.
    queues_.freePool.push(package);
  }
}

// False covers three cases: no post within the time-out, an index outside the table, or a stopped
// hub, even if a post did arrive.
bool RTDataExchange::waitForClientTick(int clientIndex) {
  const bool ticked = timer_.wait(clientIndex);
  return ticked && !isStopped();
}

bool RTDataExchange::isNotToBeSent(VADAOutputRecipe& recipe, const uint8_t* record, int clientIndex) {
  const double frequency = getClientFrequency(clientIndex);
  // Uses the rate the timer really delivers, not the requested one: a client that asked for 200
  // runs at 250, so 0.004 s is expected. The zero case avoids a division for a slot that never had
  // a rate.
  const double expectedDelta = frequency > 0.0 ? 1.0 / frequency : 0.0;
  // The result is kept in a variable and put second in the return expression; with skip on the
  // left, || would leave out the identity check whenever skip is true.
  bool skip = recipe.checkTimestamp(record, expectedDelta) == VADAOutputRecipe::TIMESTAMP_NOT_CHANGED;
  // Both checks run on every call, in this order, so both keep their state.
  return recipe.isDataPackageIdentical(record) || skip;
}

// Serializes the newest record without the time-stamp and identity checks, so the state they keep
// in the recipe is untouched. The destination may already have been written when the answer is 0,
// so callers must go by the return value.
int RTDataExchange::readOutputs(uint8_t* destination, VADAOutputRecipe& recipe) {
  utility::LockFreeOneToAny::Slot* slot = nullptr;
  const uint8_t* record = nullptr;
  if (!outputs_.getInputBuffer(slot, record) || record == nullptr) return 0;
  const int written = recipe.reserialize(destination, record);
  if (!outputs_.releaseInputBuffer(slot)) return 0;
  return written;
}

// Writes no output data: it only runs the checks, which update the recipe's state. True means do
// not send; false means either send or that no record could be read.
bool RTDataExchange::fillOutputRecipe(VADAOutputRecipe& recipe, int clientIndex) {
  utility::LockFreeOneToAny::Slot* slot = nullptr;
  const uint8_t* record = nullptr;
  if (!outputs_.getInputBuffer(slot, record) || record == nullptr) return false;
  const bool skip = isNotToBeSent(recipe, record, clientIndex);
  outputs_.releaseInputBuffer(slot);
  return skip;
}

int RTDataExchange::readNewOutputs(uint8_t* destination, VADAOutputRecipe& recipe, int clientIndex) {
  utility::LockFreeOneToAny::Slot* slot = nullptr;
  const uint8_t* record = nullptr;
  if (!outputs_.getInputBuffer(slot, record) || record == nullptr) return 0;
  // Checking and serializing under one hold guarantees that both see the same record, which
  // fillOutputRecipe followed by readOutputs does not. The answer -1 means nothing to send, and 0
  // means no usable record.
  const int written = isNotToBeSent(recipe, record, clientIndex) ? -1 : recipe.reserialize(destination, record);
  if (!outputs_.releaseInputBuffer(slot)) return 0;
  return written;
}

VADAValue RTDataExchange::readOutputVariable(int outputId) {
  utility::LockFreeOneToAny::Slot* slot = nullptr;
  const uint8_t* record = nullptr;
  if (!outputs_.getInputBuffer(slot, record) || record == nullptr) throw std::runtime_error("Failed to fill buffer");
  const OutputVariableRegistry& registry = variableManager_.getOutputRegistry();
  const uint32_t type = registry.getType(outputId);
  // For an unknown id getOffset answers -1, which would point before the record; offset 0 is used
  // instead, and the switch then ends in its default branch without reading.
  const uint8_t* p = record + (type < kVADADataTypeCount ? registry.getOffset(outputId) : 0);
  VADAValue value;
  switch (type) {
    case VECTOR6D:
      value.kind = VADAValue::VECTOR6D;
      // The record holds big-endian values packed without gaps. For actual_q, id 6, the offset is
      // 8 + 5 * 48 = 248, so element 2 is read at 264.
      for (int i = 0; i < 6; ++i) value.doubles[i] = be::getF64(p + 8 * i);
      break;
    case VECTOR3D:
      value.kind = VADAValue::VECTOR3D;
      for (int i = 0; i < 3; ++i) value.doubles[i] = be::getF64(p + 8 * i);
      break;
    case VECTOR6INT32:
      value.kind = VADAValue::VECTOR6INT32;
      for (int i = 0; i < 6; ++i) value.ints[i] = be::getI32(p + 4 * i);
      break;
    case VECTOR6UINT32:
      value.kind = VADAValue::VECTOR6UINT32;
      for (int i = 0; i < 6; ++i) value.uints[i] = be::getU32(p + 4 * i);
      break;
    case DOUBLE:
      value.kind = VADAValue::DOUBLE;
      value.doubles[0] = be::getF64(p);
      break;
    case UINT64:
      value.kind = VADAValue::UINT64;
      value.u64 = be::getU64(p);
      break;
    case UINT32:
      value.kind = VADAValue::UINT32;
      value.uints[0] = be::getU32(p);
      break;
    case INT32:
      value.kind = VADAValue::INT32;
      value.ints[0] = be::getI32(p);
      break;
    case BOOL:
      value.kind = VADAValue::BOOL;
      value.boolean = *p != 0;
      break;
    case UINT8:
      value.kind = VADAValue::UINT8;
      value.u8 = *p;
      break;
    default:
      // The slot has to be given back before the throw, as the release after the switch is not
      // reached.
      outputs_.releaseInputBuffer(slot);
      throw runtime_exception::unknownRuntimeErrorException("Unhandled variable type " + std::to_string(type) +
                                                            "provided.");
  }
  // The value was copied out beforehand, but it counts only if the release confirms the record.
  if (!outputs_.releaseInputBuffer(slot)) throw std::runtime_error("Failed to fill buffer");
  return value;
}

void RTDataExchange::pushMessage(const message::Message& message) { messageQueue_.push(message); }

namespace {
// Guards every index into subscriptions_; the id that a failed name lookup returns is rejected
// too.
bool knownOutput(int id) { return id >= 0 && id < RTOutputData::OUTPUT_VARIABLE_COUNT; }
}  // namespace

void RTDataExchange::subscribe(int outputId) {
  if (!knownOutput(outputId)) {
    utility::log(utility::LOG_INFO, "cannot subscribe to unknown VADA variable %d", outputId);
    return;
  }
  // Counts rather than flags: after two subscriptions, one unsubscribe still leaves the variable
  // subscribed.
  subscriptions_[outputId].fetch_add(1, std::memory_order_acq_rel);
}

void RTDataExchange::unsubscribe(int outputId) {
  if (!knownOutput(outputId)) {
    utility::log(utility::LOG_INFO, "Cannot unregister unknown VADA variable %d", outputId);
    return;
  }
  int32_t count = subscriptions_[outputId].load(std::memory_order_acquire);
  // A failed exchange reloads count, so the zero test is repeated on the fresh value. If two
  // threads unsubscribe at a count of 1, one brings it to 0 and the other logs and returns; a
  // plain decrement would reach -1, which isSubscribed reads as subscribed.
  do {
    if (count <= 0) {
      utility::log(utility::LOG_INFO, "Cannot unregister VADA variable %d its reference count is already zero",
                   outputId);
      return;
    }
  } while (!subscriptions_[outputId].compare_exchange_weak(count, count - 1, std::memory_order_acq_rel));
}

bool RTDataExchange::isSubscribed(int outputId) {
  if (!knownOutput(outputId)) {
    utility::log(utility::LOG_INFO, "Cannot check subscription for unknown VADA variable %d", outputId);
    return false;
  }
  return subscriptions_[outputId].load(std::memory_order_acquire) != 0;
}

// Unlike isSubscribed, this answers for an unknown id without logging.
int32_t RTDataExchange::getSubscriptionCount(int outputId) const {
  return knownOutput(outputId) ? subscriptions_[outputId].load(std::memory_order_acquire) : 0;
}

}  // namespace vada
