#pragma once
// The history of the application information the boards report: for every
// boot node (0-15) and device slot (devices 1, 2 and 4), the last versions
// of the main application and of the boot loader seen, newest first, at
// most 10 each after an insertion. The application-information writer owns
// one table, reads it from its file when it starts and merges every new
// report into it (addToHistory).
//
// Reading is forgiving: no content of the file stops the writer. A problem
// leaves an empty table, node row, device slot or list, or a zero field,
// mostly with a warning; unknown keys are ignored. Times are whole seconds
// in the file: nanoseconds since the epoch in memory.

#include <array>
#include <cstdint>
#include <deque>
#include <istream>
#include <string>

namespace YAML {
class Node;
}

namespace bootloader {
namespace appinfowriter {

struct AppInfoEntry {
  uint32_t mcuType = 0;
  uint32_t crc = 0;
  uint16_t major = 0;
  uint16_t minor = 0;
  uint16_t patch = 0;
  uint8_t appType = 0;
  uint8_t boardValue = 0;
  uint8_t boardRevision = 0;
  // Nanoseconds since 1970-01-01 00:00:00 UTC (system clock).
  int64_t timestamp = 0;

  AppInfoEntry() = default;
  AppInfoEntry(uint32_t mcu, uint32_t crcValue, uint16_t majorVersion, uint16_t minorVersion, uint16_t patchVersion,
               uint8_t type, uint8_t board, uint8_t revision, int64_t time)
      : mcuType(mcu),
        crc(crcValue),
        major(majorVersion),
        minor(minorVersion),
        patch(patchVersion),
        appType(type),
        boardValue(board),
        boardRevision(revision),
        timestamp(time) {}

  // Every field but the timestamp.
  bool operator==(const AppInfoEntry& o) const {
    return mcuType == o.mcuType && crc == o.crc && major == o.major && minor == o.minor && patch == o.patch &&
           appType == o.appType && boardValue == o.boardValue && boardRevision == o.boardRevision;
  }
  bool operator!=(const AppInfoEntry& o) const { return !(*this == o); }
};

// Newest first.
using AppInfoList = std::deque<AppInfoEntry>;

struct DeviceAppInfoHistory {
  AppInfoList mainapp;
  AppInfoList bootloader;
};

// Slots for the devices 1, 2 and 4.
struct NodeAppInfoHistory {
  std::array<DeviceAppInfoHistory, 3> devices;
};

struct AppInfoHistory {
  static constexpr uint32_t NODES = 16;
  std::array<NodeAppInfoHistory, NODES> nodes;
};

constexpr size_t MAX_HISTORY_ENTRIES = 10;
constexpr int64_t MERGE_WINDOW_NS = 10'000'000'000LL;
constexpr const char* HISTORY_FILE_NAME = "firmware_appinfo.yaml";

// The device slot of a device value (1 -> 0, 2 -> 1, 4 -> 2); -1 otherwise.
constexpr int appInfoSlotOf(uint32_t device) { return device == 1 ? 0 : device == 2 ? 1 : device == 4 ? 2 : -1; }

// Reads the file; a missing, empty or bad file gives an empty table (with a
// warning). Exceptions other than the YAML library's pass to the caller.
AppInfoHistory readAppInfoHistoryFile(const std::string& path);
// The same from a stream; `name` names it in the warning.
AppInfoHistory readAppInfoHistory(std::istream& in, const std::string& name);
// The decoding steps, each catching what its Part of the file may throw.
AppInfoHistory deserializeAppInfoHistory(const YAML::Node& root);
NodeAppInfoHistory deserializeNode(const YAML::Node& node);
DeviceAppInfoHistory deserializeDevice(const YAML::Node& device);
AppInfoList deserializeAppInfoList(const YAML::Node& list);
AppInfoEntry deserializeAppInfo(const YAML::Node& element);

// "a.b.c" into the entry's version; anything else warns and gives 0.0.0.
void deserializeVersion(const std::string& text, AppInfoEntry& entry);
std::string serializeVersion(const AppInfoEntry& entry);
// "%Y-%m-%d_%H:%M:%S" (UTC) as nanoseconds since the epoch; 0 with a
// warning when the text is not a date.
int64_t parseDateString(const std::string& text);
// The same form of a time (the fraction of a second dropped).
std::string formatTimestamp(int64_t nanoseconds);
// Now on the system clock, in nanoseconds since the epoch.
int64_t systemTimeNs();

AppInfoEntry makeAppInfoEntry(uint32_t mcu, uint32_t crc, uint16_t major, uint16_t minor, uint16_t patch,
                              uint8_t appType, uint8_t boardValue, uint8_t boardRevision);

// Merges a report into a list: an empty list gets it; an entry equal to the
// newest changes nothing (false); one within 10 s of the newest replaces it;
// any other goes in front, and the list is cut to 10 entries.
bool addToHistory(AppInfoList& list, const AppInfoEntry& entry);

// The document of the history file: "timestamp", the nodes with entries,
// "yml_version" 1.
YAML::Node serializeAppInfoHistory(const AppInfoHistory& history);
YAML::Node serializeAppInfoList(const AppInfoList& list);
// The whole file text of a table.
std::string emitAppInfoHistory(const AppInfoHistory& history, std::string* error = nullptr);

}  // namespace appinfowriter
}  // namespace bootloader
