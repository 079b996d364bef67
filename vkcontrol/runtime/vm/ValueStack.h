#pragma once
// The run-time storage of script values.
//
// Values lie back to back in one array of 32-bit words; one entry per value
// records its storage type code and the index of its first word. A value is
// one entry whatever its size. Lists, matrices, poses and structs are built in
// place over the values pushed before them.
//
// The same class serves the thread stacks ("Thread STACK", "Thread LOCALS"),
// the program heap ("Program HEAP"), the shared variables ("SharedVariables")
// and the worker pool's spare stack ("PARAM STACK").
//
// Storage is reserved once (at construction, or at the first push of a stack
// whose reservation was deferred). A ref_val into the words is valid only
// until the next call that may grow them (a push, resizeData, growData,
// makeList...): take it again after such a call. Value pointers into a stack
// stay valid across growth, because they name the stack's StorageArea by
// handle and the area is re-attached whenever the words move.
//
// A stack has no lock; its owner uses it from one thread at a time.

#include <array>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "math/MatrixMN.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "math/Vector3d.h"
#include "math/Vector6d.h"
#include "math/VectorNd.h"
#include "vkcontrol/runtime/vm/HandleValues.h"
#include "vkcontrol/runtime/vm/NumberValue.h"
#include "vkcontrol/runtime/vm/StackArray.h"
#include "vkcontrol/runtime/vm/Value.h"

namespace runtime {

class ConstantStringTable;
class IdentifierList;

class ValueStack {
  // The interpreter's loop over its common instructions works on the words
  // and entries of its stacks directly (Thread::runCommonSteps).
  friend class Thread;

 public:
  // maximum words = ceil(sizeInBytes / 4). Unless deferReservation is set (or
  // the maximum is 0) the storage is reserved at once: maximum words data
  // words and maximum words / 8 entries. `constantStrings` may be null (the
  // shared variables have none); it is not owned.
  ValueStack(std::string name, ConstantStringTable* constantStrings, std::uint32_t sizeInBytes,
             bool deferReservation);
  ~ValueStack();
  ValueStack(const ValueStack&) = delete;
  ValueStack& operator=(const ValueStack&) = delete;

  // --- capacity and inspection ---------------------------------------------
  const std::string& name() const { return name_; }
  // Number of entries.
  std::uint32_t size() const { return entries_; }
  bool empty() const { return entries_ == 0; }
  // Data words in use.
  std::uint32_t dataSize() const { return dataSize_; }
  // Data words reserved.
  std::uint32_t dataCapacity() const { return dataCapacity_; }
  std::uint32_t maximumWords() const { return maxWords_; }
  // Entries the index can take before it grows.
  std::uint32_t indexCapacity() const { return entryCapacity_; }
  ConstantStringTable* constantStrings() const { return strings_; }
  // The storage area value pointers into this stack name.
  const StorageArea& storageArea() const { return area_; }

  // Makes the reservations now (each only if the current one is smaller).
  void reserveStorage();
  // Sets the number of data words in use; new words are zero. A request
  // beyond the reservation raises stackOverflowException(requested,
  // reserved) once the reservation has reached the maximum; before that (a
  // deferred stack's first growth) it logs a warning, reserves and is granted.
  void resizeData(std::uint32_t words);
  // Appends an entry (type code, first data word).
  void pushEntry(std::uint32_t typeCode, std::uint32_t firstWord) {
    if (static_cast<std::uint64_t>(entries_) + 1u >= entryCapacity_) growIndex();
    // Past the maximum the index doubles, as a growable array does.
    if (entries_ == entryCapacity_) reserveEntries(entries_ == 0 ? 1u : 2u * entries_);
    types_[entries_] = static_cast<std::uint8_t>(typeCode);
    dataIdx_[entries_] = static_cast<std::int32_t>(firstWord);
    ++entries_;
  }
  // Doubles the reserved data words. More than 0x40000 bytes reserved raises
  // stackOverflowException(twice the reserved words, "65536").
  void growData();

  // The value of an entry counted from the bottom; position >= size raises
  // indexOutOfRangeException.
  const_ref_val at(std::uint32_t position) const {
    if (position >= size()) throwIndexOutOfRange();
    return constVariantOf(types_[position], words_.get() + dataIdx_[position]);
  }
  ref_val refAt(std::uint32_t position) {
    if (position >= size()) throwIndexOutOfRange();
    return variantOf(types_[position], words_.get() + dataIdx_[position]);
  }
  // The entry depth places below the top (0 = top); the same refusal.
  const_ref_val fromTop(std::uint32_t depth) const {
    if (depth >= size()) throwIndexOutOfRange();
    return at(size() - 1 - depth);
  }
  ref_val refFromTop(std::uint32_t depth) {
    if (depth >= size()) throwIndexOutOfRange();
    return refAt(size() - 1 - depth);
  }
  // Storage type code of an entry's value (getValueType: Int and Float told
  // apart, strings by their index word, references by their code word).
  std::uint32_t typeAt(std::uint32_t position) const;
  std::uint32_t typeFromTop(std::uint32_t depth) const;
  // The code recorded for an entry (pushInt and pushFloat record Num).
  std::uint32_t recordedTypeAt(std::uint32_t position) const;
  std::uint32_t firstWordAt(std::uint32_t position) const;
  const word_t* words() const { return words_.get(); }

