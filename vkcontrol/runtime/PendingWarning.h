#pragma once
// message::PendingWarning: a warning for the clients that its owner offers
// to the runtime message queue until the queue takes it. It remembers the
// delivery; destroyed undelivered, it leaves a line in the log instead.

#include "errorcodes/ErrorBase.h"

namespace runtime {
class IRuntimeMessageQueue;
}

namespace message {

class PendingWarning {
 public:
  // text names the condition and must outlive the warning (a literal).
  PendingWarning(const char* text, const errorcodes::ErrorBase& error);
  PendingWarning(const PendingWarning&) = delete;
  PendingWarning& operator=(const PendingWarning&) = delete;
  virtual ~PendingWarning();

  // Pushes the warning (a driver message with the controller time, source
  // 253, report level 2) unless it was delivered already; a refused push
  // changes nothing, so the owner may offer it again.
  void send(runtime::IRuntimeMessageQueue& queue);
  bool isSent() const { return sent_; }

 private:
  const char* text_;
  errorcodes::ErrorBase error_;
  bool sent_ = false;
};

}  // namespace message
