#pragma once
// The robot-state reader: consumes the sub-packages of one type-16 package
// of a controller's stream and stores the fields it knows in the
// connection's state record, one value at a time under its own lock.
//
// Every sub-package is <u32 length of the whole sub-package> <u8 kind>
// <fields>. Kinds 0 to 6 and 9 are read (kinds 0 and 3 only once the
// controller's generation is known from a kind 6); kinds 7, 8 and above 9
// are passed over by their length. A sub-package longer than the fields
// taken gets a length-check log line and its surplus is skipped; one shorter
// than its fields drops the connection (its framing is lost); one reaching
// past the end of its package is cut at the package end, with a log line.

#include <cstdint>

namespace client {

class controllerConnection;

// Receive primitives: big-endian, every byte counted in counter. They throw
// net::SocketException (and clear the connected flag) when the stream fails.
uint8_t reciveUINT8(controllerConnection& connection, uint32_t& counter);
uint16_t reciveUINT16(controllerConnection& connection, uint32_t& counter);
uint32_t reciveUINT32(controllerConnection& connection, uint32_t& counter);
float reciveFLOAT(controllerConnection& connection, uint32_t& counter);
double reciveDOUBLE(controllerConnection& connection, uint32_t& counter);
uint64_t reciveUINT64(controllerConnection& connection, uint32_t& counter);

// Called after the package's length and type byte (packageBytesRead is then
// 5); consumes sub-packages until packageBytesRead reaches packageLength.
void parseRobotState(controllerConnection& connection, uint32_t& packageBytesRead, uint32_t& packageLength);

}  // namespace client
