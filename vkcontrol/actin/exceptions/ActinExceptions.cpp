/*
 * Gives world-model faults their texts and writes them to the log. Kinds and identifiers are
 * turned into text first. The numbered errors put that text into a detail message kept beside the
 * number, while the object errors pass it on to a script error base class. The numbered
 * constructors are generated from the same table the header declares the classes from, so a row is
 * the one place where number, template and arguments are set. logWithSource runs just before a
 * throw, called by the header's throw templates, and so must not let an exception of its own
 * escape.
 */
#include "vkcontrol/actin/exceptions/ActinExceptions.h"

#include <fmt/format.h>

#include <ostream>
#include <string>

#include "platform/actin/EcLogging.h"

namespace actin {

// Only the low four bits count, so a value such as 16 prints "none". The two early returns cover
// the empty and the full set; a mixed set such as 13 (1 + 4 + 8) goes through the loop and gives
// "frame/axis_group/axis".
std::string objectTypeText(ObjectType type) {
  const auto bits = static_cast<std::uint8_t>(type) & 0x0F;
  if (bits == 0) return "none";
  if (bits == 0x0F) return "any";
  // The position in this array is the bit number in ObjectType: entry 2 belongs to bit 1 << 2 = 4,
  // AxisGroup. A new kind needs its name at the matching place, a wider mask and a higher loop
  // bound.
  static constexpr const char* kNames[] = {"frame", "waypoint", "axis_group", "axis"};
  std::string text;
  for (int i = 0; i < 4; ++i) {
    if ((bits & (1u << i)) == 0) continue;
    if (!text.empty()) text += '/';
    text += kNames[i];
  }
  return text;
}

std::ostream& operator<<(std::ostream& os, ObjectType type) { return os << objectTypeText(type); }

// The quotes keep a name apart from an index: index 7 prints 7, the name "7" prints '7'. Of the
// negative indices only -2 has a word of its own; -1 prints as a plain number.
std::string Identifier::text() const {
  if (const auto* index = std::get_if<std::int32_t>(&value_))
    return *index == -2 ? std::string("BASE") : std::to_string(*index);
  if (const auto* name = std::get_if<std::string>(&value_)) return "'" + *name + "'";
  return "(undefined)";
}

std::ostream& operator<<(std::ostream& os, const Identifier& id) { return os << id.text(); }

std::string identifierListText(const std::vector<Identifier>& list) {
  std::string text;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i != 0) text += ", ";
    text += list[i].text();
  }
  return text;
}

