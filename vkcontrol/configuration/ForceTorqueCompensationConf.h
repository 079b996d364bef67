#pragma once
// The force/torque compensation measured on one arm: a model for the tool
// flange's force/torque sensor (4 parameter bytes and a table of 8 planes of
// 4 rows of 2 floats), the time of the measurement, the serial of the tool it
// was measured with and the remaining wrench error. It is stored on the
// wrist joint and mirrored in a local file of the configuration folder.
//
// The local file holds one "key = value" line per field, and the controller
// adds "tool_serial_now" and "joint_serial" when it writes it. It is
// rewritten through a temporary file (configuration::replaceFileContent).

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vkcontrol/configuration/FileReplace.h"

namespace configuration {

class ForceTorqueCompensationModel {
 public:
  static constexpr int PARAMETERS = 4;
  static constexpr int COLUMNS = 2;
  static constexpr int ROWS = 4;
  static constexpr int PLANES = 8;

  int getParameterCount() const { return PARAMETERS; }
  uint8_t getParameter(int index) const { return parameters_.at(static_cast<size_t>(index)); }
  void setParameter(int index, uint8_t value) { parameters_.at(static_cast<size_t>(index)) = value; }
  float getValue(int column, int row, int plane) const { return table_.at(offset(column, row, plane)); }
  void setValue(int column, int row, int plane, float value) { table_.at(offset(column, row, plane)) = value; }

  bool operator==(const ForceTorqueCompensationModel& other) const {
    return parameters_ == other.parameters_ && table_ == other.table_;
  }

 private:
  static size_t offset(int column, int row, int plane) {
    return static_cast<size_t>((plane * ROWS + row) * COLUMNS + column);
  }
  std::array<uint8_t, PARAMETERS> parameters_{};
  std::array<float, PLANES * ROWS * COLUMNS> table_{};
};

class ForceTorqueCompensationConf {
 public:
  static constexpr const char* LOCAL_FILE_NAME = "ft_compensation.conf";
  static constexpr double WRENCH_TOLERANCE = 1e-6;

  ForceTorqueCompensationConf() = default;
  ForceTorqueCompensationConf(const ForceTorqueCompensationModel& model, uint64_t timeStamp,
                              const std::array<double, 6>& wrenchError, std::string toolSerialFromMeas)
      : model(model), time_stamp(timeStamp), tool_serial_from_meas(std::move(toolSerialFromMeas)),
        wrench_error(wrenchError) {}

  bool operator==(const ForceTorqueCompensationConf& other) const {
    if (!(model == other.model) || time_stamp != other.time_stamp ||
        tool_serial_from_meas != other.tool_serial_from_meas)
      return false;
    for (size_t i = 0; i < wrench_error.size(); ++i)
      if (std::fabs(wrench_error[i] - other.wrench_error[i]) > WRENCH_TOLERANCE) return false;
    return true;
  }

  // "<configuration folder>/ft_compensation.conf": VKCONTROL_CONFDIR when
  // set, else "$HOME/.vkcontrol".
  static std::string getLocalFilePath() {
    const char* folder = std::getenv("VKCONTROL_CONFDIR");
    std::string base;
    if (folder != nullptr) {
      base = folder;
    } else if (const char* home = std::getenv("HOME")) {
      base = std::string(home) + "/.vkcontrol";
    }
    if (!base.empty() && base.back() != '/') base += '/';
    return base + LOCAL_FILE_NAME;
  }

  // The file's text with the two keys the controller adds.
  std::string toText(const std::string& toolSerialNow, const std::string& jointSerial) const {
    std::string text = "model_parameters = [";
    for (int i = 0; i < ForceTorqueCompensationModel::PARAMETERS; ++i)
      text += (i ? ", " : "") + std::to_string(model.getParameter(i));
    text += "]\nmodel_table = [";
    char number[32];
    bool first = true;
    for (int plane = 0; plane < ForceTorqueCompensationModel::PLANES; ++plane)
      for (int row = 0; row < ForceTorqueCompensationModel::ROWS; ++row)
        for (int column = 0; column < ForceTorqueCompensationModel::COLUMNS; ++column) {
          std::snprintf(number, sizeof number, "%.9g", static_cast<double>(model.getValue(column, row, plane)));
          text += (first ? "" : ", ") + std::string(number);
          first = false;
        }
    text += "]\ntime_stamp = " + std::to_string(time_stamp) + "\n";
    text += "tool_serial_from_meas = \"" + tool_serial_from_meas + "\"\n";
    text += "wrench_error = [";
    for (size_t i = 0; i < wrench_error.size(); ++i) {
      std::snprintf(number, sizeof number, "%.17g", wrench_error[i]);
      text += (i ? ", " : "") + std::string(number);
    }
    text += "]\ntool_serial_now = \"" + toolSerialNow + "\"\n";
    text += "joint_serial = \"" + jointSerial + "\"\n";
    return text;
  }

  // Writes the local file; true once it was replaced.
  bool write(const std::string& toolSerialNow, const std::string& jointSerial,
             const std::string& path = getLocalFilePath()) const {
    return replaceFileContent(path, toText(toolSerialNow, jointSerial));
  }

  ForceTorqueCompensationModel model;
  uint64_t time_stamp = 0;
  std::string tool_serial_from_meas;
  std::array<double, 6> wrench_error{};
};

}  // namespace configuration
