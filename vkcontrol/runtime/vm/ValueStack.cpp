/*
 * Keeps script values in one array of 32-bit words, with two parallel arrays that record the type
 * code and first word of every entry. A push claims words at the end, fills them and then records
 * the entry; a pop drops entries and cuts the words back to where the lowest of them began.
 * makeList, makePose and finalizeStruct fold the top entries into a single value. A struct takes
 * three steps in order: pushStruct, a push for each member, finalizeStruct. Claiming words can
 * move the array, so an address taken before a claim must not be used after it.
 */
#include "vkcontrol/runtime/vm/ValueStack.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>

#include "exceptions/ScriptExceptions.h"
#include "utility/Log.h"
#include "vkcontrol/runtime/vm/ListValue.h"
#include "vkcontrol/runtime/vm/StringValue.h"
#include "vkcontrol/runtime/vm/StructValue.h"
#include "vkcontrol/runtime/vm/TextTables.h"
#include "vkcontrol/runtime/vm/ValuePrinting.h"

namespace runtime {

namespace {

namespace rex = runtime_exception;

// 0x40000 bytes are 262144, or 65536 words of four bytes.
constexpr std::uint32_t MAX_GROWABLE_BYTES = 0x40000;

// Used by finalizeStruct to decide what may become a struct member. References, link frames and
// value pointers are refused; a code not listed here is accepted.
bool isRelocatable(std::uint32_t code) {
  switch (code) {
    case RUNTIME_VARIABLE_TYPE_STACK_REF:
    case RUNTIME_VARIABLE_TYPE_HEAP_REF:
    case RUNTIME_VARIABLE_TYPE_LOCAL_REF:
    case RUNTIME_VARIABLE_TYPE_VOID_REF:
    case RUNTIME_VARIABLE_TYPE_LINK_FRAME:
    case RUNTIME_VARIABLE_TYPE_VAL_POINTER:
      return false;
    default:
      return true;
  }
}

// Element types a list may hold (Int and Float already folded into Num).
bool isListElementType(std::uint32_t code) {
  // Lists are not accepted here because checkListElementTypes returns for them before it asks;
  // makeList turns them into the rows of a matrix.
  switch (code) {
    case RUNTIME_VARIABLE_TYPE_CONST_STRING:
    case RUNTIME_VARIABLE_TYPE_VAR_STRING:
    case RUNTIME_VARIABLE_TYPE_XMLRPC_INSTANCE:
    case RUNTIME_VARIABLE_TYPE_THREAD:
    case RUNTIME_VARIABLE_TYPE_POSE:
    case RUNTIME_VARIABLE_TYPE_BOOL:
    case RUNTIME_VARIABLE_TYPE_NUM:
    case RUNTIME_VARIABLE_TYPE_STRUCT:
      return true;
    default:
      return code >= RUNTIME_VARIABLE_TYPE_ROS_SUB_INSTANCE && code <= RUNTIME_VARIABLE_TYPE_ETHERNET_IP_INSTANCE;
  }
}

// Supplies the end of the pop error text, with its own wording for sizes 0 and 1.
std::string sizeEnding(std::uint32_t size) {
  if (size == 0) return "is empty";
  if (size == 1) return "only has 1 element";
  return "only has " + std::to_string(size) + " elements";
}

}  // namespace

// The byte size is rounded up to whole words: 10 bytes give 2 words plus 1 for the remainder, so
// 3. Testing the remainder, not adding 3 first, keeps sizes near the 32-bit limit from wrapping.
ValueStack::ValueStack(std::string name, ConstantStringTable* constantStrings, std::uint32_t sizeInBytes,
                       bool deferReservation)
    : name_(std::move(name)), maxWords_(sizeInBytes / 4u + (sizeInBytes % 4u != 0 ? 1u : 0u)),
      strings_(constantStrings) {
  // With a deferred reservation no array exists yet; the first resizeData call that needs words
  // makes it.
  if (!deferReservation && maxWords_ != 0) reserveStorage();
}

ValueStack::~ValueStack() = default;

// --- storage -----------------------------------------------------------------

void ValueStack::reallocate(std::uint32_t capacity) {
  // Only the words in use are copied. The old array is released when words_ is replaced, so every
  // raw pointer into it becomes stale here.
  StackArray<word_t> fresh(capacity);
  if (dataSize_ > 0) std::memcpy(fresh.get(), words_.get(), static_cast<std::size_t>(dataSize_) * sizeof(word_t));
  words_ = std::move(fresh);
  dataCapacity_ = capacity;
  // The storage area must be given the new address and capacity after each move, because value
  // pointers are made against an area and not only against an address.
  area_.attach(words_.get(), dataCapacity_);
}

void ValueStack::reserveStorage() {
  if (dataCapacity_ < maxWords_) reallocate(maxWords_);
  // The index starts with one entry per eight words, so 8000 words reserve 1000 entries. growIndex
  // raises this to one entry per word when more small values are pushed.
  const std::size_t entries = maxWords_ / 8u;
  if (entryCapacity_ < entries) reserveEntries(static_cast<std::uint32_t>(entries));
}

// Sets the number of words in use, for growth and for shrinking. Shrinking keeps the capacity and
// leaves the dropped words as they were.
void ValueStack::resizeData(std::uint32_t words) {
  if (words > dataCapacity_) {
    // Once the capacity has reached the maximum, a larger request is refused. Below it, as with a
    // deferred reservation, the storage is made now.
    if (dataCapacity_ >= maxWords_) {
      throw rex::stackOverflowException(std::to_string(words), std::to_string(dataCapacity_));
    }
    utility::log(utility::LOG_WARNING, "%s",
                 "Secondary program or control command allocating stack space due to thread use.");
    // With a maximum of 100 words, nothing reserved and a request for 150, the reservation gives
    // 100 and the step below gives the larger of 150 and 200. The capacity of 200 is then past the
    // maximum, so the next request that does not fit raises.
    reserveStorage();
    // A request made below the maximum is granted even past it, as a growable
    // array grows.
    if (words > dataCapacity_) reallocate(std::max(words, dataCapacity_ * 2u));
  }
  // Dropped words keep their old content, so words taken into use again are zeroed here and not
  // when they are dropped.
  if (words > dataSize_) {
    std::memset(words_.get() + dataSize_, 0, static_cast<std::size_t>(words - dataSize_) * sizeof(word_t));
  }
  dataSize_ = words;
}



std::uint32_t ValueStack::claimWordsBeyondReservation(std::uint32_t count) {
  const std::uint32_t w = dataSize_;
  // The sum is formed in 64 bits so that a huge count raises an overflow instead of wrapping to a
  // small size that would seem to fit.
  const std::uint64_t wanted = static_cast<std::uint64_t>(w) + count;
  if (wanted > 0xFFFFFFFFu) throw rex::stackOverflowException(std::to_string(wanted), std::to_string(dataCapacity_));
  resizeData(static_cast<std::uint32_t>(wanted));
  return w;
}

void ValueStack::growIndex() {
  if (entryCapacity_ < maxWords_) reserveEntries(maxWords_);
  utility::log(utility::LOG_WARNING, " %s ValueStack::data_idx grown to %zu elements", name_.c_str(),
               static_cast<std::size_t>(entryCapacity_));
}

// Both arrays are allocated before either member changes, so a failed allocation leaves the index
// as it was. The two must keep the same capacity, since one position addresses both.
void ValueStack::reserveEntries(std::uint32_t capacity) {
  if (capacity <= entryCapacity_) return;
  StackArray<std::uint8_t> types(capacity);
  StackArray<std::int32_t> firstWords(capacity);
  if (entries_ > 0) {
    std::memcpy(types.get(), types_.get(), entries_);
    std::memcpy(firstWords.get(), dataIdx_.get(), static_cast<std::size_t>(entries_) * sizeof(std::int32_t));
  }
  types_ = std::move(types);
  dataIdx_ = std::move(firstWords);
  entryCapacity_ = capacity;
}

void ValueStack::throwIndexOutOfRange() { throw rex::indexOutOfRangeException(); }

void ValueStack::throwPopEmpty() {
  throw rex::unknownRuntimeErrorException("ValueStack::pop(): SizeError: Stack is empty");
}

void ValueStack::growData() {
  // The test looks at the capacity before doubling. 65536 words are exactly at the limit and still
  // double to 131072; the call after that raises.
  if (static_cast<std::uint64_t>(dataCapacity_) * 4u > MAX_GROWABLE_BYTES) {
    throw rex::stackOverflowException(std::to_string(2ull * dataCapacity_), "65536");
  }
  if (dataCapacity_ == 0) return;
  reallocate(dataCapacity_ * 2u);
}

// --- inspection --------------------------------------------------------------





std::uint32_t ValueStack::typeAt(std::uint32_t position) const { return getValueType(at(position)); }

std::uint32_t ValueStack::typeFromTop(std::uint32_t depth) const { return getValueType(fromTop(depth)); }

// Gives the code stored when the entry was pushed, while typeAt works the code out from the value.
// They can differ: a number recorded as Num is reported by typeAt as Int or Float, by its tag.
std::uint32_t ValueStack::recordedTypeAt(std::uint32_t position) const {
  if (position >= size()) throw rex::indexOutOfRangeException();
  return types_[position];
}

std::uint32_t ValueStack::firstWordAt(std::uint32_t position) const {
  if (position >= size()) throw rex::indexOutOfRangeException();
  return static_cast<std::uint32_t>(dataIdx_[position]);
}

void ValueStack::dump(std::ostream& out) const {
  const std::string line(40, '=');
  out << line << "\n";
  out << name_ << ": size = " << size() << ", datasize = " << dataSize_ << ", ptr = " << static_cast<const void*>(this)
      << "\n";
  if (!empty()) {
    out << line << "\n";
    for (std::uint32_t i = 0; i < size(); ++i) {
      out << i << ":\t" << dataIdx_[i] << ":\t";
      const const_ref_val value = at(i);
      printValue(value, out);
      if (types_[i] == RUNTIME_VARIABLE_TYPE_CONST_STRING) {
        out << " (\"" << string_val::of(value).view() << "\")";
      }
      out << "\n";
    }
  }
  out << line << "\n";
}

// --- pushes ------------------------------------------------------------------

void ValueStack::pushNone() {
  const std::uint32_t w = claimWords(1);
  pushEntry(RUNTIME_VARIABLE_TYPE_NONE, w);
}

void ValueStack::pushBool(bool v) {
  const std::uint32_t w = claimWords(1);
  writeBool(words_.get() + w, v);
  pushEntry(RUNTIME_VARIABLE_TYPE_BOOL, w);
}



void ValueStack::pushPose(const PoseValues& pose) {
  const std::uint32_t w = claimWords(POSE_WORDS);
  writePose(words_.get() + w, pose);
  pushEntry(RUNTIME_VARIABLE_TYPE_POSE, w);
}

void ValueStack::pushPose(const math::Vector6d& pose) {
  PoseValues p;
  for (unsigned i = 0; i < 6; ++i) p[i] = pose[i];
  pushPose(p);
}

void ValueStack::pushString(std::string_view text) {
  // Refuse a text that does not fit before the stack changes.
  if (text.size() > string_val::BUFFER_SIZE) {
    throw rex::stringLengthTooLongException(std::string(text.substr(0, 20)));
  }
  const std::uint32_t w = claimWords(string_val::WORDS);
  string_val(words_.get() + w).assign(text);
  pushEntry(RUNTIME_VARIABLE_TYPE_VAR_STRING, w);
}

void ValueStack::pushConstString(std::string_view text) {
  // The index written into the value means something only together with this table, so a stack
  // without one cannot hold a new constant string.
  if (strings_ == nullptr) {
    throw rex::unknownRuntimeErrorException("ValueStack::pushConstString(): " + name_ + " has no constant-string table");
  }
  // The whole signed 32-bit index is kept: a table that grew past 65535
  // texts must not make strings name other texts.
  const std::int32_t index = strings_->append(text);
  const std::uint32_t w = claimWords(string_val::WORDS);
  string_val(words_.get() + w).assignConstant(index, strings_);
  pushEntry(RUNTIME_VARIABLE_TYPE_CONST_STRING, w);
}

void ValueStack::pushStringValue(const_ref_val stringValue) {
  if (stringValue.kind != ValueKind::String) {
    throw rex::unknownRuntimeErrorException(std::string("ValueStack::pushStringValue(): not a string but ") +
                                            getTypeName(stringValue));
  }
  pushValue(stringValue);
}

// Copies a value that may itself lie on this stack, for example to duplicate an entry. Size and
// code are read first, because claiming words can move the array and leave value.data stale.
void ValueStack::pushAnyValue(const_ref_val value) {
  const std::uint32_t bytes = getStorageSize(value);
  const std::uint32_t code = getValueType(value);
  const std::uint32_t count = wordsForBytes(bytes);
  const word_t* base = words_.get();
  const bool inside = base != nullptr && value.data >= base && value.data < base + dataCapacity_;
  if (inside && static_cast<std::uint64_t>(value.data - base) + count > dataSize_) {
    // The source lies (partly) in words not in use: they are zeroed or
    // overwritten by the growth, so copy it out first.
    std::vector<word_t> copy(value.data, value.data + count);
    pushBytes(copy.data(), code, bytes);
    return;
  }
  // A source inside the array is remembered by its distance from the base and found again after
  // the claim: a value at word 10 is read from word 10 of the new array.
  const std::ptrdiff_t offset = inside ? value.data - base : 0;
  const std::uint32_t w = claimWordsForCopy(count, bytes);
  const word_t* source = inside ? words_.get() + offset : value.data;
  if (bytes > 0) std::memmove(words_.get() + w, source, bytes);
  pushEntry(code, w);
}

// The source must not lie in this stack's own words, because the claim may move them before the
// copy. A byte count that is not a multiple of four still takes whole words, so 5 bytes claim 2.
void ValueStack::pushBytes(const void* source, std::uint32_t typeCode, std::uint32_t byteCount) {
  const std::uint32_t w = claimWords(wordsForBytes(byteCount));
  if (byteCount > 0) std::memcpy(words_.get() + w, source, byteCount);
  pushEntry(typeCode, w);
}

void ValueStack::pushValuePointer(ref_val target, const StorageArea& area) {
  // The pointer value is built in local words first, so the target is recorded before the push can
  // move this stack's storage.
  word_t pointer[pointer_val::WORDS] = {};
  pointer_val(pointer).set(area, target, pointer_val::WHOLE_VALUE);
  pushBytes(pointer, RUNTIME_VARIABLE_TYPE_VAL_POINTER, sizeof pointer);
}

// Pushes only the header and the member descriptors. The members are pushed afterwards as ordinary
// entries, and finalizeStruct finds this header by its storage size, which must still be 0 then.
void ValueStack::pushStruct(std::uint32_t memberCount, const IdentifierList* identifiers) {
  // The size is computed in 64 bits and compared with the maximum before it is narrowed, so a huge
  // member count cannot wrap to a small claim.
  const std::uint64_t words = struct_val::HEADER_WORDS + static_cast<std::uint64_t>(struct_val::DESCRIPTOR_WORDS) * memberCount;
  if (words > maxWords_) throw rex::stackOverflowException(std::to_string(words), std::to_string(dataCapacity_));
  const std::uint32_t w = claimWords(static_cast<std::uint32_t>(words));
  struct_val(words_.get() + w).init(memberCount, identifiers);
  pushEntry(RUNTIME_VARIABLE_TYPE_STRUCT, w);
}

void ValueStack::pushMatrix(const math::MatrixMN& matrix) {
  word_t header[matrix_val::HEADER_WORDS];
  matrix_val(header).init(matrix.rows(), matrix.cols());  // refuses too many elements first
  // The product is taken only after init has accepted the dimensions.
  const std::uint32_t count = matrix.rows() * matrix.cols();
  const std::uint32_t w = claimWords(matrix_val::HEADER_WORDS + NUMBER_WORDS * count);
  matrix_val m(words_.get() + w);
  m.init(matrix.rows(), matrix.cols());
  for (std::uint32_t r = 0; r < matrix.rows(); ++r) {
    // Elements are stored row by row: in a matrix of 3 columns, row 1 and column 2 go to slot 1 x
    // 3 + 2 = 5.
    for (std::uint32_t c = 0; c < matrix.cols(); ++c) writeFloat(m.numberAt(r * matrix.cols() + c), matrix(r, c));
  }
  pushEntry(RUNTIME_VARIABLE_TYPE_MATRIX, w);
}

// The 36 values are read row by row, so values[7] becomes row 1, column 1.
void ValueStack::pushMatrix(const std::array<double, 36>& values) {
  const std::uint32_t w = claimWords(matrix_val::HEADER_WORDS + NUMBER_WORDS * 36u);
  matrix_val m(words_.get() + w);
  m.init(6, 6);
  for (std::uint32_t k = 0; k < 36; ++k) writeFloat(m.numberAt(k), values[k]);
  pushEntry(RUNTIME_VARIABLE_TYPE_MATRIX, w);
}

namespace {

// Writes a list of numbers: length n, capacity cap, spare slots copy element
// 0 (Float 0 for an empty list).
template <class Write>
void writeNumberList(word_t* storage, std::uint32_t n, std::uint32_t cap, Write write) {
  list_val list(storage);
  list.initHeader(RUNTIME_VARIABLE_TYPE_NUM, n, cap);
  for (std::uint32_t i = 0; i < cap; ++i) {
    word_t* slot = storage + list_val::HEADER_WORDS + NUMBER_WORDS * i;
    if (i < n) {
      write(slot, i);
    } else if (n > 0) {
      // The whole slot is copied, tag included, so spare slots have the same number type as
      // element 0.
      std::memcpy(slot, storage + list_val::HEADER_WORDS, NUMBER_WORDS * sizeof(word_t));
    } else {
      writeFloat(slot, 0.0);
    }
  }
}

// Must run before words are claimed, so a refused list leaves the stack unchanged. It also bounds
// both counts before callers narrow them to 32 bits.
void checkListCount(std::size_t n, std::size_t cap) {
  if (n > list_val::MAX_ELEMENTS || cap > list_val::MAX_ELEMENTS) {
    throw rex::unknownRuntimeErrorException("Invalid List creation: at most 65535 elements, not " +
                                            std::to_string(std::max(n, cap)));
  }
}

}  // namespace

void ValueStack::pushNumberList(const double* values, std::uint32_t count) {
  checkListCount(count, count);
  const std::uint32_t w = claimWords(list_val::HEADER_WORDS + NUMBER_WORDS * count);
  writeNumberList(words_.get() + w, count, count, [&](word_t* slot, std::uint32_t i) { writeFloat(slot, values[i]); });
  pushEntry(RUNTIME_VARIABLE_TYPE_LIST, w);
}

void ValueStack::pushNumberList(const std::vector<double>& values, bool keepCapacity) {
  const std::size_t n = values.size();
  // With keepCapacity the vector's spare room becomes spare list slots: 3 values in a vector with
  // capacity 8 make a list of length 3 with 5 slots to grow into.
  const std::size_t cap = keepCapacity ? values.capacity() : n;
  checkListCount(n, cap);
  const std::uint32_t w = claimWords(list_val::HEADER_WORDS + NUMBER_WORDS * static_cast<std::uint32_t>(cap));
  writeNumberList(words_.get() + w, static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(cap),
                  [&](word_t* slot, std::uint32_t i) { writeFloat(slot, values[i]); });
  pushEntry(RUNTIME_VARIABLE_TYPE_LIST, w);
}

void ValueStack::pushNumberList(const math::VectorNd& values) {
  checkListCount(values.size(), values.size());
  const auto n = static_cast<std::uint32_t>(values.size());
  const std::uint32_t w = claimWords(list_val::HEADER_WORDS + NUMBER_WORDS * n);
  writeNumberList(words_.get() + w, n, n, [&](word_t* slot, std::uint32_t i) { writeFloat(slot, values[i]); });
  pushEntry(RUNTIME_VARIABLE_TYPE_LIST, w);
}

void ValueStack::pushNumberList(double x, double y, double z) {
  const double values[3] = {x, y, z};
  pushNumberList(values, 3);
}

void ValueStack::pushIntList(const std::vector<std::int32_t>& values, bool keepCapacity) {
  const std::size_t n = values.size();
  const std::size_t cap = keepCapacity ? values.capacity() : n;
  checkListCount(n, cap);
  const std::uint32_t w = claimWords(list_val::HEADER_WORDS + NUMBER_WORDS * static_cast<std::uint32_t>(cap));
  writeNumberList(words_.get() + w, static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(cap),
                  [&](word_t* slot, std::uint32_t i) { writeInt(slot, values[i]); });
  pushEntry(RUNTIME_VARIABLE_TYPE_LIST, w);
}

void ValueStack::pushIntList(const std::array<std::int32_t, 6>& values, std::uint32_t count) {
  // The count is limited to the array's six values, so a count of 9 makes a list of 6.
  const std::uint32_t n = std::min<std::uint32_t>(count, 6);
  const std::uint32_t w = claimWords(list_val::HEADER_WORDS + NUMBER_WORDS * n);
  writeNumberList(words_.get() + w, n, n, [&](word_t* slot, std::uint32_t i) { writeInt(slot, values[i]); });
  pushEntry(RUNTIME_VARIABLE_TYPE_LIST, w);
}

void ValueStack::pushTransformAsList(const std::array<double, 12>& values) {
  for (double v : values) pushFloat(v);
  checkMakeListSize(12);
  // The first of the twelve pushed numbers serves as the sample. Length and capacity are equal, so
  // the list has no spare slots.
  makeList(12, 12, at(size() - 12));
}

// --- composite values ----------------------------------------------------------

void ValueStack::checkMakeListSize(std::uint32_t n) const {
  if (size() < n) {
    throw rex::unknownRuntimeErrorException("ValueStack::makeList(): SizeError: length = " + std::to_string(n) +
                                            " but stack size is only " + std::to_string(size()));
  }
}

// Returns the common element code of the top n entries, or raises at the first one that does not
// fit. makeList relies on this to move the elements as one block of equal slots.
std::uint32_t ValueStack::checkListElementTypes(std::uint32_t n, const_ref_val sample) const {
  if (n == 0) return getValueType(sample);
  const std::uint32_t f = size() - n;
  const const_ref_val first = at(f);
  // The sample and the first element are compared by exact code, so an Int sample with a Float
  // first element raises. Later numbers may mix, as in [1, 2.5].
  if (getValueType(first) != getValueType(sample)) {
    throw rex::makeListMultipleTypeErrorException(getTypeName(sample), 0, getTypeName(first));
  }
  std::uint32_t t = types_[f];
  // Inner lists are not compared here; makeMatrix checks their lengths when it pops them.
  if (t == RUNTIME_VARIABLE_TYPE_LIST) return t;
  if (t == RUNTIME_VARIABLE_TYPE_INT || t == RUNTIME_VARIABLE_TYPE_FLOAT) t = RUNTIME_VARIABLE_TYPE_NUM;
  if (!isListElementType(t)) throw rex::makeListTypeErrorException(getTypeName(first));
  std::uint32_t k = 1;
  // Numbers, whatever code they were pushed under (Num, Int, Float), are of
  // one kind and one size, so each of them passes the checks below.
  if (t == RUNTIME_VARIABLE_TYPE_NUM) {
    while (k < n && isNumberType(types_[f + k])) ++k;
  }
  for (; k < n; ++k) {
    const const_ref_val element = at(f + k);
    const std::uint32_t g = types_[f + k];
    if (t == RUNTIME_VARIABLE_TYPE_STRUCT && g == RUNTIME_VARIABLE_TYPE_STRUCT) {
      // Sizes are compared before isCompatible, so structs of different size raise the message
      // about list layout and not one from the struct shape check.
      if (struct_val::of(first).storageSize() != struct_val::of(element).storageSize()) {
        throw rex::makeListTypeErrorException("Structs within a list shall have the same layout");
      }
      if (!isCompatible(first, element)) {
        throw rex::makeListMultipleTypeErrorException(getTypeName(t), static_cast<std::int32_t>(k), getTypeName(element));
      }
      continue;
    }
    // Entries with different codes may still share a list, provided isCompatible accepts the pair.
    if (g != t && !isCompatible(first, element)) {
      throw rex::makeListMultipleTypeErrorException(getTypeName(t), static_cast<std::int32_t>(k), getTypeName(element));
    }
    // Equal codes of different sizes would not fit the slots.
    if (g == t && getStorageSize(first) != getStorageSize(element)) {
      throw rex::makeListMultipleTypeErrorException(getTypeName(t), static_cast<std::int32_t>(k), getTypeName(element));
    }
  }
  return t;
}

// Folds the top n entries into one list with room for capacity elements. The sample gives the slot
// size and element type, which is all there is to go by when n is 0.
void ValueStack::makeList(std::uint32_t n, std::uint32_t capacity, const_ref_val sample) {
  const std::uint32_t s = getStorageSize(sample);
  const std::uint32_t p = wordsForBytes(s);
  checkMakeListSize(n);
  std::uint32_t extra = 0;
  if (n < capacity) {
    const std::uint64_t wanted = static_cast<std::uint64_t>(capacity - n) * p;
    const std::uint32_t free = dataCapacity_ - dataSize_;
    // Spare slots must fit in the storage already reserved; this does not ask for growth. For 2
    // numbers of 3 words and a capacity of 5, extra is 3 x 3 = 9 and 12 words must be free.
    if (wanted + 3u > free) {
      throw rex::unknownRuntimeErrorException("ValueStack::makeList(): CapacityError: capacity = " +
                                              std::to_string(static_cast<std::uint64_t>(capacity) * p) +
                                              " but stack capacity is only " + std::to_string(free));
    }
    extra = static_cast<std::uint32_t>(wanted);
  }
  const std::uint32_t t = checkListElementTypes(n, sample);
  if (t == RUNTIME_VARIABLE_TYPE_LIST) {
    if (n != capacity) throw rex::unknownRuntimeErrorException("Preset list capacity is not yet supported for matrices");
    // No rows: an empty list of lists (a matrix of no rows would take an
    // unrelated entry as its first row).
    if (n > 0) {
      makeMatrix(n);
      return;
    }
  }
  // The header is made first, so its refusals (length above capacity, too
  // many elements) come before the stack changes.
  word_t header[list_val::HEADER_WORDS];
  list_val(header).initHeaderLike(sample, n, capacity);

  if (n > 0) {
    const std::uint32_t f = size() - n;
    const std::uint32_t w = static_cast<std::uint32_t>(dataIdx_[f]);
    // The header and spare slots are claimed together at the end of the data. This may move the
    // array, so the sample is not read again on this path.
    claimWords(extra + list_val::HEADER_WORDS);
    // The n element entries are dropped from the index only; their words stay in use and pass to
    // the single list entry recorded below.
    entries_ = f;
    // Elements shift up by the header size to free the front. Source and destination overlap,
    // which needs memmove. The spare slots end up behind the last element.
    std::memmove(words_.get() + w + list_val::HEADER_WORDS, words_.get() + w,
                 static_cast<std::size_t>(n) * p * sizeof(word_t));
    std::memcpy(words_.get() + w, header, sizeof header);
    pushEntry(RUNTIME_VARIABLE_TYPE_LIST, w);
    return;
  }
  // An empty list; with a capacity its slot 0 holds the sample as template.
  // The sample may lie in words the growth zeroes, so it is copied first.
  std::vector<word_t> templateWords;
  if (capacity > 0) templateWords.assign(sample.data, sample.data + p);
  const std::uint32_t w = claimWords(extra + list_val::HEADER_WORDS);
  std::memcpy(words_.get() + w, header, sizeof header);
  if (capacity > 0 && s > 0) std::memcpy(words_.get() + w + list_val::HEADER_WORDS, templateWords.data(), s);
  pushEntry(RUNTIME_VARIABLE_TYPE_LIST, w);
}

void ValueStack::makeMatrix(std::uint32_t rows) {
  // The row on top is the last row of the matrix, and its length sets the column count the others
  // must match.
  std::vector<double> row = popFloatVector();
  const auto columns = static_cast<std::uint32_t>(row.size());
  if (columns == 0) {
    // Rows that are all empty ([[]], [[], []]) make the empty matrix, the
    // value a matrix of no elements has everywhere else; a row with
    // elements among them is a dimension error as in any other matrix.
    for (std::uint32_t i = 1; i < rows; ++i) {
      if (!popFloatVector().empty()) throw rex::matrixAssignmentInvalidDimException();
    }
    pushMatrix(math::MatrixMN());
    return;
  }
  math::MatrixMN matrix(rows, columns);
  for (std::uint32_t i = 0; i < rows; ++i) {
    if (i > 0) row = popFloatVector();
    if (row.size() != columns) throw rex::matrixAssignmentInvalidDimException();
    // Rows come off in reverse: with 3 rows, the first popped goes to row 2 and the last to row 0.
    for (std::uint32_t c = 0; c < columns; ++c) matrix(rows - 1 - i, c) = row[c];
  }
  pushMatrix(matrix);
}

void ValueStack::makePose() {
  if (size() < 6) {
    throw rex::unknownRuntimeErrorException(std::string("ValueStack::makePose(): SizeError: needs 6 elements") +
                                            " but stack size is only " + std::to_string(size()));
  }
  // The start of the lowest of the six entries is read before the pops remove it from the index;
  // the pose is written to that same place.
  const std::uint32_t w = static_cast<std::uint32_t>(dataIdx_[size() - 6]);
  PoseValues pose;
  // The top entry is the last element, so the pose is filled from index 5 down to 0.
  for (int i = 5; i >= 0; --i) pose[static_cast<unsigned>(i)] = popFloat();
  resizeData(w + POSE_WORDS);
  writePose(words_.get() + w, pose);
  pushEntry(RUNTIME_VARIABLE_TYPE_POSE, w);
}

// Closes the struct opened by pushStruct: fills in size, member offsets and member types, then
// merges the member entries into the header's entry. The member words are not moved, as they
// already follow the descriptors.
void ValueStack::finalizeStruct() {
  std::uint64_t memberBytes = 0;
  std::uint32_t header = 0;
  bool found = false;
  for (std::uint32_t i = size(); i-- > 0;) {
    const std::uint32_t code = types_[i];
    // The search runs down from the top to the nearest struct whose size is still 0. A finished
    // inner struct has a size and counts as a member, so nested structs must be finalized from the
    // inside out.
    if (code == RUNTIME_VARIABLE_TYPE_STRUCT && struct_val(words_.get() + dataIdx_[i]).storageSize() == 0) {
      header = i;
      found = true;
      break;
    }
    if (!isRelocatable(code)) {
      throw rex::unknownRuntimeErrorException("Structs shall not have non re-locatable members");
    }
    memberBytes += static_cast<std::uint64_t>(getStorageWords(at(i))) * 4u;
  }
  if (!found) throw rex::unknownRuntimeErrorException("Initialization of struct failed.");

  // Every entry above the header is a member: a header at position 4 on a stack of 7 entries has
  // 2.
  const std::uint32_t m = size() - 1 - header;
  const std::uint32_t base = static_cast<std::uint32_t>(dataIdx_[header]);
  struct_val s(words_.get() + base);
  if (s.memberCount() != m) {
    throw rex::unknownRuntimeErrorException("Struct initializer got " + std::to_string(m) + " members but expected " +
                                            std::to_string(s.memberCount()));
  }
  // Two numbers of 12 bytes each give 24 member bytes, plus (3 x 2 + 3) x 4 = 36 for header and
  // descriptors, so 60 in all.
  s.setStorageSize(static_cast<std::uint32_t>(memberBytes + (3ull * m + 3u) * 4u));
  for (std::uint32_t k = 0; k < m; ++k) {
    // Offsets are counted in words from the struct's own start, so they stay valid when the struct
    // is copied or moved.
    s.setMemberOffset(k, static_cast<std::uint32_t>(dataIdx_[header + 1 + k]) - base);
  }
  // Types are taken from the index while the entries are removed, last member first, until the
  // struct's own entry is on top.
  for (std::uint32_t k = m; k-- > 0;) {
    s.getMember(k).setType(types_[entries_ - 1]);
    --entries_;
  }
  if (s.hasUnnamedMember()) {
    throw rex::unknownRuntimeErrorException("Anonymous structs are deprecated.Use structs with all the members named!");
  }
}

// Replaces the name index of each member by its position, so member 0 gets 0 and member 1 gets 1.
void numberStructMembers(ref_val value) {
  if (value.kind != ValueKind::Struct) throw runtime_exception::unknownRuntimeErrorException("Type not struct");
  struct_val s = struct_val::of(value);
  for (std::uint32_t i = 0; i < s.memberCount(); ++i) s.getMember(i).setNameIndex(static_cast<std::int32_t>(i));
}

// --- pops --------------------------------------------------------------------


void ValueStack::popSizeError(const std::string& call) const {
  throw rex::unknownRuntimeErrorException("ValueStack::pop(" + call + "): SizeError: Stack " + sizeEnding(size()));
}

void ValueStack::pop(std::uint32_t count) {
  if (count > size()) popSizeError(std::to_string(count));
  // Without this return, a count of 0 would read the first word of an entry past the top.
  if (count == 0) return;
  const std::uint32_t first = size() - count;
  dataSize_ = static_cast<std::uint32_t>(dataIdx_[first]);
  entries_ = first;
}

// Removes count entries from beneath the top keep entries, which slide down into the gap.
void ValueStack::pop(std::uint32_t count, std::uint32_t keep) {
  if (static_cast<std::uint64_t>(count) + keep > size()) {
    popSizeError(std::to_string(count) + ", " + std::to_string(keep));
  }
  // With nothing to keep, k would point past the last entry, so the plain pop handles this case.
  if (keep == 0) {
    pop(count);
    return;
  }
  if (count == 0) return;
  const std::uint32_t k = size() - keep;
  const std::uint32_t r = k - count;
  // With 5 entries of 3 words, count 2 and keep 1, k is 4 and r is 2. Words from 12 on move to 6,
  // the kept entry now starts at 6, and 9 words remain in use.
  const std::uint32_t from = static_cast<std::uint32_t>(dataIdx_[k]);
  const std::uint32_t to = static_cast<std::uint32_t>(dataIdx_[r]);
  const std::uint32_t distance = from - to;
  std::memmove(words_.get() + to, words_.get() + from, static_cast<std::size_t>(dataSize_ - from) * sizeof(word_t));
  // The first words are corrected at their old positions, before the index entries themselves are
  // moved down.
  for (std::uint32_t i = k; i < size(); ++i) dataIdx_[i] -= static_cast<std::int32_t>(distance);
  std::memmove(types_.get() + r, types_.get() + k, keep);
  std::memmove(dataIdx_.get() + r, dataIdx_.get() + k, static_cast<std::size_t>(keep) * sizeof(std::int32_t));
  entries_ -= count;
  dataSize_ -= distance;
}

void ValueStack::swapTop() {
  if (size() < 2) throw rex::indexOutOfRangeException();
  const std::uint32_t a = size() - 2;
  const std::uint32_t b = size() - 1;
  const std::uint32_t aStart = static_cast<std::uint32_t>(dataIdx_[a]);
  const std::uint32_t bStart = static_cast<std::uint32_t>(dataIdx_[b]);
  // The rotation exchanges two neighbouring blocks of different length without a second buffer.
  // The upper value then starts where the lower one did, so dataIdx_[a] stays as it is.
  std::rotate(words_.get() + aStart, words_.get() + bStart, words_.get() + dataSize_);
  // The other value follows directly: with starts 10 and 13 and 14 words in use, the upper value
  // has 1 word, so the new start is 10 + 1 = 11.
  dataIdx_[b] = static_cast<std::int32_t>(aStart + (dataSize_ - bStart));
  std::swap(types_[a], types_[b]);
}

}  // namespace runtime
