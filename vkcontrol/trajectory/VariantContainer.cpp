/*
 * Builds and throws the error for reading an empty container. throwInvalidContents is the step
 * that the header's accessors call; the exception's constructor gets its text from the helper
 * here.
 */
#include "vkcontrol/trajectory/VariantContainer.h"

#include <string>

namespace container {

namespace {

std::string invalidContentsText(std::string_view typeText) {
  std::string text =
      "Trying to get the contents of a VariantContainer that is in an invalid state.\n"
      "Did you forget to store an object in the container or did a move operation raise an exception?\n"
      "Container being accessed is of type: "
      "VariantContainer<BaseT, StoredTs> with ";
  // Appending copies the characters, so the message does not depend on the view's lifetime.
  text.append(typeText);
  return text;
}

}  // namespace

InvalidVariantContainerContents::InvalidVariantContainerContents(std::string_view typeText)
    : std::runtime_error(invalidContentsText(typeText)) {}

namespace detail {

void throwInvalidContents(std::string_view typeText) { throw InvalidVariantContainerContents(typeText); }

}  // namespace detail

}  // namespace container
