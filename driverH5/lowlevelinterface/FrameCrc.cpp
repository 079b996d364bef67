/*
 * Builds a 256-entry remainder table once for a parameter set, then folds a buffer into a 32-bit
 * register one byte at a time. Input bytes pass through a second table, so the same loop serves
 * plain and reflected variants.
 */
#include "driverH5/lowlevelinterface/FrameCrc.h"

namespace lowlevelinterface {
namespace charinterface {
namespace {

uint8_t reflect8(uint8_t v) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i)
    if (v & (1u << i)) r = static_cast<uint8_t>(r | (0x80u >> i));
  return r;
}

uint32_t reflect32(uint32_t v) {
  uint32_t r = 0;
  for (int i = 0; i < 32; ++i)
    if (v & (1u << i)) r |= 0x80000000u >> i;
  return r;
}

}  // namespace

FrameCrc::FrameCrc(uint32_t polynomial, uint32_t initial, uint32_t finalXor, bool reflectInput, bool reflectOutput)
    : initial_(initial), finalXor_(finalXor), reflectInput_(reflectInput), reflectOutput_(reflectOutput) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t reg = i << 24;
    // Entry 1 starts as 0x01000000, reaches the top bit after seven shifts and ends as the
    // polynomial itself.
    for (int bit = 0; bit < 8; ++bit) reg = (reg & 0x80000000u) ? (reg << 1) ^ polynomial : reg << 1;
    table_[i] = reg;
    inputMap_[i] = reflectInput_ ? reflect8(static_cast<uint8_t>(i)) : static_cast<uint8_t>(i);
  }
}

const FrameCrc& FrameCrc::mpeg2() {
  static const FrameCrc engine(0x04C11DB7u, 0xFFFFFFFFu, 0u, false, false);
  return engine;
}

uint32_t FrameCrc::compute(const uint8_t* data, size_t size) const {
  // An empty buffer gives initial XOR final XOR, 0xFFFFFFFF with the MPEG-2 parameters.
  uint32_t reg = initial_;
  for (size_t i = 0; i < size; ++i) reg = (reg << 8) ^ table_[((reg >> 24) ^ inputMap_[data[i]]) & 0xFF];
  if (reflectOutput_) reg = reflect32(reg);
  return reg ^ finalXor_;
}

}  // namespace charinterface
}  // namespace lowlevelinterface
