/*
 * Turns object kinds and identifiers into message text and builds the exceptions that carry it.
 * The internal errors hand a fixed number and a finished detail text to their common base, which
 * stores both, while the missing-object error passes a kind text and a name straight to the script
 * error class.
 */
#include "vkcontrol/actin/modules/ActinExceptions.h"

#include <string>

namespace actin {

std::string objectTypeText(ObjectType type) {
  // Only the low four bits count, so higher bits change nothing: 0x10 gives "none" and 0x1F gives
  // "any".
  const auto bits = static_cast<std::uint8_t>(type) & 0x0F;
  if (bits == 0) return "none";
  if (bits == 0x0F) return "any";
  static constexpr const char* kNames[] = {"frame", "waypoint", "axis_group", "axis"};
  std::string text;
  // Bit i selects kNames[i], so the array must keep the order of the flag values; 5 has bits 0 and
  // 2 set and gives "frame/axis_group".
  for (int i = 0; i < 4; ++i) {
    if ((bits & (1u << i)) == 0) continue;
    if (!text.empty()) text += '/';
    text += kNames[i];
  }
  return text;
}

std::string Identifier::text() const {
  if (const auto* index = std::get_if<std::int32_t>(&value_))
    return *index == -2 ? std::string("BASE") : std::to_string(*index);
  if (const auto* name = std::get_if<std::string>(&value_)) return "'" + *name + "'";
  return "(undefined)";
}

std::string identifierListText(const std::vector<Identifier>& list) {
  std::string text;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i != 0) text += ", ";
    text += list[i].text();
  }
  return text;
}

namespace exception {

namespace internal {

InvalidSceException::InvalidSceException()
    : InternalActinException(1006, "System control executive is not set up or has been invalidated.") {}

InvalidSceException::InvalidSceException(std::string_view name)
    : InternalActinException(1006, "System control executive '" + std::string(name) +
                                       "' is not set up or has been invalidated.") {}

PositionStateSetException::PositionStateSetException(const Identifier& manipulator)
    : InternalActinException(1030, "Failed to set position state of manipulator " + manipulator.text() + ".") {}

}  // namespace internal

// Several kinds become one text, so Frame | Axis is reported as "frame/axis".
ObjectNotFoundException::ObjectNotFoundException(ObjectType kind, const std::string& name)
    : runtime_exception::worldModelObjectDoesNotExistException(objectTypeText(kind), name) {}

}  // namespace exception
}  // namespace actin

namespace actin {

void logWithSource(int, const char*, int, std::string_view, std::string_view) {}

}  // namespace actin
