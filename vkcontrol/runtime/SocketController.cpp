/*
 * Keeps a map from name to socket object and carries every operation through a look-up in that
 * map. Connecting is spread over repeated openStep() calls: the first makes the object through
 * open(), later ones obtain the dotted address through resolve() and then call connect until it
 * reports true. Sending and receiving start with find() and give up on an unknown name; the
 * receive paths that catch a net::SocketException drop the whole object, so the name has to be
 * opened again. An object also goes when release() finds its reference slots all free. Pointers
 * from find() are valid until the entry is erased.
 */
#include "vkcontrol/runtime/SocketController.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>

#include "net/AddressInfo.h"
#include "net/SocketException.h"
#include "utility/Log.h"
#include "vkcontrol/compiler/Lexer.h"

namespace {

// Gives the owner the type that the %zx in the log formats expects.
std::size_t ownerText(SocketController::Owner owner) { return static_cast<std::size_t>(owner); }

bool allFree(const std::array<SocketController::Owner, SocketController::REFERENCE_SLOTS>& references) {
  for (const SocketController::Owner o : references) {
    if (o != SocketController::FREE_SLOT) return false;
  }
  return true;
}

// The dotted text of an address.
std::string dottedText(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr) throw net::SocketException("inet_ntop");
  return text;
}

// Peer text for a log line: at most 256 bytes, control characters and
// bytes above 0x7E written as \xNN, so that a peer cannot forge log lines.
std::string printable(const std::string& text) {
  // The limit counts input bytes. An escaped byte takes four characters, so the result can reach
  // 1024 characters plus the closing dots.
  static constexpr std::size_t LIMIT = 256;
  std::string out;
  const std::size_t n = text.size() < LIMIT ? text.size() : LIMIT;
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The backslash is escaped as well, so a literal "\x0a" sent by the peer cannot be confused
    // with an escaped line feed in the log.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      static const char* const HEX = "0123456789abcdef";
      out += "\\x";
      // High nibble first: byte 0x0A becomes \x0a. The unsigned type of c keeps the index within 0
      // to 15 for bytes above 0x7F.
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 0xF]);
    }
  }
  if (n < text.size()) out += "...";
  return out;
}

