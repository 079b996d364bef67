/*
 * Turns a register number into one atomic load, store or read-modify-write on the output or input
 * bank. Most accessors range-check the number first and throw before touching anything; the peek
 * calls skip the test and trySetInputBit answers false instead. Writes release and reads acquire,
 * so a thread that sees a new value also sees what the writer stored before it. serialize walks
 * both banks one atomic at a time, so a record is whole per register or bit group, not across the
 * entire bank.
 */
#include "vkcontrol/vada/GeneralPurposeRegisters.h"

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/vada/BigEndian.h"

namespace vada {

namespace {

[[noreturn]] void outOfRange(uint32_t n) {
  throw runtime_exception::outsideOfAddressRangeException(static_cast<int32_t>(n));
}

// The number is unsigned, so a caller's -1 arrives as 4294967295 and fails this single comparison;
// outOfRange casts it back, and the exception reports -1.
void check(uint32_t n, uint32_t count) {
  if (n >= count) outOfRange(n);
}

}  // namespace

// A std::atomic that is not lock-free may hide a lock, and the runtime thread could then wait for
// a connection thread.
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<double>::is_always_lock_free,
              "the register file takes no lock");

GeneralPurposeRegisters::GeneralPurposeRegisters() {
  // Relaxed order is enough here, as no other thread can reach the object before its constructor
  // ends.
  for (Bank* bank : {&output_, &input_}) {
    for (auto& g : bank->bits) g.store(0, std::memory_order_relaxed);
    for (auto& v : bank->ints) v.store(0, std::memory_order_relaxed);
    for (auto& v : bank->doubles) v.store(0.0, std::memory_order_relaxed);
  }
}

GeneralPurposeRegisters::~GeneralPurposeRegisters() = default;

void GeneralPurposeRegisters::setBit(Bank& bank, uint32_t n, bool value) {
  // Register 70 is bit 6 of group 1. The constant must be 64 bits wide, or shifts of 32 and more
  // would be undefined.
  const uint64_t mask = uint64_t{1} << (n % 64);
  if (value)
    bank.bits[n / 64].fetch_or(mask, std::memory_order_acq_rel);
  else
    bank.bits[n / 64].fetch_and(~mask, std::memory_order_acq_rel);
}

bool GeneralPurposeRegisters::bit(const Bank& bank, uint32_t n) {
  return (bank.bits[n / 64].load(std::memory_order_acquire) >> (n % 64)) & 1u;
}

bool GeneralPurposeRegisters::peekBit(const Bank& bank, uint32_t n) {
  // The group index stays 0 or 1 for any n, so an unchecked number cannot read past the array: 200
  // reads bit 8 of group 1, which is register 72.
  const uint64_t group = bank.bits[n < 64 ? 0 : 1].load(std::memory_order_acquire);
  return (group >> (n % 64)) & 1u;
}

void GeneralPurposeRegisters::setOutputBit(uint32_t n, bool value) {
  check(n, BIT_COUNT);
  setBit(output_, n, value);
}

void GeneralPurposeRegisters::setOutputInt(uint32_t n, int32_t value) {
  check(n, INT_COUNT);
  output_.ints[n].store(value, std::memory_order_release);
}

void GeneralPurposeRegisters::setOutputDouble(uint32_t n, double value) {
  check(n, DOUBLE_COUNT);
  output_.doubles[n].store(value, std::memory_order_release);
}

bool GeneralPurposeRegisters::getOutputBit(uint32_t n) const {
  check(n, BIT_COUNT);
  return bit(output_, n);
}

bool GeneralPurposeRegisters::peekOutputBit(uint32_t n) const { return peekBit(output_, n); }

int32_t GeneralPurposeRegisters::getOutputInt(uint32_t n) const {
  check(n, INT_COUNT);
  return output_.ints[n].load(std::memory_order_acquire);
}

