#pragma once
// The base of the front-end protocols, and the receiver of the front end's
// text packets.
//
// A front-end packet is a packet-type int followed by the values its type
// calls for. The type is group << 8 | sub-type: a protocol owns one group
// (bits 8 to 15 of the type; higher bits are not looked at) and reads the
// rest of each packet of its group itself.

#include <cstdint>
#include <string>

namespace comm {

class calibProtocol {
 public:
  // Keeps the reference to the connection's socket; inactive at first.
  calibProtocol(int& csock, unsigned char group);
  virtual ~calibProtocol();

  calibProtocol(const calibProtocol&) = delete;
  calibProtocol& operator=(const calibProtocol&) = delete;

  // Called before every packet the protocol accepts. The base does nothing.
  virtual void start();
  // Sends what the protocol has queued for the front end with the given
  // flags. The base sends nothing and returns true.
  virtual bool sendPendingMessages(int flags);
  // Reads the rest of one packet of the protocol's group and acts on it;
  // true when handled. The sub-type arrives as a char: take it as an
  // unsigned 8-bit value (static_cast<uint8_t>).
  virtual bool handlePacket(char subType) = 0;

  int& getSocket() { return csock_; }
  // The type under which the protocol sends its packets: the group code
  // ORed with the sub-type.
  int packetType(unsigned char subType) const;
  // Offers a packet type: false when its group is another's; otherwise
  // start(), the protocol becomes active, and handlePacket's result.
  bool acceptPacket(int type);
  // True while inactive; else sendPendingMessages' result.
  bool sendPendingIfActive(int flags);
  bool isActive() const { return active_; }

 private:
  int& csock_;
  uint16_t groupCode_;
  bool active_ = false;
};

// True when |a - b| < tolerance, strictly; false when any operand is not a
// number.
bool nearlyEqual(double a, double b, double tolerance);

// Reads one string, logs prefix + text and sends prefix + text back as a text
// message with code 3 (no flags; its result is not looked at). False only
// when the string cannot be read.
bool receiveTextMessage(const std::string& prefix, int& csock, int flags);

}  // namespace comm
