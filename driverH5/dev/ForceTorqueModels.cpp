/*
 * Supplies what differs between the three calibration models: the formula that turns raw channel i
 * into a feature, the byte form of the version 4 tool id and the block size per version. Each
 * constructor hands the base its vector names, and their order fixes the indices feature uses:
 * with "alpha", "beta", "G", v[1] is beta.
 */
#include "driverH5/dev/ForceTorqueModels.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace configuration {

// Must agree with getParameterCount and getToolIdSize of the class: version 10 gives 4 + 16 + 8 *
// 56 = 468. The handler compares a received block's size with this before the model reads it.
size_t ftModelBlockSize(FTModelVersion version) {
  switch (version) {
    case ftmodel::K_ALPHA_BETA_G:
      return 584;
    case ftmodel::SECOND_ORDER:
      return 712;
    case ftmodel::SIMPLE_LINEAR:
      return 468;
    default:
      return 0;
  }
}

// ---- version 4 ----------------------------------------------------------------------------

ForceTorqueKAlphaBetaG::ForceTorqueKAlphaBetaG()
    : BaseForceTorqueModel({ftmodel::K_ALPHA_BETA_G, {"alpha", "beta", "G"}, "0", ", ", false}) {}

// r[8] is shared by all channels, so a sample needs at least nine values. With r[i] = 100, alpha
// 10, r[8] = 50, beta 2 and G 5 the result is -((100 + 10) - 50 * 2) / 5 = -2.
double ForceTorqueKAlphaBetaG::feature(RawSample r, size_t i, const std::vector<Vector>& v) const {
  const double ri = static_cast<double>(r[i]);
  const double r8 = static_cast<double>(r[8]);
  return -((ri + v[0][i]) - r8 * v[1][i]) / v[2][i];
}

// A model of another class fails the cast and counts as unequal, even with the same numbers.
bool ForceTorqueKAlphaBetaG::equalParameters(const IForceTorqueModel& other) const {
  const auto* same = dynamic_cast<const ForceTorqueKAlphaBetaG*>(&other);
  return same != nullptr && equalParametersOf(*same);
}

bool ForceTorqueKAlphaBetaG::serializeToolId(std::vector<uint8_t>& bytes, const std::string& toolId) const {
  long long number = 0;
  try {
    number = std::stoll(toolId);
  } catch (const std::exception&) {
    return false;  // not a decimal number
  }
  // Signed numbers as they are; the unsigned numbers a received block reads
  // as (4294967295 for -1) go back as the same four bytes.
  if (number < INT32_MIN || number > static_cast<long long>(UINT32_MAX)) return false;
  const uint32_t bits = static_cast<uint32_t>(number);
  uint8_t raw[4];
  std::memcpy(raw, &bits, 4);
  bytes.insert(bytes.end(), raw, raw + 4);
  return true;
}

size_t ForceTorqueKAlphaBetaG::deserializeToolId(const std::vector<uint8_t>& bytes, size_t pos,
                                                 std::string& toolId) const {
  uint32_t number = 0;
  // A block too short for the id gives "0", yet the position still moves on by four.
  if (pos + 4 <= bytes.size()) std::memcpy(&number, bytes.data() + pos, 4);
  toolId = std::to_string(number);
  return pos + 4;
}

// ---- version 5 ----------------------------------------------------------------------------

ForceTorqueModelSecondOrderModel::ForceTorqueModelSecondOrderModel()
    : BaseForceTorqueModel({ftmodel::SECOND_ORDER, {"C0", "C1", "C2", "scale", "mean"}, "notLoaded", ",", true}) {}

// With C0 = 1, C1 = 3, C2 = 0.5, scale 10, mean 10 and r[i] = 30, x is 2 and the feature 3 * 2 +
// 0.5 * 2 * 2 + 1 = 9.
double ForceTorqueModelSecondOrderModel::feature(RawSample r, size_t i, const std::vector<Vector>& v) const {
  const double x = (static_cast<double>(r[i]) - v[4][i]) / v[3][i];
  return (v[1][i] * x + (v[2][i] * x) * x) + v[0][i];
}

bool ForceTorqueModelSecondOrderModel::equalParameters(const IForceTorqueModel& other) const {
  const auto* same = dynamic_cast<const ForceTorqueModelSecondOrderModel*>(&other);
  return same != nullptr && equalParametersOf(*same);
}

// ---- version 10 ---------------------------------------------------------------------------

ForceTorqueModelSimpleLinear::ForceTorqueModelSimpleLinear()
    : BaseForceTorqueModel({ftmodel::SIMPLE_LINEAR, {"G"}, "notLoaded", ", ", true}) {}

// No offset is taken out here: a raw 50 with G = 20 gives 2.5.
double ForceTorqueModelSimpleLinear::feature(RawSample r, size_t i, const std::vector<Vector>& v) const {
  return static_cast<double>(r[i]) / v[0][i];
}

bool ForceTorqueModelSimpleLinear::equalParameters(const IForceTorqueModel& other) const {
  const auto* same = dynamic_cast<const ForceTorqueModelSimpleLinear*>(&other);
  return same != nullptr && equalParametersOf(*same);
}

}  // namespace configuration
