/*
 * Registers with the hub, then turns each tick into one package for all clients until shutdown is
 * requested. The recipe is built once and reused for every read, and the index from registerClient
 * is needed for both waiting and unregistering.
 */
#include "vkcontrol/guicomm/TCPRTSender.h"

#include <unistd.h>

#include <memory>
#include <stdexcept>

#include "utility/Log.h"
#include "utility/StopState.h"
#include "vkcontrol/vada/BigEndian.h"
#include "vkcontrol/vada/IRTDataExchange.h"
#include "vkcontrol/vada/IVADAVariableManager.h"
#include "vkcontrol/vada/VADARecipeFactory.h"

namespace guicomm {

TCPRTSender::TCPRTSender(vada::IRTDataExchange& hub) : hub_(hub) {}

TCPRTSender::~TCPRTSender() = default;

void* TCPRTSender::run() {
  std::unique_ptr<vada::VADAMatlabRecipe> recipe =
      vada::VADARecipeFactory::createMatlabOutputRecipe(hub_.getVariableManager().getOutputRegistry());
  int index = -1;
  try {
    // Failure can come as an exception or a negative index; both end in the check below.
    index = hub_.registerClient(FREQUENCY);
  } catch (const std::out_of_range&) {
    index = -1;
  }
  if (index < 0) {
    utility::log(utility::LOG_ERROR, "TCPRTSender - cannot register VADA client");
    return nullptr;
  }
  // The record is 1216 bytes; the buffer holds 2048.
  static_assert(vada::VADAMatlabRecipe::RECORD_SIZE + 4 <= OUTPUT_BUFFER_SIZE);
  while (!isShutdownRequested()) {
    // Without a tick, the 8 ms pause keeps the loop from spinning, and shutdown is checked again.
    if (!hub_.waitForClientTick(index)) {
      ::usleep(8000);
      continue;
    }
    const uint16_t n = static_cast<uint16_t>(hub_.readOutputs(outputBuffer_ + 4, *recipe));
    // The length counts its own 4 bytes: 1216 gives 1220.
    vada::be::putU32(outputBuffer_, static_cast<uint32_t>(n) + 4u);
    if (n == 0) utility::log(utility::LOG_ERROR, "TCPRTSender - Filling the output buffer failed");
    sendToAll(outputBuffer_, static_cast<size_t>(n) + 4u);
  }
  hub_.unregisterClient(index);
  return nullptr;
}

}  // namespace guicomm
