#pragma once
// The registry of script sockets by name: "socket_open" binds a name to a
// peer, the other socket builtins send and receive by that name. One socket
// object per name is shared by every program that opens the same name to
// the same peer; it remembers up to six owners (programs, compared by
// identity) and is closed when the last of them lets go.
//
// Every caller runs on the runtime machine's thread; there is no lock. A
// peer's host is resolved once per socket object (the first connect step),
// never again on later steps: a dotted IPv4 address without any I/O, a host
// name on the registry's lookup thread, so that the control cycle never
// waits for a name server. A connect step returns false while the lookup
// runs; a failed lookup raises net::SocketException in a later step.
//
// Texts received from the peer are outside input: the variable reply is
// parsed from a bounded std::string, reads of bytes take at most 30 bytes,
// and the number lists of the ASCII reply go through the script lexer.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/HostLookup.h"
#include "net/Socket.h"
#include "net/SocketUtilities.h"

class SocketController {
 public:
  // An owner: the identity of a program, pointer-sized; FREE_SLOT (all bits
  // set) marks a free reference slot.
  using Owner = std::uintptr_t;
  static constexpr Owner FREE_SLOT = ~static_cast<Owner>(0);
  static constexpr std::size_t REFERENCE_SLOTS = 6;
  static constexpr std::uint32_t MAX_BYTE_LIST = 30;

  // The process-wide registry, made on first use.
  static SocketController& getInstance();

  SocketController();
  // Host names through the given resolver (null: the system's).
  explicit SocketController(std::shared_ptr<net::IHostResolver> resolver);
  // Closes every registered socket, then drops every object.
  ~SocketController();
  SocketController(const SocketController&) = delete;
  SocketController& operator=(const SocketController&) = delete;

  template <class T>
  static Owner ownerOf(const T* owner) {
    return reinterpret_cast<Owner>(owner);
  }

  // True only when an existing, open socket to the same peer was joined.
  // Otherwise a new socket object (unconnected) is made under the name:
  // with the owner as its only reference, or, in place of an object of that
  // name to another peer (a re-creation), with that object's references.
  bool open(const std::string& address, std::uint16_t port, const std::string& name, Owner owner);
  // One connect step: unknown name open() and false; else true when
  // connected.
  bool openStep(const std::string& address, std::uint16_t port, const std::string& name, Owner owner);
  // Releases the owner's reference; the socket closes with its last owner.
  void clearFromReferencesIfKnown(const std::string& name, Owner owner);
  void clearFromReferencesIfKnown(Owner owner);
  bool isKnown(const std::string& name) const;

  // Sends; false for an unknown name or a failed send.
  bool sendByte(const std::string& name, std::int32_t value);
  // Big-endian.
  bool sendInt(const std::string& name, std::int32_t value);
  bool sendString(const std::string& name, const std::string& text);
  // "SET <variable> <value>\n".
  bool setVar(const std::string& variable, std::int32_t value, const std::string& name);
  // Sends "GET <variable>\n": 0; unknown name or a socket error: -1 and
  // finished set.
  std::int32_t get_var_request_receive(const std::string& variable, const std::string& name, bool& finished);
  // The value of a "<variable> <number>" reply; -1 and received cleared when
  // nothing came, the reply is invalid or the name is unknown.
  std::int32_t get_var_receive(const std::string& variable, const std::string& name, bool& received);
  // At most `count` (<= 30) bytes that are waiting; false when none.
  bool readByteList(const std::string& name, std::uint32_t count, std::vector<std::uint8_t>& list);
  // Up to `count` big-endian 32-bit integers, each only when its 4 bytes are
  // there; true when at least one came (or count is 0).
  bool get_vars_receive_binary_integers(const std::string& name, std::uint32_t count, std::vector<std::int32_t>& list);
  // The text between prefix and suffix; true when a frame came or the peer
  // closed.
  bool get_vars_receive_string(const std::string& name, const std::string& prefix, const std::string& suffix,
                               std::string& out);
  // The numbers of a "(1, -2.5, +3)" reply (any of "([{" and ")]}").
  bool get_vars_receive_ascii(const std::string& name, std::vector<double>& list);

  // Names other parts of the controller use.
  bool connect(const std::string& address, std::uint16_t port, const std::string& name, Owner owner) {
    return openStep(address, port, name, owner);
  }
  bool receiveBytes(const std::string& name, std::uint32_t count, std::vector<std::uint8_t>& list) {
    return readByteList(name, count, list);
  }

  // For tests: the reference slots of a name (all free when unknown).
  std::array<Owner, REFERENCE_SLOTS> referencesOf(const std::string& name) const;
  // For tests: host-name lookups completed on the lookup thread.
  std::uint32_t completedLookups() const;

  // The number of a "<variable> <number>" reply (leading blanks skipped,
  // reading stops at the first character that does not fit, an empty rest
  // gives 0, beyond 32 bits saturates); false when the reply does not begin
  // with the variable's name.
  static bool parseVariableReply(const std::string& variable, const std::string& reply, std::int32_t& value);
  // Parses the text of an ASCII reply into numbers; false (and the ERROR
  // line) when it holds anything but numbers, signs and commas. A
  // character the script lexer refuses throws its
  // compile_exception::syntaxErrorLexerException; the list is unchanged.
  static bool parseNumberList(const std::string& text, std::vector<double>& list);

 private:
  struct SocketObject {
    std::unique_ptr<net::Socket> socket;
    // The framed text reader of this socket with its 4096-byte peek buffer.
    std::unique_ptr<net::SocketUtilities> receiver = std::make_unique<net::SocketUtilities>();
    std::array<Owner, REFERENCE_SLOTS> references{};
    // The peer as resolved at the first connect step ("a.b.c.d"), and the
    // host it was resolved from.
    std::string resolvedHost;
    std::string resolvedFrom;
    // The port of the peer and whether a connect step reported the
    // connection complete.
    std::uint16_t port = 0;
    bool connected = false;
    // The host the object was made for, before it is resolved.
    std::string requestedFrom;
    // A host-name lookup on the lookup thread, while it runs.
    std::shared_ptr<net::HostLookupRequest> lookup;
  };

  SocketObject* find(const std::string& name);
  void release(std::map<std::string, SocketObject>::iterator object, Owner owner);
  void remove(const std::string& name);
  // Whether the object's stored peer is this host and port (no lookup).
  static bool hasPeer(const SocketObject& object, const std::string& address, std::uint16_t port);
  // The dotted address of the object's host, once known; false while a
  // host-name lookup runs. A failed lookup raises net::SocketException.
  bool resolve(SocketObject& object, const std::string& address, std::uint16_t port);

  std::shared_ptr<net::IHostResolver> resolver_;
  std::unique_ptr<net::HostLookupService> lookups_;
  std::map<std::string, SocketObject> sockets_;
};
