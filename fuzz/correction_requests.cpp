// The program-correction protocol's request readers on any bytes: one
// request, its sub-type the first input byte, the rest of the input the
// stream of one end of a socket pair whose writer is then closed (so a read
// never waits), against a robot-place store kept in memory.
//
// Promises: no read or write past a buffer, no huge allocation from a count
// or a length on the wire, every request returns, and a key pair that the
// store keeps holds six values in each of its vectors.
// fuzz-deps: plate_correction

#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <thread>
#include <sstream>

#include "calibserver/plate_and_program_correction/ProgramCorrectionProtocol.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::workDir();
  static const bool quiet = [] {
    ::setenv("VKCONTROL_VARDIR", (fuzz::workDir() + "/no-log").c_str(), 1);
    std::cout.rdbuf(nullptr);
    return true;
  }();
  (void)quiet;
  if (size == 0 || size > 16384) return 0;
  int fds[2];
  FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
  int served = fds[0];
  const int sizeLimit = 1 << 20;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &sizeLimit, sizeof sizeLimit);
  ::setsockopt(served, SOL_SOCKET, SO_SNDBUF, &sizeLimit, sizeof sizeLimit);
  ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &sizeLimit, sizeof sizeLimit);
  FUZZ_CHECK(::send(fds[1], data + 1, size - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(size - 1));
  ::shutdown(fds[1], SHUT_WR);
  // The front end reads every reply, so a long one never blocks the request.
  const int peer = fds[1];
  std::thread drain([peer] {
    char buffer[65536];
    while (::recv(peer, buffer, sizeof buffer, 0) > 0) {
    }
  });
  robotPlaceHandler store("");
  {
    programCorrection::programCorrectionProtocol protocol(served, 4, &store);
    (void)protocol.handlePacket(static_cast<char>(data[0]));
  }
  // Whatever was stored can be written and read back.
  std::ostringstream text;
  store.write(text);
  robotPlaceHandler again("");
  std::istringstream in(text.str());
  again.loadFrom(in);
  ::shutdown(served, SHUT_WR);
  drain.join();
  ::close(served);
  ::close(fds[1]);
  return 0;
}
