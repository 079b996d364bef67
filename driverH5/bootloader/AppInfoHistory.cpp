#include "driverH5/bootloader/AppInfoHistory.h"

#include <yaml-cpp/yaml.h>

#include <chrono>
#include <cstdint>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "driverH5/bootloader/BootNodeKinds.h"
#include "utility/Log.h"

namespace bootloader {
namespace appinfowriter {

namespace {

// An unsigned number from a key or value; false when it is not one.
bool toUnsigned(const YAML::Node& node, uint32_t& value) { return YAML::convert<uint32_t>::decode(node, value); }

uint32_t u32Of(const YAML::Node& node) { return node.as<uint32_t>(); }

}  // namespace

AppInfoHistory readAppInfoHistoryFile(const std::string& path) {
  // A file that cannot be opened reads as an empty document.
  std::ifstream in(path);
  return readAppInfoHistory(in, path);
}

AppInfoHistory readAppInfoHistory(std::istream& in, const std::string& name) {
  try {
    const YAML::Node root = YAML::Load(in);
    return deserializeAppInfoHistory(root);
  } catch (const YAML::Exception& e) {
    utility::log(utility::LOG_WARNING, "Failed to parse %s due to error: %s", name.c_str(), e.what());
  }
  return AppInfoHistory{};
}

AppInfoHistory deserializeAppInfoHistory(const YAML::Node& root) {
  AppInfoHistory history;
  const YAML::Node version = root["yml_version"];
  if (!version.IsDefined() || !version.IsScalar()) {
    utility::log(utility::LOG_WARNING, "%s Version key not found!", "deserializeAppInfoHistory");
    return history;
  }
  for (auto it = root.begin(); it != root.end(); ++it) {
    uint32_t node = 0;
    if (!toUnsigned(it->first, node) || node >= AppInfoHistory::NODES) continue;
    try {
      history.nodes[node] = deserializeNode(it->second);
    } catch (const std::exception& e) {
      utility::log(utility::LOG_WARNING, "%s Could not parse %u: %s", "deserializeAppInfoHistory", node, e.what());
    }
  }
  return history;
}

NodeAppInfoHistory deserializeNode(const YAML::Node& node) {
  NodeAppInfoHistory result;
  if (!node.IsMap()) return result;
  for (auto it = node.begin(); it != node.end(); ++it) {
    uint32_t device = 0;
    if (!toUnsigned(it->first, device)) continue;
    const int slot = appInfoSlotOf(device);
    if (slot < 0) continue;
    try {
      result.devices[static_cast<size_t>(slot)] = deserializeDevice(it->second);
    } catch (const std::exception& e) {
      utility::log(utility::LOG_WARNING, "%s Could not parse %u: %s", "deserializeNode", static_cast<unsigned>(slot),
                   e.what());
    }
  }
  return result;
}

DeviceAppInfoHistory deserializeDevice(const YAML::Node& device) {
  DeviceAppInfoHistory result;
  // A scalar raises the subscript error here, for the caller's handler.
  const YAML::Node mainapp = device["mainapp"];
  if (mainapp.IsDefined() && mainapp.IsSequence()) {
    try {
      result.mainapp = deserializeAppInfoList(mainapp);
    } catch (const std::exception& e) {
      result.mainapp.clear();
      utility::log(utility::LOG_WARNING, "%s Could not parse mainapp: %s", "deserializeDevice", e.what());
    }
  }
  const YAML::Node bootloaderList = device["bootloader"];
  if (bootloaderList.IsDefined() && bootloaderList.IsSequence()) {
    try {
      result.bootloader = deserializeAppInfoList(bootloaderList);
    } catch (const std::exception& e) {
      result.bootloader.clear();
      utility::log(utility::LOG_WARNING, "%s Could not parse bootloader %s", "deserializeDevice", e.what());
    }
  }
  return result;
}

AppInfoList deserializeAppInfoList(const YAML::Node& list) {
  AppInfoList result;
  for (auto it = list.begin(); it != list.end(); ++it) result.push_back(deserializeAppInfo(*it));
  return result;
}

AppInfoEntry deserializeAppInfo(const YAML::Node& element) {
  AppInfoEntry entry;
  // Nulls and sequences have no keys: an all-zero entry. A scalar raises
  // the subscript error at the first look-up.
  if (element.IsNull() || element.IsSequence()) return entry;
  if (const YAML::Node v = element["version"]; v.IsDefined()) deserializeVersion(v.as<std::string>(), entry);
  if (const YAML::Node v = element["CRC"]; v.IsDefined()) entry.crc = u32Of(v);
  if (const YAML::Node v = element["apptype"]; v.IsDefined()) entry.appType = v.as<uint8_t>();
  if (const YAML::Node v = element["MCU"]; v.IsDefined()) entry.mcuType = u32Of(v);
  if (const YAML::Node v = element["board_value"]; v.IsDefined()) entry.boardValue = static_cast<uint8_t>(u32Of(v));
  if (const YAML::Node v = element["board_revision"]; v.IsDefined())
    entry.boardRevision = static_cast<uint8_t>(u32Of(v));
  if (const YAML::Node v = element["timestamp"]; v.IsDefined()) entry.timestamp = parseDateString(v.as<std::string>());
  return entry;
}

void deserializeVersion(const std::string& text, AppInfoEntry& entry) {
  std::istringstream in(text);
  uint16_t numbers[3] = {0, 0, 0};
  int count = 0;
  uint16_t n = 0;
  while (in >> n) {
    if (count < 3) numbers[count] = n;
    ++count;
    if (in.peek() == '.') in.get();
  }
  if (count != 3) {
    utility::log(utility::LOG_WARNING, "%s: %s is not a valid semantic version", "deserializeVersion", text.c_str());
    entry.major = entry.minor = entry.patch = 0;
    return;
  }
  entry.major = numbers[0];
  entry.minor = numbers[1];
  entry.patch = numbers[2];
}

std::string serializeVersion(const AppInfoEntry& entry) {
  return std::to_string(entry.major) + "." + std::to_string(entry.minor) + "." + std::to_string(entry.patch);
}

int64_t parseDateString(const std::string& text) {
  std::tm tm{};
  const char* end = ::strptime(text.c_str(), "%Y-%m-%d_%H:%M:%S", &tm);
  // A date whose nanoseconds do not fit 64 bits (after 2262) is no date
  // the history can hold.
  constexpr int64_t LIMIT = INT64_MAX / 1'000'000'000LL;
  const int64_t seconds = end != nullptr ? static_cast<int64_t>(::timegm(&tm)) : 0;
  if (end == nullptr || seconds > LIMIT || seconds < -LIMIT) {
    utility::log(utility::LOG_WARNING, "%s: Failed to parse date string %s", "parseDateString", text.c_str());
    return 0;
  }
  return seconds * 1'000'000'000LL;
}

std::string formatTimestamp(int64_t nanoseconds) {
  const time_t seconds = static_cast<time_t>(nanoseconds / 1'000'000'000LL);
  std::tm tm{};
  if (::gmtime_r(&seconds, &tm) == nullptr) return "";
  char text[64];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d_%H:%M:%S", &tm);
  return std::string(text, n);
}

int64_t systemTimeNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

AppInfoEntry makeAppInfoEntry(uint32_t mcu, uint32_t crc, uint16_t major, uint16_t minor, uint16_t patch,
                              uint8_t appType, uint8_t boardValue, uint8_t boardRevision) {
  return AppInfoEntry(mcu, crc, major, minor, patch, appType, boardValue, boardRevision, systemTimeNs());
}

bool addToHistory(AppInfoList& list, const AppInfoEntry& entry) {
  if (list.empty()) {
    list.push_front(entry);
    return true;
  }
  AppInfoEntry& front = list.front();
  if (entry == front) return false;
  // Differences of any two int64 times, without overflow.
  const uint64_t a = static_cast<uint64_t>(entry.timestamp), b = static_cast<uint64_t>(front.timestamp);
  const uint64_t distance = entry.timestamp >= front.timestamp ? a - b : b - a;
  if (distance <= static_cast<uint64_t>(MERGE_WINDOW_NS)) {
    front = entry;
    return true;
  }
  list.push_front(entry);
  while (list.size() > MAX_HISTORY_ENTRIES) list.pop_back();
  return true;
}

YAML::Node serializeAppInfoList(const AppInfoList& list) {
  YAML::Node sequence;
  for (const AppInfoEntry& e : list) {
    YAML::Node entry;
    entry["board"] = pcbTypeToString(e.boardValue);
    char crc[16];
    std::snprintf(crc, sizeof crc, "0x%08X", e.crc);
    entry["CRC"] = std::string(crc);
    entry["version"] = serializeVersion(e);
    entry["apptype"] = static_cast<unsigned>(e.appType);
    entry["MCU"] = e.mcuType;
    entry["board_value"] = static_cast<unsigned>(e.boardValue);
    entry["board_revision"] = static_cast<unsigned>(e.boardRevision);
    entry["timestamp"] = formatTimestamp(e.timestamp);
    sequence.push_back(entry);
  }
  return sequence;
}

YAML::Node serializeAppInfoHistory(const AppInfoHistory& history) {
  YAML::Node root;
  root["timestamp"] = formatTimestamp(systemTimeNs());
  static constexpr unsigned SLOT_KEYS[3] = {1, 2, 4};
  for (uint32_t n = 0; n < AppInfoHistory::NODES; ++n) {
    YAML::Node node;
    bool any = false;
    for (size_t s = 0; s < 3; ++s) {
      const DeviceAppInfoHistory& device = history.nodes[n].devices[s];
      if (device.mainapp.empty() && device.bootloader.empty()) continue;
      YAML::Node slot;
      if (!device.mainapp.empty()) slot["mainapp"] = serializeAppInfoList(device.mainapp);
      if (!device.bootloader.empty()) slot["bootloader"] = serializeAppInfoList(device.bootloader);
      node[std::to_string(SLOT_KEYS[s])] = slot;
      any = true;
    }
    if (any) root[std::to_string(n)] = node;
  }
  root["yml_version"] = 1u;
  return root;
}

std::string emitAppInfoHistory(const AppInfoHistory& history, std::string* error) {
  YAML::Emitter emitter;
  emitter << serializeAppInfoHistory(history);
  if (!emitter.good() && error != nullptr) *error = emitter.GetLastError();
  return std::string(emitter.c_str(), emitter.size());
}

}  // namespace appinfowriter
}  // namespace bootloader
