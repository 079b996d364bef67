#pragma once
// Software, driver-generation and marketing versions of the controller, and
// the three printed version lines.

#include <cstdint>
#include <string>

class SemanticVersion {
 public:
  SemanticVersion() = default;
  SemanticVersion(uint32_t major, uint32_t minor, uint32_t patch)
      : major_(major), minor_(minor), patch_(patch) {}
  virtual ~SemanticVersion() = default;

  // Finds the first "N.N.N" (one or two digits each) anywhere in the text and
  // stores it; without a match the numbers stay as they were. Never throws.
  void parse(const std::string& text);

  uint32_t getMajor() const { return major_; }
  uint32_t getMinor() const { return minor_; }
  uint32_t getPatch() const { return patch_; }

 private:
  uint32_t major_ = 0;
  uint32_t minor_ = 0;
  uint32_t patch_ = 0;
};

uint32_t getDriverGeneration();
uint32_t getSoftwareVersionMajor();
uint32_t getSoftwareVersionMinor();
uint32_t getSoftwareVersionPatch();
const char* getSoftwareVersionSuffix();
const char* getBuildDate();

// The process-wide marketing version, 0.0.0 until set from the command line.
SemanticVersion& getMarketingVersion();
uint32_t getMarketingVersionMajor();
uint32_t getMarketingVersionMinor();
uint32_t getMarketingVersionPatch();
void setMarketingVersion(const std::string& text);

// "VkControl <marketing>.0 (<build date>)"
std::string getVersionText();
// "VkControl <software> [<suffix>] H<generation> (<build date>)"
std::string getComponentVersionText();
// "Driver generation: <generation>"
std::string getDriverGenerationText();
