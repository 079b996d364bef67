#include "vkcontrol/startup/Version.h"

#include <regex>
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

void SemanticVersion::parse(const std::string& text) {
  static const std::regex pattern("([0-9]{1,2})\\.([0-9]{1,2})\\.([0-9]{1,2})", std::regex::ECMAScript);
  std::smatch m;
  if (!std::regex_search(text, m, pattern)) return;
  try {
    const uint32_t major = static_cast<uint32_t>(std::stoul(m[1].str()));
    const uint32_t minor = static_cast<uint32_t>(std::stoul(m[2].str()));
    const uint32_t patch = static_cast<uint32_t>(std::stoul(m[3].str()));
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

SemanticVersion& getMarketingVersion() {
  static SemanticVersion version;
  return version;
}
uint32_t getMarketingVersionMajor() { return getMarketingVersion().getMajor(); }
uint32_t getMarketingVersionMinor() { return getMarketingVersion().getMinor(); }
uint32_t getMarketingVersionPatch() { return getMarketingVersion().getPatch(); }
void setMarketingVersion(const std::string& text) { getMarketingVersion().parse(text); }

std::string getVersionText() {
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
