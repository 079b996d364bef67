#include "vkcontrol/configuration/ConfigWriter.h"

#include <fstream>

#include "utility/Log.h"
#include "vkcontrol/configuration/ConfigReader.h"
#include "vkcontrol/configuration/FileReplace.h"

namespace {

// Unlike ConfigReader::trim, a carriage return is kept.
void trimKeepCr(std::string& text) {
  const char* blanks = " \t\n";
  const std::size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string::npos) {
    text.clear();
    return;
  }
  const std::size_t end = text.find_last_not_of(blanks);
  text = text.substr(begin, end - begin + 1);
}

}  // namespace

ConfigWriter::ConfigWriter(const std::string& name) : filename(name) {
  std::ifstream file(filename);
  if (!file.is_open()) return;
  std::string line;
  while (std::getline(file, line)) {
    // A UTF-8 byte-order mark is dropped, as the reader skips it: kept, it
    // would hide the first line from findLine, and a line added above it
    // would leave it inside the file, where the reader refuses it.
    if (lines.empty()) ConfigReader::stripByteOrderMark(line);
    trimKeepCr(line);
    lines.push_back(line);
  }
}

ConfigWriter::~ConfigWriter() {
  if (!written_ || lines != linesWritten_) writefile();
}

std::optional<std::size_t> ConfigWriter::findLine(const std::string& key) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string& line = lines[i];
    trimKeepCr(line);
    if (line == key) return i;
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) {
      std::string name = line.substr(0, equals);
      trimKeepCr(name);
      if (name == key) return i;
    }
  }
  return std::nullopt;
}

std::size_t ConfigWriter::addLine(const std::string& key, bool atEnd) {
  const std::string line = key + " = []";
  if (atEnd) {
    lines.push_back(line);
    return lines.size() - 1;
  }
  lines.insert(lines.begin(), line);
  return 0;
}

void ConfigWriter::setLine(const std::string& key, const std::string& text, bool atEnd) {
  const std::optional<std::size_t> found = findLine(key);
  const std::size_t index = found ? *found : addLine(key, atEnd);
  lines[index] = text;
}

namespace {

bool isSectionHeader(const std::string& line) { return !line.empty() && line.front() == '['; }

// A line kept from a file with CR LF line ends holds its carriage return:
// the line's text is compared without it, and a text that replaces the
// line, or follows it, gets the same line end.
bool endsWithCr(const std::string& line) { return !line.empty() && line.back() == '\r'; }

std::string withoutCr(const std::string& line) { return endsWithCr(line) ? line.substr(0, line.size() - 1) : line; }

std::string withLineEndOf(const std::string& text, const std::string& line) {
  return endsWithCr(line) && !endsWithCr(text) ? text + '\r' : text;
}

// The key of a line: its text before the first '=', trimmed; empty without
// one.
std::string keyOf(const std::string& line) {
  const std::size_t equals = line.find('=');
  if (equals == std::string::npos) return std::string();
  std::string name = line.substr(0, equals);
  trimKeepCr(name);
  return name;
}

}  // namespace

std::optional<std::size_t> ConfigWriter::findLineInSection(const std::string& section, const std::string& key) {
  std::optional<std::size_t> header;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    trimKeepCr(lines[i]);
    if (!header) {
      if (withoutCr(lines[i]) == section) header = i;
      continue;
    }
    if (isSectionHeader(lines[i])) break;
    if (keyOf(lines[i]) == key) return i;
  }
  return std::nullopt;
}

void ConfigWriter::setLineInSection(const std::string& section, const std::string& key, const std::string& text) {
  if (const std::optional<std::size_t> found = findLineInSection(section, key)) {
    replaceLine(*found, text);
    return;
  }
  std::optional<std::size_t> header;
  for (std::size_t i = 0; i < lines.size() && !header; ++i) {
    trimKeepCr(lines[i]);
    if (withoutCr(lines[i]) == section) header = i;
  }
  if (!header) {
    lines.insert(lines.begin(), lines.empty() ? section : withLineEndOf(section, lines.front()));
    header = 0;
  }
  std::size_t last = *header;
  for (std::size_t i = *header + 1; i < lines.size() && !isSectionHeader(lines[i]); ++i) {
    if (!withoutCr(lines[i]).empty()) last = i;
  }
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last + 1), withLineEndOf(text, lines[last]));
}

void ConfigWriter::replaceLine(std::size_t index, const std::string& text) {
  if (index >= lines.size()) return;
  lines[index] = withLineEndOf(text, lines[index]);
}

bool ConfigWriter::writefile() {
  written_ = true;
  linesWritten_ = lines;
  std::string content;
  for (const std::string& line : lines) {
    content += line;
    content += '\n';
  }
  if (!configuration::replaceFileContent(filename, content)) {
    utility::log(0, "ConfigWriter::%s: Cannot open file (%s) for writing.\n", "writefile",
                 filename.c_str());
    return false;
  }
  return true;
}