double GeneralPurposeRegisters::getOutputDouble(uint32_t n) const {
  check(n, DOUBLE_COUNT);
  return output_.doubles[n].load(std::memory_order_acquire);
}

uint64_t GeneralPurposeRegisters::getInputBitsLow() const { return input_.bits[0].load(std::memory_order_acquire); }

uint64_t GeneralPurposeRegisters::getInputBitsHigh() const { return input_.bits[1].load(std::memory_order_acquire); }

// Returns the position after the bank's 648 bytes: 8 + 64 + 48 * 4 + 48 * 8. The destination must
// have room for them.
uint8_t* GeneralPurposeRegisters::serializeBank(const Bank& bank, uint8_t* p) {
  const uint64_t low = bank.bits[0].load(std::memory_order_acquire);
  const uint64_t high = bank.bits[1].load(std::memory_order_acquire);
  be::putU32(p, static_cast<uint32_t>(low));
  be::putU32(p + 4, static_cast<uint32_t>(low >> 32));
  p += 8;
  for (uint32_t k = 0; k < 64; ++k) *p++ = static_cast<uint8_t>((high >> k) & 1u);
  for (const auto& v : bank.ints) {
    be::putI32(p, v.load(std::memory_order_acquire));
    p += 4;
  }
  for (const auto& v : bank.doubles) {
    be::putF64(p, v.load(std::memory_order_acquire));
    p += 8;
  }
  return p;
}

int32_t GeneralPurposeRegisters::serialize(uint8_t* destination) const {
  uint8_t* p = serializeBank(output_, destination);
  p = serializeBank(input_, p);
  return static_cast<int32_t>(p - destination);
}

bool GeneralPurposeRegisters::getInputBit(uint32_t n) const {
  check(n, BIT_COUNT);
  return bit(input_, n);
}

bool GeneralPurposeRegisters::peekInputBit(uint32_t n) const { return peekBit(input_, n); }

int32_t GeneralPurposeRegisters::getInputInt(uint32_t n) const {
  check(n, INT_COUNT);
  return input_.ints[n].load(std::memory_order_acquire);
}

double GeneralPurposeRegisters::getInputDouble(uint32_t n) const {
  check(n, DOUBLE_COUNT);
  return input_.doubles[n].load(std::memory_order_acquire);
}

bool GeneralPurposeRegisters::trySetInputBit(uint32_t n, bool value) {
  if (n >= BIT_COUNT) return false;
  setBit(input_, n, value);
  return true;
}

void GeneralPurposeRegisters::setInputBitWord(uint32_t w, uint32_t bits) {
  // Also keeps the shift at 0 or 32; a shift by 64 would be undefined.
  check(w, 2);
  const unsigned shift = 32 * w;
  const uint64_t mask = uint64_t{0xFFFFFFFFu} << shift;
  uint64_t old = input_.bits[0].load(std::memory_order_relaxed);
  // Replaces one half of the group and keeps the other. A failed exchange reloads old, so a bit
  // that another thread set meanwhile is merged in, not overwritten.
  while (!input_.bits[0].compare_exchange_weak(old, (old & ~mask) | (uint64_t{bits} << shift),
                                               std::memory_order_acq_rel, std::memory_order_relaxed)) {
  }
}

void GeneralPurposeRegisters::setInputBitHigh(uint32_t k, bool value) {
  // Tested before 64 is added, so the exception names k itself and a huge k cannot wrap round to a
  // valid register.
  check(k, 64);
  setBit(input_, 64 + k, value);
}

void GeneralPurposeRegisters::setInputInt(uint32_t n, int32_t value) {
  check(n, INT_COUNT);
  input_.ints[n].store(value, std::memory_order_release);
}

void GeneralPurposeRegisters::setInputDouble(uint32_t n, double value) {
  check(n, DOUBLE_COUNT);
  input_.doubles[n].store(value, std::memory_order_release);
}

}  // namespace vada
