#include "driverH5/safety/SafetyReaders.h"

#include <cctype>
#include <cmath>
#include <string>

#include "utility/Log.h"
#include "vkcontrol/configuration/ConfigReader.h"

namespace safety {

namespace {

const char* const kIO = "SafetyIOConfiguration";
const char* const kTriggerPlanes = "ReducedModeTriggerPlanes";
const char* const kNormal = "NormalModeSafetyLimits";
const char* const kReduced = "ReducedModeSafetyLimits";
const char* const kWorkpiece = "WorkpieceConfiguration";
const char* const kMisc = "MiscConfiguration";
const char* const kSafeHome = "SafeHome";
const char* const kThreePosition = "ThreePositionEnabling";
const char* const kProfisafe = "Profisafe";
const char* const kDevices = "SafetyDevices";
const char* const kDevice0 = "SafetyDevice0";
const char* const kPlanesWithIO = "PlanesWithIO";

std::string planeKey(std::size_t i) { return "plane" + std::to_string(i); }

// A number truncated toward zero, keeping its low 8 bits (-1 gives 255).
// Values that are not numbers or lie outside the 32-bit range give 0.
uint8_t truncatedLow8(float value) {
  if (!std::isfinite(value) || value >= 2147483648.0f || value < -2147483648.0f) return 0;
  return static_cast<uint8_t>(static_cast<uint32_t>(static_cast<int32_t>(value)));
}

// The matrix of "toolSpheres": at most three rows, each with at least
// `minColumns` numbers (all rows have the first row's length).
std::vector<std::vector<float>> readToolSphereRows(ConfigReader& file, std::size_t minColumns) {
  std::vector<std::vector<float>> rows = file.getFloatMatrix(kWorkpiece, "toolSpheres");
  if (rows.size() > kToolSphereCapacity ||
      (!rows.empty() && rows.front().size() < minColumns)) {
    throw file.makeMatrixError(kWorkpiece, "toolSpheres");
  }
  return rows;
}

}  // namespace

// ---------------------------------------------------------------------------
// 5.0

SafetyReader5x0::SafetyReader5x0()
    : ioConfiguration(std::make_unique<SafetyIOConfiguration>()),
      triggerPlanes(std::make_unique<RawTriggerPlanes>()),
      normalLimits(std::make_unique<RawSafetyLimitsH5>()),
      reducedLimits(std::make_unique<RawSafetyLimitsH5>()),
      toolSphereRecord(std::make_unique<ToolSphereRecord>()) {}

SafetyReader5x0::~SafetyReader5x0() {
  toolSphereRecord.reset();
  reducedLimits.reset();
  normalLimits.reset();
  triggerPlanes.reset();
  ioConfiguration.reset();
}

void SafetyReader5x0::read(ISafetySetter* setter, ConfigReader* f) {
  file = f;
  if (file == nullptr) return;
  SafetyReader5x0::readSections();
  SafetyReader5x0::apply(setter);
}

void SafetyReader5x0::readSections() {
  if (file == nullptr) return;
  SafetyReader5x0::readSafetyIOConfiguration();
  SafetyReader5x0::readTriggerPlanes();
  SafetyReader5x0::readSafetyLimitsFromFileH5(0);
  SafetyReader5x0::readSafetyLimitsFromFileH5(1);
  SafetyReader5x0::readWorkpieceConfiguration();
}

void SafetyReader5x0::apply(ISafetySetter* setter) {
  if (setter == nullptr) return;
  setter->setTriggerPlanes(triggerPlanes.get());
  setter->setEnablingInputsConfigured(enablingInputsConfigured);
  setter->setSafetyIOConfiguration(ioConfiguration.get());
  setter->setNormalModeLimits(normalLimits.get());
  setter->setReducedModeLimits(reducedLimits.get());
  setter->setToolSpheres(toolSphereRecord.get());
  const uint32_t t = file->getUnsigned(kMisc, "teach_pendant");
  setter->setTeachPendant(t);
  setter->setTeachPendantEnabled(t == 1 || t == 2);
  const uint32_t e = file->getUnsigned(kMisc, "euromap67");
  setter->setEuromap67(e);
  setter->setEuromap67Enabled(e != 0);
}

void SafetyReader5x0::readIO(const char* key, std::size_t entry) {
  const uint32_t number = file->getUnsigned(kIO, key);
  ioConfiguration->entry(entry).assign(static_cast<uint8_t>(number & 0xFFu));
}

void SafetyReader5x0::readSafetyIOConfiguration() {
  readIO("emergencyStopInputA", io::EMERGENCY_STOP_INPUT);
  readIO("emergencyStopInputB", io::EMERGENCY_STOP_INPUT + 1);
  readIO("reducedModeInputA", io::REDUCED_MODE_INPUT);
  readIO("reducedModeInputB", io::REDUCED_MODE_INPUT + 1);
  readIO("safeguardStopResetInputA", io::SAFEGUARD_STOP_RESET_INPUT);
  readIO("safeguardStopResetInputB", io::SAFEGUARD_STOP_RESET_INPUT + 1);
  readIO("threePositionEnablingInputA", io::THREE_POSITION_ENABLING_INPUT);
  readIO("threePositionEnablingInputB", io::THREE_POSITION_ENABLING_INPUT + 1);
  readIO("operationalModeInputA", io::OPERATIONAL_MODE_INPUT);
  readIO("operationalModeInputB", io::OPERATIONAL_MODE_INPUT + 1);
  enablingInputsConfigured = true;
  readIO("systemEmergencyStopOutputA", io::SYSTEM_EMERGENCY_STOP_OUTPUT);
  readIO("systemEmergencyStopOutputB", io::SYSTEM_EMERGENCY_STOP_OUTPUT + 1);
  readIO("robotMovingOutputA", io::ROBOT_MOVING_OUTPUT);
  readIO("robotMovingOutputB", io::ROBOT_MOVING_OUTPUT + 1);
  readIO("robotNotStoppingOutputA", io::ROBOT_NOT_STOPPING_OUTPUT);
  readIO("robotNotStoppingOutputB", io::ROBOT_NOT_STOPPING_OUTPUT + 1);
  readIO("reducedModeOutputA", io::REDUCED_MODE_OUTPUT);
  readIO("reducedModeOutputB", io::REDUCED_MODE_OUTPUT + 1);
  readIO("notReducedModeOutputA", io::NOT_REDUCED_MODE_OUTPUT);
  readIO("notReducedModeOutputB", io::NOT_REDUCED_MODE_OUTPUT + 1);
}

std::vector<float> SafetyReader5x0::readPlaneValues(const std::string& section, std::size_t i,
                                                    std::size_t minCount) {
  const std::string key = planeKey(i);
  std::vector<float> values = file->getFloatArray(section, key);
  if (values.size() < minCount) {
    throw file->makeArraySizeError(section, key, static_cast<uint32_t>(minCount),
                                   static_cast<uint32_t>(values.size()));
  }
  return values;
}

void SafetyReader5x0::readPlanes(const std::string& section, std::vector<RawLimitPlane>& planes) {
  for (std::size_t i = 0; i < kPlaneCount; ++i) {
    const std::vector<float> v = readPlaneValues(section, i, 5);
    RawLimitPlane& p = planes[i];
    p.coefficients.assign(v.begin(), v.begin() + 4);
    p.restrictElbow = v[4];
  }
}

void SafetyReader5x0::readTriggerPlanes() {
  readPlanes(kTriggerPlanes, triggerPlanes->planes);
}

void SafetyReader5x0::readSafetyLimitsFromFileH5(int type) {
  if (type != 0 && type != 1) {
    utility::log(utility::LOG_INFO, "SafetyReader5_0::%s: Invalid limit type",
                 "readSafetyLimitsFromFileH5");
    return;
  }
  const std::string section = type == 0 ? kNormal : kReduced;
  RawSafetyLimitsH5& limits = type == 0 ? *normalLimits : *reducedLimits;
  limits.maxTcpSpeed = file->getFloat(section, "maxTcpSpeed");
  limits.maxForce = file->getFloat(section, "maxForce");
  limits.maxElbowSpeed = file->getFloat(section, "maxElbowSpeed");
  limits.maxElbowForce = file->getFloat(section, "maxElbowForce");
  limits.maxStoppingDistance = file->getFloat(section, "maxStoppingDistance");
  limits.maxStoppingTime = file->getFloat(section, "maxStoppingTime");
  limits.maxPower = file->getFloat(section, "maxPower");
  limits.maxMomentum = file->getFloat(section, "maxMomentum");
  readPlanes(section, limits.plane);

  std::vector<float> orientation = file->getFloatArray(section, "tcpOrientationVector");
  if (orientation.size() < 3) {
    throw file->makeArraySizeError(section, "tcpOrientationVector", 3,
                                   static_cast<uint32_t>(orientation.size()));
  }
  limits.tcpOrientationVector = std::move(orientation);
  limits.maximumTcpOrientationDeviation = file->getFloat(section, "maximumTcpOrientationDeviation");

  // The limit set reads both position lists at every index of the speed
  // list, and has room for six joints.
  std::vector<float> speeds = file->getFloatArray(section, "maxJointSpeed");
  if (speeds.size() > kJointCount) {
    throw file->makeArraySizeError(section, "maxJointSpeed", kJointCount,
                                   static_cast<uint32_t>(speeds.size()));
  }
  const auto readPositions = [&](const char* key) {
    std::vector<float> positions = file->getFloatArray(section, key);
    const std::size_t speedCount = limits.maxJointSpeed.size();
    if (positions.size() > kJointCount || positions.size() < speedCount) {
      const auto expected =
          static_cast<uint32_t>(positions.size() > kJointCount ? kJointCount : speedCount);
      throw file->makeArraySizeError(section, key, expected,
                                     static_cast<uint32_t>(positions.size()));
    }
    return positions;
  };
  limits.maxJointSpeed = std::move(speeds);
  limits.minJointPosition = readPositions("minJointPosition");
  const std::vector<int32_t> minRevs = file->getIntArray(section, "minJointRevolutions", 6);
  for (std::size_t j = 0; j < kJointCount; ++j) limits.minJointRevolutions[j] = minRevs[j];
  limits.maxJointPosition = readPositions("maxJointPosition");
  const std::vector<int32_t> maxRevs = file->getIntArray(section, "maxJointRevolutions", 6);
  for (std::size_t j = 0; j < kJointCount; ++j) limits.maxJointRevolutions[j] = maxRevs[j];
}

void SafetyReader5x0::readWorkpieceConfiguration() {
  const std::vector<std::vector<float>> rows = readToolSphereRows(*file, 4);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    ToolSphereEntry& e = toolSphereRecord->entries[r];
    e.center.assign(rows[r].begin(), rows[r].begin() + 3);
    e.radius = rows[r][3];
    e.sphereModeRead = 0;
    e.sphereMode = 1;
  }
  toolSphereRecord->toolDirectionInclination = file->getFloat(kWorkpiece, "toolDirectionInclination");
  toolSphereRecord->toolDirectionAzimuth = file->getFloat(kWorkpiece, "toolDirectionAzimuth");
}

