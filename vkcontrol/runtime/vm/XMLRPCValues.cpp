/*
 * Converts script values to XML-RPC values and back, and screens raw response text before it is
 * parsed. Both conversions recurse through lists and structs; the one towards the script builds
 * its result on the value stack, with the parts pushed first and then joined. Poses have no type
 * of their own in XML-RPC, so both directions share one table of six member names to write and
 * recognise them.
 */
#include "vkcontrol/runtime/vm/XMLRPCValues.h"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <sstream>
#include <vector>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/runtime/vm/ListValue.h"
#include "vkcontrol/runtime/vm/NumberValue.h"
#include "vkcontrol/runtime/vm/StringValue.h"
#include "vkcontrol/runtime/vm/StructValue.h"
#include "vkcontrol/runtime/vm/TextTables.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace runtime {

namespace rex = runtime_exception;

namespace {

// The position in this table is the pose element's index. Access must go through it, because a
// std::map orders the names rx, ry, rz, x, y, z.
const char* const POSE_MEMBERS[6] = {"x", "y", "z", "rx", "ry", "rz"};

xmlrpc_c::value numberToXmlrpc(const word_t* number) {
  if (isIntNumber(number)) return xmlrpc_c::value_int(readInt(number));
  const double v = readFloat(number);
  // NaN needs its own test, since it compares false with everything and would pass the next line,
  // which catches the infinities. An XML-RPC double has no form for either.
  if (std::isnan(v)) throw rex::invalidVariableValueException();
  if (std::fabs(v) > DBL_MAX) throw rex::floatingPointOverflowException();
  return xmlrpc_c::value_double(v);
}

// The variant for a struct that travels as a pose: an Int is widened to double here, where
// numberToXmlrpc would keep it an int.
double numberAsDoubleChecked(const word_t* number) {
  const double v = numberAsDouble(number);
  if (std::isnan(v)) throw rex::invalidVariableValueException();
  if (std::fabs(v) > DBL_MAX) throw rex::floatingPointOverflowException();
  return v;
}

bool isNumberMember(const xmlrpc_c::value& v) {
  return v.type() == xmlrpc_c::value::TYPE_INT || v.type() == xmlrpc_c::value::TYPE_DOUBLE;
}

// Expects a value that isNumberMember accepted; whatever is not an int is read as a double.
double numberOf(const xmlrpc_c::value& v) {
  if (v.type() == xmlrpc_c::value::TYPE_INT) return static_cast<double>(static_cast<int>(xmlrpc_c::value_int(v)));
  return static_cast<double>(xmlrpc_c::value_double(v));
}

// The identifier index of a member name: the existing one, or a new one
// while the list is below the limit.
std::int32_t memberNameIndex(IdentifierList& identifiers, const std::string& name) {
  // At the limit, names are only looked up, so results with familiar members keep working. With
  // 9999 texts held, one more new name is still added, and the next new one raises the exception.
  if (identifiers.count() >= MAX_IDENTIFIERS_FROM_RESULTS) {
    const std::int32_t known = identifiers.find(name);
    if (known >= 0) return known;
    throw rex::xmlrpcKnownProblemException("the result names more struct members than the program may hold (" +
                                           std::to_string(MAX_IDENTIFIERS_FROM_RESULTS) + ")");
  }
  return identifiers.intern(name);
}

}  // namespace

