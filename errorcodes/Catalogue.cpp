/*
 * Holds the constant message table and turns one of its rows plus a report's argument into a
 * printed line. During compilation validCatalogue walks the table and stops the build unless the
 * rows are sorted and their formats fit their kinds. At run time findCatalogueRow does a binary
 * search that relies on that order, and formatCatalogueRow relies on the format check when it
 * hands snprintf a format that is not a literal. The functions keep no state between calls and
 * write into the caller's buffer.
 */
#include "errorcodes/Catalogue.h"

#include "errorcodes/ErrorBase.h"
#include "errorcodes/ErrorMessage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace errorcodes {
namespace {

using K = ArgumentKind;

// Every catalogue text follows the same opening: prefix, level and source.
#define T(text) "%s: %s : %s : " text

constexpr CatalogueRow kRows[] = {
#include "errorcodes/CatalogueTable.inc"
};

// Built with the same macro as the formats in formatByType, so both share one opening. It is 14
// characters long, and a checked row's own text starts at that offset.
constexpr const char kOpening[] = T("");

constexpr size_t length(const char* s) {
    size_t n = 0;
    while (s[n] != '\0') {
        ++n;
    }
    return n;
}

// If s ends first, its terminator differs from head's next character and the loop returns, so
// nothing past the end of s is read.
constexpr bool startsWith(const char* s, const char* head) {
    for (size_t i = 0; head[i] != '\0'; ++i) {
        if (s[i] != head[i]) {
            return false;
        }
    }
    return true;
}

constexpr bool isFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Checks that a row's format consumes exactly the arguments its kind passes:
// the opening's three texts, then nothing (None) or one conversion of the
// matching type. The formats are not literals at the snprintf calls, so this
// check stands in for the compiler's format checking.
constexpr bool formatMatchesKind(const CatalogueRow& row) {
    // The format of a ByType row is only a name, which formatByType prints through %s, so it has
    // no conversions to check. Such a row has to be a headline.
    if (row.kind == K::ByType) {
        return row.subCode == kHeadline;
    }
    if (!startsWith(row.format, kOpening)) {
        return false;
    }
    const char* f = row.format + length(kOpening);
    int conversions = 0;
    char conversion = 0;
    bool plain = true; // no flags, width or precision
    bool hexForm = false;
    for (size_t i = 0; f[i] != '\0'; ++i) {
        if (f[i] != '%') {
            continue;
        }
        // A doubled percent sign prints one and takes no argument, so both characters are skipped
        // uncounted.
        if (f[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        // Length modifiers and a star width are not skipped here. In "%lu" the conversion becomes
        // 'l', which no kind accepts, so the row is rejected.
        while (isFlag(f[j]) || isDigit(f[j]) || f[j] == '.') {
            plain = false;
            ++j;
        }
        conversion = f[j];
        // For the text "0x%08X" the percent sign is at i = 2, with "0x" before it and "08X" after
        // it. The test i >= 2 keeps the index from wrapping below zero.
        hexForm = i >= 2 && f[i - 2] == '0' && f[i - 1] == 'x' && f[i + 1] == '0' && f[i + 2] == '8' &&
                  f[i + 3] == 'X';
        ++conversions;
        // Leaves i on the conversion letter; the loop's own step then moves past it.
        i = j;
    }
    switch (row.kind) {
    case K::None:
        return conversions == 0;
    case K::Unsigned:
        return conversions == 1 && conversion == 'u' && plain;
    case K::Signed:
        return conversions == 1 && conversion == 'i' && plain;
    case K::Hex:
        return conversions == 1 && conversion == 'X' && hexForm;
    // Width and precision are the text's choice here, so "%.3f" passes, while "%5u" fails as
    // Unsigned because it is not plain.
    case K::Real:
        return conversions == 1 && conversion == 'f';
    case K::JointName:
    case K::Text:
    case K::BoardText:
        return conversions == 1 && conversion == 's' && plain;
    case K::ByType:
        break;
    }
    return false;
}

constexpr bool validCatalogue() {
    const CatalogueRow* headline = nullptr;
    for (size_t i = 0; i < std::size(kRows); ++i) {
        const CatalogueRow& row = kRows[i];
        if (!formatMatchesKind(row)) {
            return false;
        }
        if (row.subCode == kHeadline) {
            // Codes must rise strictly, which also rules out two headlines for one code.
            if (headline != nullptr && headline->code >= row.code) {
                return false;
            }
            headline = &row;
            continue;
        }
        // A sub-code row follows its code's headline, in ascending order, and
        // its text is the headline, a colon and a blank, then the detail.
        if (headline == nullptr || headline->code != row.code || row.subCode < 0 || row.subCode > 0xFFFF) {
            return false;
        }
        // A headline has already been seen, so i is at least 1. Right after the headline the
        // previous sub-code is -1, below the allowed range of 0 to 0xFFFF.
        const CatalogueRow& previous = kRows[i - 1];
        if (previous.code == row.code && previous.subCode >= row.subCode) {
            return false;
        }
        if (!startsWith(row.format, headline->format) || !startsWith(row.format + length(headline->format), ": ")) {
            return false;
        }
    }
    return true;
}

static_assert(validCatalogue(), "catalogue rows out of order or with a format that does not match its kind");

// Orders by code, then sub-code, the same order validCatalogue enforces. A different order here
// would make the binary search miss rows.
bool rowLess(const CatalogueRow& row, std::pair<uint16_t, int32_t> key) {
    return row.code < key.first || (row.code == key.first && row.subCode < key.second);
}

const CatalogueRow* findRow(uint16_t code, int32_t subCode) {
    const auto key = std::make_pair(code, subCode);
    const CatalogueRow* it = std::lower_bound(std::begin(kRows), std::end(kRows), key, rowLess);
    // lower_bound gives the first row not below the key, which may belong to another sub-code or
    // code, or be the end, so an exact match is still required.
    if (it != std::end(kRows) && it->code == code && it->subCode == subCode) {
        return it;
    }
    return nullptr;
}

// Longest board text printed; a board report's storage is far smaller.
constexpr size_t kMaxBoardText = 255;

// Copies the text at data, bounded by its storage, into out.
const char* boardText(char (&out)[kMaxBoardText + 1], const void* data, size_t dataSize) {
    // The literal is returned and out stays unwritten, so callers must use the result and not
    // their array.
    if (data == nullptr) {
        return "";
    }
    // Reads at most 255 bytes, which leaves room for the terminator in the 256-byte array.
    const size_t n = strnlen(static_cast<const char*>(data), std::min(dataSize, kMaxBoardText));
    std::memcpy(out, data, n);
    out[n] = '\0';
    return out;
}

uint32_t argumentWord(const void* data, size_t dataSize) {
    uint32_t word = 0;
    if (data != nullptr) {
        // Storage shorter than four bytes fills only the first bytes of the word and the rest stay
        // zero. Without data the result is 0.
        std::memcpy(&word, data, std::min(dataSize, sizeof word));
    }
    return word;
}

double realOf(uint32_t word) {
    float value;
    // Reinterprets the bits instead of converting the number: 0x3F800000 gives 1.0.
    std::memcpy(&value, &word, sizeof value);
    return static_cast<double>(value);
}

int formatByType(const CatalogueRow& row, char* buffer, size_t size, const char* prefix, const char* level,
                 const char* source, int argumentType, const void* data, size_t dataSize) {
    const uint32_t word = argumentWord(data, dataSize);
    switch (argumentType) {
    case ARGUMENT_UNSIGNED:
        // The row's name goes in as an argument, so a percent sign in it would be printed as it
        // stands.
        return std::snprintf(buffer, size, T("%s: %u"), prefix, level, source, row.format, word);
    case ARGUMENT_SIGNED:
        return std::snprintf(buffer, size, T("%s: %i"), prefix, level, source, row.format,
                             static_cast<int32_t>(word));
    case ARGUMENT_FLOAT:
        return std::snprintf(buffer, size, T("%s: %f"), prefix, level, source, row.format, realOf(word));
    case ARGUMENT_HEX:
        return std::snprintf(buffer, size, T("%s: 0x%08X"), prefix, level, source, row.format, word);
    case ARGUMENT_TEXT: {
        char text[kMaxBoardText + 1];
        return std::snprintf(buffer, size, T("%s: %s"), prefix, level, source, row.format,
                             boardText(text, data, dataSize));
    }
    default:
        // Also taken by ARGUMENT_NONE; the argument's value is not printed.
        return std::snprintf(buffer, size, T("%s: BAD_TYPE"), prefix, level, source, row.format);
    }
}

#undef T

} // namespace

std::span<const CatalogueRow> catalogueRows() { return kRows; }

const CatalogueRow* findCatalogueRow(uint16_t code, uint16_t subCode) {
    // The sub-code widens from 16 bits without a sign, so 0xFFFF is looked up as 65535 and cannot
    // be confused with kHeadline, which is -1.
    if (const CatalogueRow* row = findRow(code, subCode)) {
        return row;
    }
    return findRow(code, kHeadline);
}

int formatUnknownCode(char* buffer, size_t size, const char* prefix, const char* level, const char* source,
                      uint16_t code) {
    return std::snprintf(buffer, size, "%s : %s : %s : Unknown error code %i", prefix, level, source,
                         static_cast<int>(code));
}

// The formats come from the constant table above, checked against their
// argument kinds at compile time; no outside text is ever used as a format.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
int formatCatalogueRow(const CatalogueRow& row, char* buffer, size_t size, const char* prefix, const char* level,
                       const char* source, int argumentType, const void* data, size_t dataSize) {
    const char* f = row.format;
    switch (row.kind) {
    case K::None:
        return std::snprintf(buffer, size, f, prefix, level, source);
    // Both kinds pass the same word; the row's format decides between decimal and hexadecimal.
    case K::Unsigned:
    case K::Hex:
        return std::snprintf(buffer, size, f, prefix, level, source, argumentWord(data, dataSize));
    case K::Signed:
        return std::snprintf(buffer, size, f, prefix, level, source,
                             static_cast<int32_t>(argumentWord(data, dataSize)));
    case K::Real:
        return std::snprintf(buffer, size, f, prefix, level, source, realOf(argumentWord(data, dataSize)));
    case K::JointName:
        // A missing argument prints "unknown" because argumentWord would turn it into 0, which
        // would then be looked up as a joint number.
        return std::snprintf(buffer, size, f, prefix, level, source,
                             data == nullptr ? "unknown" : jointName(argumentWord(data, dataSize)));
    case K::Text:
        // Neither copied nor bounded by dataSize, so the text must be terminated.
        return std::snprintf(buffer, size, f, prefix, level, source,
                             data == nullptr ? "" : static_cast<const char*>(data));
    case K::BoardText: {
        // The copy has to live until snprintf returns, so it is held in this scope.
        char text[kMaxBoardText + 1];
        return std::snprintf(buffer, size, f, prefix, level, source, boardText(text, data, dataSize));
    }
    case K::ByType:
        return formatByType(row, buffer, size, prefix, level, source, argumentType, data, dataSize);
    }
    // Reached only if kind holds a value outside the enumeration, since each case above returns.
    return formatUnknownCode(buffer, size, prefix, level, source, row.code);
}
#pragma GCC diagnostic pop

} // namespace errorcodes
