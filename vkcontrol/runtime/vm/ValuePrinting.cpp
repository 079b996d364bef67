/*
 * Both functions here choose by the value's kind and call themselves for nested values. printValue
 * writes to a stream and puts a bare comma between elements. string_val::append extends a string
 * value in place, uses a comma and a space, and raises a type mismatch for kinds it has no text
 * for. The small helpers above them handle numbers, references and matrices, which are built from
 * number slots that carry an Int or Float tag.
 */
#include "vkcontrol/runtime/vm/ValuePrinting.h"

#include <ostream>
#include <sstream>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/runtime/vm/Definitions.h"
#include "vkcontrol/runtime/vm/HandleValues.h"
#include "vkcontrol/runtime/vm/ListValue.h"
#include "vkcontrol/runtime/vm/NumberValue.h"
#include "vkcontrol/runtime/vm/StringValue.h"
#include "vkcontrol/runtime/vm/StructValue.h"

namespace runtime {

namespace {

using K = ValueKind;

// Anything not tagged Int is read as a double with no further test, so the caller must pass a real
// number slot.
void printNumber(const word_t* number, std::ostream& out) {
  if (isIntNumber(number)) {
    out << readInt(number);
  } else {
    out << readFloat(number);
  }
}

// A void reference has no meaningful index, so only its name is written. An unknown code writes
// nothing, while getTypeName raises for one.
void printReference(const word_t* ref, std::ostream& out) {
  const std::uint32_t index = referenceIndex(ref);
  switch (referenceCode(ref)) {
    case RUNTIME_VARIABLE_TYPE_STACK_REF:
      out << "STACK[" << index << "]";
      break;
    case RUNTIME_VARIABLE_TYPE_HEAP_REF:
      out << "HEAP[" << index << "]";
      break;
    case RUNTIME_VARIABLE_TYPE_LOCAL_REF:
      out << "LOCAL_VAR[" << index << "]";
      break;
    case RUNTIME_VARIABLE_TYPE_VOID_REF:
      out << "VOID";
      break;
    default:
      break;
  }
}

// There is no outer bracket, and rows are parted by line breaks: a 2 by 2 matrix gives [1,2] and
// then [3,4] on the next line. A matrix without rows writes nothing.
void printMatrix(const matrix_val& m, std::ostream& out) {
  for (std::uint32_t r = 0; r < m.rows(); ++r) {
    if (r > 0) out << "\n";
    out << "[";
    for (std::uint32_t c = 0; c < m.columns(); ++c) {
      if (c > 0) out << ",";
      printNumber(m.element(r, c), out);
    }
    out << "]";
  }
}

// --- text form -------------------------------------------------------------

constexpr int TEXT_PRECISION = 6;

// A slot whose tag is neither Int nor Float adds nothing and raises nothing; the separators
// written by the caller still appear.
void appendNumber(string_val& s, const word_t* number) {
  if (!isIntNumber(number) && !isFloatNumber(number)) return;
  // The largest double has 309 digits before the point, so with a sign, the point and six decimals
  // it takes 317 characters.
  char text[400];
  s.appendText(formatNumber(text, sizeof text, number, TEXT_PRECISION, true));
}

// Pose elements arrive as plain doubles, with no tag that appendNumber could test.
void appendFloat(string_val& s, double v) {
  char text[400];
  s.appendText(formatFloat(text, sizeof text, v, TEXT_PRECISION, true));
}

}  // namespace

std::ostream& printValue(const_ref_val value, std::ostream& out) {
  const word_t* w = value.data;
  switch (value.kind) {
    case K::None:
      out << "[]";
      break;
    case K::Function: {
      const fun_def& f = readFunction(w);
      out << "{FUNCTION " << f.name << " at " << static_cast<std::uint32_t>(f.codeStart) << "}";
      break;
    }
    case K::BuiltinFunction:
      out << "{BUILT-IN FUNCTION " << readFunction(w).name << "}";
      break;
    case K::String:
      out << string_val::of(value).view();
      break;
    case K::Reference:
      printReference(w, out);
      break;
    case K::XmlRpcInstance:
      out << "{XMLRPC Instance pointer: " << checkedXmlRpcInstance(w) << "}";
      break;
    case K::LinkFrame:
      out << "RUNTIME_VARIABLE_TYPE_LINK_FRAME[" << readLinkFrame(w) << "]";
      break;
    case K::Pose:
      out << "p[";
      for (unsigned i = 0; i < 6; ++i) {
        if (i > 0) out << ",";
        out << readPoseElement(w, i);
      }
      out << "]";
      break;
    case K::Bool:
      out << (readBool(w) ? "True" : "False");
      break;
    case K::Number:
      printNumber(w, out);
      break;
    case K::List: {
      const list_val list = list_val::of(value);
      out << "[";
      for (std::uint32_t i = 0; i < list.length(); ++i) {
        if (i > 0) out << ",";
        printValue(list.at(i), out);
      }
      out << "]";
      break;
    }
    case K::Matrix:
      printMatrix(matrix_val::of(value), out);
      break;
    case K::Struct:
      struct_val::of(value).print(out);
      break;
    case K::ValuePointer: {
      const pointer_val p = pointer_val::of(value);
      out << "POINTER[";
      printValue(p.target(), out);
      out << "]";
      // The suffix follows the closing bracket and is left out when the pointer covers the whole
      // value.
      if (p.element() != pointer_val::WHOLE_VALUE) out << " meta: " << p.element();
      break;
    }
    case K::Thread:
      out << readThread(w).name;
      break;
    case K::EipInstance:
      out << "{EIP Instance with hash '" << eipInstanceHash(w) << "'}";
      break;
  }
  return out;
}

std::string streamForm(const_ref_val value) {
  std::ostringstream out;
  printValue(value, out);
  return out.str();
}

// Text is added piece by piece. When a nested value is refused, as a thread inside a list is, the
// pieces before it have already been added.
void string_val::append(const_ref_val value) {
  const word_t* w = value.data;
  switch (value.kind) {
    case K::String:
      appendText(string_val::of(value).view());
      return;
    case K::Bool:
      appendText(readBool(w) ? "True" : "False");
      return;
    case K::Number:
      appendNumber(*this, w);
      return;
    case K::Pose:
      appendText("p[");
      for (unsigned i = 0; i < 6; ++i) {
        appendFloat(*this, readPoseElement(w, i));
        appendText(i < 5 ? ", " : "]");
      }
      return;
    case K::List: {
      const list_val list = list_val::of(value);
      appendText("[");
      for (std::uint32_t i = 0; i < list.length(); ++i) {
        if (i > 0) appendText(", ");
        append(list.at(i));
      }
      appendText("]");
      return;
    }
    case K::Matrix: {
      const matrix_val m = matrix_val::of(value);
      appendText("[");
      for (std::uint32_t r = 0; r < m.rows(); ++r) {
        if (r > 0) appendText(", ");
        appendText("[");
        for (std::uint32_t c = 0; c < m.columns(); ++c) {
          if (c > 0) appendText(", ");
          appendNumber(*this, m.element(r, c));
        }
        appendText("]");
      }
      appendText("]");
      return;
    }
    case K::Struct: {
      const struct_val s = struct_val::of(value);
      appendText("struct(");
      for (std::uint32_t i = 0; i < s.memberCount(); ++i) {
        if (i > 0) appendText(", ");
        appendText(s.memberName(i));
        appendText("=");
        const const_ref_val member = s.memberRef(i);
        // The code in the member's descriptor picks the form: strings are quoted, as in
        // struct(a=1, b="x"), and data values are expanded.
        const std::uint32_t code = s.getMember(i).type();
        if (isStringType(code)) {
          appendText("\"");
          append(member);
          appendText("\"");
        } else if ((code >= RUNTIME_VARIABLE_TYPE_POSE && code <= RUNTIME_VARIABLE_TYPE_LIST) ||
                   code == RUNTIME_VARIABLE_TYPE_STRUCT) {
          append(member);
        } else {
          // A member of another type shows its type name, so such a member does not make the whole
          // struct fail.
          appendText(getTypeName(member));
        }
      }
      appendText(")");
      return;
    }
    default:
      throw runtime_exception::typeMismatchException("int / float / bool / string / pose / struct",
                                                     getTypeName(value));
  }
}

}  // namespace runtime
