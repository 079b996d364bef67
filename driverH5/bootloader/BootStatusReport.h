#pragma once
// The boot status as a fixed-layout text table for people: the overall boot
// state, then one row per board device with its board, address, boot loader
// and application versions and its boot state. Every line ends "\r\n";
// every table row is 143 characters long as long as its values fit their
// cells (a longer value is written whole and shifts the rest of its row).
//
// The table has five column groups (Board, Device, Bootloader, Application,
// Status), each with its own border characters, written in one of five
// forms. The report reads everything through the status provider, keeps no
// state and is rebuilt for every call.

#include <cstdint>
#include <memory>
#include <string>

#include "driverH5/bootloader/BootDeviceData.h"
#include "driverH5/bootloader/IBootloaderStatusProvider.h"
#include "driverH5/bootloader/VersionInfo.h"

namespace bootloader {

enum class StatusRowForm { Border, Title, SubTitle, Separator, Device };

// The whole text.
std::string formatBootStatus(IBootloaderStatusProvider& provider);
// "Idle", "Bootloading (37.5%)", ...; "Unknown" for values outside 0-8.
std::string formatBootStateText(int32_t state, float percent);
// "major.minor.patch"; "Invalid" without version information.
std::string formatVersionText(const std::shared_ptr<VersionInfo>& version);

// One group of one row; the device matters only for the device form.
std::string formatBoardColumns(StatusRowForm form, const BootDevice* device = nullptr);
std::string formatDeviceColumns(StatusRowForm form, const BootDevice* device = nullptr);
std::string formatVersionColumns(StatusRowForm form, const char* title,
                                 const std::shared_ptr<VersionInfo>& version = nullptr);
std::string formatStatusColumn(StatusRowForm form, const BootDevice* device = nullptr);

}  // namespace bootloader