// Whether the socket has an error or hang-up pending.
bool hasFault(const net::Socket& socket) {
  pollfd p{};
  p.fd = socket.getFd();
  // No events are requested because poll reports POLLERR, POLLHUP and POLLNVAL regardless. With
  // the zero timeout below, the check returns at once and does not hold up a connect step.
  p.events = 0;
  // A poll call that itself fails counts as a fault, which makes openStep() go on to connect
  // again.
  if (::poll(&p, 1, 0) < 0) return true;
  return (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

}  // namespace

SocketController& SocketController::getInstance() {
  // Built on the first call, with initialisation guarded by the language, and destroyed at process
  // exit, when the destructor closes what is still registered.
  static SocketController instance;
  return instance;
}

SocketController::SocketController() = default;

// Storing the resolver starts nothing. The lookup service is made in resolve() when the first host
// that is not a numeric address comes up.
SocketController::SocketController(std::shared_ptr<net::IHostResolver> resolver) : resolver_(std::move(resolver)) {}

std::uint32_t SocketController::completedLookups() const {
  return lookups_ == nullptr ? 0u : lookups_->completedLookups();
}

bool SocketController::hasPeer(const SocketObject& object, const std::string& address, std::uint16_t port) {
  if (object.port != port) return false;
  // Either spelling counts: resolvedFrom is set once resolve() has succeeded, while requestedFrom
  // already identifies an object whose host is still being looked up.
  if (object.resolvedFrom == address || object.requestedFrom == address) return true;
  // The same numeric address written otherwise.
  sockaddr_in numeric{};
  return net::resolveNumericHost(address, std::to_string(port), numeric) == 0 &&
         dottedText(numeric) == object.resolvedHost && !object.resolvedHost.empty();
}

bool SocketController::resolve(SocketObject& object, const std::string& address, std::uint16_t port) {
  // Later steps for the same host and port end here, so the address found first stays in use for
  // the life of the object.
  if (!object.resolvedHost.empty() && object.resolvedFrom == address && object.port == port) return true;
  const std::string service = std::to_string(port);
  sockaddr_in numeric{};
  if (net::resolveNumericHost(address, service, numeric) == 0) {
    // A numeric address needs no lookup, so one still pending for an earlier host is dropped and
    // its result cannot overwrite this address.
    object.lookup.reset();
    object.resolvedHost = dottedText(numeric);
    object.resolvedFrom = address;
    object.port = port;
    return true;
  }
  // A pending lookup answers for one host and service. If the caller now asks for another, its
  // result would be stored under the wrong name, so it is let go and a new request is made below.
  if (object.lookup != nullptr && (object.lookup->host != address || object.lookup->service != service)) {
    object.lookup.reset();
  }
  if (object.lookup == nullptr) {
    // The service is created on demand and then shared by all socket objects of this registry.
    if (lookups_ == nullptr) lookups_ = std::make_unique<net::HostLookupService>(resolver_, "SocketLookup");
    auto request = std::make_shared<net::HostLookupRequest>();
    request->host = address;
    request->service = service;
    // A busy queue: asked again at the next step.
    if (lookups_->submit(request)) object.lookup = std::move(request);
    return false;
  }
  // The acquire load has to come before error and address are read: it makes visible what the
  // lookup thread wrote before it set the flag.
  if (!object.lookup->done.load(std::memory_order_acquire)) return false;
  // The request leaves the object before the error check, so a failed lookup is reported once. The
  // object stays registered, and the step after the exception submits a fresh request instead of
  // meeting the old failure again.
  const std::shared_ptr<net::HostLookupRequest> done = std::move(object.lookup);
  object.lookup.reset();
  if (done->error != 0) throw net::SocketException(::gai_strerror(done->error));
  object.resolvedHost = dottedText(done->address);
  object.resolvedFrom = address;
  object.port = port;
  return true;
}

SocketController::~SocketController() {
  for (auto& entry : sockets_) entry.second.socket->close();
  sockets_.clear();
}

// Null for an unknown name. Adding other names does not move a map entry, but remove() and
// release() can destroy it, so the pointer must not be used after them.
SocketController::SocketObject* SocketController::find(const std::string& name) {
  const auto found = sockets_.find(name);
  return found == sockets_.end() ? nullptr : &found->second;
}

bool SocketController::isKnown(const std::string& name) const { return sockets_.count(name) != 0; }

std::array<SocketController::Owner, SocketController::REFERENCE_SLOTS> SocketController::referencesOf(
    const std::string& name) const {
  std::array<Owner, REFERENCE_SLOTS> free;
  free.fill(FREE_SLOT);
  const auto found = sockets_.find(name);
  return found == sockets_.end() ? free : found->second.references;
}

// Erasing destroys the socket, its text reader and its reference slots together. Callers that
// still need any of these must copy them first, as open() does with the references.
void SocketController::remove(const std::string& name) {
  const auto found = sockets_.find(name);
  if (found == sockets_.end()) return;
  found->second.socket->close();
  sockets_.erase(found);
}

bool SocketController::open(const std::string& address, std::uint16_t port, const std::string& name, Owner owner) {
  std::array<Owner, REFERENCE_SLOTS> saved;
  bool recreated = false;
  if (SocketObject* object = find(name)) {
    // A closed socket or a different peer falls through to the re-creation below, even when the
    // owner already holds a reference.
    if (object->socket->isOpen() && hasPeer(*object, address, port)) {
      // Looking for the owner before taking a free slot keeps it to one slot per object, which
      // release() relies on when it stops at the first match. With slots {A, free, ...}, an open
      // by B gives {A, B, ...}, and a second open by A changes nothing.
      for (const Owner o : object->references) {
        if (o == owner) return true;
      }
      for (Owner& o : object->references) {
        if (o == FREE_SLOT) {
          o = owner;
          utility::log(utility::LOG_INFO, "SocketController::%s New reference: 0x%zx added to socket object %s", "open",
                       ownerText(owner), name.c_str());
          return true;
        }
      }
      utility::log(utility::LOG_WARNING,
                   "SocketController%s: No more reference slots available. There was probably an incorrect cleanup",
                   "insertToFirstFreeReference");
      return true;
    }
    // Copied before remove(), which destroys the object that the pointer refers to.
    saved = object->references;
    recreated = true;
    remove(name);
  }

  auto socket = std::make_unique<net::Socket>(true, "CustomSocket " + name);
  // Nothing is registered on failure, so the name stays unknown and the next openStep() starts
  // again with open().
  if (!socket->create(true, true)) {
    utility::log(utility::LOG_ERROR, "SocketController::open Socket::create failed");
    return false;
  }
  socket->set_rcv_timeout(0, 1);
  SocketObject object;
  object.socket = std::move(socket);
  object.requestedFrom = address;
  object.port = port;
  if (recreated) {
    object.references = saved;
  } else {
    object.references.fill(FREE_SLOT);
    object.references[0] = owner;
  }
  // The name is certain to be absent here, since it was either not found or just removed; emplace
  // would otherwise keep the old entry.
  sockets_.emplace(name, std::move(object));
  if (recreated) {
    utility::log(utility::LOG_WARNING, "SocketController::%s socket object %s was recreated", "open", name.c_str());
  } else {
    utility::log(utility::LOG_INFO, "SocketController::%s New socket object %s was created with owner: 0x%zx", "open",
                 name.c_str(), ownerText(owner));
  }
  // False also after a successful creation: the socket exists but has no connection yet, which
  // openStep() brings about.
  return false;
}

// Meant to be called repeatedly until it returns true. For a numeric address the first call
// creates the object and returns false, and the second resolves it and tries to connect; a host
// name adds calls that return false until its lookup is done.
bool SocketController::openStep(const std::string& address, std::uint16_t port, const std::string& name,
                                Owner owner) {
  SocketObject* object = find(name);
  if (object == nullptr) {
    open(address, port, name, owner);
    return false;
  }
  // The stored flag alone does not show that the peer has gone since, so the socket is polled too.
  // A fault leads on to another connect with the address already resolved.
  if (object->connected && !hasFault(*object->socket)) return true;
  // The name is looked up once per socket object, not on every step, and
  // never on this thread.
  if (!resolve(*object, address, port)) return false;
  // A false result leaves the object and its resolved address in place, so the next step goes
  // straight to connect.
  object->connected = object->socket->connect(object->resolvedHost, port);
  return object->connected;
}

// May erase the entry, after which the iterator is invalid, so callers must not use it again. With
// slots {A, B}, releasing A leaves the socket open for B; releasing B then closes and erases it.
void SocketController::release(std::map<std::string, SocketObject>::iterator object, Owner owner) {
  for (Owner& o : object->second.references) {
    if (o == owner) {
      o = FREE_SLOT;
      utility::log(utility::LOG_INFO, "SocketController::%s Removed reference: 0x%zx from socket object %s",
                   "clearFromReferencesIfKnown", ownerText(owner), object->first.c_str());
      break;
    }
  }
  if (allFree(object->second.references)) {
    object->second.socket->close();
    sockets_.erase(object);
  }
}

void SocketController::clearFromReferencesIfKnown(const std::string& name, Owner owner) {
  const auto found = sockets_.find(name);
  if (found != sockets_.end()) release(found, owner);
}

void SocketController::clearFromReferencesIfKnown(Owner owner) {
  for (auto it = sockets_.begin(); it != sockets_.end();) {
    // The successor is fetched first because release() may erase the current entry; erasing from a
    // std::map leaves iterators to other entries valid.
    const auto next = std::next(it);
    release(it, owner);
    it = next;
  }
}

bool SocketController::sendByte(const std::string& name, std::int32_t value) {
  SocketObject* object = find(name);
  if (object == nullptr) return false;
  // Just the low eight bits go out: 300 is sent as 44 and -1 as 255.
  const auto byte = static_cast<unsigned char>(value & 0xFF);
  return object->socket->sendBytes(&byte, 1);
}

bool SocketController::sendInt(const std::string& name, std::int32_t value) {
  SocketObject* object = find(name);
  if (object == nullptr) return false;
  // Shifting the unsigned form gives the two's complement bytes of negative values too: 258 is
  // sent as 00 00 01 02 and -2 as FF FF FF FE.
  const auto u = static_cast<std::uint32_t>(value);
  const unsigned char bytes[4] = {static_cast<unsigned char>(u >> 24), static_cast<unsigned char>(u >> 16),
                                  static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)};
  return object->socket->sendBytes(bytes, sizeof bytes);
}

