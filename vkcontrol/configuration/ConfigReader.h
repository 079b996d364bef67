#pragma once
// ConfigReader: the reader of the controller's INI-like configuration files
// ("vkcontrol.conf", the joint files, "calibration.conf", the joint-state
// files, "safety.conf", the force/torque compensation files, ...).
//
// File format
//   - Lines are separated by '\n'; every line is trimmed first (blanks, tabs,
//     CR, LF), so CRLF files read like LF files.
//   - Empty lines and lines starting with '#' are skipped. In any other line
//     the first '#' starts a comment (also inside quotes); the cut line is not
//     trimmed again.
//   - "[name]" starts a section (the name is trimmed). A further '[' or ']'
//     inside the brackets throws "Found brackets in mid-line", an empty name
//     throws "Empty section name". Repeating a header continues the section.
//   - Every other line is "key = value" with exactly one '='. Key and value are
//     trimmed; the value is stored as text, unchanged (quotes, brackets...).
//   - Within a section the first occurrence of a key wins. Names are
//     case-sensitive. A section exists only once it holds a key.
//   - Format errors are std::runtime_error thrown out of the constructor.
//
// Value syntax (interpreted only by the getters)
//   - A UTF-8 byte-order mark at the start of the file is skipped.
//   - Numbers: a text containing "0x" or "0X" is read from after the first
//     of them in hexadecimal (a sign before it is ignored, so "-0x10" is 16);
//     otherwise the whole text in decimal. The read is the standard formatted
//     stream extraction of the target type: "12abc" gives 12, "1e3" read as an
//     int gives 1, "-1" read as unsigned gives 4294967295. For floating-point
//     targets the base has no effect ("0x10" gives 10.0, "0x1A" gives 1.0).
//     Text targets (a word, list elements read as text) are taken as they
//     stand: "joint_0x01.conf" stays "joint_0x01.conf".
//   - Lists: "[a, b, c]"; elements are trimmed and may be quoted; empty
//     elements are skipped.
//   - Matrices: "[[1, 2], [3, 4]]"; a flat list is a matrix of one row.
//
// The success flag is true after construction unless the file failed to open;
// every getter that meets a missing (non-optional), malformed or wrongly sized
// value clears it, and so does every error builder. resetSuccess() sets it
// again, so that a caller can check one group of reads on its own.
//
// Two families of getters exist:
//   - getters with a default (getInt, getUnsigned, getFloat, getDouble,
//     get...Array with a default list): they never throw for a missing or
//     malformed value; they return the default and clear the flag (a missing
//     non-optional key also logs a default-value warning; a list of the wrong
//     size writes a warning to stderr). A list with any element that does not
//     parse is malformed as a whole: the default, not the elements before it
//     (with the wrong-size warning when their number differs from the
//     default's length).
//   - getDoubleMatrix: a missing key gives an empty matrix (and, unless
//     optional, the default-value warning and a cleared flag); a malformed
//     matrix throws the std::runtime_error of makeMatrixError.
//   - strict getters (requireDouble, getUnsigned(s,k), getUnsignedShort,
//     getFloat(s,k), getBool, getFloatArray, getIntArray(s,k,count),
//     getFloatMatrix, getUnsignedAlternative, and the generic getArray<T>,
//     getMatrix<T>): they throw the std::runtime_error of the matching error
//     builder.
//
// A reader belongs to the function that built it; it takes no lock.

#include <cstdint>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

class ConfigReader {
 public:
  using Section = std::map<std::string, std::string>;
  using Sections = std::map<std::string, Section>;

  // Loads the file at `path`. A missing or unreadable file throws
  // "Error: Cannot open configuration file '<path>'. The file is corrupt or
  // missing." when throwIfMissing is true; otherwise it logs a warning and the
  // reader stays empty with the success flag false. Format errors always throw.
  ConfigReader(const std::string& path, bool throwIfMissing);

