// The console's drawing costs: laying out and drawing a tree of the status
// screen's shape (125 columns, 50 rows) and finding the cells that changed;
// the same into a real terminal through ncurses on a pseudo-terminal; and
// how long a listing holds a log ring's lock.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>

#include "armconsole/console/BoardPanel.h"
#include "armconsole/console/LogStatusView.h"
#include "armconsole/console/MessageStatusView.h"
#include "armconsole/log/CircularStringBuffer.h"
#include "armconsole/log/tests/FakeLogHandler.h"
#include "armconsole/tui/Elements.h"
#include "armconsole/tui/Screen.h"
#include "armconsole/tui/TerminalScreen.h"
#include "utility/Log.h"

namespace {

using namespace tui;

struct Logs {
  logger::test::FakeLogHandler messages;
  logger::test::FakeLogHandler own;
  Logs() {
    for (int i = 0; i < 200; ++i) {
      messages.push("12:00:00:" + std::to_string(100 + i) + ": Joint 3 WARN over temperature " + std::to_string(i));
      own.push("12:00:00:" + std::to_string(100 + i) + " INFO    - Logger::run - cycle " + std::to_string(i));
    }
  }
};

Element cell(const std::string& s, int width, Color c) { return hcenter(text(s)) | color(c) | size(WIDTH, EQUAL, width); }

// The status screen's shape: header row, two rows of board panels, the
// joint table inside a 125-column border, then 15 message rows and 10 log
// rows.
Element statusTree(Screen& screen, Logs& logs, int frame) {
  Elements header = {cell("RUNNING", 40, Color::BlueLight), separator(), cell("host", 30, Color::GreenLight),
                     separator(), cell("127.0.0.1", 25, Color::GreenLight), separator(),
                     cell("76.20.31-", 25, Color::GreenLight)};
  auto panel = [&](const char* title, Color c, int width, int lines) {
    std::vector<std::string> rows = {title};
    for (int i = 1; i < lines; ++i) rows.push_back(logger::formatPanelLine("Value %d: %.3f", i, frame * 0.001 * i));
    return logger::boardPanel(rows, c, width);
  };
  Elements joints;
  for (int j = 0; j < 6; ++j) {
    Elements row;
    const int widths[] = {6, 10, 30, 10, 10, 10, 10, 10, 10};
    for (int k = 0; k < 9; ++k) {
      if (k) row.push_back(separator());
      row.push_back(cell(std::to_string(j * 100 + k + frame % 7), widths[k], j % 2 ? Color::CyanLight : Color::BlueLight));
    }
    joints.push_back(hbox(std::move(row)));
  }
  Element box = vbox({hbox(std::move(header)), separator(),
                      hbox({panel("SCB", Color::Green, 40, 3), separator(), panel("IMMI", Color::Magenta, 50, 3),
                            separator(), panel("TP", Color::Yellow, 35, 3)}),
                      separator(),
                      hbox({panel("BFB", Color::Cyan, 40, 4), separator(), panel("Tool", Color::GreenLight, 80, 5)}),
                      separator(), vbox(std::move(joints))}) |
                border | size(WIDTH, EQUAL, 125);
  logger::MessageStatusView messageView(&logs.messages);
  logger::LogStatusView logView(&logs.own);
  return vbox({box, messageView.render(screen), logView.render(screen)});
}

void BM_StatusScreenRenderAndDiff(benchmark::State& state) {
  Logs logs;
  VirtualScreen previous(125, 50), current(125, 50);
  int frame = 0;
  int64_t changed = 0;
  for (auto _ : state) {
    current.clear();
    render(current, statusTree(current, logs, frame++));
    forEachChangedCell(previous, current, [&](int, int, const Cell&) { ++changed; });
    std::swap(previous, current);
  }
  state.counters["changedCellsPerFrame"] =
      benchmark::Counter(static_cast<double>(changed) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_StatusScreenRenderAndDiff);

// The same frames written to a terminal through ncurses; a thread drains
// the pseudo-terminal's other side.
void BM_StatusScreenOnATerminal(benchmark::State& state) {
  utility::stopConsoleLogger();
  ::setenv("TERM", "xterm-256color", 1);
  ::setenv("LC_ALL", "C.UTF-8", 1);
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  winsize ws{};
  ws.ws_col = 125;
  ws.ws_row = 50;
  ::ioctl(master, TIOCSWINSZ, &ws);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> bytes{0};
  std::thread drain([&] {
    char buffer[8192];
    while (!stop) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 10) > 0 && (p.revents & POLLIN)) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) bytes += n;
      }
    }
  });
  {
    Logs logs;
    TerminalScreen terminal(slave, slave);
    if (!terminal.open()) {
      state.SkipWithError("the terminal did not open");
    } else {
      int frame = 0;
      for (auto _ : state) {
        terminal.clear();
        render(terminal, statusTree(terminal, logs, frame++));
        terminal.present();
      }
      terminal.stop();
    }
  }
  stop = true;
  drain.join();
  ::close(slave);
  ::close(master);
  state.counters["terminalBytesPerFrame"] =
      benchmark::Counter(static_cast<double>(bytes.load()) / static_cast<double>(std::max<int64_t>(state.iterations(), 1)));
}
BENCHMARK(BM_StatusScreenOnATerminal);

// printLines holds the ring's lock for its whole listing: this is the time
// a push from the log thread may wait. Arg: the number of lines listed. The
// listing goes into a fixed area that is rewound each time, so that only
// the listing is timed.
void BM_PrintLinesLockHold(benchmark::State& state) {
  struct Area : std::streambuf {
    char bytes[65536];
    void rewind() { setp(bytes, bytes + sizeof bytes); }
  } area;
  std::ostream out(&area);
  logger::CircularStringBuffer ring(4096, 256);
  const std::string line(256, 'x');
  for (int i = 0; i < 5000; ++i) ring.push(line.c_str());
  const auto count = static_cast<uint32_t>(state.range(0));
  uint32_t offset = 0;
  for (auto _ : state) {
    area.rewind();
    ring.printLines(count, offset, out, 125);
    benchmark::DoNotOptimize(area.bytes[0]);
    offset = (offset + 1) % 1000;
  }
}
BENCHMARK(BM_PrintLinesLockHold)->Arg(10)->Arg(15)->Arg(48);

}  // namespace