// ---------------------------------------------------------------------------
// 5.2 to 5.6

void SafetyReader5x2::read(ISafetySetter* setter, ConfigReader* f) {
  SafetyReader5x0::read(setter, f);
  file = f;
  if (file == nullptr) return;
  const std::vector<float> angles = file->getFloatArray(kSafeHome, "safeHomePosition");
  if (angles.size() > kJointCount) {
    throw file->makeArraySizeError(kSafeHome, "safeHomePosition", kJointCount,
                                   static_cast<uint32_t>(angles.size()));
  }
  for (std::size_t j = 0; j < kJointCount; ++j) {
    safeHomePosition.setJoint(j, j < angles.size() ? static_cast<double>(angles[j]) : 0.0, 0);
  }
  readIO("safeHomeOutputA", io::SAFE_HOME_OUTPUT);
  readIO("safeHomeOutputB", io::SAFE_HOME_OUTPUT + 1);
  if (setter != nullptr) {
    setter->setSafeHomePosition(&safeHomePosition);
    setter->setSafetyIOConfiguration(ioConfiguration.get());
  }
}

SafetyReader5x3::SafetyReader5x3()
    : fieldAliases{{"useTP3PE", "safety001"}, {"safety001", "useTP3PE"}} {}

void SafetyReader5x3::read(ISafetySetter* setter, ConfigReader* f) {
  SafetyReader5x2::read(setter, f);
  file = f;
  if (file == nullptr) return;
  std::string alternative;
  const auto alias = fieldAliases.find("safety001");
  if (alias != fieldAliases.end()) {
    alternative = alias->second;
  } else {
    utility::log(utility::LOG_ERROR, "Alias for safety.conf field not found.");
  }
  useTP3PE = file->getUnsignedAlternative(kThreePosition, "safety001", kThreePosition, alternative);
  if (setter != nullptr) setter->setUseTP3PE(useTP3PE != 0);
  allowManualHighSpeed = file->getUnsigned(kThreePosition, "allowManualHighSpeed");
  if (setter != nullptr) setter->setAllowManualHighSpeed(allowManualHighSpeed != 0);
}

