#pragma once
// The controller end of the calibration server's secondary-interface
// client: any number of simulated controllers in one process, each
// listening on its own address at port 30002 (or a port given for tests).
//
// Each arm streams robot-state packages at a set rate, takes text commands
// line by line ("dh set ...", "dh save", "dh load", "power on", "set robotmode
// run|freedrive", "set all joints to zero", "stop program", "pause program",
// "resume program", "set speed 1") and programs ("def name():" ... "end"),
// which it recognises by name and by their lines without interpreting them:
// free drive and torque mode, joint moves (movej targets with "t=" or "v="),
// the disconnect move, the verification move (the inverse kinematics of its
// pose on the arm's true kinematics, with the tool offset it sets), log
// texts, and the synchronised moves (the plain one moves, the torque one is
// compliant; the plain one starts moving only once a torque one runs on
// another arm, as both meet at their first sync point, and both end
// together). Every text received is kept in a
// transcript per arm; a line or program it does not recognise, or a pose out
// of reach, is recorded as unknown.
//
// A generation-2 arm reports its own robot modes: running 0, free drive 1
// ("set robotmode freedrive", in which it is compliant), powered on and idle
// 2, stopped by safety 4, powered off 7; generation 3 running 7, idle 5,
// powered off 3, with free drive and torque mode as control modes.
//
// While the calibration tool is mounted, an arm that is compliant takes its
// joints from the rig's loop closure with the other arm (arm 0 is the rig's
// robot 1, arm 1 its robot 2).
//
// Threads: one service thread runs every socket and the motion; the
// control calls (mount, safety stop, transcripts) may come from any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/calibration_rig/CalibrationRig.h"
#include "platform/controller_sim/ControllerPackages.h"

namespace controllerSim {

struct armSettings {
  std::string address = "127.0.0.1";
  int generation = 3;
  int robotType = 1;
  calibrationRig::joints start{0.0, -1.570796327, 0.0, -1.570796327, 0.0, 0.0};
};

class controllerSim {
 public:
  // The rig gives the true geometry and the loop closure; it is not owned
  // and must outlive the simulator.
  controllerSim(calibrationRig::rig& rig, uint16_t port = 30002);
  ~controllerSim();

  controllerSim(const controllerSim&) = delete;
  controllerSim& operator=(const controllerSim&) = delete;

  // Binds the arm's address; false (with errno kept) when that fails.
  bool addArm(const armSettings& settings);
  // Starts the service thread: packages every 1/rate s; motion durations
  // are multiplied by timeScale (the controller clock keeps the wall
  // clock's pace).
  void start(double rateHz = 10.0, double timeScale = 1.0);
  void stop();

  // ---- Control channel -------------------------------------------------------
  void mount(bool mounted);
  void setSafetyStop(size_t arm, bool stopped);
  // Fault injections: the kind 5 answer to "dh set status" comes `late`
  // packages later; one value sent back off by 1e-9.
  void setStatusDelay(size_t arm, int packages);
  void setValueOffByOne(size_t arm, bool on);

  // ---- What happened -----------------------------------------------------------
  std::string transcript(size_t arm) const;
  std::vector<std::string> unknown(size_t arm) const;
  // The "dh set" lines received and the number of "dh save".
  int dhSetLines(size_t arm) const;
  int dhSaves(size_t arm) const;
  // The current DH values the arm received (kind 5).
  dhSet currentDh(size_t arm) const;
  calibrationRig::joints joints(size_t arm) const;
  // The arm's controller clock (the time stamp of its packages), in µs.
  uint64_t clockUs(size_t arm) const;
  bool clientConnected(size_t arm) const;
  size_t arms() const;

 private:
  struct arm;
  void run();
  void serviceArm(arm& a);
  void handleLine(arm& a, const std::string& line);
  void startProgram(arm& a, const std::string& name, const std::vector<std::string>& lines);
  // The verification program's moves; false (recorded as unknown) when a
  // pose is out of reach or unreadable.
  bool addVerificationMoves(arm& a, const std::vector<std::string>& lines);
  // Advances the clocks by `elapsed` wall seconds and the motion by
  // elapsed / timeScale.
  void stepMotion(double elapsed);
  void sendState(arm& a);
  bool compliant(const arm& a) const;

  calibrationRig::rig& rig;
  uint16_t port;
  double rateHz = 10.0;
  double timeScale = 1.0;
  mutable std::mutex mutex;
  std::vector<std::unique_ptr<arm>> armList;
  bool toolMounted = false;
  int syncMovesDone = 0;
  std::atomic<bool> stopRequested{false};
  std::thread service;
};

}  // namespace controllerSim
