/*
 * Gives error values a compile-time code and argument type on top of ErrorBase. The ArgType
 * parameter selects a specialisation, whose constructor passes the same values to the base and to
 * the inner copy, and the macros below wrap these in named classes with a fixed sub-code. The
 * general template is only declared, so an argument type without a specialisation does not
 * compile. Category is used only as a name that keeps types apart, which lets a sub-code class be
 * nested in a category that is still incomplete.
 */
#pragma once

#include "errorcodes/ErrorBase.h"

namespace errorcodes {

// Typed error values of one category: the code and the argument type are
// fixed by the template, the sub-code is chosen at construction. Besides its
// base, every value keeps a second ErrorBase with the same fields, which is
// what a category value takes over when it is built from a sub-code value.
template <class Category, uint32_t Code, class ArgType>
class ERROR_ARG;

template <class Category, uint32_t Code>
class ERROR_ARG<Category, Code, void> : public ErrorBase {
public:
    // Leaves the argument type at ARGUMENT_NONE and the slot at zero.
    explicit ERROR_ARG(uint32_t subCode) : ErrorBase(Code, subCode), error_(Code, subCode) {}
    // The reference points into this object, so it must not be kept beyond the life of a temporary
    // error value.
    const ErrorBase& getError() const { return error_; }

private:
    ErrorBase error_;
};

template <class Category, uint32_t Code>
class ERROR_ARG<Category, Code, unsigned int> : public ErrorBase {
public:
    // The flag changes only the recorded type, ARGUMENT_HEX or ARGUMENT_UNSIGNED; the stored
    // number is the same.
    ERROR_ARG(uint32_t subCode, unsigned int argument, bool hexadecimal = false)
        : ErrorBase(Code, subCode, static_cast<uint32_t>(argument), hexadecimal),
          error_(Code, subCode, static_cast<uint32_t>(argument), hexadecimal) {}
    const ErrorBase& getError() const { return error_; }

private:
    ErrorBase error_;
};

template <class Category, uint32_t Code>
class ERROR_ARG<Category, Code, int> : public ErrorBase {
public:
    // The cast selects the signed base constructor. An argument of -1 is stored as 0xFFFFFFFF in
    // the low 32 bits, and getIntArgument gives -1 back.
    ERROR_ARG(uint32_t subCode, int argument)
        : ErrorBase(Code, subCode, static_cast<int32_t>(argument)),
          error_(Code, subCode, static_cast<int32_t>(argument)) {}
    const ErrorBase& getError() const { return error_; }

private:
    ErrorBase error_;
};

template <class Category, uint32_t Code>
class ERROR_ARG<Category, Code, float> : public ErrorBase {
public:
    // The bits are stored, not a rounded number: 1.0f is held as 0x3F800000.
    ERROR_ARG(uint32_t subCode, float argument)
        : ErrorBase(Code, subCode, argument), error_(Code, subCode, argument) {}
    const ErrorBase& getError() const { return error_; }

private:
    ErrorBase error_;
};

template <class Category, uint32_t Code>
class ERROR_ARG<Category, Code, char const*> : public ErrorBase {
public:
    // Base and inner copy hold the same address, so the text must outlive both.
    ERROR_ARG(uint32_t subCode, char const* text) : ErrorBase(Code, subCode, text), error_(Code, subCode, text) {}
    const ErrorBase& getError() const { return error_; }

private:
    ErrorBase error_;
};

} // namespace errorcodes

// Boilerplate of the sub-code classes, which are nested in their category.
#define ERRORCODES_SUBCODE_VOID(CATEGORY, CODE, NAME, SUBCODE)                                   \
    class NAME : public ::errorcodes::ERROR_ARG<CATEGORY, CODE, void> {                          \
    public:                                                                                      \
        NAME() : ::errorcodes::ERROR_ARG<CATEGORY, CODE, void>(SUBCODE) {}                       \
    }

// HEXADECIMAL is fixed for each class, so raising the error cannot change how its number is shown.
// Without an argument the value still carries a number, 0, and not ARGUMENT_NONE. The macro ends
// without a semicolon, which the place of use supplies.
#define ERRORCODES_SUBCODE_UNSIGNED(CATEGORY, CODE, NAME, SUBCODE, HEXADECIMAL)                  \
    class NAME : public ::errorcodes::ERROR_ARG<CATEGORY, CODE, unsigned int> {                  \
    public:                                                                                      \
        explicit NAME(unsigned int argument = 0)                                                 \
            : ::errorcodes::ERROR_ARG<CATEGORY, CODE, unsigned int>(SUBCODE, argument, HEXADECIMAL) {} \
    }

#define ERRORCODES_SUBCODE_SIGNED(CATEGORY, CODE, NAME, SUBCODE)                                 \
    class NAME : public ::errorcodes::ERROR_ARG<CATEGORY, CODE, int> {                           \
    public:                                                                                      \
        explicit NAME(int argument = 0) : ::errorcodes::ERROR_ARG<CATEGORY, CODE, int>(SUBCODE, argument) {} \
    }

// The constructor is explicit, so a bare float does not turn into an error value by itself.
#define ERRORCODES_SUBCODE_FLOAT(CATEGORY, CODE, NAME, SUBCODE)                                  \
    class NAME : public ::errorcodes::ERROR_ARG<CATEGORY, CODE, float> {                         \
    public:                                                                                      \
        explicit NAME(float argument = 0.0f)                                                     \
            : ::errorcodes::ERROR_ARG<CATEGORY, CODE, float>(SUBCODE, argument) {}               \
    }

// There is no default here, unlike the numeric classes: whoever raises the error must name a text.
#define ERRORCODES_SUBCODE_TEXT(CATEGORY, CODE, NAME, SUBCODE)                                   \
    class NAME : public ::errorcodes::ERROR_ARG<CATEGORY, CODE, char const*> {                   \
    public:                                                                                      \
        explicit NAME(char const* text) : ::errorcodes::ERROR_ARG<CATEGORY, CODE, char const*>(SUBCODE, text) {} \
    }