void SafetyReader5x4::read(ISafetySetter* setter, ConfigReader* f) {
  SafetyReader5x3::read(setter, f);
  file = f;
  if (file == nullptr) return;
  readIO("automaticModeSafeguardStopInputA", io::AUTOMATIC_MODE_SAFEGUARD_STOP_INPUT);
  readIO("automaticModeSafeguardStopInputB", io::AUTOMATIC_MODE_SAFEGUARD_STOP_INPUT + 1);
  readIO("automaticModeSafeguardStopResetInputA", io::AUTOMATIC_MODE_SAFEGUARD_STOP_RESET_INPUT);
  readIO("automaticModeSafeguardStopResetInputB",
         io::AUTOMATIC_MODE_SAFEGUARD_STOP_RESET_INPUT + 1);
  if (setter != nullptr) setter->setSafetyIOConfiguration(ioConfiguration.get());
}

void SafetyReader5x5::read(ISafetySetter* setter, ConfigReader* f) {
  SafetyReader5x4::read(setter, f);
  file = f;
  if (file == nullptr) return;
  static const char* const kKeys[4] = {"configOut0and1_OSSD", "configOut2and3_OSSD",
                                       "configOut4and5_OSSD", "configOut6and7_OSSD"};
  for (std::size_t i = 0; i < 4; ++i) ossdConfiguration[i] = file->getBool(kIO, kKeys[i]);
  if (setter != nullptr) {
    for (uint8_t i = 0; i < 4; ++i) setter->setOssdConfiguration(i, ossdConfiguration[i]);
  }
}

