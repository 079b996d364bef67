/*
 * Works one side of a shared memory segment on behalf of text commands: it reads and writes bytes
 * and moves the change counter. A command line enters through execute, which checks the words,
 * calls the matching method and turns its result or exception into an answer line. A background
 * thread can tick the counter periodically while commands go on, so both may ask for the segment
 * at the same time. Access goes through a reader or writer object held for the length of a scope,
 * and the beat's flag and period have a mutex of their own.
 */
#include "platform/eip_adapter/StandInAdapter.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "shared_memory/SharedMemoryResource.h"

namespace eipadapter {

namespace {

constexpr std::uint32_t WAIT_US = 100000;

// Ten characters are enough for 4294967295, the largest value taken; 9999999999 passes the length
// check but fails the range check. Nothing is stored in out on failure.
bool parseNumber(const std::string& text, std::uint32_t& out) {
  if (text.empty() || text.size() > 10) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(text.c_str(), &end, 10);
  if (errno != 0 || end == nullptr || *end != '\0' || v > 0xFFFFFFFFul) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

// Two digits make one byte, high digit first: "4f" gives 4 * 16 + 15 = 79. Empty text succeeds
// with no bytes, and a bad digit can leave the bytes before it in out.
bool parseHex(const std::string& text, std::string& out) {
  if (text.size() % 2 != 0) return false;
  out.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int value = 0;
    for (std::size_t k = 0; k < 2; ++k) {
      const char c = text[i + k];
      int digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return false;
      }
      value = value * 16 + digit;
    }
    out.push_back(static_cast<char>(value));
  }
  return true;
}

std::string hexOf(const std::string& bytes) {
  static const char* const digits = "0123456789abcdef";
  std::string text;
  for (const char c : bytes) {
    // Without the cast a byte from 0x80 up could be negative where char is signed, and the shift
    // would then index before the digits.
    const auto u = static_cast<unsigned char>(c);
    text.push_back(digits[u >> 4]);
    text.push_back(digits[u & 15]);
  }
  return text;
}

}  // namespace

StandInAdapter::StandInAdapter(const std::string& name, std::uint32_t dataSize, bool primary)
    : resource_(shared_memory::SharedMemoryResource::create(name, dataSize, primary, false, 10)) {}

// The beat thread uses this object's members, so it has to end before they are destroyed.
StandInAdapter::~StandInAdapter() { stopBeat(); }

std::uint32_t StandInAdapter::tick() {
  {
    // The block lets the writer go before counter() asks for a reader. Another tick may come in
    // between, so the returned value can be more than one step further on.
    const auto writer = resource_->getWriter(WAIT_US);
    writer->incrementChangeCounter();
  }
  return counter();
}

void StandInAdapter::write(std::uint32_t offset, const std::string& bytes) {
  const auto writer = resource_->getWriter(WAIT_US);
  // The sum is made in 64 bits: offset 4294967295 plus 2 bytes would wrap to 1 in 32 bits and
  // pass. A refused write changes neither data nor counter.
  if (static_cast<std::uint64_t>(offset) + bytes.size() > writer->size()) throw std::range_error("Index out of range");
  for (std::size_t i = 0; i < bytes.size(); ++i) *writer->address(offset + i) = static_cast<std::uint8_t>(bytes[i]);
  // Counted after the copy and under the same writer, so the new count goes with the complete
  // bytes.
  writer->incrementChangeCounter();
}

std::string StandInAdapter::read(std::uint32_t offset, std::uint32_t count) {
  const auto reader = resource_->getReader(WAIT_US);
  if (static_cast<std::uint64_t>(offset) + count > reader->size()) throw std::range_error("Index out of range");
  std::string bytes;
  for (std::uint32_t i = 0; i < count; ++i) bytes.push_back(static_cast<char>(*reader->address(offset + i)));
  return bytes;
}

std::uint32_t StandInAdapter::counter() {
  const auto reader = resource_->getReader(WAIT_US);
  return reader->getChangeCounter();
}

void StandInAdapter::startBeat(std::uint32_t periodMs) {
  // Ends a running beat first, so a new period replaces the old one and the thread object is free
  // to be started again.
  stopBeat();
  {
    std::lock_guard<std::mutex> lock(beatMutex_);
    // Set before the thread starts, as run() leaves at once when it finds the flag false.
    beating_ = true;
    beatPeriodMs_ = periodMs;
  }
  beat_.init(this, utility::PThread::SCHEDULER_OTHER, 0, "EipAdapterBeat", 0);
  beat_.start();
}

void StandInAdapter::stopBeat() {
  {
    std::lock_guard<std::mutex> lock(beatMutex_);
    beating_ = false;
  }
  // Wakes the thread out of its wait, so the join need not last a whole period.
  beatCondition_.notify_all();
  beat_.join();
}

void* StandInAdapter::run() {
  std::unique_lock<std::mutex> lock(beatMutex_);
  while (beating_) {
    // The mutex is free during the tick, so stopBeat can clear the flag even while the tick waits
    // for the segment.
    lock.unlock();
    try {
      tick();
    } catch (const std::exception&) {
      // A semaphore held too long by the other side: this beat is skipped.
    }
    lock.lock();
    // The first tick comes at once and the wait follows it. The condition keeps a spurious wake-up
    // from causing an early tick.
    beatCondition_.wait_for(lock, std::chrono::milliseconds(beatPeriodMs_), [this] { return !beating_; });
  }
  return nullptr;
}

std::string StandInAdapter::execute(const std::string& line, bool& quit) {
  std::istringstream in(line);
  std::string command;
  std::string a;
  std::string b;
  in >> command >> a >> b;
  quit = false;
  try {
    std::uint32_t n = 0;
    std::uint32_t m = 0;
    // Missing words stay empty, so testing a for emptiness refuses "tick 5", which falls through
    // to the unknown command answer.
    if (command == "tick" && a.empty()) return "ok " + std::to_string(tick());
    if (command == "counter" && a.empty()) return "ok " + std::to_string(counter());
    if (command == "quiet" && a.empty()) {
      stopBeat();
      return "ok";
    }
    if (command == "quit" && a.empty()) {
      quit = true;
      return "ok";
    }
    if (command == "beat" && parseNumber(a, n) && n > 0 && b.empty()) {
      startBeat(n);
      return "ok";
    }
    std::string bytes;
    if (command == "write" && parseNumber(a, n) && parseHex(b, bytes)) {
      write(n, bytes);
      return "ok";
    }
    if (command == "read" && parseNumber(a, n) && parseNumber(b, m)) return "ok " + hexOf(read(n, m));
    return "error unknown command";
  } catch (const std::exception& e) {
    return std::string("error ") + e.what();
  }
}

}  // namespace eipadapter
