#pragma once
// runtime::ErrorCodeMessageHandler: the error codes on which a script asked
// the program to pause (pause_on_error_code). Every robot message the
// runtime message queue pushes with its listener is shown to it; when the
// message's error matches a request, it asks the program player to pause.
//
// At most 100 codes, each with at most 20 sub-codes (none = every
// sub-code). The enable operations and clear run on the "RuntimeMachine"
// thread; the check runs on whatever thread pushes a message. The lists are
// fixed arrays whose counts are published after their entries, so a check
// never reads an entry that is being written and nothing is allocated.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace message {
class Message;
}

namespace runtime {

class IPauseCallback;

class ErrorCodeMessageHandler {
 public:
  static constexpr std::size_t MAX_CODES = 100;
  static constexpr std::size_t MAX_SUB_CODES = 20;

  // The callback may be null; then nothing ever pauses.
  explicit ErrorCodeMessageHandler(IPauseCallback* pauseCallback);
  virtual ~ErrorCodeMessageHandler();

  // Pause on every sub-code of the code (widens an earlier sub-code list).
  virtual void enablePauseOnErrorCode(std::int32_t code);
  // Pause on this sub-code of the code (narrows a code that paused on all).
  virtual void enablePauseOnErrorCode(std::int32_t code, std::int32_t subCode);
  virtual void clear();
  // The check made for each message: a driver message whose error matches
  // raises a pause (kind 0) and logs it.
  virtual void pauseIfRequested(const message::Message& message);
  // The same check for an error code and sub-code.
  void pauseIfRequested(std::uint32_t code, std::uint32_t subCode);

  bool isFull() const { return codeCount_.load(std::memory_order_acquire) == MAX_CODES; }
  // The code is listed and its sub-code list is full.
  bool isSubCodeListFull(std::int32_t code) const;

 private:
  std::int32_t indexOf(std::int32_t code) const;

  IPauseCallback* pauseCallback_;
  std::array<std::atomic<std::int32_t>, MAX_CODES> codes_{};
  std::atomic<std::size_t> codeCount_{0};
  std::array<std::array<std::atomic<std::int32_t>, MAX_SUB_CODES>, MAX_CODES> subCodes_{};
  std::array<std::atomic<std::size_t>, MAX_CODES> subCodeCount_{};
};

}  // namespace runtime
