#pragma once
// The PROFIsafe bridge as the link sees it: a server whose sender takes the
// PROFIsafe messages (type 199 from the safety board) that the priority
// reader receives, and which is told whether the link is closed.

#include "driverH5/lowlevelinterface/RobotDataData.h"
#include "driverH5/socketbridge/IBridgeServer.h"

namespace profisafebridge {

class Sender {
 public:
  virtual ~Sender() = default;
  // Copies the message into a free pooled buffer for the PROFIsafe client;
  // false (message dropped) when none is free.
  virtual bool push(const lowlevelinterface::RobotDataData& message) = 0;
};

class IProfiSafeBridge : public socketbridge::IBridgeServer {
 public:
  virtual void setLinkClosed(bool closed) = 0;
  virtual Sender& getSender() = 0;
};

}  // namespace profisafebridge
