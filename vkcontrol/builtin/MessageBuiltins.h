#pragma once
// The message builtins that talk to the people around the robot:
//   textmsg(val, s2 = "")    a line of text to the user interfaces;
//   varmsg(name, value)      a variable's name and value text to them;
//   debugmsg(s)              a line in the controller's own log (in red);
//   halt_popup(message)      stops the program with the reason the user
//                            interfaces show.
// Script texts are only ever arguments of the log formats. The pop-up with
// its reply wait is not part of this family yet.

#include <cstdint>
#include <string>

#include "message/TextMessage.h"
#include "message/VarMessage.h"
#include "vkcontrol/builtin/BuiltinBases.h"

namespace builtin {

class textmsg : public immediate_fun {
 public:
  static constexpr std::int32_t ID = builtinId("textmsg");
  textmsg() : immediate_fun(ID, 1, 1, {"val", "s2"}) {}
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  std::string text_;
  message::TextMessage message_;
};

class varmsg : public immediate_fun {
 public:
  static constexpr std::int32_t ID = builtinId("varmsg");
  varmsg() : immediate_fun(ID, 2, 0, {"name", "value"}) {}
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  std::string name_;
  std::string value_;
  message::VarMessage message_;
};

class debugmsg : public immediate_fun {
 public:
  static constexpr std::int32_t ID = builtinId("debugmsg");
  debugmsg() : immediate_fun(ID, 1) {}
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  std::string text_;
};

class halt_popup : public immediate_fun {
 public:
  static constexpr std::int32_t ID = builtinId("halt_popup");
  halt_popup() : immediate_fun(ID, 1, 0, {"message"}) {}
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  std::string text_;
};

}  // namespace builtin
