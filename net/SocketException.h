#pragma once
// The one exception type of the socket library.

#include <exception>
#include <string>

namespace net {

class SocketException : public std::exception {
 public:
  explicit SocketException(std::string message) : m_message(std::move(message)) {}
  ~SocketException() override = default;
  const char* what() const noexcept override { return m_message.c_str(); }

 private:
  std::string m_message;
};

}  // namespace net
