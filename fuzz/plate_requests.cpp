// The plate-calibration protocol's request readers on any bytes: one
// request, its sub-type the first input byte, the rest of the input the
// stream of one end of a socket pair whose writer is then closed (so a read
// never waits). The controller is an in-process stand-in that acts on the
// commands at once, without pauses.
//
// Promises: no read or write past a buffer, no huge allocation from a count,
// a length or a board index on the wire, and every request returns; its
// work is bounded by its input: the log lines it writes (counted on the
// standard output, where the log echoes) stay within a constant plus a
// multiple of the input's size, so a count that the closed stream never
// fills does not make a line for every missing element.
// fuzz-deps: plate_correction

#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <thread>
#include <memory>

#include "calibserver/plate_and_program_correction/PlateCalibrationProtocol.h"
#include "calibserver/plate_and_program_correction/tests/ControllerStandIn.h"
#include "fuzz/FuzzSupport.h"

namespace {

// Counts what is written and ends the run once the bound is passed.
struct CountingBuffer : std::streambuf {
  size_t written = 0;
  size_t bound = 0;
  int overflow(int c) override {
    FUZZ_CHECK(++written <= bound);
    return c;
  }
  std::streamsize xsputn(const char*, std::streamsize n) override {
    written += static_cast<size_t>(n);
    FUZZ_CHECK(written <= bound);
    return n;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::workDir();
  static const bool quiet = [] {
    ::setenv("VKCONTROL_VARDIR", (fuzz::workDir() + "/no-log").c_str(), 1);
    return true;
  }();
  (void)quiet;
  if (size == 0 || size > 16384) return 0;
  static CountingBuffer* const output = new CountingBuffer;
  output->written = 0;
  output->bound = 65536 + 64 * size;
  std::cout.rdbuf(output);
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
  {
    auto* standIn = new platetest::ControllerStandIn;
    standIn->generation = 3;
    plateCalib::plateCalibrationProtocol protocol(
        served, 2, [standIn] { return std::unique_ptr<client::IControllerLink>(standIn); });
    protocol.setVerifyPauseMsForTest(0);
    (void)protocol.handlePacket(static_cast<char>(data[0]));
  }
  ::shutdown(served, SHUT_WR);
  drain.join();
  ::close(served);
  ::close(fds[1]);
  return 0;
}
