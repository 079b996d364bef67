/*
 * Evaluates raw samples into a wrench and gives the derived models their common way of loading,
 * writing, comparing and packing parameters. Both load paths, text file and byte block, fill a
 * local Parameters object first and move it into place under mutex_ at the end; update evaluates
 * whatever is in place then and publishes the result. zero takes its offset from that published
 * wrench, and the zeroed and compensated readings are derived from the two on each call. The
 * writers work on a copy from getParameters, so the mutex is not held while text or bytes are
 * built.
 */
#include "driverH5/dev/ForceTorqueModel.h"

#include <cmath>
#include <cstring>
#include <ostream>

#include "math/VectorFunctions.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/ConfigReader.h"
#include "vkcontrol/configuration/ForceTorqueCompensationConf.h"

namespace configuration {

namespace {

constexpr const char* PARAMETER_SECTION = "FT_Parameters";

// Copies the value in the host's byte order, so the block's little-endian layout holds on a
// little-endian host; appendDouble and readDouble do the same.
void appendInt32(std::vector<uint8_t>& bytes, int32_t value) {
  uint8_t raw[4];
  std::memcpy(raw, &value, 4);
  bytes.insert(bytes.end(), raw, raw + 4);
}

void appendDouble(std::vector<uint8_t>& bytes, double value) {
  uint8_t raw[8];
  std::memcpy(raw, &value, 8);
  bytes.insert(bytes.end(), raw, raw + 8);
}

// Does no bounds check: pos + 8 must not exceed the size. deserializeParameters relies on the
// exact size test in checkBlockHeader for this.
double readDouble(const std::vector<uint8_t>& bytes, size_t pos) {
  double value = 0.0;
  std::memcpy(&value, bytes.data() + pos, 8);
  return value;
}

// Each row is a vector of its own, so every length is tested before update indexes k[r][c]. An
// empty K fails at the first test.
bool isWrenchMatrix(const BaseForceTorqueModel::Matrix& k) {
  if (k.size() != ftmodel::WRENCH_ROWS) return false;
  for (const auto& row : k)
    if (row.size() != ftmodel::CHANNELS) return false;
  return true;
}

// The tolerance is absolute, not relative: 0.5 and 0.5000001 are equal, 0.5 and 0.5000002 are not.
// A NaN on either side makes the comparison false, so such a value differs even from itself.
bool within(double a, double b) { return std::fabs(a - b) <= ftmodel::EQUALITY_TOLERANCE; }

template <class Values>
void writeValues(std::ostream& out, const Values& values, const std::string& separator) {
  bool first = true;
  for (double v : values) {
    if (!first) out << separator;
    out << v;
    first = false;
  }
}

}  // namespace

// The transpose is the inverse of a rotation, so it turns -g into sensor axes. Example with r the
// identity, g = (0, 0, -9.81), m1 = 2, c1 = (0.1, 0, 0) and m2 = 0: v = (0, 0, 9.81), the force is
// (0, 0, 19.62) and the torque (0, -1.962, 0).
math::Vector6d gravityWrench(const math::Rotation3d& r, const math::Vector3d& c1, double m1, const math::Vector3d& c2,
                             double m2, const math::Vector3d& g) {
  const math::Vector3d v = r.transpose() * (-g);
  const math::Vector3d force = v * m1 + v * m2;
  const math::Vector3d torque = math::cross(c1, v) * m1 + math::cross(c2, v) * m2;
  math::Vector6d w;
  w.setTranslation(force);
  w.setRotation(torque);
  return w;
}

BaseForceTorqueModel::BaseForceTorqueModel(Description description)
    : description_(std::move(description)), modelVersion_(description_.version) {
  // One zero vector per name, so that feature finds the vectors it indexes even when update runs
  // before the first load.
  parameters_.vectors.assign(description_.vectorNames.size(), Vector{});
}

std::string BaseForceTorqueModel::getToolId() const {
  utility::AutoLock lock(mutex_);
  return parameters_.toolId;
}

BaseForceTorqueModel::Parameters BaseForceTorqueModel::getParameters() const {
  utility::AutoLock lock(mutex_);
  return parameters_;
}

// The parameter count must cover what the block code really moves: 8 values per vector plus 48 for
// K. With two vectors and a 16-byte tool id that is 64 doubles, so 4 + 16 + 512 = 532 bytes.
size_t BaseForceTorqueModel::getBlockSize() const {
  return 4u + static_cast<size_t>(getToolIdSize()) + 8u * static_cast<size_t>(getParameterCount());
}

// ---- wrench -----------------------------------------------------------------------------

void BaseForceTorqueModel::update(RawSample sample) {
  if (sample.size() < ftmodel::MIN_RAW_SAMPLE) return;
  // Held through the whole evaluation, so K and the vectors come from the same load.
  utility::AutoTryLock lock(mutex_);
  if (!lock.ownsLock()) return;
  math::Vector6d w;
  if (isWrenchMatrix(parameters_.k)) {
    double f[ftmodel::CHANNELS];
    // The features do not depend on the row, so they are computed once and reused by all six rows.
    for (size_t i = 0; i < ftmodel::CHANNELS; ++i) f[i] = feature(sample, i, parameters_.vectors);
    for (size_t r = 0; r < ftmodel::WRENCH_ROWS; ++r) {
      double sum = 0.0;
      for (size_t c = 0; c < ftmodel::CHANNELS; ++c) sum += parameters_.k[r][c] * f[c];
      w[r] = sum;
    }
  }
  wrench_.store(w);
}

math::Vector6d BaseForceTorqueModel::getGravityWrench(const math::Rotation3d& r, const math::Vector3d& c1, double m1,
                                                      const math::Vector3d& c2, double m2,
                                                      const math::Vector3d& g) const {
  return gravityWrench(r, c1, m1, c2, m2, g);
}

void BaseForceTorqueModel::zero(const math::Rotation3d& r, const math::Vector3d& c1, double m1,
                                const math::Vector3d& c2, double m2, const math::Vector3d& g) {
  // The offset is the measured wrench less the weight expected in this pose. With Fz = 25 measured
  // and 19.62 of weight the offset is 5.38; in the same pose the zeroed Fz is then 19.62 and the
  // compensated one 0. The wrench is read once, so both fields of the state belong to the same
  // sample.
  ZeroState state;
  state.zeroWrench = getWrench();
  state.zeroOffset = state.zeroWrench - getGravityWrench(r, c1, m1, c2, m2, g);
  zero_.store(state);
}

math::Vector6d BaseForceTorqueModel::getZeroOffset() const { return zero_.load().zeroOffset; }

// Removes the offset only: the weight of the load is still in the result.
math::Vector6d BaseForceTorqueModel::getZeroedWrench() const { return getWrench() - getZeroOffset(); }

math::Vector6d BaseForceTorqueModel::getCompensatedWrench(const math::Rotation3d& r, const math::Vector3d& c1,
                                                          double m1, const math::Vector3d& c2, double m2,
                                                          const math::Vector3d& g) const {
  // The weight is computed again for the pose given here, so the result follows a tool that has
  // turned since the zeroing.
  return getZeroedWrench() - getGravityWrench(r, c1, m1, c2, m2, g);
}

// ---- comparison -----------------------------------------------------------------------------

bool BaseForceTorqueModel::equals(const IForceTorqueModel& other) const {
  if (other.getToolId() != getToolId()) return false;
  if (other.getModelVersion() != modelVersion_) return false;
  return equalParameters(other);
}

bool BaseForceTorqueModel::equalParametersOf(const BaseForceTorqueModel& other) const {
  // One lock at a time: two threads comparing a with b and b with a must
  // not wait for each other.
  const Parameters theirs = other.getParameters();
  const Parameters mine = getParameters();
  // The loops below index theirs with the sizes of mine, so the counts must agree first; row
  // lengths are checked row by row.
  if (mine.vectors.size() != theirs.vectors.size() || mine.k.size() != theirs.k.size()) return false;
  for (size_t v = 0; v < mine.vectors.size(); ++v)
    for (size_t i = 0; i < ftmodel::CHANNELS; ++i)
      if (!within(mine.vectors[v][i], theirs.vectors[v][i])) return false;
  for (size_t r = 0; r < mine.k.size(); ++r) {
    if (mine.k[r].size() != theirs.k[r].size()) return false;
    for (size_t c = 0; c < mine.k[r].size(); ++c)
      if (!within(mine.k[r][c], theirs.k[r][c])) return false;
  }
  return true;
}

// ---- calibration file ---------------------------------------------------------------------

void BaseForceTorqueModel::writeHeader(std::ostream& out, const std::string& toolId) const {
  // The precision stays set on the caller's stream, so it also applies to the numbers
  // writeParameters puts out after the header.
  out.precision(15);
  out << "# Temporary force torque calibration file\n"
      << "\n"
      << "[Model]\n"
      << "Model_Version = " << static_cast<uint32_t>(modelVersion_) << "\n"
      << "\n"
      << "[Tool]\n"
      << "Tool_ID = " << toolId << "\n"
      << "\n";
}

// Writes K as a list of bracketed rows, then one line per vector under the name loadParameters
// looks up. The result is true in every case; a failed write shows only in the stream's state.
bool BaseForceTorqueModel::writeParameters(std::ostream& out) const {
  const Parameters p = getParameters();
  writeHeader(out, p.toolId);
  out << "[" << PARAMETER_SECTION << "]\n";
  out << "K = [";
  for (size_t r = 0; r < p.k.size(); ++r) {
    if (r) out << ", ";
    out << "[ ";
    writeValues(out, p.k[r], description_.separator);
    out << "]";
  }
  out << "]\n";
  for (size_t v = 0; v < p.vectors.size(); ++v) {
    out << description_.vectorNames[v] << " = [ ";
    writeValues(out, p.vectors[v], description_.separator);
    out << "]\n";
  }
  return true;
}

bool BaseForceTorqueModel::loadParameters(const std::string& path) {
  ConfigReader reader(path, true);
  Parameters p;
  p.toolId = reader.getValue<std::string>("Tool", "Tool_ID", description_.defaultToolId);
  // Drops the default 6x8 zeros, so that a file without "K" leaves an empty matrix, which
  // serializeParameters refuses; the zeros would pass its shape test.
  p.k.clear();
  if (reader.hasKey(PARAMETER_SECTION, "K")) {
    Matrix rows;
    if (!ConfigReader::parseMatrix(reader.sections[PARAMETER_SECTION]["K"], rows))
      throw reader.makeMatrixError(PARAMETER_SECTION, "K");
    // Evaluation and the block need six rows of eight: another shape is
    // refused here, so the factory falls back to the default model.
    const auto rowCount = static_cast<uint32_t>(rows.size());
    // Only the first row gives the column count here. Six rows whose fourth has seven values pass
    // this test and are caught by the loop below with r = 3.
    const auto columns = rows.empty() ? 0u : static_cast<uint32_t>(rows.front().size());
    if (rowCount != ftmodel::WRENCH_ROWS || columns != ftmodel::CHANNELS)
      throw reader.makeMatrixSizeError(PARAMETER_SECTION, "K", ftmodel::WRENCH_ROWS, rowCount, ftmodel::CHANNELS,
                                       columns);
    for (size_t r = 0; r < rows.size(); ++r)
      if (rows[r].size() != ftmodel::CHANNELS)
        throw reader.makeMatrixRowSizeError(PARAMETER_SECTION, "K", static_cast<uint32_t>(r), ftmodel::CHANNELS,
                                            static_cast<uint32_t>(rows[r].size()));
    p.k = std::move(rows);
  } else {
    // No "K": loaded, but evaluated as zeros and never sent.
    ConfigReader::warnDefaultValue(PARAMETER_SECTION, "K", "[]");
  }
  const std::vector<double> zeros(ftmodel::CHANNELS, 0.0);
  p.vectors.clear();
  for (const std::string& name : description_.vectorNames) {
    const std::vector<double> values = reader.getDoubleArray(PARAMETER_SECTION, name, zeros, false);
    Vector v{};
    // A list of three values sets v[0] to v[2] and leaves the rest 0; values after the eighth are
    // ignored.
    for (size_t i = 0; i < ftmodel::CHANNELS && i < values.size(); ++i) v[i] = values[i];
    p.vectors.push_back(v);
  }
  {
    // The scope ends before the log line, because getToolId locks mutex_ itself.
    utility::AutoLock lock(mutex_);
    parameters_ = std::move(p);
    loaded_.store(true);
    loadSource_.store(1);
  }
  utility::log(utility::LOG_INFO, "Done loading FT model for tool id '%s'", getToolId().c_str());
  return true;
}

// ---- byte block ---------------------------------------------------------------------------

bool BaseForceTorqueModel::serializeToolId(std::vector<uint8_t>& bytes, const std::string& toolId) const {
  const size_t size = static_cast<size_t>(getToolIdSize());
  // An id of S characters or more leaves no zero byte in the field, so the reader must stop at S
  // as well as at a zero.
  for (size_t i = 0; i < size; ++i) bytes.push_back(i < toolId.size() ? static_cast<uint8_t>(toolId[i]) : 0u);
  return true;
}

size_t BaseForceTorqueModel::deserializeToolId(const std::vector<uint8_t>& bytes, size_t pos,
                                               std::string& toolId) const {
  const size_t size = static_cast<size_t>(getToolIdSize());
  std::string text;
  for (size_t i = 0; i < size && pos + i < bytes.size() && bytes[pos + i] != 0; ++i)
    text.push_back(static_cast<char>(bytes[pos + i]));
  // The id can end up in the calibration text through writeHeader, so it is sanitised before it is
  // kept.
  toolId = sanitizeConfigurationWord(text);
  // Independent of the text's length, since the doubles begin at a fixed place.
  return pos + size;
}

bool BaseForceTorqueModel::writeBlockHeader(std::vector<uint8_t>& bytes, const std::string& toolId) const {
  bytes.clear();
  bytes.reserve(getBlockSize());
  appendInt32(bytes, modelVersion_);
  return serializeToolId(bytes, toolId);
}

BaseForceTorqueModel::HeaderCheck BaseForceTorqueModel::checkBlockHeader(const std::vector<uint8_t>& bytes) {
  HeaderCheck check;
  // Comes before any byte is read. A wrong size clears loaded_ for every model, while a wrong
  // version leaves that to the caller's rejectionClearsLoaded. The old parameters stay in both
  // cases, and update goes on using them.
  if (bytes.size() != getBlockSize()) {
    loaded_.store(false);
    return check;
  }
  int32_t version = 0;
  std::memcpy(&version, bytes.data(), 4);
  if (version != modelVersion_) {
    utility::log(utility::LOG_ERROR, "Loaded model %d configuration does not match the FT model %d", version,
                 modelVersion_);
    return check;
  }
  check.position = deserializeToolId(bytes, 4, check.toolId);
  check.ok = true;
  return check;
}

bool BaseForceTorqueModel::serializeParameters(std::vector<uint8_t>& bytes) const {
  // A K of the wrong shape returns before bytes is touched, whereas a refused tool id leaves bytes
  // empty.
  const Parameters p = getParameters();
  // A model without a 6x8 K (a file without "K") has no block.
  if (!isWrenchMatrix(p.k)) return false;
  if (!writeBlockHeader(bytes, p.toolId)) {
    bytes.clear();
    return false;
  }
  // Vectors first, then K row by row; deserializeParameters must read in the same order. With one
  // vector and a 16-byte id, K[0][0] is at 4 + 16 + 64 = 84 and K[1][2] at 84 + 8 * 10 = 164.
  for (const Vector& v : p.vectors)
    for (double value : v) appendDouble(bytes, value);
  for (const auto& row : p.k)
    for (double value : row) appendDouble(bytes, value);
  return true;
}

bool BaseForceTorqueModel::deserializeParameters(const std::vector<uint8_t>& bytes) {
  const HeaderCheck check = checkBlockHeader(bytes);
  if (!check.ok) {
    if (description_.rejectionClearsLoaded) loaded_.store(false);
    return false;
  }
  Parameters p;
  p.toolId = check.toolId;
  size_t pos = check.position;
  p.vectors.assign(description_.vectorNames.size(), Vector{});
  for (Vector& v : p.vectors)
    for (double& value : v) {
      value = readDouble(bytes, pos);
      pos += 8;
    }
  // A new Parameters already has K as 6x8, so this loop reads exactly 48 doubles.
  for (auto& row : p.k)
    for (double& value : row) {
      value = readDouble(bytes, pos);
      pos += 8;
    }
  utility::AutoLock lock(mutex_);
  parameters_ = std::move(p);
  loaded_.store(true);
  loadSource_.store(2);
  return true;
}

}  // namespace configuration
