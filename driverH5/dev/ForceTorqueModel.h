#pragma once
// Force/torque calibration models: a model turns the raw channel readings of
// the tool flange's force/torque sensor into a wrench in sensor axes
// (Fx, Fy, Fz in N, Tx, Ty, Tz in Nm), keeps the offset taken by the last
// zeroing and subtracts the weight of what hangs on the sensor. Each model
// reads its parameters from a calibration file (sections "Model", "Tool" and
// "FT_Parameters"), writes the same text, and converts itself to and from
// the byte block exchanged with the tool:
//
//   offset 0       4 bytes   model version, int32 little-endian
//   offset 4       S bytes   tool id field (getToolIdSize)
//   offset 4 + S   8 N bytes N doubles, IEEE 754 binary64 little-endian
//
// IForceTorqueModel is what the sensor, the model factory and the model
// handler use; BaseForceTorqueModel holds what the three real models share
// (ForceTorqueModels.h): the wrench as K (6x8) times eight features of the
// raw sample, zeroing, gravity compensation, comparison, the block frame,
// the text tool-id field and the head of the calibration file.
//
// Threads. The sensor's cycle calls update for every sample; the wrench is
// read from other threads; a file or a block may be loaded from the command
// thread or the model handler's thread meanwhile. The parameters (tool id,
// K and the parameter vectors) are replaced whole under the model's mutex
// once a load or a block has been read completely, so a failed load leaves
// the model as it was; update only tries the mutex and keeps the previous
// wrench when it is busy. The wrench and the zeroing state are published
// whole (readers never block).

#include <array>
#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "math/FixedVector.h"
#include "math/Matrix.h"
#include "utility/Mutex.h"
#include "utility/NonCopyable.h"
#include "vkcontrol/configuration/SeqLock.h"

namespace configuration {

// 4 K-alpha-beta-G, 5 second order, 10 linear; any other number names no
// model (the factory falls back to the default model).
using FTModelVersion = int32_t;
namespace ftmodel {
constexpr FTModelVersion DEFAULT = 0;
constexpr FTModelVersion K_ALPHA_BETA_G = 4;
constexpr FTModelVersion SECOND_ORDER = 5;
constexpr FTModelVersion SIMPLE_LINEAR = 10;
// Elements 0-7 are the channel readings, element 8 the reading the
// K-alpha-beta-G model scales with beta; a sample must hold nine.
constexpr size_t MIN_RAW_SAMPLE = 9;
constexpr size_t CHANNELS = 8;
constexpr size_t WRENCH_ROWS = 6;
// 2^-23: the tolerance of the parameter comparison.
constexpr double EQUALITY_TOLERANCE = 1.1920928955078125e-07;
}  // namespace ftmodel

using RawSample = std::span<const float>;

class IForceTorqueModel {
 public:
  virtual ~IForceTorqueModel() = default;
  // True, or throws std::runtime_error (file missing or malformed).
  virtual bool loadFromFile(const std::string& path) = 0;
  virtual bool writeToStream(std::ostream& out) const = 0;
  virtual bool isLoaded() const = 0;
  // Replaces bytes with the model's block; false when the model cannot be
  // sent (nothing loaded in a usable form, a tool id the block cannot hold).
  virtual bool serialize(std::vector<uint8_t>& bytes) const = 0;
  virtual bool deserialize(const std::vector<uint8_t>& bytes) = 0;
  virtual FTModelVersion getModelVersion() const = 0;
  // A copy: the tool id may be replaced by a load on another thread.
  virtual std::string getToolId() const = 0;
  virtual void zero(const math::Rotation3d& r, const math::Vector3d& c1, double m1, const math::Vector3d& c2,
                    double m2, const math::Vector3d& g) = 0;
  virtual math::Vector6d getZeroedWrench() const = 0;
  virtual math::Vector6d getWrench() const = 0;
  virtual math::Vector6d getGravityWrench(const math::Rotation3d& r, const math::Vector3d& c1, double m1,
                                          const math::Vector3d& c2, double m2, const math::Vector3d& g) const = 0;
  virtual math::Vector6d getCompensatedWrench(const math::Rotation3d& r, const math::Vector3d& c1, double m1,
                                              const math::Vector3d& c2, double m2,
                                              const math::Vector3d& g) const = 0;
  virtual void update(RawSample sample) = 0;
  // 0 nothing loaded, 1 from a calibration file, 2 from a tool's block.
  virtual uint8_t getLoadSource() const = 0;
  virtual bool equals(const IForceTorqueModel& other) const = 0;
  virtual math::Vector6d getZeroOffset() const = 0;
  virtual bool equalParameters(const IForceTorqueModel& other) const = 0;
};

// The gravity wrench of two masses: v = R^T (-g); force m1 v + m2 v, torque
// m1 (c1 x v) + m2 (c2 x v).
math::Vector6d gravityWrench(const math::Rotation3d& r, const math::Vector3d& c1, double m1, const math::Vector3d& c2,
                             double m2, const math::Vector3d& g);

class BaseForceTorqueModel : public IForceTorqueModel, public utility::NonCopyable {
 public:
  using Matrix = std::vector<std::vector<double>>;
  using Vector = std::array<double, ftmodel::CHANNELS>;

