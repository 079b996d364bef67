/*
 * Holds the build's fixed version numbers beside one process-wide marketing version, and formats
 * both into printable lines. Text given to setMarketingVersion reaches parse, where findVersion
 * tries each start position and nested matchGroup calls check the groups and dots. The marketing
 * getters read the shared object on every call, so getVersionText shows what was parsed before it;
 * the other two lines depend on constants alone.
 */
#include "vkcontrol/startup/Version.h"

#include <stdexcept>

#include "utility/Log.h"

namespace {
constexpr uint32_t kDriverGeneration = 5;
constexpr uint32_t kSoftwareMajor = 76;
constexpr uint32_t kSoftwareMinor = 20;
constexpr uint32_t kSoftwarePatch = 31;
constexpr const char* kSoftwareSuffix = "";
constexpr const char* kBuildDate = "04-10-2025, 00:25:33";
}  // namespace

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Matches one group of one or two digits at text[pos], trying two digits
// first and then one, as a greedy regular expression would; `rest` matches
// what must follow the group.
template <class Rest>
bool matchGroup(const std::string& text, size_t pos, std::string& group, Rest&& rest) {
  for (size_t len = 2; len >= 1; --len) {
    if (pos + len > text.size()) continue;
    bool digits = true;
    for (size_t k = 0; k < len; ++k) digits = digits && isDigit(text[pos + k]);
    if (!digits) continue;
    // The group is written before the rest is tried, so after a failed match it can hold leftover
    // digits; use it only when the result is true.
    group = text.substr(pos, len);
    if (rest(pos + len)) return true;
  }
  return false;
}

// The first match, searching from left to right, of
// ([0-9]{1,2})\.([0-9]{1,2})\.([0-9]{1,2}) in the text.
bool findVersion(const std::string& text, std::string& a, std::string& b, std::string& c) {
  // With "123.4.5", start 0 fails because "12" is followed by '3' and "1" by '2'; start 1 then
  // gives 23, 4, 5.
  for (size_t start = 0; start < text.size(); ++start) {
    const bool found = matchGroup(text, start, a, [&](size_t p1) {
      if (p1 >= text.size() || text[p1] != '.') return false;
      return matchGroup(text, p1 + 1, b, [&](size_t p2) {
        if (p2 >= text.size() || text[p2] != '.') return false;
        // Nothing is required after the last group, so "1.2.345" matches with 34 and leaves the 5
        // unread.
        return matchGroup(text, p2 + 1, c, [](size_t) { return true; });
      });
    });
    if (found) return true;
  }
  return false;
}

}  // namespace

void SemanticVersion::parse(const std::string& text) {
  std::string a, b, c;
  if (!findVersion(text, a, b, c)) return;
  try {
    // All three conversions finish before a member changes, so an exception cannot leave a mix of
    // old and new numbers.
    const uint32_t major = static_cast<uint32_t>(std::stoul(a));
    const uint32_t minor = static_cast<uint32_t>(std::stoul(b));
    const uint32_t patch = static_cast<uint32_t>(std::stoul(c));
    major_ = major;
    minor_ = minor;
    patch_ = patch;
    utility::log(2, "Marketing Ver = %u.%u.%u", major_, minor_, patch_);
  } catch (const std::exception&) {
    utility::log(0, "Marketing Ver parsing error: %s", text.c_str());
  }
}

uint32_t getDriverGeneration() { return kDriverGeneration; }
uint32_t getSoftwareVersionMajor() { return kSoftwareMajor; }
uint32_t getSoftwareVersionMinor() { return kSoftwareMinor; }
uint32_t getSoftwareVersionPatch() { return kSoftwarePatch; }
const char* getSoftwareVersionSuffix() { return kSoftwareSuffix; }
const char* getBuildDate() { return kBuildDate; }

// The object is built on the first call, so it is usable even during another unit's static
// initialisation.
SemanticVersion& getMarketingVersion() {
  static SemanticVersion version;
  return version;
}
uint32_t getMarketingVersionMajor() { return getMarketingVersion().getMajor(); }
uint32_t getMarketingVersionMinor() { return getMarketingVersion().getMinor(); }
uint32_t getMarketingVersionPatch() { return getMarketingVersion().getPatch(); }
void setMarketingVersion(const std::string& text) { getMarketingVersion().parse(text); }

std::string getVersionText() {
  // The fourth number is a literal 0; a marketing version of 5.12.3 prints as 5.12.3.0.
  return "VkControl " + std::to_string(getMarketingVersionMajor()) + "." +
         std::to_string(getMarketingVersionMinor()) + "." + std::to_string(getMarketingVersionPatch()) +
         ".0 (" + kBuildDate + ")";
}

std::string getComponentVersionText() {
  return "VkControl " + std::to_string(kSoftwareMajor) + "." + std::to_string(kSoftwareMinor) + "." +
         std::to_string(kSoftwarePatch) + " [" + kSoftwareSuffix + "] H" + std::to_string(kDriverGeneration) +
         " (" + kBuildDate + ")";
}

std::string getDriverGenerationText() { return "Driver generation: " + std::to_string(kDriverGeneration); }
