#pragma once
// Stand-ins for the bus devices in the fuzz targets: a reader that serves the
// input in chunks of varying size (and an interrupted read now and then), a
// writer that accepts everything, and a network map of fixed pairs.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "driverH5/lowlevelinterface/CharDevice.h"
#include "driverH5/lowlevelinterface/Exceptions.h"
#include "driverH5/lowlevelinterface/INetworkMap.h"

namespace fuzz {

class ChunkReader : public lowlevelinterface::charinterface::ByteReader {
 public:
  // chunkSeed picks the chunk sizes; 0 serves everything asked for.
  ChunkReader(std::vector<uint8_t> bytes, uint8_t chunkSeed)
      : bytes_(std::move(bytes)), seed_(chunkSeed) {}
  int open() override { return 3; }
  int close() override { return 0; }
  bool isClosed() const override { return false; }
  // The end of the input is the end of file: ReadErrorException, as the
  // device reader throws.
  size_t read(uint8_t* buffer, size_t size) override {
    if (size == 0) return 0;
    if (at_ >= bytes_.size())
      throw lowlevelinterface::ReadErrorException("Failed reading from device: EOF is reached.");
    ++calls_;
    if (seed_ != 0 && calls_ % 7 == (seed_ & 7)) return 0;  // interrupted
    size_t n = std::min(size, bytes_.size() - at_);
    if (seed_ != 0) n = std::min<size_t>(n, 1 + (seed_ * calls_) % 61);
    std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    return n;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  uint8_t seed_;
  size_t at_ = 0;
  unsigned calls_ = 0;
};

class NullWriter : public lowlevelinterface::charinterface::ByteWriter {
 public:
  int open() override { return 4; }
  int close() override { return 0; }
  bool isClosed() const override { return false; }
  size_t write(const uint8_t*, size_t size) override { return size; }
};

// Node n at network id n for 0-15.
class IdentityNetworkMap : public lowlevelinterface::INetworkMap {
 public:
  int8_t getNodeId(int networkId) const override {
    return networkId >= 0 && networkId < 16 ? static_cast<int8_t>(networkId) : -1;
  }
  int8_t getNetworkId(int nodeId) const override {
    return nodeId >= 0 && nodeId < 16 ? static_cast<int8_t>(nodeId) : -1;
  }
};

// True when needle occurs in haystack.
inline bool contains(const std::vector<uint8_t>& haystack, const std::vector<uint8_t>& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

}  // namespace fuzz