void SafetyReader5x6::read(ISafetySetter* setter, ConfigReader* f) {
  SafetyReader5x5::read(setter, f);
  file = f;
  if (file == nullptr) return;
  profisafeEnabled = file->getBool(kProfisafe, "profisafeEnabled");
  profisafeSourceAddress = file->getUnsignedShort(kProfisafe, "profisafeSourceAddress");
  profisafeDestinationAddress = file->getUnsignedShort(kProfisafe, "profisafeDestinationAddress");
  profisafeOperationalMode = file->getBool(kProfisafe, "profisafeOperationalMode");
  safeHomeEnabled = file->getBool(kSafeHome, "safeHomeEnabled");
  if (setter != nullptr) {
    setter->setProfisafeEnabled(profisafeEnabled);
    setter->setProfisafeSourceAddress(profisafeSourceAddress);
    setter->setProfisafeDestinationAddress(profisafeDestinationAddress);
    setter->setProfisafeOperationalMode(profisafeOperationalMode);
    setter->setSafeHomeEnabled(safeHomeEnabled);
  }
}

// ---------------------------------------------------------------------------
// 5.7: tool-flange flags of the planes and sphere modes

void SafetyReader5x7::read(ISafetySetter* setter, ConfigReader* f) {
  SafetyReader5x6::read(setter, f);
  file = f;
  if (file == nullptr) return;
  SafetyReader5x7::readVersionAdditions();
  if (setter != nullptr) SafetyReader5x7::apply(setter);
}

void SafetyReader5x7::readVersionAdditions() {
  SafetyReader5x7::readSafetyLimitsFromFileH5(0);
  SafetyReader5x7::readSafetyLimitsFromFileH5(1);
  SafetyReader5x7::readTriggerPlanes();
  SafetyReader5x7::readWorkpieceConfiguration();
}

