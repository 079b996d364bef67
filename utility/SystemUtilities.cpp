#include "utility/SystemUtilities.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "utility/Log.h"

namespace utility {

namespace {
bool statMode(const std::string& path, mode_t& mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  mode = st.st_mode;
  return true;
}

std::size_t lastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

// True when one of the '/'-separated components of name is "..".
bool hasParentComponent(const std::string& name) {
  std::size_t begin = 0;
  while (begin <= name.size()) {
    std::size_t end = name.find_first_of("/\\", begin);
    if (end == std::string::npos) end = name.size();
    if (name.compare(begin, end - begin, "..") == 0 && end - begin == 2) return true;
    begin = end + 1;
  }
  return false;
}
}  // namespace

std::string getEnvOrDefault(const std::string& name, const std::string& def) {
  const char* value = std::getenv(name.c_str());
  return value != nullptr ? std::string(value) : def;
}

bool isDirectory(const std::string& path) {
  mode_t mode = 0;
  return statMode(path, mode) && S_ISDIR(mode);
}

bool isCharacterDevice(const std::string& path) {
  mode_t mode = 0;
  return statMode(path, mode) && S_ISCHR(mode);
}

bool isRegularFile(const std::string& path) {
  mode_t mode = 0;
  return statMode(path, mode) && S_ISREG(mode);
}

std::string readFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw std::runtime_error("Error opening file: " + path);
  std::string content;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) content.append(buffer, n);
  std::fclose(file);
  return content;
}

std::string readFileBesideExecutable(const std::string& name) {
  const std::string executable = getExecutablePath();
  const std::size_t separator = lastSeparator(executable);
  std::string path = separator == std::string::npos ? std::string() : executable.substr(0, separator);
  if (name.empty() || name[0] != '/') path += "/";
  path += name;
  if (hasParentComponent(name)) throw std::runtime_error("Error opening file: " + path);
  return readFile(path);
}

std::vector<std::string> listDirectory(const std::string& path) {
  if (!isDirectory(path)) throw std::runtime_error("Path does not exist: " + path);
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) throw std::runtime_error("Error opening directory: " + path);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
  ::closedir(dir);
  return names;
}

std::string getExecutablePath() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer));
  if (n < 0) return std::string();
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::string getExecutableDirectory() {
  const std::string executable = getExecutablePath();
  const std::size_t separator = lastSeparator(executable);
  return separator == std::string::npos ? std::string() : executable.substr(0, separator + 1);
}

std::string getParentDirectory(const std::string& path) {
  if (path.empty()) return std::string();
  const std::string rest = path.substr(0, path.size() - 1);
  const std::size_t separator = lastSeparator(rest);
  return separator == std::string::npos ? std::string() : rest.substr(0, separator + 1);
}

bool hasParentDirectory(const std::string& path) { return !getParentDirectory(path).empty(); }

std::string findFileUpwards(const std::string& folder, const std::string& name) {
  if (hasParentComponent(name)) throw std::runtime_error("File '" + name + "' not found!");
  std::string current = folder;
  for (;;) {
    const std::string candidate = current + name;
    if (isRegularFile(candidate)) return candidate;
    current = getParentDirectory(current);
    if (current.empty()) throw std::runtime_error("File '" + name + "' not found!");
  }
}

bool isPreemptRtKernelVersion(const std::string& version) {
  std::string lower(version);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("preempt rt") != std::string::npos || lower.find("preempt_rt") != std::string::npos;
}

bool isPreemptRtKernel() {
  utsname name{};
  if (::uname(&name) != 0) return false;
  return isPreemptRtKernelVersion(name.version);
}

}  // namespace utility

int64_t ConvertTimestampFromStringToUnix(const std::string& timestamp) {
  std::tm broken{};
  broken.tm_year = 1970 - 1900;
  if (::strptime(timestamp.c_str(), "%Y-%m-%d_%H:%M:%S", &broken) == nullptr) {
    utility::log(utility::LOG_ERROR, "%s, Failed to parse timestamp from string", "ConvertTimestampFromStringToUnix");
    return -1;
  }
  const time_t seconds = ::timegm(&broken);
  if (seconds == static_cast<time_t>(-1))
    utility::log(utility::LOG_ERROR, "%s, Failed to convert timestamp to unix", "ConvertTimestampFromStringToUnix");
  return static_cast<int64_t>(seconds);
}

std::string ConvertTimestampFromUnixToString(time_t seconds) {
  std::tm broken{};
  char buffer[20] = {};
  std::size_t n = 0;
  if (::gmtime_r(&seconds, &broken) != nullptr) n = std::strftime(buffer, sizeof(buffer), "%Y-%m-%d_%H:%M:%S", &broken);
  if (n == 0) {
    utility::log(utility::LOG_ERROR, "%s, Failed to parse timestamp from unix", "ConvertTimestampFromUnixToString");
    return std::string();
  }
  return std::string(buffer, n);
}