  // Section name -> key -> value text. Indexing a missing pair inserts an
  // empty value text; use hasKey()/checkKey() first.
  Sections sections;

  bool hasSection(const std::string& section) const;
  bool hasKey(const std::string& section, const std::string& key) const;
  // True, or throws makeKeyNotFoundError(section, key).
  bool checkKey(const std::string& section, const std::string& key);

  bool succeeded() const { return success_; }
  bool isOk() const { return success_; }
  void resetSuccess() { success_ = true; }

  // --- Getters with a default -------------------------------------------------
  int32_t getInt(const std::string& section, const std::string& key, int32_t defaultValue,
                 bool optional = false);
  uint32_t getUnsigned(const std::string& section, const std::string& key, uint32_t defaultValue,
                       bool optional = false);
  float getFloat(const std::string& section, const std::string& key, float defaultValue,
                 bool optional = false);
  double getDouble(const std::string& section, const std::string& key, double defaultValue,
                   bool optional = false);

  // The same read for int32_t, uint32_t, float, double or std::string (the
  // value's first word), with the key's absence warned about.
  template <class T>
  T getValue(const std::string& section, const std::string& key, T defaultValue) {
    return getScalar(section, key, defaultValue, false);
  }

  // The default list's length is also the expected length.
  std::vector<double> getDoubleArray(const std::string& section, const std::string& key,
                                     const std::vector<double>& defaultList, bool optional = false);
  std::vector<int32_t> getIntArray(const std::string& section, const std::string& key,
                                   const std::vector<int32_t>& defaultList, bool optional = false);
  std::vector<uint32_t> getUnsignedArray(const std::string& section, const std::string& key,
                                         const std::vector<uint32_t>& defaultList,
                                         bool optional = false);
  std::vector<std::string> getStringArray(const std::string& section, const std::string& key,
                                          const std::vector<std::string>& defaultList,
                                          bool optional = false);
  // A missing key gives an empty matrix; a malformed one throws makeMatrixError.
  std::vector<std::vector<double>> getDoubleMatrix(const std::string& section,
                                                   const std::string& key, bool optional = false);

  // --- Strict getters ---------------------------------------------------------
  // checkKey, then convert; an unconvertible value throws makeMissingSettingError.
  double requireDouble(const std::string& section, const std::string& key);
  uint32_t getUnsigned(const std::string& section, const std::string& key);
  uint16_t getUnsignedShort(const std::string& section, const std::string& key);
  float getFloat(const std::string& section, const std::string& key);
  // 0 or 1 only (decimal, or hexadecimal after "0x").
  bool getBool(const std::string& section, const std::string& key);
  // Any number of elements; not a list or a bad element throws makeArrayError.
  std::vector<float> getFloatArray(const std::string& section, const std::string& key);
  // Exactly `count` elements, else makeArraySizeError(section, key, count, n).
  // Note: an empty brace default `{}` selects this overload; pass
  // std::vector<int32_t>{} for an empty default list.
  std::vector<int32_t> getIntArray(const std::string& section, const std::string& key,
                                   uint32_t count);
  // Rows must all have the length of the first row (makeMatrixRowError).
  std::vector<std::vector<float>> getFloatMatrix(const std::string& section,
                                                 const std::string& key);
  // Reads the primary pair, else the alternative pair, as an unsigned integer.
  uint32_t getUnsignedAlternative(const std::string& primarySection, const std::string& primaryKey,
                                  const std::string& alternativeSection,
                                  const std::string& alternativeKey);

  // Generic list and matrix reads (a required count of 0 accepts any count).
  template <class T>
  std::vector<T> getArray(const std::string& section, const std::string& key,
                          uint32_t requiredCount);
  template <class T>
  std::vector<std::vector<T>> getMatrix(const std::string& section, const std::string& key,
                                        uint32_t requiredRows, uint32_t requiredColumns);

