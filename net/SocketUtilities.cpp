#include "net/SocketUtilities.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "utility/Log.h"

namespace net {

namespace {
const char* const kStringFixSignature =
    "int net::SocketUtilities::recv_string_fix(net::Socket*, const string&, const string&, std::string&)";
const char* const kCharFixSignature =
    "int net::SocketUtilities::recv_char_fix(net::Socket*, const string&, const string&, std::string&)";

// Index of the first occurrence of the marker in bytes[from, n), or -1. A
// full substring search: a marker that begins inside a failed partial match
// ("aab" in "aaab") is found too.
long findMarker(const char* bytes, long from, long n, const std::string& marker) {
  if (from >= n) return -1;
  const std::string_view haystack(bytes + from, static_cast<std::size_t>(n - from));
  const std::size_t at = haystack.find(marker);
  return at == std::string_view::npos ? -1 : from + static_cast<long>(at);
}

long findAnyOf(const char* bytes, long from, long n, const std::string& chars) {
  for (long i = from; i < n; ++i)
    if (chars.find(bytes[i]) != std::string::npos) return i;
  return -1;
}
}  // namespace

SocketUtilities::SocketUtilities() { std::memset(m_buffer, 0, sizeof(m_buffer)); }

int32_t SocketUtilities::peekFrame(Socket* socket) {
  const int32_t n = socket->peek(m_buffer, sizeof(m_buffer));
  if (n < 0) {
    const int e = errno;
    if (e != EAGAIN)
      utility::log(utility::LOG_ERROR,
                   "SocketUtilities::recv_string_fix peek failed. Error_code = %d, Error_message = %s", e,
                   std::strerror(e));
  } else if (n == 0) {
    utility::log(utility::LOG_INFO, "SocketUtilities::recv_string_fix socket closed by remote");
  }
  return n;
}

int32_t SocketUtilities::consume(Socket* socket, std::size_t count) { return socket->recv(m_buffer, count, 0); }

int32_t SocketUtilities::recv_string_fix(Socket* socket, const std::string& start, const std::string& end,
                                         std::string& out) {
  const int32_t peeked = peekFrame(socket);
  if (peeked <= 0) return peeked;
  const long n = peeked;
  const long startLength = static_cast<long>(start.size());

  const long startIndex = start.empty() ? 0 : findMarker(m_buffer, 0, n, start);
  if (startIndex < 0) {
    // The last |S| bytes may hold the beginning of a marker.
    if (startLength < n) consume(socket, static_cast<std::size_t>(n - startLength));
    return -1;
  }

  const long textBegin = startIndex + startLength;
  long endBegin;  // first byte of E (n for an empty E)
  long endLast;   // last byte of E
  if (end.empty()) {
    endBegin = n;
    endLast = n - 1;
  } else {
    endBegin = findMarker(m_buffer, textBegin, n, end);
    endLast = endBegin + static_cast<long>(end.size()) - 1;
  }
  if (endBegin < 0) {
    if (startIndex == 0) {
      if (n >= static_cast<long>(kBufferSize) && startLength < n)
        consume(socket, static_cast<std::size_t>(n - startLength));
    } else {
      consume(socket, static_cast<std::size_t>(startIndex));
    }
    return -1;
  }

  // The bytes re-read into the buffer are the same stream prefix.
  const int32_t got = consume(socket, static_cast<std::size_t>(endLast + 1));
  if (got != endLast + 1) {
    utility::log(utility::LOG_ERROR, "%s: not received what we expected", kStringFixSignature);
    return -1;
  }
  out.assign(m_buffer + textBegin, static_cast<std::size_t>(endBegin - textBegin));
  return static_cast<int32_t>(out.size());
}

int32_t SocketUtilities::recv_char_fix(Socket* socket, const std::string& startChars, const std::string& endChars,
                                       std::string& out) {
  const int32_t peeked = peekFrame(socket);
  if (peeked <= 0) return peeked;
  const long n = peeked;

  long startIndex = -1;  // index of the start character, -1 when there is none to look for
  if (!startChars.empty()) {
    startIndex = findAnyOf(m_buffer, 0, n, startChars);
    if (startIndex < 0) {
      consume(socket, static_cast<std::size_t>(n));
      return -1;
    }
  }
  const long textBegin = startIndex + 1;  // 0 without a start character
  long endIndex;                          // the end character, or one past the last byte
  long consumeCount;
  if (endChars.empty()) {
    endIndex = n;
    consumeCount = n;
  } else {
    endIndex = findAnyOf(m_buffer, textBegin, n, endChars);
    consumeCount = endIndex + 1;
  }
  if (endIndex < 0) {
    if (startIndex > 0) {
      consume(socket, static_cast<std::size_t>(startIndex));
    } else if (n >= static_cast<long>(kBufferSize)) {
      consume(socket, static_cast<std::size_t>(n));
    }
    return -1;
  }

  const int32_t got = consume(socket, static_cast<std::size_t>(consumeCount));
  if (got != consumeCount) {
    utility::log(utility::LOG_ERROR, "%s: not received what we expected", kCharFixSignature);
    return -1;
  }
  out.assign(m_buffer + textBegin, static_cast<std::size_t>(endIndex - textBegin));
  return static_cast<int32_t>(out.size());
}

}  // namespace net
