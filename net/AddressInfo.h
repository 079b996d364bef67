#pragma once
// Scoped host-name lookup: keeps the resolver's result list and frees it when
// the object ends.

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <utility>

namespace net {

class AddressInfo {
 public:
  // hints may be null (any family and type).
  AddressInfo(std::string host, std::string service, const addrinfo* hints);
  ~AddressInfo();

  AddressInfo(const AddressInfo&) = delete;
  AddressInfo& operator=(const AddressInfo&) = delete;

  // Looks host and service up once; the first result's address and length,
  // or {nullptr, 0} when the lookup fails.
  std::pair<const sockaddr*, socklen_t> resolve();
  // Copies the first result's address (at most the destination's size);
  // false when there is none.
  bool copyAddress(sockaddr_in& destination) const;
  // Frees the result list (nothing when there is none).
  void release();
  // The resolver's result code of the last resolve() (0 on success).
  int getError() const { return m_error; }
  const std::string& getHost() const { return m_host; }
  const std::string& getService() const { return m_service; }

 private:
  addrinfo* m_result = nullptr;
  std::string m_host;
  std::string m_service;
  addrinfo m_hintsStorage{};
  const addrinfo* m_hints = nullptr;
  int m_error = 0;
};

}  // namespace net
