#pragma once
// message::IMessageQueue: a ring of robot messages as its producers see it.
// push stamps the message with the controller time of the clock (a robot
// device; the queue's own clock in the second form) and copies it; false when
// it does not fit. message::MessageQueue implements it; producers that must
// not link the ring (the real-time data exchange's hub) hold this interface.
// Header-only.

namespace dev {
class IRobotDevice;
}

namespace message {

class Message;

class IMessageQueue {
 public:
  virtual ~IMessageQueue() = default;
  virtual bool push(const Message& message, dev::IRobotDevice* clock) = 0;
  virtual bool push(const Message& message) = 0;
};

}  // namespace message
