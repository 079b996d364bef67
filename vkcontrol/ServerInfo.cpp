#include "vkcontrol/ServerInfo.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

bool getInterfaceAddress(const std::string& interfaceName, std::string& out) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  ifreq request;
  std::memset(&request, 0, sizeof request);
  std::strncpy(request.ifr_name, interfaceName.c_str(), IFNAMSIZ - 1);
  request.ifr_addr.sa_family = AF_INET;
  const int rc = ::ioctl(fd, SIOCGIFADDR, &request);
  ::close(fd);
  if (rc < 0) return false;
  sockaddr_in addr;
  std::memcpy(&addr, &request.ifr_addr, sizeof addr);
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text) == nullptr) return false;
  out = text;
  return true;
}

void writeServerInfoFile(const std::string& folder, const InterfaceAddressLookup& lookup) {
  // Room for the longest host name the system allows, and its end. The
  // whole buffer is offered: a name of HOST_NAME_MAX characters needs every
  // byte of it, its end included. The end is set again in case a failed
  // call left the buffer unterminated.
  char host[HOST_NAME_MAX + 1];
  std::memset(host, 0, sizeof host);
  if (::gethostname(host, sizeof host) != 0) host[0] = '\0';
  host[sizeof host - 1] = '\0';

  std::string address = "0.0.0.0";
  if (!lookup("eth1", address)) lookup("eth0", address);

  const std::string content = std::string("[Server]\nhost = ") + host + "\nip = " + address + "\n";
  const std::string target = folder + "/server.conf";
  const std::string temp = target + ".tmp." + std::to_string(::getpid());

  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  size_t written = 0;
  bool ok = true;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    written += static_cast<size_t>(n);
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  ::close(fd);
  // rename replaces a link named server.conf itself rather than writing
  // through it.
  if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) ::unlink(temp.c_str());
}
