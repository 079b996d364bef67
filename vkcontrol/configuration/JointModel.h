#pragma once
// Joint models: per joint, the conversion between motor current and joint
// torque (torque constant of the joint record x gear ratio), the friction
// calibration samples the joint board reports (A: processor A, feeding the
// friction model; B: processor B, kept as received), and the stiction and
// peak torques derived from the A samples.
//
// Concurrency: the joint calibration subscriber's thread sets the data while
// the information writer, the calibration data writer and the control
// threads read. The conversion parameters are atomics (the control cycle
// never waits); the sample records and stiction are guarded by a short mutex
// and handed out as copies. The torque constant is read from the joint record
// (atomically) on every use, so a new value takes effect at once.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "math/FixedVector.h"
#include "utility/Mutex.h"
#include "vkcontrol/configuration/IConfigConf.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/JointSerialNumberReceiver.h"

class Configuration;

namespace dev::datadatareader {
class DataDataNodeProvider;
}

namespace configuration {

struct JointModelSample {
  double velocity = 0.0;     // angular velocity
  double current = 0.0;      // motor current
  double voltage = 0.0;      // motor voltage
  double temperature = 0.0;
  double factor = 0.0;       // temperature factor, set when the A data is taken

  bool operator==(const JointModelSample&) const = default;
};

struct JointModelCalibrationData {
  std::vector<JointModelSample> samples;
  uint32_t jointId = 0;
  uint32_t selftestMajor = 0;
  uint32_t selftestMinor = 0;
  uint32_t selftestPatch = 0;
  uint32_t selftestGitSHA = 0;
  bool calibrated = false;

  bool operator==(const JointModelCalibrationData&) const = default;
};

class JointModelH5 {
 public:
  // joints may be null (no configuration): every record value reads as 0.
  JointModelH5(int32_t jointIndex, IJointConf* joints);
  JointModelH5(const JointModelH5&) = delete;
  JointModelH5& operator=(const JointModelH5&) = delete;
  virtual ~JointModelH5() = default;

  // Uncalibrated again: stiction 0, A calibrated flag cleared, gear ratio,
  // winding resistance and temperature model copied from the joint record,
  // serial number forgotten. Samples and versions stay.
  virtual void reset();
  // False (and uncalibrated) for data without samples; true otherwise, also
  // when a joint with gear ratio 1.0 ignores the data.
  virtual bool setCalibrationDataA(const JointModelCalibrationData& data);
  virtual bool setCalibrationDataB(const JointModelCalibrationData& data);
  virtual double currentToTorque(double current) const;
  virtual double torqueToCurrent(double torque) const;
  // Mean of |K_tau x current| over the A samples (NaN without samples).
  virtual double getAverageTorque() const;
  // Copies of the whole A / B data.
  virtual JointModelCalibrationData getSamplesA() const;
  virtual JointModelCalibrationData getSamplesB() const;
  virtual void printCalibration(FILE* stream) const;
  // Registers the serial-number receiver with the type-224 node provider.
  virtual void subscribe(dev::datadatareader::DataDataNodeProvider& provider);
  virtual std::string getSerialNumber() const;
  // A calibrated and, then, the serial number received.
  virtual bool isCalibratedWithSerial() const;
  // A exp(B T) + C exp(D T).
  virtual double temperatureFactor(double temperature) const;
  // From the 4th and 6th sorted A samples; needs six samples or more.
  virtual void computeStiction();
  virtual double getTorqueMaxNegative() const;
  virtual double getTorqueMaxPositive() const;
  virtual double getAverageTemperature() const;

  // The joint record's torque_constant, read at each call; a value <= 0 is
  // warned about and used all the same.
  double getTorqueConstant() const;
  double getStictionNegative() const { return stictionNegative_.load(std::memory_order_relaxed); }
  double getStictionPositive() const { return stictionPositive_.load(std::memory_order_relaxed); }
  bool isCalibratedA() const { return calibratedA_.load(std::memory_order_acquire); }
  int32_t getJointIndex() const { return jointIndex_; }
  dev::JointSerialNumberReceiver& getSerialNumberReceiver() { return serialNumberReceiver_; }

 private:
  JointParameters* record() const;
  double km(const JointModelSample& sample) const;
  void computeStictionFrom(const std::vector<JointModelSample>& samples);

  dev::JointSerialNumberReceiver serialNumberReceiver_;
  const int32_t jointIndex_;
  mutable utility::Mutex dataMutex_{"configuration::JointModelH5::JointModelH5()"};
  JointModelCalibrationData dataA_;  // guarded by dataMutex_
  JointModelCalibrationData dataB_;  // guarded by dataMutex_
  std::atomic<bool> calibratedA_{false};
  std::atomic<double> gearRatio_{0.0};
  std::atomic<double> windingResistance_{0.0};
  std::atomic<double> temperatureModel_[4] = {};
  std::atomic<double> stictionNegative_{0.0};
  std::atomic<double> stictionPositive_{0.0};
  IJointConf* joints_;
};

class JointModel {
 public:
  // Six joint models on the configuration's joint records; config gives the
  // folder of the summary file. Either may be null.
  JointModel(IJointConf* joints, IConfigConf* config);
  explicit JointModel(::Configuration* configuration);
  JointModel(const JointModel&) = delete;
  JointModel& operator=(const JointModel&) = delete;
  virtual ~JointModel();

  math::Vector6d currentToTorque(const math::Vector6d& currents) const;
  math::Vector6d torqueToCurrent(const math::Vector6d& torques) const;
  // Joint i: currentToTorque(second[i] - first[i]).
  math::Vector6d currentDifferenceToTorque(const math::Vector6d& first, const math::Vector6d& second) const;
  bool setCalibrationDataA(uint32_t jointIndex, const JointModelCalibrationData& data);
  bool setCalibrationDataB(uint32_t jointIndex, const JointModelCalibrationData& data);
  // Index 0..5.
  JointModelH5* getJointModel(uint32_t jointIndex) const { return models_[jointIndex]; }
  void resetAll();
  void subscribeSerialNumbers(dev::datadatareader::DataDataNodeProvider& provider);
  // "<folder>/robot_calibration_summary.txt": the six joints' calibration
  // tables, each followed by a line of 66 dashes and an empty line.
  void writeCalibrationSummary() const;

 private:
  JointModelH5* models_[6] = {};
  IConfigConf* config_;
};

}  // namespace configuration
