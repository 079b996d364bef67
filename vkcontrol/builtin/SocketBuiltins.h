#pragma once
// The socket builtins: named TCP client connections that programs open,
// share and release (socket_open, socket_close), the send builtins and the
// SET/GET variable protocol, and the readers that wait, cycle by cycle, for
// numbers, integers, bytes, a line or a framed text. The connections live in
// the socket registry (SocketController); these builtins pass it names,
// addresses and the calling program as the owner.
//
// State that spans cycles lives in the calling script thread's local slots,
// so one builtin object serves any number of threads waiting at once. The
// thread's numeric slots are shared by Float, Int and Bool, so the readers
// keep their time-out in float slot 33 (beside n_to_read in int slot 1).

#include <cstdint>
#include <string>

#include "vkcontrol/builtin/CommBuiltinSupport.h"

namespace builtin {

// Seconds socket_open and socket_get_var wait.
inline constexpr double SOCKET_WAIT_SECONDS = 2.0;
// The most values a list reader returns.
inline constexpr std::int32_t SOCKET_MAX_VALUES = 30;

class socket_open : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("socket_open");
  socket_open();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  double step(double available, bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;
  bool allowedInRestrictedPrograms() const override { return true; }
};

class socket_close : public comm::immediate_fun {
 public:
  static constexpr std::int32_t ID = builtinId("socket_close");
  socket_close();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void pushResult(runtime::ValueStack& stack) override;
  bool allowedInRestrictedPrograms() const override { return true; }

 protected:
  void start() override;

 private:
  std::string socketName_;
};

namespace comm {

enum class SendKind { Byte, Int, String, Line, SetVar };

// The four send builtins and socket_set_var: finish in their start.
class socket_send_fun : public immediate_fun {
 public:
  bool allowedInRestrictedPrograms() const override { return true; }
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void pushResult(runtime::ValueStack& stack) override;

 protected:
  socket_send_fun(std::int32_t id, SendKind kind);
  void start() override;

 private:
  SendKind kind_;
  std::string socketName_;
  std::string text_;
  std::string variable_;
  std::int32_t value_ = 0;
  bool sent_ = false;
};

enum class ReadKind { AsciiFloat, BinaryInteger, ByteList, Line, String };

// The five readers: pending until a receive attempt succeeds or the
// time-out passes.
class socket_read_fun : public runtime::builtin_fun {
 public:
  bool allowedInRestrictedPrograms() const override { return true; }
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  double step(double available, bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 protected:
  socket_read_fun(std::int32_t id, ReadKind kind);

 private:
  bool attempt(runtime::Thread& thread);
  const char* timeoutText() const;
  ReadKind kind_;
  std::string received_;
};

}  // namespace comm

#define VK_SOCKET_SEND_BUILTIN(NAME, KIND)                  \
  class NAME : public comm::socket_send_fun {               \
   public:                                                  \
    static constexpr std::int32_t ID = builtinId(#NAME);    \
    NAME() : socket_send_fun(ID, comm::SendKind::KIND) {}   \
  };
VK_SOCKET_SEND_BUILTIN(socket_send_byte, Byte)
VK_SOCKET_SEND_BUILTIN(socket_send_int, Int)
VK_SOCKET_SEND_BUILTIN(socket_send_string, String)
VK_SOCKET_SEND_BUILTIN(socket_send_line, Line)
VK_SOCKET_SEND_BUILTIN(socket_set_var, SetVar)
#undef VK_SOCKET_SEND_BUILTIN

class socket_get_var : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("socket_get_var");
  socket_get_var();
  bool allowedInRestrictedPrograms() const override { return true; }
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  double step(double available, bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  std::int32_t value_ = 0;
};

#define VK_SOCKET_READ_BUILTIN(NAME, KIND)                  \
  class NAME : public comm::socket_read_fun {               \
   public:                                                  \
    static constexpr std::int32_t ID = builtinId(#NAME);    \
    NAME() : socket_read_fun(ID, comm::ReadKind::KIND) {}   \
  };
VK_SOCKET_READ_BUILTIN(socket_read_ascii_float, AsciiFloat)
VK_SOCKET_READ_BUILTIN(socket_read_binary_integer, BinaryInteger)
VK_SOCKET_READ_BUILTIN(socket_read_byte_list, ByteList)
VK_SOCKET_READ_BUILTIN(socket_read_line, Line)
VK_SOCKET_READ_BUILTIN(socket_read_string, String)
#undef VK_SOCKET_READ_BUILTIN

}  // namespace builtin
