/*
 * Runs getaddrinfo for one host and service pair and owns the list it returns, so the address
 * pointer from resolve() is good only until the next resolve(), release() or the object's end.
 */
#include "net/AddressInfo.h"

#include <cstring>

namespace net {

AddressInfo::AddressInfo(std::string host, std::string service, const addrinfo* hints)
    : m_host(std::move(host)), m_service(std::move(service)) {
  if (hints != nullptr) {
    // Only the four selector fields of hints take part in a lookup.
    m_hintsStorage.ai_flags = hints->ai_flags;
    m_hintsStorage.ai_family = hints->ai_family;
    m_hintsStorage.ai_socktype = hints->ai_socktype;
    m_hintsStorage.ai_protocol = hints->ai_protocol;
    // Points into this object, so the caller's hints need not outlive the constructor.
    m_hints = &m_hintsStorage;
  }
}

AddressInfo::~AddressInfo() { release(); }

void AddressInfo::release() {
  if (m_result != nullptr) ::freeaddrinfo(m_result);
  m_result = nullptr;
}

std::pair<const sockaddr*, socklen_t> AddressInfo::resolve() {
  release();
  m_error = ::getaddrinfo(m_host.c_str(), m_service.c_str(), m_hints, &m_result);
  if (m_error != 0) {
    m_result = nullptr;
    return {nullptr, 0};
  }
  if (m_result == nullptr || m_result->ai_addr == nullptr) return {nullptr, 0};
  return {m_result->ai_addr, m_result->ai_addrlen};
}

bool AddressInfo::copyAddress(sockaddr_in& destination) const {
  if (m_result == nullptr || m_result->ai_addr == nullptr) return false;
  // An IPv6 result, 28 bytes on Linux, is cut to the 16 of sockaddr_in; a shorter address leaves
  // the rest of destination as it was.
  const std::size_t length =
      m_result->ai_addrlen < sizeof(destination) ? m_result->ai_addrlen : sizeof(destination);
  std::memcpy(&destination, m_result->ai_addr, length);
  return true;
}

}  // namespace net
