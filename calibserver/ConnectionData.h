#pragma once
// One front-end connection: its record, its context and the dispatcher that
// its thread runs.
//
// A pass of the dispatcher lets the active protocols send what they have
// queued (without waiting), then either sleeps 100 ms when nothing has
// arrived or reads one packet type and has it handled: groups 2, 4 and 5 by
// the protocols (plate calibration, program correction, dual-robot link),
// types 1, 2 and 3 (error, warning and status texts) and 16 (stop the back
// end) here; anything else gets the failure reply and ends the connection.
// A peer that has closed its side ends the connection as well.

#include <array>
#include <functional>
#include <memory>

#include "calibserver/comm/CalibProtocol.h"

namespace comm {

// What the accept loop hands to a connection's thread, which owns it.
struct connectionRecord {
  int csock = -1;
};

// The three protocols of a connection, in the order plate calibration,
// dual-robot link, program correction, built on the connection's socket.
using ProtocolSet = std::array<std::unique_ptr<calibProtocol>, 3>;
using ProtocolFactory = std::function<ProtocolSet(int& csock)>;

class connectionData {
 public:
  static constexpr int kIdleSleepUs = 100000;

  // Builds plate calibration (group 2), dual-robot link (group 5) and
  // program correction (group 4), in this order.
  explicit connectionData(connectionRecord& record);
  // The same with the given protocols (tests install recording ones).
  connectionData(connectionRecord& record, ProtocolSet protocols);
  // Destroys the protocols last first.
  ~connectionData();

  connectionData(const connectionData&) = delete;
  connectionData& operator=(const connectionData&) = delete;

  // One pass: true lets the connection go on, false ends it.
  bool receivePacket();

  // The protocols that the real back end builds.
  static ProtocolSet defaultProtocols(int& csock);

 private:
  bool unknownPacket(int type);
  void sendFailureReply();

  int& csock;
  std::unique_ptr<calibProtocol> plate;
  std::unique_ptr<calibProtocol> dual;
  std::unique_ptr<calibProtocol> correction;
};

}  // namespace comm
