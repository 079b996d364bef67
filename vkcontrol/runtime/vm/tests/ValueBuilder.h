/*
 * Hands out blocks from one fixed vector of words, lets the runtime's own write functions fill
 * them, and returns each block as a pointer paired with its ValueKind. Composite values are built
 * from values made earlier, whose words are copied into the new block, so changing a source
 * afterwards does not alter the list or struct. Constant strings and member names go into tables
 * that belong to the same builder, which must therefore outlive its values. A helper turns a
 * thrown script error into text for comparison.
 */
#pragma once
// Builds script values in test-owned word storage, the way the value stack
// lays them out, so value code can be tested without a stack.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "vkcontrol/runtime/vm/HandleValues.h"
#include "vkcontrol/runtime/vm/ListValue.h"
#include "vkcontrol/runtime/vm/NumberValue.h"
#include "vkcontrol/runtime/vm/StringValue.h"
#include "vkcontrol/runtime/vm/StructValue.h"
#include "vkcontrol/runtime/vm/TextTables.h"

namespace vmtest {

using runtime::const_ref_val;
using runtime::ref_val;
using runtime::word_t;

// Storage that never moves: every value made here stays valid for the
// builder's life. Also a StorageArea, so value pointers can point into it.
class ValueBuilder {
 public:
  // The non-zero fill keeps a word that a writer forgets to set from passing as zero. The default
  // of 1 << 18 is 262144 words, or 1 MiB. The area is attached once, which holds because the
  // vector is not resized later.
  explicit ValueBuilder(std::size_t words = 1u << 18) : words_(words, 0xDEADBEEFu) {
    area_.attach(words_.data(), words_.size());
  }

  runtime::IdentifierList& identifiers() { return identifiers_; }
  runtime::ConstantStringTable& strings() { return strings_; }
  const runtime::StorageArea& area() const { return area_; }

  // Moves a mark forward and gives nothing back, so blocks never overlap. It throws before the
  // mark moves, and the contents are left as the fill pattern for the caller to overwrite.
  word_t* allocate(std::size_t n) {
    if (used_ + n > words_.size()) throw std::length_error("ValueBuilder storage exhausted");
    word_t* p = words_.data() + used_;
    used_ += n;
    return p;
  }

  ref_val none() {
    word_t* w = allocate(1);
    w[0] = 0;
    return {w, runtime::ValueKind::None};
  }
  // Int and Float both take three words, so the two can be mixed in one list.
  ref_val integer(std::int32_t v) {
    word_t* w = allocate(3);
    runtime::writeInt(w, v);
    return {w, runtime::ValueKind::Number};
  }
  ref_val real(double v) {
    word_t* w = allocate(3);
    runtime::writeFloat(w, v);
    return {w, runtime::ValueKind::Number};
  }
  ref_val boolean(bool v) {
    word_t* w = allocate(1);
    runtime::writeBool(w, v);
    return {w, runtime::ValueKind::Bool};
  }
  ref_val text(const std::string& t) {
    word_t* w = allocate(runtime::string_val::WORDS);
    runtime::string_val(w).assign(t);
    return {w, runtime::ValueKind::String};
  }
  // A constant string whose text is appended to this builder's table.
  ref_val constant(const std::string& t) {
    // The value records an index and the table's address, not the text, so it reads through
    // strings_ for as long as it is used.
    word_t* w = allocate(runtime::string_val::WORDS);
    runtime::string_val(w).assignConstant(strings_.append(t), &strings_);
    return {w, runtime::ValueKind::String};
  }
  ref_val pose(runtime::PoseValues p) {
    word_t* w = allocate(runtime::POSE_WORDS);
    runtime::writePose(w, p);
    return {w, runtime::ValueKind::Pose};
  }
  // The code is written unchecked, which lets tests build references with a code that is no
  // reference type, such as 9 or 21.
  ref_val reference(std::uint32_t code, std::uint32_t index) {
    word_t* w = allocate(2);
    runtime::writeReference(w, code, index);
    return {w, runtime::ValueKind::Reference};
  }
  // Writes raw words for the handle kinds without registering anything in a handle table. Two
  // words are reserved even for kinds that use one, such as Thread.
  ref_val word(runtime::ValueKind kind, std::uint32_t w0, std::uint32_t w1 = 0) {
    word_t* w = allocate(2);
    w[0] = w0;
    w[1] = w1;
    return {w, kind};
  }

