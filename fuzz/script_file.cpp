// A script file as VkControl's -s option reads it: programs between "def"
// and a first-column "end", comments, control-command lines, hmc lines and
// single statements, through the loader's own line handling and the real
// compiler. Every builtin id has a plain stand-in object; programs are
// handed to a recording double of the machine. It runs on a 1 MiB stack, as
// the controller compiles.
//
// Input: the whole file.
//
// Promises checked: nothing escapes the loader; a stream is read to its end
// or up to the first compile error, and the error output holds the report of
// that error ("Error in the script: ...") and is empty otherwise.
// fuzz-deps: runtime compiler vm exceptions utility

#include <cstdint>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "vkcontrol/builtin/IBuiltinFactory.h"
#include "vkcontrol/compiler/SyntaxTreeBackend.h"
#include "vkcontrol/runtime/ControlCommand.h"
#include "vkcontrol/runtime/RuntimeMachineInterfaces.h"
#include "vkcontrol/runtime/ScriptFileLoader.h"
#include "vkcontrol/runtime/SharedVariables.h"
#include "vkcontrol/runtime/vm/Builtin.h"
#include "vkcontrol/runtime/vm/Program.h"

namespace {

class PlainFactory : public builtin::IBuiltinFactory {
 public:
  runtime::builtin_fun* create(std::int32_t) override { return new runtime::builtin_fun(); }
};

class CountingHandler : public runtime::IProgramHandler {
 public:
  bool hasRoomForSecondary() override { return true; }
  std::mutex& getProgramHandOverMutex() override { return mutex_; }
  void setPrimaryProgram(std::unique_ptr<runtime::Program> program, bool) override {
    if (program) ++programs;
  }
  void addSecondaryProgram(std::unique_ptr<runtime::Program>) override {}
  runtime::SharedVariables& getSharedVariables() override { return shared_; }
  bool areSecondaryProgramsBusy() override { return false; }

  int programs = 0;

 private:
  std::mutex mutex_;
  runtime::SharedVariables shared_;
};

struct Job {
  std::string text;
};

void run(const Job& job) {
  compiler::SyntaxTreeBackend backend;
  compiler::setCompilerBackend(&backend);
  PlainFactory factory;
  CountingHandler handler;
  runtime::ScriptFileLoader::Hooks hooks;
  hooks.executeControlCommand = [](runtime::ControlCommand&) {};
  hooks.isStopRequested = [] { return false; };
  hooks.afterStatement = [] {};
  std::ostringstream out;
  std::ostringstream err;
  runtime::ScriptFileLoader loader(handler, &factory, nullptr, std::move(hooks), out, err);
  std::istringstream input(job.text);
  using Result = runtime::ScriptFileLoader::Result;
  const Result result = loader.load(input);
  FUZZ_CHECK(result == Result::FINISHED || result == Result::COMPILE_ERROR);
  if (result == Result::COMPILE_ERROR) {
    FUZZ_CHECK(err.str().rfind("Error in the script: ", 0) == 0);
  } else {
    FUZZ_CHECK(err.str().empty());
  }
  compiler::setCompilerBackend(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::workDir();
  fuzz::Input in(data, size);
  Job job{in.restText()};
  fuzz::runOnClientStack(run, job);
  return 0;
}
