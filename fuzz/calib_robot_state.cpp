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
// the state record keeps six values in each joint vector; a dual-robot
// measurement made from the record's joint positions and values is refused
// when one of them is not finite, and holds finite values otherwise.
// fuzz-deps: calibclient dual_robot_sequence

#include <cmath>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "calibserver/client/ControllerConnection.h"
#include "calibserver/dual_robot_sequence/MeasurementDualRobot.h"
#include "calibserver/kinematic_models/Frame.h"
#include "calibserver/kinematic_models/RobotModels.h"
#include "math/VectorNd.h"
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

  const calibUtil::vector<double> q = connection.state.actualJointPositions.get();
  const calibUtil::vector<double> values = connection.state.kind9Values.get();
  bool finite = true;
  for (uint32_t i = 0; i < 6; ++i) finite = finite && std::isfinite(q.data[i]) && std::isfinite(values.data[i]);
  static kinematicsCalib::BIRCH_KIN_A robot1("Robot1"), robot2("Robot2");
  static kinematicsCalib::frameXYZ base("Base"), tcp("TCP");
  try {
    dualRobot::measurementDualRobot<math::VectorNd> m(&robot1, &robot2, q, q, &base, &tcp, values, values, 0);
    FUZZ_CHECK(finite);
    for (uint32_t i = 0; i < m.getQ().size; ++i) FUZZ_CHECK(std::isfinite(m.getQ().data[i]));
  } catch (const std::invalid_argument&) {
    FUZZ_CHECK(!finite);
  }
  return 0;
}
