#pragma once
// runtime::ScriptFileLoader: feeds a script file to the runtime machine line
// by line, the way a client of the primary interface would: whole programs
// between a line starting with "def" and the next line starting with "end",
// hmc command lines, control-command lines and single script statements.
// Lines starting with "#" outside a program are comments.
//
// Programs and statements are compiled here and handed over through the
// machine's program hand-over; the machine starts each program it installs.
// Control commands and hmc commands are echoed on the output stream and run
// through the hooks. A compile error writes "Error in the script: " and the
// error's text to the error stream and ends the loading; the caller turns it
// into the process stop with exit status 1.
//
// Runs on the caller's thread (the controller's main thread). The stop hook
// is polled once per line, before the line is read.

#include <functional>
#include <iosfwd>
#include <string>

namespace builtin {
class IBuiltinFactory;
}
namespace configuration {
class IConfigConf;
}

namespace runtime {

class ControlCommand;
class IProgramHandler;

class ScriptFileLoader {
 public:
  struct Hooks {
    // Runs a control command on the machine.
    std::function<void(ControlCommand&)> executeControlCommand;
    // Runs an hmc line; false when the line is no hmc command. Empty: hmc
    // commands are not available, and hmc lines are logged and skipped.
    std::function<bool(const std::string&)> executeHmc;
    // The process stop was requested.
    std::function<bool()> isStopRequested;
    // The pause after each single statement, so that the statements of a
    // file run one after another.
    std::function<void()> afterStatement;
  };

  enum class Result {
    // The file was read to its end.
    FINISHED,
    // A stop request ended the reading before the end of the file.
    STOPPED,
    // A program or statement did not compile; nothing after it ran.
    COMPILE_ERROR,
    // The file could not be opened.
    UNREADABLE
  };

  // None is owned. `out` gets the echo of the commands and statements run,
  // `err` the compile errors.
  ScriptFileLoader(IProgramHandler& handler, builtin::IBuiltinFactory* factory, configuration::IConfigConf* config,
                   Hooks hooks, std::ostream& out, std::ostream& err);

  Result load(const std::string& fileName);
  Result load(std::istream& input);

  static const char* resultName(Result result);

 private:
  // Each returns false after a compile error.
  bool compileProgramText(const std::string& text);
  bool runLine(const std::string& line);
  bool runStatement(const std::string& line);
  void reportCompileError(const char* text);

  IProgramHandler& handler_;
  builtin::IBuiltinFactory* factory_;
  configuration::IConfigConf* config_;
  Hooks hooks_;
  std::ostream& out_;
  std::ostream& err_;
};

}  // namespace runtime
