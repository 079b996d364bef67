#pragma once

// The message catalogue: one constant row per code and sub-code that has a
// text of its own, plus one headline row per code. A sub-code without a row
// prints its code's headline; a code without a headline row is unknown.

#include <cstddef>
#include <cstdint>
#include <span>

namespace errorcodes {

// How a catalogue text prints the report's argument. The kind belongs to the
// text, not to the report: the report's argument type is consulted only by
// the texts of kind ByType (codes 307, 308 and 900).
enum class ArgumentKind : uint8_t {
    None,      // the text prints no argument
    Unsigned,  // "%u" of the 32-bit word
    Signed,    // "%i" of the 32-bit word
    Hex,       // "0x%08X" of the 32-bit word
    Real,      // the word read as a float, with the text's own "%w.pf"
    JointName, // "%s" with jointName() of the word, "unknown" without one
    Text,      // "%s" with a text the controller supplies itself
    BoardText, // "%s" with a text carried in a board report's storage
    ByType,    // the argument type chooses the text; the row holds its name
};

// Sub-code value of a code's headline row.
constexpr int32_t kHeadline = -1;

struct CatalogueRow {
    uint16_t code;
    int32_t subCode; // kHeadline for the headline
    ArgumentKind kind;
    // The whole format, "%s: %s : %s : " (prefix, level, source) followed by
    // the text; for ByType rows only the name ("Data B").
    const char* format;
};

// All rows, sorted by code and sub-code, headline first.
std::span<const CatalogueRow> catalogueRows();

// The row that prints (code, subCode): the sub-code's own row, else the
// headline; null for a code without an entry.
const CatalogueRow* findCatalogueRow(uint16_t code, uint16_t subCode);

// Writes the line of a code without an entry ("Unknown error code") with the
// already rendered prefix, level and source texts and returns snprintf's
// result.
int formatUnknownCode(char* buffer, size_t size, const char* prefix, const char* level, const char* source,
                      uint16_t code);

// Writes the line of one row with the already rendered prefix, level and
// source texts and returns snprintf's result. data is the argument (null when
// there is none); dataSize is the size of its storage, which bounds the read
// of a number and of a board text (a board text without a terminator is not
// read past it). The controller's own texts (kind Text) are printed whole.
int formatCatalogueRow(const CatalogueRow& row, char* buffer, size_t size, const char* prefix, const char* level,
                       const char* source, int argumentType, const void* data, size_t dataSize);

} // namespace errorcodes
