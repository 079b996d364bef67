// Text utilities of the configuration reader. Kept in their own library
// (configreader_text) without further dependencies, so that programs that
// only need them (the calibration back end) link nothing else of the
// configuration.
#include "vkcontrol/configuration/ConfigReader.h"

namespace {
bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isQuote(char c) { return c == '"' || c == '\''; }
}  // namespace

void ConfigReader::stripByteOrderMark(std::string& text) {
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
}

void ConfigReader::trim(std::string& text) {
  std::size_t end = text.size();
  while (end > 0 && isTrimmed(text[end - 1])) --end;
  std::size_t begin = 0;
  while (begin < end && isTrimmed(text[begin])) ++begin;
  text = text.substr(begin, end - begin);
}

void ConfigReader::split(const std::string& text, std::vector<std::string>& out,
                         const std::string& delimiters) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t begin = text.find_first_not_of(delimiters, pos);
    if (begin == std::string::npos) break;
    std::size_t end = text.find_first_of(delimiters, begin);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(begin, end - begin));
    pos = end;
  }
}

std::vector<std::string> ConfigReader::split(const std::string& text,
                                             const std::string& delimiters) {
  std::vector<std::string> out;
  split(text, out, delimiters);
  return out;
}

void ConfigReader::stripQuotes(std::string& text) {
  if (!text.empty() && isQuote(text.front())) text.erase(0, 1);
  if (!text.empty() && isQuote(text.back())) text.pop_back();
}

bool ConfigReader::isArray(const std::string& text) {
  return text.size() >= 2 && text.front() == '[' && text.back() == ']';
}
