/*
 * Looks up a client type's texts and default port in one constant table indexed by the type
 * number; numbers past the table get fixed fallbacks, and two helpers check configured ports.
 */
#include "vkcontrol/guicomm/ClientTypes.h"

namespace guicomm {

namespace {

struct TypeRow {
  const char* name;
  const char* socketName;
  int32_t port;
};

// Row order must follow the ClientType values, since the type is the index: type 2 reads the third
// row, port 30020. A missing row would still compile and leave null names.
constexpr TypeRow kTypes[CLIENT_TYPE_COUNT] = {
    {"CLIENTTYPE_PRIMARY_CLIENT", "PrimaryServerSocket", 30001},
    {"CLIENTTYPE_SECONDARY_CLIENT", "SecondaryServerSocket", 30002},
    {"CLIENTTYPE_INTERPRETER_CLIENT", "InterpreterServerSocket", 30020},
    {"CLIENTTYPE_MATLAB_CLIENT", "MATLABServerSocket", 30003},
    {"CLIENTTYPE_VADA_CLIENT", "VADAServerSocket", 30004},
    {"CLIENTTYPE_PRIMARY_CLIENT_READ_ONLY", "ReadOnlyPrimaryServerSocket", 30011},
    {"CLIENTTYPE_SECONDARY_CLIENT_READ_ONLY", "ReadOnlySecondaryServerSocket", 30012},
    {"CLIENTTYPE_MATLAB_CLIENT_READ_ONLY", "ReadOnlyMATLABServerSocket", 30013},
};

}  // namespace

const char* clientTypeName(uint32_t type) { return type < CLIENT_TYPE_COUNT ? kTypes[type].name : "Undefined_ClientType"; }
const char* serverSocketName(uint32_t type) { return type < CLIENT_TYPE_COUNT ? kTypes[type].socketName : ""; }
int32_t defaultPort(uint32_t type) { return type < CLIENT_TYPE_COUNT ? kTypes[type].port : 0; }

bool isValidPort(int32_t port) { return port >= 1 && port <= 65535; }
// The default is returned unchecked: 0 or 70000 with default 30001 gives 30001.
int32_t portOrDefault(int32_t port, int32_t defaultValue) { return isValidPort(port) ? port : defaultValue; }

}  // namespace guicomm
