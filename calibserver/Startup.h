#pragma once
// The entry of calibserver: its command-line words, the SIGINT routing and
// the run of the front-end server.
//
// Words after the program name, compared whole and case-sensitively: "sim"
// turns simulation mode on, "tool=0" clears and "tool=1" sets the tool flag
// (the last tool word counts); anything else is ignored. Without words:
// simulation off, tool on.

namespace comm {

struct startupOptions {
  bool simulation = false;
  bool tool = true;
};

startupOptions readStartupWords(int argc, const char* const* argv);

// SIGINT goes to calibServer::handler unless it was already ignored; logs
// "In simulation mode" when asked; runs the server on the front-end port
// until it stops. Returns the exit status, 0 (also when the port cannot be
// bound: the server's log line tells why).
int runCalibServer(int argc, const char* const* argv);

constexpr int kFrontEndPort = 29998;

}  // namespace comm
