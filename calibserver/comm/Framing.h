#pragma once
// The value framing of the calibration front-end link: every value on the
// wire is preceded by its own length in bytes, all lengths, counts and ints
// being signed 32-bit big-endian and doubles big-endian binary64.
//
//   byte    00 00 00 01 <b>                        int     00 00 00 04 <4 bytes>
//   double  00 00 00 08 <8 bytes>                  string  <length n> <n bytes>
//   vector  <int count> <count values, each with its own length>
//   text message  <int code> <string>  (the same bytes as a packet of type code)
//
// Every operation takes its values, then the connection's socket descriptor
// by reference and a flags word that it passes to each system call, and
// returns false on failure; none throws. Each length and each value is a
// system call of its own; nothing is buffered.
//
// Reads: one receive per raw value; a receive that returns fewer bytes than
// asked because the stream ended counts as success, the missing bytes read
// as zero (so after the peer has closed, receiveInt fails on its length of
// 0 while receiveString gives "" and receiveDouble 0.0). A receive
// interrupted by a signal is resumed. A length that differs from the value's
// size is logged and the value's own size is read anyway (the stream is not
// resynchronised). Received string lengths above kMaxStringLength and counts
// above kMaxElementCount, and negative ones, fail the read with a log line
// before anything is allocated; a reader of a vector may be given a lower
// bound, what its request can need. The counted readers (arrays and vectors)
// stop at the end of the stream and fail: after the peer has closed they do
// not go on reading zeros for the remaining elements.
//
// Writes: every send carries MSG_NOSIGNAL, so a closed peer gives false and
// never a signal. A value is written whole: a send that took only part of it
// is finished, waiting at most kPartialSendTimeoutMs for the socket to take
// the rest; if it cannot be finished the connection is shut down, so the
// peer never reads past half a value.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "calibserver/dual_robot_sequence/CalibVector.h"

namespace comm {

// The shape of the system receive and send calls.
using ReceiveCall = ssize_t (*)(int, void*, size_t, int);
using SendCall = ssize_t (*)(int, const void*, size_t, int);

constexpr int32_t kMaxStringLength = 1 << 20;  // 1 MiB
constexpr int32_t kMaxElementCount = 1000000;
constexpr int kPartialSendTimeoutMs = 5000;

// ---- Raw operations ------------------------------------------------------
// True when at least one byte can be read at once; consumes nothing, never
// waits. No data yet, an error and the end of the stream give false.
bool dataAvailable(int& csock);
// What a look at a connection finds: bytes waiting, nothing yet, or a peer
// that has closed or reset the connection.
enum class PeerState { dataWaiting, idle, closed };
PeerState peekPeer(int& csock);

bool readRawByte(char& value, int& csock, int flags);  // keeps its value when no byte arrives
bool writeRawByte(char value, int& csock, int flags);
bool readRawInt(int& value, int& csock, int flags, ReceiveCall call);
bool writeRawInt(int value, int& csock, int flags, SendCall call);
bool readRawDouble(double& value, int& csock, int flags, ReceiveCall call);
bool writeRawDouble(double value, int& csock, int flags, SendCall call);
// Log "Error sending data <errno>" / "Error receiving data <errno>" on failure.
bool sendBytes(const char* buffer, size_t length, int& csock, int flags);
bool receiveBytes(char* buffer, size_t length, int& csock, int flags);

// ---- Writers ---------------------------------------------------------------
bool sendByte(char value, int& csock, int flags);
bool sendInt(int value, int& csock, int flags);
bool sendDouble(double value, int& csock, int flags);
bool sendString(const std::string& text, int& csock, int flags);
// The header (length 4, count), then every element whatever the header's
// result; true when every part was written.
bool sendVector(const calibUtil::vector<double>& values, int& csock, int flags);
// A null element is written as an empty string.
bool sendVector(const calibUtil::vector<const std::string*>& texts, int& csock, int flags);
// sendInt of the code, then sendString of the text; stops at the first failure.
bool sendTextMessage(int code, const std::string& text, int& csock, int flags);

// ---- Readers -------------------------------------------------------------
bool receiveByte(char& value, int& csock, int flags);
bool receiveInt(int& value, int& csock, int flags);  // a length of 0: false, nothing logged
bool receiveDouble(double& value, int& csock, int flags);
// A zero byte inside the text cuts it there; unchanged on failure.
bool receiveString(std::string& text, int& csock, int flags);
// The count, then that many values into a new array that the caller releases
// with delete[] (also for a count of 0). Every element is read even after a
// failed one, until the stream ends; the result is the AND of all reads.
bool receiveIntArray(int*& values, int& count, int& csock, int flags);
bool receiveDoubleArray(double*& values, int& count, int& csock, int flags);
// The vector is replaced by one of the count read; elements whose read
// failed are 0 (or empty).
bool receiveVector(calibUtil::vector<int>& values, int& csock, int flags, int maxCount = kMaxElementCount);
bool receiveVector(calibUtil::vector<double>& values, int& csock, int flags, int maxCount = kMaxElementCount);
bool receiveVector(calibUtil::vector<calibUtil::vector<double>>& values, int& csock, int flags,
                   int maxCount = kMaxElementCount, int maxInnerCount = kMaxElementCount);

// Test only: the send call that every writer uses instead of the system's
// (null restores it).
void setSendCallForTest(SendCall call);

}  // namespace comm
