/*
 * Answers questions about a storage type code (its texts, size and kind) from one constant table
 * in which the row index is the code itself, so the rows have to stand in the order of the enum.
 * Callers pass raw 32-bit codes, and each lookup compares the code with the table length before it
 * indexes. A refusal takes one of three forms, depending on the function: a null pointer, a false
 * result, or an exception that carries the enumerator text. Nothing here changes at run time, so
 * the lookups need no lock and no set-up call.
 */
#include "vkcontrol/runtime/vm/ValueTypes.h"

#include "exceptions/ScriptExceptions.h"

namespace runtime {

namespace {

using K = ValueKind;

// The single source of the codes' names, kinds and sizes.
constexpr TypeInfo TYPE_TABLE[NUMBER_OF_RUNTIME_VARIABLE_TYPE] = {
    {"RUNTIME_VARIABLE_TYPE_NONE", "None", true, K::None, 1},
    {"RUNTIME_VARIABLE_TYPE_FUN", "Function", true, K::Function, 4},
    {"RUNTIME_VARIABLE_TYPE_BUILTIN_FUN", "Builtin Function", true, K::BuiltinFunction, 4},
    {"RUNTIME_VARIABLE_TYPE_CONST_STRING", "Const String", true, K::String, 1032},
    {"RUNTIME_VARIABLE_TYPE_VAR_STRING", "Variable String", true, K::String, 1032},
    {"RUNTIME_VARIABLE_TYPE_STACK_REF", "Stack Ref", true, K::Reference, 8},
    {"RUNTIME_VARIABLE_TYPE_HEAP_REF", "Heap Ref", true, K::Reference, 8},
    {"RUNTIME_VARIABLE_TYPE_LOCAL_REF", "Local Ref", true, K::Reference, 8},
    {"RUNTIME_VARIABLE_TYPE_VOID_REF", "Void Ref", true, K::Reference, 8},
    {"RUNTIME_VARIABLE_TYPE_XMLRPC_INSTANCE", "XMLRPC Instance", true, K::XmlRpcInstance, 8},
    {"RUNTIME_VARIABLE_TYPE_LINK_FRAME", "Link Frame", true, K::LinkFrame, 4},
    {"RUNTIME_VARIABLE_TYPE_THREAD", "Thread", true, K::Thread, 4},
    {"RUNTIME_VARIABLE_TYPE_POSE", "Pose", true, K::Pose, 48},
    {"RUNTIME_VARIABLE_TYPE_BOOL", "Bool", true, K::Bool, 4},
    {"RUNTIME_VARIABLE_TYPE_NUM", "Num", true, K::Number, 12},
    {"RUNTIME_VARIABLE_TYPE_INT", "Int", true, K::Number, 12},
    {"RUNTIME_VARIABLE_TYPE_FLOAT", "Float", true, K::Number, 12},
    {"RUNTIME_VARIABLE_TYPE_LIST", "List", true, K::List, 12},
    {"RUNTIME_VARIABLE_TYPE_MATRIX", "Matrix", true, K::Matrix, 8},
    {"RUNTIME_VARIABLE_TYPE_STRUCT", "Struct", true, K::Struct, 12},
    {"RUNTIME_VARIABLE_TYPE_VAL_POINTER", "Value Pointer", true, K::ValuePointer, 12},
    {"RUNTIME_VARIABLE_TYPE_ROS_SUB_INSTANCE", "ROS Subscriber Instance", false, K::None, 0},
    {"RUNTIME_VARIABLE_TYPE_ROS_PUB_INSTANCE", "ROS Publisher Instance", false, K::None, 0},
    {"RUNTIME_VARIABLE_TYPE_ROS_SRV_CLIENT_INSTANCE", "ROS Service Instance", false, K::None, 0},
    {"RUNTIME_VARIABLE_TYPE_ROS_SRV_SERVER_INSTANCE", "ROS Service Server Instance", false, K::None, 0},
    {"RUNTIME_VARIABLE_TYPE_ROS_ACT_CLIENT_INSTANCE", "ROS Action Instance", false, K::None, 0},
    {"RUNTIME_VARIABLE_TYPE_ROS_ACT_SERVER_INSTANCE", "ROS Action Server Instance", false, K::None, 0},
    {"RUNTIME_VARIABLE_TYPE_ETHERNET_IP_INSTANCE", "Ethernet/IP Instance", true, K::EipInstance, 8},
};

// The text comes from getTypeEnumerator, which accepts any code, so building the refusal cannot
// itself index past the table. Codes inside the table arrive here too when their row makes no
// values: 21 raises with "RUNTIME_VARIABLE_TYPE_ROS_SUB_INSTANCE".
[[noreturn]] void refuseCodeOutsideTable(std::uint32_t code) {
  throw runtime_exception::inputVariableUnknownException(getTypeEnumerator(code));
}

}  // namespace

// The pointer leads into static storage: it stays valid and must not be freed. Rows that make no
// values are returned as well, so look at makesValues before using kind or storageBytes.
const TypeInfo* findTypeInfo(std::uint32_t code) {
  return code < NUMBER_OF_RUNTIME_VARIABLE_TYPE ? &TYPE_TABLE[code] : nullptr;
}

const char* getTypeEnumerator(std::uint32_t code) {
  if (code < NUMBER_OF_RUNTIME_VARIABLE_TYPE) return TYPE_TABLE[code].enumerator;
  // 28 has an enumerator text but no row, so it is handled between the table and the fallback.
  if (code == NUMBER_OF_RUNTIME_VARIABLE_TYPE) return "NUMBER_OF_RUNTIME_VARIABLE_TYPE";
  return "Undefined_RuntimeVariableType";
}

const char* getTypeName(std::uint32_t code) {
  if (code >= NUMBER_OF_RUNTIME_VARIABLE_TYPE) refuseCodeOutsideTable(code);
  return TYPE_TABLE[code].displayName;
}

std::uint32_t getTypeStorageSize(std::uint32_t code) {
  // The range test has to stand first: the || then keeps a code of 28 or more from indexing the
  // table.
  if (code >= NUMBER_OF_RUNTIME_VARIABLE_TYPE || !TYPE_TABLE[code].makesValues) refuseCodeOutsideTable(code);
  return TYPE_TABLE[code].storageBytes;
}

// A string of 1032 bytes takes 258 words, and None with its 1 byte still takes (1 + 3) / 4 = 1
// word.
std::uint32_t getTypeStorageWords(std::uint32_t code) { return wordsForBytes(getTypeStorageSize(code)); }

bool kindOfType(std::uint32_t code, ValueKind& kind) {
  // On false `kind` keeps the caller's old value. Code 0 succeeds with ValueKind::None, so that
  // kind is no sign of failure.
  if (code >= NUMBER_OF_RUNTIME_VARIABLE_TYPE || !TYPE_TABLE[code].makesValues) return false;
  kind = TYPE_TABLE[code].kind;
  return true;
}

}  // namespace runtime
