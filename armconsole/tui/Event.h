#pragma once
// Input events: a character (one UTF-8 character), a special key (its input
// bytes, no character) or a mouse event. Every event carries its input text;
// two events are equal when their input texts are.
//
// The named keys are the sequences the decoder (InputDecoder.h) normalises
// every terminal's variants to. The two wheel events have fixed input texts;
// every decoded wheel report equals one of them.

#include <string>
#include <string_view>
#include <utility>

namespace tui {

class Event {
 public:
  enum class Kind { Character, Special, Mouse };
  enum class MouseButton { WheelUp, WheelDown, Other };

  static Event Character(std::string utf8);
  static Event Character(char c);
  static Event Special(std::string bytes);
  static Event Mouse(MouseButton button, std::string bytes);

  static const Event Escape;
  static const Event F1;
  static const Event F2;
  static const Event F3;
  static const Event F4;
  static const Event ArrowUp;
  static const Event ArrowDown;
  static const Event ArrowLeft;
  static const Event ArrowRight;
  static const Event PageUp;
  static const Event PageDown;
  static const Event Home;
  static const Event End;
  static const Event WheelUp;
  static const Event WheelDown;

  const std::string& input() const { return input_; }
  Kind kind() const { return kind_; }
  bool is_character() const { return kind_ == Kind::Character; }
  bool is_mouse() const { return kind_ == Kind::Mouse; }
  // Other for an event that is not a mouse event.
  MouseButton mouse_button() const { return kind_ == Kind::Mouse ? button_ : MouseButton::Other; }
  // The character's text; empty for other events.
  std::string character() const { return is_character() ? input_ : std::string(); }

  bool operator==(const Event& other) const { return input_ == other.input_; }

 private:
  Event(Kind kind, std::string input, MouseButton button = MouseButton::Other)
      : kind_(kind), button_(button), input_(std::move(input)) {}

  Kind kind_;
  MouseButton button_;
  std::string input_;
};

}  // namespace tui
