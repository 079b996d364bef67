#include "vkcontrol/runtime/GlobalVariableValues.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string_view>

#include "utility/ControllerTime.h"
#include "vkcontrol/runtime/vm/ListValue.h"
#include "vkcontrol/runtime/vm/NumberValue.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/StringValue.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace runtime {

namespace {

constexpr size_t MAX_STRING_BYTES = 1024;
// Lists nest only this deep on the wire; deeper values are not sent.
constexpr int MAX_DEPTH = 8;
// A size that marks the whole value as not sendable.
constexpr size_t NOT_SENT = 0;

class Out {
 public:
  Out(uint8_t* out, size_t capacity) : out_(out), capacity_(capacity) {}
  bool u8(uint8_t v) {
    if (at_ + 1 > capacity_) return fail();
    out_[at_++] = v;
    return true;
  }
  bool u16(uint16_t v) { return u8(static_cast<uint8_t>(v >> 8)) && u8(static_cast<uint8_t>(v)); }
  bool u32(uint32_t v) { return u16(static_cast<uint16_t>(v >> 16)) && u16(static_cast<uint16_t>(v)); }
  bool f32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return u32(bits);
  }
  bool bytes(const char* data, size_t n) {
    if (at_ + n > capacity_) return fail();
    if (n > 0) std::memcpy(out_ + at_, data, n);
    at_ += n;
    return true;
  }
  size_t written() const { return ok_ ? at_ : 0; }

 private:
  bool fail() {
    ok_ = false;
    return false;
  }
  uint8_t* out_;
  size_t capacity_;
  size_t at_ = 0;
  bool ok_ = true;
};

// Size of the value without its type code; `zero` is set when the whole
// variable counts as empty.
size_t sizeOf(const_ref_val v, int depth, bool& zero) {
  switch (v.kind) {
    case ValueKind::String:
      return std::min<size_t>(string_val::of(v).view().size(), MAX_STRING_BYTES) + 2;
    case ValueKind::Pose: return 24;
    case ValueKind::Bool: return 1;
    case ValueKind::Number: return 4;
    case ValueKind::List: {
      const list_val list = list_val::of(v);
      if (list.length() == 0) {
        // Empty at the top or at the third level: the variable is empty.
        if (depth == 0 || depth >= 2) zero = true;
        return 2;
      }
      if (depth >= MAX_DEPTH) {
        zero = true;
        return 0;
      }
      size_t total = 2;
      for (uint32_t i = 0; i < list.length() && !zero; ++i) {
        const_ref_val element = list.at(i);
        const bool listed = element.kind == ValueKind::String || element.kind == ValueKind::Pose ||
                            element.kind == ValueKind::Bool || element.kind == ValueKind::Number ||
                            element.kind == ValueKind::List || element.kind == ValueKind::Matrix;
        total += 1 + (listed ? sizeOf(element, depth + 1, zero) : 0);
      }
      return total;
    }
    case ValueKind::Matrix: {
      const matrix_val matrix = matrix_val::of(v);
      if (matrix.elementCount() == 0 && depth == 0) zero = true;
      return 4 + 5 * static_cast<size_t>(matrix.elementCount());
    }
    default: zero = true; return NOT_SENT;
  }
}

bool writeNumber(Out& out, const word_t* number) {
  if (isIntNumber(number)) return out.u32(static_cast<uint32_t>(readInt(number)));
  const double d = isFloatNumber(number) ? readFloat(number) : numberAsDouble(number);
  return out.f32(static_cast<float>(d));
}

bool writeValue(Out& out, const_ref_val v) {
  switch (v.kind) {
    case ValueKind::String: {
      const std::string_view text = string_val::of(v).view();
      const size_t n = std::min(text.size(), MAX_STRING_BYTES);
      return out.u16(static_cast<uint16_t>(n)) && out.bytes(text.data(), n);
    }
    case ValueKind::Pose: {
      for (unsigned i = 0; i < 6; ++i)
        if (!out.f32(static_cast<float>(readPoseElement(v.data, i)))) return false;
      return true;
    }
    case ValueKind::Bool: return out.u8(readBool(v.data) ? 1 : 0);
    case ValueKind::Number: return writeNumber(out, v.data);
    case ValueKind::List: {
      const list_val list = list_val::of(v);
      if (!out.u16(static_cast<uint16_t>(list.length()))) return false;
      for (uint32_t i = 0; i < list.length(); ++i) {
        const_ref_val element = list.at(i);
        const bool listed = element.kind == ValueKind::String || element.kind == ValueKind::Pose ||
                            element.kind == ValueKind::Bool || element.kind == ValueKind::Number ||
                            element.kind == ValueKind::List || element.kind == ValueKind::Matrix;
        if (!listed) {
          if (!out.u8(0)) return false;
          continue;
        }
        if (!out.u8(static_cast<uint8_t>(getValueType(element))) || !writeValue(out, element)) return false;
      }
      return true;
    }
    case ValueKind::Matrix: {
      const matrix_val matrix = matrix_val::of(v);
      if (!out.u16(static_cast<uint16_t>(matrix.rows())) || !out.u16(static_cast<uint16_t>(matrix.columns())))
        return false;
      for (uint32_t k = 0; k < matrix.elementCount(); ++k) {
        const word_t* number = matrix.numberAt(k);
        if (!out.u8(static_cast<uint8_t>(numberTag(number))) || !writeNumber(out, number)) return false;
      }
      return true;
    }
    default: return false;
  }
}

}  // namespace

size_t GlobalVariableValues::encodedSizeOf(const_ref_val value) {
  try {
    bool zero = false;
    const size_t size = sizeOf(value, 0, zero);
    return zero ? 0 : size;
  } catch (const std::exception&) {
    return 0;
  }
}

size_t GlobalVariableValues::encodeValue(const_ref_val value, uint8_t* out, size_t capacity) {
  try {
    Out writer(out, capacity);
    if (!writer.u8(static_cast<uint8_t>(getValueType(value))) || !writeValue(writer, value)) return 0;
    return writer.written();
  } catch (const std::exception&) {
    return 0;
  }
}

size_t GlobalVariableValues::encodedSize(int32_t position) const {
  if (position < 0 || static_cast<uint32_t>(position) >= heap_.size()) return 0;
  try {
    return encodedSizeOf(heap_.at(static_cast<uint32_t>(position)));
  } catch (const std::exception&) {
    return 0;
  }
}

size_t GlobalVariableValues::encode(int32_t position, uint8_t* out, size_t capacity) const {
  if (position < 0 || static_cast<uint32_t>(position) >= heap_.size()) return 0;
  try {
    return encodeValue(heap_.at(static_cast<uint32_t>(position)), out, capacity);
  } catch (const std::exception&) {
    return 0;
  }
}

uint64_t GlobalVariableValues::controllerTimeUs() const { return utility::getControllerTimeUs(); }

bool GlobalVariableValues::pushLowPriority(const message::Message& message) {
  return queue_ != nullptr && queue_->pushLowPriority(message);
}

}  // namespace runtime
