#pragma once

#include <cstdint>
#include <cstring>

namespace errorcodes {

// Type of the optional argument an error value carries. Travels with the
// value in robot messages and board reports, so the numbers are fixed.
enum ArgumentType : int32_t {
    ARGUMENT_NONE = 0,
    ARGUMENT_UNSIGNED = 1,
    ARGUMENT_SIGNED = 2,
    ARGUMENT_FLOAT = 3,
    ARGUMENT_HEX = 4,
    ARGUMENT_TEXT = 5,
};

// A hardware or firmware error value: code ("C" number), sub-code ("A"
// number) and one typed argument. A text argument is held by address only;
// the text belongs to whoever raised the error and must outlive every copy.
//
// The argument slot is pointer-wide so that a text address fits on 64-bit
// targets; numeric arguments occupy its low 32 bits and the rest stays zero.
class ErrorBase {
public:
    ErrorBase() = default;
    explicit ErrorBase(uint32_t code) : code_(code) {}
    ErrorBase(uint32_t code, uint32_t subCode) : code_(code), subCode_(subCode) {}
    ErrorBase(uint32_t code, uint32_t subCode, float argument)
        : argumentType_(ARGUMENT_FLOAT), code_(code), subCode_(subCode) {
        uint32_t bits;
        std::memcpy(&bits, &argument, sizeof bits);
        slot_ = bits;
    }
    ErrorBase(uint32_t code, uint32_t subCode, int32_t argument)
        : argumentType_(ARGUMENT_SIGNED), slot_(static_cast<uint32_t>(argument)), code_(code),
          subCode_(subCode) {}
    ErrorBase(uint32_t code, uint32_t subCode, uint32_t argument, bool hexadecimal = false)
        : argumentType_(hexadecimal ? ARGUMENT_HEX : ARGUMENT_UNSIGNED), slot_(argument), code_(code),
          subCode_(subCode) {}
    ErrorBase(uint32_t code, uint32_t subCode, const char* text)
        : argumentType_(ARGUMENT_TEXT), slot_(reinterpret_cast<uintptr_t>(text)), code_(code),
          subCode_(subCode) {}

    ErrorBase(const ErrorBase&) = default;
    ErrorBase& operator=(const ErrorBase&) = default;
    virtual ~ErrorBase() = default;

    uint32_t getCode() const { return code_; }
    uint32_t getSubCode() const { return subCode_; }
    ArgumentType getArgumentType() const { return argumentType_; }

    // The low 32 bits of the argument slot.
    uint32_t getArgument() const { return static_cast<uint32_t>(slot_); }
    int32_t getIntArgument() const { return static_cast<int32_t>(getArgument()); }
    float getFloatArgument() const {
        const uint32_t bits = getArgument();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // The text of a type-5 value; null for every other type, so a caller
    // cannot mistake a number for an address.
    const char* getTextArgument() const {
        return argumentType_ == ARGUMENT_TEXT ? reinterpret_cast<const char*>(slot_) : nullptr;
    }

    bool isOk() const { return code_ == 0; }
    bool isError() const { return code_ != 0; }

    // Texts compare by address, floats by bits.
    bool operator==(const ErrorBase& other) const {
        return code_ == other.code_ && subCode_ == other.subCode_ && slot_ == other.slot_ &&
               argumentType_ == other.argumentType_;
    }
    bool operator!=(const ErrorBase& other) const { return !(*this == other); }

private:
    ArgumentType argumentType_ = ARGUMENT_NONE;
    uintptr_t slot_ = 0;
    uint32_t code_ = 0;
    uint32_t subCode_ = 0;
};

} // namespace errorcodes
