/*
 * Reads an INI-like file once, from the constructor, into a nested map of section, key and raw
 * text, and converts a value only when a getter asks for it. A line that breaks the file format
 * therefore stops construction, while a malformed number goes unnoticed until its key is read.
 * Getters with a default meet in getScalar and getList, which fall back and clear the shared
 * success flag; strict getters call checkKey or hasKey first, convert, and throw what an error
 * builder returns. The presence check has to come before the map is indexed, because indexing an
 * absent pair would insert it.
 */
#include "vkcontrol/configuration/ConfigReader.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>

#include "utility/Log.h"

namespace {

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

// Standard stream formatting of a default value (six significant digits for
// floating point; a float is widened to double first).
template <class T>
std::string streamText(const T& value) {
  // A fresh stream has precision 6, so the text can be rounder than the value it stands for: a
  // default of 1234567.0 is shown as 1.23457e+06. The text is used only in messages; the getters
  // return the exact default.
  std::ostringstream out;
  if constexpr (std::is_same_v<T, float>) {
    out << static_cast<double>(value);
  } else {
    out << value;
  }
  return out.str();
}

}  // namespace

ConfigReader::ConfigReader(const std::string& path, bool throwIfMissing) {
  load(path, throwIfMissing);
}

// Works in a single pass in which only the current section name is carried from line to line. Each
// line is trimmed, has its comment cut, and is then taken either as a header or as a key-value
// pair; the order of these steps decides what counts as which.
void ConfigReader::load(const std::string& path, bool throwIfMissing) {
  sections.clear();
  success_ = true;

  // With an error code, is_directory reports false instead of throwing when the path cannot be
  // examined. The open is then tried anyway, and is_open decides for all cases, including the
  // directory whose open was skipped.
  std::error_code ec;
  std::ifstream file;
  // A directory opens like an empty file on Linux; it is as unreadable as a
  // missing file.
  if (!std::filesystem::is_directory(path, ec)) file.open(path);
  if (!file.is_open()) {
    success_ = false;
    if (throwIfMissing) {
      throw std::runtime_error("Error: Cannot open configuration file '" + path +
                               "'. The file is corrupt or missing.");
    }
    // From here on the map is empty, so hasKey is false for all keys and the getters with a
    // default hand out their defaults.
    utility::log(1, "Configuration file '%s' was not found. Default values will be applied.",
                 path.c_str());
    return;
  }

  // Empty means that no header has been seen yet. That reading holds because a header with an
  // empty name is refused below.
  std::string current;
  std::string line;
  bool first = true;
  while (std::getline(file, line)) {
    // This must come before the trim and the header test: trim removes only blanks, tabs and line
    // ends, so a mark in front of "[arm]" would keep the line from starting with '['.
    if (first) stripByteOrderMark(line);
    first = false;
    trim(line);
    // The emptiness test guards front(), which is undefined on an empty string. Since a line
    // starting with '#' is skipped here, the cut below leaves at least one character, and front()
    // and back() stay valid after it.
    if (line.empty() || line.front() == '#') continue;
    // Cutting before the '=' checks means that an '=' inside a comment does not count. "speed = 5
    // # x=1" becomes "speed = 5 ", and the blank left at the end goes when the value is trimmed.
    const std::size_t comment = line.find('#');
    if (comment != std::string::npos) line.erase(comment);

    // One character cannot be both brackets, so the line has at least two here and size() - 2
    // below cannot wrap around.
    if (line.front() == '[' && line.back() == ']') {
      // The search starts after the opening bracket, so the first hit must be the closing one at
      // the end. "[arm]" gives 4, which is size 5 minus 1; "[a]b]" gives 2 and is refused.
      const std::size_t bracket = line.find_first_of("[]", 1);
      if (bracket != line.size() - 1) throw std::runtime_error("Found brackets in mid-line");
      std::string name = line.substr(1, line.size() - 2);
      trim(name);
      if (name.empty()) throw std::runtime_error("Empty section name");
      // Only the name is remembered; the map entry is created with the first pair stored below. A
      // header without keys thus leaves no section, and a repeated header adds to the existing
      // one.
      current = name;
      continue;
    }

    if (current.empty())
      throw std::runtime_error("Section unknown but key-value pair found, or empty line");

    const std::size_t equals = line.find('=');
    if (equals == std::string::npos)
      throw std::runtime_error("No \"=\" found in key=value pair in line: " + inQuotes(line));
    // The first and the last '=' must be the same one: in "a = b = c" they are at 2 and 6, so the
    // line is refused. A value can therefore not contain '='.
    if (line.rfind('=') != equals)
      throw std::runtime_error("Found more than one = in key=value pair in line: " +
                               inQuotes(line));
    std::string key = line.substr(0, equals);
    trim(key);
    if (key.empty())
      throw std::runtime_error("Key in section " + inQuotes(current) + " line " + inQuotes(line) +
                               " cannot be empty.");
    // For "key =" the start equals the line length, which substr accepts, giving an empty value.
    // The key then exists for hasKey, but reading it as a number or a word fails as malformed, not
    // as missing.
    std::string value = line.substr(equals + 1);
    trim(value);
    sections[current].emplace(key, value);  // the first occurrence wins
  }
}

