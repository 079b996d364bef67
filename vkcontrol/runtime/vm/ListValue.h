#pragma once
// List and matrix values.
//
// List: a header of three words, then `capacity` slots of `words per
// element` words each:
//   word 0  signed 32-bit element type code (Int and Float recorded as Num)
//   word 1  length (low 16 bits), capacity (high 16 bits)
//   word 2  header word count 3 (byte 0), reserved (byte 1), words per
//           element (high 16 bits)
// Matrix: a header of two words, then rows x columns Numbers of 3 words, row
// by row:
//   word 0  header word count 2 (byte 0), reserved (byte 1), element count
//           (high 16 bits)
//   word 1  rows (low 16 bits), columns (high 16 bits)
// Lists and matrices hold at most 65535 elements; a larger request is refused
// before any word is written.
//
// list_val and matrix_val are views on that storage; a view made from
// read-only storage is const and offers only the reading operations.

#include <cstdint>
#include <string>
#include <vector>

#include "math/MatrixMN.h"
#include "math/VectorNd.h"
#include "vkcontrol/runtime/vm/Value.h"

namespace runtime {

class list_val {
 public:
  static constexpr std::uint32_t HEADER_WORDS = 3;
  static constexpr std::uint32_t MAX_ELEMENTS = 65535;

  explicit list_val(word_t* storage) : w_(storage) {}
  static list_val of(ref_val value) { return list_val(value.data); }
  static const list_val of(const_ref_val value) { return list_val(const_cast<word_t*>(value.data)); }

  word_t* storage() { return w_; }
  const word_t* storage() const { return w_; }

  std::uint32_t elementType() const { return w_[0]; }
  std::uint32_t length() const { return w_[1] & 0xFFFFu; }
  std::uint32_t capacity() const { return w_[1] >> 16; }
  std::uint32_t headerWords() const { return w_[2] & 0xFFu; }
  std::uint32_t wordsPerElement() const { return w_[2] >> 16; }
  // (header words + capacity x words per element) x 4.
  std::uint32_t storageBytes() const { return (headerWords() + capacity() * wordsPerElement()) * 4u; }
  const char* elementTypeName() const { return getTypeName(elementType()); }
  // "List[" length "]".
  std::string dimensionText() const;

  // Header for elements of a type code (Int and Float recorded as Num).
  // A capacity below the length raises unknownRuntimeErrorException
  // "Invalid List creation: length [l] must be less than the capacity [c]"
  // after the header is written.
  void initHeader(std::uint32_t elementType, std::uint32_t length, std::uint32_t capacity);
  // The same with the element type and slot size of a sample value.
  void initHeaderLike(const_ref_val prototype, std::uint32_t length, std::uint32_t capacity);
  // Length = capacity = count, no capacity check.
  void initHeaderFull(std::uint32_t elementType, std::uint32_t count);
  void setLength(std::uint32_t length) { w_[1] = (w_[1] & 0xFFFF0000u) | (length & 0xFFFFu); }

  // Element i below the length; else indexOutOfRangeListException(i).
  ref_val elementRef(std::uint32_t i);
  const_ref_val at(std::uint32_t i) const;
  // Slot i below the capacity (an element or an unused slot); else
  // indexOutOfRangeListException(i).
  ref_val slotRef(std::uint32_t i);
  const_ref_val slotAt(std::uint32_t i) const;

  // Copies every element of the source and takes its length; a capacity
  // below the source's length raises resizingListErrorException.
  void assign(const list_val& source);
  // Copies source elements from..to-1 into the same slots.
  void copyElements(const list_val& source, std::uint32_t from, std::uint32_t to);
  // Adds a value at the end: a full list raises resizingListErrorException, a
  // value that does not fit the slots typeMismatchException(element type
  // name, value type name).
  void append(const_ref_val value);
  // Moves count elements from position `from` to position `to` (overlap
  // allowed).
  void moveElements(std::uint32_t from, std::uint32_t to, std::uint32_t count);

  math::VectorNd toVectorNd() const;
  std::vector<double> toDoubles() const;
  // Floats truncated toward zero.
  std::vector<std::int32_t> toInts() const;

