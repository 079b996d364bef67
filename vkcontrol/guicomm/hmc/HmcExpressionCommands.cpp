// parse_expr and analyse_expression: script text checked or turned into its
// syntax tree as JSON, without a running program.

#include <exception>
#include <ostream>
#include <sstream>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/compiler/AstNodes.h"
#include "vkcontrol/compiler/CompileEntryPoints.h"
#include "vkcontrol/compiler/Environment.h"
#include "vkcontrol/guicomm/hmc/HmcCommands.h"

namespace hmc {

// The answer is "ok" or the text of the exception, sent as its length, its bytes and a zero byte.
// The length leaves out that zero: "ok" goes out as 2, the two letters, then 0.
void hmc_parse_expr::execute(IHmcMachine&, std::vector<uint8_t>& result) {
  std::string answer = "ok";
  try {
    runtime::StubSharedVariables shared;
    compiler::AstProgramPtr tree = compiler::parseProgram(text_, factory_, &shared);
  } catch (const std::exception& e) {
    std::ostringstream errors;
    const char* what = e.what();
    if (what != nullptr) errors << what;
    answer = errors.str();
  }
  ReplyWriter w(result, id_);
  w.putI32(static_cast<int32_t>(answer.size()));
  w.putBytes(answer.data(), answer.size());
  w.putU8(0);
  w.finish();
}

void hmc_parse_expr::printOn(std::ostream& out) const {
  printHead(out);
  out << " parse_expr(\"" << text_ << "\")" << std::endl;
}

// Puts a status byte ahead of the reply layout of parse_expr, so that a client can tell a tree
// from an error text. It becomes 1 after printing has succeeded; a throw from the parser or from
// printJson gives 0 and the message.
void hmc_analyse_expression::execute(IHmcMachine&, std::vector<uint8_t>& result) {
  std::string answer;
  uint8_t ok = 0;
  try {
    runtime::StubSharedVariables shared;
    compiler::AstProgramPtr tree = compiler::parseProgram(text_, factory_, &shared);
    std::ostringstream json;
    // Printing goes to a local stream, so half-written JSON stays out of the answer if printJson
    // throws.
    tree->printJson(json);
    answer = json.str();
    ok = 1;
  } catch (const std::exception& e) {
    answer = e.what() != nullptr ? e.what() : "";
    ok = 0;
  }
  ReplyWriter w(result, id_);
  w.putU8(ok);
  w.putI32(static_cast<int32_t>(answer.size()));
  w.putBytes(answer.data(), answer.size());
  w.putU8(0);
  w.finish();
}

void hmc_analyse_expression::printOn(std::ostream& out) const {
  printHead(out);
  out << " hmc_analyse_expression(\"" << text_ << "\")" << std::endl;
}

}  // namespace hmc
