#pragma once
// The force/torque compensation measured on one arm.
//
// ForceTorqueCompensationModel removes from the eight raw channel readings of
// the tool flange's force/torque sensor a disturbance that repeats with an
// angle the tool reports: for each channel i it subtracts
//   sum over the harmonics g of K(1, g, i) cos(H[g] θ) + K(0, g, i) sin(H[g] θ).
// It holds four harmonic orders H (bytes) and 64 floats K(j, g, i), j the
// term (0 sine, 1 cosine), g the harmonic 0-3, i the channel 0-7, stored at
// j + 2g + 8i. The all-zero model subtracts nothing.
//
// ForceTorqueCompensationConf is one compensation record: a model with the
// record of its verification (time stamp, residual wrench error, the tool id
// in use at the measurement) and a validity flag. It is stored on the wrist
// joint and mirrored in "ftcompensation.conf" of the configuration folder,
// which is itself a valid compensation command file (its test_step is 3):
//
//   [ftcompensation]
//   test_step = 3
//   time_stamp = 2021-07-14_09:05:00
//   tool_serial_from_meas = <tool id at the measurement>
//   H = [1, 2, 3, 4]
//   K = [[k00, ... k07], ... 8 rows]     (row i: K(j, g, i) at 2g + j)
//   wrench_error = [0.00000, ... 6 values]
//   tool_serial_now = <tool id now>
//   joint_serial = <serial of joint 6>
//
// The file is rewritten through a temporary file (replaceFileContent).

#include <array>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>

namespace configuration {

class ForceTorqueCompensationModel {
 public:
  static constexpr int PARAMETERS = 4;  // harmonics
  static constexpr int COLUMNS = 2;     // terms (sine, cosine)
  static constexpr int ROWS = 4;        // harmonics
  static constexpr int PLANES = 8;      // channels
  static constexpr unsigned CHANNELS = 8;

  // Harmonic orders and coefficients. Indices out of range throw
  // std::out_of_range (g below 4, j below 2, i below 8).
  unsigned getHarmonicCount() const { return PARAMETERS; }
  uint8_t getHarmonic(unsigned g) const { return parameters_.at(g); }
  void setHarmonic(unsigned g, uint8_t value) { parameters_.at(g) = value; }
  // Terms, harmonics, channels: 2, 4, 8.
  void getDimensions(unsigned& terms, unsigned& harmonics, unsigned& channels) const {
    terms = COLUMNS;
    harmonics = ROWS;
    channels = PLANES;
  }
  float getCoefficient(unsigned j, unsigned g, unsigned i) const { return table_.at(offset(j, g, i)); }
  void setCoefficient(unsigned j, unsigned g, unsigned i, float value) { table_.at(offset(j, g, i)) = value; }

  // The eight corrections at angle theta (radians).
  std::array<double, CHANNELS> computeCorrection(double theta) const;
  // sample[i] -= correction[i] for the first eight values (computed in
  // double, stored back as float); a sample of fewer than eight values is
  // left alone. Allocates nothing.
  void compensate(std::span<float> sample, double theta) const;

  // The names the wrist joint's file handler uses for the same storage.
  int getParameterCount() const { return PARAMETERS; }
  uint8_t getParameter(int index) const { return parameters_.at(static_cast<size_t>(index)); }
  void setParameter(int index, uint8_t value) { parameters_.at(static_cast<size_t>(index)) = value; }
  float getValue(int column, int row, int plane) const {
    return table_.at(offset(static_cast<unsigned>(column), static_cast<unsigned>(row), static_cast<unsigned>(plane)));
  }
  void setValue(int column, int row, int plane, float value) {
    table_.at(offset(static_cast<unsigned>(column), static_cast<unsigned>(row), static_cast<unsigned>(plane))) = value;
  }

  // Bit for bit: 0 and -0 differ, and so do NaNs of other bits.
  bool operator==(const ForceTorqueCompensationModel& other) const;
  bool operator!=(const ForceTorqueCompensationModel& other) const { return !(*this == other); }

