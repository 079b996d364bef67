/*
 * Keeps a table of requested error codes, each with an optional list of sub-codes, and calls the
 * pause callback when a reported error matches. The enable methods fill a free slot or change the
 * slot that indexOf finds, so a code occupies one slot at most. The message check reduces a driver
 * message to its code and sub-code and passes them to the second check, which searches the same
 * table. The counts decide what is valid: entries beyond them are ignored, and a sub-code count of
 * zero stands for every sub-code.
 */
#include "vkcontrol/runtime/ErrorCodeMessageHandler.h"

#include "message/RobotDriverMessage.h"
#include "utility/Log.h"
#include "vkcontrol/runtime/vm/ProgramPlayerBase.h"

namespace runtime {

namespace {
constexpr auto kAcquire = std::memory_order_acquire;
constexpr auto kRelease = std::memory_order_release;
constexpr auto kRelaxed = std::memory_order_relaxed;
}  // namespace

// The callback is not owned and must outlive this handler.
ErrorCodeMessageHandler::ErrorCodeMessageHandler(IPauseCallback* pauseCallback) : pauseCallback_(pauseCallback) {}

ErrorCodeMessageHandler::~ErrorCodeMessageHandler() = default;

std::int32_t ErrorCodeMessageHandler::indexOf(std::int32_t code) const {
  // The acquire load pairs with the release store of the count in the enable methods, so the
  // relaxed reads below see the codes written before that count.
  const std::size_t n = codeCount_.load(kAcquire);
  for (std::size_t i = 0; i < n; ++i) {
    if (codes_[i].load(kRelaxed) == code) return static_cast<std::int32_t>(i);
  }
  return -1;
}

bool ErrorCodeMessageHandler::isSubCodeListFull(std::int32_t code) const {
  const std::int32_t i = indexOf(code);
  return i >= 0 && subCodeCount_[static_cast<std::size_t>(i)].load(kAcquire) == MAX_SUB_CODES;
}

void ErrorCodeMessageHandler::enablePauseOnErrorCode(std::int32_t code) {
  if (isFull()) {
    utility::log(utility::LOG_ERROR, "ErrorCodeMessageHandler::%s Number of pause error codes exceeds limit of %zu ",
                 "enablePauseOnErrorCode", MAX_CODES);
    return;
  }
  const std::int32_t found = indexOf(code);
  if (found >= 0) {
    // Emptying the list is what widens the request, as a listed code without sub-codes matches
    // them all.
    subCodeCount_[static_cast<std::size_t>(found)].store(0, kRelease);
    return;
  }
  const std::size_t i = codeCount_.load(kRelaxed);
  // The slot lies beyond the published count while it is filled. With 2 codes listed, slot 2 is
  // written first and then the count becomes 3; raising the count earlier would expose a
  // half-written slot.
  subCodeCount_[i].store(0, kRelaxed);
  codes_[i].store(code, kRelaxed);
  codeCount_.store(i + 1, kRelease);
}

void ErrorCodeMessageHandler::enablePauseOnErrorCode(std::int32_t code, std::int32_t subCode) {
  if (isFull()) {
    utility::log(utility::LOG_ERROR, "ErrorCodeMessageHandler::%s Number of pause error codes exceeds limit of %zu ",
                 "enablePauseOnErrorCode", MAX_CODES);
    return;
  }
  const std::int32_t found = indexOf(code);
  if (found < 0) {
    const std::size_t i = codeCount_.load(kRelaxed);
    subCodes_[i][0].store(subCode, kRelaxed);
    subCodeCount_[i].store(1, kRelaxed);
    codes_[i].store(code, kRelaxed);
    codeCount_.store(i + 1, kRelease);
    return;
  }
  const std::size_t i = static_cast<std::size_t>(found);
  const std::size_t n = subCodeCount_[i].load(kRelaxed);
  if (n == MAX_SUB_CODES) {
    utility::log(utility::LOG_ERROR,
                 "ErrorCodeMessageHandler::%s Number of arguments for this error code exceeds limit of %zu ",
                 "enablePauseOnErrorCode", MAX_SUB_CODES);
    return;
  }
  for (std::size_t k = 0; k < n; ++k) {
    if (subCodes_[i][k].load(kRelaxed) == subCode) return;
  }
  // The sub-code is stored before its count for the same reason as a new code. If the list was
  // empty, this first entry narrows the code to one sub-code.
  subCodes_[i][n].store(subCode, kRelaxed);
  subCodeCount_[i].store(n + 1, kRelease);
}

void ErrorCodeMessageHandler::clear() {
  codeCount_.store(0, kRelease);
  // Only the counts are zeroed; old entries stay in the arrays until their slots are filled again.
  for (auto& count : subCodeCount_) count.store(0, kRelaxed);
}

void ErrorCodeMessageHandler::pauseIfRequested(const message::Message& message) {
  if (pauseCallback_ == nullptr || codeCount_.load(kAcquire) == 0) return;
  // The cast yields null for other kinds of message, which carry no error code to compare.
  const auto* driverMessage = dynamic_cast<const message::RobotDriverMessage*>(&message);
  if (driverMessage == nullptr) return;
  pauseIfRequested(driverMessage->getCode(), driverMessage->getSubCode());
}

void ErrorCodeMessageHandler::pauseIfRequested(std::uint32_t code, std::uint32_t subCode) {
  if (pauseCallback_ == nullptr || codeCount_.load(kAcquire) == 0) return;
  // Requests are stored signed while messages carry unsigned codes; the cast compares equal bit
  // patterns.
  const std::int32_t found = indexOf(static_cast<std::int32_t>(code));
  if (found < 0) return;
  const std::size_t i = static_cast<std::size_t>(found);
  const std::size_t n = subCodeCount_[i].load(kAcquire);
  // With sub-codes 1 and 3 listed, sub-code 2 returns here and 3 goes on to pause. An empty list
  // skips the search and pauses on whatever sub-code came.
  if (n > 0) {
    bool listed = false;
    for (std::size_t k = 0; k < n && !listed; ++k) {
      listed = subCodes_[i][k].load(kRelaxed) == static_cast<std::int32_t>(subCode);
    }
    if (!listed) return;
  }
  // The callback runs directly on the thread that made the check, so a slow callback holds up the
  // push of the message.
  pauseCallback_->pause(0);
  utility::log(utility::LOG_INFO, "RuntimeMessageQueue::%s - pause triggered on error code C%dA%d", "pauseIfRequested",
               static_cast<int>(code), static_cast<int>(subCode));
}

}  // namespace runtime
