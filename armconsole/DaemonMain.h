#pragma once
// The console daemon's entry: its options, the SIGINT handler, the printing
// of pending log lines, and the start-up in its order.
//
// Options (long options, one or two dashes, no short ones):
//   base shoulder elbow wrist1 wrist2 wrist3 tool   joint selection bits 0..6
//   all                                              the selection 127
//   version                                          prints "76.20.31 (<build>)", exit 0
//   tty <arg>                                        reported unhandled, exit 0
// Any option the table does not know is reported unhandled as well (the
// parser has already named it on the error stream), exit 0; nothing else is
// started then.
//
// Start-up: the console logger stops (log lines wait for the daemon's own
// log thread), SIGINT is handled, the options are read, the log folder
// ($VKCONTROL_VARDIR, default "/tmp/log", + "/logger") is created, the
// controller is stopped, the configuration is loaded (exit 1, with the
// pending log lines printed, when it does not load), then the Logger runs
// until the operator quits or SIGINT arrives. The Logger is stopped and
// destroyed, its log threads drained and joined, before the entry returns 0.

#include <cstdint>
#include <cstdio>
#include <string>

#include "armconsole/ControllerStop.h"

namespace logger {

struct DaemonOptions {
  enum class Action { Run, Exit };
  Action action = Action::Run;
  int exitCode = 0;
  uint8_t jointSelection = 0;
};

// Parses argv (argv[0] the program) and writes the version or the
// "Unhandled option" line to out. Reusable: each call parses anew.
DaemonOptions parseOptions(int argc, char** argv, std::FILE* out);

// Prints every message waiting in the program's log queue to out as
// "<wall-clock stamp> <time of day> <level> - <text>", flushing each line.
void printPendingLogMessages(std::FILE* out = stdout);

// SIGINT: only sets the process stop state (async-signal-safe); the Logger
// reads it in every cycle and at the start of its loop.
void signalHandler(int signal);

// The whole daemon; returns the exit code.
int runDaemon(int argc, char** argv, IControllerStopper& stopper);

}  // namespace logger
