#pragma once
// What users of a controller connection (the robot proxies, the plate
// calibration) see of it: a queue of text for the controller, the connected
// flag, the controller's generation, its host and the record of robot-state
// values. The connection's own thread does the rest.

#include <cstdint>
#include <string>

#include "calibserver/client/ControllerState.h"

namespace client {

class IControllerLink {
 public:
  virtual ~IControllerLink() = default;

  // Appends the text to the outgoing buffer; it is sent, exactly as given,
  // after the next successful connect. Callers end each command with "\n".
  virtual void queueMessage(const std::string& text) = 0;

  // Text queued as one unit (the lines of a DH apply): where it begins in
  // the link's stream of queued bytes, and its length.
  struct queuedUnit {
    uint64_t begin = 0;
    uint64_t length = 0;
  };
  // Queues text that goes out only over a connection on which the
  // controller is being heard, in one send where the socket takes it, so
  // that a unit its owner gives up can be taken back. The owner withdraws
  // the last unit it queued before it queues another. A link whose state
  // is set directly (a stand-in) takes the text as queueMessage does and
  // counts it as sent at once.
  virtual queuedUnit queueUnit(const std::string& text) {
    queueMessage(text);
    return {0, text.size()};
  }
  // How many bytes of the unit have gone out to the controller.
  virtual uint64_t unitBytesSent(const queuedUnit& unit) { return unit.length; }
  // Drops what of the unit has not gone out yet, and returns it (empty
  // when all of it went out).
  virtual std::string withdrawUnit(const queuedUnit&) { return ""; }
  // Waits until a state package received after the call has been read, at
  // most ms; false when none came in time. A link whose state is set
  // directly holds the latest at once.
  virtual bool waitForNextState(int /*ms*/) { return true; }
  virtual bool isConnected() const = 0;
  // -1 before the first configuration information, then 2 or 3.
  virtual int getControllerGeneration() const = 0;
  virtual std::string getHost() const = 0;
  virtual controllerState& getState() = 0;
};

}  // namespace client
