/*
 * Sends a script's method calls to an XML-RPC server and puts the results back on the script's
 * value stack. The constructor picks a transport from the URL's scheme and stacks three layers:
 * the transport, the screening layer around it, and the library client on top. A call turns stack
 * values into parameters, takes the call mutex, and lets the library send the request down through
 * those layers; the response passes the screening on its way up, before it is parsed. Library
 * exceptions lead to another attempt, while faults and conversion errors go straight to the
 * caller.
 */
#include "vkcontrol/runtime/vm/XMLRPCClient.h"

#include <curl/curl.h>
#include <pthread.h>
#include <signal.h>

#include <exception>
#include <optional>
#include <string>

#include <xmlrpc-c/base.hpp>
#include <xmlrpc-c/client.hpp>
#include <xmlrpc-c/client_transport.hpp>

#include "exceptions/ScriptExceptions.h"
#include "net/ServiceAddress.h"
#include "utility/Log.h"
#include "vkcontrol/runtime/vm/ValueStack.h"
#include "vkcontrol/runtime/vm/XMLRPCValues.h"

namespace net {

namespace rex = runtime_exception;

namespace {

// libcurl's global set-up, once per process (it is not safe to run while
// another thread uses libcurl).
void initialiseCurlOnce() {
  static std::once_flag once;
  // A second thread arriving here waits until the first has finished the set-up, so neither goes
  // on to build a curl transport too early.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

// The URL without a user part ("user:secret@") in its authority.
std::string withoutUserPart(const std::string& url) {
  const std::size_t schemeEnd = url.find("://");
  const std::size_t authority = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
  const std::size_t authorityEnd = url.find('/', authority);
  const std::size_t at = url.rfind('@', authorityEnd == std::string::npos ? std::string::npos : authorityEnd);
  if (at == std::string::npos || at < authority) return url;
  return url.substr(0, authority) + url.substr(at + 1);
}

// Carries the calls over the real transport and checks each response
// before the library parses it (see runtime::refusedResponseReason); a
// refused response fails the attempt as a transport failure does.
class ScreeningTransport : public xmlrpc_c::clientXmlTransport {
 public:
  explicit ScreeningTransport(xmlrpc_c::clientXmlTransport* inner) : inner_(inner) {}
  void call(xmlrpc_c::carriageParm* carriageParm, const std::string& callXml, std::string* responseXml) override {
    inner_->call(carriageParm, callXml, responseXml);
    const std::string refused = runtime::refusedResponseReason(*responseXml);
    // The exception leaves through the library's call into the retry loop of XMLRPCClient::call,
    // so a method can be sent again although the server has already answered it.
    if (!refused.empty()) throw girerr::error("refused response: " + refused);
  }
  void setInterrupt(int* interrupt) override { inner_->setInterrupt(interrupt); }

 private:
  // Not owned: the wrapped transport must outlive this object, which the order of resets in
  // ~XMLRPCClient ensures.
  xmlrpc_c::clientXmlTransport* inner_;
};

// Keeps SIGPIPE from the calling thread while a call runs: the library
// writes the packet stream without MSG_NOSIGNAL, so a server that dropped
// the connection would otherwise end the whole process. A SIGPIPE raised
// meanwhile is taken back before the thread's mask is restored; the write
// itself fails with EPIPE, which the library reports as a failure.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // Remembers a SIGPIPE that was waiting before the call, so that the destructor leaves it for
    // its real receiver instead of swallowing it.
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    blocked_ = pthread_sigmask(SIG_BLOCK, &pipe_, &previous_) == 0;
  }
  ~SigpipeBlock() {
    if (!blocked_) return;
    if (!wasPending_) {
      sigset_t pending;
      sigemptyset(&pending);
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        // A zero timeout makes sigtimedwait take the pending signal and return at once; it must
        // run while the signal is still blocked, since unblocking first would deliver it.
        const timespec none{0, 0};
        (void)sigtimedwait(&pipe_, nullptr, &none);
      }
    }
    // Restores the saved mask rather than just unblocking, so a caller that had SIGPIPE blocked
    // already keeps it blocked.
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t pipe_;
  sigset_t previous_;
  bool wasPending_ = false;
  bool blocked_ = false;
};

}  // namespace

XMLRPCClient::Endpoint XMLRPCClient::endpointOf(const std::string& url) {
  // The user part is cut off before parsing, so it cannot end up in the host that the constructor
  // logs and puts into its exceptions.
  const ServiceAddress address(withoutUserPart(url));
  Endpoint e;
  e.scheme = address.scheme();
  e.host = address.host;
  e.port = static_cast<std::uint32_t>(address.port);
  if (address.port == 0) e.port = e.scheme == "http" ? 80u : e.scheme == "https" ? 443u : 8080u;
  return e;
}

