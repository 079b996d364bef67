/*
 * Streams one client's output values from a thread that owns the send buffer, while other threads
 * set the recipe, the started flag and the stop flag. The first recipe takes a hub slot, and run()
 * polls for that slot before it sizes its buffer and enters the tick loop. Each package is filled
 * and framed under the mutex but sent after its release, so a slow socket does not hold up a
 * recipe change. Leaving run() gives the slot back and marks the connection disconnected.
 */
#include "vkcontrol/vada/VADATCPSender.h"

#include <unistd.h>

#include <stdexcept>

#include "net/ServerSocket.h"
#include "net/SocketException.h"
#include "utility/Log.h"
#include "utility/LogLimiter.h"
#include "utility/StopState.h"
#include "vkcontrol/vada/IRTDataExchange.h"
#include "vkcontrol/vada/IVADAVariableManager.h"
#include "vkcontrol/vada/VADAProtocol.h"
#include "vkcontrol/vada/VADATCPConnection.h"

namespace vada {

VADATCPSender::VADATCPSender(IRTDataExchange* hub, VADATCPConnection* connection)
    : hub_(hub), connection_(connection) {}

// After a finished run() both steps find nothing left, because the recipe is null and the index is
// -1.
VADATCPSender::~VADATCPSender() {
  utility::AutoLock lock(mutex_);
  dropRecipe();
  if (clientIndex_ >= 0) hub_->unregisterClient(clientIndex_);
  clientIndex_ = -1;
}

// Keeps an existing slot and ignores the frequency then; setOutputRecipe passes the new rate to
// the hub itself. An out_of_range from the hub counts as a refusal, like a negative index.
bool VADATCPSender::takeSlot(double frequency) {
  // Under the lock.
  if (clientIndex_ >= 0) return true;
  int index = -1;
  try {
    index = hub_->registerClient(frequency);
  } catch (const std::out_of_range&) {
    index = -1;
  }
  if (index < 0) return false;
  clientIndex_ = index;
  return true;
}

void VADATCPSender::dropRecipe() {
  if (!recipe_) return;
  // The recipe must still exist here, since it undoes its own subscriptions at the hub.
  recipe_->unsubscribeVariables(*hub_);
  recipe_.reset();
}

bool VADATCPSender::hasOutputRecipe() {
  utility::AutoLock lock(mutex_);
  return recipe_ != nullptr;
}

double VADATCPSender::getFrequency() {
  utility::AutoLock lock(mutex_);
  return frequency_;
}

bool VADATCPSender::setOutputRecipe(std::unique_ptr<VADAOutputRecipe> recipe, double frequency) {
  utility::AutoLock lock(mutex_);
  // The hub's slot is taken with the first output recipe: a connection that
  // sets none up holds none.
  if (recipe && !takeSlot(frequency)) return false;
  // Past this point nothing can refuse the request, so a refused set-up leaves the old recipe
  // streaming. A null recipe needs no slot: it ends the output but keeps a slot already taken.
  dropRecipe();
  recipe_ = std::move(recipe);
  if (recipe_) recipe_->subscribeVariables(*hub_);
  frequency_ = frequency;
  if (clientIndex_ >= 0) hub_->setClientFrequency(clientIndex_, frequency);
  return true;
}

void* VADATCPSender::run() {
  // Until the client's first output recipe took a slot of the hub there is
  // nothing to send.
  int index = -1;
  while (index < 0 && !isShutdownRequested() && !stop_.load()) {
    {
      utility::AutoLock lock(mutex_);
      // One copy is enough for the whole loop, since a slot once taken is released only at the end
      // of run() or in the destructor.
      index = clientIndex_;
    }
    if (index < 0) ::usleep(SLOT_POLL_US);
  }
  if (index < 0) {
    connection_->markDisconnected();
    return nullptr;
  }
  // Room for every output variable once, plus the longest header: three bytes, and a recipe id
  // when the protocol version is above 1.
  const size_t capacity = static_cast<size_t>(hub_->getVariableManager().getOutputRegistry().getTotalSize());
  buffer_.assign(capacity + 4, 0);

  while (!isShutdownRequested() && !stop_.load()) {
    if (!hub_->waitForClientTick(index) || !started_.load()) {
      ::usleep(8000);
      continue;
    }
    size_t length = 0;
    bool filled = false;
    {
      utility::AutoLock lock(mutex_);
      // The recipe can be absent even with a slot, after a null recipe was set.
      if (!recipe_) continue;
      // The receiver refuses larger recipes; never write past the buffer.
      if (recipe_->getSize() > static_cast<int32_t>(capacity)) continue;
      size_t header = protocol::HEADER_SIZE;
      if (connection_->getProtocolVersion() > 1) {
        buffer_[3] = static_cast<uint8_t>(recipe_->getRecipeId());
        header = 4;
      }
      // The checks and the bytes from one record, so no record goes out twice.
      const int n = hub_->readNewOutputs(buffer_.data() + header, *recipe_, index);
      // A negative result skips this tick silently, while 0 goes on to be logged as a failed fill.
      if (n < 0) continue;
      // The size field counts the header too: 12 value bytes under protocol version 2 give 4 + 12
      // = 16.
      length = header + static_cast<size_t>(n > 0 ? n : 0);
      protocol::writeHeader(buffer_.data(), static_cast<uint16_t>(length), protocol::DATA);
      filled = n > 0;
    }
    if (!filled) {
      VK_LOG_LIMITED(utility::LOG_ERROR, "VADATCPSender - Filling the output buffer failed");
      continue;
    }
    try {
      int32_t retries = SEND_RETRIES;
      if (!connection_->getSocket().sendall(buffer_.data(), length, retries, SEND_PAUSE_US)) {
        VK_LOG_LIMITED(utility::LOG_ERROR, "VADATCPSender send: sendall failed, protocol desynchronized!");
        // Part of the package may already be out, and the client could not find the next package
        // boundary, so the stream ends here.
        stop_.exchange(true);
      }
    } catch (const net::SocketException& e) {
      VK_LOG_LIMITED(utility::LOG_ERROR, "VADATCPSender send: %s", e.what());
      stop_.exchange(true);
    }
  }

  {
    utility::AutoLock lock(mutex_);
    dropRecipe();
    if (clientIndex_ >= 0) hub_->unregisterClient(clientIndex_);
    clientIndex_ = -1;
  }
  connection_->markDisconnected();
  return nullptr;
}

}  // namespace vada
