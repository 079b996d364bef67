// DOT_OPERATOR: member access on structs and the set-up of method calls.

#include <atomic>
#include <cstring>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/runtime/vm/HandleValues.h"
#include "vkcontrol/runtime/vm/MethodCalls.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/StructValue.h"
#include "vkcontrol/runtime/vm/Thread.h"

namespace runtime {

namespace rex = runtime_exception;

namespace {

std::atomic<MethodNameCheck> installedCheck{nullptr};

// Storage types that carry methods: strings, XML-RPC, Thread, Pose, List,
// Matrix, Struct, the ROS handles and the EtherNet/IP instance.
bool hasMethods(std::uint32_t type) {
  switch (type) {
    case RUNTIME_VARIABLE_TYPE_CONST_STRING:
    case RUNTIME_VARIABLE_TYPE_VAR_STRING:
    case RUNTIME_VARIABLE_TYPE_XMLRPC_INSTANCE:
    case RUNTIME_VARIABLE_TYPE_THREAD:
    case RUNTIME_VARIABLE_TYPE_POSE:
    case RUNTIME_VARIABLE_TYPE_LIST:
    case RUNTIME_VARIABLE_TYPE_MATRIX:
    case RUNTIME_VARIABLE_TYPE_STRUCT:
      return true;
    default:
      return type >= RUNTIME_VARIABLE_TYPE_ROS_SUB_INSTANCE && type <= RUNTIME_VARIABLE_TYPE_ETHERNET_IP_INSTANCE;
  }
}

}  // namespace

void setMethodNameCheck(MethodNameCheck check) { installedCheck.store(check); }

MethodNameCheck methodNameCheck() { return installedCheck.load(); }

void Thread::doDotOperator() {
  if (stack_.empty()) throw rex::indexOutOfRangeException();
  const ref_val top = stack_.refFromTop(0);
  if (top.kind != ValueKind::ValuePointer) throw rex::typeMismatchException("Value Pointer", getTypeName(top));
  pointer_val p = pointer_val::of(top);
  const ref_val target = p.target();
  const std::int32_t name = operand(1);
  const std::int32_t call = operand(2);
  if (target.kind == ValueKind::Struct && call == 0) {
    struct_val st(target.data);
    const ref_val member = st.memberByNameIndex(name);
    const StorageArea* area = StorageArea::fromHandle(p.areaHandle());
    if (area == nullptr) throw rex::unknownRuntimeErrorException("The value pointer's storage no longer exists");
    p.set(*area, member, p.element());
    return;
  }
  const std::uint32_t type = getValueType(target);
  if (type == RUNTIME_VARIABLE_TYPE_NONE) throw rex::referenceIsVoidException();
  if (!hasMethods(type)) {
    throw rex::typeMismatchException("Struct, List, String, Pose, Matrix, Thread or XMLRPC/ROS handle",
                                     getTypeName(target));
  }
  // Raises std::length_error("Out of range index in identifier list").
  const std::string& method = program_->getIdentifiers().text(static_cast<std::uint32_t>(name));
  if (target.kind == ValueKind::List && call == 0) throw rex::invalidMethodCallException(method, getTypeName(target));
  if (MethodNameCheck check = installedCheck.load()) check(target, method);
  // p -> name p', p' counting one more entry for the dispatch clean-up.
  word_t copy[pointer_val::WORDS];
  std::memcpy(copy, top.data, sizeof copy);
  const std::int32_t m = p.element();
  stack_.pop();
  stack_.pushInt(name);
  pointer_val moved(copy);
  moved.setElement(m == pointer_val::WHOLE_VALUE ? 1 : m + 1);
  stack_.pushBytes(copy, RUNTIME_VARIABLE_TYPE_VAL_POINTER, sizeof copy);
}

}  // namespace runtime
