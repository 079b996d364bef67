/*
 * Checks lists and matrices as they lie in plain words of memory: a header, then slots of equal
 * width that the list_val and matrix_val views read and write in place. The header tests use bare
 * word arrays, so they can compare single words, while the others build values with a ValueBuilder
 * and look at the printed form. Length and capacity are separate throughout: access stops at the
 * length, growth at the capacity. The refusals are compared as exact texts, including the index or
 * type they name.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/runtime/vm/ListValue.h"
#include "vkcontrol/runtime/vm/ValuePrinting.h"
#include "vkcontrol/runtime/vm/tests/ValueBuilder.h"

namespace {

using namespace runtime;
using vmtest::scriptError;
using vmtest::ValueBuilder;
namespace rex = runtime_exception;

TEST(ListHeader, CreationCheckAndLayout) {
  // Three header words and five elements of three words each, the width of a number.
  word_t w[3 + 5 * 3];
  list_val l(w);
  EXPECT_EQ(scriptError<rex::unknownRuntimeErrorException>([&] { l.initHeader(RUNTIME_VARIABLE_TYPE_INT, 5, 4); }),
            "unknown_runtime_error:Invalid List creation\\: length [5] must be less than the capacity [4]:");
  // A full list, with length equal to capacity, is accepted. Int and Float are not told apart in
  // the header: the Float code is recorded as the common number code.
  l.initHeader(RUNTIME_VARIABLE_TYPE_FLOAT, 4, 4);
  EXPECT_EQ(l.elementType(), RUNTIME_VARIABLE_TYPE_NUM);
  EXPECT_EQ(l.length(), 4u);
  EXPECT_EQ(l.capacity(), 4u);
  EXPECT_EQ(l.headerWords(), 3u);
  EXPECT_EQ(l.wordsPerElement(), 3u);
  // Length and capacity share one word, the length in the low 16 bits and the capacity in the high
  // ones. That is why neither may exceed 65535.
  EXPECT_EQ(w[1], 4u | (4u << 16));
  EXPECT_EQ(w[2], 3u | (3u << 16));
  // (3 + 4 * 3) words of 4 bytes are 60 bytes; the size follows from the capacity.
  EXPECT_EQ(l.storageBytes(), (3u + 4u * 3u) * 4u);

  l.initHeader(RUNTIME_VARIABLE_TYPE_NONE, 0, 2);
  EXPECT_EQ(l.wordsPerElement(), 1u);
  l.initHeader(RUNTIME_VARIABLE_TYPE_VAR_STRING, 0, 0);
  EXPECT_EQ(l.wordsPerElement(), 258u);
}

TEST(ListHeader, MoreThan65535ElementsIsRefusedBeforeAnyWordIsWritten) {
  word_t w[3] = {11, 12, 13};
  list_val l(w);
  // The last pair also has a length above its capacity, but the element limit is checked first.
  // The message names the larger of the two numbers.
  for (auto [length, capacity] : {std::pair{0u, 65536u}, std::pair{65536u, 65536u}, std::pair{70000u, 1u}}) {
    EXPECT_EQ(scriptError<rex::unknownRuntimeErrorException>([&] { l.initHeader(RUNTIME_VARIABLE_TYPE_INT, length, capacity); }),
              "unknown_runtime_error:Invalid List creation\\: at most 65535 elements, not " +
                  std::to_string(std::max(length, capacity)) + ":");
  }
  EXPECT_THROW(l.initHeaderFull(RUNTIME_VARIABLE_TYPE_INT, 65536), rex::unknownRuntimeErrorException);
  matrix_val m(w);
  // 256 * 257 is 65792: each dimension fits in 16 bits, their product does not.
  EXPECT_EQ(scriptError<rex::unknownRuntimeErrorException>([&] { m.init(256, 257); }),
            "unknown_runtime_error:Invalid Matrix creation\\: at most 65535 elements, not 65792:");
  EXPECT_EQ(w[0], 11u);
  EXPECT_EQ(w[1], 12u);
  EXPECT_EQ(w[2], 13u);
  // The array has room for the header alone, so this call must write no element slot.
  l.initHeaderFull(RUNTIME_VARIABLE_TYPE_INT, 65535);  // the largest list
  EXPECT_EQ(l.length(), 65535u);
}

TEST(ListOperations, ElementAccessAppendAndCopies) {
  ValueBuilder b;
  list_val l = list_val::of(b.ints({1, 2}, 3));
  // Capacity 3 leaves a third slot, but index 2 is refused because the length is 2.
  EXPECT_EQ(scriptError<rex::indexOutOfRangeListException>([&] { l.at(2); }), "index_out_of_range_list:2:");
  // A Float may join a list of Ints since both are numbers. This fills the list, so the next
  // append fails for want of room.
  l.append(b.real(2.5));
  EXPECT_EQ(streamForm(ref_val{l.storage(), ValueKind::List}), "[1,2,2.5]");
  EXPECT_EQ(scriptError<rex::resizingListErrorException>([&] { l.append(b.integer(4)); }), "resizing_list_error:");

  list_val n = list_val::of(b.ints({1}, 2));
  EXPECT_EQ(scriptError<rex::typeMismatchException>([&] { n.append(b.text("s")); }),
            "type_mismatch:Num:Variable String:");

  const list_val three = list_val::of(b.ints({7, 8, 9}));
  // assign needs capacity for the whole source: two slots can't take three elements, while three
  // can, and the length then grows from 1 to 3.
  list_val small = list_val::of(b.ints({0}, 2));
  EXPECT_EQ(scriptError<rex::resizingListErrorException>([&] { small.assign(three); }), "resizing_list_error:");
  list_val fits = list_val::of(b.ints({0}, 3));
  fits.assign(three);
  EXPECT_EQ(streamForm(ref_val{fits.storage(), ValueKind::List}), "[7,8,9]");

  // The end index 5 lies beyond the target's four slots, and the message names 4, the first index
  // that doesn't fit.
  list_val target = list_val::of(b.ints({0, 0}, 4));
  EXPECT_EQ(scriptError<rex::indexOutOfRangeListException>([&] { target.copyElements(three, 0, 5); }),
            "index_out_of_range_list:4:");
  // The source has three elements: the copy stops at index 3, having copied
  // the elements before it.
  target.setLength(4);
  EXPECT_EQ(scriptError<rex::indexOutOfRangeListException>([&] { target.copyElements(three, 1, 4); }),
            "index_out_of_range_list:3:");
  EXPECT_EQ(streamForm(ref_val{target.storage(), ValueKind::List}), "[0,8,9,0]");
}

// Numbers are copied word by word: an Int's value and zero word, a Float's
// two words, into the same positions, the slots around them untouched.
TEST(ListOperations, NumberCopiesKeepEveryWordOfEachElement) {
  ValueBuilder b;
  const list_val source = list_val::of(b.list({b.integer(-7), b.real(2.5), b.real(-1.0e300), b.integer(9)}));
  // Compares raw words over from up to, but not including, to. Printed text alone would miss a
  // stale word left behind an Int.
  const auto sameSlots = [](const list_val& a, const list_val& c, std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t i = from; i < to; ++i) {
      for (std::uint32_t k = 0; k < a.wordsPerElement(); ++k) {
        if (a.slotAt(i).data[k] != c.slotAt(i).data[k]) return false;
      }
    }
    return true;
  };
  // The first slot holds a Float before the Int -7 is copied over it, so its second value word has
  // to be replaced as well.
  list_val whole = list_val::of(b.list({b.real(0.125)}, 4));
  whole.assign(source);
  EXPECT_EQ(whole.length(), 4u);
  EXPECT_TRUE(sameSlots(whole, source, 0, 4));
  EXPECT_EQ(streamForm(ref_val{whole.storage(), ValueKind::List}), "[-7,2.5,-1e+300,9]");

  list_val part = list_val::of(b.list({b.real(0.125), b.real(0.125), b.real(0.125), b.real(0.125)}));
  const list_val before = list_val::of(b.list({b.real(0.125)}));
  // Copies indices 1 and 2 to the same positions; the end, 3, is exclusive.
  part.copyElements(source, 1, 3);
  EXPECT_TRUE(sameSlots(part, source, 1, 3));
  EXPECT_TRUE(sameSlots(part, before, 0, 1));
  EXPECT_EQ(streamForm(ref_val{part.storage(), ValueKind::List}), "[0.125,2.5,-1e+300,0.125]");
  // A list copied onto itself stays as it is.
  part.copyElements(part, 0, 4);
  EXPECT_EQ(streamForm(ref_val{part.storage(), ValueKind::List}), "[0.125,2.5,-1e+300,0.125]");
}

TEST(ListOperations, AppendingStructsLaysOutTheNewSlotFirst) {
  ValueBuilder b;
  // Capacity 3 leaves room for both appends, so the second is refused for its member order and not
  // for space. Its message gives the member index, the name offered and the name expected.
  list_val l = list_val::of(b.list({b.structure({{"a", b.integer(1)}, {"b", b.text("x")}})}, 3));
  l.append(b.structure({{"a", b.real(2.5)}, {"b", b.constant("y")}}));
  EXPECT_EQ(streamForm(ref_val{l.storage(), ValueKind::List}), "[struct(a=1, b=\"x\"),struct(a=2.5, b=\"y\")]");
  EXPECT_EQ(scriptError<rex::structNamesOrderMismatchException>(
                [&] { l.append(b.structure({{"b", b.integer(1)}, {"a", b.text("x")}})); }),
            "struct_names_order_mismatch:0:b:a:");
}

TEST(ListOperations, MoveElementsWithOverlapAndRanges) {
  ValueBuilder b;
  list_val l = list_val::of(b.ints({1, 2, 3, 4}, 6));
  // Source and target overlap. Copying upwards one by one would spread the first element and give
  // 1,1,1,1.
  l.moveElements(0, 1, 3);
  EXPECT_EQ(l.toInts(), (std::vector<std::int32_t>{1, 1, 2, 3}));
  l.moveElements(1, 0, 0);
  // The source range must lie within the length: elements 2, 3 and 4 are asked for, and 4 is the
  // first one missing. The target range is held against the capacity instead, so slots 4 to 6 fail
  // at 6.
  EXPECT_EQ(scriptError<rex::indexOutOfRangeListException>([&] { l.moveElements(2, 0, 3); }),
            "index_out_of_range_list:4:");
  EXPECT_EQ(scriptError<rex::indexOutOfRangeListException>([&] { l.moveElements(0, 4, 3); }),
            "index_out_of_range_list:6:");
  l.moveElements(0, 3, 3);  // into unused slots below the capacity
  EXPECT_EQ(readInt(l.slotAt(5).data), 2);
}

TEST(ListConversions, NumbersOnly) {
  ValueBuilder b;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const list_val mixed = list_val::of(b.list({b.integer(3), b.real(-2.7), b.real(1e10), b.real(nan)}));
  EXPECT_EQ(mixed.toDoubles()[0], 3.0);
  // Floats are cut towards zero, -2.7 to -2. A value no Int can hold, such as 1e10 or a NaN,
  // becomes INT32_MIN without an error.
  EXPECT_EQ(mixed.toInts(), (std::vector<std::int32_t>{3, -2, INT32_MIN, INT32_MIN}));
  EXPECT_EQ(mixed.toVectorNd().size(), 4u);

  EXPECT_TRUE(list_val::of(b.emptyList(RUNTIME_VARIABLE_TYPE_NONE, 0)).toDoubles().empty());
  const list_val bools = list_val::of(b.list({b.boolean(true)}));
  // The two conversions refuse the same list with different exceptions.
  EXPECT_EQ(scriptError<rex::typeNotListNumberException>([&] { bools.toDoubles(); }), "type_not_list_number:Bool:");
  EXPECT_EQ(scriptError<rex::typeNotNumberException>([&] { bools.toVectorNd(); }), "type_not_number:Bool:");

  word_t intHeader[3 + 3];
  list_val recordedInt(intHeader);
  recordedInt.initHeaderFull(RUNTIME_VARIABLE_TYPE_NUM, 1);
  intHeader[0] = RUNTIME_VARIABLE_TYPE_INT;  // a header that kept the Int code
  writeInt(intHeader + 3, 1);
  EXPECT_EQ(scriptError<rex::typeNotListNumberException>([&] { recordedInt.toVectorNd(); }), "type_not_list_number:Int:");
  EXPECT_EQ(recordedInt.toDoubles(), std::vector<double>{1.0});

  EXPECT_EQ(mixed.dimensionText(), "List[4]");
}

TEST(Matrix, ElementsConversionsAndTexts) {
  ValueBuilder b;
  const matrix_val m = matrix_val::of(b.matrix(2, 3, {1, 2, 3, 4, 5, 6.9}));
  EXPECT_EQ(m.dimensionText(), "Matrix[2, 3]");
  // Two header words and six numbers of three words: 20 words, 80 bytes.
  EXPECT_EQ(m.storageBytes(), (2u + 18u) * 4u);
  // Rows follow one another, so element (1, 0) is number 1 * 3 + 0 = 3, the value 4.
  EXPECT_EQ(readFloat(m.element(1, 0)), 4.0);
  const math::MatrixMN mm = m.toMatrixMN();
  EXPECT_EQ(mm.rows(), 2u);
  EXPECT_EQ(mm(1, 2), 6.9);
  EXPECT_EQ(m.toInts(), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(m.toVectorNd().size(), 6u);
  EXPECT_EQ(matrix_val::of(b.matrix(0, 0)).toMatrixMN().rows(), 0u);

  // The element index is computed in 16 bits, as callers expect.
  const matrix_val wide = matrix_val::of(b.matrix(1, 65535));
  // 1 * 65535 + 1 is 65536, which wraps to 0 in 16 bits, so both expressions give the address of
  // the first number.
  EXPECT_EQ(wide.element(1, 1), wide.numberAt(0));
}

}  // namespace
