#pragma once
// In-memory byte devices for the frame tests.

#include <algorithm>
#include <cstring>
#include <deque>

#include "driverH5/lowlevelinterface/CharDevice.h"
#include "driverH5/lowlevelinterface/tests/TestBytes.h"

namespace llitest {

// Returns the queued bytes as the device would; when nothing is queued a
// read behaves like an interrupted one (returns 0).
class ScriptedReader : public lowlevelinterface::charinterface::ByteReader {
 public:
  void feed(const Bytes& b) { data.insert(data.end(), b.begin(), b.end()); }
  int open() override { return 3; }
  int close() override { return 0; }
  bool isClosed() const override { return false; }
  size_t read(uint8_t* buffer, size_t size) override {
    ++reads;
    const size_t n = std::min(size, data.size());
    for (size_t i = 0; i < n; ++i) {
      buffer[i] = data.front();
      data.pop_front();
    }
    return n;
  }
  std::deque<uint8_t> data;
  size_t reads = 0;
};

class MemoryWriter : public lowlevelinterface::charinterface::ByteWriter {
 public:
  int open() override { return 4; }
  int close() override { return 0; }
  bool isClosed() const override { return false; }
  size_t write(const uint8_t* d, size_t size) override {
    size_t n = size;
    if (budget >= 0) {
      n = std::min(size, static_cast<size_t>(budget));
      budget -= static_cast<long>(n);
    }
    written.insert(written.end(), d, d + n);
    return n;
  }
  Bytes written;
  long budget = -1;  // bytes accepted before writes return 0; -1 unlimited
};

}  // namespace llitest
