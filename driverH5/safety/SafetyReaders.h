#pragma once
// Readers of "safety.conf", one class per supported format version. Each
// reader first does everything the reader of the previous version does, then
// reads the keys its own version adds and hands them to the setup through
// ISafetySetter. Inside read() every step is called by its qualified name, so
// an override in a later class never changes what an earlier version reads.
//
// Lists that hold fewer numbers than a reader uses, or more than the record
// has room for, end the read with a configuration error before the record is
// touched; nothing is read or written outside a list or a record.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "driverH5/safety/ISafetySetter.h"
#include "driverH5/safety/RawSafetyLimits.h"
#include "driverH5/safety/SafetyIOConfiguration.h"
#include "driverH5/safety/ToolSpheres.h"
#include "math/Q.h"

class ConfigReader;

namespace safety {

class ISafetyReader {
 public:
  virtual ~ISafetyReader() = default;
  virtual void read(ISafetySetter* setter, ConfigReader* file) = 0;
};

class SafetyReader5x0 : public ISafetyReader {
 public:
  SafetyReader5x0();
  ~SafetyReader5x0() override;

  void read(ISafetySetter* setter, ConfigReader* file) override;
  virtual void apply(ISafetySetter* setter);
  virtual void readSafetyIOConfiguration();
  virtual void readTriggerPlanes();
  virtual void readSafetyLimitsFromFileH5(int type);
  virtual void readWorkpieceConfiguration();
  // The section readers alone on the stored file; nothing applied.
  void readSections();

  // Records (read-only access for tests and later readers).
  const SafetyIOConfiguration& getIOConfiguration() const { return *ioConfiguration; }
  const RawTriggerPlanes& getTriggerPlanes() const { return *triggerPlanes; }
  const RawSafetyLimitsH5& getNormalLimits() const { return *normalLimits; }
  const RawSafetyLimitsH5& getReducedLimits() const { return *reducedLimits; }
  const ToolSphereRecord& getToolSphereRecord() const { return *toolSphereRecord; }

 protected:
  // Reads one I/O number (its low 8 bits) into the entry and marks it assigned.
  void readIO(const char* key, std::size_t entry);
  // "plane0".."plane7" of a section; at least `minCount` numbers each.
  std::vector<float> readPlaneValues(const std::string& section, std::size_t i,
                                     std::size_t minCount);
  // Normal, offset and elbow flag of the eight planes of a section.
  void readPlanes(const std::string& section, std::vector<RawLimitPlane>& planes);

  ConfigReader* file = nullptr;
  bool enablingInputsConfigured = false;
  std::unique_ptr<SafetyIOConfiguration> ioConfiguration;
  std::unique_ptr<RawTriggerPlanes> triggerPlanes;
  std::unique_ptr<RawSafetyLimitsH5> normalLimits;
  std::unique_ptr<RawSafetyLimitsH5> reducedLimits;
  std::unique_ptr<ToolSphereRecord> toolSphereRecord;
};

class SafetyReader5x2 : public SafetyReader5x0 {
 public:
  SafetyReader5x2() = default;
  ~SafetyReader5x2() override = default;
  void read(ISafetySetter* setter, ConfigReader* file) override;
  const math::Q& getSafeHomePosition() const { return safeHomePosition; }

 protected:
  math::Q safeHomePosition;
};

class SafetyReader5x3 : public SafetyReader5x2 {
 public:
  SafetyReader5x3();
  ~SafetyReader5x3() override = default;
  void read(ISafetySetter* setter, ConfigReader* file) override;

 protected:
  std::map<std::string, std::string> fieldAliases;
  uint32_t useTP3PE = 0;
  uint32_t allowManualHighSpeed = 0;
};

class SafetyReader5x4 : public SafetyReader5x3 {
 public:
  SafetyReader5x4() = default;
  ~SafetyReader5x4() override = default;
  void read(ISafetySetter* setter, ConfigReader* file) override;
};

class SafetyReader5x5 : public SafetyReader5x4 {
 public:
  SafetyReader5x5() = default;
  ~SafetyReader5x5() override = default;
  void read(ISafetySetter* setter, ConfigReader* file) override;

