#pragma once
// vada::GeneralPurposeRegisters: the register file that scripts, clients of
// the real-time data exchange and Modbus clients share. Two banks, output
// (written by programs, read by clients) and input (written by clients, read
// by programs), each of 128 bit registers, 48 signed 32-bit integer registers
// and 48 double registers, all 0 at construction. Register n of the bits is
// bit n mod 32 of word n / 32.
//
// No lock: the runtime thread and the Modbus connection threads use it at
// the same time. Integers and doubles are read and written whole; the bits of
// a bank lie in two 64-bit groups (bits 0-63 and 64-127) that are changed
// only by atomic read-modify-write, so concurrent bit writes never undo one
// another, and every bit read takes its group whole.
//
// Range errors throw runtime_exception::outsideOfAddressRangeException with
// the offending number; the registers are then unchanged.

#include <atomic>
#include <cstdint>

namespace vada {

class GeneralPurposeRegisters {
 public:
  static constexpr uint32_t BIT_COUNT = 128;
  static constexpr uint32_t INT_COUNT = 48;
  static constexpr uint32_t DOUBLE_COUNT = 48;
  // The bytes serialize writes: 648 per bank.
  static constexpr int32_t SERIALIZED_SIZE = 1296;

  GeneralPurposeRegisters();
  GeneralPurposeRegisters(const GeneralPurposeRegisters&) = delete;
  GeneralPurposeRegisters& operator=(const GeneralPurposeRegisters&) = delete;

  // The operations in their fixed order.
  virtual void setOutputBit(uint32_t n, bool value);             // n <= 127
  virtual void setOutputInt(uint32_t n, int32_t value);          // n <= 47
  virtual void setOutputDouble(uint32_t n, double value);        // n <= 47
  virtual bool getOutputBit(uint32_t n) const;                   // n <= 127
  // No range test: n < 64 reads bits 0-63, any other n bits 64-127 at
  // (n mod 64).
  virtual bool peekOutputBit(uint32_t n) const;
  virtual int32_t getOutputInt(uint32_t n) const;                // n <= 47
  virtual double getOutputDouble(uint32_t n) const;              // n <= 47
  // Input bits 0-63 (word 0 low) and 64-127 as one value each.
  virtual uint64_t getInputBitsLow() const;
  virtual uint64_t getInputBitsHigh() const;
  // Writes all registers big-endian into the output record: the output
  // bank, then the input bank, each bits 0-31 and 32-63 as two UINT32, one
  // byte (0 or 1) per bit 64-127, the 48 integers as INT32 and the 48
  // doubles. Returns 1296.
  virtual int32_t serialize(uint8_t* destination) const;
  virtual bool getInputBit(uint32_t n) const;                    // n <= 127
  virtual bool peekInputBit(uint32_t n) const;                   // as peekOutputBit
  virtual int32_t getInputInt(uint32_t n) const;                 // n <= 47
  virtual double getInputDouble(uint32_t n) const;               // n <= 47
  // False, and nothing written, for n > 127.
  virtual bool trySetInputBit(uint32_t n, bool value);
  // w = 0 sets input bits 0-31, w = 1 bits 32-63 (w <= 1).
  virtual void setInputBitWord(uint32_t w, uint32_t bits);
  // Input bit 64 + k for k <= 63.
  virtual void setInputBitHigh(uint32_t k, bool value);
  virtual void setInputInt(uint32_t n, int32_t value);           // n <= 47
  virtual void setInputDouble(uint32_t n, double value);         // n <= 47
  virtual ~GeneralPurposeRegisters();

  // The out-parameter forms other components use.
  void getInputBit(uint32_t n, bool& out) const { out = getInputBit(n); }
  void getOutputBit(uint32_t n, bool& out) const { out = getOutputBit(n); }
  void getInputInt(uint32_t n, int32_t& out) const { out = getInputInt(n); }
  void getOutputInt(uint32_t n, int32_t& out) const { out = getOutputInt(n); }
  void getInputDouble(uint32_t n, double& out) const { out = getInputDouble(n); }
  void getOutputDouble(uint32_t n, double& out) const { out = getOutputDouble(n); }

 private:
  struct Bank {
    std::atomic<uint64_t> bits[2];
    std::atomic<int32_t> ints[INT_COUNT];
    std::atomic<double> doubles[DOUBLE_COUNT];
  };

  static void setBit(Bank& bank, uint32_t n, bool value);
  static bool bit(const Bank& bank, uint32_t n);
  static bool peekBit(const Bank& bank, uint32_t n);
  static uint8_t* serializeBank(const Bank& bank, uint8_t* p);

  Bank output_;
  Bank input_;
};

}  // namespace vada
