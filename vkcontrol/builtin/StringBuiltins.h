#pragma once
// The string builtins: one character (str_at), concatenation of printed
// forms (str_cat), emptiness and length (str_empty, str_len), search
// (str_find) and substrings (str_sub). Positions and lengths count bytes of
// the stored text from 0. String results are variable strings.

#include <cstdint>
#include <string>

#include "vkcontrol/builtin/BuiltinBases.h"
#include "vkcontrol/runtime/vm/StringValue.h"

namespace builtin {

// A builtin whose result is a string value built in its own storage.
class string_result_fun : public immediate_fun {
 public:
  void pushResult(runtime::ValueStack& stack) override;

 protected:
  using immediate_fun::immediate_fun;
  runtime::string_val result() { return runtime::string_val(resultWords_); }

 private:
  runtime::word_t resultWords_[runtime::string_val::WORDS] = {};
};

class str_at : public string_result_fun {
 public:
  static constexpr std::int32_t ID = builtinId("str_at");
  str_at() : string_result_fun(ID, 2) {}
  void popArguments(runtime::ValueStack& stack) override;
};

class str_cat : public string_result_fun {
 public:
  static constexpr std::int32_t ID = builtinId("str_cat");
  str_cat() : string_result_fun(ID, 2) {}
  void popArguments(runtime::ValueStack& stack) override;
};

class str_empty : public immediate_fun {
 public:
  static constexpr std::int32_t ID = builtinId("str_empty");
  str_empty() : immediate_fun(ID, 1) {}
  void popArguments(runtime::ValueStack& stack) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  bool result_ = false;
};

class str_len : public immediate_fun {
 public:
  static constexpr std::int32_t ID = builtinId("str_len");
  str_len() : immediate_fun(ID, 1) {}
  void popArguments(runtime::ValueStack& stack) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  std::int32_t result_ = 0;
};

// str_find(src, target, start = 0): the position of the first occurrence of
// target that begins at or after start, or -1.
class str_find : public immediate_fun {
 public:
  static constexpr std::int32_t ID = builtinId("str_find");
  str_find() : immediate_fun(ID, 2, 1) {}
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  std::int32_t start_ = 0;
  std::string source_;
  std::string target_;
};

// str_sub(src, index, count = 2147483647): at most count characters from
// index on.
class str_sub : public string_result_fun {
 public:
  static constexpr std::int32_t ID = builtinId("str_sub");
  static constexpr std::int32_t DEFAULT_COUNT = 2147483647;
  str_sub() : string_result_fun(ID, 2, 1) {}
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  std::int32_t index_ = 0;
  std::int32_t count_ = 0;
  std::string source_;
};

}  // namespace builtin
