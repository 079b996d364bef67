/*
 * Reads a client's byte stream, cuts it into packages and acts on each one in order. Bytes arrive
 * through serviceInput, called by the receiver's own thread or by the server, or through receive;
 * both append to one buffer that handleBuffered empties into dispatchPackage. Set-up packages
 * create recipes and steer the sender, while data packages are copied into pooled input packages
 * and queued for the control cycle. A malformed payload is answered with an error text and the
 * stream goes on, but a broken frame or a failed send throws, which ends the connection. Recipes
 * must outlive their queued packages, so destruction waits for those first.
 */
#include "vkcontrol/vada/VADATCPReceiver.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "driverH5/safety/Setup.h"
#include "message/VADATextMessage.h"
#include "net/ServerSocket.h"
#include "net/SocketException.h"
#include "utility/Log.h"
#include "utility/LogLimiter.h"
#include "utility/StopState.h"
#include "vkcontrol/startup/Version.h"
#include "vkcontrol/vada/BigEndian.h"
#include "vkcontrol/vada/IRTDataExchange.h"
#include "vkcontrol/vada/IVADAVariableManager.h"
#include "vkcontrol/vada/InputPackage.h"
#include "vkcontrol/vada/VADAProtocol.h"
#include "vkcontrol/vada/VADARecipeFactory.h"
#include "vkcontrol/vada/VADATCPConnection.h"
#include "vkcontrol/vada/VADATCPSender.h"

