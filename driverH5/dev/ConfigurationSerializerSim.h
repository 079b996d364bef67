#pragma once
// The simulated safety control board: it serialises the same twelve safety
// parameter packages that the real transmission sends and checks their CRCs
// as the board would. Until a check has succeeded it hands out no package,
// so the safety setup sees no accepted configuration.

#include <cstdint>
#include <memory>
#include <vector>

#include "driverH5/safety/IConfigurationSerializer.h"
#include "driverH5/safety/SafetyParameterPackages.h"
#include "driverH5/safety/safetypackages/IBufferWriter.h"
#include "driverH5/safety/safetypackages/ISafetyPackage.h"
#include "utility/NonCopyable.h"

namespace simulation_dev {

// The byte sink of one package: 1024 bytes from offset 0, little-endian,
// unpadded. A value that does not fit is dropped and marks the writer as
// overflowed; nothing is written past the buffer.
class BufferWriterSim : public safety::safetypackages::IBufferWriter {
 public:
  static constexpr uint32_t CAPACITY = 1024;

  BufferWriterSim() { reset(); }
  void write(uint8_t value) override { put(&value, 1); }
  void write(int8_t value) override { put(&value, 1); }
  void write(uint16_t value) override { put(&value, 2); }
  void write(int16_t value) override { put(&value, 2); }
  void write(uint32_t value) override { put(&value, 4); }
  void write(int32_t value) override { put(&value, 4); }
  void write(bool value) override {
    const uint8_t b = value ? 1 : 0;
    put(&b, 1);
  }
  void write(float value) override { put(&value, 4); }

  // Zeroes the buffer, the length and the position.
  void reset();
  // Position back to 0 (for reading the buffer back).
  void rewind() { position_ = 0; }
  uint32_t getLength() const { return length_; }
  uint32_t getPosition() const { return position_; }
  const uint8_t* getBuffer() const { return buffer_; }
  bool hasOverflowed() const { return overflowed_; }

 private:
  void put(const void* value, uint32_t size);

  uint8_t buffer_[CAPACITY];
  uint32_t length_ = 0;
  uint32_t position_ = 0;
  bool overflowed_ = false;
};

class ConfigurationSerializerSim : public safety::IConfigurationSerializer,
                                   public utility::NonCopyable {
 public:
  // Builds the twelve packages on the sources (all must be set).
  explicit ConfigurationSerializerSim(const safety::safetypackages::SafetyPackageSources& sources);
  ConfigurationSerializerSim(const safety::ISafetyCRC& setup,
                             const configuration::IConfigConf& config,
                             const configuration::IDhConf& dh,
                             const configuration::IGeometryConf& geometry,
                             const configuration::IJointConf& joints,
                             const configuration::ILinkConf& link, uint8_t robotTypeByte);
  // The twelve packages given (numbers 0 to 11 in order), on the setup's
  // read guard; for stand-in packages.
  ConfigurationSerializerSim(const safety::ISafetyCRC& setup,
                             std::vector<std::unique_ptr<safety::safetypackages::ISafetyPackage>> packages);
  // Deletes the packages from the last to the first.
  ~ConfigurationSerializerSim() override;

  // Null with size 0 until a CRC check succeeded, and for numbers outside 0
  // to 11 (logged). Otherwise the package as transmitted; the bytes stay
  // valid until the next call of any operation of this object.
  const uint8_t* getPayloadForPackage(int packageId, unsigned& size) override;
  // The board's CRC over the packages first to last (0xFFFFFFFF when first
  // is above last; 0, logged, when last is above 11). A package that does
  // not fit the writer is never checksummed half-written: 0, logged, and
  // *complete (when given) false; otherwise *complete is true.
  uint32_t calculateCRC(unsigned first, unsigned last, bool* complete = nullptr);
  // Compares the CRCs of both groups with the values in package 11; the
  // result becomes the valid flag (false as well when a package overflowed). Holds the setup's read guard throughout,
  // so the check never spans two loads of "safety.conf".
  bool verifyCrc();
  bool isValid() const { return valid_; }

 private:
  bool valid_ = false;
  const safety::ISafetyCRC* setup_;
  BufferWriterSim writer_;
  std::vector<std::unique_ptr<safety::safetypackages::ISafetyPackage>> packages_;
};

}  // namespace simulation_dev
