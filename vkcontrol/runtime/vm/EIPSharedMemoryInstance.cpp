/*
 * Computes the hash and type sizes for named EtherNet/IP variables, keeps an instance's table of
 * variables and copies their values to and from a shared-memory segment. A definer builds a
 * definition, takes the instance mutex, has its range checked against the entries already there
 * and then adds it, so a refused definition leaves the table as it was. Reading and writing look
 * the name up in that table, bounds-check its bytes against the open view and convert by kind:
 * bit, text or plain bytes. The instance mutex is taken before a view is opened.
 */
#include "vkcontrol/runtime/vm/EIPSharedMemoryInstance.h"

#include <cstring>
#include <map>
#include <stdexcept>

#include "exceptions/ScriptExceptions.h"
#include "shared_memory/SharedMemoryResource.h"

namespace runtime {

namespace rex = runtime_exception;

// Ids built from this value must match elsewhere, so each constant, shift and step has to stay
// bit-exact. Being 32 bits wide, it can give two different names the same hash. An empty name
// skips the loop and the tail and still goes through the final mixing.
std::uint32_t eipConfigurationHash(std::string_view name) {
  // MurmurHash2, 32-bit, the word loads little-endian.
  constexpr std::uint32_t m = 0x5bd1e995u;
  constexpr std::uint32_t seed = 0xc70f6907u;
  auto length = static_cast<std::uint32_t>(name.size());
  std::uint32_t hash = seed ^ length;
  const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
  // Each word is assembled from single bytes, so neither the alignment of the name nor the
  // machine's byte order affects the result.
  while (length >= 4) {
    std::uint32_t k = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                      (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    k *= m;
    k ^= k >> 24;
    k *= m;
    hash *= m;
    hash ^= k;
    bytes += 4;
    length -= 4;
  }
  // The one to three bytes left over fall through from the highest to the lowest, and the
  // multiplication happens once, at the end. A 7-byte name takes one word in the loop, then bytes
  // 6, 5 and 4 shifted by 16, 8 and 0. With nothing left, the multiplication is skipped too.
  switch (length) {
    case 3:
      hash ^= static_cast<std::uint32_t>(bytes[2]) << 16;
      [[fallthrough]];
    case 2:
      hash ^= static_cast<std::uint32_t>(bytes[1]) << 8;
      [[fallthrough]];
    case 1:
      hash ^= static_cast<std::uint32_t>(bytes[0]);
      hash *= m;
      break;
    default:
      break;
  }
  hash ^= hash >> 13;
  hash *= m;
  hash ^= hash >> 15;
  return hash;
}

// Bits and texts count as one byte per element, so that their count is directly a length in bytes.
// The result 0 is what the range check and the raw accessors test to refuse an unknown type.
std::uint32_t eipElementSize(std::uint8_t dataType) {
  switch (dataType) {
    case eip_type::UINT8:
    case eip_type::BIT:
    case eip_type::STRING:
    case eip_type::UINT8_ARRAY:
      return 1;
    case eip_type::UINT16:
    case eip_type::INT16:
    case eip_type::UINT16_ARRAY:
    case eip_type::INT16_ARRAY:
      return 2;
    case eip_type::INT32:
    case eip_type::FLOAT32:
    case eip_type::INT32_ARRAY:
    case eip_type::FLOAT32_ARRAY:
      return 4;
    case eip_type::FLOAT64:
    case eip_type::FLOAT64_ARRAY:
      return 8;
    default:
      return 0;
  }
}

// Relies on the array types being numbered without gaps in the same order as the scalars:
// INT32_ARRAY gives 12 - (9 - 1) = 4, INT32. STRING, at 8, lies just below the range and stays as
// it is.
std::uint8_t eipScalarTypeOf(std::uint8_t dataType) {
  if (dataType >= eip_type::UINT8_ARRAY && dataType <= eip_type::FLOAT64_ARRAY) {
    return static_cast<std::uint8_t>(dataType - (eip_type::UINT8_ARRAY - eip_type::UINT8));
  }
  return dataType;
}

namespace {

// Bytes offset .. offset + length - 1 of a view's data area; any of them
// outside it raises std::range_error("Index out of range"), the view's own
// refusal. The adapter shares the header, so the view's size is checked for
// the whole range, not only for its first byte.
void checkRange(std::uint32_t viewSize, std::uint32_t offset, std::uint32_t length) {
  if (length == 0) return;
  // The sum is made in 64 bits so that a large offset cannot wrap round to a small one. In a view
  // of 100 bytes, offset 98 with length 4 gives 102 and is refused, although its first byte is
  // inside.
  if (static_cast<std::uint64_t>(offset) + length > viewSize) throw std::range_error("Index out of range");
}

// The returned pointer leads into the view's memory, so it may be used only while the view is
// open.
const std::uint8_t* bytesOf(const shared_memory::ILockedShmReader& view, std::uint32_t offset, std::uint32_t length) {
  checkRange(view.size(), offset, length);
  return view.address(offset);
}

std::uint8_t* bytesOf(shared_memory::ILockedShmWriter& view, std::uint32_t offset, std::uint32_t length) {
  checkRange(view.size(), offset, length);
  return view.address(offset);
}

std::uint32_t loadLittleEndian(const std::uint8_t* bytes, std::uint32_t count) {
  std::uint32_t word = 0;
  for (std::uint32_t i = 0; i < count && i < 4; ++i) word |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  return word;
}

void storeLittleEndian(std::uint8_t* bytes, std::uint32_t count, std::uint32_t word) {
  for (std::uint32_t i = 0; i < count && i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(word >> (8 * i));
}

[[noreturn]] void offsetError(const std::string& details) { throw rex::eipOffsetErrorException(details); }

// The two overlap checks of a new range [offset, offset + length) against
// the ranges already there (start -> length).
void checkOverlap(const std::map<std::uint32_t, std::uint32_t>& ranges, std::uint32_t offset, std::uint32_t length) {
  // Looking at the nearest range on each side is enough, because the ranges already accepted do
  // not overlap each other. An equal start is not reported here; the callers deal with it
  // themselves. With 10..13 taken, a new range at 8 of length 4 fails here, since 10 - 8 < 4.
  const auto above = ranges.upper_bound(offset);
  if (above != ranges.end() && above->first - offset < length) offsetError("Offset conflict at " + std::to_string(offset));
  auto below = ranges.lower_bound(offset);
  if (below != ranges.begin()) {
    --below;
    // With 10..13 taken, a start at 12 conflicts because 10 + 4 > 12, while a start at 14 directly
    // adjoins and passes.
    if (static_cast<std::uint64_t>(below->first) + below->second > offset) {
      offsetError("Offset conflict at " + std::to_string(offset));
    }
  }
}

}  // namespace

EIPSharedMemoryInstance::EIPSharedMemoryInstance(const std::string& name, std::int32_t dataSize, std::int32_t mode)
    : name_(name), dataSize_(dataSize), mode_(mode) {
  try {
    // A negative size is passed on as 0, while dataSize_ keeps the signed value for the later
    // checks and messages. Any mode other than WRITER attaches as a reader.
    resource_ = shared_memory::SharedMemoryResource::create(
        name, dataSize > 0 ? static_cast<std::uint32_t>(dataSize) : 0u, mode == WRITER, false, ATTACH_WAIT_S);
  } catch (...) {
    descriptor_.clear();
    order_.clear();
    throw;
  }
}

EIPSharedMemoryInstance::~EIPSharedMemoryInstance() = default;

void EIPSharedMemoryInstance::exceedsMaxSize(std::uint32_t offset, std::uint32_t length) const {
  offsetError("Exceeds max size: Offset (" + std::to_string(offset) + ") + Data size (" + std::to_string(length) +
              ") > max size(" + std::to_string(dataSize_) + ")");
}

void EIPSharedMemoryInstance::checkNumericRange(const EIPVariableDefinition& d) const {
  std::map<std::uint32_t, std::uint32_t> ranges;
  for (const std::string& n : order_) {
    const EIPVariableDefinition& other = descriptor_.at(n);
    if (other.isBit()) continue;
    if (eipElementSize(other.dataType) == 0) throw rex::unrecognizedDataTypeException("");
    ranges.emplace(other.offset, other.byteLength());
  }
  const std::uint32_t length = d.byteLength();
  // Must come before checkOverlap, which does not see a range with the same start.
  if (ranges.count(d.offset) != 0) offsetError("Duplicate offset definition at offset: " + std::to_string(d.offset));
  checkOverlap(ranges, d.offset, length);
  // The sign is tested first, as a negative size would turn into a huge limit in the unsigned
  // comparison. With a data size of 100, a FLOAT64 at 96 needs 104 bytes and is refused.
  if (dataSize_ < 0 || static_cast<std::uint64_t>(d.offset) + length > static_cast<std::uint64_t>(dataSize_)) {
    exceedsMaxSize(d.offset, length);
  }
}

// Several bits may share one field, provided that they agree on its width and each bit number is
// used once. The caller holds the mutex.
void EIPSharedMemoryInstance::checkBitRange(const EIPVariableDefinition& d) const {
  for (const std::string& n : order_) {
    const EIPVariableDefinition& other = descriptor_.at(n);
    if (!other.isBit() || other.offset != d.offset) continue;
    if (other.bit == d.bit) offsetError("Duplicate definition for bit " + std::to_string(d.bit) + ".");
    if (other.count != d.count) {
      offsetError("Mismatch in bitfield width, existing width " + std::to_string(other.count) + ", new width " +
                  std::to_string(d.count) + ".");
    }
  }
  // Bits of the same field collapse into one entry, since emplace keeps the first and their widths
  // are equal.
  std::map<std::uint32_t, std::uint32_t> fields;
  for (const std::string& n : order_) {
    const EIPVariableDefinition& other = descriptor_.at(n);
    if (other.isBit()) fields.emplace(other.offset, other.count);
  }
  // A field that already exists passed this check with its first bit. A new one must not cut into
  // another: with a 2-byte field at 20, a 1-byte field at 21 conflicts.
  if (fields.count(d.offset) == 0) checkOverlap(fields, d.offset, d.count);
  if (dataSize_ < 0 || static_cast<std::uint64_t>(d.offset) + d.count > static_cast<std::uint64_t>(dataSize_)) {
    exceedsMaxSize(d.offset, d.count);
  }
}

// Called with the mutex held and after the range check, so an offset error is reported before a
// duplicate name. Both containers must hold the same names, because the checks look up each name
// of order_ in descriptor_.
void EIPSharedMemoryInstance::add(const std::string& name, const EIPVariableDefinition& definition) {
  if (descriptor_.count(name) != 0) throw rex::eipNameDuplicateDefinitionException(name);
  descriptor_.emplace(name, definition);
  order_.push_back(name);
}

void EIPSharedMemoryInstance::defineScalar(std::uint8_t dataType, std::uint32_t offset, const std::string& name) {
  EIPVariableDefinition d;
  d.dataType = dataType;
  d.offset = offset;
  // Check and insertion share one lock; otherwise two definers could both pass the check and then
  // add overlapping variables.
  utility::AutoLock lock(mutex_);
  checkNumericRange(d);
  add(name, d);
}

void EIPSharedMemoryInstance::defineArray(std::uint8_t dataType, std::uint32_t offset, std::uint16_t count,
                                          const std::string& name) {
  // An empty array would cover no bytes, and the overlap check could not detect a neighbour above
  // it.
  if (count == 0) throw rex::eipGenericErrorException("The size of the EIP array '" + name + "' can't be zero");
  EIPVariableDefinition d;
  d.dataType = dataType;
  d.count = count;
  d.offset = offset;
  utility::AutoLock lock(mutex_);
  checkNumericRange(d);
  add(name, d);
}

void EIPSharedMemoryInstance::defineBit(std::uint32_t offset, std::uint8_t bit, const std::string& name,
                                        std::uint8_t width) {
  // Rounds up to the bytes needed to reach the bit: bit 7 needs (7 + 1 + 7) / 8 = 1, bit 8 needs
  // 2. Bit 16 needs 3, which leaves 4 as the only permitted width.
  const unsigned needed = (static_cast<unsigned>(bit) + 1u + 7u) / 8u;
  if (bit >= 32 || (width != 1 && width != 2 && width != 4) || width < needed) {
    throw rex::eipInvalidBitDefinitionException();
  }
  EIPVariableDefinition d;
  d.bit = bit;
  d.dataType = eip_type::BIT;
  d.count = width;
  d.offset = offset;
  utility::AutoLock lock(mutex_);
  checkBitRange(d);
  add(name, d);
}

// Returns a copy, which stays usable after the caller releases the mutex.
EIPVariableDefinition EIPSharedMemoryInstance::getDefinition(const std::string& name) const {
  const auto found = descriptor_.find(name);
  if (found == descriptor_.end()) throw rex::eipNameNotFoundException(name);
  return found->second;
}

std::optional<EIPVariableDefinition> EIPSharedMemoryInstance::findDefinition(const std::string& name) const {
  const auto found = descriptor_.find(name);
  if (found == descriptor_.end()) return std::nullopt;
  return found->second;
}

void EIPSharedMemoryInstance::readRaw(const shared_memory::ILockedShmReader& view, const std::string& name,
                                      std::uint8_t* destination) const {
  const auto found = descriptor_.find(name);
  if (found == descriptor_.end()) throw rex::eipIdentifierErrorException(name, "read");
  const EIPVariableDefinition& d = found->second;
  if (eipElementSize(d.dataType) == 0) throw rex::unrecognizedDataTypeException("");
  // For a bit this covers the whole field, not just the byte that holds the bit.
  const std::uint8_t* bytes = bytesOf(view, d.offset, d.byteLength());
  if (d.isBit()) {
    // Bit 9 of a 2-byte field holding 00 02 loads as 0x0200, and shifting right by 9 gives 1.
    const std::uint32_t word = loadLittleEndian(bytes, d.count);
    destination[0] = static_cast<std::uint8_t>((word >> d.bit) & 1u);
  } else if (d.dataType == eip_type::STRING) {
    // Bytes after the first zero are not passed on, so leftovers in the segment do not reach the
    // caller. A text that fills all its characters arrives without a terminating zero.
    std::uint32_t i = 0;
    for (; i < d.count && bytes[i] != 0; ++i) destination[i] = bytes[i];
    for (; i < d.count; ++i) destination[i] = 0;
  } else {
    std::memcpy(destination, bytes, d.byteLength());
  }
}

void EIPSharedMemoryInstance::writeRaw(shared_memory::ILockedShmWriter& view, const std::string& name,
                                       const std::uint8_t* source, std::size_t sourceLength) const {
  const auto found = descriptor_.find(name);
  if (found == descriptor_.end()) throw rex::eipIdentifierErrorException(name, "write");
  const EIPVariableDefinition& d = found->second;
  if (eipElementSize(d.dataType) == 0) throw rex::unrecognizedDataTypeException("");
  std::uint8_t* bytes = bytesOf(view, d.offset, d.byteLength());
  if (d.isBit()) {
    // The field is read, changed and stored whole under the writer view, so its other bits
    // survive. Setting bit 9 in 01 00 uses the mask 0x0200 and stores 01 02. An empty source or
    // any value but 1 clears the bit.
    std::uint32_t word = loadLittleEndian(bytes, d.count);
    const std::uint32_t mask = 1u << d.bit;
    word = (sourceLength > 0 && source[0] == 1) ? (word | mask) : (word & ~mask);
    storeLittleEndian(bytes, d.count, word);
  } else if (d.dataType == eip_type::STRING) {
    std::uint32_t i = 0;
    // A longer source is cut off silently at the variable's size, and a text of full size is
    // stored without a terminating zero.
    for (; i < d.count && i < sourceLength; ++i) bytes[i] = source[i];
    for (; i < d.count; ++i) bytes[i] = 0;
  } else {
    // Keeps the copy from reading past the end of the source; surplus source bytes are ignored.
    if (sourceLength < d.byteLength()) throw std::length_error("EIP value shorter than its variable");
    std::memcpy(bytes, source, d.byteLength());
  }
  // Reached only after the value is stored, since each refusal above throws first. Writing an
  // unchanged value counts as well.
  view.incrementChangeCounter();
}

std::unique_ptr<shared_memory::ILockedShmReader> EIPSharedMemoryInstance::openReader() const {
  return resource_->getReader(VIEW_WAIT_US);
}

std::unique_ptr<shared_memory::ILockedShmWriter> EIPSharedMemoryInstance::openWriter() const {
  return resource_->getWriter(VIEW_WAIT_US);
}

void EIPSharedMemoryInstance::read(const std::string& name, std::uint8_t* destination) const {
  // The lock is declared before the view, so the view is destroyed first and the mutex released
  // last, which keeps the lock order.
  utility::AutoLock lock(mutex_);
  const auto view = openReader();
  readRaw(*view, name, destination);
}

void EIPSharedMemoryInstance::write(const std::string& name, const std::uint8_t* source,
                                    std::size_t sourceLength) const {
  utility::AutoLock lock(mutex_);
  const auto view = openWriter();
  writeRaw(*view, name, source, sourceLength);
}

std::uint32_t EIPSharedMemoryInstance::readChangeCounter() const {
  utility::AutoLock lock(mutex_);
  const auto view = openReader();
  return view->getChangeCounter();
}

}  // namespace runtime
