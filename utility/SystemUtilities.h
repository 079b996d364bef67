#pragma once
// Small operating-system services: environment lookups with defaults, file
// and folder tests, whole-file reads, the executable's location, upward file
// search, the real-time kernel check and timestamp conversions.
//
// The file-name arguments of readFileBesideExecutable() and findFileUpwards()
// are meant for names fixed in the program; a name with a ".." component is
// refused so that it cannot leave the folders searched.

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace utility {

// The variable's value when it is set (an empty value counts), else def.
std::string getEnvOrDefault(const std::string& name, const std::string& def);

// Type tests on the path itself (links followed); false when it cannot be examined.
bool isDirectory(const std::string& path);
bool isCharacterDevice(const std::string& path);
bool isRegularFile(const std::string& path);

// The whole file, bytes as they are. Throws std::runtime_error
// "Error opening file: <path>".
std::string readFile(const std::string& path);
inline std::string readFileToString(const std::string& path) { return readFile(path); }
// readFile of name taken relative to the executable's folder.
std::string readFileBesideExecutable(const std::string& name);
// Every entry name, "." and ".." included, in the system's order.
std::vector<std::string> listDirectory(const std::string& path);

// Absolute path of the running executable, or "" when unknown.
std::string getExecutablePath();
// The executable's folder with its trailing separator, or "".
std::string getExecutableDirectory();
// The folder above path with its trailing separator, or "".
std::string getParentDirectory(const std::string& path);
bool hasParentDirectory(const std::string& path);
// The first regular file called name in folder (which ends in a separator)
// or a folder above it. Throws std::runtime_error "File '<name>' not found!".
std::string findFileUpwards(const std::string& folder, const std::string& name);

// True when the running kernel is a real-time (PREEMPT RT) kernel.
bool isPreemptRtKernel();
// The same test on a kernel version text ("PREEMPT RT" or "PREEMPT_RT", any case).
bool isPreemptRtKernelVersion(const std::string& version);

}  // namespace utility

// "%Y-%m-%d_%H:%M:%S" (UTC) to seconds since 1970, or -1.
int64_t ConvertTimestampFromStringToUnix(const std::string& timestamp);
// Seconds since 1970 to "%Y-%m-%d_%H:%M:%S" (UTC); "" when it cannot be formatted.
std::string ConvertTimestampFromUnixToString(time_t seconds);

namespace utility {
using ::ConvertTimestampFromStringToUnix;
using ::ConvertTimestampFromUnixToString;
}  // namespace utility
