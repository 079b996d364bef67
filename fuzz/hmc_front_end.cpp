// Hmc lines from clients through the whole front end: the hmc grammar, the
// command builder and, for the two expression commands, their execution by
// the real compiler (they need no machine).
//
// Input: the whole line.
//
// Promises checked: nothing escapes the front end (a refused line is an
// empty result); a built command prints its line form starting with
// "hmc <id>" and ending with a newline; a built pathb holds six-number
// targets of a move kind within -1..5; the expression replies' length field
// is their size, and the text is followed by its zero byte.
// fuzz-deps: hmc compiler builtin exceptions utility

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "vkcontrol/builtin/IBuiltinFactory.h"
#include "vkcontrol/compiler/CompilerBackend.h"
#include "vkcontrol/compiler/SyntaxTreeBackend.h"
#include "vkcontrol/guicomm/hmc/HmcFrontEnd.h"
#include "vkcontrol/runtime/vm/Builtin.h"

namespace {

class PlainFactory : public builtin::IBuiltinFactory {
 public:
  runtime::builtin_fun* create(std::int32_t) override { return new runtime::builtin_fun(); }
};

// The expression commands never touch the machine.
class NoMachine : public hmc::IHmcMachine {
 public:
  dev::IRobotDevice& getRobotDevice() override { std::abort(); }
  dev::IRobotDevice& getSimulationDevice() override { std::abort(); }
  dev::IRobotDevice& getActiveDevice() override { std::abort(); }
  configuration::RobotKinematicModel& getKinematicModel() override { std::abort(); }
  math::Transform3d getEnvironmentTcp() override { std::abort(); }
  runtime::IPauseCallback* getPauseCallback() override { std::abort(); }
};

uint32_t lengthField(const std::vector<uint8_t>& b) {
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::workDir();
  static compiler::SyntaxTreeBackend backend;
  static PlainFactory factory;
  compiler::setCompilerBackend(&backend);
  hmc::HmcContext context;
  context.factory = &factory;
  const std::string line(reinterpret_cast<const char*>(data), size);
  const std::unique_ptr<hmc::hmc_command> command = hmc::parseCommandLine(line, context);
  if (command) {
    std::ostringstream out;
    command->printOn(out);
    const std::string text = out.str();
    FUZZ_CHECK(text.rfind("hmc ", 0) == 0);
    FUZZ_CHECK(!text.empty() && text.back() == '\n');
    if (const auto* b = dynamic_cast<const hmc::hmc_pathb*>(command.get())) {
      for (const hmc::PathMove* m : {&b->getMoveTo(), &b->getMoveNext()}) {
        FUZZ_CHECK(m->moveType >= hmc::MOVE_UNKNOWN && m->moveType <= hmc::OPTIMOVE_L);
      }
      FUZZ_CHECK(b->isInvalid() == (b->getMoveTo().moveType < 0 || b->getMoveNext().moveType < 0));
    }
    const bool parse = dynamic_cast<const hmc::hmc_parse_expr*>(command.get()) != nullptr;
    const bool analyse = dynamic_cast<const hmc::hmc_analyse_expression*>(command.get()) != nullptr;
    if (parse || analyse) {
      NoMachine machine;
      std::vector<uint8_t> reply;
      command->execute(machine, reply);
      FUZZ_CHECK(reply.size() >= (parse ? 14u : 15u));
      FUZZ_CHECK(lengthField(reply) == reply.size());
      FUZZ_CHECK(reply[4] == 22);
      FUZZ_CHECK(reply.back() == 0);
    }
  }
  compiler::setCompilerBackend(nullptr);
  return 0;
}
