#pragma once
// The base light builtins: the light's mode (0 off, 1 solid colour, 2 IEC)
// and its solid colour, a 32-bit colour word of four bytes (byte 0 the
// lowest) handed to the device with a second word of 0. set_baselight_solid
// takes r, g, b (each 0-255, checked when popped) as bytes 0-2 and switches
// to the solid mode; set_baselight_color takes y, r, g, b (each cut to its
// low 8 bits) as bytes 0-3 and leaves the mode alone. Any mode but 1 and 2
// makes the device forget the solid colour.

#include <cstdint>

#include "vkcontrol/builtin/IoBuiltinSupport.h"

namespace builtin {

class set_baselight_mode : public io::io_fun {
 public:
  static constexpr std::int32_t ID = builtinId("set_baselight_mode");
  set_baselight_mode();
  void popArguments(runtime::ValueStack& stack) override;

 protected:
  void start() override;

 private:
  std::int32_t mode_ = 0;
};

class set_baselight_off : public io::io_fun {
 public:
  static constexpr std::int32_t ID = builtinId("set_baselight_off");
  set_baselight_off();

 protected:
  void start() override;
};

class set_baselight_iec : public io::io_fun {
 public:
  static constexpr std::int32_t ID = builtinId("set_baselight_iec");
  set_baselight_iec();

 protected:
  void start() override;
};

class set_baselight_solid : public io::io_fun {
 public:
  static constexpr std::int32_t ID = builtinId("set_baselight_solid");
  set_baselight_solid();
  void popArguments(runtime::ValueStack& stack) override;

 protected:
  void start() override;

 private:
  std::uint32_t colour_ = 0;
};

class set_baselight_color : public io::io_fun {
 public:
  static constexpr std::int32_t ID = builtinId("set_baselight_color");
  set_baselight_color();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;

 protected:
  void start() override;

 private:
  std::uint32_t colour_ = 0;
};

}  // namespace builtin
