#include "vkcontrol/startup/CommandLineOptions.h"

#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "utility/Log.h"
#include "vkcontrol/startup/Version.h"

CommandLineOptions& getCommandLineOptions() {
  static CommandLineOptions options;
  return options;
}

bool isRunningSimulated() { return getCommandLineOptions().simulated; }

bool isValidClientPort(int32_t port) { return port >= 1 && port <= 65535; }

namespace {

enum LongOnly : int {
  OPT_LOAD_EAB = 1000,
  OPT_SAVE_EAB,
  OPT_EAB_IDLE,
  OPT_LOCK_PAGES,
  OPT_NO_LOCK_PAGES,
};

const option kLongOptions[] = {
    {"version", no_argument, nullptr, 'v'},
    {"component-version", no_argument, nullptr, 'w'},
    {"driver-generation", no_argument, nullptr, 'g'},
    {"script", required_argument, nullptr, 's'},
    {"run-simulated", no_argument, nullptr, 'r'},
    {"primary-port", required_argument, nullptr, 'p'},
    {"secondary-port", required_argument, nullptr, 'c'},
    {"realtime-port", required_argument, nullptr, 't'},
    {"vada-port", required_argument, nullptr, 'e'},
    {"sim-cycle-period", required_argument, nullptr, 'd'},
    {"dot-vkcontrol", required_argument, nullptr, 'u'},
    {"marketing-version", required_argument, nullptr, 'm'},
    {"load-eab-config", required_argument, nullptr, OPT_LOAD_EAB},
    {"save-eab-config", required_argument, nullptr, OPT_SAVE_EAB},
    {"eab-idle-tolerance", required_argument, nullptr, OPT_EAB_IDLE},
    {"lock-pages", no_argument, nullptr, OPT_LOCK_PAGES},
    {"no-lock-pages", no_argument, nullptr, OPT_NO_LOCK_PAGES},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// The standard string-to-int conversion: leading blanks and a sign, the
// leading digits, anything after them ignored. A text without digits gives
// 0; a value beyond the signed 32-bit range is clamped to it, which the
// callers' range checks then refuse.
int32_t toInt32(const char* text) {
  errno = 0;
  const long long v = std::strtoll(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// The unsigned 32-bit conversion: "-N" wraps to 2^32 - N as the 32-bit
// conversion does; a text that does not start with a number, or whose
// magnitude exceeds 4294967295, is invalid.
bool toUint32(const char* text, uint32_t& out) {
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = (*p == '-');
    ++p;
  }
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  errno = 0;
  const unsigned long long magnitude = std::strtoull(p, nullptr, 10);
  if (errno == ERANGE || magnitude > UINT32_MAX) return false;
  const uint32_t m = static_cast<uint32_t>(magnitude);
  out = negative ? static_cast<uint32_t>(0u - m) : m;
  return true;
}

// Stores a port option's value, or logs the option's own message (a
// literal with one %d for the converted number) and ends the process when
// the port lies outside 1..65535.
void setPortOrExit(const char* argument, ClientPortIndex index, const char* invalidMessage) {
  const int32_t port = toInt32(argument);
  if (!isValidClientPort(port)) {
    utility::log(0, invalidMessage, port);
    std::exit(1);
  }
  getCommandLineOptions().clientPorts[index] = port;
}

void printHelp(const char* program) {
  std::printf("usage: %s [ARGS]\n\n", program);
  std::printf("The arguments (ARGS) can be one of following:\n");
  std::printf("  -v|--version           Displays version number.\n");
  std::printf("  -s|--script filename   Load and execute the script file instead\n");
  std::printf("                         of running as a normal controller.\n");
  std::printf("  -r|--run-simulated     Execute the controller in simulated mode.\n");
  std::printf("  -p|--primary-port      Port number to use for primary connection (default: 30001).\n");
  std::printf("  -c|--secondary-port    Port number to use for secondary connection (default: 30002).\n");
  std::printf(
      "  -t|--realtime-port     DEPRECATED: Port number to use for realtime connection (default: 30003). Please "
      "use the VADA.\n");
  std::printf(
      "  -e|--vada-port         Port number to use for realtime data exchange (VADA) connection (default: "
      "30004).\n");
  std::printf("  -d|--sim-cycle-period  Sets the cycle time used for simulation.\n");
  std::printf("  -u|--dot-vkcontrol     Overrides the .vkcontrol folder location.\n");
  std::printf("  -m|--marketing-version         Marketing version of vkcontrol.\n");
  std::printf("     --load-eab-config filename\n");
  std::printf("                         Load alternative External Axes Bus configuration file.\n");
  std::printf("     --save-eab-config filename\n");
  std::printf("                         Save active External Axes Bus configuration to file.\n");
  std::printf("     --eab-idle-tolerance number\n");
  std::printf("                         Maximum number of idle receive cycles allowed for External Axes Bus joint\n");
  std::printf("                         before joint is no longer considered live (default: %d for sim mode, %d otherwise).\n",
              10, 5);
  std::printf(
      "     --lock-pages        Allocate memory pool, force all memory to be resident, and do not give\n");
  std::printf(
      "                         freed memory back to kernel (default behavior without '--run-simulated')\n");
  std::printf(
      "     --no-lock-pages     Do not allocate memory pool, do allow memory to be non-resident, and do\n");
  std::printf(
      "                         give freed memory back to kernel (default behavior with '--run-simulated')\n");
  std::printf("  -h|--help              This help page.\n");
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

void parseOpts(int argc, char** argv) {
  CommandLineOptions& o = getCommandLineOptions();
  const char* program = (argc > 0 && argv[0]) ? argv[0] : "VkControl";
  bool toleranceGiven = false;
  // 0, not 1: a full restart of the option scanner, which otherwise keeps a
  // pointer into the previous call's argument text and reads on from there.
  optind = 0;
  int c;
  while ((c = getopt_long(argc, argv, "hvwgs:rp:c:t:d:e:u:m:n:", kLongOptions, nullptr)) != -1) {
    switch (c) {
      case 'v':
        std::printf("%s\n", getVersionText().c_str());
        std::fflush(stdout);
        std::exit(0);
      case 'w':
        std::printf("%s\n", getComponentVersionText().c_str());
        std::fflush(stdout);
        std::exit(0);
      case 'g':
        std::printf("%s\n", getDriverGenerationText().c_str());
        std::fflush(stdout);
        std::exit(0);
      case 's':
        o.scriptFile = optarg;
        break;
      case 'r':
        o.simulated = true;
        break;
      case 'p':
        setPortOrExit(optarg, PRIMARY_PORT,
                      "parseOpts(): Specified primary_port (%d) is invalid. Cannot proceed. The process will be "
                      "terminated.");
        break;
      case 'c':
        setPortOrExit(optarg, SECONDARY_PORT,
                      "parseOpts(): Error: Specified secondary-port (%d) is invalid. Cannot proceed. The process "
                      "will be terminated.");
        break;
      case 't':
        setPortOrExit(optarg, REALTIME_PORT,
                      "parseOpts(): Specified realtime_port (%d) is invalid. Cannot proceed. The process will be "
                      "terminated.");
        break;
      case 'e':
        setPortOrExit(optarg, VADA_PORT,
                      "parseOpts(): Specified vada_port (%d) is invalid. Cannot proceed. The process will be "
                      "terminated.");
        break;
      case 'd':
        o.simCyclePeriod = toInt32(optarg);
        break;
      case 'u':
        o.confFolder = optarg;
        break;
      case 'm':
        setMarketingVersion(optarg);
        break;
      case OPT_LOAD_EAB:
        o.loadEabConfig = optarg;
        break;
      case OPT_SAVE_EAB:
        o.saveEabConfig = optarg;
        break;
      case OPT_EAB_IDLE: {
        uint32_t v = 0;
        if (!toUint32(optarg, v)) {
          utility::log(0,
                       "parseOpts(): Specified eab_idleness_tolerance (%s) is invalid. Cannot proceed. The process "
                       "will be terminated.",
                       optarg);
          std::exit(1);
        }
        o.eabIdleTolerance = v;
        toleranceGiven = true;
        break;
      }
      case OPT_LOCK_PAGES:
        o.lockPages = true;
        break;
      case OPT_NO_LOCK_PAGES:
        o.lockPages = false;
        break;
      case 'h':
        printHelp(program);
        o.exitRequest = 1;
        break;
      case 'n':
        break;
      default:
        std::printf("usage: %s [srpcteduvh] (use --help to get a full description)\n", program);
        o.exitRequest = 2;
        break;
    }
  }

  if (!toleranceGiven) o.eabIdleTolerance = o.simulated ? 10 : 5;

  const auto& p = o.clientPorts;
  utility::log(2,
               "parseOpts(): The following ports will be used: Primary - %d, Secondary - %d, Interpreter - %d, "
               "Matlab - %d, VADA - %d, Primary_read_only - %d, Secondary_read_only - %d, Matlab_read_only - %d.",
               p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);

  const std::set<int32_t> unique(p.begin(), p.end());
  if (unique.size() != p.size()) {
    utility::log(0,
                 "parseOpts(): Duplicated client ports specified. The port numbers must be unique. Process "
                 "terminated.");
    std::exit(1);
  }
}
