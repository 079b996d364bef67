#pragma once
// Reads a text framed by start and end markers out of a socket, consuming
// only what has been decided on; the rest stays in the kernel.

#include <cstdint>
#include <string>

#include "net/Socket.h"

namespace net {

class SocketUtilities {
 public:
  static constexpr std::size_t kBufferSize = 4096;

  SocketUtilities();

  // Text between the markers S and E (both excluded). Returns its length, 0
  // when the peer has closed, a negative value when no complete frame is
  // waiting yet or on an error.
  int32_t recv_string_fix(Socket* socket, const std::string& start, const std::string& end, std::string& out);
  // The same with sets of single start and end characters.
  int32_t recv_char_fix(Socket* socket, const std::string& startChars, const std::string& endChars,
                        std::string& out);

  static bool isHardError(int error) { return error != 11; }

 private:
  // Peeks into m_buffer; logs as the framed readers do. Returns the count.
  int32_t peekFrame(Socket* socket);
  // Consumes count bytes; the result of Socket::recv.
  int32_t consume(Socket* socket, std::size_t count);

  char m_buffer[kBufferSize];
};

}  // namespace net
