/*
 * Walks the sub-packages of one robot-state package and stores their fields in the connection's
 * state record. parseRobotState builds a Reader, whose run loop calls subPackage: that reads the
 * header, picks a field reader by kind, and lets finish compare the bytes taken with the announced
 * length. All bytes come through the recive functions, which advance one counter shared with the
 * connection, so that counter is the position in the package. Fields must be read in stream order,
 * and the layout of several kinds depends on the generation that a kind 6 sub-package supplies.
 */
#include "calibserver/client/RobotStateReader.h"

#include <array>
#include <cstring>
#include <string>

#include "calibserver/client/ControllerConnection.h"
#include "calibserver/comm/CalibrationFileHandler.h"
#include "net/SocketException.h"

namespace client {
namespace {

using comm::calibLog;
using comm::timeOfDay;

// Shifts the first byte up furthest, so the result doesn't depend on the host's byte order: 0x01
// 0x02 gives 0x0102, which is 258. n may be at most 8, or the leading bytes are shifted out.
uint64_t bigEndian(const uint8_t* bytes, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | bytes[i];
  return v;
}

// The reader of one package: the connection, its counter and its length.
class Reader {
 public:
  // read and length stay references to the caller's variables, so every byte taken here is also
  // seen by the caller.
  Reader(controllerConnection& c, uint32_t& read, uint32_t& length) : c_(c), s_(c.state), read_(read), length_(length) {}

  // Ends because each pass takes at least the five header bytes or throws. A tail too short for a
  // header makes takeBytes throw.
  void run() {
    while (read_ < length_) subPackage();
  }

 private:
  uint8_t u8() { return reciveUINT8(c_, read_); }
  uint16_t u16() { return reciveUINT16(c_, read_); }
  uint32_t u32() { return reciveUINT32(c_, read_); }
  // Keeps the bit pattern, so 0xFFFFFFFF becomes -1.
  int32_t i32() { return static_cast<int32_t>(reciveUINT32(c_, read_)); }
  float f32() { return reciveFLOAT(c_, read_); }
  double f64() { return reciveDOUBLE(c_, read_); }
  int generation() const { return c_.getControllerGeneration(); }
  // Bytes of the sub-package after the counter (negative once past its end).
  int64_t remaining() const { return static_cast<int64_t>(start_) + subLength_ - read_; }

  void subPackage() {
    // Must be noted before the length is read, because the announced length counts its own four
    // bytes and the kind byte.
    start_ = read_;
    subLength_ = u32();
    kind_ = u8();
    bool skipSilently = false;  // the rest is passed over without the length check
    switch (kind_) {
      case 0:
        // The field layout differs by generation, so nothing is read until it is known. Skipping
        // silently avoids a length-check line for each such sub-package.
        if (generation() == -1) {
          skipSilently = true;
        } else {
          robotMode();
        }
        break;
      case 1:
        joints();
        break;
      case 2:
        tool();
        break;
      case 3:
        if (generation() == -1) {
          skipSilently = true;
        } else {
          board();
        }
        break;
      case 4:
        // A braced list is evaluated left to right, so the three reals keep their stream order.
        s_.kind4Triple1.set({f64(), f64(), f64()});
        s_.kind4Triple2.set({f64(), f64(), f64()});
        skipSilently = true;
        break;
      case 5:
        kinematics();
        break;
      case 6:
        configuration();
        break;
      case 9:
        s_.kind9Values.set(sixReals());
        break;
      default:  // 7, 8 and above 9
        skipSilently = true;
        break;
    }
    finish(skipSilently);
  }

  // The length check, then the skip of the surplus, cut at the package end.
  void finish(bool skipSilently) {
    const int64_t consumed = static_cast<int64_t>(read_) - start_;
    // A kind 9 takes 5 + 48 = 53 bytes, so an announced length of 40 ends here. So does any length
    // below 5, for every kind, since the header alone is longer.
    if (consumed > subLength_) {
      // The reader took bytes of what follows: the framing is lost.
      logLengthCheck(consumed);
      throw net::SocketException(std::string("parseRobotState") + ": sub-package of type " +
                                 std::to_string(kind_) + " from " + c_.getConnectedHost() +
                                 " is shorter than its fields\n");
    }
    if (!skipSilently && consumed != subLength_) logLengthCheck(consumed);
    // Summed in 64 bits, because start 5 plus length 0xFFFFFFFF would wrap to 4 in 32 bits and the
    // cut below would be missed.
    uint64_t end = static_cast<uint64_t>(start_) + subLength_;
    if (end > length_) {
      calibLog() << timeOfDay() << " " << "Sub-package of type " << static_cast<int>(kind_) << " length "
                 << subLength_ << " reaches past the end of its package; skipped to the package end\n";
      // With a package of 100 bytes, a sub-package of 30 starting at 80 would end at 110 and is
      // cut to 100.
      end = length_;
    }
    while (read_ < end) (void)u8();
  }

