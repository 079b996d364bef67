/*
 * Decodes a joint board's hardware configuration message into five fixed slots while the object is
 * constructed. The constructor checks length, revision and item count before it reads an item;
 * setItem() then files each one through slotOf(), which itemValue() uses again for lookup. A
 * failed check throws, so no half-filled object is left.
 */
#include "vkcontrol/configuration/HardwareConfigurationData.h"

#include <stdexcept>
#include <string>

#include "vkcontrol/configuration/BoardMessageCheck.h"

namespace configuration {

HardwareConfigurationData::TooShort::TooShort(uint32_t availableBytes, uint64_t expectedBytes)
    : std::runtime_error("Message too short: " + std::to_string(availableBytes) + " payload bytes, expected " +
                         std::to_string(expectedBytes)),
      available(availableBytes),
      expected(expectedBytes) {}

// Gives -1 for an id above 4, which itemValue() turns into 0 and setItem() ignores. Id 2, for
// example, has slots[2] = 1 and is kept in items_[1].
int HardwareConfigurationData::slotOf(uint32_t id) {
  constexpr int slots[5] = {4, 3, 1, 2, 0};  // slots hold the ids 4, 2, 3, 1, 0
  return id < 5 ? slots[id] : -1;
}

HardwareConfigurationData::HardwareConfigurationData(lowlevelinterface::serdes::Message& message)
    : jointIndex_(static_cast<uint32_t>(message.getSourceNode()) - 1u) {
  const uint32_t available = availablePayload(message);
  if (available < HEADER_SIZE) throw TooShort(available, HEADER_SIZE);
  const uint32_t revision = message.read<uint32_t>();
  if (revision != MESSAGE_REVISION)
    throw std::runtime_error("Unsupported msg revision " + std::to_string(static_cast<int32_t>(revision)) +
                             ", expected " + std::to_string(MESSAGE_REVISION));
  // Moves past two unused bytes; without this read, total would come from offset 4 instead of 6.
  message.read<uint16_t>();
  const uint16_t total = message.read<uint16_t>();
  const uint8_t count = message.read<uint8_t>();
  if (count != total)
    throw std::runtime_error("Not all hardwareinfo receieved. Count in message: " + std::to_string(count) +
                             ", total: " + std::to_string(total));
  // The count check limits total to 255, as count has 8 bits. Five items need 9 + 13 * 5 = 74
  // bytes.
  const uint64_t needed = HEADER_SIZE + static_cast<uint64_t>(ITEM_SIZE) * total;
  if (available < needed) throw TooShort(available, needed);
  for (uint32_t k = 0; k < total; ++k) {
    HardwareInfoItem item;
    item.id = message.read<uint32_t>();
    item.value = message.read<uint32_t>();
    item.field1 = message.read<uint16_t>();
    item.field2 = message.read<uint16_t>();
    item.field3 = message.read<uint8_t>();
    setItem(item);
  }
}

uint32_t HardwareConfigurationData::itemValue(uint32_t id) const {
  const int slot = slotOf(id);
  return slot < 0 ? 0 : items_[slot].value;
}

void HardwareConfigurationData::setItem(const HardwareInfoItem& item) {
  const int slot = slotOf(item.id);
  if (slot >= 0) items_[slot] = item;
}

}  // namespace configuration
