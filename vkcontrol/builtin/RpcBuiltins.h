#pragma once
// rpc_factory: an XML-RPC client for the running program. Building the
// client may open a connection, so the control cycle only hands the four
// arguments to a real-time worker of the program's pool; the worker builds
// the client and registers it in the program's XML-RPC instance registry,
// and a later step takes the "XMLRPC Instance" value that names it. Every
// step uses the whole cycle.

#include <cstdint>

#include "vkcontrol/builtin/CommBuiltinSupport.h"

namespace builtin {

// The client's time-out: trunc(seconds * 1000) when 0 < seconds * 1000 <=
// 4294967295, else 0 (no time-out). Never refused.
std::uint32_t rpcTimeoutMilliseconds(double seconds);

class rpc_factory : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("rpc_factory");
  static constexpr const char* DEFAULT_URL = "http://127.0.0.1:8080";
  rpc_factory();
  bool allowedInRestrictedPrograms() const override { return true; }
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  // The arguments stay on the thread's stack until the step hands them over.
  void popArguments(runtime::ValueStack&) override {}
  void init(bool& finished) override { finished = false; }
  double step(double available, bool& finished) override;
  // The step pushes the result itself.
  void pushResult(runtime::ValueStack&) override {}
};

}  // namespace builtin
