/*
 * Reads a script line by line and sorts what it finds: the text from a def line to its end line is
 * collected and compiled as one program, while other lines run one at a time. runLine tries
 * comment, blank line, hmc line and control command in that order and takes what is left as a
 * statement. Programs and statements are compiled and handed over under the handler's hand-over
 * mutex. An exception caught there is reported and becomes false, which travels back through load
 * and ends the reading.
 */
#include "vkcontrol/runtime/ScriptFileLoader.h"

#include <cctype>
#include <exception>
#include <fstream>
#include <istream>
#include <memory>
#include <mutex>
#include <ostream>

#include "exceptions/RuntimeException.h"
#include "utility/Log.h"
#include "vkcontrol/compiler/CompileEntryPoints.h"
#include "vkcontrol/compiler/ControlCommandBuilder.h"
#include "vkcontrol/runtime/ControlCommand.h"
#include "vkcontrol/runtime/RuntimeMachineInterfaces.h"
#include "vkcontrol/runtime/SharedVariables.h"
#include "vkcontrol/runtime/vm/Program.h"

namespace runtime {

namespace {

// The length must be that of the whole word, because compare sets the first length characters of
// the line against all of word: "def" with a length of 2 would compare "de" with "def" and never
// match.
bool startsWith(const std::string& line, const char* word, std::size_t length) {
  return line.size() >= length && line.compare(0, length, word) == 0;
}

// An empty string counts as blank too. The cast is needed because std::isspace is undefined for
// negative values, which a plain char can hold for bytes above 127.
bool isBlank(const std::string& line) {
  for (char c : line) {
    if (std::isspace(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

}  // namespace

ScriptFileLoader::ScriptFileLoader(IProgramHandler& handler, builtin::IBuiltinFactory* factory,
                                   configuration::IConfigConf* config, Hooks hooks, std::ostream& out,
                                   std::ostream& err)
    : handler_(handler), factory_(factory), config_(config), hooks_(std::move(hooks)), out_(out), err_(err) {}

const char* ScriptFileLoader::resultName(Result result) {
  switch (result) {
    case Result::FINISHED:
      return "finished";
    case Result::STOPPED:
      return "stopped";
    case Result::COMPILE_ERROR:
      return "compile error";
    case Result::UNREADABLE:
      return "unreadable";
  }
  return "";
}

ScriptFileLoader::Result ScriptFileLoader::load(const std::string& fileName) {
  utility::log(utility::LOG_WARNING, "VkControl: loading script: %s", fileName.c_str());
  std::ifstream input(fileName);
  if (!input.is_open()) {
    utility::log(utility::LOG_ERROR, "VkControl: Error loading script: %s", fileName.c_str());
    return Result::UNREADABLE;
  }
  return load(input);
}

ScriptFileLoader::Result ScriptFileLoader::load(std::istream& input) {
  bool inProgram = false;
  std::string programText;
  std::string line;
  for (;;) {
    if (hooks_.isStopRequested && hooks_.isStopRequested()) return Result::STOPPED;
    if (!std::getline(input, line)) return Result::FINISHED;
    // std::getline drops the newline, so it is put back: collected program text keeps its line
    // breaks, and a line passed to runLine is never empty, which its look at line[0] relies on.
    line += '\n';
    if (inProgram) {
      programText += line;
      // Only a line starting with "end" in its first column closes the
      // program; an indented "end" belongs to a block inside it.
      if (!startsWith(line, "end", 3)) continue;
      inProgram = false;
      const bool compiled = compileProgramText(programText);
      programText.clear();
      programText.shrink_to_fit();
      if (!compiled) return Result::COMPILE_ERROR;
      continue;
    }
    if (startsWith(line, "def", 3)) {
      programText = line;
      inProgram = true;
      continue;
    }
    if (!runLine(line)) return Result::COMPILE_ERROR;
  }
}

bool ScriptFileLoader::runLine(const std::string& line) {
  if (line[0] == '#') return true;
  // An empty line is no statement: nothing to run, and no error.
  if (isBlank(line)) return true;
  if (startsWith(line, "hmc", 3)) {
    if (!hooks_.executeHmc) {
      utility::log(utility::LOG_WARNING, "VkControl: hmc commands are not available, line skipped: %s",
                   line.c_str());
      return true;
    }
    try {
      // A line the hook answers with false is not echoed, and it is not tried as a statement
      // either. If the hook throws, the failure is logged and the reading goes on, unlike after a
      // compile error.
      if (hooks_.executeHmc(line)) out_ << line << std::flush;
    } catch (const std::exception& e) {
      utility::log(utility::LOG_ERROR, "VkControl: hmc command failed: %s", e.what());
    }
    return true;
  }
  std::unique_ptr<ControlCommand> command;
  try {
    command = compiler::parseControlCommand(line);
  } catch (const std::exception&) {
    // Not a control command: a statement.
    return runStatement(line);
  }
  // A control-command line whose command could not be built was logged by
  // the parser; nothing runs.
  if (!command) return true;
  // The echo comes before the command runs, and it is written even when no hook is set to run it.
  out_ << line << std::flush;
  if (hooks_.executeControlCommand) hooks_.executeControlCommand(*command);
  return true;
}

bool ScriptFileLoader::runStatement(const std::string& line) {
  compiler::ProgramPtr program;
  try {
    std::lock_guard<std::mutex> lock(handler_.getProgramHandOverMutex());
    program = compiler::compileProgram(line, true, factory_, &handler_.getSharedVariables(), config_, 2);
    // A null program without an exception is no error: nothing is echoed or handed over, and the
    // afterStatement hook is not called.
    if (!program) return true;
    out_ << line << std::flush;
    handler_.setPrimaryProgram(std::unique_ptr<Program>(program.release()), false);
  } catch (const RuntimeException& e) {
    reportCompileError(e.what());
    return false;
  } catch (const std::exception& e) {
    reportCompileError(e.what());
    return false;
  }
  // The lock ended with the try block, so the hook can wait here without keeping the hand-over
  // mutex from other threads.
  if (hooks_.afterStatement) hooks_.afterStatement();
  return true;
}

bool ScriptFileLoader::compileProgramText(const std::string& text) {
  try {
    // Compiled against the machine's shared variables, as the client
    // receivers do: a shared name's index is the one the running program
    // reads through the machine's table.
    std::lock_guard<std::mutex> lock(handler_.getProgramHandOverMutex());
    compiler::ProgramPtr program =
        compiler::compileProgram(text, false, factory_, &handler_.getSharedVariables(), config_, 1);
    if (program) handler_.setPrimaryProgram(std::unique_ptr<Program>(program.release()), false);
  } catch (const RuntimeException& e) {
    reportCompileError(e.what());
    return false;
  } catch (const std::exception& e) {
    reportCompileError(e.what());
    return false;
  }
  return true;
}

void ScriptFileLoader::reportCompileError(const char* text) {
  err_ << "Error in the script: " << text << '\n' << std::flush;
  utility::log(utility::LOG_ERROR, "VkControl: Error in the script: %s", text);
}

}  // namespace runtime
