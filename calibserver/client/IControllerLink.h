#pragma once
// What users of a controller connection (the robot proxies, the plate
// calibration) see of it: a queue of text for the controller, the connected
// flag, the controller's generation, its host and the record of robot-state
// values. The connection's own thread does the rest.

#include <string>

#include "calibserver/client/ControllerState.h"

namespace client {

class IControllerLink {
 public:
  virtual ~IControllerLink() = default;

  // Appends the text to the outgoing buffer; it is sent, exactly as given,
  // after the next successful connect. Callers end each command with "\n".
  virtual void queueMessage(const std::string& text) = 0;
  virtual bool isConnected() const = 0;
  // -1 before the first configuration information, then 2 or 3.
  virtual int getControllerGeneration() const = 0;
  virtual std::string getHost() const = 0;
  virtual controllerState& getState() = 0;
};

}  // namespace client
