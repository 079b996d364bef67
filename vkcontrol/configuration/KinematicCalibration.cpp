/*
 * Converts a calibration record to and from its 280-byte image. Everything is built from one
 * primitive, the little-endian 32-bit word, so neither the host's byte order nor struct padding
 * shows in the result. The order of the calls in serialise() is the format, and deserialise() must
 * repeat it exactly; a change to a field has to be made in both and in kWords.
 */
#include "vkcontrol/configuration/KinematicCalibration.h"

#include <cstring>

namespace configuration {
namespace {

// Appends at a running position without a bounds check, so a caller may write at most the 70 words
// the array holds.
class Writer {
 public:
  explicit Writer(KinematicCalibrationBytes& out) : out_(out) {}
  void u32(uint32_t v) {
    // 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i) out_[pos_++] = static_cast<uint8_t>(v >> (8 * i));
  }
  void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
  void f64(double v) {
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof(bits));
    // Low word first: 1.0 becomes the words 0 and 0x3FF00000.
    u32(static_cast<uint32_t>(bits));
    u32(static_cast<uint32_t>(bits >> 32));
  }

 private:
  KinematicCalibrationBytes& out_;
  std::size_t pos_ = 0;
};

class Reader {
 public:
  explicit Reader(const KinematicCalibrationBytes& in) : in_(in) {}
  uint32_t u32() {
    uint32_t v = 0;
    // The cast comes before the shift because a plain byte would promote to a signed int, and a
    // shift by 24 could reach its sign bit.
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(in_[pos_++]) << (8 * i);
    return v;
  }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  double f64() {
    // The low word is read in its own statement. In a single expression the two u32() calls could
    // run in either order and swap the halves.
    const uint64_t low = u32();
    const uint64_t bits = low | (static_cast<uint64_t>(u32()) << 32);
    double v = 0.0;
    std::memcpy(&v, &bits, sizeof(v));
    return v;
  }

 private:
  const KinematicCalibrationBytes& in_;
  std::size_t pos_ = 0;
};

}  // namespace

KinematicCalibrationBytes serialise(const KinematicCalibration& c) {
  KinematicCalibrationBytes out{};
  Writer w(out);
  for (uint32_t v : c.leadingWords) w.u32(v);
  w.i32(c.calibration_status);
  for (uint32_t v : c.joint_checksum) w.u32(v);
  for (uint32_t v : c.reportedChecksum) w.u32(v);
  for (double v : c.delta_a) w.f64(v);
  for (double v : c.delta_d) w.f64(v);
  for (double v : c.delta_alpha) w.f64(v);
  for (double v : c.delta_theta) w.f64(v);
  w.u32(c.file_save_count);
  w.i32(c.armComparisonDone);
  w.i32(c.spareWord);
  return out;
}

// Takes any bit pattern, NaN and unknown status values included; judging the ranges is left to the
// caller.
KinematicCalibration deserialise(const KinematicCalibrationBytes& bytes) {
  KinematicCalibration c;
  Reader r(bytes);
  for (uint32_t& v : c.leadingWords) v = r.u32();
  c.calibration_status = r.i32();
  for (uint32_t& v : c.joint_checksum) v = r.u32();
  for (uint32_t& v : c.reportedChecksum) v = r.u32();
  for (double& v : c.delta_a) v = r.f64();
  for (double& v : c.delta_d) v = r.f64();
  for (double& v : c.delta_alpha) v = r.f64();
  for (double& v : c.delta_theta) v = r.f64();
  c.file_save_count = r.u32();
  c.armComparisonDone = r.i32();
  c.spareWord = r.i32();
  return c;
}

}  // namespace configuration
