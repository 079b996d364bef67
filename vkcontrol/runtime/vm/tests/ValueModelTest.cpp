/*
 * Checks the basics that the value code rests on: the table of type codes, the queries on a
 * value's type, size and content, the handles that stand in for object pointers, and the text
 * tables. Values come mostly from a ValueBuilder, and errors are compared by payload. The handle
 * tests let an object die while words naming it survive, and expect an error when they are read.
 * The table tests fill a table far enough, and from a second thread, to show that indices and
 * texts stay valid while it grows.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/runtime/vm/Definitions.h"
#include "vkcontrol/runtime/vm/HandleTable.h"
#include "vkcontrol/runtime/vm/HandleValues.h"
#include "vkcontrol/runtime/vm/Value.h"
#include "testsupport/TestEnvironment.h"
#include "vkcontrol/runtime/vm/tests/ValueBuilder.h"

namespace {

using namespace runtime;
using vmtest::scriptError;
using vmtest::ValueBuilder;
namespace rex = runtime_exception;

// One type code with its expected name and storage size. For List, Matrix and Struct the size is
// that of the header alone, since a code says nothing about the contents.
struct TypeRow {
  std::uint32_t code;
  const char* name;
  std::uint32_t bytes;  // 0: refused
};

// Written out independently of the table in ValueTypes.cpp.
const TypeRow TYPE_ROWS[] = {
    {0, "None", 1},
    {1, "Function", 4},
    {2, "Builtin Function", 4},
    {3, "Const String", 1032},
    {4, "Variable String", 1032},
    {5, "Stack Ref", 8},
    {6, "Heap Ref", 8},
    {7, "Local Ref", 8},
    {8, "Void Ref", 8},
    {9, "XMLRPC Instance", 8},
    {10, "Link Frame", 4},
    {11, "Thread", 4},
    {12, "Pose", 48},
    {13, "Bool", 4},
    {14, "Num", 12},
    {15, "Int", 12},
    {16, "Float", 12},
    {17, "List", 12},
    {18, "Matrix", 8},
    {19, "Struct", 12},
    {20, "Value Pointer", 12},
    {21, "ROS Subscriber Instance", 0},
    {22, "ROS Publisher Instance", 0},
    {23, "ROS Service Instance", 0},
    {24, "ROS Service Server Instance", 0},
    {25, "ROS Action Instance", 0},
    {26, "ROS Action Server Instance", 0},
    {27, "Ethernet/IP Instance", 8},
};

TEST(TypeTable, NamesSizesAndRefusalsOfEveryCode) {
  // Variants only wrap the pointer, so the same few words can serve all the codes.
  word_t storage[4] = {};
  for (const TypeRow& row : TYPE_ROWS) {
    SCOPED_TRACE(row.code);
    // Codes whose size is refused still have a name, so this check comes before the branch.
    EXPECT_STREQ(getTypeName(row.code), row.name);
    if (row.bytes == 0) {
      // The refusal carries the enumerator's spelling, not the display name, so the expected text
      // is built with getTypeEnumerator.
      EXPECT_EQ(scriptError<rex::inputVariableUnknownException>([&] { getTypeStorageSize(row.code); }),
                std::string("input_variable_unknown:") + getTypeEnumerator(row.code) + ":");
      EXPECT_EQ(scriptError<rex::unknownRuntimeErrorException>([&] { createVariant(row.code, storage); }),
                "unknown_runtime_error:Failed to match type when creating variant:");
      EXPECT_EQ(scriptError<rex::unknownRuntimeErrorException>([&] { createConstVariant(row.code, storage); }),
                "unknown_runtime_error:Failed to match type when creating const variant:");
    } else {
      EXPECT_EQ(getTypeStorageSize(row.code), row.bytes);
      // The variant must refer to the given storage itself and not to a copy.
      EXPECT_EQ(createVariant(row.code, storage).data, storage);
    }
  }
  EXPECT_STREQ(getTypeEnumerator(21), "RUNTIME_VARIABLE_TYPE_ROS_SUB_INSTANCE");
  // 28 is the enumerator that follows the last type and has a spelling of its own, while 29 and
  // 1000 share the text for undefined codes.
  for (std::uint32_t code : {28u, 29u, 1000u}) {
    const std::string expected = code == 28 ? "input_variable_unknown:NUMBER_OF_RUNTIME_VARIABLE_TYPE:"
                                            : "input_variable_unknown:Undefined_RuntimeVariableType:";
    EXPECT_EQ(scriptError<rex::inputVariableUnknownException>([&] { getTypeName(code); }), expected);
    EXPECT_EQ(scriptError<rex::inputVariableUnknownException>([&] { getTypeStorageSize(code); }), expected);
    EXPECT_EQ(scriptError<rex::unknownRuntimeErrorException>([&] { createVariant(code, storage); }),
              "unknown_runtime_error:Failed to match type when creating variant:");
  }
}

TEST(TypeTable, CodesBecomeTheirKinds) {
  // Several codes fold into one kind: 3 and 4 are both String, 5 and 8 both Reference, 14 and 16
  // both Number. What tells them apart has to be read from the value's own words.
  const std::pair<std::uint32_t, ValueKind> rows[] = {
      {0, ValueKind::None},       {1, ValueKind::Function},      {2, ValueKind::BuiltinFunction},
      {3, ValueKind::String},     {4, ValueKind::String},        {5, ValueKind::Reference},
      {8, ValueKind::Reference},  {9, ValueKind::XmlRpcInstance}, {10, ValueKind::LinkFrame},
      {11, ValueKind::Thread},    {12, ValueKind::Pose},         {13, ValueKind::Bool},
      {14, ValueKind::Number},    {16, ValueKind::Number},       {17, ValueKind::List},
      {18, ValueKind::Matrix},    {19, ValueKind::Struct},       {20, ValueKind::ValuePointer},
      {27, ValueKind::EipInstance},
  };
  word_t storage[1] = {};
  for (const auto& [code, kind] : rows) {
    EXPECT_EQ(createVariant(code, storage).kind, kind) << code;
    EXPECT_EQ(createConstVariant(code, storage).kind, kind) << code;
  }
}

TEST(ValueQueries, TypeCodeNameAndSizeOfReferences) {
  ValueBuilder b;
  struct Row {
    const_ref_val value;
    std::uint32_t code;
    const char* name;
    std::uint32_t bytes;
  };
  // A number recorded as Num (a list element) still reports its own tag.
  word_t numAsRecorded[3];
  writeFloat(numAsRecorded, 1.5);
  // Sizes of composite values follow the capacity, not the length: the list of two numbers with
  // capacity 5 takes (3 + 5 * 3) * 4 = 72 bytes. The 2x3 matrix takes (2 + 3 * 6) * 4 = 80, and
  // the struct 12 each for header, descriptor and Int.
  const Row rows[] = {
      {b.none(), 0, "None", 1},
      {b.integer(3), 15, "Int", 12},
      {createConstVariant(RUNTIME_VARIABLE_TYPE_NUM, numAsRecorded), 16, "Float", 12},
      {b.boolean(true), 13, "Bool", 4},
      {b.text("v"), 4, "Variable String", 1032},
      {b.constant("first"), 3, "Const String", 1032},
      {b.reference(6, 2), 6, "Heap Ref", 8},
      {b.reference(8, 0), 8, "Void Ref", 8},
      {b.pose({1, 2, 3, 4, 5, 6}), 12, "Pose", 48},
      {b.numbers({1, 2}, 5), 17, "List", (3 + 5 * 3) * 4},
      {b.matrix(2, 3), 18, "Matrix", (2 + 3 * 6) * 4},
      {b.structure({{"a", b.integer(1)}}), 19, "Struct", 12 + 12 + 12},
      {b.word(ValueKind::EipInstance, 77), 27, "EIP Instance", 8},
      {b.word(ValueKind::LinkFrame, 4), 10, "Link Frame", 4},
      {b.word(ValueKind::Thread, 0), 11, "Thread", 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(getValueType(row.value), row.code);
    EXPECT_STREQ(getTypeName(row.value), row.name);
    EXPECT_EQ(getStorageSize(row.value), row.bytes);
  }
  // Only -1 marks a variable string: index 0 is the table's first entry.
  EXPECT_EQ(string_val::of(rows[5].value).index(), 0);
  // The code word decides the name of a reference, and 9 lies outside the reference codes 5 to 8.
  EXPECT_EQ(scriptError<rex::unknownRuntimeErrorException>([&] { getTypeName(b.reference(9, 0)); }),
            "unknown_runtime_error:ref_val\\:\\:getTypeName() called with invalid type!:");
}

TEST(ValueQueries, ContainsHandle) {
  ValueBuilder b;
  // Must stay alive while the rows are used, since the word written below refers to it by handle.
  fun_def f;
  word_t function[1];
  writeFunction(function, &f);
  const const_ref_val functionValue{function, ValueKind::Function};
  // The answer goes by kind for single values, so words of 0 count as handles too. Lists are
  // judged by an element, which is why a list of ints gives false and a list of functions true.
  const std::pair<const_ref_val, bool> rows[] = {
      {b.none(), false},
      {b.integer(1), false},
      {b.text("x"), false},
      {b.constant("x"), false},
      {b.pose({}), false},
      {b.boolean(false), false},
      {b.matrix(1, 1), false},
      {b.ints({1, 2}), false},
      {b.emptyList(RUNTIME_VARIABLE_TYPE_NONE, 0), false},
      {functionValue, true},
      {b.word(ValueKind::BuiltinFunction, 0), true},
      {b.reference(5, 0), true},
      {b.word(ValueKind::XmlRpcInstance, 0), true},
      {b.word(ValueKind::LinkFrame, 0), true},
      {b.word(ValueKind::Thread, 0), true},
      {b.word(ValueKind::EipInstance, 0), true},
      {b.list({functionValue, functionValue}), true},
      // An empty list answers for its unset slot 0.
      {b.emptyList(RUNTIME_VARIABLE_TYPE_FUN, 2), true},
      // Every struct counts, whatever its members.
      {b.structure({{"a", b.integer(1)}}), true},
      {b.structure({}), true},
  };
  // The rows have no names, so the index is printed to identify a failing one.
  for (std::size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(containsHandle(rows[i].first), rows[i].second) << i;
  // A reference whose code word names a ROS type has no place in the table.
  EXPECT_EQ(scriptError<rex::inputVariableUnknownException>([&] { containsHandle(b.reference(21, 0)); }),
            "input_variable_unknown:RUNTIME_VARIABLE_TYPE_ROS_SUB_INSTANCE:");
}

TEST(ValueQueries, DetachStringsReachesListsAndStructsAtAnyDepth) {
  ValueBuilder b;
  // Mixes a constant with a variable string, which works because both take the same number of
  // words.
  const ref_val inner = b.list({b.constant("deep"), b.text("var")});
  const ref_val value = b.structure({{"s", b.constant("top")}, {"l", inner}, {"n", b.integer(4)}});
  // The struct holds its own copy of the list, so the strings are checked through the struct and
  // not through inner.
  detachStrings(value, &b.strings());
  const struct_val s = struct_val::of(const_ref_val(value));
  EXPECT_EQ(getValueType(s.memberRef(0)), RUNTIME_VARIABLE_TYPE_VAR_STRING);
  EXPECT_EQ(string_val::of(s.memberRef(0)).toStdString(), "top");
  // The list inside the struct is reached through the member, two levels below the value that was
  // passed.
  const list_val l = list_val::of(s.memberRef(1));
  EXPECT_EQ(getValueType(l.at(0)), RUNTIME_VARIABLE_TYPE_VAR_STRING);
  EXPECT_EQ(string_val::of(l.at(0)).toStdString(), "deep");
  // A string that was already variable must come through with its text unchanged.
  EXPECT_EQ(string_val::of(l.at(1)).toStdString(), "var");

  // A table text longer than a string value holds cannot be detached.
  const ref_val tooLong = b.constant(std::string(1025, 'x'));
  // The error quotes just a leading part of the text. The text is found although the table
  // argument is null, because the value carries the address of its own table.
  EXPECT_EQ(scriptError<rex::stringLengthTooLongException>([&] { detachStrings(tooLong, nullptr); }),
            "string_length_too_long:xxxxxxxxxxxxxxxxxxxx:");
}

// Follows one slot through add, remove and reuse, to show that a handle names one registration and
// not merely a position.
TEST(Handles, NullStaleAndReusedSlots) {
  HandleTable<int> table("test handles");
  int a = 1, c = 3;
  const std::uint32_t ha = table.add(&a);
  EXPECT_NE(ha, HandleTableBase::NULL_HANDLE);
  EXPECT_EQ(table.find(ha), &a);
  // The null handle is an ordinary miss at this level and gives a null pointer; errors are raised
  // by the typed readers instead.
  EXPECT_EQ(table.find(HandleTableBase::NULL_HANDLE), nullptr);
  table.remove(ha);
  const std::uint32_t hc = table.add(&c);
  // The slot is reused under a new generation: the old handle stays dead.
  EXPECT_EQ(HandleTableBase::indexOf(hc), HandleTableBase::indexOf(ha));
  // Same index but another handle value: the difference lies in the generation, and it keeps ha
  // from finding the new object.
  EXPECT_NE(hc, ha);
  EXPECT_EQ(table.find(ha), nullptr);
  EXPECT_EQ(table.find(hc), &c);
  // Were the index alone used here, this would remove c, which now occupies the slot. The checks
  // after it make sure that c is still found and counted once.
  table.remove(ha);  // stale: ignored
  EXPECT_EQ(table.find(hc), &c);
  EXPECT_EQ(table.liveCount(), 1u);
}

TEST(Handles, ValuesOutlivingTheirObjectsRaiseInsteadOfReadingFreedMemory) {
  // Declared outside the block so that the words live on after the function and the thread they
  // refer to are destroyed.
  word_t function[1];
  word_t thread[1];
  {
    fun_def f;
    thread_def t("worker", 0, 0);
    writeFunction(function, &f);
    writeThread(thread, &t);
    // While the object lives, the word leads back to that very object, which shows that the later
    // failure comes from its destruction.
    EXPECT_EQ(&readThread(thread), &t);
  }
  // Nothing has touched the word since it was written; the object's end alone makes the handle
  // stale.
  EXPECT_EQ(scriptError<rex::unknownRuntimeErrorException>([&] { readFunction(function); }),
            "unknown_runtime_error:The Function no longer exists:");
  EXPECT_EQ(scriptError<rex::unknownRuntimeErrorException>([&] { readThread(thread); }),
            "unknown_runtime_error:The Thread no longer exists:");
  // A zero word is the null handle and has its own message, distinct from the one for an object
  // that is gone.
  thread[0] = 0;
  EXPECT_EQ(scriptError<rex::unknownRuntimeErrorException>([&] { readThread(thread); }),
            "unknown_runtime_error:The pointer to Thread is NULL!:");

  // The same rule for constant strings: the value outlives the table that holds its text, so
  // reading it must raise an error instead of following a dead address.
  word_t constant[string_val::WORDS];
  {
    ConstantStringTable table;
    string_val(constant).assignConstant(table.append("gone"), &table);
  }
  EXPECT_EQ(scriptError<rex::unknownRuntimeErrorException>([&] { string_val(constant).toStdString(); }),
            "unknown_runtime_error:Constant string table no longer exists:");
}

TEST(TextTables, IndicesBeyondSixteenBitsKeepTheirTextsAtFixedAddresses) {
  ConstantStringTable table;
  const char* first = nullptr;
  // 70000 entries go past 65536, so an index kept in 16 bits would wrap and fail the comparison
  // with i.
  for (int i = 0; i < 70000; ++i) {
    const std::int32_t index = table.append("t" + std::to_string(i));
    ASSERT_EQ(index, i);
    // Keeps the address of the first text before the table grows, to be compared after the
    // remaining appends.
    if (i == 0) first = table.at(0).c_str();
  }
  EXPECT_EQ(table.at(65536), "t65536");
  // Both sides are const char pointers, so this compares addresses: growth must not have moved the
  // text.
  EXPECT_EQ(table.at(0).c_str(), first);
  // intern finds the text that append stored earlier and returns its index instead of adding a new
  // entry.
  EXPECT_EQ(table.intern("t5"), 5);
  // 70000 is the first index past the end. The expected wording is that of the standard library's
  // own range check on a vector.
  EXPECT_EQ(vktest::thrownText<std::out_of_range>([&] { table.at(70000); }),
            "vector::_M_range_check: __n (which is 70000) >= this->size() (which is 70000)");
}

// One thread appends while this one reads, to show that an entry counted by size() can already be
// read in full.
TEST(TextTables, AppendsFromAnotherThreadWhileReadersRead) {
  ConstantStringTable table;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) table.append(std::to_string(i));
    // Set after the last append, so a reader that sees it knows that no more entries will come.
    done = true;
  });
  std::size_t checked = 0;
  // Goes on until the writer has finished and the remaining entries are read as well; stopping at
  // done alone could skip the last ones.
  while (!done || checked < table.size()) {
    // The size is taken once per round, and entries below it are compared with their own index as
    // text. This catches an entry that is counted before its text is complete.
    const std::uint32_t n = table.size();
    for (; checked < n; ++checked) ASSERT_EQ(table.at(static_cast<std::uint32_t>(checked)), std::to_string(checked));
  }
  writer.join();
  EXPECT_EQ(checked, 20000u);
}

// Index 0 is taken by the empty name from the start, so the first name interned gets 1, and
// interning it again gives 1 once more. That leaves two entries, which makes 2 the first index out
// of range.
TEST(TextTables, IdentifierListStartsWithTheEmptyName) {
  IdentifierList list;
  EXPECT_EQ(list.count(), 1u);
  EXPECT_EQ(list.text(0), "");
  EXPECT_EQ(list.intern("a"), 1);
  EXPECT_EQ(list.intern("a"), 1);
  EXPECT_EQ(vktest::thrownText<std::length_error>([&] { list.text(2); }), "Out of range index in identifier list");
}

}  // namespace
