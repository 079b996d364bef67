#pragma once
// The message builtins that talk to the people around the robot:
//   textmsg(val, s2 = "")    a line of text to the user interfaces;
//   varmsg(name, value)      a variable's name and value text to them;
//   debugmsg(s)              a line in the controller's own log (in red);
//   popup(s, title = "Popup", warning = False, error = False,
//         blocking = False)  a pop-up on the user interfaces; a blocking
//                            one waits until the client's reply with the
//                            pop-up's request id arrives in the reply queue;
//   halt_popup(message)      stops the program with the reason the user
//                            interfaces show.
// Script texts are only ever arguments of the log formats.

#include <cstdint>
#include <string>

#include "message/RequestValueMessage.h"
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

// The script threads of a program share one popup object, so the blocking
// flag and the awaited request id live in the calling thread's local slots
// (Bool slot 1, Int slot 0), not in the object. While it waits, only the
// reply at the front of the queue is looked at: the matching one is taken,
// a foreign one older than one second (the control frequency in cycles) is
// dropped with a warning. A program that aborts while the pop-up waits
// finishes the call at once instead of waiting for a user.
class popup : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("popup");
  static constexpr std::uint32_t BLOCKING_SLOT = 1;
  static constexpr std::uint32_t REQUEST_ID_SLOT = 0;
  // Charged to the calling thread for a pop-up that does not wait.
  static constexpr std::uint32_t NON_BLOCKING_INSTRUCTIONS = 175;

  popup();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  double step(double available, bool& finished) override;
  double stepAborting(double available, bool& finished) override;
  bool allowedInRestrictedPrograms() const override { return true; }

 private:
  std::string text_;
  std::string title_;
  std::uint8_t warning_ = 0;
  std::uint8_t error_ = 0;
  message::PopupMessage message_;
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
