#pragma once
// The three force/torque calibration models (see ForceTorqueModel.h for the
// interface, the base and the byte block):
//
//   version  class                              vectors                      feature i of raw sample r           S   N   block
//   4        ForceTorqueKAlphaBetaG             alpha, beta, G               -((r[i] + alpha[i]) - r[8] beta[i]) / G[i]   4  72  584
//   5        ForceTorqueModelSecondOrderModel   C0, C1, C2, scale, mean      (C1 x + (C2 x) x) + C0, x = (r[i] - mean[i]) / scale[i]   4  88  712
//   10       ForceTorqueModelSimpleLinear       G                            r[i] / G[i]                          16  56  468
//
// Each parameter vector has eight values (one per channel). Values in a
// written file are separated by ", " (by "," in version 5). The tool id of
// version 4 travels as a signed 32-bit number (a tool id that is not a
// decimal number cannot be sent); the other two carry S characters of text.
// A file without "Tool_ID" gives "0" (version 4) or "notLoaded". A rejected
// block clears loaded always in versions 5 and 10, only on a size mismatch
// in version 4. Zero divisors are not refused: the features become infinite
// or NaN.

#include "driverH5/dev/ForceTorqueModel.h"

namespace configuration {

// 4 + S + 8 N of the version's model; 0 for a version that names none.
size_t ftModelBlockSize(FTModelVersion version);

class ForceTorqueKAlphaBetaG : public BaseForceTorqueModel {
 public:
  ForceTorqueKAlphaBetaG();
  bool loadFromFile(const std::string& path) override { return loadParameters(path); }
  bool writeToStream(std::ostream& out) const override { return writeParameters(out); }
  bool serialize(std::vector<uint8_t>& bytes) const override { return serializeParameters(bytes); }
  bool deserialize(const std::vector<uint8_t>& bytes) override { return deserializeParameters(bytes); }
  bool equalParameters(const IForceTorqueModel& other) const override;
  double feature(RawSample sample, size_t i, const std::vector<Vector>& vectors) const override;
  // The tool id read as a decimal number (leading blanks, a sign, digits up
  // to the first other character), as a signed 32-bit number or as the
  // unsigned one a received block gives back; false when it is no number or
  // out of both ranges.
  bool serializeToolId(std::vector<uint8_t>& bytes, const std::string& toolId) const override;
  // The four bytes as an unsigned 32-bit number in decimal.
  size_t deserializeToolId(const std::vector<uint8_t>& bytes, size_t pos, std::string& toolId) const override;
  int getParameterCount() const override { return 72; }
  int getToolIdSize() const override { return 4; }
};

class ForceTorqueModelSecondOrderModel : public BaseForceTorqueModel {
 public:
  ForceTorqueModelSecondOrderModel();
  bool loadFromFile(const std::string& path) override { return loadParameters(path); }
  bool writeToStream(std::ostream& out) const override { return writeParameters(out); }
  bool serialize(std::vector<uint8_t>& bytes) const override { return serializeParameters(bytes); }
  bool deserialize(const std::vector<uint8_t>& bytes) override { return deserializeParameters(bytes); }
  bool equalParameters(const IForceTorqueModel& other) const override;
  double feature(RawSample sample, size_t i, const std::vector<Vector>& vectors) const override;
  int getParameterCount() const override { return 88; }
  int getToolIdSize() const override { return 4; }
};

class ForceTorqueModelSimpleLinear : public BaseForceTorqueModel {
 public:
  ForceTorqueModelSimpleLinear();
  bool loadFromFile(const std::string& path) override { return loadParameters(path); }
  bool writeToStream(std::ostream& out) const override { return writeParameters(out); }
  bool serialize(std::vector<uint8_t>& bytes) const override { return serializeParameters(bytes); }
  bool deserialize(const std::vector<uint8_t>& bytes) override { return deserializeParameters(bytes); }
  bool equalParameters(const IForceTorqueModel& other) const override;
  double feature(RawSample sample, size_t i, const std::vector<Vector>& vectors) const override;
  int getParameterCount() const override { return 56; }
  int getToolIdSize() const override { return 16; }
};

}  // namespace configuration
