#pragma once
// The hmc command-line front end: one "hmc" line of a client (or of the
// program file named on the command line) lexed and parsed with the hmc
// grammar, and the tree turned into exactly one command object. Nothing is
// executed or sent here.
//
// A line that is no valid hmc command gives an empty pointer: the syntax
// error (or any other error while parsing or building) is logged at level 1
// and the caller goes on with the line as it would without hmc.
//
// HmcExecutor is the front end as the line receiver and the script-file
// loader use it (guicomm::IHmcExecutor): parse, execute against the
// machine, reply. A command that throws is logged and answers nothing, or
// its header-only failure package where it has one, so that no hmc failure
// reaches the caller's thread.

#include <memory>
#include <string>
#include <vector>

#include "vkcontrol/guicomm/IHmcExecutor.h"
#include "vkcontrol/guicomm/hmc/HmcCommands.h"

namespace compiler {
class VkTreeNode;
}

namespace hmc {

std::unique_ptr<hmc_command> parseCommandLine(const std::string& line, const HmcContext& context);
std::unique_ptr<hmc_command> parseCommandLine(const std::string& line,
                                              const configuration::ParametersConfig& parameters,
                                              const configuration::IJointConf* jointConf,
                                              configuration::ILinkConf* linkConf,
                                              const configuration::IToolConf* toolConf, safety::Setup* setup,
                                              builtin::IBuiltinFactory* factory);

// From a parsed tree (the root of the line) to the command; empty on a tree
// that is no hmc command. Syntax errors are the parser's; this throws only on
// a tree the hmc grammar does not produce.
std::unique_ptr<hmc_command> buildCommand(const compiler::VkTreeNode& root, const HmcContext& context);

// The literal readers of the builder, exposed for their tests.
// A number as formatted stream extraction reads it: 0 when the text is no
// number, the largest double (with its sign) when beyond range.
double readNumber(const std::string& text);
// A signed 32-bit integer likewise, limited to the 32-bit range.
int32_t readInteger(const std::string& text);

class HmcExecutor final : public guicomm::IHmcExecutor {
 public:
  // machine and the context's parts outlive the executor.
  HmcExecutor(IHmcMachine& machine, HmcContext context) : machine_(machine), context_(std::move(context)) {}

  bool execute(const std::string& line, std::vector<uint8_t>& reply) override;

  const HmcContext& context() const { return context_; }

 private:
  IHmcMachine& machine_;
  HmcContext context_;
};

}  // namespace hmc
