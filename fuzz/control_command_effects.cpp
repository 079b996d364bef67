// Control-command lines from clients and script files, performed: the parser
// builds the command and the command table performs it on a recording
// double of the machine, with the allowed folders set to a work folder that
// holds a file, a folder and symbolic links to outside it.
//
// Input: the whole line.
//
// Promises checked: nothing but the parser's script errors escapes; every
// file or folder name that reaches an operation resolves (its folder, for a
// file) to a place within the work folder, and none is a symbolic link.
// fuzz-deps: runtime compiler message exceptions utility

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "exceptions/ScriptExceptions.h"
#include "fuzz/FuzzSupport.h"
#include "vkcontrol/compiler/ControlCommandBuilder.h"
#include "vkcontrol/runtime/ControlCommandExecution.h"
#include "vkcontrol/runtime/tests/RecordingCommandTarget.h"

namespace {

std::string resolved(const std::string& path) {
  char out[PATH_MAX];
  return ::realpath(path.c_str(), out) != nullptr ? std::string(out) : std::string();
}

const std::string& root() {
  static const std::string dir = [] {
    const std::string base = fuzz::workDir() + "/allowed";
    ::mkdir(base.c_str(), 0700);
    ::mkdir((base + "/firmware").c_str(), 0700);
    if (FILE* f = std::fopen((base + "/ft.txt").c_str(), "w")) std::fclose(f);
    (void)::symlink("/etc/passwd", (base + "/link.txt").c_str());
    (void)::symlink("/etc", (base + "/etc").c_str());
    return resolved(base);
  }();
  return dir;
}

bool within(const std::string& place) {
  return !place.empty() && (place == root() || place.compare(0, root().size() + 1, root() + "/") == 0);
}

bool isLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

void checkFile(const std::string& path) {
  FUZZ_CHECK(!isLink(path));
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  FUZZ_CHECK(within(resolved(folder)));
}

// Relative names are taken from the work folder while one input runs; the
// folder the fuzzer was started in comes back afterwards, since the
// fuzzer's own corpus and artifact paths may be relative to it.
class InWorkFolder {
 public:
  InWorkFolder() : entered_(startFolder() >= 0 && ::chdir(root().c_str()) == 0) {}
  ~InWorkFolder() {
    if (entered_) (void)::fchdir(startFolder());
  }
  bool entered() const { return entered_; }

 private:
  static int startFolder() {
    static const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd;
  }
  bool entered_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const runtime::CommandPathPolicy paths({root()});
  std::string line(reinterpret_cast<const char*>(data), size);
  const InWorkFolder inWorkFolder;
  if (!inWorkFolder.entered()) return 0;
  std::unique_ptr<runtime::ControlCommand> command;
  try {
    command = compiler::parseControlCommand(line);
  } catch (const compile_exception::syntaxErrorException&) {
  } catch (const compile_exception::syntaxErrorOnLineException&) {
  } catch (const compile_exception::syntaxErrorLexerException&) {
  }
  if (!command) return 0;
  commandtest::RecordingTarget target;
  if (auto* laf = dynamic_cast<runtime::ControlCommandLaf*>(command.get())) {
    runtime::executeLockAxesCommand(target, *laf, paths);
  } else {
    runtime::executeControlCommand(target, *command, paths);
  }
  for (const std::string& call : target.calls) {
    for (const char* prefix : {"ft upload ", "ft compensation ", "ft verify ", "motor constants ", "certificate "}) {
      const std::string p(prefix);
      if (call.compare(0, p.size(), p) != 0) continue;
      std::string path = call.substr(p.size());
      // The certificate line carries the node first.
      if (p == "certificate ") path = path.substr(path.find(' ') + 1);
      checkFile(path);
    }
    if (call.compare(0, 9, "firmware ") == 0) {
      FUZZ_CHECK(!isLink(call.substr(9)));
      FUZZ_CHECK(within(resolved(call.substr(9))));
    }
  }
  return 0;
}