namespace {

bool isNameCharacter(char c) {
  // The cast avoids passing a negative char to isalnum, which is undefined. The colon counts as a
  // name character so that a namespace prefix stays part of the name and can be cut off later.
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == ':' || c == '.' || c == '-';
}

// The text of an <i8> element's content may be given to the library.
bool isPlainInteger(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  // Empty text is accepted, but text of blanks alone is not.
  if (i == text.size()) return i == 0;
  if (text[i] == '+' || text[i] == '-') ++i;
  const std::size_t digits = text.size() - i;
  // Eighteen digits always fit in 64 bits, whose signed maximum has nineteen. For " -12" the blank
  // and the sign are skipped and two digits remain, so it passes; "12 " fails on its trailing
  // blank.
  if (digits == 0 || digits > 18) return false;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

}  // namespace

// Scans the text for tags without parsing it. Passing this check does not make an i8 usable as a
// result: xmlrpcValueToScript still refuses the type once it has been parsed.
std::string refusedResponseReason(const std::string& xml) {
  if (xml.find('\0') != std::string::npos) return "the response holds a NUL byte";
  for (std::size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at + 1)) {
    std::size_t end = at + 1;
    while (end < xml.size() && isNameCharacter(xml[end])) ++end;
    // For a closing tag the name is empty, because '/' is not a name character, so "</i8>" is
    // skipped here.
    const std::string name = xml.substr(at + 1, end - at - 1);
    const std::size_t colon = name.rfind(':');
    // Compares the part after the last colon, so "ex:i8" is checked just like "i8".
    if ((colon == std::string::npos ? name : name.substr(colon + 1)) != "i8") continue;
    const std::size_t close = xml.find('>', end);
    if (close == std::string::npos) return "the response has an unterminated i8 element";
    // A self-closing element has no content to check.
    if (xml[close - 1] == '/') continue;
    const std::size_t next = xml.find('<', close + 1);
    // The next tag must be a closing one. In "<i8>1<!-- -->2</i8>" the text before the comment is
    // a plain number, but '!' follows the '<', so the response is refused.
    if (next == std::string::npos || next + 1 >= xml.size() || xml[next + 1] != '/' ||
        !isPlainInteger(xml.substr(close + 1, next - close - 1))) {
      return "the response has a malformed i8 element";
    }
  }
  return std::string();
}

std::string xmlrpcTypeName(xmlrpc_c::value::type_t type) {
  std::ostringstream out;
  out << type;
  return out.str();
}

xmlrpc_c::value poseToXmlrpcStruct(const std::array<double, 6>& pose) {
  std::map<std::string, xmlrpc_c::value> members;
  for (unsigned i = 0; i < 6; ++i) members.emplace(POSE_MEMBERS[i], xmlrpc_c::value_double(pose[i]));
  return xmlrpc_c::value_struct(members);
}

bool isXmlrpcPoseStruct(const std::map<std::string, xmlrpc_c::value>& members) {
  // With exactly six members and all six names found below, there is no room for an extra member.
  if (members.size() != 6) return false;
  for (const char* name : POSE_MEMBERS) {
    const auto found = members.find(name);
    if (found == members.end() || !isNumberMember(found->second)) return false;
  }
  return true;
}

std::array<double, 6> xmlrpcStructToPose(const std::map<std::string, xmlrpc_c::value>& members) {
  std::array<double, 6> pose{};
  // Call this after isXmlrpcPoseStruct has returned true; at() throws std::out_of_range for a
  // missing name.
  for (unsigned i = 0; i < 6; ++i) pose[i] = numberOf(members.at(POSE_MEMBERS[i]));
  return pose;
}

xmlrpc_c::value scriptValueToXmlrpc(const_ref_val value) {
  switch (value.kind) {
    case ValueKind::String:
      return xmlrpc_c::value_string(string_val::of(value).toStdString());
    case ValueKind::Bool:
      return xmlrpc_c::value_boolean(readBool(value.data));
    case ValueKind::Number:
      return numberToXmlrpc(value.data);
    case ValueKind::Pose: {
      std::array<double, 6> pose{};
      for (unsigned i = 0; i < 6; ++i) {
        pose[i] = readPoseElement(value.data, i);
        if (std::isnan(pose[i])) throw rex::invalidVariableValueException();
        if (std::fabs(pose[i]) > DBL_MAX) throw rex::floatingPointOverflowException();
      }
      return poseToXmlrpcStruct(pose);
    }
    case ValueKind::List: {
      const list_val list = list_val::of(value);
      std::vector<xmlrpc_c::value> elements;
      elements.reserve(list.length());
      for (std::uint32_t i = 0; i < list.length(); ++i) elements.push_back(scriptValueToXmlrpc(list.at(i)));
      return xmlrpc_c::value_array(elements);
    }
    case ValueKind::Struct: {
      const struct_val s = struct_val::of(value);
      const std::uint32_t n = s.memberCount();
      // Stays true only for six members that are all numbers; the loop stops at the first that is
      // not. An empty struct therefore takes the general path and is sent with no members.
      bool allNumbers = n == 6;
      for (std::uint32_t i = 0; allNumbers && i < n; ++i) allNumbers = s.memberRef(i).kind == ValueKind::Number;
      if (allNumbers) {
        // Six numbers travel as a pose, whatever their names.
        std::array<double, 6> pose{};
        // Members are placed by position: a struct with a=1, b=2 up to f=6 is sent as x=1, y=2 up
        // to rz=6. A server that echoes it gives the script a Pose, not the Struct.
        for (std::uint32_t i = 0; i < 6; ++i) pose[i] = numberAsDoubleChecked(s.memberRef(i).data);
        return poseToXmlrpcStruct(pose);
      }
      std::map<std::string, xmlrpc_c::value> members;
      for (std::uint32_t i = 0; i < n; ++i) members[s.memberName(i)] = scriptValueToXmlrpc(s.memberRef(i));
      return xmlrpc_c::value_struct(members);
    }
    default:
      throw rex::rpcParameterTypeNotSupportedException(getTypeName(value));
  }
}

