/*
 * Holds the assignment of safety functions to control box I/O as one flat table of 64 entries,
 * addressed by the constants in namespace io. Code that fills the table goes through entry() and
 * SafetyIOEntry::assign(), and resetEntries() puts a range back. The yes/no queries of
 * ISafetyIOConfiguration judge a function by the I/O numbers of its two channels. Serialisers
 * instead test the assigned flag of single entries, so flag and number have to be changed
 * together.
 */
#pragma once
// Which configurable input or output of the control box carries each safety
// function, channel A and channel B.

#include <array>
#include <cstdint>

namespace safety {

// One table entry: assigned flag (0 or 1) and the I/O number (255: none).
struct SafetyIOEntry {
  uint8_t assigned = 0;
  uint8_t number = 255;

  // Sets flag and number in one step, because pairConfigured() looks at the number while the
  // package writer looks at the flag.
  void assign(uint8_t n) {
    assigned = 1;
    number = n;
  }
  bool operator==(const SafetyIOEntry& o) const {
    return assigned == o.assigned && number == o.number;
  }
};

// Table indices (channel A; channel B is the next index).
namespace io {
constexpr std::size_t EMERGENCY_STOP_INPUT = 0;
constexpr std::size_t REDUCED_MODE_INPUT = 2;
constexpr std::size_t SAFEGUARD_STOP_RESET_INPUT = 4;
constexpr std::size_t THREE_POSITION_ENABLING_INPUT = 6;
constexpr std::size_t OPERATIONAL_MODE_INPUT = 8;
constexpr std::size_t AUTOMATIC_MODE_SAFEGUARD_STOP_INPUT = 10;
constexpr std::size_t AUTOMATIC_MODE_SAFEGUARD_STOP_RESET_INPUT = 12;
constexpr std::size_t FREEDRIVE_ON_ROBOT_INPUT = 14;
// Plane entries are grouped by channel and not in neighbouring pairs: plane p has channel A at 16
// + p and channel B at 24 + p, so plane 3 uses 19 and 27.
constexpr std::size_t PLANE_INPUT_A = 16;  // + plane 0..7
constexpr std::size_t PLANE_INPUT_B = 24;
constexpr std::size_t SYSTEM_EMERGENCY_STOP_OUTPUT = 32;
constexpr std::size_t ROBOT_MOVING_OUTPUT = 34;
constexpr std::size_t ROBOT_NOT_STOPPING_OUTPUT = 36;
constexpr std::size_t REDUCED_MODE_OUTPUT = 38;
constexpr std::size_t NOT_REDUCED_MODE_OUTPUT = 40;
constexpr std::size_t SAFE_HOME_OUTPUT = 42;
constexpr std::size_t THREE_POSITION_ENABLING_OUTPUT = 44;
constexpr std::size_t NOT_THREE_POSITION_ENABLING_OUTPUT = 46;
// Same grouping as the plane inputs: plane 3 uses 51 for channel A and 59 for channel B.
constexpr std::size_t PLANE_OUTPUT_A = 48;
constexpr std::size_t PLANE_OUTPUT_B = 56;
// One past the highest index in use, 56 + 7 = 63; it sizes the table, so a new function needs this
// raised.
constexpr std::size_t ENTRY_COUNT = 64;
}  // namespace io

class ISafetyIOConfiguration {
 public:
  virtual ~ISafetyIOConfiguration() = default;
  virtual bool isSafeguardStopResetInputConfigured() const = 0;
  virtual bool isAutomaticModeSafeguardStopInputConfigured() const = 0;
  virtual bool isAutomaticModeSafeguardStopResetInputConfigured() const = 0;
  virtual bool isThreePositionEnablingInputConfigured() const = 0;
  virtual bool isOperationalModeInputConfigured() const = 0;
  virtual bool isSafeHomeOutputConfigured() const = 0;
  virtual bool isSystemEmergencyStopOutputConfigured() const = 0;
  virtual bool isReducedModeOutputConfigured() const = 0;
  virtual bool isRobotNotStoppingOutputConfigured() const = 0;
  virtual bool isRobotMovingOutputConfigured() const = 0;
  virtual bool isNotReducedModeOutputConfigured() const = 0;
  virtual bool isPlaneOutputConfigured(uint8_t plane) const = 0;
  virtual bool isThreePositionEnablingOutputConfigured() const = 0;
  virtual bool isNotThreePositionEnablingOutputConfigured() const = 0;
};

class SafetyIOConfiguration : public ISafetyIOConfiguration {
 public:
  SafetyIOConfiguration() = default;
  ~SafetyIOConfiguration() override = default;
  SafetyIOConfiguration(const SafetyIOConfiguration&) = default;
  SafetyIOConfiguration& operator=(const SafetyIOConfiguration&) = default;

  // Both numbers of a pair differ from 255 (the assigned flags are not read).
  bool isSafeguardStopResetInputConfigured() const override;
  bool isAutomaticModeSafeguardStopInputConfigured() const override;
  bool isAutomaticModeSafeguardStopResetInputConfigured() const override;
  bool isThreePositionEnablingInputConfigured() const override;
  // Both numbers at most 8.
  bool isOperationalModeInputConfigured() const override;
  bool isSafeHomeOutputConfigured() const override;
  bool isSystemEmergencyStopOutputConfigured() const override;
  bool isReducedModeOutputConfigured() const override;
  bool isRobotNotStoppingOutputConfigured() const override;
  bool isRobotMovingOutputConfigured() const override;
  bool isNotReducedModeOutputConfigured() const override;
  bool isPlaneOutputConfigured(uint8_t plane) const override;
  bool isThreePositionEnablingOutputConfigured() const override;
  bool isNotThreePositionEnablingOutputConfigured() const override;

  // The index is not range-checked by std::array::operator[]; it has to be below ENTRY_COUNT.
  SafetyIOEntry& entry(std::size_t index) { return entries[index]; }
  const SafetyIOEntry& entry(std::size_t index) const { return entries[index]; }
  // Entries first..last (inclusive) back to unassigned.
  void resetEntries(std::size_t first, std::size_t last);

  std::array<SafetyIOEntry, io::ENTRY_COUNT> entries{};

 private:
  // One channel without a number makes the whole pair unconfigured: numbers 4 and 5 give true, 4
  // and 255 give false.
  bool pairConfigured(std::size_t a, std::size_t b) const {
    return entries[a].number != 255 && entries[b].number != 255;
  }
};

}  // namespace safety