namespace vada {

namespace {
// How long the destruction waits for the control cycle to drain the input
// queue without seeing progress.
constexpr auto kDrainWithoutProgress = std::chrono::seconds(1);

// A client's end and its malformed packages come at the rate peers send
// them: the first, then one a second with the count.
utility::LogLimiter& closedLines() {
  static utility::LogLimiter* limiter = new utility::LogLimiter();  // outlives every receiver
  return *limiter;
}
utility::LogLimiter& parseErrorLines() {
  static utility::LogLimiter* limiter = new utility::LogLimiter();
  return *limiter;
}
}  // namespace

// The buffer keeps this size for good: it is both the room for reading and the upper limit that
// handleBuffered accepts for a package.
VADATCPReceiver::VADATCPReceiver(IRTDataExchange* hub, VADATCPConnection* connection, VADATCPSender* sender,
                                 const safety::Setup* setup)
    : hub_(hub), connection_(connection), sender_(sender), setup_(setup) {
  const IVADAVariableManager& manager = hub_->getVariableManager();
  buffer_.assign(static_cast<size_t>(protocol::receiveCapacity(manager.getOutputRegistry(), manager.getInputRegistry())),
                 0);
  recipes_.reserve(protocol::MAX_INPUT_RECIPES);
}

// Recipes go first, while their variables are still registered to this connection. The id is
// derived from the connection's socket, which is declared before the receiver there and so still
// exists at this point.
VADATCPReceiver::~VADATCPReceiver() {
  releaseInputRecipes();
  const ConnectionId id = connection_->getConnectionId();
  if (id != 0) hub_->getVariableManager().unregisterVariables(id);
}

// Decided once per connection: confirming the set-up later does not cancel a notice that is
// already due. Without a set-up object none is sent.
void VADATCPReceiver::begin() { noticeDue_ = setup_ != nullptr && !setup_->isConfirmed(); }

void* VADATCPReceiver::run() {
  utility::runBelowControlCycle();
  begin();
  try {
    while (!isShutdownRequested() && !stop_.load() && connection_->isConnected()) {
      sendNoticeIfDue();
      // The wait is bounded so that the loop looks at the stop flags again even when the client
      // stays silent.
      if (connection_->getSocket().select(0, 100000) <= 0) continue;
      if (serviceInput() == Service::ENDED) break;
    }
  } catch (const net::SocketException& e) {
    utility::logLimited(closedLines(), utility::LOG_WARNING, "VADATCPReceiver closed (exception caught): %s", e.what());
  }
  connection_->markDisconnected();
  return nullptr;
}

guicomm::IReceiver::Service VADATCPReceiver::serviceInput() {
  try {
    sendNoticeIfDue();
    size_t read = 0;
    // The cap keeps one busy client from holding the calling thread. It is tested before each
    // read, so the last read may go past it. The length given to recv is at least 1, because
    // handleBuffered leaves at most an incomplete package, which is shorter than the buffer.
    while (read < MAX_READ_PER_SERVICE) {
      if (stop_.load() || !connection_->isConnected()) return Service::ENDED;
      // 0: nothing waits now; a closed peer throws.
      const int32_t n = connection_->getSocket().recv(buffer_.data() + filled_, buffer_.size() - filled_, 1);
      if (n <= 0) break;
      connection_->noteInput();
      filled_ += static_cast<size_t>(n);
      read += static_cast<size_t>(n);
      // Handled after each read rather than after the loop, since this frees the room the next
      // read needs.
      handleBuffered();
    }
  } catch (const net::SocketException& e) {
    utility::logLimited(closedLines(), utility::LOG_WARNING, "VADATCPReceiver closed (exception caught): %s", e.what());
    connection_->markDisconnected();
    return Service::ENDED;
  }
  return Service::DRAINED;
}

// Feeds bytes that are already in memory through the same path. Input longer than the free room is
// taken in pieces, and each piece is at least one byte because handleBuffered always leaves room.
// Exceptions are not caught here and reach the caller.
void VADATCPReceiver::receive(const uint8_t* data, size_t length) {
  while (length > 0) {
    const size_t room = buffer_.size() - filled_;
    const size_t n = length < room ? length : room;
    std::memcpy(buffer_.data() + filled_, data, n);
    filled_ += n;
    data += n;
    length -= n;
    handleBuffered();
  }
}

// Handles all complete packages and moves the rest to the front. With 00 03 S 00 05 V 00 buffered,
// the first 3 bytes are dispatched; the next package announces 5 bytes but only 4 are there, so
// these 4 move to the start and filled_ becomes 4.
void VADATCPReceiver::handleBuffered() {
  size_t offset = 0;
  while (filled_ - offset >= protocol::HEADER_SIZE) {
    const size_t size = be::getU16(buffer_.data() + offset);
    // A size below 3 would make the payload length wrap around, and one above the buffer could
    // never be completed. The stream has no marker to find the next package by, so the connection
    // is given up.
    if (size < protocol::HEADER_SIZE || size > buffer_.size()) {
      filled_ = 0;
      throw net::SocketException("Protocol error / desynchronized!");
    }
    if (filled_ - offset < size) break;
    // Points into the buffer, which is why the bytes are moved only after the loop. Handlers must
    // copy whatever they keep.
    const uint8_t* p = buffer_.data() + offset;
    offset += size;
    dispatchPackage(p[2], p + protocol::HEADER_SIZE, size - protocol::HEADER_SIZE);
    // The notice goes out right after the reply that made it due, before
    // the next package of the same segment is handled.
    sendNoticeIfDue();
  }
  if (offset == 0) return;
  // Source and destination may overlap, which memcpy does not allow.
  std::memmove(buffer_.data(), buffer_.data() + offset, filled_ - offset);
  filled_ -= offset;
}

void VADATCPReceiver::sendNoticeIfDue() {
  // Waits for an accepted version because the layout of a text message depends on it.
  if (!noticeDue_ || !connection_->isProtocolAccepted()) return;
  // Cleared before sending, so a send that throws does not leave the notice due again.
  noticeDue_ = false;
  sendTextMessage(2, SAFETY_NOTICE, "VkControl");
}

void VADATCPReceiver::reply(const std::vector<uint8_t>& package) {
  // Every reply starts with the full number of retries. A reply that was sent only in part would
  // shift all later package borders for the client, so failure ends the connection.
  int32_t retries = SEND_RETRIES;
  if (!connection_->getSocket().sendall(package.data(), package.size(), retries, SEND_PAUSE_US))
    throw net::SocketException("VADATCPReceiver send: sendall failed, protocol desynchronized!");
}

// The package's borders were valid, so reading continues with the next package after this answer.
void VADATCPReceiver::parseError(const std::string& text) {
  utility::logLimited(parseErrorLines(), utility::LOG_ERROR, "VADATCPReceiver: %s", text.c_str());
  sendTextMessage(0, text, "VADA");
}

void VADATCPReceiver::sendTextMessage(uint8_t level, const std::string& message, const std::string& source) {
  reply(protocol::textMessage(connection_->getProtocolVersion(), level, message, source));
}

// A case that has dealt with its package returns; a break means the payload does not have the
// expected form and leads to the common parse error at the end.
void VADATCPReceiver::dispatchPackage(uint8_t type, const uint8_t* payload, size_t length) {
  switch (type) {
    case protocol::DATA:
      handleInputData(payload, length);
      return;
    case protocol::REQUEST_PROTOCOL_VERSION: {
      if (length != 2) break;
      const bool accepted = connection_->setProtocolVersion(be::getU16(payload));
      // A refused request also withdraws an earlier acceptance, although the version number itself
      // stays as it was.
      connection_->setProtocolAccepted(accepted);
      const uint8_t answer = accepted ? 1 : 0;
      reply(protocol::package(protocol::REQUEST_PROTOCOL_VERSION, &answer, 1));
      return;
    }
    case protocol::GET_CONTROLLER_VERSION: {
      if (length != 0) break;
      uint8_t version[16];
      be::putU32(version, ::getMarketingVersionMajor());
      be::putU32(version + 4, ::getMarketingVersionMinor());
      be::putU32(version + 8, ::getMarketingVersionPatch());
      be::putU32(version + 12, 0);
      reply(protocol::package(protocol::GET_CONTROLLER_VERSION, version, sizeof version));
      return;
    }
    case protocol::TEXT_MESSAGE: {
      // [n][message][m][source][level]: both lengths must lie inside the
      // payload.
      if (length < 2) break;
      // Each length is checked before the byte behind it is read. For a 9-byte payload with n = 2,
      // 4 bytes are needed to reach m at index 3; with m = 4, exactly 9 are needed and the level
      // is at index 8. Bytes after the level are ignored.
      const size_t n = payload[0];
      if (1 + n + 1 > length) break;
      const size_t m = payload[1 + n];
      if (1 + n + 1 + m + 1 > length) break;
      const std::string message(reinterpret_cast<const char*>(payload + 1), n);
      const std::string source(reinterpret_cast<const char*>(payload + 2 + n), m);
      handleTextMessage(message, source, static_cast<int8_t>(payload[2 + n + m]));
      return;
    }
    case protocol::SETUP_OUTPUTS:
    case protocol::SETUP_INPUTS:
    case protocol::START:
    case protocol::PAUSE:
      handleSetupPackage(type, payload, length);
      return;
    default:
      break;
  }
  parseError(protocol::invalidPackageText(type, payload, length));
}

void VADATCPReceiver::handleSetupPackage(uint8_t type, const uint8_t* payload, size_t length) {
  IVADAVariableManager& manager = hub_->getVariableManager();
  switch (type) {
    case protocol::SETUP_OUTPUTS: {
      // Read once, so that the request is parsed and answered by the same version.
      const uint16_t version = connection_->getProtocolVersion();
      double frequency = protocol::VERSION_1_FREQUENCY;
      if (version > 1) {
        if (length < 8) {
          parseError(protocol::invalidPackageText(type, payload, length));
          return;
        }
        frequency = be::getF64(payload);
        payload += 8;
        length -= 8;
        // The finite test is needed besides the comparison, because NaN <= 0.0 is false. Zero and
        // negative values are refused, while values above 500 are lowered: 1000 becomes 500.
        if (!std::isfinite(frequency) || frequency <= 0.0) {
          parseError(protocol::invalidFrequencyText(frequency));
          return;
        }
        if (frequency > 500.0) frequency = 500.0;
      }
      const OutputVariableRegistry& registry = manager.getOutputRegistry();
      std::vector<std::string> types;
      std::unique_ptr<VADAOutputRecipe> recipe =
          VADARecipeFactory::createOutputRecipe(registry, 1, protocol::parseNameList(payload, length), types);
      if (recipe && recipe->getSize() > registry.getTotalSize()) {
        // Its package would not fit the send buffer: the previous recipe stays.
        parseError(protocol::outputRecipeTooLargeText(recipe->getSize(), registry.getTotalSize()));
        recipe.reset();
      }
      // Skipped when there is no recipe, so a failed request leaves the sender's present recipe in
      // place.
      if (recipe && !sender_->setOutputRecipe(std::move(recipe), frequency)) {
        // Every slot of the hub streams to another client: this one cannot
        // be served, as a client beyond the slots never was.
        VK_LOG_LIMITED(utility::LOG_ERROR, "VADATCPSender - cannot register VADA client");
        connection_->markDisconnected();
        return;
      }
      // Sent without a new recipe too, as the types show which names failed. The leading byte of
      // version 2 is the recipe id 1 given to the factory above.
      std::string answer;
      if (version > 1) answer.push_back('\x01');
      answer += protocol::joinTypes(types);
      reply(protocol::package(protocol::SETUP_OUTPUTS, answer));
      return;
    }
    case protocol::SETUP_INPUTS: {
      // Keeps ids within the single byte that replies and data packages have for them, with 0 left
      // to mean failure.
      if (recipes_.size() >= protocol::MAX_INPUT_RECIPES) {
        VK_LOG_LIMITED(utility::LOG_ERROR, "VADATCPReceiver maximum number of input recipes created, cannot add more.");
        return;
      }
      // The id is the recipe's position plus one. Only successful recipes are stored, so with two
      // stored the next is 3, and if that fails the following request gets 3 again.
      const uint32_t id = static_cast<uint32_t>(recipes_.size() + 1);
      std::vector<std::string> types;
      std::unique_ptr<VADAInputRecipe> recipe = VADARecipeFactory::createInputRecipe(
          manager, connection_->getConnectionId(), id, protocol::parseNameList(payload, length), types);
      // handleInputData relies on this limit when it copies getSize bytes into a package.
      if (recipe && recipe->getSize() > InputPackage::PAYLOAD_CAPACITY) {
        // Its data would not fit an input package.
        parseError(protocol::inputRecipeTooLargeText(recipe->getSize(), InputPackage::PAYLOAD_CAPACITY));
        recipe.reset();
      }
      // Taken before the recipe is moved into the list, after which the pointer is null.
      std::string answer(1, static_cast<char>(recipe ? id : 0));
      if (recipe) recipes_.push_back(std::move(recipe));
      answer += protocol::joinTypes(types);
      reply(protocol::package(protocol::SETUP_INPUTS, answer));
      return;
    }
    case protocol::START: {
      const bool ready = sender_->hasOutputRecipe();
      const uint8_t answer = ready ? 1 : 0;
      // Answered before the flag is raised, so a client starting a paused stream gets the answer
      // ahead of the data the flag lets out.
      reply(protocol::package(protocol::START, &answer, 1));
      if (ready) {
        sender_->setStarted(true);
        VK_LOG_LIMITED(utility::LOG_INFO, "VADA: Started sending RT data");
      }
      return;
    }
    case protocol::PAUSE: {
      // The flag falls before the answer goes out, the reverse of the order at the start.
      sender_->setStarted(false);
      const uint8_t answer = 1;
      reply(protocol::package(protocol::PAUSE, &answer, 1));
      VK_LOG_LIMITED(utility::LOG_INFO, "VADA: Paused sending RT data");
      return;
    }
    default:
      parseError(protocol::invalidPackageText(type, payload, length));
  }
}

void VADATCPReceiver::handleInputData(const uint8_t* payload, size_t length) {
  if (length == 0) {
    parseError(protocol::invalidPackageText(protocol::DATA, payload, length));
    return;
  }
  const uint8_t id = payload[0];
  // Id 0 belongs to no recipe, and refusing it keeps the id - 1 below from wrapping around.
  if (id == 0 || id > recipes_.size()) {
    parseError(protocol::invalidInputPackageText(recipes_.size(), id, payload, length));
    return;
  }
  VADAInputRecipe* recipe = recipes_[id - 1u].get();
  // The length must match exactly: a recipe of 12 value bytes takes a payload of 13, the first
  // being the id.
  if (length != 1 + static_cast<size_t>(recipe->getSize())) {
    parseError(protocol::invalidRecipeText(id));
    return;
  }
  InputPackageQueues& queues = hub_->getInputPackageQueues();
  InputPackage* package = queues.freePool.pop();
  // With no free package the values are dropped and logged; the client gets no reply, and reading
  // goes on.
  if (package == nullptr) {
    VK_LOG_LIMITED(utility::LOG_WARNING, "VADA Inputs buffers full");
    return;
  }
  // Counted before the push, because the control cycle may take the package as soon as it is
  // queued. The count is what releaseInputRecipes waits on before it frees a recipe.
  recipe->addUser();
  package->recipe = recipe;
  std::memcpy(package->payload, payload + 1, recipe->getSize());
  if (!queues.filled.push(package)) {
    // Given back, so the recipe's count never stays raised.
    VK_LOG_LIMITED(utility::LOG_ERROR, "VADA Cannot push back full input package into buffer!");
    package->recipe = nullptr;
    recipe->removeUser();
    queues.freePool.push(package);
  }
}

// Levels 0 and 1 are both logged as errors and differ only in the text: level 0 from "A" with
// "stop" gives "VADA exception (A): stop", level 1 gives "VADA (A): stop". A level byte of 255
// arrives as -1 and is refused.
void VADATCPReceiver::handleTextMessage(const std::string& message, const std::string& source, int8_t level) {
  int logLevel;
  uint8_t messageLevel;
  switch (level) {
    case 0:
    case 1:
      logLevel = utility::LOG_ERROR;
      messageLevel = 4;
      break;
    case 2:
      logLevel = utility::LOG_WARNING;
      messageLevel = 2;
      break;
    case 3:
      logLevel = utility::LOG_INFO;
      messageLevel = 1;
      break;
    default:
      parseError(protocol::unsupportedMessageTypeText(static_cast<uint8_t>(level)));
      return;
  }
  const std::string text = std::string("VADA") + (level == 0 ? " exception" : "") + " (" + source + "): " + message;
  // The client's text is passed as an argument, so percent signs in it are not read as format
  // directives.
  VK_LOG_LIMITED(logLevel, "%s", text.c_str());
  hub_->pushMessage(message::VADATextMessage(source.c_str(), message.c_str(), messageLevel));
}

// Empties the whole queue, whichever recipe a package belongs to. Each recipe's count is lowered
// before its package returns to the pool, where it may be taken for new data at once.
void VADATCPReceiver::discardQueuedInputs() {
  InputPackageQueues& queues = hub_->getInputPackageQueues();
  while (InputPackage* package = queues.filled.pop()) {
    if (package->recipe != nullptr) package->recipe->removeUser();
    package->recipe = nullptr;
    queues.freePool.push(package);
  }
}

// Frees each recipe once no package uses it, checking every 2 ms. If the queue does not shrink for
// a second, its contents are discarded; if the recipe is still in use after another second without
// progress, it is left allocated. On a stalled cycle this takes about two seconds for such a
// recipe.
void VADATCPReceiver::releaseInputRecipes() {
  const utility::PtrQueue<InputPackage>& filled = hub_->getInputPackageQueues().filled;
  for (std::unique_ptr<VADAInputRecipe>& recipe : recipes_) {
    auto lastProgress = std::chrono::steady_clock::now();
    int32_t lastSize = filled.getSize();
    bool discarded = false;
    while (recipe->isInUse()) {
      ::usleep(2000);
      const int32_t size = filled.getSize();
      const auto now = std::chrono::steady_clock::now();
      // Only a shrinking queue counts as progress; packages added in the meantime do not extend
      // the wait.
      if (size < lastSize) lastProgress = now;
      lastSize = size;
      if (now - lastProgress < kDrainWithoutProgress) continue;
      if (discarded) {
        // A package of it is still being applied and never finishes: leave
        // the recipe allocated rather than free what the cycle may touch.
        utility::log(utility::LOG_ERROR, "VADATCPReceiver - input recipe %u still in use, left allocated",
                     recipe->getRecipeId());
        (void)recipe.release();
        break;
      }
      // The control cycle does not drain the queue: its packages are
      // discarded here, never applied from this thread.
      discardQueuedInputs();
      discarded = true;
      // Restarts the wait, giving a package that was already taken from the queue time to finish.
      lastProgress = now;
    }
  }
  // Pointers released above are null by now, so this frees only the recipes that are no longer in
  // use.
  recipes_.clear();
}

}  // namespace vada
