/*
 * Keeps the table that gives a reason code its bit, and adds such bits to a result's set.
 */
#include "driverH5/safety/checks/ComplianceResult.h"

#include <stdexcept>

namespace safety {

namespace {

struct ReasonBit {
  int32_t code;
  uint32_t bit;
};

// The only reason codes that have a bit.
constexpr ReasonBit kReasonBits[] = {
    {63, 1}, {60, 2}, {56, 4}, {50, 8}, {51, 16}, {13, 32}, {4, 64}, {3, 128}, {54, 256}, {58, 512}, {15, 1024},
};

}  // namespace

uint32_t ComplianceResult::reasonBit(int32_t code) {
  for (const ReasonBit& r : kReasonBits)
    if (r.code == code) return r.bit;
  return 0;
}

void ComplianceResult::addReason(int32_t code) {
  const uint32_t bit = reasonBit(code);
  if (bit == 0) throw std::runtime_error("Attempting to set invalid values for ComplianceResult");
  // Adding code 63 twice gives 1 + 1 = 2, which then reads as code 60.
  reasonBits_ += bit;
}

}  // namespace safety