  // Operators, in place, element by element through the operator table of
  // each element's kind (ListOperators.cpp). The right operand is a Number
  // or a List of the same length (unsupportedOperandPairDimException
  // otherwise); any other raises unsupportedOperandPairException(operator
  // text, "List", its type name). An element that raises stops the
  // operation; the elements before it stay changed.
  void add(const_ref_val right);
  void subtract(const_ref_val right);
  void multiply(const_ref_val right);
  void divide(const_ref_val right);
  void modulo(const_ref_val right);
  void negate();
  // Every element becomes leftNumber OP element. Elements that are not
  // Numbers raise unsupportedOperandPairException(operator text, "Int" or
  // "Float", the element's type name) before any element changes.
  void reverseSubtract(const_ref_val leftNumber);
  void reverseDivide(const_ref_val leftNumber);
  void reverseModulo(const_ref_val leftNumber);

 private:
  word_t* slot(std::uint32_t i) const { return w_ + headerWords() + i * wordsPerElement(); }
  void writeHeader(std::uint32_t elementType, std::uint32_t length, std::uint32_t capacity,
                   std::uint32_t wordsPerElement);
  void checkNumberElementType() const;

  word_t* w_;
};

class matrix_val {
 public:
  static constexpr std::uint32_t HEADER_WORDS = 2;
  static constexpr std::uint32_t MAX_ELEMENTS = 65535;

  explicit matrix_val(word_t* storage) : w_(storage) {}
  static matrix_val of(ref_val value) { return matrix_val(value.data); }
  static const matrix_val of(const_ref_val value) { return matrix_val(const_cast<word_t*>(value.data)); }

  word_t* storage() { return w_; }
  const word_t* storage() const { return w_; }

  std::uint32_t headerWords() const { return w_[0] & 0xFFu; }
  std::uint32_t elementCount() const { return w_[0] >> 16; }
  std::uint32_t rows() const { return w_[1] & 0xFFFFu; }
  std::uint32_t columns() const { return w_[1] >> 16; }
  // (header words + 3 x element count) x 4.
  std::uint32_t storageBytes() const { return (headerWords() + 3u * elementCount()) * 4u; }
  // "Matrix[" rows ", " columns "]".
  std::string dimensionText() const;

  // Header of a rows x columns matrix; more than 65535 elements raise
  // unknownRuntimeErrorException before anything is written.
  void init(std::uint32_t rows, std::uint32_t columns);

  // The Number at row x columns + column, the index computed in 16 bits; no
  // range check (callers check).
  word_t* element(std::uint32_t row, std::uint32_t column) {
    return numberAt(static_cast<std::uint16_t>(row * columns() + column));
  }
  const word_t* element(std::uint32_t row, std::uint32_t column) const {
    return numberAt(static_cast<std::uint16_t>(row * columns() + column));
  }
  // Element k in row-major order.
  word_t* numberAt(std::uint32_t k) { return w_ + headerWords() + 3u * k; }
  const word_t* numberAt(std::uint32_t k) const { return w_ + headerWords() + 3u * k; }

  math::MatrixMN toMatrixMN() const;
  math::VectorNd toVectorNd() const;
  std::vector<double> toDoubles() const;
  std::vector<std::int32_t> toInts() const;

  // Operators, in place, element by element (ListOperators.cpp). add and
  // subtract take a Number or a Matrix of the same rows and columns
  // (unsupportedOperandPairDimException otherwise); multiply, divide and
  // modulo a Number. Any other right operand raises
  // unsupportedOperandPairException(operator text, "Matrix", its type name).
  void add(const_ref_val right);
  void subtract(const_ref_val right);
  void multiply(const_ref_val right);
  void divide(const_ref_val right);
  void modulo(const_ref_val right);
  void negate();
  // Every element becomes leftNumber OP element.
  void reverseSubtract(const_ref_val leftNumber);
  void reverseDivide(const_ref_val leftNumber);
  void reverseModulo(const_ref_val leftNumber);

 private:
  word_t* w_;
};

}  // namespace runtime