namespace exception {

// The base class receives the number alone, which is what keeps the detail out of what() and the
// payload.
InternalActinException::InternalActinException(std::int32_t number, std::string detail)
    : runtime_exception::internalActinException(number), number_(number), detail_(std::move(detail)) {}

namespace internal {

// Each constructor fills its template with its arguments: an identifier by
// its text, a text unchanged (its braces are not read again), an unsigned
// number in decimal, an error value by its code and sub-code. The templates
// are literals, so fmt checks them against the arguments at compile time.
#define VKA_ARG(kind, name) VKA_CAT(VKA_ARG_, kind)(name)
// These four turn one (kind, name) pair into the values fmt receives. ERROR yields two values, so
// its template needs two markers, as in "C{}A{}".
#define VKA_ARG_ID(name) name.text()
#define VKA_ARG_TEXT(name) name
#define VKA_ARG_U32(name) name
#define VKA_ARG_ERROR(name) name.getCode(), name.getSubCode()
// The leading comma appears only when there are arguments, so a row without any still gives a
// valid fmt::format(template). With (ID, manipulator), (ID, link) the expansion is ",
// manipulator.text(), link.text()".
#define VKA_ARGS(...) __VA_OPT__(, VKA_MAP(VKA_ARG, __VA_ARGS__))

// VKA_PARAMS comes from the header and builds the same parameter list as in the class declaration,
// so declaration and definition cannot drift apart.
#define VKA_DEFINE_INTERNAL(number, Class, messageTemplate, ...) \
  Class::Class(VKA_PARAMS(__VA_ARGS__))                          \
      : InternalActinException(number, fmt::format(messageTemplate VKA_ARGS(__VA_ARGS__))) {}
// args1 and args2 arrive with their outer parentheses, which serve as the call parentheses of
// VKA_PARAMS and VKA_ARGS. That is why no parentheses are written after the macro names here.
#define VKA_DEFINE_INTERNAL_TWO_FORMS(number, Class, template1, args1, template2, args2) \
  Class::Class(VKA_PARAMS args1) : InternalActinException(number, fmt::format(template1 VKA_ARGS args1)) {} \
  Class::Class(VKA_PARAMS args2) : InternalActinException(number, fmt::format(template2 VKA_ARGS args2)) {}

// These two lines generate the constructors of all numbered classes. A template with more markers
// than its row has values stops the build here.
VK_ACTIN_INTERNAL_EXCEPTIONS(VKA_DEFINE_INTERNAL)
VK_ACTIN_INTERNAL_EXCEPTIONS_TWO_FORMS(VKA_DEFINE_INTERNAL_TWO_FORMS)

}  // namespace internal

ObjectNotFoundException::ObjectNotFoundException(ObjectType kind, const std::string& name)
    : runtime_exception::worldModelObjectDoesNotExistException(objectTypeText(kind), name) {}

ObjectAlreadyExistsException::ObjectAlreadyExistsException(ObjectType kind, const std::string& name)
    : runtime_exception::worldModelObjectAlreadyExistsException(objectTypeText(kind), name) {}

ObjectNameEmptyException::ObjectNameEmptyException(ObjectType kind)
    : runtime_exception::worldModelObjectNameEmptyException(objectTypeText(kind)) {}

// The list becomes one text argument, for example "'a', 'b'", which the base class's message shows
// in parentheses.
ObjectNameReservedException::ObjectNameReservedException(ObjectType kind,
                                                         const std::vector<Identifier>& reservedNames)
    : runtime_exception::worldModelSpecialFramesException(objectTypeText(kind), identifierListText(reservedNames)) {}

// The base class puts "Unknown error: " in front of this text, and the script sees the whole of
// it, unlike the detail of a numbered error.
AxisPrivilegesUnknownException::AxisPrivilegesUnknownException(const std::string& axis)
    : runtime_exception::unknownRuntimeErrorException(
          fmt::format("Cannot read privileges for axis '{}' because it is not live.", axis)) {}

AxisGroupPrivilegesUnknownException::AxisGroupPrivilegesUnknownException(const std::string& group)
    : runtime_exception::unknownRuntimeErrorException(
          fmt::format("Cannot read privileges for group '{}' because it has no live axes.", group)) {}

}  // namespace exception

void logWithSource(int level, const char* file, int line, std::string_view format, std::string_view argument) {
  try {
    const std::shared_ptr<ecspdlog::logger> logger = EcLogging::defaultLogger();
    // The range is checked before the cast, so no value outside the kit's levels becomes a
    // level_enum.
    if (!logger || level < 0 || level > 6) return;
    const auto kitLevel = static_cast<ecspdlog::level::level_enum>(level);
    if (!logger->should_log(kitLevel)) return;
    std::string_view base = file != nullptr ? std::string_view(file) : std::string_view();
    if (const auto slash = base.rfind('/'); slash != std::string_view::npos) base.remove_prefix(slash + 1);
    // Up to 500 characters stay on the stack; a longer text moves to the heap, and a failed
    // allocation there ends in the catch below.
    fmt::basic_memory_buffer<char, 500> buffer;
    fmt::format_to(std::back_inserter(buffer), "({}:{}): ", base, line);
    // The format is known only at run time, so fmt cannot check it when compiling. A format that
    // does not fit the single argument throws here, and the line is dropped.
    fmt::format_to(std::back_inserter(buffer), fmt::runtime(format), argument);
    // The finished text goes in as a plain view with its length, not as a format, so braces inside
    // a name stay as they are. The source location is left empty because the text already begins
    // with it.
    logger->log(ecspdlog::source_loc{}, kitLevel, ecspdlog::string_view_t(buffer.data(), buffer.size()));
  } catch (...) {
    // A log line that cannot be made is dropped; the caller goes on with
    // what it was doing (usually throwing the exception it logs).
  }
}

}  // namespace actin
