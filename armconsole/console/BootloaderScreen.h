#pragma once
// Screen 1 (F2): the boot system's status report, line by line in white,
// without title, border or count line; each drawing reads the report anew.
// 'q' or 'Q' asks every board for its application information, 'r' or 'R'
// reboots the boards; both go to the arm's mailbox for the control thread.
//
// The report comes from a source function (the daemon's formats the link's
// boot status); its lines end in "\r\n", and every "\r" is dropped.

#include <functional>
#include <string>

#include "armconsole/arm/Arm.h"
#include "armconsole/console/Screen.h"

namespace logger {

class BootloaderScreen : public Screen {
 public:
  using ReportSource = std::function<std::string()>;

  // The arm is not owned.
  BootloaderScreen(arm::Arm& arm, ReportSource report);
  ~BootloaderScreen() override = default;

  bool handleKey(tui::Event event) override;
  tui::Element render(tui::Screen& screen) override;

  // The report's lines: split at "\n", every "\r" removed.
  static std::vector<std::string> reportLines(const std::string& report);

 private:
  arm::Arm& arm_;
  ReportSource report_;
};

}  // namespace logger