 protected:
  std::array<bool, 4> ossdConfiguration{};
};

class SafetyReader5x6 : public SafetyReader5x5 {
 public:
  SafetyReader5x6() = default;
  ~SafetyReader5x6() override = default;
  void read(ISafetySetter* setter, ConfigReader* file) override;

 protected:
  bool profisafeEnabled = false;
  uint16_t profisafeSourceAddress = 0;
  uint16_t profisafeDestinationAddress = 0;
  bool profisafeOperationalMode = false;
  bool safeHomeEnabled = false;
};

class SafetyReader5x7 : public SafetyReader5x6 {
 public:
  SafetyReader5x7() = default;
  ~SafetyReader5x7() override = default;
  void read(ISafetySetter* setter, ConfigReader* file) override;
  void apply(ISafetySetter* setter) override;
  void readTriggerPlanes() override;
  void readSafetyLimitsFromFileH5(int type) override;
  void readWorkpieceConfiguration() override;
  virtual void readVersionAdditions();

 protected:
  // The sixth plane numbers of one section into a raw plane vector.
  void readToolFlangeFlags(const std::string& section, std::vector<RawLimitPlane>& planes,
                           uint8_t& mask, uint8_t& flangeRead);
};

class SafetyReader5x8 : public SafetyReader5x7 {
 public:
  SafetyReader5x8() = default;
  ~SafetyReader5x8() override = default;
  void read(ISafetySetter* setter, ConfigReader* file) override;
  void apply(ISafetySetter* setter) override;
  void readSafetyIOConfiguration() override;
  void readVersionAdditions() override;
};

class SafetyReader5x9 : public SafetyReader5x8 {
 public:
  SafetyReader5x9() = default;
  ~SafetyReader5x9() override = default;
  void read(ISafetySetter* setter, ConfigReader* file) override;
  void apply(ISafetySetter* setter) override;
  void readVersionAdditions() override;

  uint8_t getNumberOfEnabledDevices() const { return numberOfEnabledDevices; }
  uint8_t getSafetyDeviceIndex() const { return safetyDeviceIndex; }
  const std::array<uint8_t, 16>& getSafetyDeviceUUID() const { return safetyDeviceUUID; }
  uint32_t getSafetyDeviceChecksum() const { return safetyDeviceChecksum; }

 protected:
  void readSafetyDeviceUUID();

  uint8_t numberOfEnabledDevices = 0;
  uint8_t safetyDeviceIndex = 0;
  std::array<uint8_t, 16> safetyDeviceUUID{};
  uint32_t safetyDeviceChecksum = 0;
};

class SafetyReader5x10 : public SafetyReader5x9 {
 public:
  SafetyReader5x10() = default;
  ~SafetyReader5x10() override = default;
  void read(ISafetySetter* setter, ConfigReader* file) override;
};

class SafetyReader5x11 : public SafetyReader5x10 {
 public:
  SafetyReader5x11() = default;
  ~SafetyReader5x11() override = default;
  void read(ISafetySetter* setter, ConfigReader* file) override;
  virtual void applySafetyIOConfiguration(ISafetySetter* setter);
};

class SafetyReader200x0 : public SafetyReader5x11 {
 public:
  SafetyReader200x0();
  ~SafetyReader200x0() override;
  void read(ISafetySetter* setter, ConfigReader* file) override;
  virtual void applyPlanesWithIO(ISafetySetter* setter);
  const RawTriggerPlanes& getPlanesWithIO() const { return *planesWithIO; }

 protected:
  std::unique_ptr<RawTriggerPlanes> planesWithIO;
};

}  // namespace safety