void xmlrpcValueToScript(ValueStack& stack, const xmlrpc_c::value& value, IdentifierList& identifiers) {
  // Runs again in each recursive call, so the parts of a nested result get their own check for
  // room.
  if (stack.dataCapacity() - stack.dataSize() < 2048) stack.growData();
  switch (value.type()) {
    case xmlrpc_c::value::TYPE_INT:
      stack.pushInt(static_cast<int>(xmlrpc_c::value_int(value)));
      return;
    case xmlrpc_c::value::TYPE_BOOLEAN:
      stack.pushBool(static_cast<bool>(xmlrpc_c::value_boolean(value)));
      return;
    case xmlrpc_c::value::TYPE_DOUBLE:
      stack.pushFloat(static_cast<double>(xmlrpc_c::value_double(value)));
      return;
    case xmlrpc_c::value::TYPE_STRING:
      stack.pushString(static_cast<std::string>(xmlrpc_c::value_string(value)));
      return;
    case xmlrpc_c::value::TYPE_ARRAY: {
      const std::vector<xmlrpc_c::value> elements = xmlrpc_c::value_array(value).vectorValueValue();
      if (elements.empty()) {
        const word_t none = 0;
        // An empty array has no first element to hand to makeList, so a None value stands in its
        // place.
        stack.makeList(0, 0, const_ref_val(&none, ValueKind::None));
        return;
      }
      for (const xmlrpc_c::value& element : elements) xmlrpcValueToScript(stack, element, identifiers);
      const auto n = static_cast<std::uint32_t>(elements.size());
      stack.checkMakeListSize(n);
      // Relies on each recursive call leaving one value on the stack. With 5 values before and 3
      // elements pushed, the size is 8 and at(5) is the first element.
      stack.makeList(n, n, stack.at(stack.size() - n));
      return;
    }
    case xmlrpc_c::value::TYPE_STRUCT: {
      const std::map<std::string, xmlrpc_c::value> members = xmlrpc_c::value_struct(value);
      // Tested before a Struct is begun, so a matching result takes the pose form and adds no
      // member names to the identifier list.
      if (isXmlrpcPoseStruct(members)) {
        const std::array<double, 6> pose = xmlrpcStructToPose(members);
        stack.pushPose(PoseValues{pose[0], pose[1], pose[2], pose[3], pose[4], pose[5]});
        return;
      }
      stack.pushStruct(static_cast<std::uint32_t>(members.size()), &identifiers);
      // The index is kept because the member values pushed below move the top of the stack away
      // from the header.
      const std::uint32_t header = stack.size() - 1;
      std::uint32_t i = 0;
      // std::map walks the names in ascending byte order.
      for (const auto& member : members) {
        const std::int32_t name = memberNameIndex(identifiers, member.first);
        // The header is looked up afresh for each member, as the recursive call can grow the
        // stack's storage and a reference kept across it might no longer hold.
        struct_val::of(stack.refAt(header)).getMember(i).setNameIndex(name);
        xmlrpcValueToScript(stack, member.second, identifiers);
        ++i;
      }
      // Must come after the last member value has been pushed; for a struct without members it
      // follows pushStruct directly.
      stack.finalizeStruct();
      return;
    }
    case xmlrpc_c::value::TYPE_NIL:
      stack.pushNone();
      return;
    default:
      throw rex::rpcReturnTypeNotSupportedException(xmlrpcTypeName(value.type()) + "\n");
  }
}

}  // namespace runtime
