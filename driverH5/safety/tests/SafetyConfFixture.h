#pragma once
// Builds "safety.conf" texts for tests from the sample file of the
// repository's configuration folder.

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace safetytest {

inline std::string sampleText() {
  std::string path = __FILE__;
  path = path.substr(0, path.rfind("/driverH5/")) + "/config/safety.conf";
  std::ifstream in(path);
  if (!in) throw std::runtime_error("sample safety.conf missing: " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces the value of `key` in `section`; an empty value text removes the
// line. Throws when the key is not there.
inline std::string setKey(std::string text, const std::string& section, const std::string& key,
                          const std::string& value, bool remove = false) {
  const std::size_t s = text.find("[" + section + "]");
  if (s == std::string::npos) throw std::runtime_error("no section " + section);
  const std::size_t end = text.find("\n[", s + 1);
  std::size_t k = text.find("\n" + key + " =", s);
  if (k == std::string::npos || (end != std::string::npos && k > end))
    throw std::runtime_error("no key " + key);
  ++k;
  const std::size_t eol = text.find('\n', k);
  text.replace(k, eol - k + (remove ? 1 : 0), remove ? "" : key + " = " + value);
  return text;
}

inline std::string removeKey(const std::string& text, const std::string& section,
                             const std::string& key) {
  return setKey(text, section, key, "", true);
}

inline std::string withVersion(int major, int minor) {
  std::string t = setKey(sampleText(), "Checksum", "majorVersion", std::to_string(major));
  return setKey(t, "Checksum", "minorVersion", std::to_string(minor));
}

}  // namespace safetytest