void SafetyReader5x7::apply(ISafetySetter* setter) {
  if (setter == nullptr) return;
  setter->setNormalModeLimits(normalLimits.get());
  setter->setReducedModeLimits(reducedLimits.get());
  setter->setTriggerPlanes(triggerPlanes.get());
  setter->setToolSpheres(toolSphereRecord.get());
}

void SafetyReader5x7::readToolFlangeFlags(const std::string& section,
                                          std::vector<RawLimitPlane>& planes, uint8_t& mask,
                                          uint8_t& flangeRead) {
  for (std::size_t i = 0; i < kPlaneCount; ++i) {
    planes[i].restrictToolFlange = readPlaneValues(section, i, 6)[5];
  }
  mask = planeFlagBits(planes, &RawLimitPlane::restrictToolFlange);
  flangeRead = 1;
}

void SafetyReader5x7::readSafetyLimitsFromFileH5(int type) {
  if (type != 0 && type != 1) {
    utility::log(utility::LOG_INFO, "SafetyReader5_7::%s: Invalid limit type",
                 "readSafetyLimitsFromFileH5");
    return;
  }
  RawSafetyLimitsH5& limits = type == 0 ? *normalLimits : *reducedLimits;
  readToolFlangeFlags(type == 0 ? kNormal : kReduced, limits.plane, limits.toolFlangeMask,
                      limits.toolFlangeRead);
}

void SafetyReader5x7::readTriggerPlanes() {
  readToolFlangeFlags(kTriggerPlanes, triggerPlanes->planes, triggerPlanes->toolFlangeMask,
                      triggerPlanes->toolFlangeRead);
}

void SafetyReader5x7::readWorkpieceConfiguration() {
  const std::vector<std::vector<float>> rows = readToolSphereRows(*file, 5);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    ToolSphereEntry& e = toolSphereRecord->entries[r];
    e.sphereMode = truncatedLow8(rows[r][4]);
    e.sphereModeRead = 1;
  }
}

// ---------------------------------------------------------------------------
// 5.8 to 5.11

void SafetyReader5x8::read(ISafetySetter* setter, ConfigReader* f) {
  SafetyReader5x7::read(setter, f);
  file = f;
  if (file == nullptr) return;
  SafetyReader5x8::readVersionAdditions();
  if (setter != nullptr) SafetyReader5x8::apply(setter);
}

void SafetyReader5x8::readVersionAdditions() { SafetyReader5x8::readSafetyIOConfiguration(); }

void SafetyReader5x8::readSafetyIOConfiguration() {
  readIO("freedriveOnRobotInputA", io::FREEDRIVE_ON_ROBOT_INPUT);
  readIO("freedriveOnRobotInputB", io::FREEDRIVE_ON_ROBOT_INPUT + 1);
}

void SafetyReader5x8::apply(ISafetySetter* setter) {
  if (setter != nullptr) setter->setSafetyIOConfiguration(ioConfiguration.get());
}

void SafetyReader5x9::read(ISafetySetter* setter, ConfigReader* f) {
  SafetyReader5x8::read(setter, f);
  file = f;
  if (file == nullptr) return;
  SafetyReader5x9::readVersionAdditions();
  if (setter != nullptr) SafetyReader5x9::apply(setter);
}

void SafetyReader5x9::readVersionAdditions() {
  numberOfEnabledDevices =
      static_cast<uint8_t>(file->getUnsigned(kDevices, "numberOfEnabledDevices") & 0xFFu);
  if (numberOfEnabledDevices == 0) return;
  safetyDeviceIndex = static_cast<uint8_t>(file->getUnsigned(kDevice0, "safetyDeviceIndex") & 0xFFu);
  readSafetyDeviceUUID();
  safetyDeviceChecksum = file->getUnsigned(kDevice0, "safetyDeviceChecksum");
}

