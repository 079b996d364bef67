/*
 * Builds the packed headers of lists and matrices, gives bounds-checked access to list elements,
 * and copies, appends and converts their contents. A header fixes a list's capacity and slot size
 * when it is initialised; later operations change only the length and the slots, and throw when
 * something does not fit. Slots past the length still matter, because slot 0 serves as the layout
 * for new elements even while the list is empty. The conversions at the end copy Numbers out into
 * vectors and matrices of the math library or the standard library.
 */
#include "vkcontrol/runtime/vm/ListValue.h"

#include <cstring>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/runtime/vm/NumberValue.h"

namespace runtime {

namespace {

namespace rex = runtime_exception;

// Number types share one recorded code, so a list's element type does not tell which number type
// it was created with; each Number tells that itself through isIntNumber().
std::uint32_t recordedElementType(std::uint32_t code) {
  return isNumberType(code) ? static_cast<std::uint32_t>(RUNTIME_VARIABLE_TYPE_NUM) : code;
}

// Length and capacity get 16 bits each in the header, so 65535 is the largest count that fits;
// 65536 would be stored as 0. Callers pass the larger of the two.
void checkElementLimit(const char* what, std::uint32_t count) {
  if (count > list_val::MAX_ELEMENTS) {
    throw rex::unknownRuntimeErrorException(std::string("Invalid ") + what + " creation: at most 65535 elements, not " +
                                            std::to_string(count));
  }
}

// The cast restores the sign for the message: an index of -1 that arrives as 4294967295 fails the
// unsigned range checks and is reported as -1.
[[noreturn]] void listIndexOutOfRange(std::uint32_t i) {
  throw rex::indexOutOfRangeListException(static_cast<std::int32_t>(i));
}

}  // namespace

std::string list_val::dimensionText() const { return "List[" + std::to_string(length()) + "]"; }

void list_val::writeHeader(std::uint32_t type, std::uint32_t len, std::uint32_t cap, std::uint32_t wpe) {
  w_[0] = type;
  // Length 3 with capacity 10 is stored as 3 | (10 << 16) = 655363.
  w_[1] = (len & 0xFFFFu) | (cap << 16);
  w_[2] = HEADER_WORDS | (wpe << 16);
}

void list_val::initHeader(std::uint32_t type, std::uint32_t len, std::uint32_t cap) {
  checkElementLimit("List", len > cap ? len : cap);
  writeHeader(recordedElementType(type), len, cap, getTypeStorageWords(type));
  // A length equal to the capacity is accepted; such a list is simply full.
  if (cap < len) {
    throw rex::unknownRuntimeErrorException("Invalid List creation: length [" + std::to_string(len) +
                                            "] must be less than the capacity [" + std::to_string(cap) + "]");
  }
}

void list_val::initHeaderLike(const_ref_val prototype, std::uint32_t len, std::uint32_t cap) {
  checkElementLimit("List", len > cap ? len : cap);
  // The slot size comes from the prototype value itself, not from its type alone as in
  // initHeader(), so the slots are as large as the storage this particular value takes.
  writeHeader(recordedElementType(getValueType(prototype)), len, cap, getStorageWords(prototype));
  if (cap < len) {
    throw rex::unknownRuntimeErrorException("Invalid List creation: length [" + std::to_string(len) +
                                            "] must be less than the capacity [" + std::to_string(cap) + "]");
  }
}

void list_val::initHeaderFull(std::uint32_t type, std::uint32_t count) {
  checkElementLimit("List", count);
  writeHeader(recordedElementType(type), count, count, getTypeStorageWords(type));
}

ref_val list_val::elementRef(std::uint32_t i) {
  if (i >= length()) listIndexOutOfRange(i);
  return createVariant(elementType(), slot(i));
}

const_ref_val list_val::at(std::uint32_t i) const {
  if (i >= length()) listIndexOutOfRange(i);
  return createConstVariant(elementType(), slot(i));
}

// Reaches any slot up to the capacity, including those past the length, whereas elementRef() and
// at() stop at the length.
ref_val list_val::slotRef(std::uint32_t i) {
  if (i >= capacity()) listIndexOutOfRange(i);
  return createVariant(elementType(), slot(i));
}

const_ref_val list_val::slotAt(std::uint32_t i) const {
  if (i >= capacity()) listIndexOutOfRange(i);
  return createConstVariant(elementType(), slot(i));
}

// Replaces the contents while keeping this list's capacity and slot size. The length is set last
// because copyElements() compares indices with the old length to find struct slots that still need
// a layout: growing from 2 to 4 elements, it prepares slots 2 and 3. An empty source only sets the
// length to 0.
void list_val::assign(const list_val& source) {
  if (capacity() < source.length()) throw rex::resizingListErrorException();
  if (source.length() > 0) copyElements(source, 0, source.length());
  setLength(source.length());
}

void list_val::copyElements(const list_val& source, std::uint32_t from, std::uint32_t to) {
  // Without this return, to - 1 would wrap to 4294967295 and raise an index error for an empty
  // range.
  if (to == 0) return;
  if (to - 1 >= capacity()) listIndexOutOfRange(to - 1);
  if (source.elementType() == RUNTIME_VARIABLE_TYPE_NONE) return;
  const bool structs = elementType() == RUNTIME_VARIABLE_TYPE_STRUCT;
  const std::uint32_t slotWords = wordsPerElement();
  // from < to keeps the unsigned difference below from wrapping, and a range past the source's
  // length is left to the loop, where source.at() throws for it.
  if (isNumberType(source.elementType()) && slotWords == NUMBER_WORDS && source.wordsPerElement() == NUMBER_WORDS &&
      from < to && to <= source.length() && !structs) {
    // Numbers from slots of a Number's size into slots of the same size:
    // the elements' words in one move, as the loop below copies them one
    // by one (where the two ranges overlap only partly, the loop's order
    // matters, and the loop copies).
    word_t* const target = slot(from);
    const word_t* const origin = source.slot(from);
    const std::size_t count = static_cast<std::size_t>(to - from) * NUMBER_WORDS;
    if (target == origin) return;
    if (target + count <= origin || origin + count <= target) {
      std::memcpy(target, origin, count * sizeof(word_t));
      return;
    }
  }
  for (std::uint32_t i = from; i < to; ++i) {
    const const_ref_val element = source.at(i);
    if (structs) {
      // A slot past the length gets slot 0's layout first, so that its member
      // descriptors exist before the members are assigned.
      if (i >= length() && i != 0) std::memmove(slot(i), slot(0), slotWords * sizeof(word_t));
      assignValue(createVariant(elementType(), slot(i)), element, true);
      continue;
    }
    const std::uint32_t words = getStorageWords(element);
    // A source element larger than this list's slots (a longer nested list)
    // would overwrite the next slots.
    if (words > slotWords) throw rex::resizingListErrorException();
    // Only the element's own words are copied; when it is smaller than the slot, the rest of the
    // slot keeps its old contents.
    std::memmove(slot(i), element.data, words * sizeof(word_t));
  }
}

void list_val::append(const_ref_val value) {
  const std::uint32_t len = length();
  if (len >= capacity()) throw rex::resizingListErrorException();
  // slotAt(0) works on an empty list, where at(0) would throw, and the capacity check above
  // guarantees that slot 0 exists.
  if (!isCompatible(slotAt(0), value)) throw rex::typeMismatchException(elementTypeName(), getTypeName(value));
  // The new slot starts as a copy of slot 0 so that assignValue() finds a complete layout to
  // assign into. In an empty list the new slot is slot 0 itself.
  if (len > 0) std::memmove(slot(len), slot(0), wordsPerElement() * sizeof(word_t));
  assignValue(createVariant(elementType(), slot(len)), value, true);
  // Raising the length last means that a throwing assignment leaves the list at its old length.
  setLength(len + 1);
}

// Shifts whole slots within the list, and memmove allows the ranges to overlap. The source must
// lie within the length, but the target may reach up to the capacity: with length 3 and capacity
// 5, moving 2 elements from 1 to 2 fills slots 2 and 3. The length is not changed, so the caller
// has to set it.
void list_val::moveElements(std::uint32_t from, std::uint32_t to, std::uint32_t count) {
  if (count == 0) return;
  if (from + count - 1 >= length()) listIndexOutOfRange(from + count - 1);
  if (to + count - 1 >= capacity()) listIndexOutOfRange(to + count - 1);
  std::memmove(slot(to), slot(from), static_cast<std::size_t>(count) * wordsPerElement() * sizeof(word_t));
}

void list_val::checkNumberElementType() const {
  if (!isNumberType(elementType())) throw rex::typeNotListNumberException(elementTypeName());
}

math::VectorNd list_val::toVectorNd() const {
  const std::uint32_t type = elementType();
  if (type == RUNTIME_VARIABLE_TYPE_INT || type == RUNTIME_VARIABLE_TYPE_FLOAT) {
    throw rex::typeNotListNumberException(getTypeName(type));
  }
  math::VectorNd v(length(), 0.0);
  for (std::uint32_t i = 0; i < length(); ++i) {
    const const_ref_val element = at(i);
    if (element.kind != ValueKind::Number) throw rex::typeNotNumberException(getTypeName(element));
    v[i] = numberAsDouble(element.data);
  }
  return v;
}

std::vector<double> list_val::toDoubles() const {
  // An empty list without an element type has no Number type to check, so it is answered before
  // checkNumberElementType() could throw.
  if (length() == 0 && elementType() == RUNTIME_VARIABLE_TYPE_NONE) return {};
  checkNumberElementType();
  std::vector<double> v;
  v.reserve(length());
  for (std::uint32_t i = 0; i < length(); ++i) v.push_back(numberAsDouble(at(i).data));
  return v;
}

std::vector<std::int32_t> list_val::toInts() const {
  if (length() == 0 && elementType() == RUNTIME_VARIABLE_TYPE_NONE) return {};
  checkNumberElementType();
  std::vector<std::int32_t> v;
  v.reserve(length());
  for (std::uint32_t i = 0; i < length(); ++i) {
    const word_t* number = at(i).data;
    // Int Numbers are read as they are, without a detour through double; only float Numbers are
    // converted.
    v.push_back(isIntNumber(number) ? readInt(number) : truncateToInt32(readFloat(number)));
  }
  return v;
}

std::string matrix_val::dimensionText() const {
  return "Matrix[" + std::to_string(rows()) + ", " + std::to_string(columns()) + "]";
}

// Writes the header only, not the cells. The product is taken in 64 bits because 65536 x 65536
// would be 0 in 32 bits, and each dimension is also checked alone because 0 x 70000 has no
// elements yet 70000 does not fit its 16 bits. A 2x3 matrix stores count 6 and the dimension word
// 2 | (3 << 16) = 196610.
void matrix_val::init(std::uint32_t r, std::uint32_t c) {
  const std::uint64_t count = static_cast<std::uint64_t>(r) * c;
  if (r > MAX_ELEMENTS || c > MAX_ELEMENTS || count > MAX_ELEMENTS) {
    throw rex::unknownRuntimeErrorException("Invalid Matrix creation: at most 65535 elements, not " +
                                            std::to_string(count));
  }
  w_[0] = HEADER_WORDS | (static_cast<std::uint32_t>(count) << 16);
  w_[1] = r | (c << 16);
}

math::MatrixMN matrix_val::toMatrixMN() const {
  // A matrix without elements becomes a default-constructed MatrixMN, so a shape such as 0x3 is
  // not carried over.
  if (elementCount() == 0 || rows() == 0 || columns() == 0) return math::MatrixMN();
  math::MatrixMN m(rows(), columns());
  for (std::uint32_t r = 0; r < rows(); ++r) {
    // Cells are stored row by row: in a 2x3 matrix, row 1, column 2 is number 1 * 3 + 2 = 5.
    for (std::uint32_t c = 0; c < columns(); ++c) m(r, c) = numberAsDouble(numberAt(r * columns() + c));
  }
  return m;
}

std::vector<double> matrix_val::toDoubles() const {
  std::vector<double> v;
  v.reserve(elementCount());
  for (std::uint32_t k = 0; k < elementCount(); ++k) v.push_back(numberAsDouble(numberAt(k)));
  return v;
}

// Flattens the matrix in storage order, so the first row's cells come first.
math::VectorNd matrix_val::toVectorNd() const { return math::VectorNd(toDoubles()); }

std::vector<std::int32_t> matrix_val::toInts() const {
  std::vector<std::int32_t> v;
  v.reserve(elementCount());
  for (std::uint32_t k = 0; k < elementCount(); ++k) {
    const word_t* number = numberAt(k);
    v.push_back(isIntNumber(number) ? readInt(number) : truncateToInt32(readFloat(number)));
  }
  return v;
}

}  // namespace runtime