  // Writes the stack as text (the thread and program dumps).
  void dump(std::ostream& out) const;

  // --- pushes ----------------------------------------------------------------
  void pushNone();
  void pushBool(bool v);
  // An Int (recorded as Num).
  void pushInt(std::int32_t v) {
    const std::uint32_t w = claimWords(NUMBER_WORDS);
    writeInt(words_.get() + w, v);
    pushEntry(RUNTIME_VARIABLE_TYPE_NUM, w);
  }
  // A Float (recorded as Num).
  void pushFloat(double v) {
    const std::uint32_t w = claimWords(NUMBER_WORDS);
    writeFloat(words_.get() + w, v);
    pushEntry(RUNTIME_VARIABLE_TYPE_NUM, w);
  }
  void pushPose(const PoseValues& pose);
  void pushPose(const math::Vector6d& pose);
  // A variable string (stringLengthTooLongException above 1024 characters).
  void pushString(std::string_view text);
  void pushString(const char* text) { pushString(std::string_view(text == nullptr ? "" : text)); }
  // A constant string: the text is appended to the constant-string table
  // (also when an equal text is there). No table raises
  // unknownRuntimeErrorException.
  void pushConstString(std::string_view text);
  // A copy of a string value (258 words).
  void pushStringValue(const_ref_val stringValue);
  // A copy of any value, recorded under the value's own type code. The source
  // may lie in this stack.
  void pushValue(const_ref_val value) {
    if (value.kind == ValueKind::Number) {
      // Read first: the source may lie in the words the push claims.
      const word_t tag = value.data[0];
      const word_t low = value.data[1];
      const word_t high = value.data[2];
      const std::uint32_t w = claimWords(NUMBER_WORDS);
      word_t* d = words_.get() + w;
      d[0] = tag;
      d[1] = low;
      d[2] = high;
      pushEntry(tag, w);
      return;
    }
    pushAnyValue(value);
  }
  void pushValue(ref_val value) { pushValue(const_ref_val(value)); }
  // A raw copy of byteCount bytes recorded under typeCode.
  void pushBytes(const void* source, std::uint32_t typeCode, std::uint32_t byteCount);
  // A Value Pointer to `target`, which lies in `area` (target outside it:
  // unknownRuntimeErrorException). The one-argument form points into this
  // stack.
  void pushValuePointer(ref_val target, const StorageArea& area);
  void pushValuePointer(ref_val target) { pushValuePointer(target, area_); }
  // An open struct header of memberCount members (size word 0).
  void pushStruct(std::uint32_t memberCount, const IdentifierList* identifiers);
  // A Matrix of Floats, row by row. More than 65535 elements raise before
  // anything changes.
  void pushMatrix(const math::MatrixMN& matrix);
  // A 6 x 6 matrix, row-major.
  void pushMatrix(const std::array<double, 36>& values);
  // Lists of Float numbers. With keepCapacity the list's capacity is the
  // vector's reserved size and every spare slot holds a copy of element 0.
  void pushNumberList(const std::vector<double>& values, bool keepCapacity = false);
  void pushNumberList(const math::VectorNd& values);
  template <std::size_t N>
  void pushNumberList(const math::FixedVector<N>& values) {
    pushNumberList(values.data(), static_cast<std::uint32_t>(N));
  }
  void pushNumberList(double x, double y, double z);
  void pushNumberList(const double* values, std::uint32_t count);
  // Lists of Int numbers.
  void pushIntList(const std::vector<std::int32_t>& values, bool keepCapacity = false);
  void pushIntList(const std::array<std::int32_t, 6>& values, std::uint32_t count);
  // The nine rotation values row by row, then the three translation values,
  // as a List of 12 Floats built by makeList.
  void pushTransformAsList(const std::array<double, 12>& values);