  // What a load replaces: the tool id, K and the model's parameter vectors.
  struct Parameters {
    std::string toolId = "unknown";
    Matrix k = Matrix(ftmodel::WRENCH_ROWS, std::vector<double>(ftmodel::CHANNELS, 0.0));
    std::vector<Vector> vectors;
  };

  ~BaseForceTorqueModel() override = default;

  bool isLoaded() const override { return loaded_.load(); }
  FTModelVersion getModelVersion() const override { return modelVersion_; }
  std::string getToolId() const override;
  void zero(const math::Rotation3d& r, const math::Vector3d& c1, double m1, const math::Vector3d& c2, double m2,
            const math::Vector3d& g) override;
  math::Vector6d getZeroedWrench() const override;
  math::Vector6d getWrench() const override { return wrench_.load(); }
  math::Vector6d getGravityWrench(const math::Rotation3d& r, const math::Vector3d& c1, double m1,
                                  const math::Vector3d& c2, double m2, const math::Vector3d& g) const override;
  math::Vector6d getCompensatedWrench(const math::Rotation3d& r, const math::Vector3d& c1, double m1,
                                      const math::Vector3d& c2, double m2, const math::Vector3d& g) const override;
  // Nothing for a sample of fewer than nine values, or while a load holds
  // the mutex; zeros while K is not 6x8 (a file without "K").
  void update(RawSample sample) override;
  uint8_t getLoadSource() const override { return loadSource_.load(); }
  bool equals(const IForceTorqueModel& other) const override;
  math::Vector6d getZeroOffset() const override;

  // Feature i (0-7) of the raw sample with the parameter vectors given.
  virtual double feature(RawSample sample, size_t i, const std::vector<Vector>& vectors) const = 0;
  // The text form: the first S characters, padded with zero bytes.
  virtual bool serializeToolId(std::vector<uint8_t>& bytes, const std::string& toolId) const;
  // The text form: up to S bytes before the first zero byte, sanitised
  // (sanitizeConfigurationWord); returns pos + S.
  virtual size_t deserializeToolId(const std::vector<uint8_t>& bytes, size_t pos, std::string& toolId) const;
  virtual int getParameterCount() const { return 0; }
  virtual int getToolIdSize() const { return 16; }

  // 4 + S + 8 N.
  size_t getBlockSize() const;
  // A copy of the parameters (under the mutex).
  Parameters getParameters() const;

 protected:
  // What distinguishes the three models besides the features.
  struct Description {
    FTModelVersion version;
    std::vector<std::string> vectorNames;
    std::string defaultToolId;
    std::string separator;
    // A rejected block clears loaded also on a version mismatch.
    bool rejectionClearsLoaded;
  };

  explicit BaseForceTorqueModel(Description description);

  // The common steps of loadFromFile, writeToStream, serialize and
  // deserialize for the description's parameter vectors.
  bool loadParameters(const std::string& path);
  bool writeParameters(std::ostream& out) const;
  bool serializeParameters(std::vector<uint8_t>& bytes) const;
  bool deserializeParameters(const std::vector<uint8_t>& bytes);
  bool equalParametersOf(const BaseForceTorqueModel& other) const;

  // The head of the calibration file (precision 15 is set on the stream).
  void writeHeader(std::ostream& out, const std::string& toolId) const;
  // Empties bytes, then the version and the tool id field.
  bool writeBlockHeader(std::vector<uint8_t>& bytes, const std::string& toolId) const;
  struct HeaderCheck {
    bool ok = false;
    size_t position = 0;
    std::string toolId;
  };
  HeaderCheck checkBlockHeader(const std::vector<uint8_t>& bytes);

 private:
  struct ZeroState {
    math::Vector6d zeroWrench;
    math::Vector6d zeroOffset;
  };

  const Description description_;
  const FTModelVersion modelVersion_;
  std::atomic<uint8_t> loadSource_{0};
  mutable utility::Mutex mutex_{"configuration::BaseForceTorqueModel::BaseForceTorqueModel(configuration::FTModelVersion)"};
  configuration::SeqLock<math::Vector6d> wrench_;
  configuration::SeqLock<ZeroState> zero_;
  Parameters parameters_;  // guarded by mutex_
  std::atomic<bool> loaded_{false};
};

}  // namespace configuration
