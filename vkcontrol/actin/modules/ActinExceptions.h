#pragma once
// The world model's exceptions. Every class is also a script runtime error:
// internal faults of the kit model are all `internal_actin` with their
// number as the code (the detail text goes to the log only); errors about
// named objects are the script's own object errors with a formatted kind.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "exceptions/ScriptExceptions.h"

namespace actin {

// A set of world-model object kinds (one byte of bit flags).
enum class ObjectType : std::uint8_t {
  None = 0,
  Frame = 1,
  Waypoint = 2,
  AxisGroup = 4,
  Axis = 8,
  Any = 15,
};

constexpr ObjectType operator|(ObjectType a, ObjectType b) {
  return static_cast<ObjectType>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr bool hasKind(ObjectType set, ObjectType kind) {
  return (static_cast<std::uint8_t>(set) & static_cast<std::uint8_t>(kind)) != 0;
}

// "none" for no kind, "any" for all four, otherwise the names of the set
// kinds in the order frame, waypoint, axis_group, axis joined by "/".
std::string objectTypeText(ObjectType type);

// Names a manipulator, link, axis or frame in a detail message: an index,
// a name, or nothing.
class Identifier {
 public:
  Identifier() = default;
  Identifier(std::int32_t index) : value_(index) {}  // NOLINT: implicit on purpose
  Identifier(std::string_view name) : value_(std::string(name)) {}  // NOLINT
  Identifier(const char* name) : value_(std::string(name)) {}       // NOLINT
  Identifier(const std::string& name) : value_(name) {}            // NOLINT

  // The index in decimal (-2, the base link, prints "BASE"), a name in
  // single quotes, "(undefined)" when empty.
  std::string text() const;

 private:
  std::variant<std::monostate, std::int32_t, std::string> value_;
};

// The members' texts joined by ", ".
std::string identifierListText(const std::vector<Identifier>& list);

namespace exception {

// Base of the numbered internal errors (1000 to 1049).
class InternalActinException : public runtime_exception::internalActinException {
 public:
  // Inline, so that the trajectory layer can raise the trajectory errors
  // without linking the world model.
  InternalActinException(std::int32_t number, std::string detail)
      : runtime_exception::internalActinException(number), number_(number), detail_(std::move(detail)) {}

  std::int32_t number() const { return number_; }
  const std::string& detail() const { return detail_; }

 private:
  std::int32_t number_;
  std::string detail_;
};

namespace internal {

// 1006: the world model is not set up or an internal error invalidated it.
class InvalidSceException : public InternalActinException {
 public:
  InvalidSceException();
  explicit InvalidSceException(std::string_view name);
};

// 1046: a path of an axis-group move met a case it cannot integrate.
class TrajectoryIntegrationFailedException : public InternalActinException {
 public:
  explicit TrajectoryIntegrationFailedException(std::string_view text)
      : InternalActinException(1046, "Trajectory integration failed: " + std::string(text)) {}
};

// 1047: a blend was queried in a state it cannot be in.
class TrajectoryBlendSanityFailureException : public InternalActinException {
 public:
  explicit TrajectoryBlendSanityFailureException(std::string_view text)
      : InternalActinException(1047, "Trajectory blend sanity failure: " + std::string(text)) {}
};

// 1030: the kit refused a manipulator's position state.
class PositionStateSetException : public InternalActinException {
 public:
  explicit PositionStateSetException(const Identifier& manipulator);
};

}  // namespace internal

// A world-model object of the given kinds and name does not exist.
class ObjectNotFoundException : public runtime_exception::worldModelObjectDoesNotExistException {
 public:
  ObjectNotFoundException(ObjectType kind, const std::string& name);
};

}  // namespace exception

// Logs `argument` through the kit's "default" logger at a kit level (0 trace
// ... 4 error), prefixed with the base name of `file` and `line`; `format`
// holds one "{}" marker. Nothing is formatted below the logger's level.
void logWithSource(int level, const char* file, int line, std::string_view format, std::string_view argument);

// Logs the detail message at error level, then throws the exception.
template <class E>
[[noreturn]] void throwInternalException(E exception, const char* file, int line) {
  logWithSource(4, file, line, "{}", exception.detail());
  throw exception;
}

// Logs "EXCEPTION: " and the script text at debug level, then throws.
template <class E>
[[noreturn]] void throwRuntimeException(E exception, const char* file, int line) {
  logWithSource(1, file, line, "EXCEPTION: {}", exception.what());
  throw exception;
}

}  // namespace actin
