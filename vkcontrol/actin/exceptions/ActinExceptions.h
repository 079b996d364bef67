#pragma once
// The world model's exceptions. Every class is also a script runtime error:
// internal faults of the kit model are all `internal_actin` with their number
// as the code (the detail text goes to the log only, never to the script);
// errors about named objects are the script's own object errors with a
// formatted kind.
//
// The throw routines log through the kit's "default" logger: internal details
// at kit level 4 (error), user errors as "EXCEPTION: <what()>" at kit level 1
// (debug). Names are always arguments of a constant format, never formats.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "errorcodes/ErrorBase.h"
#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/actin/exceptions/InternalExceptionTable.h"

namespace actin {

// A set of world-model object kinds (one byte of bit flags).
enum class ObjectType : std::uint8_t {
  None = 0,
  Frame = 1,
  Waypoint = 2,
  AxisGroup = 4,
  Axis = 8,
  FrameGroupOrAxis = 13,
  Any = 15,
};
static_assert(sizeof(ObjectType) == 1);

constexpr ObjectType operator|(ObjectType a, ObjectType b) {
  return static_cast<ObjectType>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr bool hasKind(ObjectType set, ObjectType kind) {
  return (static_cast<std::uint8_t>(set) & static_cast<std::uint8_t>(kind)) != 0;
}

// "none" for no kind, "any" for all four, otherwise the names of the set
// kinds in the order frame, waypoint, axis_group, axis joined by "/".
std::string objectTypeText(ObjectType type);
std::ostream& operator<<(std::ostream& os, ObjectType type);

// Names a manipulator, link, axis or frame in a detail message: a signed
// index, a name, or nothing.
class Identifier {
 public:
  Identifier() = default;
  Identifier(std::int32_t index) : value_(index) {}                 // NOLINT: implicit on purpose
  Identifier(std::string_view name) : value_(std::string(name)) {}  // NOLINT
  Identifier(const char* name) : value_(std::string(name)) {}       // NOLINT
  Identifier(const std::string& name) : value_(name) {}            // NOLINT

  // The index in decimal (-2, the base link, prints "BASE"), a name in
  // single quotes, "(undefined)" when empty.
  std::string text() const;

 private:
  std::variant<std::monostate, std::int32_t, std::string> value_;
};
std::ostream& operator<<(std::ostream& os, const Identifier& id);

// The members' texts joined by ", ".
std::string identifierListText(const std::vector<Identifier>& list);

namespace exception {

// Base of the numbered internal errors (1000 to 1049). To the script it is
// `internal_actin` with the number as its code; the detail is for the log.
class InternalActinException : public runtime_exception::internalActinException {
 public:
  InternalActinException(std::int32_t number, std::string detail);
  // The copy the throw routines make moves the detail out of the source.
  InternalActinException(const InternalActinException&) = default;
  InternalActinException(InternalActinException&&) noexcept = default;
  InternalActinException& operator=(const InternalActinException&) = default;
  InternalActinException& operator=(InternalActinException&&) noexcept = default;
  ~InternalActinException() override = default;

  std::int32_t number() const { return number_; }
  const std::string& detail() const { return detail_; }

 private:
  std::int32_t number_;
  std::string detail_;
};

namespace internal {

#define VKA_CAT(a, b) VKA_CAT_(a, b)
#define VKA_CAT_(a, b) a##b
#define VKA_COUNT(...) VKA_COUNT_(__VA_ARGS__, 3, 2, 1, 0)
#define VKA_COUNT_(_1, _2, _3, N, ...) N
#define VKA_MAP(M, ...) __VA_OPT__(VKA_CAT(VKA_MAP_, VKA_COUNT(__VA_ARGS__))(M, __VA_ARGS__))
#define VKA_MAP_1(M, a) M a
#define VKA_MAP_2(M, a, b) M a, M b
#define VKA_MAP_3(M, a, b, c) M a, M b, M c
#define VKA_PARAM(kind, name) VKA_CAT(VKA_PARAM_, kind)(name)
#define VKA_PARAM_ID(name) const ::actin::Identifier& name
#define VKA_PARAM_TEXT(name) std::string_view name
#define VKA_PARAM_U32(name) std::uint32_t name
#define VKA_PARAM_ERROR(name) const ::errorcodes::ErrorBase& name
#define VKA_PARAMS(...) VKA_MAP(VKA_PARAM, __VA_ARGS__)

#define VKA_DECLARE_INTERNAL(number, Class, messageTemplate, ...) \
  class Class : public InternalActinException {                 \
   public:                                                      \
    static constexpr std::int32_t kNumber = number;             \
    explicit Class(VKA_PARAMS(__VA_ARGS__));                    \
  };
#define VKA_DECLARE_INTERNAL_TWO_FORMS(number, Class, template1, args1, template2, args2) \
  class Class : public InternalActinException {                                          \
   public:                                                                               \
    static constexpr std::int32_t kNumber = number;                                      \
    explicit Class(VKA_PARAMS args1);                                                    \
    explicit Class(VKA_PARAMS args2);                                                    \
  };

VK_ACTIN_INTERNAL_EXCEPTIONS(VKA_DECLARE_INTERNAL)
VK_ACTIN_INTERNAL_EXCEPTIONS_TWO_FORMS(VKA_DECLARE_INTERNAL_TWO_FORMS)

#undef VKA_DECLARE_INTERNAL
#undef VKA_DECLARE_INTERNAL_TWO_FORMS

}  // namespace internal

// No world-model object of the given kinds and name exists.
class ObjectNotFoundException : public runtime_exception::worldModelObjectDoesNotExistException {
 public:
  ObjectNotFoundException(ObjectType kind, const std::string& name);
};

// An object of another or the same kind already holds the name.
class ObjectAlreadyExistsException : public runtime_exception::worldModelObjectAlreadyExistsException {
 public:
  ObjectAlreadyExistsException(ObjectType kind, const std::string& name);
};

// A new object of the kind was given an empty name.
class ObjectNameEmptyException : public runtime_exception::worldModelObjectNameEmptyException {
 public:
  explicit ObjectNameEmptyException(ObjectType kind);
};

// The name is, or begins with, one of the reserved names.
class ObjectNameReservedException : public runtime_exception::worldModelSpecialFramesException {
 public:
  ObjectNameReservedException(ObjectType kind, const std::vector<Identifier>& reservedNames);
};

// The axis's privileges are unknown because its channel is not live.
class AxisPrivilegesUnknownException : public runtime_exception::unknownRuntimeErrorException {
 public:
  explicit AxisPrivilegesUnknownException(const std::string& axis);
};

// The group's privileges are unknown because none of its axes is live.
class AxisGroupPrivilegesUnknownException : public runtime_exception::unknownRuntimeErrorException {
 public:
  explicit AxisGroupPrivilegesUnknownException(const std::string& group);
};

}  // namespace exception

// Logs through the kit's "default" logger at a kit level (0 trace ... 6 off):
// "(<base name of file>:<line>): " followed by `format` filled with the one
// argument ("{}" markers). Nothing is formatted when the logger does not
// admit the level. Never throws.
void logWithSource(int level, const char* file, int line, std::string_view format, std::string_view argument);

// Logs the detail message at kit level 4, then throws the exception (the
// thrown copy takes the detail over). Clearing the world model's valid flag
// is the caller's step (the world model's core does it before calling).
template <class E>
[[noreturn]] void throwInternalException(E exception, const char* file, int line) {
  logWithSource(4, file, line, "{}", exception.detail());
  throw E(std::move(exception));
}

// Logs "EXCEPTION: " and the script text at kit level 1, then throws.
template <class E>
[[noreturn]] void throwRuntimeException(E exception, const char* file, int line) {
  logWithSource(1, file, line, "EXCEPTION: {}", exception.what());
  throw E(std::move(exception));
}

}  // namespace actin
