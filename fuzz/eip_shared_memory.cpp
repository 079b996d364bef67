// An EtherNet/IP segment as the adapter (the other process) leaves it: a
// script's variable definitions from the input, then any data bytes and any
// data size in the header written by the other side, then every variable
// read through the read method of the instance value, and its change
// counter read as the watchdog does.
//
// Promises checked: definitions either succeed or raise a script error;
// every read either gives a value or raises a script error or
// std::range_error (the header's size shrunk below a variable), never reads
// outside the mapped data area; the change counter is read without fault.
// fuzz-deps: vm shared_memory

#include <unistd.h>

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "exceptions/RuntimeException.h"
#include "fuzz/FuzzSupport.h"
#include "shared_memory/SharedMemoryHeader.h"
#include "shared_memory/SharedMemoryResource.h"
#include "vkcontrol/runtime/vm/EIPProgramEnvironment.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/TextTables.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace {

const char* const DEFINERS[] = {"define_uint8",        "define_uint16",       "define_int16",        "define_int32",
                                "define_float32",      "define_float64",      "define_string",       "define_uint8_array",
                                "define_uint16_array", "define_int16_array",  "define_int32_array",  "define_float32_array",
                                "define_float64_array", "define_bit"};

struct World {
  runtime::ConstantStringTable strings;
  runtime::Program program{nullptr, {}, &strings, nullptr, nullptr, true};
  runtime::ValueStack stack{"TASK", &strings, 0x40000, false};
  const std::string name = "vkfuzz_eip_" + std::to_string(::getpid());
};

World& world() {
  static World* w = new World();
  return *w;
}

// method(arguments) on the instance; false when it raised a script error.
template <class Push>
bool call(std::uint32_t hash, const std::string& method, std::int32_t n, Push push) {
  World& w = world();
  runtime::ValueStack& s = w.stack;
  s.pop(s.size());
  push(s);
  s.pushInt(n);
  s.pushInt(static_cast<std::int32_t>(w.program.internString(method)));
  s.pushInt(1);
  runtime::EIPProgramEnvironment::pushInstanceValue(s, hash);
  try {
    runtime::EIPHandlerMethodExecutor::task(s, w.program);
  } catch (const runtime::RuntimeException&) {
    return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::workDir();
  World& w = world();
  auto& environment = dynamic_cast<runtime::EIPProgramEnvironment&>(w.program.eipEnvironment());
  fuzz::Input in(data, size);
  const std::uint32_t dataSize = 1u + in.u8() % 64u;
  const std::uint32_t hash = environment.createInstance(w.name, static_cast<std::int32_t>(dataSize), 0);

  std::vector<std::string> names;
  const unsigned definitions = in.u8() % 8u;
  for (unsigned d = 0; d < definitions; ++d) {
    const std::string definer = DEFINERS[in.u8() % 14u];
    const std::int32_t offset = static_cast<std::int8_t>(in.u8());
    const std::int32_t second = in.u8();
    const std::int32_t third = in.u8() % 6u;
    const std::string name = "v" + std::to_string(d);
    names.push_back(name);
    if (definer == "define_bit") {
      call(hash, definer, 4, [&](runtime::ValueStack& s) {
        s.pushInt(third);
        s.pushString(name);
        s.pushInt(second % 40);
        s.pushInt(offset);
      });
    } else if (definer.find("array") != std::string::npos || definer == "define_string") {
      call(hash, definer, 3, [&](runtime::ValueStack& s) {
        s.pushString(name);
        s.pushInt(second % 70);
        s.pushInt(offset);
      });
    } else {
      call(hash, definer, 2, [&](runtime::ValueStack& s) {
        s.pushString(name);
        s.pushInt(offset);
      });
    }
  }

  {
    // The other side: any data, any change counter, any data size.
    auto adapter = shared_memory::SharedMemoryResource::create(w.name, dataSize, true, false, 1);
    const std::vector<uint8_t> bytes = in.bytes(dataSize);
    {
      auto writer = adapter->getWriter(10000);
      for (std::size_t i = 0; i < bytes.size(); ++i) *writer->address(i) = bytes[i];
      writer->incrementChangeCounter();
    }
    const std::uint8_t flags = in.u8();
    if (flags & 1) {
      // Shrink (never widen) the size the views see.
      const std::uint32_t shrunk = in.u8() % (dataSize + 1);
      auto writer = adapter->getWriter(10000);
      std::uint8_t* header = writer->address(0) - shared_memory::header::kSize;
      shared_memory::header::store32(header + shared_memory::header::kDataSizeOffset, shrunk);
    }
    for (const std::string& name : names) {
      try {
        call(hash, "read", 1, [&](runtime::ValueStack& s) { s.pushString(name); });
      } catch (const std::range_error&) {
      }
    }
    (void)environment.getInstance(hash)->readChangeCounter();
  }
  FUZZ_CHECK(environment.closeInstance(hash));
  return 0;
}