bool SocketController::sendString(const std::string& name, const std::string& text) {
  SocketObject* object = find(name);
  if (object == nullptr) return false;
  // The length comes from the string object, so NUL bytes inside the text are sent as well and no
  // terminator is added.
  return object->socket->sendBytes(text.data(), text.size());
}

bool SocketController::setVar(const std::string& variable, std::int32_t value, const std::string& name) {
  return sendString(name, "SET " + variable + " " + std::to_string(value) + "\n");
}

// Sends the request half of a variable query; get_var_receive() collects the answer in later
// calls. The finished flag is written on failure but left untouched on success, so the caller must
// clear it beforehand.
std::int32_t SocketController::get_var_request_receive(const std::string& variable, const std::string& name,
                                                       bool& finished) {
  SocketObject* object = find(name);
  if (object == nullptr) {
    finished = true;
    return -1;
  }
  try {
    const std::string request = "GET " + variable + "\n";
    object->socket->sendBytes(request.data(), request.size());
  } catch (const net::SocketException& e) {
    utility::log(utility::LOG_ERROR, "SocketController::get_var_request_receive(): %s", e.what());
    remove(name);
    finished = true;
    return -1;
  }
  return 0;
}

std::int32_t SocketController::get_var_receive(const std::string& variable, const std::string& name,
                                               bool& received) {
  // Cleared first so that each early return reports no value. The flag, not the result, must be
  // tested, because -1 is also a value the peer can send.
  received = false;
  SocketObject* object = find(name);
  if (object == nullptr) return -1;
  try {
    std::string reply;
    if (object->socket->receiveOnce(reply) <= 0) return -1;
    std::int32_t value = -1;
    // An invalid reply is logged and discarded, but the socket stays registered; a socket
    // exception removes it.
    if (!parseVariableReply(variable, reply, value)) {
      utility::log(utility::LOG_ERROR, "SocketController: Error: invalid reply: %s", printable(reply).c_str());
      return -1;
    }
    received = true;
    return value;
  } catch (const net::SocketException& e) {
    utility::log(utility::LOG_ERROR, "SocketController::get_var_receive(): %s", e.what());
    remove(name);
    received = false;
    return -1;
  }
}

