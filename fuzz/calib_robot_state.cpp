// The controller's package stream as the calibration back end's controller
// connection reads it: framing, robot-state sub-packages of every kind in
// either generation, on any byte stream handed over in chunks.
//
// Input: [chunk size][stream bytes]; the stream is handed to one idle
// connection (no thread, no socket) in chunks of 1 + size % 256 bytes, as
// a socket would deliver it.
//
// Promises: no read past the buffer of received bytes, nothing thrown out
// of the stream handling, a dropped connection clears its stream state, and
// the state record keeps six values in each joint vector.
// fuzz-deps: calibclient

#include <iostream>
#include <vector>

#include "calibserver/client/ControllerConnection.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::workDir();
  static const bool quiet = [] {
    ::setenv("VKCONTROL_VARDIR", (fuzz::workDir() + "/no-log").c_str(), 1);
    std::cout.rdbuf(nullptr);
    return true;
  }();
  (void)quiet;
  if (size == 0) return 0;
  fuzz::Input in(data, size);
  const size_t chunk = 1 + in.u8();
  const std::vector<uint8_t> stream = in.rest();
  client::controllerConnection connection("");
  for (size_t at = 0; at < stream.size(); at += chunk) {
    const size_t n = std::min(chunk, stream.size() - at);
    (void)connection.processStreamForTest(stream.data() + at, n);
  }
  FUZZ_CHECK(connection.state.actualJointPositions.get().size == 6);
  FUZZ_CHECK(connection.state.kind9Values.get().size == 6);
  const int generation = connection.getControllerGeneration();
  FUZZ_CHECK(generation == -1 || generation == 2 || generation == 3);
  return 0;
}
