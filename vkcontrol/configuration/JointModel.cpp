/*
 * Keeps the motor and friction data of six joints and converts between motor current and joint
 * torque. JointModel owns one JointModelH5 per joint and forwards calls by index. Calibration data
 * enters through setCalibrationDataA() and setCalibrationDataB(); the A samples are sorted on
 * entry, and the stiction, peak torque and summary code depends on that order. Gear ratio, winding
 * resistance and temperature model are copies refreshed by reset(), whereas the torque constant is
 * read from the joint record at each use.
 */
#include "vkcontrol/configuration/JointModel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>

#include "driverH5/lowlevelinterface/DataDataProvider.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/Configuration.h"
#include "vkcontrol/configuration/FileReplace.h"

namespace configuration {

namespace {

// Record values can be stored by another thread, as the calibration subscriber does with the
// torque constant. Each load stands alone, so relaxed order is enough.
double loadRelaxed(double& value) { return std::atomic_ref<double>(value).load(std::memory_order_relaxed); }

}  // namespace

// ---- JointModelH5 ---------------------------------------------------------------

JointModelH5::JointModelH5(int32_t jointIndex, IJointConf* joints)
    : serialNumberReceiver_(static_cast<uint8_t>(jointIndex + 1)), jointIndex_(jointIndex), joints_(joints) {
  // Fills the copies of the record values; until then they are 0. joints_ is already set, since
  // the initialisers run before the body.
  reset();
}

// Null without a configuration; the callers then use 0 in place of the record's values.
JointParameters* JointModelH5::record() const {
  return joints_ != nullptr ? joints_->getJoint(jointIndex_) : nullptr;
}

double JointModelH5::getTorqueConstant() const {
  JointParameters* joint = record();
  const double value = joint != nullptr ? loadRelaxed(joint->torque_constant) : 0.0;
  if (value <= 0.0)
    utility::log(utility::LOG_WARNING, "JointModelH5::getCurrentWindowMax() - Error: Zero torque constant");
  return value;
}

void JointModelH5::reset() {
  stictionNegative_.store(0.0, std::memory_order_relaxed);
  stictionPositive_.store(0.0, std::memory_order_relaxed);
  calibratedA_.store(false, std::memory_order_release);
  {
    utility::AutoLock guard(dataMutex_);
    // The flag exists twice: isCalibratedA() reads the atomic without locking, while holders of a
    // getSamplesA() copy see this one. Both have to change together.
    dataA_.calibrated = false;
  }
  JointParameters* joint = record();
  // A gear ratio changed in the joint record reaches the conversions at the next reset(), not at
  // once.
  gearRatio_.store(joint != nullptr ? loadRelaxed(joint->gear_ratio) : 0.0, std::memory_order_relaxed);
  windingResistance_.store(joint != nullptr ? loadRelaxed(joint->winding_resistance) : 0.0,
                           std::memory_order_relaxed);
  for (int i = 0; i < 4; ++i)
    temperatureModel_[i].store(joint != nullptr ? loadRelaxed(joint->temperature_model_parameters[i]) : 0.0,
                               std::memory_order_relaxed);
  serialNumberReceiver_.reset();
}

bool JointModelH5::setCalibrationDataA(const JointModelCalibrationData& data) {
  JointParameters* joint = record();
  // Tests the record itself, not the gearRatio_ copy. Returning true keeps the subscriber from
  // reporting a failed update for such a joint.
  if (joint != nullptr && loadRelaxed(joint->gear_ratio) == 1.0) return true;
  // The earlier samples stay stored; just the two calibrated flags are cleared.
  if (data.samples.empty()) {
    utility::AutoLock guard(dataMutex_);
    dataA_.calibrated = false;
    calibratedA_.store(false, std::memory_order_release);
    return false;
  }
  JointModelCalibrationData a = data;
  // Adds the standstill point, all zeros, which the sort then places between negative and positive
  // velocities. Four measured points on each side, -4 -3 -2 -1 and 1 2 3 4, put -1 at index 3, the
  // added 0 at index 4 and 1 at index 5, which is what computeStictionFrom() expects.
  a.samples.push_back(JointModelSample{});
  std::stable_sort(a.samples.begin(), a.samples.end(),
                   [](const JointModelSample& l, const JointModelSample& r) { return l.velocity < r.velocity; });
  for (JointModelSample& s : a.samples) s.factor = temperatureFactor(s.temperature);
  // Uncalibrated data is still stored below, but leaves the previous stiction values in place.
  if (a.calibrated) computeStictionFrom(a.samples);
  // Sorting and factors were done on a local copy, so readers are held up just for the move.
  utility::AutoLock guard(dataMutex_);
  dataA_ = std::move(a);
  calibratedA_.store(dataA_.calibrated, std::memory_order_release);
  return true;
}

bool JointModelH5::setCalibrationDataB(const JointModelCalibrationData& data) {
  utility::AutoLock guard(dataMutex_);
  // Neither sorted nor extended by a zero sample, unlike the A data; the factor fields stay as
  // received.
  dataB_ = data;
  return true;
}

double JointModelH5::currentToTorque(double current) const {
  // With a torque constant of 0.1, a gear ratio of 100 and a current of 5, the result is 50. No
  // mutex is taken, so control threads do not wait here.
  return getTorqueConstant() * current * gearRatio_.load(std::memory_order_relaxed);
}

double JointModelH5::torqueToCurrent(double torque) const {
  // Inverse of currentToTorque(): 50 / 100 / 0.1 gives 5 again. Gear ratio and torque constant
  // have to be nonzero, otherwise the result is infinite or NaN.
  return (torque / gearRatio_.load(std::memory_order_relaxed)) / getTorqueConstant();
}

double JointModelH5::temperatureFactor(double temperature) const {
  const double a = temperatureModel_[0].load(std::memory_order_relaxed);
  const double b = temperatureModel_[1].load(std::memory_order_relaxed);
  const double c = temperatureModel_[2].load(std::memory_order_relaxed);
  const double d = temperatureModel_[3].load(std::memory_order_relaxed);
  // At temperature 0 both exponentials are 1, so the factor is a + c; without a configuration all
  // four parameters are 0 and so is the factor.
  return a * std::exp(b * temperature) + c * std::exp(d * temperature);
}

void JointModelH5::computeStictionFrom(const std::vector<JointModelSample>& samples) {
  // The 4th and 6th samples are the slowest measured points on either side
  // of the added zero sample; with fewer than six there is nothing to take.
  if (samples.size() < 6) return;
  // Read once, so both directions use the same constant. The gear ratio is left out, so these
  // torques are not on the scale of currentToTorque().
  const double kTau = getTorqueConstant();
  stictionNegative_.store(kTau * samples[3].current, std::memory_order_relaxed);
  stictionPositive_.store(kTau * samples[5].current, std::memory_order_relaxed);
}

// Derives the stiction again from the stored samples. The stiction is a stored result, so a new
// torque constant does not change it until this or setCalibrationDataA() runs.
void JointModelH5::computeStiction() {
  std::vector<JointModelSample> samples;
  {
    utility::AutoLock guard(dataMutex_);
    // Copied so that the calculation runs without the mutex.
    samples = dataA_.samples;
  }
  computeStictionFrom(samples);
}

double JointModelH5::getTorqueMaxNegative() const {
  utility::AutoLock guard(dataMutex_);
  if (dataA_.samples.empty()) return 0.0;
  // The first sample has the most negative velocity, so this is the torque at that speed, not a
  // search for the largest current. getTorqueConstant() does not take dataMutex_ and can be called
  // while it is held.
  return getTorqueConstant() * dataA_.samples.front().current;
}

double JointModelH5::getTorqueMaxPositive() const {
  utility::AutoLock guard(dataMutex_);
  if (dataA_.samples.empty()) return 0.0;
  return getTorqueConstant() * dataA_.samples.back().current;
}

double JointModelH5::getAverageTorque() const {
  utility::AutoLock guard(dataMutex_);
  const double kTau = getTorqueConstant();
  double sum = 0.0;
  // Magnitudes are added so that the two directions do not cancel: currents -2 and 2 with a
  // constant of 0.1 add up to 0.4, not 0.
  for (const JointModelSample& s : dataA_.samples) sum += std::fabs(kTau * s.current);
  return sum / static_cast<double>(dataA_.samples.size());
}

double JointModelH5::getAverageTemperature() const {
  utility::AutoLock guard(dataMutex_);
  double sum = 0.0;
  for (const JointModelSample& s : dataA_.samples) sum += s.temperature;
  return sum / static_cast<double>(dataA_.samples.size());
}

JointModelCalibrationData JointModelH5::getSamplesA() const {
  utility::AutoLock guard(dataMutex_);
  return dataA_;
}

JointModelCalibrationData JointModelH5::getSamplesB() const {
  utility::AutoLock guard(dataMutex_);
  return dataB_;
}

// Voltage left after the resistive drop, per unit of motor speed: 20 V, 2 A, 0.5 ohm, velocity 1
// and gear ratio 100 give (20 - 1) / 100 = 0.19. The added zero sample divides 0 by 0 and yields
// NaN.
double JointModelH5::km(const JointModelSample& s) const {
  return (s.voltage - std::fabs(s.current * windingResistance_.load(std::memory_order_relaxed))) /
         std::fabs(s.velocity * gearRatio_.load(std::memory_order_relaxed));
}

void JointModelH5::printCalibration(FILE* stream) const {
  // Works on a copy, so dataMutex_ is free again when the getters below lock it.
  const JointModelCalibrationData a = getSamplesA();
  if (!a.calibrated) {
    std::fprintf(stream, "Joint %i not calibrated!\n", jointIndex_);
    return;
  }
  std::fprintf(stream, "**** Joint %i, serial number %s: \n", jointIndex_, getSerialNumber().c_str());
  std::fprintf(stream, "  Calibration revision : v%u.%u.%u\n", a.selftestMajor, a.selftestMinor, a.selftestPatch);
  std::fprintf(stream, "  K_tau    tau_avg  Stiction-  Stiction+  TauMax-  TauMax+  Avg. temp. \n");
  std::fprintf(stream, "  %+7.4f  % 7.4f  %+8.5f    %+8.5f  % 7.4f  % 7.4f    %+7.2f\n", getTorqueConstant(),
               getAverageTorque(), getStictionNegative(), getStictionPositive(), getTorqueMaxNegative(),
               getTorqueMaxPositive(), getAverageTemperature());
  std::fprintf(stream, "\n  Ang. vel.    U        I      Temp     Tau       Km \n");
  for (const JointModelSample& s : a.samples)
    std::fprintf(stream, "    %+5.2f   %+7.3f  %+7.3f  %+6.2f  %+7.3f  %+7.3f\n", s.velocity, s.voltage, s.current,
                 s.temperature, getTorqueConstant() * s.current, km(s));
}

void JointModelH5::subscribe(dev::datadatareader::DataDataNodeProvider& provider) {
  provider.subscribe(serialNumberReceiver_);
}

std::string JointModelH5::getSerialNumber() const { return serialNumberReceiver_.getSerialNumber(); }

bool JointModelH5::isCalibratedWithSerial() const { return isCalibratedA() && serialNumberReceiver_.isReceived(); }

// ---- JointModel -----------------------------------------------------------------

JointModel::JointModel(IJointConf* joints, IConfigConf* config) : config_(config) {
  // The array position doubles as the joint index, so models_[i] reads joint record i. The models
  // are owned here and deleted in the destructor.
  for (int i = 0; i < 6; ++i) models_[i] = new JointModelH5(i, joints);
}

JointModel::JointModel(::Configuration* configuration)
    : JointModel(static_cast<IJointConf*>(configuration), static_cast<IConfigConf*>(configuration)) {}

JointModel::~JointModel() {
  for (JointModelH5*& model : models_) {
    delete model;
    model = nullptr;
  }
}

math::Vector6d JointModel::currentToTorque(const math::Vector6d& currents) const {
  math::Vector6d torques;
  for (int i = 0; i < 6; ++i) torques[i] = models_[i]->currentToTorque(currents[i]);
  return torques;
}

math::Vector6d JointModel::torqueToCurrent(const math::Vector6d& torques) const {
  math::Vector6d currents;
  for (int i = 0; i < 6; ++i) currents[i] = models_[i]->torqueToCurrent(torques[i]);
  return currents;
}

math::Vector6d JointModel::currentDifferenceToTorque(const math::Vector6d& first,
                                                     const math::Vector6d& second) const {
  math::Vector6d torques;
  for (int i = 0; i < 6; ++i) torques[i] = models_[i]->currentToTorque(second[i] - first[i]);
  return torques;
}

bool JointModel::setCalibrationDataA(uint32_t jointIndex, const JointModelCalibrationData& data) {
  // The index is not checked; callers have to pass 0..5.
  return models_[jointIndex]->setCalibrationDataA(data);
}

bool JointModel::setCalibrationDataB(uint32_t jointIndex, const JointModelCalibrationData& data) {
  return models_[jointIndex]->setCalibrationDataB(data);
}

void JointModel::resetAll() {
  for (JointModelH5* model : models_) model->reset();
}

void JointModel::subscribeSerialNumbers(dev::datadatareader::DataDataNodeProvider& provider) {
  for (JointModelH5* model : models_) model->subscribe(provider);
}

void JointModel::writeCalibrationSummary() const {
  const std::string path =
      (config_ != nullptr ? config_->getConfigurationFolder() : std::string()) + "/robot_calibration_summary.txt";
  char* text = nullptr;
  size_t size = 0;
  // The tables are built in memory first, so a failure while building them leaves an existing
  // summary file untouched.
  FILE* stream = open_memstream(&text, &size);
  bool written = false;
  if (stream != nullptr) {
    for (const JointModelH5* model : models_) {
      model->printCalibration(stream);
      std::fputs("------------------------------------------------------------------\n\n", stream);
    }
    // text and size are valid for the complete output once the stream is closed, so the close has
    // to come before they are used.
    const bool complete = std::fclose(stream) == 0 && text != nullptr;
    written = complete && replaceFileContent(path, std::string(text, size));
  }
  // The buffer of open_memstream() belongs to the caller and outlives the stream; freeing null is
  // harmless when the stream could not be opened.
  std::free(text);
  if (!written) utility::log(utility::LOG_ERROR, "Unable to open file: %s", path.c_str());
}

}  // namespace configuration