  // --- composite values ----------------------------------------------------------
  // Refuses unless at least n entries are on the stack.
  void checkMakeListSize(std::uint32_t n) const;
  // Replaces the top n entries by one List of the given capacity (lists of
  // lists by a Matrix). `sample` gives the element type and slot size; for
  // n > 0 it is the deepest of the n entries.
  void makeList(std::uint32_t n, std::uint32_t capacity, const_ref_val sample);
  // The element type of the list the top n entries would form; refuses
  // element types a list cannot hold and mixed elements.
  std::uint32_t checkListElementTypes(std::uint32_t n, const_ref_val sample) const;
  // Replaces the top `rows` entries (lists of numbers or one-row matrices) by
  // one Matrix; the top entry is the last row.
  void makeMatrix(std::uint32_t rows);
  // Replaces the top six numbers by one Pose.
  void makePose();
  // Closes the innermost open struct header with the members above it.
  void finalizeStruct();

  // --- pops --------------------------------------------------------------------
  void pop() {
    if (entries_ == 0) throwPopEmpty();
    --entries_;
    dataSize_ = static_cast<std::uint32_t>(dataIdx_[entries_]);
  }
  void pop(std::uint32_t count);
  // Removes count entries that lie beneath the top keep entries; the kept
  // entries move down.
  void pop(std::uint32_t count, std::uint32_t keep);
  // Exchanges the two top entries (their words move with them).
  void swapTop();

  // The words of the two top entries when both are Numbers (left the one
  // beneath, right the top); false, and nothing set, otherwise. The
  // operators compute a pair of Numbers in place through it.
  bool topNumberPair(word_t*& left, const word_t*& right) {
    if (entries_ < 2) return false;
    const std::uint32_t l = types_[entries_ - 2];
    const std::uint32_t r = types_[entries_ - 1];
    constexpr std::uint32_t span = RUNTIME_VARIABLE_TYPE_FLOAT - RUNTIME_VARIABLE_TYPE_NUM;
    if (l - RUNTIME_VARIABLE_TYPE_NUM > span || r - RUNTIME_VARIABLE_TYPE_NUM > span) return false;
    left = words_.get() + dataIdx_[entries_ - 2];
    right = words_.get() + dataIdx_[entries_ - 1];
    return true;
  }

  // Room for `words` more data words and `entries` more entries without
  // growing the reservation or the index (pushEntry grows the index when one
  // more entry would fill it).
  bool fitsWithoutGrowth(std::uint32_t words, std::uint32_t entries) const {
    return words <= dataCapacity_ - dataSize_ && static_cast<std::uint64_t>(entries_) + entries < entryCapacity_;
  }

  // --- typed pops for builtins (each refuses before anything is removed) -------
  double popFloat() {
    // A Number on top (the common argument) is read here; the other forms
    // and the refusals in popFloatOther.
    if (entries_ != 0) {
      const std::uint32_t code = types_[entries_ - 1];
      if (code - RUNTIME_VARIABLE_TYPE_NUM <= RUNTIME_VARIABLE_TYPE_FLOAT - RUNTIME_VARIABLE_TYPE_NUM) {
        const double v = numberAsDouble(words_.get() + dataIdx_[entries_ - 1]);
        --entries_;
        dataSize_ = static_cast<std::uint32_t>(dataIdx_[entries_]);
        return v;
      }
    }
    return popFloatOther();
  }
  // Float truncated toward zero (NaN and out-of-range values give INT32_MIN);
  // the value stays.
  std::int32_t topAsInt() const;
  std::int32_t popInt();
  bool popBool();
  // A string's text; any other value in its printed form.
  std::string popString();
  // The text varmsg shows.
  std::string popDisplayText();
  math::Vector6d popPose();
  math::Vector3d popVector3();
  math::Vector6d popList6();
  // The six numbers into any six-element vector type (indexable by 0..5).
  template <class Six>
  void popList6(Six& out) {
    const math::Vector6d v = popList6();
    for (unsigned i = 0; i < 6; ++i) out[i] = v[i];
  }
  std::vector<double> popFloatVector();
  math::VectorNd popNumberVector();
  std::vector<std::int32_t> popIntVector();
  std::vector<bool> popBoolList();
  std::vector<math::Vector6d> popPoseList();
  math::MatrixMN popMatrix();
  // None gives the default; a List of six numbers the numbers.
  math::Vector6d popOptionalList6(const math::Vector6d& defaultValue);
  // The six numbers as total joint angles.
  math::Q popOptionalList6(const math::Q& defaultValue);
  math::Vector6d popOptionalPose(const math::Vector6d& defaultValue);
  math::Transform3d popOptionalPose(const math::Transform3d& defaultValue);
  // The top List of Bool (of numbers) written into buffer[0 .. length-1] and
  // popped; outBufferCapacity is the room in the buffer.
  void extractListFromTopToBuffer(bool* buffer, std::uint32_t outBufferCapacity);
  void extractListFromTopToBuffer(std::int32_t* buffer, std::uint32_t outBufferCapacity);

