#pragma once
// Argument vectors for the command-line fuzz targets: the input's words,
// separated by zero bytes, after a program name. Each word is its own
// allocation, so a parser that kept a pointer into a previous call's words is
// caught by AddressSanitizer.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace fuzz {

class ArgvWords {
 public:
  ArgvWords(const char* program, const uint8_t* data, size_t size, size_t maxWords = 64) {
    std::vector<std::string> words = {program};
    std::string current;
    for (size_t i = 0; i < size && words.size() < maxWords; ++i) {
      if (data[i] == 0) {
        words.push_back(current);
        current.clear();
      } else {
        current += static_cast<char>(data[i]);
      }
    }
    if (!current.empty() && words.size() < maxWords) words.push_back(current);
    for (const std::string& w : words) {
      texts_.emplace_back(new char[w.size() + 1]);
      std::memcpy(texts_.back().get(), w.c_str(), w.size() + 1);
      argv_.push_back(texts_.back().get());
    }
    argv_.push_back(nullptr);
  }

  int argc() const { return static_cast<int>(argv_.size() - 1); }
  char** argv() { return argv_.data(); }
  std::string word(int i) const { return argv_[static_cast<size_t>(i)]; }
  // One of the words after the program name is `text`.
  bool isWord(const std::string& text) const {
    for (int i = 1; i < argc(); ++i)
      if (word(i) == text) return true;
    return false;
  }

 private:
  std::vector<std::unique_ptr<char[]>> texts_;
  std::vector<char*> argv_;
};

}  // namespace fuzz