  void logLengthCheck(int64_t consumed) {
    calibLog() << timeOfDay() << " " << "type: " << static_cast<int>(kind_) << " length: " << subLength_;
    calibLog() << timeOfDay() << " " << ", parse length: " << static_cast<long long>(consumed)
               << " , QX: " << generation() << "\n";
  }

  calibUtil::vector<double> sixReals() {
    calibUtil::vector<double> v(6);
    for (uint32_t i = 0; i < 6; ++i) v.data[i] = f64();
    return v;
  }

  void robotMode() {
    s_.stateTimestamp.set(reciveUINT64(c_, read_));
    s_.modeFlag1.set(u8());
    s_.modeFlag2.set(u8());
    s_.modeFlag3.set(u8());
    s_.modeFlag4.set(u8());
    s_.modeFlag5.set(u8());
    s_.modeFlag6.set(u8());
    s_.modeFlag7.set(u8());
    s_.modeByte1.set(u8());
    if (generation() == 3) s_.modeByte2.set(u8());
    s_.modeReal1.set(f64());
    if (generation() == 3) {
      s_.modeReal2.set(f64());
      // Optional trailing fields. After modeReal2, 38 bytes are taken: a length of 47 leaves 9 and
      // both fields are read, 46 leaves only modeReal3, and 38 leaves neither, so they keep their
      // old values.
      if (remaining() >= 8) s_.modeReal3.set(f64());
      if (remaining() > 0) s_.modeByte3.set(u8());
    }
  }

  void joints() {
    calibUtil::vector<double> positions(6), second(6), third(6);
    for (uint32_t i = 0; i < 6; ++i) {
      positions.data[i] = f64();
      second.data[i] = f64();
      third.data[i] = f64();
      s_.jointFloat1[i].set(f32());
      s_.jointFloat2[i].set(f32());
      s_.jointFloat3[i].set(f32());
      s_.jointFloat4[i].set(f32());
      s_.jointBytes[i].set(u8());
    }
    // Stored only after all six joints are read, so a user never gets a vector mixing two
    // packages. The per-joint floats and bytes above are stored singly and give no such guarantee.
    s_.actualJointPositions.set(positions);
    s_.jointVector2.set(second);
    s_.jointVector3.set(third);
  }

  // The layout is the same for both generations, 37 bytes with the header, so no kind 6 has to
  // come first.
  void tool() {
    s_.toolByte1.set(u8());
    s_.toolByte2.set(u8());
    s_.toolReal1.set(f64());
    s_.toolReal2.set(f64());
    s_.toolFloat1.set(f32());
    s_.toolByte3.set(u8());
    s_.toolFloat2.set(f32());
    s_.toolFloat3.set(f32());
    s_.toolByte4.set(u8());
  }

  void board() {
    if (generation() == 3) {
      const uint32_t a = u32();
      const uint32_t b = u32();
      for (unsigned bit = 0; bit < 32; ++bit) {
        s_.bitsA[bit].set(static_cast<uint8_t>((a >> bit) & 1u));
        s_.bitsB[bit].set(static_cast<uint8_t>((b >> bit) & 1u));
      }
    } else {
      const uint16_t a = u16();
      const uint16_t b = u16();
      // The older generation fills only entries 0 to 9; entries 10 to 31 are left as they were. A
      // word of 5 sets entries 0 and 2 to 1.
      for (unsigned bit = 0; bit < 10; ++bit) {
        s_.bitsA[bit].set(static_cast<uint8_t>((a >> bit) & 1u));
        s_.bitsB[bit].set(static_cast<uint8_t>((b >> bit) & 1u));
      }
    }
    s_.boardByte1.set(u8());
    s_.boardByte2.set(u8());
    s_.boardReal1.set(f64());
    s_.boardReal2.set(f64());
    s_.boardByte3.set(u8());
    s_.boardByte4.set(u8());
    s_.boardReal3.set(f64());
    s_.boardReal4.set(f64());
    s_.boardFloat1.set(f32());
    s_.boardFloat2.set(f32());
    s_.boardFloat3.set(f32());
    s_.boardFloat4.set(f32());
    s_.boardByte5.set(u8());
    s_.boardByte6.set(u8());
    s_.extensionPresent.set(u8());
    // For any value but 1 the block is absent from the stream, and the extension fields keep their
    // last contents.
    if (s_.extensionPresent.get() == 1) {
      s_.extensionWord1.set(i32());
      s_.extensionWord2.set(i32());
      if (generation() == 3) {
        s_.extensionFloat1.set(f32());
        s_.extensionFloat2.set(f32());
      } else {
        // Here the older generation sends 16-bit integers, so 300 is stored as 300.0.
        s_.extensionFloat1.set(static_cast<float>(u16()));
        s_.extensionFloat2.set(static_cast<float>(u16()));
      }
    }
    if (generation() == 3) {
      s_.boardWord.set(i32());
      // The three bytes are taken together or not at all; one or two left over are skipped by
      // finish.
      if (remaining() > 2) {
        s_.boardByte8.set(u8());
        s_.boardByte9.set(u8());
        s_.boardByte10.set(u8());
      }
    }
  }

