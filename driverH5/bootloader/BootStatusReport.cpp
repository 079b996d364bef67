#include "driverH5/bootloader/BootStatusReport.h"

#include <cstdio>
#include <vector>

#include "driverH5/bootloader/BootMessages.h"
#include "driverH5/bootloader/BootNodeKinds.h"

namespace bootloader {

namespace {

constexpr const char* LINE_END = "\r\n";

struct SubColumn {
  const char* title;
  size_t width;
};

const std::vector<SubColumn> BOARD_COLUMNS = {{" Rev", 5}, {" Type", 6}, {" MCU", 5}};
const std::vector<SubColumn> DEVICE_COLUMNS = {{" Node", 6}, {" ID", 4}, {" L", 3}};
const std::vector<SubColumn> VERSION_COLUMNS = {{" Type", 12}, {" Version", 15}, {" CRC", 10}};
constexpr size_t STATUS_WIDTH = 22;

size_t innerWidth(const std::vector<SubColumn>& columns) {
  size_t width = columns.empty() ? 0 : columns.size() - 1;
  for (const SubColumn& c : columns) width += c.width;
  return width;
}

std::string left(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string right(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// An odd surplus puts the extra space on the right.
std::string centred(const std::string& text, size_t width) {
  if (text.size() >= width) return text;
  const size_t surplus = width - text.size();
  return std::string(surplus / 2, ' ') + text + std::string(surplus - surplus / 2, ' ');
}

// The four forms every group shares; the device form is the group's own.
std::string groupForm(StatusRowForm form, const char* title, const std::vector<SubColumn>& columns, size_t width) {
  switch (form) {
    case StatusRowForm::Border: return "+" + std::string(width, '-') + "+";
    case StatusRowForm::Title: return "|" + centred(title, width) + "|";
    case StatusRowForm::SubTitle: {
      if (columns.empty()) return "|" + std::string(width, ' ') + "|";
      std::string out = "|";
      for (const SubColumn& c : columns) out += left(c.title, c.width) + "|";
      return out;
    }
    case StatusRowForm::Separator: {
      if (columns.empty()) return "+" + std::string(width, '-') + "+";
      std::string out = "+";
      for (const SubColumn& c : columns) out += std::string(c.width, '-') + "+";
      return out;
    }
    case StatusRowForm::Device: break;
  }
  return {};
}

std::string decimal(uint64_t value) { return std::to_string(value); }

std::string row(StatusRowForm form, const BootDevice* device) {
  return formatBoardColumns(form, device) + formatDeviceColumns(form, device) +
         formatVersionColumns(form, "Bootloader", device != nullptr ? device->getBootloaderVersion() : nullptr) +
         formatVersionColumns(form, "Application", device != nullptr ? device->getMainAppVersion() : nullptr) +
         formatStatusColumn(form, device) + LINE_END;
}

}  // namespace

std::string formatBootStateText(int32_t state, float percent) {
  if (state == STATE_BOOTLOADING) {
    char text[64];
    std::snprintf(text, sizeof text, "Bootloading (%.1f%%)", static_cast<double>(percent));
    return text;
  }
  return bootStateToString(state);
}

std::string formatVersionText(const std::shared_ptr<VersionInfo>& version) {
  if (!version || version->present == 0) return "Invalid";
  return decimal(version->major) + "." + decimal(version->minor) + "." + decimal(version->patch);
}

std::string formatBoardColumns(StatusRowForm form, const BootDevice* device) {
  if (form != StatusRowForm::Device || device == nullptr)
    return groupForm(form == StatusRowForm::Device ? StatusRowForm::Separator : form, "Board", BOARD_COLUMNS,
                     innerWidth(BOARD_COLUMNS));
  return "|" + right(decimal(device->getBoardRevision()), 4) + " |" +
         right(pcbTypeToString(static_cast<int32_t>(device->getPcbType())), 5) + " |" +
         right(decimal(device->getMcuType()), 4) + " |";
}

std::string formatDeviceColumns(StatusRowForm form, const BootDevice* device) {
  if (form != StatusRowForm::Device || device == nullptr)
    return groupForm(form == StatusRowForm::Device ? StatusRowForm::Separator : form, "Device", DEVICE_COLUMNS,
                     innerWidth(DEVICE_COLUMNS));
  return "|" + right(decimal(device->getNodeId()), 5) + " |" + right(decimal(device->getDeviceId()), 3) + " |" +
         right(device->isValidated() ? "*" : " ", 2) + " |";
}

std::string formatVersionColumns(StatusRowForm form, const char* title, const std::shared_ptr<VersionInfo>& version) {
  const size_t width = innerWidth(VERSION_COLUMNS);
  if (form != StatusRowForm::Device) return groupForm(form, title, VERSION_COLUMNS, width);
  if (!version || version->present == 0) return "| " + left("Invalid", width - 1) + "|";
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08X", version->crc);
  return "| " + left(appTypeToString(version->applicationType), 11) + "| " + left(formatVersionText(version), 14) +
         "| " + crc + " |";
}

std::string formatStatusColumn(StatusRowForm form, const BootDevice* device) {
  if (form != StatusRowForm::Device || device == nullptr)
    return groupForm(form == StatusRowForm::Device ? StatusRowForm::Separator : form, "Status", {}, STATUS_WIDTH);
  return "| " + left(formatBootStateText(device->getState(), device->getProgressPercent()), STATUS_WIDTH - 1) + "|";
}

std::string formatBootStatus(IBootloaderStatusProvider& provider) {
  std::string text = "------------ Bootstatus ------------";
  text += LINE_END;
  text += "Overall bootloader status: " +
          formatBootStateText(provider.getBootState(), static_cast<float>(provider.getUpdateProgress()));
  text += LINE_END;
  text += LINE_END;
  for (StatusRowForm form : {StatusRowForm::Border, StatusRowForm::Title, StatusRowForm::Border,
                             StatusRowForm::SubTitle, StatusRowForm::Separator})
    text += row(form, nullptr);
  const BootNodeList nodes = provider.getBootNodes();
  for (const auto& node : nodes) {
    if (!node) continue;
    for (const auto& device : node->getDevices())
      if (device) text += row(StatusRowForm::Device, device.get());
    text += row(StatusRowForm::Separator, nullptr);
  }
  if (nodes.empty()) text += row(StatusRowForm::Separator, nullptr);
  return text;
}

}  // namespace bootloader
