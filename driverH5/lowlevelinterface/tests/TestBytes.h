/*
 * Builds expected bytes from the inside out: message makes the padded message with its CRC,
 * package puts a header before it, and dataFrame wraps the result in a checksummed frame. Frame
 * fields are stored most significant byte first, but the message CRC least significant byte first.
 */
#pragma once
// Test-side byte helpers, written independently of the code under test: a
// bitwise CRC-32/MPEG-2 and hand-built frames and messages.

#include <cstdint>
#include <string>
#include <vector>

namespace llitest {

using Bytes = std::vector<uint8_t>;

// Works from the top bit down, with no final inversion: each byte enters at the top of the
// register and is shifted out over eight steps.
inline uint32_t bitwiseCrc(const Bytes& data) {
  uint32_t reg = 0xFFFFFFFFu;
  for (uint8_t byte : data) {
    reg ^= static_cast<uint32_t>(byte) << 24;
    for (int i = 0; i < 8; ++i) reg = (reg & 0x80000000u) ? (reg << 1) ^ 0x04C11DB7u : (reg << 1);
  }
  return reg;
}

inline void putBe32(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// The caller must make sure that at + 4 does not pass the end; nothing is checked here.
inline uint32_t getBe32(const Bytes& in, size_t at) {
  return (static_cast<uint32_t>(in[at]) << 24) | (static_cast<uint32_t>(in[at + 1]) << 16) |
         (static_cast<uint32_t>(in[at + 2]) << 8) | in[at + 3];
}

inline Bytes dataFrame(const Bytes& payload) {
  Bytes f;
  putBe32(f, 0x00001FFF);
  putBe32(f, static_cast<uint32_t>(payload.size()));
  f.insert(f.end(), payload.begin(), payload.end());
  // The CRC covers the two leading words as well as the payload, while the length field counts the
  // payload alone.
  putBe32(f, bitwiseCrc(f));
  return f;
}

inline Bytes controlFrame(const Bytes& header, const std::vector<Bytes>& nested) {
  Bytes content;
  for (const Bytes& n : nested) content.insert(content.end(), n.begin(), n.end());
  Bytes f;
  putBe32(f, 0x00002FFF);
  // The length includes the header-size word: a 10-byte header with 24 nested bytes gives 4 + 10 +
  // 24 = 38.
  putBe32(f, static_cast<uint32_t>(4 + header.size() + content.size()));
  putBe32(f, static_cast<uint32_t>(header.size()));
  f.insert(f.end(), header.begin(), header.end());
  f.insert(f.end(), content.begin(), content.end());
  putBe32(f, bitwiseCrc(f));
  return f;
}

// Message CRC: CRC-32/MPEG-2 over the message bytes with every word's four
// bytes reversed, stored least significant byte first.
inline uint32_t messageCrc(const Bytes& wordsLe) {
  Bytes reversed;
  for (size_t i = 0; i + 4 <= wordsLe.size(); i += 4)
    for (int b = 3; b >= 0; --b) reversed.push_back(wordsLe[i + b]);
  return bitwiseCrc(reversed);
}

// A finalised message: header, payload padded with 0xAA, CRC word.
inline Bytes message(uint8_t destination, uint8_t source, uint8_t type, Bytes payload) {
  while (payload.size() % 4) payload.push_back(0xAA);
  Bytes m;
  m.reserve(payload.size() + 8);
  // Counted after padding: 5 bytes become 8, which is 2 words. One byte holds the count, so the
  // payload must stay within 255 words.
  m.push_back(static_cast<uint8_t>(payload.size() / 4));
  m.push_back(destination);
  m.push_back(source);
  m.push_back(type);
  for (uint8_t b : payload) m.push_back(b);
  const uint32_t crc = messageCrc(m);
  for (int i = 0; i < 4; ++i) m.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  return m;
}

// A package of one message.
inline Bytes package(uint8_t destination, uint8_t source, const Bytes& msg) {
  Bytes p;
  p.reserve(msg.size() + 4);
  // Counts the message with its header and CRC, but not these four bytes: 12 bytes give 3.
  p.push_back(static_cast<uint8_t>(msg.size() / 4));
  p.push_back(destination);
  p.push_back(source);
  p.push_back(0);
  for (uint8_t b : msg) p.push_back(b);
  return p;
}

inline std::string hex(const Bytes& b) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i) s += ' ';
    s += d[b[i] >> 4];
    s += d[b[i] & 0xF];
  }
  return s;
}

}  // namespace llitest
