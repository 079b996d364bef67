#pragma once
// runtime::GlobalVariableValues: the global variables of a program as the
// update message to the clients encodes them. Values are read from the
// program's heap at their value positions:
//   string   uint16 length L (at most 1024), L bytes
//   pose     six floats (x, y, z, rx, ry, rz)
//   boolean  one byte, 1 or 0
//   number   int32 when stored as an integer, else a float
//   list     uint16 element count, then per element its type code and its
//            encoding (an element of a kind not listed here is one byte 0)
//   matrix   uint16 rows, uint16 columns, then per element its type code
//            and the 4-byte number
// Any other kind cannot be sent (size 0). An empty list or matrix counts as
// 0 bytes, and so does a list that holds an empty list at the third level;
// an empty list or matrix inside a list is sent as its empty header.
// Reading never throws: a value that cannot be read is not sent.
// Too-big reports go to the runtime message queue's low-priority ring.

#include <cstddef>
#include <cstdint>

#include "message/GlobalVariablesUpdateMessage.h"
#include "vkcontrol/runtime/vm/Value.h"

namespace runtime {

class IRuntimeMessageQueue;
class ValueStack;

class GlobalVariableValues : public message::IGlobalVariableValues {
 public:
  // queue may be null (no report is pushed).
  GlobalVariableValues(const ValueStack& heap, IRuntimeMessageQueue* queue) : heap_(heap), queue_(queue) {}

  size_t encodedSize(int32_t position) const override;
  size_t encode(int32_t position, uint8_t* out, size_t capacity) const override;
  uint64_t controllerTimeUs() const override;
  bool pushLowPriority(const message::Message& message) override;

  // The same for one value (the size without its type code; 0 = not sent).
  static size_t encodedSizeOf(const_ref_val value);
  static size_t encodeValue(const_ref_val value, uint8_t* out, size_t capacity);

 private:
  const ValueStack& heap_;
  IRuntimeMessageQueue* queue_;
};

}  // namespace runtime