// The second test matters because the map is public: indexing it with a section name alone creates
// an empty section, which still counts as absent here.
bool ConfigReader::hasSection(const std::string& section) const {
  const auto it = sections.find(section);
  return it != sections.end() && !it->second.empty();
}

// Uses find and count instead of indexing, so that asking for a key does not create it.
bool ConfigReader::hasKey(const std::string& section, const std::string& key) const {
  const auto it = sections.find(section);
  return it != sections.end() && it->second.count(key) != 0;
}

// There is no false result: the call either returns true or throws. Strict getters rely on it so
// that the indexing after it finds an existing entry.
bool ConfigReader::checkKey(const std::string& section, const std::string& key) {
  if (!hasKey(section, key)) throw makeKeyNotFoundError(section, key);
  return true;
}

// --- Conversions ---------------------------------------------------------------

bool ConfigReader::parseInt(int32_t& out, const std::string& text) {
  // parseValue assigns out only after a successful read, so on failure the caller's value is
  // unchanged. A number beyond the target type fails as well: "2147483648" does not fit int32_t.
  return parseValue(text, out);
}

bool ConfigReader::parseUnsigned(uint32_t& out, const std::string& text) {
  return parseValue(text, out);
}

bool ConfigReader::parseDouble(double& out, const std::string& text) {
  return parseValue(text, out);
}

bool ConfigReader::parseFloat(float& out, const std::string& text) {
  return parseValue(text, out);
}

// Goes through an integer, so "1" and "0x1" give true, while "2" and the word "true" fail and
// leave out untouched.
bool ConfigReader::parseBool(bool& out, const std::string& text) {
  int32_t value = 0;
  if (!parseValue(text, value) || (value != 0 && value != 1)) return false;
  out = value == 1;
  return true;
}

bool ConfigReader::parseIntList(std::vector<int32_t>& out, const std::string& text) {
  return parseList(text, out);
}

// --- Getters with a default ------------------------------------------------------

template <class T>
T ConfigReader::getScalar(const std::string& section, const std::string& key, T defaultValue,
                          bool optional) {
  // This check also keeps the indexing below from inserting an empty entry.
  if (hasKey(section, key)) {
    T value{};
    if (parseValue(sections[section][key], value)) return value;
    // A malformed value clears the flag even for an optional key, and without a log line: optional
    // excuses only the absence of the key.
    success_ = false;
    return defaultValue;
  }
  if (!optional) {
    warnDefaultValue(section, key, streamText(defaultValue));
    success_ = false;
  }
  return defaultValue;
}

// The value types getValue() is offered for.
template int32_t ConfigReader::getScalar(const std::string&, const std::string&, int32_t, bool);
// The body of getScalar is in this source file, but getValue in the header calls it from other
// translation units. These instantiations supply the code; a type that is not listed would compile
// there and then fail to link.
template uint32_t ConfigReader::getScalar(const std::string&, const std::string&, uint32_t, bool);
template float ConfigReader::getScalar(const std::string&, const std::string&, float, bool);
template double ConfigReader::getScalar(const std::string&, const std::string&, double, bool);
template std::string ConfigReader::getScalar(const std::string&, const std::string&, std::string,
                                             bool);

int32_t ConfigReader::getInt(const std::string& section, const std::string& key,
                             int32_t defaultValue, bool optional) {
  return getScalar(section, key, defaultValue, optional);
}