bool SocketController::parseVariableReply(const std::string& variable, const std::string& reply, std::int32_t& value) {
  if (reply.size() < variable.size() || reply.compare(0, variable.size(), variable) != 0) return false;
  // The rest as a decimal integer, read from its own bounded text (the reply
  // may hold NUL bytes; they end the number); a value beyond 32 bits
  // saturates as the 32-bit reading would.
  const std::string rest = reply.substr(variable.size());
  // For variable "speed", the reply "speed 42" leaves " 42" and gives 42. The wider type lets
  // "speed 3000000000" be seen as out of range and become 2147483647; text beyond 64 bits is
  // already clamped by strtoll and saturates the same way.
  const long long v = std::strtoll(rest.c_str(), nullptr, 10);
  if (v > INT32_MAX) {
    value = INT32_MAX;
  } else if (v < INT32_MIN) {
    value = INT32_MIN;
  } else {
    value = static_cast<std::int32_t>(v);
  }
  return true;
}

bool SocketController::readByteList(const std::string& name, std::uint32_t count, std::vector<std::uint8_t>& list) {
  SocketObject* object = find(name);
  if (object == nullptr) return false;
  // Never more than the callers allow, whatever they pass.
  if (count > MAX_BYTE_LIST) count = MAX_BYTE_LIST;
  unsigned char buffer[MAX_BYTE_LIST];
  if (count == 0) return false;
  // Peeking first tells how many bytes are there, so that recv_exact is asked for no more than
  // that. With count 10 and 4 bytes waiting, n is 4 and those 4 are appended.
  const std::int32_t waiting = object->socket->peek(buffer, count);
  if (waiting <= 0) return false;
  const auto n = static_cast<std::uint32_t>(waiting) < count ? static_cast<std::uint32_t>(waiting) : count;
  const std::int32_t got = object->socket->recv_exact(buffer, n);
  if (got <= 0) return false;
  for (std::int32_t i = 0; i < got; ++i) list.push_back(buffer[i]);
  return true;
}

