#include <getopt.h>

#include <cstring>
#include <string>

#include "armconsole/DaemonMain.h"
#include "utility/Log.h"
#include "vkcontrol/startup/Version.h"

namespace logger {

namespace {

enum OptionId : int { kTty = 1000, kBase, kShoulder, kElbow, kWrist1, kWrist2, kWrist3, kTool, kAll, kVersion };

const option kOptions[] = {
    {"tty", required_argument, nullptr, kTty},       {"base", no_argument, nullptr, kBase},
    {"shoulder", no_argument, nullptr, kShoulder},   {"elbow", no_argument, nullptr, kElbow},
    {"wrist1", no_argument, nullptr, kWrist1},       {"wrist2", no_argument, nullptr, kWrist2},
    {"wrist3", no_argument, nullptr, kWrist3},       {"tool", no_argument, nullptr, kTool},
    {"all", no_argument, nullptr, kAll},             {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// The text with every control byte shown as '?': a word from the command
// line is echoed, never a terminal control sequence.
std::string printable(const char* text) {
  std::string out = text != nullptr ? text : "";
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

}  // namespace

DaemonOptions parseOptions(int argc, char** argv, std::FILE* out) {
  DaemonOptions result;
  // 0 starts the scanner anew (GNU), so the entry can be run again.
  optind = 0;
  opterr = 1;
  for (;;) {
    int index = -1;
    const int c = ::getopt_long_only(argc, argv, "", kOptions, &index);
    if (c == -1) break;
    if (c >= kBase && c <= kTool) {
      result.jointSelection = static_cast<uint8_t>(result.jointSelection | (1u << (c - kBase)));
      continue;
    }
    if (c == kAll) {
      result.jointSelection = 127;
      continue;
    }
    if (c == kVersion) {
      std::fprintf(out, "%u.%u.%u (%s)\n", getSoftwareVersionMajor(), getSoftwareVersionMinor(),
                   getSoftwareVersionPatch(), getBuildDate());
      std::fflush(out);
      result.action = DaemonOptions::Action::Exit;
      return result;
    }
    // "tty", or a word the table does not know: named as it was given.
    std::string name;
    if (c == kTty) {
      name = "tty";
    } else {
      const int at = optind - 1;
      name = at > 0 && at < argc && argv[at] != nullptr ? argv[at] : "?";
      while (!name.empty() && name[0] == '-') name.erase(0, 1);
      const size_t equals = name.find('=');
      if (equals != std::string::npos) name.erase(equals);
    }
    std::fprintf(out, "Unhandled option %s", printable(name.c_str()).c_str());
    if (c == kTty && optarg != nullptr) std::fprintf(out, " with arg %s", printable(optarg).c_str());
    std::fprintf(out, "\n");
    std::fflush(out);
    result.action = DaemonOptions::Action::Exit;
    return result;
  }
  return result;
}

void printPendingLogMessages(std::FILE* out) {
  utility::MessageQueue2<utility::LogMessage>& queue = utility::logQueue();
  while (utility::LogMessage* m = queue.popFilled()) {
    const int32_t level = m->level;
    const uint64_t timeUs = m->timeUs;
    char text[utility::LOG_TEXT_SIZE];
    std::memcpy(text, m->text, sizeof(text));
    text[sizeof(text) - 1] = '\0';
    queue.release(m);
    std::fprintf(out, "%s %s %s - %s\n", utility::getWallClockTimestamp().c_str(),
                 utility::formatTimeOfDay(timeUs).c_str(), utility::logLevelName(level), text);
    std::fflush(out);
  }
}

}  // namespace logger
