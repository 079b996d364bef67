// The console daemon's command line: any argument vector through
// parseOptions, many times in one process.
//
// Input: the arguments after the program name, separated by zero bytes.
//
// Promises checked: parseOptions returns (it never ends the process); a run
// prints nothing, has exit code 0 and a joint selection within the seven
// bits; an exit has exit code 0 and printed exactly one line, the version
// ("76.20.31 (...)") or "Unhandled option ...", with no control byte of the
// words echoed in it. Each call gets freshly allocated argument texts, so a scanner that
// kept a pointer into the previous call's texts is caught by
// AddressSanitizer.
// fuzz-deps: armconsole_daemon

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "armconsole/DaemonMain.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::workDir();
  std::vector<std::string> args = {"armconsole"};
  std::string current;
  for (size_t i = 0; i < size && args.size() < 64; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (!current.empty()) args.push_back(current);
  std::vector<std::unique_ptr<char[]>> texts;
  std::vector<char*> argv;
  for (const auto& a : args) {
    texts.emplace_back(new char[a.size() + 1]);
    std::memcpy(texts.back().get(), a.c_str(), a.size() + 1);
    argv.push_back(texts.back().get());
  }
  argv.push_back(nullptr);

  char* printed = nullptr;
  size_t printedSize = 0;
  std::FILE* out = ::open_memstream(&printed, &printedSize);
  FUZZ_CHECK(out != nullptr);
  // The parser names unknown options on the error stream: not part of the
  // promises, so it goes nowhere.
  std::FILE* errors = std::fopen("/dev/null", "w");
  std::FILE* savedErr = stderr;
  stderr = errors;
  const logger::DaemonOptions options = logger::parseOptions(static_cast<int>(args.size()), argv.data(), out);
  stderr = savedErr;
  std::fclose(errors);
  std::fclose(out);
  const std::string text(printed, printedSize);
  std::free(printed);

  FUZZ_CHECK(options.exitCode == 0);
  if (options.action == logger::DaemonOptions::Action::Run) {
    FUZZ_CHECK(text.empty());
    FUZZ_CHECK(options.jointSelection <= 127);
  } else {
    FUZZ_CHECK(!text.empty() && text.back() == '\n');
    FUZZ_CHECK(text.find('\n') == text.size() - 1);
    const bool version = text.rfind("76.20.31 (", 0) == 0;
    const bool unhandled = text.rfind("Unhandled option ", 0) == 0;
    FUZZ_CHECK(version || unhandled);
    // The words are echoed without their control bytes.
    for (size_t i = 0; i + 1 < text.size(); ++i)
      FUZZ_CHECK(static_cast<unsigned char>(text[i]) >= 0x20 && text[i] != 0x7F);
  }
  return 0;
}