  // --- Error builders: return (do not throw) and clear the success flag ------
  std::runtime_error makeArrayError(const std::string& section, const std::string& key);
  std::runtime_error makeMissingSettingError(const std::string& section, const std::string& key);
  std::runtime_error makeMatrixError(const std::string& section, const std::string& key);
  std::runtime_error makeKeyNotFoundError(const std::string& section, const std::string& key);
  std::runtime_error makeArraySizeError(const std::string& section, const std::string& key,
                                        uint32_t expected, uint32_t actual);
  std::runtime_error makeMatrixSizeError(const std::string& section, const std::string& key,
                                         uint32_t expectedRows, uint32_t actualRows,
                                         uint32_t expectedColumns, uint32_t actualColumns);
  std::runtime_error makeMatrixRowSizeError(const std::string& section, const std::string& key,
                                            uint32_t row, uint32_t expectedColumns,
                                            uint32_t actualColumns);
  // Same text as makeMatrixRowSizeError.
  std::runtime_error makeMatrixRowError(const std::string& section, const std::string& key,
                                        uint32_t row, uint32_t expectedColumns,
                                        uint32_t actualColumns) {
    return makeMatrixRowSizeError(section, key, row, expectedColumns, actualColumns);
  }
  std::runtime_error makeAlternativeFieldError(const std::string& primarySection,
                                               const std::string& primaryKey,
                                               const std::string& alternativeSection,
                                               const std::string& alternativeKey);
  std::runtime_error makeAlternativeSectionError(const std::string& primarySection,
                                                 const std::string& alternativeSection);

  // Logs (warning) 'Configuration property "key" not found in section
  // "section"; setting to default value: "valueText"'.
  static void warnDefaultValue(const std::string& section, const std::string& key,
                               const std::string& valueText);

  // --- Text utilities (stateless; library configreader_text, text/ConfigText.cpp) -
  // Removes blanks, tabs, LF and CR at both ends, in place.
  static void trim(std::string& text);
  // Removes a UTF-8 byte-order mark at the start of text (as some editors
  // write at the start of a file), in place.
  static void stripByteOrderMark(std::string& text);
  // Appends every maximal run of non-delimiter characters to `out`.
  static void split(const std::string& text, std::vector<std::string>& out,
                    const std::string& delimiters);
  static std::vector<std::string> split(const std::string& text, const std::string& delimiters);
  // Removes a leading, then a trailing single or double quote, in place.
  static void stripQuotes(std::string& text);
  // First character '[' and last character ']' (a lone '[' is not a list).
  static bool isArray(const std::string& text);

  // --- Conversions (see the file comment) --------------------------------------
  static bool parseInt(int32_t& out, const std::string& text);
  static bool parseUnsigned(uint32_t& out, const std::string& text);
  static bool parseDouble(double& out, const std::string& text);
  static bool parseFloat(float& out, const std::string& text);
  // 0 gives false, 1 gives true; anything else fails.
  static bool parseBool(bool& out, const std::string& text);
  // Appends the elements of a list of integers; false for a non-list or a bad
  // element (the elements before it stay appended).
  static bool parseIntList(std::vector<int32_t>& out, const std::string& text);
  // The position of the first "0x" or "0X" in text, or npos.
  static std::size_t findHexPrefix(const std::string& text);
  // One value of type T (integers, floating point, or the first word of text).
  template <class T>
  static bool parseValue(const std::string& text, T& out);
  // A list of rows; false for a non-list or a bad element.
  template <class T>
  static bool parseMatrix(const std::string& text, std::vector<std::vector<T>>& rows);

