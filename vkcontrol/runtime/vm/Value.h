#pragma once
// Value references and the operations every kind of script value shares.
//
// A value is reached through a tagged reference: the address of its first
// storage word and its kind. ref_val may change the value, const_ref_val may
// only read it; a ref_val converts to a const_ref_val with the same address
// and kind. References are small and passed by value. Storage words are
// read and written as 32-bit words; doubles sit at 4-byte offsets and are
// copied with memcpy.

#include <cstdint>

#include "vkcontrol/runtime/vm/ValueTypes.h"

namespace runtime {

class ConstantStringTable;

struct ref_val {
  word_t* data = nullptr;
  ValueKind kind = ValueKind::None;
};

struct const_ref_val {
  const word_t* data = nullptr;
  ValueKind kind = ValueKind::None;

  const_ref_val() = default;
  const_ref_val(const word_t* d, ValueKind k) : data(d), kind(k) {}
  const_ref_val(ref_val r) : data(r.data), kind(r.kind) {}  // NOLINT: the one-way conversion
};

// References of a storage type code. Codes 21 to 26 and 28 or more raise
// unknownRuntimeErrorException("Failed to match type when creating variant")
// ("... const variant" for the read-only form).
ref_val createVariant(std::uint32_t code, word_t* storage);
const_ref_val createConstVariant(std::uint32_t code, const word_t* storage);

// Storage type code of the value: strings by their index word, references by
// their code word, numbers by their tag (15 or 16), the fixed code otherwise.
std::uint32_t getValueType(const_ref_val value);
// Type name of the value: "Variable String"/"Const String", "Stack Ref"...
// (an invalid reference code raises unknownRuntimeErrorException
// "ref_val::getTypeName() called with invalid type!"), "Int"/"Float",
// "EIP Instance", otherwise the kind's name.
const char* getTypeName(const_ref_val value);
// Bytes of the value: the fixed size of its kind; a List (header words +
// capacity x words per element) x 4, a Matrix (header words + 3 x elements)
// x 4, a Struct its storage-size word.
std::uint32_t getStorageSize(const_ref_val value);
inline std::uint32_t getStorageWords(const_ref_val value) { return wordsForBytes(getStorageSize(value)); }
inline word_t* getDataPointer(ref_val value) { return value.data; }
inline const word_t* getDataPointer(const_ref_val value) { return value.data; }

// May the source be assigned to the destination without changing the
// destination's shape? The struct and list checks raise on the mismatches
// they find (see checkStructAssignable, checkListAssignable).
bool isCompatible(const_ref_val destination, const_ref_val source);
// Struct shape check: member count, name order, member compatibility.
// Raises on every mismatch, else true.
bool checkStructAssignable(const_ref_val destination, const_ref_val source);
// List destination: a List or a Struct source may fit, any other is false.
bool checkListAssignable(const_ref_val destination, const_ref_val source);

// Copies the source's content into the destination. Unless skipCheck,
// an incompatible source raises before anything is written:
// assignmentSizeMismatchException(destination type name) for one kind,
// typeMismatchException(destination type name, source type name) otherwise.
void assignValue(ref_val destination, const_ref_val source, bool skipCheck = false);

// Does the value hold a handle (something that is only meaningful inside its
// program or thread)? Every struct answers true.
bool containsHandle(const_ref_val value);

// Turns every constant string in the value (also inside lists and structs)
// into a variable string with the same text, reading texts from `table`
// (null: each string's own table).
void detachStrings(ref_val value, const ConstantStringTable* table);

// Names other parts of the controller use for the same operations.
inline word_t* valueDataPointer(ref_val value) { return getDataPointer(value); }
inline const word_t* valueDataPointer(const_ref_val value) { return getDataPointer(value); }
inline bool valuesEqual(const_ref_val destination, const_ref_val source) { return isCompatible(destination, source); }

}  // namespace runtime