 private:
  static size_t offset(unsigned j, unsigned g, unsigned i) {
    if (j >= COLUMNS || g >= ROWS || i >= PLANES) return PLANES * ROWS * COLUMNS;  // at() throws
    return static_cast<size_t>(j + COLUMNS * g + COLUMNS * ROWS * i);
  }
  std::array<uint8_t, PARAMETERS> parameters_{};
  std::array<float, PLANES * ROWS * COLUMNS> table_{};
};

// The "H = [...]" and "K = [...]" lines (no line feed after the second).
std::ostream& operator<<(std::ostream& out, const ForceTorqueCompensationModel& model);

// The configuration folder: VKCONTROL_CONFDIR when set, else
// "$HOME/.vkcontrol" (an unset HOME reads as empty). Read on every call, so
// that each test's folder counts.
std::string getForceTorqueCompensationFolder();
// getForceTorqueCompensationFolder() + "/ftcompensation.conf".
std::string getForceTorqueCompensationFilePath();

// Maps a text that came from a board or a client to one that cannot change
// the structure of a configuration file: every character outside the
// printable ASCII range, the blank, '[', ']', '=' and '#' become '_'.
std::string sanitizeConfigurationWord(const std::string& text);

class ForceTorqueCompensationConf {
 public:
  static constexpr const char* LOCAL_FILE_NAME = "ftcompensation.conf";
  static constexpr const char* SECTION = "ftcompensation";
  static constexpr double WRENCH_TOLERANCE = 1e-6;

  ForceTorqueCompensationConf() = default;
  // A verified record: valid is 1.
  ForceTorqueCompensationConf(const ForceTorqueCompensationModel& model, int64_t timeStamp,
                              const std::array<double, 6>& wrenchError, std::string toolSerialFromMeas)
      : model(model), time_stamp(timeStamp), tool_serial_from_meas(std::move(toolSerialFromMeas)),
        wrench_error(wrenchError), valid(1) {}
  virtual ~ForceTorqueCompensationConf() = default;
  ForceTorqueCompensationConf(const ForceTorqueCompensationConf&) = default;
  ForceTorqueCompensationConf& operator=(const ForceTorqueCompensationConf&) = default;

  virtual const ForceTorqueCompensationModel& getModel() const { return model; }
  virtual bool isValid() const { return valid != 0; }
  // Writes "ftcompensation.conf" of the configuration folder; an error is
  // logged when it cannot be written. True once the file was replaced.
  virtual bool save(const std::string& toolSerialNow, const std::string& jointSerial) const;

  int64_t getTimestamp() const { return time_stamp; }
  // Index 0-5; a larger one throws std::out_of_range.
  double getWrenchError(size_t index) const { return wrench_error.at(index); }
  const std::string& getToolSerialFromMeasurement() const { return tool_serial_from_meas; }

  // Models bit for bit, time stamps, tool ids, and each wrench value within
  // 1e-6 (the valid flag is not compared).
  bool operator==(const ForceTorqueCompensationConf& other) const;

  // The whole file text (lines 1 to 9 of the format above, each ended by a
  // line feed); the serials are sanitised (sanitizeConfigurationWord).
  std::string toText(const std::string& toolSerialNow, const std::string& jointSerial) const;
  // Writes the file at `path`; true once it was replaced. Logs nothing.
  bool write(const std::string& toolSerialNow, const std::string& jointSerial,
             const std::string& path = getForceTorqueCompensationFilePath()) const;

  // The name other callers use for the path.
  static std::string getLocalFilePath() { return getForceTorqueCompensationFilePath(); }

  ForceTorqueCompensationModel model;
  int64_t time_stamp = 0;
  std::string tool_serial_from_meas = "0";
  std::array<double, 6> wrench_error{};
  int32_t valid = 0;
};

// Lines 1 to 7 of the file (no line feed after the last).
std::ostream& operator<<(std::ostream& out, const ForceTorqueCompensationConf& record);

}  // namespace configuration
