#pragma once
// The pending calibration file request (0 none, 1 reload "calibration.conf",
// 2 save, 3 save a calibration taken over from the arm) together with the
// number of times it was set, in one atomic word.
//
// The calibration data writer serves a request and then clears it. A plain
// store of 0 would drop a request that another thread set while the writer
// was busy (also one with the same value: a second save asked for while the
// first is written). So the writer takes a ticket (value and set count) before
// serving, and the clear succeeds only when nobody set the request since;
// otherwise the newer request stays and is served on the next pass.

#include <atomic>
#include <cstdint>

namespace configuration {

struct CalibrationRequestTicket {
  int32_t request = 0;
  uint32_t generation = 0;  // setCalibrationRequest calls so far (wraps)
};

// What the calibration data writer made of the save request with the given
// set count (a "dh save"): its sender waits for it. The result is one of the
// SAVE_* values.
struct CalibrationSaveOutcome {
  static constexpr int32_t SAVE_NONE = 0;            // no save served yet
  static constexpr int32_t SAVE_WRITTEN = 1;         // the file was replaced
  static constexpr int32_t SAVE_FAILED = 2;          // the file could not be replaced; it is unchanged
  static constexpr int32_t SAVE_IN_MEMORY_ONLY = 3;  // the calibration is held in memory only: no file written

  uint32_t generation = 0;
  int32_t result = SAVE_NONE;

  uint64_t pack() const { return (static_cast<uint64_t>(generation) << 32) | static_cast<uint32_t>(result); }
  static CalibrationSaveOutcome unpack(uint64_t word) {
    return {static_cast<uint32_t>(word >> 32), static_cast<int32_t>(static_cast<uint32_t>(word))};
  }
  // True when this outcome is of the request with set count `generation` or
  // of a later one (the counts wrap).
  bool covers(uint32_t requested) const {
    return result != SAVE_NONE && static_cast<int32_t>(generation - requested) >= 0;
  }
};

class CalibrationRequest {
 public:
  int32_t get() const { return ticket().request; }

  void set(int32_t request) {
    uint64_t word = word_.load(std::memory_order_acquire);
    for (;;) {
      const uint32_t generation = static_cast<uint32_t>(word >> 32) + 1u;
      if (word_.compare_exchange_weak(word, pack(request, generation), std::memory_order_acq_rel,
                                      std::memory_order_acquire))
        return;
    }
  }

  CalibrationRequestTicket ticket() const {
    const uint64_t word = word_.load(std::memory_order_acquire);
    return CalibrationRequestTicket{static_cast<int32_t>(static_cast<uint32_t>(word)),
                                    static_cast<uint32_t>(word >> 32)};
  }

  // Sets the request to 0 when it is still the one the ticket saw; false
  // (nothing changed) when it was set again in the meantime.
  bool clear(const CalibrationRequestTicket& served) {
    uint64_t expected = pack(served.request, served.generation);
    return word_.compare_exchange_strong(expected, pack(0, served.generation), std::memory_order_acq_rel,
                                         std::memory_order_acquire);
  }

  CalibrationRequest& operator=(int32_t request) {
    set(request);
    return *this;
  }

 private:
  static uint64_t pack(int32_t request, uint32_t generation) {
    return (static_cast<uint64_t>(generation) << 32) | static_cast<uint32_t>(request);
  }

  std::atomic<uint64_t> word_{0};
};

}  // namespace configuration