uint32_t ConfigReader::getUnsigned(const std::string& section, const std::string& key,
                                   uint32_t defaultValue, bool optional) {
  return getScalar(section, key, defaultValue, optional);
}

float ConfigReader::getFloat(const std::string& section, const std::string& key,
                             float defaultValue, bool optional) {
  return getScalar(section, key, defaultValue, optional);
}

double ConfigReader::getDouble(const std::string& section, const std::string& key,
                               double defaultValue, bool optional) {
  return getScalar(section, key, defaultValue, optional);
}

// For messages only. Elements are separated by blanks, not commas, so {1, 2} becomes "[ 1 2 ]" and
// an empty list "[ ]"; this is not the list syntax that parseList reads.
template <class T>
std::string ConfigReader::listText(const std::vector<T>& values) {
  std::string text = "[";
  for (const T& value : values) {
    text += ' ';
    if constexpr (std::is_same_v<T, std::string>) {
      text += value;
    } else {
      text += streamText(value);
    }
  }
  return text + " ]";
}

template <class T>
std::vector<T> ConfigReader::getList(const std::string& section, const std::string& key,
                                     const std::vector<T>& defaultList, bool optional) {
  // As with a scalar, an absent optional list leaves the flag alone, while an absent required one
  // is logged and clears it.
  if (!hasKey(section, key)) {
    if (!optional) {
      warnDefaultValue(section, key, listText(defaultList));
      success_ = false;
    }
    return defaultList;
  }
  std::vector<T> parsed;
  // Not a list, or an element that does not parse: the list as a whole is
  // unusable, even when the elements before the bad one make up its length.
  const bool wellFormed = parseList(sections[section][key], parsed);
  if (!wellFormed) success_ = false;
  // Take a default of three elements. "[1, 2, x]" stops after two, so the size warning follows;
  // "[1, 2, 3, x]" has collected three, passes this test, and is turned down only by wellFormed,
  // without the warning. An empty default accepts only a list without elements.
  if (parsed.size() == defaultList.size()) {
    if (wellFormed) return parsed;
    return defaultList;
  }
  std::cerr << "Warning! Configuration property " << inQuotes(key) << " have a wrong size of "
            << parsed.size() << " but expect a size of " << defaultList.size()
            << ", setting to default value: " << inQuotes(listText(defaultList)) << std::endl;
  success_ = false;
  return defaultList;
}

std::vector<double> ConfigReader::getDoubleArray(const std::string& section,
                                                 const std::string& key,
                                                 const std::vector<double>& defaultList,
                                                 bool optional) {
  return getList(section, key, defaultList, optional);
}

std::vector<int32_t> ConfigReader::getIntArray(const std::string& section, const std::string& key,
                                               const std::vector<int32_t>& defaultList,
                                               bool optional) {
  return getList(section, key, defaultList, optional);
}

std::vector<uint32_t> ConfigReader::getUnsignedArray(const std::string& section,
                                                     const std::string& key,
                                                     const std::vector<uint32_t>& defaultList,
                                                     bool optional) {
  return getList(section, key, defaultList, optional);
}

std::vector<std::string> ConfigReader::getStringArray(const std::string& section,
                                                      const std::string& key,
                                                      const std::vector<std::string>& defaultList,
                                                      bool optional) {
  return getList(section, key, defaultList, optional);
}

std::vector<std::vector<double>> ConfigReader::getDoubleMatrix(const std::string& section,
                                                               const std::string& key,
                                                               bool optional) {
  if (!hasKey(section, key)) {
    if (!optional) {
      warnDefaultValue(section, key, "[]");
      success_ = false;
    }
    return {};
  }
  std::vector<std::vector<double>> rows;
  // Rows may differ in length here, unlike in getFloatMatrix, so a caller that needs a rectangle
  // has to check it. "[]" is well formed and gives no rows, the same result as a missing key.
  if (!parseMatrix(sections[section][key], rows)) throw makeMatrixError(section, key);
  return rows;
}

// --- Strict getters ----------------------------------------------------------------

