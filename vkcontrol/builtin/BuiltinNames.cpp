/*
 * Builds one text per entry of the compiler's name table on first use and hands out references to
 * those static texts, so builtinName can be called repeatedly without building strings again.
 */
#include "vkcontrol/builtin/BuiltinNames.h"

#include <array>

namespace builtin {

namespace {

struct NameTexts {
  NameTexts() {
    for (std::size_t i = 0; i < BUILTIN_COUNT; ++i) texts[i] = std::string(builtinNames[i]);
  }
  std::array<std::string, BUILTIN_COUNT> texts;
  const std::string none;
};

const NameTexts& nameTexts() {
  static const NameTexts table;
  return table;
}

}  // namespace

const std::string& builtinName(std::int32_t id) {
  const NameTexts& t = nameTexts();
  if (id < 0 || static_cast<std::size_t>(id) >= BUILTIN_COUNT) return t.none;
  return t.texts[static_cast<std::size_t>(id)];
}

}  // namespace builtin
