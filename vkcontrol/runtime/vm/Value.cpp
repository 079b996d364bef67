#include "vkcontrol/runtime/vm/Value.h"

#include <cstring>
#include <string>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/runtime/vm/HandleValues.h"
#include "vkcontrol/runtime/vm/ListValue.h"
#include "vkcontrol/runtime/vm/NumberValue.h"
#include "vkcontrol/runtime/vm/StringValue.h"
#include "vkcontrol/runtime/vm/StructValue.h"

namespace runtime {

namespace {

namespace rex = runtime_exception;
using K = ValueKind;

// Fixed storage bytes by kind; List, Matrix and Struct read their headers.
constexpr std::uint32_t KIND_BYTES[VALUE_KIND_COUNT] = {
    1,     // None
    4,     // Function
    4,     // Builtin Function
    1032,  // String
    8,     // Reference
    8,     // XMLRPC Instance
    4,     // Link Frame
    48,    // Pose
    4,     // Bool
    12,    // Number
    0,     // List
    0,     // Matrix
    0,     // Struct
    12,    // Value Pointer
    4,     // Thread
    8,     // EIP Instance
};

// Type codes of the kinds whose code is fixed (String, Reference and Number
// read theirs from the value).
constexpr std::uint32_t KIND_CODES[VALUE_KIND_COUNT] = {
    RUNTIME_VARIABLE_TYPE_NONE,         RUNTIME_VARIABLE_TYPE_FUN,           RUNTIME_VARIABLE_TYPE_BUILTIN_FUN,
    RUNTIME_VARIABLE_TYPE_VAR_STRING,   RUNTIME_VARIABLE_TYPE_VOID_REF,      RUNTIME_VARIABLE_TYPE_XMLRPC_INSTANCE,
    RUNTIME_VARIABLE_TYPE_LINK_FRAME,   RUNTIME_VARIABLE_TYPE_POSE,          RUNTIME_VARIABLE_TYPE_BOOL,
    RUNTIME_VARIABLE_TYPE_FLOAT,        RUNTIME_VARIABLE_TYPE_LIST,          RUNTIME_VARIABLE_TYPE_MATRIX,
    RUNTIME_VARIABLE_TYPE_STRUCT,       RUNTIME_VARIABLE_TYPE_VAL_POINTER,   RUNTIME_VARIABLE_TYPE_THREAD,
    RUNTIME_VARIABLE_TYPE_ETHERNET_IP_INSTANCE,
};

constexpr const char* KIND_NAMES[VALUE_KIND_COUNT] = {
    "None", "Function", "Builtin Function", nullptr, nullptr, "XMLRPC Instance", "Link Frame", "Pose",
    "Bool", nullptr,    "List",             "Matrix", "Struct", "Value Pointer", "Thread", "EIP Instance",
};

bool compatibleElementTypes(std::uint32_t destination, std::uint32_t source) {
  if (destination == source || source == RUNTIME_VARIABLE_TYPE_NONE) return true;
  if (isNumberType(destination) && isNumberType(source)) return true;
  return isStringType(destination) && isStringType(source);
}

std::string decimal(std::uint32_t v) { return std::to_string(v); }

bool sameKindAndSize(const_ref_val a, const_ref_val b) {
  return a.kind == b.kind && getStorageSize(a) == getStorageSize(b);
}

}  // namespace

ref_val createVariant(std::uint32_t code, word_t* storage) {
  ValueKind kind;
  if (!kindOfType(code, kind)) throw rex::unknownRuntimeErrorException("Failed to match type when creating variant");
  return ref_val{storage, kind};
}

const_ref_val createConstVariant(std::uint32_t code, const word_t* storage) {
  ValueKind kind;
  if (!kindOfType(code, kind)) {
    throw rex::unknownRuntimeErrorException("Failed to match type when creating const variant");
  }
  return const_ref_val{storage, kind};
}

std::uint32_t getValueType(const_ref_val value) {
  switch (value.kind) {
    case K::String:
      return string_val::of(value).typeCode();
    case K::Reference:
      return referenceCode(value.data);
    case K::Number:
      return numberTag(value.data);
    default:
      return KIND_CODES[static_cast<unsigned>(value.kind) & 0xFu];
  }
}

const char* getTypeName(const_ref_val value) {
  switch (value.kind) {
    case K::String:
      return string_val::of(value).typeName();
    case K::Reference: {
      const std::uint32_t code = referenceCode(value.data);
      if (code < RUNTIME_VARIABLE_TYPE_STACK_REF || code > RUNTIME_VARIABLE_TYPE_VOID_REF) {
        throw rex::unknownRuntimeErrorException("ref_val::getTypeName() called with invalid type!");
      }
      return getTypeName(code);
    }
    case K::Number:
      return isIntNumber(value.data) ? "Int" : "Float";
    default:
      return KIND_NAMES[static_cast<unsigned>(value.kind) & 0xFu];
  }
}

std::uint32_t getStorageSize(const_ref_val value) {
  switch (value.kind) {
    case K::List:
      return list_val::of(value).storageBytes();
    case K::Matrix:
      return matrix_val::of(value).storageBytes();
    case K::Struct:
      return struct_val::of(value).storageSize();
    default:
      return KIND_BYTES[static_cast<unsigned>(value.kind) & 0xFu];
  }
}

bool isCompatible(const_ref_val destination, const_ref_val source) {
  if (destination.kind == K::Struct) {
    if (source.kind != K::Struct) return false;
    return checkStructAssignable(destination, source);
  }
  if (destination.kind == K::List) return checkListAssignable(destination, source);
  return sameKindAndSize(destination, source);
}

bool checkStructAssignable(const_ref_val destination, const_ref_val source) {
  const struct_val d = struct_val::of(destination);
  const struct_val s = struct_val::of(source);
  if (d.memberCount() != s.memberCount()) {
    throw rex::structNameCountMismatchException(decimal(s.memberCount()), decimal(d.memberCount()));
  }
  for (std::uint32_t i = 0; i < d.memberCount(); ++i) {
    if (d.getMember(i).nameIndex() != s.getMember(i).nameIndex()) {
      throw rex::structNamesOrderMismatchException(decimal(i), s.memberName(i), d.memberName(i));
    }
    const const_ref_val dm = d.memberRef(i);
    const const_ref_val sm = s.memberRef(i);
    bool fits;
    if (dm.kind == K::Struct) {
      fits = sm.kind == K::Struct && checkStructAssignable(dm, sm);
    } else if (dm.kind == K::List) {
      fits = checkListAssignable(dm, sm);
    } else {
      fits = sameKindAndSize(dm, sm);
    }
    if (!fits) throw rex::structIncompatibleMemberException(getTypeName(sm), getTypeName(dm));
  }
  return true;
}

bool checkListAssignable(const_ref_val destination, const_ref_val source) {
  const list_val d = list_val::of(destination);
  if (source.kind == K::List) {
    const list_val s = list_val::of(source);
    if (!compatibleElementTypes(d.elementType(), s.elementType())) {
      throw rex::typeMismatchException(d.elementTypeName(), s.elementTypeName());
    }
    if (d.elementType() == RUNTIME_VARIABLE_TYPE_NONE && s.elementType() == RUNTIME_VARIABLE_TYPE_NONE) return true;
    if (d.capacity() < s.length()) throw rex::resizingListErrorException();
    // Whether both hold structs is judged on their slot 0; a list without an
    // element type has none to read, a typed list without slots raises.
    const auto firstSlot = [](const list_val& l) {
      return l.elementType() == RUNTIME_VARIABLE_TYPE_NONE ? const_ref_val{} : l.slotAt(0);
    };
    const const_ref_val d0 = firstSlot(d);
    const const_ref_val s0 = firstSlot(s);
    if (d0.kind == K::Struct && s0.kind == K::Struct) return checkStructAssignable(d0, s0);
    return true;
  }
  if (source.kind == K::Struct) {
    const struct_val s = struct_val::of(source);
    if (s.memberCount() == 0) throw rex::indexOutOfRangeException();
    const std::uint32_t memberType = s.getMember(0).type();
    for (std::uint32_t i = 1; i < s.memberCount(); ++i) {
      if (s.getMember(i).type() != memberType) throw rex::typeMismatchException("List", "Struct");
    }
    if (!compatibleElementTypes(d.elementType(), memberType)) {
      throw rex::typeMismatchException(d.elementTypeName(), getTypeName(memberType));
    }
    if (d.capacity() < s.memberCount()) {
      throw rex::unknownRuntimeErrorException("The destination list's capacity is not enough for the source struct");
    }
    return true;
  }
  return false;
}

void assignValue(ref_val destination, const_ref_val source, bool skipCheck) {
  if (!skipCheck && !isCompatible(destination, source)) {
    if (destination.kind == source.kind) throw rex::assignmentSizeMismatchException(getTypeName(destination));
    throw rex::typeMismatchException(getTypeName(destination), getTypeName(source));
  }
  if (destination.kind == K::Struct && source.kind == K::Struct) {
    struct_val d = struct_val::of(destination);
    const struct_val s = struct_val::of(source);
    const std::uint32_t existing = d.memberCount();
    for (std::uint32_t i = 0; i < s.memberCount(); ++i) {
      const struct_member sm = s.getMember(i);
      struct_member dm(d.storage() + struct_val::HEADER_WORDS + struct_val::DESCRIPTOR_WORDS * i);
      dm.setNameIndex(sm.nameIndex());
      if (i < existing) {
        assignValue(d.memberRef(i), s.memberRef(i), true);
        continue;
      }
      // Filling a struct under construction with members it does not have
      // yet: the member goes right after the previous one, as in the source.
      dm.setType(sm.type());
      if (i > 0) {
        const struct_member previous(d.storage() + struct_val::HEADER_WORDS + struct_val::DESCRIPTOR_WORDS * (i - 1));
        dm.setOffset(previous.offset() + (sm.offset() - s.getMember(i - 1).offset()));
      } else {
        // A header without members has no member 0 offset of its own (the
        // word may hold anything); the source's has room for all descriptors.
        dm.setOffset(sm.offset());
      }
      const const_ref_val member = s.memberRef(i);
      std::memmove(d.storage() + dm.offset(), member.data, getStorageSize(member));
    }
    d.setMemberCount(s.memberCount());
    return;
  }
  if (destination.kind == K::List) {
    list_val d = list_val::of(destination);
    if (source.kind == K::Struct) {
      const struct_val s = struct_val::of(source);
      if (d.capacity() < s.memberCount()) {
        throw rex::unknownRuntimeErrorException("The destination list's capacity is not enough for the source struct");
      }
      d.setLength(s.memberCount());
      for (std::uint32_t i = 0; i < s.memberCount(); ++i) assignValue(d.elementRef(i), s.memberRef(i), true);
      return;
    }
    if (source.kind == K::List) {
      d.assign(list_val::of(source));
      return;
    }
  }
  std::memmove(destination.data, source.data, getStorageSize(source));
}

bool containsHandle(const_ref_val value) {
  const std::uint32_t code = getValueType(value);
  switch (code) {
    case RUNTIME_VARIABLE_TYPE_FUN:
    case RUNTIME_VARIABLE_TYPE_BUILTIN_FUN:
    case RUNTIME_VARIABLE_TYPE_STACK_REF:
    case RUNTIME_VARIABLE_TYPE_HEAP_REF:
    case RUNTIME_VARIABLE_TYPE_LOCAL_REF:
    case RUNTIME_VARIABLE_TYPE_VOID_REF:
    case RUNTIME_VARIABLE_TYPE_XMLRPC_INSTANCE:
    case RUNTIME_VARIABLE_TYPE_LINK_FRAME:
    case RUNTIME_VARIABLE_TYPE_THREAD:
    case RUNTIME_VARIABLE_TYPE_VAL_POINTER:
    case RUNTIME_VARIABLE_TYPE_ETHERNET_IP_INSTANCE:
    case RUNTIME_VARIABLE_TYPE_STRUCT:
      return true;
    case RUNTIME_VARIABLE_TYPE_NONE:
    case RUNTIME_VARIABLE_TYPE_CONST_STRING:
    case RUNTIME_VARIABLE_TYPE_VAR_STRING:
    case RUNTIME_VARIABLE_TYPE_POSE:
    case RUNTIME_VARIABLE_TYPE_BOOL:
    case RUNTIME_VARIABLE_TYPE_NUM:
    case RUNTIME_VARIABLE_TYPE_INT:
    case RUNTIME_VARIABLE_TYPE_FLOAT:
    case RUNTIME_VARIABLE_TYPE_MATRIX:
      return false;
    case RUNTIME_VARIABLE_TYPE_LIST: {
      const list_val list = list_val::of(value);
      if (list.length() == 0) return list.capacity() > 0 && containsHandle(list.slotAt(0));
      for (std::uint32_t i = 0; i < list.length(); ++i) {
        if (containsHandle(list.at(i))) return true;
      }
      return false;
    }
    default:
      throw rex::inputVariableUnknownException(getTypeEnumerator(code));
  }
}

void detachStrings(ref_val value, const ConstantStringTable* table) {
  switch (value.kind) {
    case K::String:
      string_val::of(value).detach(table);
      return;
    case K::Struct: {
      struct_val s = struct_val::of(value);
      for (std::uint32_t i = 0; i < s.memberCount(); ++i) detachStrings(s.memberRef(i), table);
      return;
    }
    case K::List: {
      list_val list = list_val::of(value);
      for (std::uint32_t i = 0; i < list.length(); ++i) detachStrings(list.elementRef(i), table);
      return;
    }
    default:
      return;
  }
}

}  // namespace runtime