double ConfigReader::requireDouble(const std::string& section, const std::string& key) {
  // The two failures can be told apart by their text: an absent key throws from checkKey, a value
  // that does not convert throws the error built below.
  checkKey(section, key);
  double value = 0.0;
  if (!parseDouble(value, sections[section][key])) throw makeMissingSettingError(section, key);
  return value;
}

uint32_t ConfigReader::getUnsigned(const std::string& section, const std::string& key) {
  checkKey(section, key);
  uint32_t value = 0;
  if (!parseUnsigned(value, sections[section][key])) throw makeMissingSettingError(section, key);
  return value;
}

uint16_t ConfigReader::getUnsignedShort(const std::string& section, const std::string& key) {
  const uint32_t value = getUnsigned(section, key);
  // The value is read with 32 bits first so that the excess is still visible: 65535 passes and
  // 65536 throws. "-1" is refused too, since it arrives as 4294967295.
  if (value > std::numeric_limits<uint16_t>::max()) throw makeMissingSettingError(section, key);
  return static_cast<uint16_t>(value);
}

float ConfigReader::getFloat(const std::string& section, const std::string& key) {
  checkKey(section, key);
  float value = 0.0f;
  if (!parseFloat(value, sections[section][key])) throw makeMissingSettingError(section, key);
  return value;
}

bool ConfigReader::getBool(const std::string& section, const std::string& key) {
  checkKey(section, key);
  bool value = false;
  if (!parseBool(value, sections[section][key])) throw makeMissingSettingError(section, key);
  return value;
}

std::vector<float> ConfigReader::getFloatArray(const std::string& section,
                                               const std::string& key) {
  return getArray<float>(section, key, 0);
}

std::vector<int32_t> ConfigReader::getIntArray(const std::string& section, const std::string& key,
                                               uint32_t count) {
  // The count is compared here instead of being passed on, because getArray takes 0 as "any
  // number". With a count of 0 this method insists on an empty list, and "[1, 2]" throws with an
  // actual size of 2.
  std::vector<int32_t> values = getArray<int32_t>(section, key, 0);
  if (values.size() != count)
    throw makeArraySizeError(section, key, count, static_cast<uint32_t>(values.size()));
  return values;
}

std::vector<std::vector<float>> ConfigReader::getFloatMatrix(const std::string& section,
                                                             const std::string& key) {
  checkKey(section, key);
  std::vector<std::vector<float>> rows;
  if (!parseMatrix(sections[section][key], rows)) throw makeMatrixError(section, key);
  // Row 0 is the reference, so the comparison starts at 1. With no rows the loop does not run,
  // front() is not reached, and the empty matrix is returned.
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (rows[i].size() != rows.front().size())
      throw makeMatrixRowError(section, key, static_cast<uint32_t>(i),
                               static_cast<uint32_t>(rows.front().size()),
                               static_cast<uint32_t>(rows[i].size()));
  }
  return rows;
}

uint32_t ConfigReader::getUnsignedAlternative(const std::string& primarySection,
                                              const std::string& primaryKey,
                                              const std::string& alternativeSection,
                                              const std::string& alternativeKey) {
  // Both sections must hold at least one key, even when the primary pair alone would answer the
  // request.
  if (!hasSection(primarySection) || !hasSection(alternativeSection))
    throw makeAlternativeSectionError(primarySection, alternativeSection);
  const std::string* section = &primarySection;
  const std::string* key = &primaryKey;
  // The alternative is chosen only when the primary key is absent. A primary value that is present
  // but malformed throws below, naming the primary pair, and does not fall back.
  if (!hasKey(primarySection, primaryKey)) {
    if (!hasKey(alternativeSection, alternativeKey))
      throw makeAlternativeFieldError(primarySection, primaryKey, alternativeSection,
                                      alternativeKey);
    section = &alternativeSection;
    key = &alternativeKey;
  }
  uint32_t value = 0;
  if (!parseUnsigned(value, sections[*section][*key]))
    throw makeMissingSettingError(*section, *key);
  return value;
}

// --- Error builders ------------------------------------------------------------------

std::runtime_error ConfigReader::makeArrayError(const std::string& section,
                                                const std::string& key) {
  // Clearing the flag in the builder means that a caller which catches the exception and reads on
  // still sees a failure until resetSuccess().
  success_ = false;
  return std::runtime_error("Array for field " + inQuotes(key) + " in section " + inQuotes(section) +
                            " was not properly specified in config file.");
}

