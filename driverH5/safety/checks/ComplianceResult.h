#pragma once
// safety::ComplianceResult: the time scale the safety checks allow for the
// commanded motion (1.0 unscaled, 0 halted), with the error code when no
// admissible scale exists (1 joint speed, 2 Cartesian speed, 3 momentum),
// the reason code and index of the binding limit and the set of reason bits
// of limits that were ignored. A plain value, copied freely.

#include <cstdint>

namespace safety {

class ComplianceResult {
 public:
  ComplianceResult() = default;
  ComplianceResult(double scale, int32_t reason) : scale_(scale), reason_(reason) {}
  ComplianceResult(double scale, int32_t reason, int32_t index) : scale_(scale), reason_(reason), index_(index) {}
  // (scale, errorCode, reason): the second number is the error code here.
  static ComplianceResult withError(double scale, int32_t errorCode, int32_t reason) {
    ComplianceResult r(scale, reason);
    r.errorCode_ = errorCode;
    return r;
  }
  static ComplianceResult withError(double scale, int32_t errorCode) {
    ComplianceResult r;
    r.scale_ = scale;
    r.errorCode_ = errorCode;
    return r;
  }
  static ComplianceResult withError(double scale, int32_t errorCode, int32_t reason, int32_t index) {
    ComplianceResult r(scale, reason, index);
    r.errorCode_ = errorCode;
    return r;
  }
  // Scale, error code, reason and index of the other result with these bits.
  ComplianceResult(const ComplianceResult& other, uint32_t reasonBits) : ComplianceResult(other) {
    reasonBits_ = reasonBits;
  }
  ComplianceResult(const ComplianceResult&) = default;
  ComplianceResult& operator=(const ComplianceResult&) = default;

  // Scale 0: no admissible scale.
  static ComplianceResult failure(int32_t errorCode, int32_t reason) { return withError(0.0, errorCode, reason); }
  static ComplianceResult failure(int32_t errorCode, int32_t reason, int32_t index) {
    return withError(0.0, errorCode, reason, index);
  }

  double getScale() const { return scale_; }
  int32_t getErrorCode() const { return errorCode_; }
  int32_t getReason() const { return reason_; }
  int32_t getIndex() const { return index_; }
  uint32_t getReasonBits() const { return reasonBits_; }
  bool hasError() const { return errorCode_ != 0; }
  bool isLimiting() const { return reason_ != 0 && scale_ < 0.999; }

  // A copy with the scale multiplied by x and no reason bits.
  ComplianceResult scaledBy(double x) const {
    ComplianceResult r(*this);
    r.scale_ = scale_ * x;
    r.reasonBits_ = 0;
    return r;
  }

  // Adds the bit of the reason code (integer addition: adding a code twice
  // adds its bit twice, so callers add each code at most once). A code
  // without a bit throws std::runtime_error.
  void addReason(int32_t code);
  // The bit of a reason code; 0 for a code without one.
  static uint32_t reasonBit(int32_t code);

  // By scale alone, strict.
  bool operator<(const ComplianceResult& o) const { return scale_ < o.scale_; }
  bool operator>(const ComplianceResult& o) const { return scale_ > o.scale_; }

 private:
  double scale_ = 1.0;
  int32_t errorCode_ = 0;
  int32_t reason_ = 1;
  int32_t index_ = -1;
  uint32_t reasonBits_ = 0;
};

}  // namespace safety
