#include "vkcontrol/runtime/vm/UnsupportedOperations.h"

#include <stdexcept>

#include "exceptions/ScriptExceptions.h"

namespace runtime {

namespace {

constexpr Refusal o = Refusal::Supported;
constexpr Refusal S = Refusal::Single;
constexpr Refusal P = Refusal::Pair;

// Rows by left kind, columns Add Sub Mul Div Mod Positive Negative Not Compare.
constexpr Refusal TABLE[VALUE_KIND_COUNT][TABLE_OPERATOR_COUNT] = {
    /* None             */ {S, S, S, S, P, S, S, S, o},
    /* Function         */ {S, S, S, S, P, S, S, S, S},
    /* Builtin Function */ {S, S, S, S, P, S, S, S, S},
    /* String           */ {o, S, S, S, P, S, S, S, o},
    /* Reference        */ {S, S, S, S, P, S, S, S, S},
    /* XMLRPC Instance  */ {S, S, S, S, P, S, S, S, S},
    /* Link Frame       */ {S, S, S, S, P, S, S, S, S},
    /* Pose             */ {o, o, S, S, P, S, S, S, o},
    /* Bool             */ {o, o, o, P, P, S, S, o, o},
    /* Number           */ {o, o, o, o, o, o, o, S, o},
    /* List             */ {o, o, o, o, o, o, o, S, o},
    /* Matrix           */ {o, o, o, o, o, o, o, S, o},
    /* Struct           */ {S, S, S, S, P, S, S, S, S},
    /* Value Pointer    */ {S, S, S, S, P, S, S, S, S},
    /* Thread           */ {S, S, S, S, P, S, S, S, S},
    /* EIP Instance     */ {S, S, S, S, P, S, S, S, S},
};

constexpr const char* OPERATOR_TEXTS[TABLE_OPERATOR_COUNT] = {"+", "-", "*", "/", "%", "+", "-", "'not'", ""};

}  // namespace

Refusal refusalOf(TableOperator op, ValueKind leftKind) {
  return TABLE[static_cast<unsigned>(leftKind) & 0xFu][static_cast<unsigned>(op) % TABLE_OPERATOR_COUNT];
}

const char* operatorText(TableOperator op) { return OPERATOR_TEXTS[static_cast<unsigned>(op) % TABLE_OPERATOR_COUNT]; }

std::string compareOperatorText(std::int32_t code) {
  switch (code) {
    case 0:
      return "==";
    case 1:
      return "!=";
    case 2:
      return std::string(1, '\xF2');
    case 3:
      return std::string(1, '\xF3');
    case 4:
      return ">";
    case 5:
      return "<";
    default:
      throw std::runtime_error("Invalid compare oparator: " + std::to_string(code));
  }
}

const char* refusedTypeName(const_ref_val value) {
  return value.kind == ValueKind::Number ? "Number" : getTypeName(value);
}

void refuseOperation(TableOperator op, const_ref_val left, const_ref_val right, std::int32_t compareCode) {
  const std::string text = op == TableOperator::Compare ? compareOperatorText(compareCode) : operatorText(op);
  switch (refusalOf(op, left.kind)) {
    case Refusal::Single:
      throw runtime_exception::unsupportedOperandException(text, refusedTypeName(left));
    case Refusal::Pair:
      throw runtime_exception::unsupportedOperandPairException(text, refusedTypeName(left), getTypeName(right));
    case Refusal::Supported:
      break;
  }
  throw std::logic_error(std::string("refuseOperation: the entry of ") + text + " for " + getTypeName(left) +
                         " is supported");
}

}  // namespace runtime