std::runtime_error ConfigReader::makeMissingSettingError(const std::string& section,
                                                         const std::string& key) {
  // Serves for a value that is present but unusable, such as text that does not convert or a
  // number too large for uint16_t.
  success_ = false;
  return std::runtime_error("Settings for " + inQuotes(key) +
                            " was not found in config file section " + inQuotes(section) + ".");
}

std::runtime_error ConfigReader::makeMatrixError(const std::string& section,
                                                 const std::string& key) {
  success_ = false;
  return std::runtime_error("Matrix for field " + inQuotes(key) + " in section " + inQuotes(section) +
                            " was not properly specified in config file.");
}

std::runtime_error ConfigReader::makeKeyNotFoundError(const std::string& section,
                                                      const std::string& key) {
  success_ = false;
  return std::runtime_error("Field " + inQuotes(key) + " section " + inQuotes(section) +
                            " was not found in config file.");
}

std::runtime_error ConfigReader::makeArraySizeError(const std::string& section,
                                                    const std::string& key, uint32_t expected,
                                                    uint32_t actual) {
  success_ = false;
  return std::runtime_error("Array for field " + inQuotes(key) + " in section " + inQuotes(section) +
                            " was not of expected size " + std::to_string(expected) +
                            " but actual size " + std::to_string(actual) + ".");
}

std::runtime_error ConfigReader::makeMatrixSizeError(const std::string& section,
                                                     const std::string& key,
                                                     uint32_t expectedRows, uint32_t actualRows,
                                                     uint32_t expectedColumns,
                                                     uint32_t actualColumns) {
  // The parameters come in pairs of expected and actual, but the text groups them by matrix: 2, 3,
  // 4, 5 reads "[2x4]" expected and "[3x5]" actual. A count that getMatrix was told to leave open
  // is shown as 0.
  success_ = false;
  return std::runtime_error("Matrix for field " + inQuotes(key) + " in section " + inQuotes(section) +
                            " was not of expected size [" + std::to_string(expectedRows) + "x" +
                            std::to_string(expectedColumns) + "] but actual size [" +
                            std::to_string(actualRows) + "x" + std::to_string(actualColumns) +
                            "].");
}

std::runtime_error ConfigReader::makeMatrixRowSizeError(const std::string& section,
                                                        const std::string& key, uint32_t row,
                                                        uint32_t expectedColumns,
                                                        uint32_t actualColumns) {
  // The row number is the zero-based index passed by the caller, so the second row is reported as
  // 1.
  success_ = false;
  return std::runtime_error("Matrix for field " + inQuotes(key) + " in section " + inQuotes(section) +
                            " had inconsistent number of columns in row" + std::to_string(row) +
                            " expected " + std::to_string(expectedColumns) + " but actual was " +
                            std::to_string(actualColumns));
}

std::runtime_error ConfigReader::makeAlternativeFieldError(const std::string& primarySection,
                                                           const std::string& primaryKey,
                                                           const std::string& alternativeSection,
                                                           const std::string& alternativeKey) {
  // Reached when both sections exist but neither holds its key.
  success_ = false;
  return std::runtime_error("Prime Field " + inQuotes(primaryKey) + " section " +
                            inQuotes(primarySection) + " andAlternative Field " +
                            inQuotes(alternativeKey) + " section " + inQuotes(alternativeSection) +
                            " were not found in config file.");
}

std::runtime_error ConfigReader::makeAlternativeSectionError(
    const std::string& primarySection, const std::string& alternativeSection) {
  // Names both sections although one missing section is enough to get here.
  success_ = false;
  return std::runtime_error("Prime Section " + inQuotes(primarySection) +
                            " and Alternative Section " + inQuotes(alternativeSection) +
                            " is missing.");
}

// Being static, it cannot touch the success flag; the getters clear that themselves after calling
// it.
void ConfigReader::warnDefaultValue(const std::string& section, const std::string& key,
                                    const std::string& valueText) {
  const std::string text = "Configuration property " + inQuotes(key) + " not found in section " +
                           inQuotes(section) + "; setting to default value: " + inQuotes(valueText);
  // The text goes in as an argument, not as the format, so a '%' in a key or a default value is
  // printed as it stands.
  utility::log(1, "%s", text.c_str());
}
