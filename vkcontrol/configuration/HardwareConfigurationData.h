#pragma once
// HardwareConfigurationData: the hardware configuration a joint board reports
// in bus message type 198 (revision 1, little-endian):
//
//   0 revision (u32, must be 1)   4 not interpreted (u16)   6 total (u16)
//   8 count in this message (u8, must equal total)
//   9 + 13 k: item k = id (u32), value (u32), two u16, one u8
//
// Items with ids 0..4 are kept (a later item replaces an earlier one of the
// same id); other ids are read and dropped.

#include <cstdint>
#include <stdexcept>

#include "driverH5/lowlevelinterface/Serdes.h"

namespace configuration {

struct HardwareInfoItem {
  uint32_t id = 0;
  uint32_t value = 0;
  uint16_t field1 = 0;
  uint16_t field2 = 0;
  uint8_t field3 = 0;
};

class HardwareConfigurationData {
 public:
  // A payload shorter than the header and the announced items need.
  class TooShort : public std::runtime_error {
   public:
    TooShort(uint32_t available, uint64_t expected);
    uint32_t available;
    uint64_t expected;
  };

  static constexpr uint32_t MESSAGE_REVISION = 1;
  static constexpr uint32_t HEADER_SIZE = 9;
  static constexpr uint32_t ITEM_SIZE = 13;

  // Reads the record from the message, advancing its read position. Throws
  // std::runtime_error on a revision other than 1 or a count different from
  // the total, and TooShort on a payload shorter than its header and total
  // items say (checked before the items are read).
  explicit HardwareConfigurationData(lowlevelinterface::serdes::Message& message);
  virtual ~HardwareConfigurationData() = default;

  // Source node - 1, in 32-bit unsigned arithmetic.
  uint32_t getJointIndex() const { return jointIndex_; }
  uint32_t getItemValue0() const { return itemValue(0); }
  uint32_t getItemValue1() const { return itemValue(1); }
  uint32_t getItemValue2() const { return itemValue(2); }
  uint32_t getItemValue3() const { return itemValue(3); }
  uint32_t getItemValue4() const { return itemValue(4); }
  // Value of the item with id 0..4 (0 when none was read).
  uint32_t itemValue(uint32_t id) const;
  // Keeps an item of id 0..4 in its slot; ignores other ids.
  void setItem(const HardwareInfoItem& item);

 private:
  static int slotOf(uint32_t id);

  uint32_t jointIndex_ = 0;
  // Items with the ids 4, 2, 3, 1 and 0, in this order.
  HardwareInfoItem items_[5] = {};
};

}  // namespace configuration