  // A list of the given elements (all of one type) with capacity `capacity`
  // (at least the element count); slots beyond the length copy element 0.
  ref_val list(std::initializer_list<const_ref_val> elements, std::uint32_t capacity = 0) {
    return list(std::vector<const_ref_val>(elements), capacity);
  }
  ref_val list(const std::vector<const_ref_val>& elements, std::uint32_t capacity = 0) {
    // A capacity below the element count, including the default 0, is raised to the count.
    if (capacity < elements.size()) capacity = static_cast<std::uint32_t>(elements.size());
    // Without an element there is nothing to take a type from, so the list is untyped.
    if (elements.empty()) return emptyList(runtime::RUNTIME_VARIABLE_TYPE_NONE, capacity);
    // The first element sets the slot width for the whole list, so a wider element later on would
    // run into the next slot. Two numbers with capacity 5 take 3 + 5 * 3 = 18 words.
    const std::uint32_t wpe = runtime::getStorageWords(elements[0]);
    word_t* w = allocate(runtime::list_val::HEADER_WORDS + capacity * wpe);
    runtime::list_val l(w);
    l.initHeaderLike(elements[0], static_cast<std::uint32_t>(elements.size()), capacity);
    for (std::uint32_t i = 0; i < capacity; ++i) {
      const const_ref_val source = elements[i < elements.size() ? i : 0];
      std::copy(source.data, source.data + runtime::getStorageWords(source),
                w + runtime::list_val::HEADER_WORDS + i * wpe);
    }
    return {w, runtime::ValueKind::List};
  }
  ref_val emptyList(std::uint32_t elementType, std::uint32_t capacity) {
    const std::uint32_t wpe = runtime::getTypeStorageWords(elementType);
    word_t* w = allocate(runtime::list_val::HEADER_WORDS + capacity * wpe);
    runtime::list_val(w).initHeader(elementType, 0, capacity);
    // Slots are cleared because the storage starts with a non-zero fill, and some code looks at
    // slot 0 even when the length is 0.
    for (std::uint32_t i = 0; i < capacity * wpe; ++i) w[runtime::list_val::HEADER_WORDS + i] = 0;
    return {w, runtime::ValueKind::List};
  }
  ref_val numbers(std::initializer_list<double> values, std::uint32_t capacity = 0) {
    std::vector<const_ref_val> elements;
    // Each number first gets its own block and is then copied into the list, so a list uses more
    // storage than its own size.
    for (double v : values) elements.push_back(real(v));
    return list(elements, capacity);
  }
  ref_val ints(std::initializer_list<std::int32_t> values, std::uint32_t capacity = 0) {
    std::vector<const_ref_val> elements;
    for (std::int32_t v : values) elements.push_back(integer(v));
    return list(elements, capacity);
  }

  // rows x columns Floats, row by row.
  ref_val matrix(std::uint32_t rows, std::uint32_t columns, std::vector<double> values = {}) {
    word_t* w = allocate(runtime::matrix_val::HEADER_WORDS + 3u * rows * columns);
    runtime::matrix_val m(w);
    m.init(rows, columns);
    // Missing values become 0.0 and surplus ones are ignored. Numbers are written in the order
    // given, so k runs along a row first.
    for (std::uint32_t k = 0; k < rows * columns; ++k) runtime::writeFloat(m.numberAt(k), k < values.size() ? values[k] : 0.0);
    return {w, runtime::ValueKind::Matrix};
  }

  // A finalised struct with named members in order; a null name leaves the
  // member unnamed.
  ref_val structure(std::initializer_list<std::pair<const char*, const_ref_val>> members) {
    // Layout is the header, then one descriptor per member, then the member values back to back.
    // The total is summed up first because a block cannot grow once allocated. One Int member
    // takes 3 + 3 + 3 words, 36 bytes.
    std::uint32_t n = static_cast<std::uint32_t>(members.size());
    std::uint32_t words = runtime::struct_val::HEADER_WORDS + runtime::struct_val::DESCRIPTOR_WORDS * n;
    for (const auto& m : members) words += runtime::getStorageWords(m.second);
    word_t* w = allocate(words);
    runtime::struct_val s(w);
    s.init(n, &identifiers_);
    // Counted in words from the start of the struct, so the first value begins right after the
    // last descriptor.
    std::uint32_t offset = runtime::struct_val::HEADER_WORDS + runtime::struct_val::DESCRIPTOR_WORDS * n;
    std::uint32_t i = 0;
    for (const auto& m : members) {
      runtime::struct_member d = s.getMember(i);
      // Names are interned, so equal names share an index, and -1 marks a member without a name.
      d.setNameIndex(m.first == nullptr ? -1 : identifiers_.intern(m.first));
      d.setOffset(offset);
      d.setType(runtime::getValueType(m.second));
      const std::uint32_t memberWords = runtime::getStorageWords(m.second);
      std::copy(m.second.data, m.second.data + memberWords, w + offset);
      offset += memberWords;
      ++i;
    }
    // The struct records its size in bytes, unlike the offsets, hence the factor of 4.
    s.setStorageSize(words * 4u);
    return {w, runtime::ValueKind::Struct};
  }

 private:
  std::vector<word_t> words_;
  std::size_t used_ = 0;
  runtime::IdentifierList identifiers_;
  runtime::ConstantStringTable strings_;
  runtime::StorageArea area_;
};

// The what() text and the payload of the script error that f throws.
template <class E, class F>
std::string scriptError(F f) {
  // An exception of the expected type gives its payload. Another std::exception, or none at all,
  // gives a bracketed text, so the comparison in the test fails and shows what happened instead.
  try {
    f();
  } catch (const E& e) {
    return e.getPayload();
  } catch (const std::exception& e) {
    return std::string("<other exception: ") + e.what() + ">";
  }
  return "<no exception>";
}

}  // namespace vmtest
