#pragma once
// Where the tool serial line's terminal is linked: "/dev/ttyTool" and
// "/dev/vk-ttylink/ttyTool" on the controller, that is with the real bus
// devices ("/dev/vkbus/"). With any other bus folder (the bus emulator, a
// test) the links go into the folder "dev" beside that bus folder ("<bus>-dev"
// for a bus folder at the top level), so that no such run ever touches the
// real /dev. VK_DEVDIR, when set, names the
// device folder outright.

#include <cstdlib>
#include <string>

namespace toolcommunication {

constexpr const char* REAL_BUS_FOLDER = "/dev/vkbus/";
constexpr const char* REAL_DEVICE_FOLDER = "/dev";

struct ToolLinkPaths {
  std::string firstLink = "/dev/ttyTool";
  std::string linkFolder = "/dev/vk-ttylink";
  std::string secondLink = "/dev/vk-ttylink/ttyTool";

  // The same names under another device folder.
  static ToolLinkPaths under(const std::string& deviceFolder) {
    ToolLinkPaths paths;
    paths.firstLink = deviceFolder + "/ttyTool";
    paths.linkFolder = deviceFolder + "/vk-ttylink";
    paths.secondLink = deviceFolder + "/vk-ttylink/ttyTool";
    return paths;
  }
};

// The device folder for a bus folder (see the file comment).
inline std::string deviceFolderForBus(const std::string& busFolder) {
  const char* chosen = std::getenv("VK_DEVDIR");
  if (chosen != nullptr && *chosen != '\0') return chosen;
  std::string bus = busFolder;
  while (bus.size() > 1 && bus.back() == '/') bus.pop_back();
  if (bus + "/" == REAL_BUS_FOLDER) return REAL_DEVICE_FOLDER;
  const size_t slash = bus.find_last_of('/');
  const std::string parent = slash == std::string::npos ? "." : bus.substr(0, slash);
  const std::string beside = parent + "/dev";
  // A bus folder at the top level would put the links into the real /dev.
  return beside == REAL_DEVICE_FOLDER ? bus + "-dev" : beside;
}

inline ToolLinkPaths toolLinkPathsForBus(const std::string& busFolder) {
  const std::string folder = deviceFolderForBus(busFolder);
  return folder == REAL_DEVICE_FOLDER ? ToolLinkPaths{} : ToolLinkPaths::under(folder);
}

}  // namespace toolcommunication