  void kinematics() {
    for (auto& v : s_.jointChecksums) v.set(u32());
    for (auto& v : s_.calibratedTheta) v.set(f64());
    for (auto& v : s_.calibratedA) v.set(f64());
    for (auto& v : s_.calibratedD) v.set(f64());
    for (auto& v : s_.calibratedAlpha) v.set(f64());
    s_.calibrationStatus.set(i32());
    // Set after the values above, so a user who sees a new id finds them already stored. The id is
    // 0 while no kind 0 has been read.
    s_.kinematicsId.set(s_.stateTimestamp.get());
    calibLog() << timeOfDay() << " " << "received kinematics information id: " << s_.kinematicsId.get();
    calibLog() << timeOfDay() << " " << " from " << c_.getConnectedHost() << "\n";
  }

  void configuration() {
    // The members alternate in the stream: first and second of joint 0, then of joint 1, and so
    // on, for one set of pairs after the other.
    for (controllerState::pairArrays* pairs : {&s_.configPairs1, &s_.configPairs2}) {
      for (size_t i = 0; i < 6; ++i) {
        pairs->first[i].set(f64());
        pairs->second[i].set(f64());
      }
    }
    for (auto& v : s_.configReals) v.set(f64());
    for (auto& v : s_.nominalA) v.set(f64());
    for (auto& v : s_.nominalD) v.set(f64());
    for (auto& v : s_.nominalAlpha) v.set(f64());
    for (auto& v : s_.nominalTheta) v.set(f64());
    s_.controllerVersion.set(i32());
    s_.configurationInt2.set(i32());
    s_.robotType.set(i32());
    s_.robotSubType.set(i32());
    // Relies on controllerVersion having been stored just above, so the layout follows this very
    // sub-package: version 5 is generation 2 and has the six extra integers, version 6 is
    // generation 3 and has none.
    if (generation() != 3) {
      for (auto& v : s_.configurationTail) v.set(i32());
    }
    calibLog() << timeOfDay() << " " << "received configuration information id: " << s_.kinematicsId.get();
    calibLog() << timeOfDay() << " " << " with robot type " << static_cast<uint32_t>(s_.robotType.get()) << " from "
               << c_.getConnectedHost() << "\n";
  }

  controllerConnection& c_;
  controllerState& s_;
  uint32_t& read_;
  uint32_t& length_;
  uint32_t start_ = 0;
  uint32_t subLength_ = 0;
  uint8_t kind_ = 0;
};

}  // namespace

uint8_t reciveUINT8(controllerConnection& connection, uint32_t& counter) {
  uint8_t b = 0;
  connection.takeBytes(&b, 1, counter);
  return b;
}

uint16_t reciveUINT16(controllerConnection& connection, uint32_t& counter) {
  uint8_t b[2];
  connection.takeBytes(b, sizeof b, counter);
  return static_cast<uint16_t>(bigEndian(b, sizeof b));
}

uint32_t reciveUINT32(controllerConnection& connection, uint32_t& counter) {
  uint8_t b[4];
  connection.takeBytes(b, sizeof b, counter);
  return static_cast<uint32_t>(bigEndian(b, sizeof b));
}

float reciveFLOAT(controllerConnection& connection, uint32_t& counter) {
  const uint32_t bits = reciveUINT32(connection, counter);
  float v;
  // Copies the bits instead of converting the number: 0x3F800000 becomes 1.0, not 1065353216.0.
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

double reciveDOUBLE(controllerConnection& connection, uint32_t& counter) {
  const uint64_t bits = reciveUINT64(connection, counter);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

uint64_t reciveUINT64(controllerConnection& connection, uint32_t& counter) {
  uint8_t b[8];
  connection.takeBytes(b, sizeof b, counter);
  return bigEndian(b, sizeof b);
}

void parseRobotState(controllerConnection& connection, uint32_t& packageBytesRead, uint32_t& packageLength) {
  Reader(connection, packageBytesRead, packageLength).run();
}

}  // namespace client