void SafetyReader5x9::readSafetyDeviceUUID() {
  std::string text;
  if (file->hasKey(kDevice0, "safetyDeviceUUID")) {
    text = file->sections[kDevice0]["safetyDeviceUUID"];
    const std::size_t hex = ConfigReader::findHexPrefix(text);
    if (hex != std::string::npos) text = text.substr(hex + 2);
    const std::size_t blank = text.find(' ');
    if (blank != std::string::npos) text.resize(blank);
  } else {
    ConfigReader::warnDefaultValue(kDevice0, "safetyDeviceUUID", "0");
    // The reader's success flag is cleared by its error builders only.
    (void)file->makeMissingSettingError(kDevice0, "safetyDeviceUUID");
    text = "0";
  }
  std::string digits;
  for (char c : text) {
    if (c != '-') digits.push_back(c);
  }
  if (digits.size() < 32 || digits.size() > 33) {
    utility::log(utility::LOG_ERROR,
                 "SafetyDevice0->safetyDeviceUUID shall be a 32 chars, not counting -");
    return;
  }
  const auto hexValue = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t k = 0; k < 16; ++k) {
    // As many leading hexadecimal digits of the pair as there are.
    const int hi = hexValue(digits[2 * k]);
    const int lo = hexValue(digits[2 * k + 1]);
    int value = 0;
    if (hi >= 0) value = lo >= 0 ? hi * 16 + lo : hi;
    safetyDeviceUUID[k] = static_cast<uint8_t>(value);
  }
}

void SafetyReader5x9::apply(ISafetySetter* setter) {
  if (setter == nullptr) return;
  setter->setNumberOfEnabledSafetyDevices(numberOfEnabledDevices);
  setter->setSafetyDevice(safetyDeviceIndex, safetyDeviceUUID.data(), safetyDeviceChecksum);
}

void SafetyReader5x10::read(ISafetySetter* setter, ConfigReader* f) {
  // A 5.10 file holds the keys of a 5.9 file.
  SafetyReader5x9::read(setter, f);
}

void SafetyReader5x11::read(ISafetySetter* setter, ConfigReader* f) {
  SafetyReader5x10::read(setter, f);
  file = f;
  if (file == nullptr) return;
  readIO("threePositionEnablingOutputA", io::THREE_POSITION_ENABLING_OUTPUT);
  readIO("threePositionEnablingOutputB", io::THREE_POSITION_ENABLING_OUTPUT + 1);
  readIO("notThreePositionEnablingOutputA", io::NOT_THREE_POSITION_ENABLING_OUTPUT);
  readIO("notThreePositionEnablingOutputB", io::NOT_THREE_POSITION_ENABLING_OUTPUT + 1);
  applySafetyIOConfiguration(setter);
}

void SafetyReader5x11::applySafetyIOConfiguration(ISafetySetter* setter) {
  if (setter != nullptr) setter->setSafetyIOConfiguration(ioConfiguration.get());
}

// ---------------------------------------------------------------------------
// 200.0: planes with inputs and outputs

SafetyReader200x0::SafetyReader200x0() : planesWithIO(std::make_unique<RawTriggerPlanes>()) {}

SafetyReader200x0::~SafetyReader200x0() { planesWithIO.reset(); }

void SafetyReader200x0::read(ISafetySetter* setter, ConfigReader* f) {
  SafetyReader5x11::read(setter, f);
  file = f;
  if (file == nullptr) return;
  for (std::size_t i = 0; i < kPlaneCount; ++i) {
    const std::vector<float> e = readPlaneValues(kPlanesWithIO, i, 10);
    RawLimitPlane& p = planesWithIO->planes[i];
    p.coefficients.assign(e.begin(), e.begin() + 4);
    p.restrictElbow = e[4];
    p.restrictToolFlange = e[5];
    ioConfiguration->entry(io::PLANE_INPUT_A + i).assign(truncatedLow8(e[6]));
    ioConfiguration->entry(io::PLANE_INPUT_B + i).assign(truncatedLow8(e[7]));
    ioConfiguration->entry(io::PLANE_OUTPUT_A + i).assign(truncatedLow8(e[8]));
    ioConfiguration->entry(io::PLANE_OUTPUT_B + i).assign(truncatedLow8(e[9]));
  }
  applyPlanesWithIO(setter);
}

void SafetyReader200x0::applyPlanesWithIO(ISafetySetter* setter) {
  if (setter == nullptr) return;
  setter->setPlanesWithIO(planesWithIO.get());
  setter->setSafetyIOConfiguration(ioConfiguration.get());
}

}  // namespace safety
