#pragma once
// The boot system's pause counters: one atomic counter per (board, device)
// for 16 boards and 4 devices. While a counter is above 0 the boot system
// leaves that device alone (a file upload to it is in progress).

#include <array>
#include <atomic>
#include <cstdint>

namespace bootloader {

class BootPauseHandler {
 public:
  static constexpr int BOARDS = 16;
  static constexpr int DEVICES = 4;

  // Indexes outside the table are ignored (and read as not paused).
  void pause(int board, int device) {
    if (valid(board, device)) counters_[index(board, device)].fetch_add(1);
  }
  void resume(int board, int device) {
    if (!valid(board, device)) return;
    auto& c = counters_[index(board, device)];
    uint8_t v = c.load();
    while (v != 0 && !c.compare_exchange_weak(v, static_cast<uint8_t>(v - 1))) {
    }
  }
  bool isPaused(int board, int device) const {
    return valid(board, device) && counters_[index(board, device)].load() != 0;
  }
  uint8_t getCount(int board, int device) const {
    return valid(board, device) ? counters_[index(board, device)].load() : 0;
  }

 private:
  static bool valid(int board, int device) { return board >= 0 && board < BOARDS && device >= 0 && device < DEVICES; }
  static int index(int board, int device) { return board * DEVICES + device; }

  std::array<std::atomic<uint8_t>, BOARDS * DEVICES> counters_{};
};

}  // namespace bootloader
