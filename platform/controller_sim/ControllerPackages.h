#pragma once
// The byte layout of a controller's robot-state stream as the calibration
// server's reader expects it: big-endian fields, a package of
// <u32 length><u8 type><body>, sub-packages of <u32 length><u8 kind><body>.
// The primitives and the sub-package builders of one arm's state; the
// controller stand-in sends them, and the tests of the reader build their
// odd packages from the same primitives.

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace controllerSim {

using Bytes = std::vector<uint8_t>;

inline void putU8(Bytes& b, uint8_t v) { b.push_back(v); }
inline void putU16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
inline void putU32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
inline void putU64(Bytes& b, uint64_t v) {
  for (int s = 56; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
inline void putF32(Bytes& b, float v) {
  uint32_t u;
  std::memcpy(&u, &v, sizeof u);
  putU32(b, u);
}
inline void putF64(Bytes& b, double v) {
  uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  putU64(b, u);
}

// A sub-package; the length is the true one unless one is given.
inline Bytes subPackage(uint8_t kind, const Bytes& body, int64_t lengthField = -1) {
  Bytes b;
  putU32(b, lengthField >= 0 ? static_cast<uint32_t>(lengthField) : static_cast<uint32_t>(body.size() + 5));
  putU8(b, kind);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// A package; the length is the true one unless one is given.
inline Bytes package(uint8_t type, const Bytes& body, int64_t lengthField = -1) {
  Bytes b;
  putU32(b, lengthField >= 0 ? static_cast<uint32_t>(lengthField) : static_cast<uint32_t>(body.size() + 5));
  putU8(b, type);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// A robot-state package (type 16) of the given sub-packages.
inline Bytes robotState(std::initializer_list<Bytes> subPackages) {
  Bytes body;
  for (const Bytes& s : subPackages) body.insert(body.end(), s.begin(), s.end());
  return package(16, body);
}
inline Bytes robotState(const std::vector<Bytes>& subPackages) {
  Bytes body;
  for (const Bytes& s : subPackages) body.insert(body.end(), s.begin(), s.end());
  return package(16, body);
}

// One set of DH values per joint.
struct dhSet {
  std::array<double, 6> theta{};
  std::array<double, 6> a{};
  std::array<double, 6> d{};
  std::array<double, 6> alpha{};
};

// What one robot-state package of an arm carries.
struct armSnapshot {
  int generation = 3;  // 2 or 3
  uint64_t timestampUs = 0;
  bool programRunning = false;
  bool programPaused = false;
  bool safetyStopped = false;
  uint8_t robotMode = 7;    // generation 3: 3 powered off, 5 idle, 7 running
  uint8_t controlMode = 0;  // generation 3: 1 free drive, 3 torque
  std::array<double, 6> joints{};
  std::array<uint32_t, 6> checksums{};
  dhSet current;  // kind 5
  int32_t calibrationStatus = 2;
  dhSet factory;  // kind 6
  int32_t controllerVersion = 10;
  int32_t robotType = 1;
  int32_t robotSubType = 3;
  std::array<double, 6> values9{};
};

// Kind 0: time stamp, the seven flags (program running sixth, paused
// seventh), robot mode; generation 3 adds the control mode and three reals
// and a byte.
inline Bytes robotModeData(const armSnapshot& s) {
  Bytes b;
  putU64(b, s.timestampUs);
  // Powered off: generation 3 robot mode 3, generation 2 robot mode 7.
  const bool poweredOff = s.robotMode == (s.generation == 3 ? 3 : 7);
  const uint8_t flags[7] = {1, 1, static_cast<uint8_t>(poweredOff ? 0 : 1), 0,
                            static_cast<uint8_t>(s.safetyStopped ? 1 : 0), static_cast<uint8_t>(s.programRunning),
                            static_cast<uint8_t>(s.programPaused)};
  for (uint8_t f : flags) putU8(b, f);
  putU8(b, s.robotMode);
  if (s.generation == 3) putU8(b, s.controlMode);
  putF64(b, 1.0);
  if (s.generation == 3) {
    putF64(b, 1.0);
    putF64(b, 1.0);
    putU8(b, 0);
  }
  return subPackage(0, b);
}

// Kind 1: per joint actual, target position and speed, four floats, a mode.
inline Bytes jointData(const armSnapshot& s) {
  Bytes b;
  for (double q : s.joints) {
    putF64(b, q);
    putF64(b, q);
    putF64(b, 0.0);
    putF32(b, 0.0f);
    putF32(b, 48.0f);
    putF32(b, 30.0f);
    putF32(b, 0.0f);
    putU8(b, 253);
  }
  return subPackage(1, b);
}

// Kind 3 (board), without the extension; generation 3 ends with a word and
// three bytes, the last 1 unless the arm is stopped by safety.
inline Bytes masterboardData(const armSnapshot& s) {
  Bytes b;
  if (s.generation == 3) {
    putU32(b, 0);
    putU32(b, 0);
  } else {
    putU16(b, 0);
    putU16(b, 0);
  }
  putU8(b, 0);
  putU8(b, 0);
  putF64(b, 0.0);
  putF64(b, 0.0);
  putU8(b, 0);
  putU8(b, 0);
  putF64(b, 0.0);
  putF64(b, 0.0);
  putF32(b, 35.0f);
  putF32(b, 48.0f);
  putF32(b, 48.0f);
  putF32(b, 1.0f);
  putU8(b, 0);
  putU8(b, 0);
  putU8(b, 0);  // no extension
  if (s.generation == 3) {
    putU32(b, 0);
    putU8(b, 1);
    putU8(b, 0);
    putU8(b, s.safetyStopped ? 0 : 1);
  }
  return subPackage(3, b);
}

// Kind 5: checksums, the current DH values (theta, a, d, alpha), the
// calibration status.
inline Bytes kinematicsInfo(const armSnapshot& s) {
  Bytes b;
  for (uint32_t c : s.checksums) putU32(b, c);
  for (const auto* set : {&s.current.theta, &s.current.a, &s.current.d, &s.current.alpha}) {
    for (double v : *set) putF64(b, v);
  }
  putU32(b, static_cast<uint32_t>(s.calibrationStatus));
  return subPackage(5, b);
}

// Kind 6: joint limits, five reals, the factory DH values (a, d, alpha,
// theta), the controller version, a word, the robot type and sub-type;
// generation 2 adds six integers.
inline Bytes configurationData(const armSnapshot& s) {
  Bytes b;
  for (int i = 0; i < 12; ++i) {
    putF64(b, -6.283185307179586);
    putF64(b, 6.283185307179586);
  }
  for (double v : {3.14, 3.14, 1.0, 1.0, 0.008}) putF64(b, v);
  for (const auto* set : {&s.factory.a, &s.factory.d, &s.factory.alpha, &s.factory.theta}) {
    for (double v : *set) putF64(b, v);
  }
  putU32(b, static_cast<uint32_t>(s.controllerVersion));
  putU32(b, 0);
  putU32(b, static_cast<uint32_t>(s.robotType));
  putU32(b, static_cast<uint32_t>(s.robotSubType));
  if (s.generation != 3) {
    for (int i = 0; i < 6; ++i) putU32(b, 0);
  }
  return subPackage(6, b);
}

// Kind 9: six small reals.
inline Bytes kind9Data(const armSnapshot& s) {
  Bytes b;
  for (double v : s.values9) putF64(b, v);
  return subPackage(9, b);
}

// The robot-state package of an arm. As a controller does, the kinematics
// information goes out only when it changed and the configuration data only
// in the first package a client gets (which also carries the kinematics).
// `kinematics` is the snapshot's kinematics sub-package, built once by a
// caller that also compares it; empty leaves it out.
inline Bytes robotStatePackage(const armSnapshot& s, const Bytes& kinematics, bool withConfiguration) {
  std::vector<Bytes> parts{robotModeData(s), jointData(s), masterboardData(s)};
  if (!kinematics.empty()) parts.push_back(kinematics);
  if (withConfiguration) parts.push_back(configurationData(s));
  parts.push_back(kind9Data(s));
  return robotState(parts);
}

inline Bytes robotStatePackage(const armSnapshot& s, bool withKinematics = true, bool withConfiguration = true) {
  return robotStatePackage(s, withKinematics || withConfiguration ? kinematicsInfo(s) : Bytes{}, withConfiguration);
}

}  // namespace controllerSim