 private:
  void load(const std::string& path, bool throwIfMissing);
  template <class T>
  T getScalar(const std::string& section, const std::string& key, T defaultValue, bool optional);
  template <class T>
  std::vector<T> getList(const std::string& section, const std::string& key,
                         const std::vector<T>& defaultList, bool optional);
  template <class T>
  static std::string listText(const std::vector<T>& values);
  // The comma-separated elements of text (trimmed, quotes stripped, empty
  // ones skipped), appended to out; false at the first bad element, the
  // elements before it staying appended.
  template <class T>
  static bool parseElements(const std::string& text, std::vector<T>& out);
  // parseElements of what lies between the brackets of a list; false for a
  // text that is not a list.
  template <class T>
  static bool parseList(const std::string& text, std::vector<T>& out);

  bool success_ = true;
};

// ---------------------------------------------------------------------------
// Template definitions.

inline std::size_t ConfigReader::findHexPrefix(const std::string& text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) return i;
  }
  return std::string::npos;
}

template <class T>
bool ConfigReader::parseValue(const std::string& text, T& out) {
  // The hexadecimal rule is for numbers only: a text value keeps its "0x".
  std::size_t hex = std::string::npos;
  if constexpr (std::is_arithmetic_v<T>) hex = findHexPrefix(text);
  std::istringstream in(hex == std::string::npos ? text : text.substr(hex + 2));
  if (hex != std::string::npos) in >> std::hex;
  T value{};
  in >> value;
  if (in.fail()) return false;
  out = value;
  return true;
}

template <class T>
bool ConfigReader::parseMatrix(const std::string& text, std::vector<std::vector<T>>& rows) {
  if (!isArray(text)) return false;
  std::string inner = text.substr(1, text.size() - 2);
  trim(inner);
  std::vector<std::string> rowTexts;
  split(inner, rowTexts, "[");
  for (std::string& rowText : rowTexts) {
    trim(rowText);
    if (!rowText.empty() && rowText.back() == ',') rowText.pop_back();
    if (!rowText.empty() && rowText.back() == ']') rowText.pop_back();
    rows.emplace_back();
    if (!parseElements(rowText, rows.back())) return false;
  }
  return true;
}

template <class T>
bool ConfigReader::parseElements(const std::string& text, std::vector<T>& out) {
  std::vector<std::string> pieces;
  split(text, pieces, ",");
  for (std::string& piece : pieces) {
    trim(piece);
    stripQuotes(piece);
    T element{};
    if (parseValue(piece, element)) {
      out.push_back(element);
    } else if (!piece.empty()) {
      return false;
    }
  }
  return true;
}

template <class T>
bool ConfigReader::parseList(const std::string& text, std::vector<T>& out) {
  return isArray(text) && parseElements(text.substr(1, text.size() - 2), out);
}

template <class T>
std::vector<T> ConfigReader::getArray(const std::string& section, const std::string& key,
                                      uint32_t requiredCount) {
  checkKey(section, key);
  std::vector<T> result;
  if (!parseList(sections[section][key], result)) throw makeArrayError(section, key);
  if (requiredCount != 0 && result.size() != requiredCount)
    throw makeArraySizeError(section, key, requiredCount, static_cast<uint32_t>(result.size()));
  return result;
}

template <class T>
std::vector<std::vector<T>> ConfigReader::getMatrix(const std::string& section,
                                                    const std::string& key, uint32_t requiredRows,
                                                    uint32_t requiredColumns) {
  checkKey(section, key);
  std::vector<std::vector<T>> rows;
  if (!parseMatrix(sections[section][key], rows)) throw makeMatrixError(section, key);
  const auto rowCount = static_cast<uint32_t>(rows.size());
  const auto columnCount = rows.empty() ? 0u : static_cast<uint32_t>(rows.front().size());
  if ((requiredRows != 0 && requiredRows != rowCount) ||
      (requiredColumns != 0 && requiredColumns != columnCount))
    throw makeMatrixSizeError(section, key, requiredRows, rowCount, requiredColumns, columnCount);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].size() != columnCount)
      throw makeMatrixRowSizeError(section, key, static_cast<uint32_t>(i), requiredColumns,
                                   static_cast<uint32_t>(rows[i].size()));
  }
  return rows;
}
