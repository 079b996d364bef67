#pragma once
// An XML-RPC client of a script (made by the rpc_factory builtin, held by
// the program's XMLRPC instance registry, used by the calls a script makes
// on its XMLRPC Instance value on the pool's workers).
//
// The URL chooses the transport: the scheme "http" the library's curl
// transport (port 80 unless given), no scheme the packet-stream protocol
// over one TCP connection of the client's own (port 8080 unless given),
// opened once at construction and never reopened. "https" is refused, so
// XML-RPC traffic is in the clear by design; any other scheme is refused.
// The URL is used only to make the calls; the log names only host and port.
//
// Every response is checked before the library parses it: the library
// crashes on some malformed 64-bit integers (runtime::refusedResponseReason).
//
// A call never raises SIGPIPE: a server that dropped the connection fails
// the call (and its retries) like any library failure.
//
// Calls on one client are serialised (two script threads may call on the
// same instance; they would otherwise share one connection). An HTTP call
// watches the client's interrupt flag, which the worker pool sets when the
// program's asynchronous work is aborted.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "net/Socket.h"
#include "vkcontrol/runtime/vm/ScriptServices.h"

namespace xmlrpc_c {
class clientXmlTransport;
class client_xml;
}  // namespace xmlrpc_c

namespace runtime {
class IdentifierList;
class ValueStack;
}  // namespace runtime

namespace net {

class XMLRPCClient {
 public:
  enum Kind : std::int32_t { PACKET_STREAM = 0, HTTP = 1, HTTPS = 2 };

  // Host and port as the client uses them: the URL's, the port defaulted
  // (80 for "http", 443 for "https", else 8080) and any user part before an
  // '@' left out.
  struct Endpoint {
    std::string scheme;
    std::string host;
    std::uint32_t port = 0;
  };
  static Endpoint endpointOf(const std::string& url);

  // Sets the transport up (the packet stream connects here). Failures:
  // https compileErrorNotImplementedYetException("XMLRPC https"), another
  // scheme rpcProtocolNotRecognizedException, a packet stream that cannot
  // connect socketCannotConnectException(host, port), a host that cannot be
  // resolved net::SocketException.
  XMLRPCClient(std::string url, std::uint32_t retries, std::uint32_t timeoutMs);
  ~XMLRPCClient();
  XMLRPCClient(const XMLRPCClient&) = delete;
  XMLRPCClient& operator=(const XMLRPCClient&) = delete;

  // One call: the top argumentCount values of the stack are the parameters
  // (the top one first) and are popped; the converted result is pushed. A
  // failure inside the library is tried again `retries` times and then
  // raises xmlrpcKnownProblemException; a fault raises
  // xmlrpcUnknownProblemException (never retried); an unfinished call
  // rpcDidNotFinishException.
  void call(const std::string& methodName, runtime::ValueStack& stack, std::int32_t argumentCount,
            runtime::IdentifierList& identifiers);

  // Shared with the task slot that runs a call, as its abort flag.
  const runtime::AbortFlag& interruptFlag() const { return interruptFlag_; }

  const std::string& url() const { return url_; }
  Kind kind() const { return kind_; }
  std::uint32_t retries() const { return retries_; }
  std::uint32_t timeoutMs() const { return timeoutMs_; }

 private:
  std::string url_;
  Kind kind_ = PACKET_STREAM;
  Socket socket_{true, "XMLRPCClientSocket"};
  std::unique_ptr<xmlrpc_c::clientXmlTransport> transport_;
  // Checks every response before the library parses it.
  std::unique_ptr<xmlrpc_c::clientXmlTransport> screening_;
  std::unique_ptr<xmlrpc_c::client_xml> client_;
  runtime::AbortFlag interruptFlag_;
  std::uint32_t retries_;
  std::uint32_t timeoutMs_;
  std::mutex callMutex_;
};

}  // namespace net
