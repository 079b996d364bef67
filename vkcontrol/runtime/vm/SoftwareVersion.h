#pragma once
// The software version and build date that the diagnostics file names.

#include <cstdint>

namespace runtime {

inline std::uint32_t getSoftwareVersionMajor() { return 1; }
inline std::uint32_t getSoftwareVersionMinor() { return 0; }
inline std::uint32_t getSoftwareVersionPatch() { return 0; }
// Empty in this build.
inline const char* getSoftwareVersionSuffix() { return ""; }
inline const char* getBuildDate() { return __DATE__ " " __TIME__; }

}  // namespace runtime
