#pragma once
// One EtherNet/IP instance of a program: a POSIX shared-memory segment that
// the EtherNet/IP adapter (another process) shares with the controller, and
// the data descriptor that names variables in its data area.
//
// The segment is the shared-memory resource named by the script's
// configuration text: an 18-byte header (version, two attachment counters,
// data size, change counter) in front of the data area, guarded by the named
// semaphore "/" + name. A reader instance (mode 0) attaches with the
// secondary counter, a writer (mode 1) with the primary one; an existing
// segment of another size or version is refused, never recreated.
//
// Variables: a data type (1 to 14, the table below) at a byte offset, with a
// count (elements of an array, characters of a text, bytes of a bit field).
// Values lie in the data area packed, little-endian. Numeric variables are
// checked for overlap only against numeric variables, bits only against
// bits. Definitions are only added, never changed.
//
// Locking: the instance mutex guards the descriptor and is held while a view
// of the segment is open; the view holds the segment's semaphore (lock order:
// instance mutex, then semaphore). The definers and read()/write() take the
// mutex themselves; getDefinition, findDefinition, readRaw and writeRaw
// expect the caller to hold it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shared_memory/LockedSharedMemory.h"
#include "utility/Mutex.h"

namespace shared_memory {
class SharedMemoryResource;
}

namespace runtime {

// The 32-bit hash that names an instance everywhere (the environment's map,
// the instance value, the watchdog id, messages): MurmurHash2 over the
// name's bytes with the seed 0xc70f6907, as the 32-bit standard library's
// string hash computes it, so that ids are the same on every machine.
std::uint32_t eipConfigurationHash(std::string_view name);

namespace eip_type {
constexpr std::uint8_t UINT8 = 1;
constexpr std::uint8_t UINT16 = 2;
constexpr std::uint8_t INT16 = 3;
constexpr std::uint8_t INT32 = 4;
constexpr std::uint8_t FLOAT32 = 5;
constexpr std::uint8_t FLOAT64 = 6;
constexpr std::uint8_t BIT = 7;
constexpr std::uint8_t STRING = 8;
constexpr std::uint8_t UINT8_ARRAY = 9;
constexpr std::uint8_t UINT16_ARRAY = 10;
constexpr std::uint8_t INT16_ARRAY = 11;
constexpr std::uint8_t INT32_ARRAY = 12;
constexpr std::uint8_t FLOAT32_ARRAY = 13;
constexpr std::uint8_t FLOAT64_ARRAY = 14;
}  // namespace eip_type

// Bytes of one element of a data type; 0 outside 1..14.
std::uint32_t eipElementSize(std::uint8_t dataType);
// The scalar type an array type's elements have (9 -> 1 ... 14 -> 6); other
// types unchanged.
std::uint8_t eipScalarTypeOf(std::uint8_t dataType);

struct EIPVariableDefinition {
  static constexpr std::uint8_t NOT_A_BIT = 255;
  std::uint8_t bit = NOT_A_BIT;
  std::uint8_t dataType = 0;
  // Elements of an array, characters of a text, bytes of a bit field; 1 for
  // a scalar.
  std::uint16_t count = 1;
  std::uint32_t offset = 0;

  bool isBit() const { return dataType == eip_type::BIT; }
  // Bytes the variable covers in the data area: element size x count.
  std::uint32_t byteLength() const { return eipElementSize(dataType) * count; }
  // Bytes of its value as readRaw gives it and writeRaw takes it: one byte
  // (0 or 1) for a bit, else byteLength().
  std::uint32_t valueLength() const { return isBit() ? 1u : byteLength(); }
};

class EIPSharedMemoryInstance {
 public:
  static constexpr std::int32_t READER = 0;
  static constexpr std::int32_t WRITER = 1;
  // Bound of every wait for the segment's semaphore through a view.
  static constexpr std::uint32_t VIEW_WAIT_US = 10000;
  // Bound of the waits while attaching and detaching.
  static constexpr std::uint32_t ATTACH_WAIT_S = 10;

  // Attaches to (or creates) the segment; the resource's std::runtime_error
  // passes on.
  EIPSharedMemoryInstance(const std::string& name, std::int32_t dataSize, std::int32_t mode);
  ~EIPSharedMemoryInstance();
  EIPSharedMemoryInstance(const EIPSharedMemoryInstance&) = delete;
  EIPSharedMemoryInstance& operator=(const EIPSharedMemoryInstance&) = delete;

  const std::string& name() const { return name_; }
  std::int32_t dataSize() const { return dataSize_; }
  std::int32_t mode() const { return mode_; }
  utility::Mutex& mutex() const { return mutex_; }

  // --- definitions (each takes the mutex) -------------------------------------
  // Types 1 to 6.
  void defineScalar(std::uint8_t dataType, std::uint32_t offset, const std::string& name);
  // Types 8 to 14; a count of 0 raises eipGenericErrorException.
  void defineArray(std::uint8_t dataType, std::uint32_t offset, std::uint16_t count, const std::string& name);
  // Bit `bit` of a bit field `width` bytes wide (1, 2 or 4).
  void defineBit(std::uint32_t offset, std::uint8_t bit, const std::string& name, std::uint8_t width);

  // --- access (the caller holds the mutex) -------------------------------------
  // Absent: eipNameNotFoundException.
  EIPVariableDefinition getDefinition(const std::string& name) const;
  std::optional<EIPVariableDefinition> findDefinition(const std::string& name) const;
  // The variable's value into destination (valueLength() bytes): a bit as 0
  // or 1, a text of at most count characters up to its first zero byte and
  // zero-filled, any other the bytes as they lie. Absent:
  // eipIdentifierErrorException(name, "read").
  void readRaw(const shared_memory::ILockedShmReader& view, const std::string& name,
               std::uint8_t* destination) const;
  // Writes the value and adds one to the segment's change counter. A bit
  // takes source[0] == 1 as set; a text copies at most count characters of
  // the sourceLength given and fills the rest with zero bytes; any other
  // type copies valueLength() bytes (sourceLength must be at least that).
  // Absent: eipIdentifierErrorException(name, "write").
  void writeRaw(shared_memory::ILockedShmWriter& view, const std::string& name, const std::uint8_t* source,
                std::size_t sourceLength) const;
  // Views with the VIEW_WAIT_US bound.
  std::unique_ptr<shared_memory::ILockedShmReader> openReader() const;
  std::unique_ptr<shared_memory::ILockedShmWriter> openWriter() const;

  // --- the same, each under the mutex and its own view ---------------------------
  void read(const std::string& name, std::uint8_t* destination) const;
  void write(const std::string& name, const std::uint8_t* source, std::size_t sourceLength) const;
  // The segment's change counter (the watchdog's sign of life).
  std::uint32_t readChangeCounter() const;

 private:
  void add(const std::string& name, const EIPVariableDefinition& definition);
  void checkNumericRange(const EIPVariableDefinition& definition) const;
  void checkBitRange(const EIPVariableDefinition& definition) const;
  [[noreturn]] void exceedsMaxSize(std::uint32_t offset, std::uint32_t length) const;

  std::string name_;
  // Definitions by name, and their names in the order they were added (the
  // checks walk that order, so their outcome never depends on hashing).
  std::unordered_map<std::string, EIPVariableDefinition> descriptor_;
  std::vector<std::string> order_;
  std::int32_t dataSize_;
  std::shared_ptr<shared_memory::SharedMemoryResource> resource_;
  std::int32_t mode_;
  mutable utility::Mutex mutex_{"runtime::EIPSharedMemoryInstance::EIPSharedMemoryInstance()"};
};

}  // namespace runtime
