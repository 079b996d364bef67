#pragma once
// eip_reader_factory and eip_writer_factory: an EtherNet/IP instance (a
// shared-memory area named by its configuration) for the running program.
// The step checks both arguments on the calling thread's stack, then hands
// the creation to the pool's non-real-time worker; a later step takes the
// "EIP Instance" value. Both arguments are optional without defaults in the
// language's table; a call that leaves one out gets None, which the checks
// refuse, so the step never reads a value the call did not give.

#include <cstdint>

#include "vkcontrol/builtin/CommBuiltinSupport.h"

namespace builtin {

inline constexpr std::int32_t EIP_MIN_DATA_SIZE = 1;
inline constexpr std::int32_t EIP_MAX_DATA_SIZE = 505;

class eip_base_factory : public runtime::builtin_fun {
 public:
  explicit eip_base_factory(bool reader);
  bool allowedInRestrictedPrograms() const override { return true; }
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack&) override {}
  void init(bool& finished) override;
  double step(double available, bool& finished) override;
  void pushResult(runtime::ValueStack&) override {}

 private:
  bool reader_;
};

class eip_reader_factory : public eip_base_factory {
 public:
  static constexpr std::int32_t ID = builtinId("eip_reader_factory");
  eip_reader_factory() : eip_base_factory(true) {}
};

class eip_writer_factory : public eip_base_factory {
 public:
  static constexpr std::int32_t ID = builtinId("eip_writer_factory");
  eip_writer_factory() : eip_base_factory(false) {}
};

}  // namespace builtin