  // Names other parts of the controller use.
  std::int32_t peekInt() const { return topAsInt(); }
  std::string popValueText() { return popDisplayText(); }
  std::vector<bool> popBoolVector() { return popBoolList(); }
  math::Vector6d popOptionalVector6(const math::Vector6d& defaultValue) { return popOptionalList6(defaultValue); }

 private:
  void reallocate(std::uint32_t capacity);
  // Claims `count` zeroed words at the data end; returns the first one.
  std::uint32_t claimWords(std::uint32_t count) {
    if (count <= dataCapacity_ - dataSize_) {
      const std::uint32_t w = dataSize_;
      // One block fill (a string is 258 words).
      std::memset(words_.get() + w, 0, static_cast<std::size_t>(count) * sizeof(word_t));
      dataSize_ = w + count;
      return w;
    }
    return claimWordsBeyondReservation(count);
  }
  // The same for a value of `bytes` bytes copied in at once: only the words
  // the copy leaves (a partly filled last word) are zeroed.
  std::uint32_t claimWordsForCopy(std::uint32_t count, std::uint32_t bytes) {
    if (count <= dataCapacity_ - dataSize_) {
      const std::uint32_t w = dataSize_;
      const std::uint32_t filled = bytes / sizeof(word_t) < count ? bytes / sizeof(word_t) : count;
      if (filled < count) {
        std::memset(words_.get() + w + filled, 0, static_cast<std::size_t>(count - filled) * sizeof(word_t));
      }
      dataSize_ = w + count;
      return w;
    }
    return claimWordsBeyondReservation(count);
  }
  std::uint32_t claimWordsBeyondReservation(std::uint32_t count);
  void pushAnyValue(const_ref_val value);
  void growIndex();
  // Makes room for `capacity` entries (never fewer than there are).
  void reserveEntries(std::uint32_t capacity);
  [[noreturn]] static void throwIndexOutOfRange();
  [[noreturn]] static void throwPopEmpty();
  // The reference of a recorded code; codes that make no values raise as
  // createVariant does.
  static ref_val variantOf(std::uint32_t code, word_t* storage) {
    const std::uint8_t kind = code < KIND_OF_CODE.size() ? KIND_OF_CODE[code] : NO_KIND;
    if (kind == NO_KIND) return createVariant(code, storage);
    return ref_val{storage, static_cast<ValueKind>(kind)};
  }
  static const_ref_val constVariantOf(std::uint32_t code, const word_t* storage) {
    const std::uint8_t kind = code < KIND_OF_CODE.size() ? KIND_OF_CODE[code] : NO_KIND;
    if (kind == NO_KIND) return createConstVariant(code, storage);
    return const_ref_val{storage, static_cast<ValueKind>(kind)};
  }
  static constexpr std::uint8_t NO_KIND = 0xFF;
  // The kind of each storage type code (as kindOfType), NO_KIND for the codes
  // that make no values.
  static constexpr std::array<std::uint8_t, 28> KIND_OF_CODE = {
      0, 1, 2, 3, 3, 4, 4, 4, 4, 5, 6, 14, 7, 8, 9, 9, 9, 10, 11, 12, 13,
      NO_KIND, NO_KIND, NO_KIND, NO_KIND, NO_KIND, NO_KIND, 15};

 public:
  // The kind a recorded code stands for (for tests of the table above).
  static bool recordedKind(std::uint32_t code, ValueKind& kind) {
    const std::uint8_t k = code < KIND_OF_CODE.size() ? KIND_OF_CODE[code] : NO_KIND;
    kind = static_cast<ValueKind>(k == NO_KIND ? 0 : k);
    return k != NO_KIND;
  }

 private:
  void checkNotEmpty() const;
  double popFloatOther();
  [[noreturn]] void popSizeError(const std::string& call) const;
  std::uint32_t topRecordedType() const;
  template <unsigned N>
  math::FixedVector<N> popFixedNumbers();
  template <class T>
  std::vector<T> popNumberVectorAs();
  void popListToBuffer(std::int32_t* ints, bool* bools, bool boolForm, std::uint32_t outBufferCapacity);

  std::string name_;
  StackArray<word_t> words_;
  std::uint32_t dataSize_ = 0;
  std::uint32_t dataCapacity_ = 0;
  // The entries: the recorded type code and the first data word of each.
  StackArray<std::uint8_t> types_;
  StackArray<std::int32_t> dataIdx_;
  std::uint32_t entries_ = 0;
  std::uint32_t entryCapacity_ = 0;
  std::uint32_t maxWords_;
  ConstantStringTable* strings_;
  StorageArea area_;
};

// Sets each member descriptor's name index of a struct value to the member's
// position. A value that is not a Struct raises unknownRuntimeErrorException
// ("Type not struct").
void numberStructMembers(ref_val value);

}  // namespace runtime