bool SocketController::get_vars_receive_binary_integers(const std::string& name, std::uint32_t count,
                                                        std::vector<std::int32_t>& list) {
  SocketObject* object = find(name);
  if (object == nullptr) return false;
  try {
    std::uint32_t taken = 0;
    for (; taken < count; ++taken) {
      unsigned char bytes[4];
      // Anything other than a full four bytes ends the loop, and the integers read so far are
      // kept.
      if (object->socket->recv_exact(bytes, 4) != 4) break;
      // Most significant byte first, matching sendInt(): 00 00 01 02 becomes 258. Widening to
      // unsigned before the shift avoids moving a set top bit into the sign of an int.
      const std::uint32_t u = (static_cast<std::uint32_t>(bytes[0]) << 24) |
                              (static_cast<std::uint32_t>(bytes[1]) << 16) |
                              (static_cast<std::uint32_t>(bytes[2]) << 8) | static_cast<std::uint32_t>(bytes[3]);
      list.push_back(static_cast<std::int32_t>(u));
    }
    // With three integers asked for and two received, the result is true and the list has grown by
    // two, so the caller must check its size. The first comparison makes a count of 0 succeed.
    return taken == count || taken > 0;
  } catch (const net::SocketException& e) {
    utility::log(utility::LOG_ERROR, "SocketController::get_vars_receive_binary_integers(): %s", e.what());
    remove(name);
    return false;
  }
}

bool SocketController::get_vars_receive_string(const std::string& name, const std::string& prefix,
                                               const std::string& suffix, std::string& out) {
  SocketObject* object = find(name);
  if (object == nullptr) return false;
  try {
    // Zero counts as success here, whereas get_vars_receive_ascii() requires a positive result.
    // The reader belongs to the socket object, so its buffer is not shared between names.
    return object->receiver->recv_string_fix(object->socket.get(), prefix, suffix, out) >= 0;
  } catch (const net::SocketException& e) {
    utility::log(utility::LOG_ERROR, "SocketController::get_vars_receive_string(): %s", e.what());
    remove(name);
    return false;
  }
}

bool SocketController::parseNumberList(const std::string& text, std::vector<double>& list) {
  // Numbers are gathered apart from the caller's list, so that neither an invalid token nor an
  // exception from the lexer leaves part of a reply in it.
  std::vector<double> numbers;
  bool valid = true;
  // A character the script lexer refuses raises its syntax error out of
  // here, to the reading builtin's step, which stops the program with it.
  compiler::VkLexer lexer(text);
  // The sign arrives as a token of its own and is held until the next number, then cleared. The
  // text "1, -2.5, +3" gives 1, -2.5 and 3.
  bool negative = false;
  for (std::unique_ptr<compiler::Token> t = lexer.nextToken(); t != nullptr; t = lexer.nextToken()) {
    const std::int32_t type = t->getType();
    if (type == compiler::token::Minus) {
      negative = true;
    } else if (type == compiler::token::Plus) {
      negative = false;
    } else if (type == compiler::token::Comma) {
      // Commas are skipped without being counted, so "1,,2" yields two numbers just as "1,2" does.
      continue;
    } else if (type == compiler::token::Integer || type == compiler::token::Real) {
      const double v = std::strtod(t->text().c_str(), nullptr);
      numbers.push_back(negative ? -v : v);
      negative = false;
    } else {
      valid = false;
      break;
    }
  }
  if (!valid) {
    utility::log(utility::LOG_ERROR, "SocketClient: Error: invalid reply: >>> %s <<<", printable(text).c_str());
    return false;
  }
  // Appends after whatever the list already holds; the caller clears it if it wants this reply
  // alone.
  list.insert(list.end(), numbers.begin(), numbers.end());
  return true;
}

bool SocketController::get_vars_receive_ascii(const std::string& name, std::vector<double>& list) {
  SocketObject* object = find(name);
  if (object == nullptr) return false;
  std::string text;
  try {
    if (object->receiver->recv_char_fix(object->socket.get(), "([{", ")]}", text) <= 0) return false;
  } catch (const net::SocketException& e) {
    utility::log(utility::LOG_ERROR, "SocketController::get_vars_receive_ascii(): %s", e.what());
    remove(name);
    return false;
  }
  // Parsing happens after the socket work is done, so a reply that is not a number list leaves the
  // socket registered and a later read can use it.
  return parseNumberList(text, list);
}
