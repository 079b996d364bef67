#pragma once
// The client types of the client interfaces: the port a client came in on,
// its name text, its listening socket's name and its default port.
//   0 primary 30001, 1 secondary 30002, 2 interpreter 30020,
//   3 real-time 30003, 4 VADA 30004, 5 read-only primary 30011,
//   6 read-only secondary 30012, 7 read-only real-time 30013.
// The read-only types (5, 6, 7) refuse all input.

#include <cstdint>

namespace guicomm {

enum ClientType : uint32_t {
  CLIENTTYPE_PRIMARY_CLIENT = 0,
  CLIENTTYPE_SECONDARY_CLIENT = 1,
  CLIENTTYPE_INTERPRETER_CLIENT = 2,
  CLIENTTYPE_MATLAB_CLIENT = 3,
  CLIENTTYPE_VADA_CLIENT = 4,
  CLIENTTYPE_PRIMARY_CLIENT_READ_ONLY = 5,
  CLIENTTYPE_SECONDARY_CLIENT_READ_ONLY = 6,
  CLIENTTYPE_MATLAB_CLIENT_READ_ONLY = 7,
};

constexpr uint32_t CLIENT_TYPE_COUNT = 8;

// "CLIENTTYPE_PRIMARY_CLIENT" ...; "Undefined_ClientType" outside 0..7.
const char* clientTypeName(uint32_t type);
// "PrimaryServerSocket" ...; "" outside 0..7.
const char* serverSocketName(uint32_t type);
// 30001 ...; 0 outside 0..7.
int32_t defaultPort(uint32_t type);

// 1 to 65535 inclusive.
bool isValidPort(int32_t port);
// port when valid, else the default.
int32_t portOrDefault(int32_t port, int32_t defaultValue);

inline bool isReadOnlyClientType(uint32_t type) { return type >= 5 && type <= 7; }
// Types that receive robot messages: primary and read-only primary.
inline bool isPrimaryClientType(uint32_t type) { return type == 0 || type == 5; }

}  // namespace guicomm
