#pragma once
// Storage type codes and value kinds of script values.
//
// A stored script value carries no header of its own: its storage type code
// is kept beside it (a stack's type table, a list header, a struct member
// descriptor). The 28 codes map onto 16 value kinds; every per-kind decision
// of the value code is indexed by the kind.

#include <cstdint>

namespace runtime {

// One 32-bit word of value storage. Every value is stored in whole words.
using word_t = std::uint32_t;

enum RUNTIME_VARIABLE_TYPE : std::uint32_t {
  RUNTIME_VARIABLE_TYPE_NONE = 0,
  RUNTIME_VARIABLE_TYPE_FUN = 1,
  RUNTIME_VARIABLE_TYPE_BUILTIN_FUN = 2,
  RUNTIME_VARIABLE_TYPE_CONST_STRING = 3,
  RUNTIME_VARIABLE_TYPE_VAR_STRING = 4,
  RUNTIME_VARIABLE_TYPE_STACK_REF = 5,
  RUNTIME_VARIABLE_TYPE_HEAP_REF = 6,
  RUNTIME_VARIABLE_TYPE_LOCAL_REF = 7,
  RUNTIME_VARIABLE_TYPE_VOID_REF = 8,
  RUNTIME_VARIABLE_TYPE_XMLRPC_INSTANCE = 9,
  RUNTIME_VARIABLE_TYPE_LINK_FRAME = 10,
  RUNTIME_VARIABLE_TYPE_THREAD = 11,
  RUNTIME_VARIABLE_TYPE_POSE = 12,
  RUNTIME_VARIABLE_TYPE_BOOL = 13,
  RUNTIME_VARIABLE_TYPE_NUM = 14,
  RUNTIME_VARIABLE_TYPE_INT = 15,
  RUNTIME_VARIABLE_TYPE_FLOAT = 16,
  RUNTIME_VARIABLE_TYPE_LIST = 17,
  RUNTIME_VARIABLE_TYPE_MATRIX = 18,
  RUNTIME_VARIABLE_TYPE_STRUCT = 19,
  RUNTIME_VARIABLE_TYPE_VAL_POINTER = 20,
  RUNTIME_VARIABLE_TYPE_ROS_SUB_INSTANCE = 21,
  RUNTIME_VARIABLE_TYPE_ROS_PUB_INSTANCE = 22,
  RUNTIME_VARIABLE_TYPE_ROS_SRV_CLIENT_INSTANCE = 23,
  RUNTIME_VARIABLE_TYPE_ROS_SRV_SERVER_INSTANCE = 24,
  RUNTIME_VARIABLE_TYPE_ROS_ACT_CLIENT_INSTANCE = 25,
  RUNTIME_VARIABLE_TYPE_ROS_ACT_SERVER_INSTANCE = 26,
  RUNTIME_VARIABLE_TYPE_ETHERNET_IP_INSTANCE = 27,
  NUMBER_OF_RUNTIME_VARIABLE_TYPE = 28,
};

// The kind of a value reference; the numbering is fixed (tables of 16).
enum class ValueKind : std::uint8_t {
  None = 0,
  Function = 1,
  BuiltinFunction = 2,
  String = 3,
  Reference = 4,
  XmlRpcInstance = 5,
  LinkFrame = 6,
  Pose = 7,
  Bool = 8,
  Number = 9,
  List = 10,
  Matrix = 11,
  Struct = 12,
  ValuePointer = 13,
  Thread = 14,
  EipInstance = 15,
};
inline constexpr unsigned VALUE_KIND_COUNT = 16;

// One row of the type table.
struct TypeInfo {
  const char* enumerator;   // e.g. "RUNTIME_VARIABLE_TYPE_POSE"
  const char* displayName;  // e.g. "Pose"
  bool makesValues;         // false for the six ROS codes: no value can be made
  ValueKind kind;           // meaningful only when makesValues
  std::uint32_t storageBytes;
};

// The row of a code 0..27, or null for 28 and above.
const TypeInfo* findTypeInfo(std::uint32_t code);

// Display name of a code 0..27. 28 raises inputVariableUnknownException
// ("NUMBER_OF_RUNTIME_VARIABLE_TYPE"), a larger code the same with
// "Undefined_RuntimeVariableType".
const char* getTypeName(std::uint32_t code);

// Storage size in bytes of a code. The ROS codes raise
// inputVariableUnknownException with their enumerator text; 28 and above as
// getTypeName.
std::uint32_t getTypeStorageSize(std::uint32_t code);

// Enumerator text of a code ("Undefined_RuntimeVariableType" above 28).
const char* getTypeEnumerator(std::uint32_t code);

// Words a value of that code occupies: ceil(bytes / 4); refusals as
// getTypeStorageSize.
std::uint32_t getTypeStorageWords(std::uint32_t code);

// Kind of a code that makes values: true and `kind` set; false for the ROS
// codes and 28 and above (no value of them can be made).
bool kindOfType(std::uint32_t code, ValueKind& kind);

inline constexpr std::uint32_t wordsForBytes(std::uint32_t bytes) { return (bytes + 3u) / 4u; }

inline constexpr bool isNumberType(std::uint32_t code) {
  return code >= RUNTIME_VARIABLE_TYPE_NUM && code <= RUNTIME_VARIABLE_TYPE_FLOAT;
}
inline constexpr bool isStringType(std::uint32_t code) {
  return code == RUNTIME_VARIABLE_TYPE_CONST_STRING || code == RUNTIME_VARIABLE_TYPE_VAR_STRING;
}

}  // namespace runtime