XMLRPCClient::XMLRPCClient(std::string url, std::uint32_t retries, std::uint32_t timeoutMs)
    : url_(std::move(url)), interruptFlag_(std::make_shared<std::int32_t>(0)), retries_(retries), timeoutMs_(timeoutMs) {
  const Endpoint endpoint = endpointOf(url_);
  utility::log(utility::LOG_INFO, "XMLRPCClient - connecting to: %s:%u", endpoint.host.c_str(), endpoint.port);
  if (endpoint.scheme == "http") {
    utility::log(utility::LOG_INFO, "XMLRPCClient - creating http transport");
    initialiseCurlOnce();
    xmlrpc_c::clientXmlTransport_curl::constrOpt options;
    options.timeout(timeoutMs_);
    transport_ = std::make_unique<xmlrpc_c::clientXmlTransport_curl>(options);
    kind_ = HTTP;
  } else if (endpoint.scheme == "https") {
    utility::log(utility::LOG_ERROR, "XMLRPCClient - HTTPS not implemented yet!");
    kind_ = HTTPS;
    throw rex::compileErrorNotImplementedYetException("XMLRPC https");
  } else if (endpoint.scheme.empty()) {
    utility::log(utility::LOG_INFO, "XMLRPCClient - creating pstream transport");
    const auto port = static_cast<std::int32_t>(endpoint.port);
    // The range check comes before the cast to 16 bits, which would otherwise wrap: port 70000
    // would become 4464 and connect to the wrong service.
    if (endpoint.port == 0 || endpoint.port > 65535 || !socket_.create(true, false) ||
        !socket_.connect(endpoint.host, static_cast<std::uint16_t>(endpoint.port))) {
      throw rex::socketCannotConnectException(endpoint.host, port);
    }
    if (!socket_.setTcpNoDelay(true)) utility::log(utility::LOG_WARNING, "XMLRPCClient - cannot set TCP no delay.");
    xmlrpc_c::clientXmlTransport_pstream::constrOpt options;
    // The transport is given just the descriptor, while socket_ stays a member of the client, so
    // the socket must live as long as the transport.
    options.fd(socket_.getFd());
    transport_ = std::make_unique<xmlrpc_c::clientXmlTransport_pstream>(options);
    kind_ = PACKET_STREAM;
  } else {
    throw rex::rpcProtocolNotRecognizedException(endpoint.scheme);
  }
  screening_ = std::make_unique<ScreeningTransport>(transport_.get());
  // The client is built on the screening layer, not on transport_ directly; passing transport_
  // here would let responses reach the parser unchecked.
  client_ = std::make_unique<xmlrpc_c::client_xml>(screening_.get());
  if (kind_ == HTTP) client_->setInterrupt(interruptFlag_.get());
}

// The order matters because the layers hold raw pointers to what lies below them. interruptFlag_
// is declared after client_, so the default member order would destroy it first, while the
// transport still holds its address.
XMLRPCClient::~XMLRPCClient() {
  client_.reset();
  screening_.reset();
  transport_.reset();
  interruptFlag_.reset();
}

void XMLRPCClient::call(const std::string& methodName, runtime::ValueStack& stack, std::int32_t argumentCount,
                        runtime::IdentifierList& identifiers) {
  // Nothing is sent before every parameter converted.
  xmlrpc_c::paramList parameters(argumentCount > 0 ? static_cast<unsigned>(argumentCount) : 0u);
  for (std::int32_t i = 0; i < argumentCount; ++i) {
    if (stack.empty()) throw rex::indexOutOfRangeException();
    // The value is converted while it is still on the stack and popped afterwards. If a conversion
    // throws, the parameters before it are already gone and the failing one is still on top.
    parameters.add(runtime::scriptValueToXmlrpc(stack.fromTop(0)));
    stack.pop();
  }

  // The optionals live outside the loop because carriage points into one of them and is used again
  // by each attempt.
  std::optional<xmlrpc_c::carriageParm_curl0> httpCarriage;
  std::optional<xmlrpc_c::carriageParm_pstream> streamCarriage;
  xmlrpc_c::carriageParm* carriage = nullptr;
  if (kind_ == HTTP) {
    carriage = &httpCarriage.emplace(url_);
  } else if (kind_ == PACKET_STREAM) {
    carriage = &streamCarriage.emplace();
  } else {
    throw rex::compileErrorNotImplementedYetException("XMLRPC https");
  }

  // Held through all attempts and the conversion of the result, so another thread's call on this
  // client waits for the whole sequence.
  std::lock_guard<std::mutex> serialised(callMutex_);
  std::string lastFailure;
  for (std::uint32_t attempt = 0;; ++attempt) {
    // A new rpc object is made for each attempt, because the library lets one be executed just
    // once.
    xmlrpc_c::rpcPtr rpc(methodName, parameters);
    try {
      // Its scope is the try block, so the signal mask is back in place before the handler below
      // runs.
      const SigpipeBlock noSigpipe;
      rpc->call(client_.get(), carriage);
    } catch (const std::exception& e) {
      lastFailure = e.what();
      // The first attempt is number 0, so retries_ = 2 allows three sends and the third failure
      // throws. The next attempt follows without a pause.
      if (attempt >= retries_) throw rex::xmlrpcKnownProblemException(lastFailure);
      continue;
    }
    if (!rpc->isFinished()) throw rex::rpcDidNotFinishException();
    if (!rpc->isSuccessful()) {
      const xmlrpc_c::fault fault = rpc->getFault();
      throw rex::xmlrpcUnknownProblemException(fault.getCode(), fault.getDescription());
    }
    // This lies outside the try block, so a result that cannot be converted raises its own
    // exception and does not cause the method to be sent again.
    runtime::xmlrpcValueToScript(stack, rpc->getResult(), identifiers);
    return;
  }
}

}  // namespace net
