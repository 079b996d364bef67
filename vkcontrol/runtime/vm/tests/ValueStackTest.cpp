// The value stack: reservations and growth, word layouts, pops, and the list,
// matrix, pose and struct builders.

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "utility/Log.h"
#include "vkcontrol/runtime/vm/ListValue.h"
#include "vkcontrol/runtime/vm/StringValue.h"
#include "vkcontrol/runtime/vm/StructValue.h"
#include "vkcontrol/runtime/vm/tests/StackTestSupport.h"

namespace {

using namespace runtime;
using namespace vmtest;

// An entry's words run up to where the next entry begins. The top entry has no next one, so its
// end is the count of words in use.
std::vector<word_t> wordsOf(const ValueStack& s, std::uint32_t position) {
  const std::uint32_t first = s.firstWordAt(position);
  const std::uint32_t end = position + 1 < s.size() ? s.firstWordAt(position + 1) : s.dataSize();
  return std::vector<word_t>(s.words() + first, s.words() + end);
}

double floatAt(const word_t* number) { return readFloat(number); }

TEST(ValueStackTest, ReservationsAndIndexGrowthLog) {
  ConstantStringTable strings;
  // The size is given in bytes and a word has 4: 0x40000 is 262144 bytes, hence 65536 words. With
  // false as the last argument the constructor reserves them at once.
  ValueStack s("Thread STACK", &strings, 0x40000, false);
  EXPECT_EQ(s.dataCapacity(), 65536u);
  EXPECT_EQ(s.maximumWords(), 65536u);
  EXPECT_EQ(s.indexCapacity(), 8192u);
  // A size that is not a multiple of 4 rounds the word count up.
  EXPECT_EQ(ValueStack("x", nullptr, 9, false).maximumWords(), 3u);

  utility::LogCapture capture;
  // Growth comes one entry early: the 8192nd push finds 8191 entries and already grows an index
  // that has room for 8192. The loop stops just short of that push.
  for (int i = 0; i < 8191; ++i) s.pushNone();
  EXPECT_EQ(capture.count("data_idx grown"), 0u);
  s.pushNone();  // finds 8191 entries
  ASSERT_EQ(capture.count("data_idx grown"), 1u);
  const auto entries = capture.entries();
  EXPECT_EQ(entries.back().text, " Thread STACK ValueStack::data_idx grown to 65536 elements");
  EXPECT_EQ(entries.back().level, utility::LOG_WARNING);
  EXPECT_EQ(s.indexCapacity(), 65536u);
  s.pushNone();
  EXPECT_EQ(capture.count("data_idx grown"), 1u);
}

TEST(ValueStackTest, OverflowAtTheMaximumLeavesTheStackUnchanged) {
  ConstantStringTable strings;
  ValueStack s("Thread STACK", &strings, 0x40000, false);
  // The pushes fill the words exactly: 65532 for the strings, 3 for the Int and 1 for the Bool
  // make 65536. They are 256 entries, far below the 8192 of the index, so the next push is refused
  // for its words and not for its index slot.
  for (int i = 0; i < 254; ++i) s.pushString("");  // 254 x 258 = 65532 words
  s.pushInt(1);
  s.pushBool(true);
  ASSERT_EQ(s.dataSize(), 65536u);
  // Even the one word of a None no longer fits. The check has to come before any change, which the
  // two counts compared below confirm.
  EXPECT_EQ(errorOf([&] { s.pushNone(); }), "The stack or heap overflowed. Requested size '65537' > '65536'.");
  EXPECT_EQ(s.size(), 256u);
  EXPECT_EQ(s.dataSize(), 65536u);
  EXPECT_EQ(errorOf([&] { s.resizeData(70000); }), "The stack or heap overflowed. Requested size '70000' > '65536'.");
}

TEST(ValueStackTest, DeferredReservationWarnsOnceAtTheFirstPush) {
  ConstantStringTable strings;
  // With true as the last argument nothing is reserved yet, so the capacity is 0 until a push
  // needs it. The capture starts after the constructor and holds what the pushes log.
  ValueStack s("Thread LOCALS", &strings, 0x40000, true);
  EXPECT_EQ(s.dataCapacity(), 0u);
  utility::LogCapture capture;
  s.pushInt(1);
  s.pushInt(2);
  EXPECT_EQ(capture.count("Secondary program or control command allocating stack space due to thread use."), 1u);
  EXPECT_EQ(s.dataCapacity(), 65536u);
  EXPECT_EQ(s.indexCapacity(), 8192u);

  // reserveStorage makes the same reservation without a warning.
  ValueStack r("Thread STACK", &strings, 0x40000, true);
  r.reserveStorage();
  r.pushNone();
  // The capture still holds the one line from s, so a count of 1 means that r added none.
  EXPECT_EQ(capture.count("Secondary program"), 1u);
  EXPECT_EQ(r.dataCapacity(), 65536u);
}

TEST(ValueStackTest, WordLayoutsAndRecordedCodes) {
  StackFixture f;
  ValueStack& s = f.stack;
  s.pushNone();
  s.pushBool(true);
  s.pushInt(-7);
  s.pushFloat(2.5);
  s.pushPose(PoseValues{1, 2, 3, 4, 5, 6});
  EXPECT_EQ(wordsOf(s, 0), (std::vector<word_t>{0}));
  EXPECT_EQ(wordsOf(s, 1), (std::vector<word_t>{1}));
  // An Int takes three words: tag 15, the value and a zero word. This gives it the length of a
  // Float, whose tag 16 is followed by the two words of a double, so both fit the same slot in a
  // list.
  EXPECT_EQ(wordsOf(s, 2), (std::vector<word_t>{15, static_cast<word_t>(-7), 0}));
  const std::vector<word_t> f25 = wordsOf(s, 3);
  ASSERT_EQ(f25.size(), 3u);
  EXPECT_EQ(f25[0], 16u);
  EXPECT_EQ(floatAt(f25.data()), 2.5);
  // Six doubles of two words each, with no tag word in front.
  EXPECT_EQ(wordsOf(s, 4).size(), 12u);
  // pushInt and pushFloat record Num; typeAt asks the value.
  EXPECT_EQ(s.recordedTypeAt(2), RUNTIME_VARIABLE_TYPE_NUM);
  EXPECT_EQ(s.recordedTypeAt(3), RUNTIME_VARIABLE_TYPE_NUM);
  EXPECT_EQ(s.typeAt(2), RUNTIME_VARIABLE_TYPE_INT);
  EXPECT_EQ(s.typeFromTop(1), RUNTIME_VARIABLE_TYPE_FLOAT);
  // A copy records the value's own code.
  s.pushValue(s.at(2));
  s.pushValue(s.at(3));
  EXPECT_EQ(s.recordedTypeAt(5), RUNTIME_VARIABLE_TYPE_INT);
  EXPECT_EQ(s.recordedTypeAt(6), RUNTIME_VARIABLE_TYPE_FLOAT);
  EXPECT_EQ(s.dataSize(), 1u + 1u + 3u + 3u + 12u + 3u + 3u);
  // Seven entries occupy positions and depths 0 to 6, so 7 is the first value out of range for
  // both calls.
  EXPECT_EQ(errorOf([&] { (void)s.at(7); }), "Index out of range");
  EXPECT_EQ(errorOf([&] { (void)s.typeFromTop(7); }), "Index out of range");
}

TEST(ValueStackTest, CopiesRecordTheirOwnCodeAndSize) {
  // The stack's code-to-kind table agrees with the value model's.
  for (std::uint32_t code = 0; code < 40; ++code) {
    ValueKind model = ValueKind::None;
    ValueKind stack = ValueKind::None;
    // Both functions tell by their result whether a code makes a value. The kinds are compared
    // just for codes that do; for the others it is enough that both refuse.
    const bool makes = kindOfType(code, model);
    EXPECT_EQ(ValueStack::recordedKind(code, stack), makes) << code;
    if (makes) {
      EXPECT_EQ(stack, model) << code;
    }
  }
  StackFixture f;
  ValueStack& s = f.stack;
  struct Case {
    const char* name;
    Literal push;
    std::uint32_t code;
    std::uint32_t words;
  };
  // pushBytes takes its length in bytes, so the 8 passed below covers these two words.
  const word_t heapRef[2] = {RUNTIME_VARIABLE_TYPE_HEAP_REF, 4};
  const word_t eip[2] = {0xABCD, 1};
  const Case cases[] = {
      {"None", None(), RUNTIME_VARIABLE_TYPE_NONE, 1},
      {"Bool", B(true), RUNTIME_VARIABLE_TYPE_BOOL, 1},
      {"Float", F(1.5), RUNTIME_VARIABLE_TYPE_FLOAT, 3},
      {"variable string", Str("v"), RUNTIME_VARIABLE_TYPE_VAR_STRING, 258},
      {"constant string", Const("c"), RUNTIME_VARIABLE_TYPE_CONST_STRING, 258},
      {"pose", Pose({}), RUNTIME_VARIABLE_TYPE_POSE, 12},
      {"list", L({I(1), I(2)}), RUNTIME_VARIABLE_TYPE_LIST, 9},
      {"matrix", M(2, 2, {1, 2, 3, 4}), RUNTIME_VARIABLE_TYPE_MATRIX, 14},
      {"heap reference", [&](ValueStack& t) { t.pushBytes(heapRef, RUNTIME_VARIABLE_TYPE_HEAP_REF, 8); },
       RUNTIME_VARIABLE_TYPE_HEAP_REF, 2},
      {"EIP instance", [&](ValueStack& t) { t.pushBytes(eip, RUNTIME_VARIABLE_TYPE_ETHERNET_IP_INSTANCE, 8); },
       RUNTIME_VARIABLE_TYPE_ETHERNET_IP_INSTANCE, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.push(s);
    // The stack isn't cleared between cases, so positions are counted from the top. The source
    // lies in the same storage the copy is appended to, and it stays right beneath the copy for
    // the comparison of words.
    s.pushValue(s.fromTop(0));
    EXPECT_EQ(s.recordedTypeAt(s.size() - 1), c.code);
    // The copy is the last entry, so its words reach to the end of the data. For the list that is
    // a header of 3 and two slots of 3, 9 in all; for the 2 by 2 matrix a header of 2 and four
    // numbers of 3, 14 in all.
    EXPECT_EQ(s.dataSize() - s.firstWordAt(s.size() - 1), c.words);
    EXPECT_EQ(wordsOf(s, s.size() - 1), wordsOf(s, s.size() - 2));
  }
}

TEST(ValueStackTest, StringsConstantAndVariable) {
  StackFixture f;
  ValueStack& s = f.stack;
  s.pushString("abc");
  s.pushConstString("same");
  s.pushConstString("same");
  EXPECT_EQ(s.recordedTypeAt(0), RUNTIME_VARIABLE_TYPE_VAR_STRING);
  EXPECT_EQ(s.recordedTypeAt(1), RUNTIME_VARIABLE_TYPE_CONST_STRING);
  // A string takes 258 words whatever the length of its text, so these three need 774.
  EXPECT_EQ(s.dataSize(), 3u * string_val::WORDS);
  // Each push appends its text, so equal texts get different indices.
  EXPECT_EQ(f.strings.size(), 2u);
  EXPECT_NE(string_val::of(s.at(1)).index(), string_val::of(s.at(2)).index());
  EXPECT_EQ(string_val::of(s.at(2)).view(), "same");
  // The whole index is kept: past 65535 texts a string still names its own.
  while (f.strings.size() < 70000) f.strings.append("filler");
  s.pushConstString("beyond 16 bits");
  // An index cut to 16 bits would read 70000 - 65536 = 4464 here and name one of the filler texts.
  EXPECT_EQ(string_val::of(s.fromTop(0)).index(), 70000);
  EXPECT_EQ(string_val::of(s.fromTop(0)).view(), "beyond 16 bits");
  // A stack without a table refuses constant strings.
  ValueStack shared("SharedVariables", nullptr, 0x1000, false);
  EXPECT_NE(errorOf([&] { shared.pushConstString("x"); }).find("no constant-string table"), std::string::npos);
  EXPECT_EQ(shared.size(), 0u);
}

TEST(ValueStackTest, PopsByCountAndFromBeneathTheTop) {
  StackFixture f;
  ValueStack& s = f.stack;
  EXPECT_EQ(errorOf([&] { s.pop(); }), "Unknown error: ValueStack::pop(): SizeError: Stack is empty");
  // Popping nothing is allowed on an empty stack, while pop() without arguments asks for one
  // entry.
  s.pop(0);
  struct Case {
    int entries;
    std::uint32_t count;
    std::uint32_t keep;
    const char* text;
  };
  const Case cases[] = {
      {0, 1, 0, "Unknown error: ValueStack::pop(1): SizeError: Stack is empty"},
      {1, 3, 0, "Unknown error: ValueStack::pop(3): SizeError: Stack only has 1 element"},
      {2, 3, 0, "Unknown error: ValueStack::pop(3): SizeError: Stack only has 2 elements"},
      {2, 2, 1, "Unknown error: ValueStack::pop(2, 1): SizeError: Stack only has 2 elements"},
  };
  for (const Case& c : cases) {
    ValueStack t("t", &f.strings, 4096, false);
    for (int i = 0; i < c.entries; ++i) t.pushInt(i);
    EXPECT_EQ(errorOf([&] {
                // The entries to erase lie beneath the keep entries on top, so pop(2, 1) needs
                // three. The two forms are called apart because the error text shows the arguments
                // as they were given.
                if (c.keep == 0) {
                  t.pop(c.count);
                } else {
                  t.pop(c.count, c.keep);
                }
              }),
              c.text);
    EXPECT_EQ(t.size(), static_cast<std::uint32_t>(c.entries));
  }

  // A, B, C with C on top: pop(1, 1) erases B; C's words move down to where
  // B began.
  s.pushInt(1);       // A at 0
  s.pushString("b");  // B at 3
  s.pushFloat(3.5);   // C at 261
  // B's 258 words go, so C moves from 261 to 3 and the data ends at 3 + 3 = 6.
  s.pop(1, 1);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s.firstWordAt(1), 3u);
  EXPECT_EQ(s.dataSize(), 6u);
  EXPECT_EQ(f.describe(), "Float 3.5");
  EXPECT_EQ(f.describe(1), "Int 1");
  // pop(2, 1) on A, B, C erases A and B.
  s.pushBool(true);
  // The entries are now Int 1, Float 3.5 and the Bool. Both numbers go, and the Bool's word moves
  // from 6 to 0.
  s.pop(2, 1);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s.firstWordAt(0), 0u);
  EXPECT_EQ(s.dataSize(), 1u);
  EXPECT_EQ(f.describe(), "Bool True");
}

TEST(ValueStackTest, BuildListOfIntAndFloat) {
  StackFixture f;
  ValueStack& s = f.stack;
  s.pushBool(true);
  // The elements are pushed in order and then replaced by one list entry above the Bool. The 10
  // words checked below are the Bool's 1, a header of 3 and two slots of 3.
  L({I(1), F(2.5)})(s);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s.recordedTypeAt(1), RUNTIME_VARIABLE_TYPE_LIST);
  EXPECT_EQ(s.firstWordAt(1), 1u);  // where the 1 began
  EXPECT_EQ(s.dataSize(), 1u + 3u + 2u * 3u);
  const list_val list = list_val::of(s.fromTop(0));
  EXPECT_EQ(list.elementType(), RUNTIME_VARIABLE_TYPE_NUM);
  EXPECT_EQ(list.length(), 2u);
  EXPECT_EQ(list.capacity(), 2u);
  EXPECT_EQ(f.describe(), "List [1,2.5]");
  // Num as the element type covers both number kinds. Each slot keeps its own tag, so the 1 isn't
  // turned into a Float.
  EXPECT_TRUE(isIntNumber(list.at(0).data));
  EXPECT_TRUE(isFloatNumber(list.at(1).data));
}

TEST(ValueStackTest, BuildListRefusals) {
  struct Case {
    const char* name;
    std::function<void(ValueStack&, IdentifierList&)> push;
    std::uint32_t n;
    const char* text;
  };
  const auto function = [](ValueStack& s, IdentifierList&) {
    const word_t w = 0;
    s.pushBytes(&w, RUNTIME_VARIABLE_TYPE_FUN, 4);
  };
  const auto structOf = [](ValueStack& s, IdentifierList& ids, Literal member) {
    s.pushStruct(1, &ids);
    // The member is named before finalizeStruct, which refuses unnamed members. Both structs take
    // the name from the same identifier list, so in the case below their layouts differ by the
    // member's type alone.
    struct_val::of(s.refFromTop(0)).getMember(0).setNameIndex(ids.intern("a"));
    member(s);
    s.finalizeStruct();
  };
  const Case cases[] = {
      {"number then string", [](ValueStack& s, IdentifierList&) { s.pushInt(1); s.pushConstString("a"); }, 2,
       "Type error: List of type: 'Num' cannot contain element 1 of type 'Const String'"},
      {"function first", function, 1, "Type error: a list cannot contain this data type: Function"},
      {"matrix first", [](ValueStack& s, IdentifierList&) { M(1, 1, {1})(s); }, 1,
       "Type error: a list cannot contain this data type: Matrix"},
      {"bool then pose", [](ValueStack& s, IdentifierList&) { s.pushBool(true); Pose({})(s); }, 2,
       "Type error: List of type: 'Bool' cannot contain element 1 of type 'Pose'"},
      {"structs of two layouts",
       [&](ValueStack& s, IdentifierList& ids) {
         structOf(s, ids, I(1));
         structOf(s, ids, Str("x"));
       },
       2, "Type error: a list cannot contain this data type: Structs within a list shall have the same layout"},
      {"rows of unequal length", [](ValueStack& s, IdentifierList&) { L({I(1), I(2)})(s); L({I(1), I(2), I(3)})(s); },
       2, "Invalid matrix assignment: All rows need to have the same length."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StackFixture f;
    c.push(f.stack, f.identifiers);
    const std::uint32_t size = f.stack.size();
    // The third argument is the lowest of the n entries, the list's first element, whose type the
    // others must match. With 2 entries and n = 2 it is at(0).
    EXPECT_EQ(errorOf([&] { f.stack.makeList(c.n, c.n, f.stack.at(size - c.n)); }), c.text);
  }
  StackFixture f;
  f.stack.pushInt(1);
  EXPECT_EQ(errorOf([&] { f.stack.checkMakeListSize(2); }),
            "Unknown error: ValueStack::makeList(): SizeError: length = 2 but stack size is only 1");
  // Element types are checked before the stack changes.
  f.stack.pushConstString("a");
  // An Int and a string are on the stack now, 3 + 258 = 261 words, and the failed call must leave
  // them all.
  const std::uint32_t dataSize = f.stack.dataSize();
  EXPECT_NE(errorOf([&] { f.stack.makeList(2, 2, f.stack.at(0)); }), "<no exception>");
  EXPECT_EQ(f.stack.size(), 2u);
  EXPECT_EQ(f.stack.dataSize(), dataSize);
}

TEST(ValueStackTest, ListsOfListsBecomeAMatrix) {
  StackFixture f;
  L({L({I(1), I(2)}), L({F(3.5), I(4)})})(f.stack);
  ASSERT_EQ(f.stack.size(), 1u);
  EXPECT_EQ(f.stack.recordedTypeAt(0), RUNTIME_VARIABLE_TYPE_MATRIX);
  const matrix_val m = matrix_val::of(f.stack.at(0));
  EXPECT_EQ(m.dimensionText(), "Matrix[2, 2]");
  EXPECT_EQ(numberAsDouble(m.element(0, 0)), 1.0);  // the first list is the first row
  EXPECT_EQ(numberAsDouble(m.element(1, 0)), 3.5);
  // This 2 was pushed as an Int. A matrix stores it as a Float, unlike a list, where a number
  // keeps its tag.
  EXPECT_TRUE(isFloatNumber(m.element(0, 1)));

  // A preset capacity is refused for matrices.
  L({I(1)})(f.stack);
  // The element is itself a list, so the result would be a matrix, and the capacity 3 exceeds the
  // length 1.
  EXPECT_EQ(errorOf([&] { f.stack.makeList(1, 3, f.stack.at(1)); }),
            "Unknown error: Preset list capacity is not yet supported for matrices");

  // A row error comes after rows were popped: those stay popped.
  StackFixture g;
  g.stack.pushBool(true);
  L({I(1), I(2)})(g.stack);
  L({I(1), I(2), I(3)})(g.stack);
  // Rows leave the stack as they are read, so the mismatch of 2 and 3 shows when both are gone and
  // the Bool alone remains. A caller can't retry with the same rows.
  EXPECT_EQ(errorOf([&] { g.stack.makeMatrix(2); }),
            "Invalid matrix assignment: All rows need to have the same length.");
  EXPECT_EQ(g.stack.size(), 1u);
}

TEST(ValueStackTest, EmptyListWithCapacityKeepsItsTemplate) {
  StackFixture f;
  ValueStack& s = f.stack;
  // make_list(0, 5, 10): the initial value was already popped when the list
  // is made over its words.
  s.pushInt(5);
  // sample keeps pointing at words 0 to 2 after the pop. The new list's header goes to these same
  // words, so makeList has to take the sample's content before it writes the header.
  const const_ref_val sample = s.at(0);
  s.pop();
  s.makeList(0, 10, sample);
  ASSERT_EQ(s.size(), 1u);
  const list_val list = list_val::of(s.at(0));
  EXPECT_EQ(list.length(), 0u);
  EXPECT_EQ(list.capacity(), 10u);
  EXPECT_EQ(list.elementType(), RUNTIME_VARIABLE_TYPE_NUM);
  // Storage follows the capacity, not the length: 10 slots of 3 words come after the header
  // although the list is empty. Slot 0 holds the sample, tag 15 and value 5, and the other nine
  // are zero.
  EXPECT_EQ(s.dataSize(), 3u + 30u);
  const word_t* slots = s.words() + 3;
  EXPECT_EQ(slots[0], 15u);
  EXPECT_EQ(slots[1], 5u);
  for (std::uint32_t i = 3; i < 30; ++i) EXPECT_EQ(slots[i], 0u) << i;

  // Spare slots must fit the free words.
  ValueStack small("PARAM STACK", &f.strings, 8192, false);
  // 8192 bytes are 2048 words and the Int takes 3, which leaves the 2045 of the message. The 1000
  // slots would need 3 words each.
  small.pushInt(1);
  EXPECT_EQ(errorOf([&] { small.makeList(1, 1000, small.at(0)); }),
            "Unknown error: ValueStack::makeList(): CapacityError: capacity = 3000 but stack capacity is only 2045");
}

TEST(ValueStackTest, MakePose) {
  StackFixture f;
  ValueStack& s = f.stack;
  for (int i = 0; i < 5; ++i) s.pushInt(i);
  // The count is checked before anything is popped, so the five Ints are still there when the
  // sixth entry arrives.
  EXPECT_EQ(errorOf([&] { s.makePose(); }),
            "Unknown error: ValueStack::makePose(): SizeError: needs 6 elements but stack size is only 5");
  EXPECT_EQ(s.size(), 5u);
  L({F(2.5)})(s);  // a one-element list gives its element
  s.makePose();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s.firstWordAt(0), 0u);
  EXPECT_EQ(s.dataSize(), 12u);
  // The lowest entry becomes the first number of the pose and the top entry the last.
  EXPECT_EQ(readPose(s.at(0).data), (PoseValues{0, 1, 2, 3, 4, 2.5}));

  // A number error after numbers were popped leaves them popped.
  StackFixture g;
  g.stack.pushConstString("x");
  for (int i = 0; i < 5; ++i) g.stack.pushInt(i);
  // Numbers are popped from the top down, so the five Ints are gone when the string at the bottom
  // is reached.
  EXPECT_EQ(errorOf([&] { g.stack.makePose(); }), "Type error: Must be a number, not 'Const String'");
  EXPECT_EQ(g.stack.size(), 1u);
}

TEST(ValueStackTest, FinalizeStruct) {
  StackFixture f;
  ValueStack& s = f.stack;
  s.pushBool(false);
  s.pushStruct(2, &f.identifiers);
  // The header is the top entry until the first member is pushed, so the names are set through
  // refFromTop(0) now.
  struct_val header = struct_val::of(s.refFromTop(0));
  header.getMember(0).setNameIndex(f.identifiers.intern("a"));
  header.getMember(1).setNameIndex(f.identifiers.intern("b"));
  s.pushInt(1);
  s.pushString("x");
  s.finalizeStruct();
  ASSERT_EQ(s.size(), 2u);
  const struct_val st = struct_val::of(s.at(1));
  EXPECT_EQ(s.recordedTypeAt(1), RUNTIME_VARIABLE_TYPE_STRUCT);
  // storageSize counts bytes, offset counts words. The header for two members has 36 bytes or 9
  // words, so the Int begins at 9 and the string at 9 + 3 = 12. The whole struct has 36 + 1044 =
  // 1080 bytes, which is 270 words.
  EXPECT_EQ(st.storageSize(), 36u + (3u + 258u) * 4u);
  EXPECT_EQ(st.getMember(0).offset(), 9u);
  EXPECT_EQ(st.getMember(1).offset(), 12u);
  EXPECT_EQ(st.getMember(0).type(), RUNTIME_VARIABLE_TYPE_NUM);
  EXPECT_EQ(st.getMember(1).type(), RUNTIME_VARIABLE_TYPE_VAR_STRING);
  EXPECT_EQ(f.describe(), "Struct struct(a=1, b=\"x\")");
  EXPECT_EQ(s.dataSize(), 1u + st.storageSize() / 4u);

  struct Case {
    const char* name;
    std::function<void(StackFixture&)> push;
    const char* text;
    std::uint32_t sizeAfter;
  };
  const Case cases[] = {
      {"no header", [](StackFixture& g) { g.stack.pushInt(1); }, "Unknown error: Initialization of struct failed.", 1},
      {"member count",
       [](StackFixture& g) {
         g.stack.pushStruct(2, &g.identifiers);
         g.stack.pushInt(1);
       },
       "Unknown error: Struct initializer got 1 members but expected 2", 2},
      {"reference member",
       [](StackFixture& g) {
         g.stack.pushStruct(1, &g.identifiers);
         const word_t ref[2] = {RUNTIME_VARIABLE_TYPE_HEAP_REF, 0};
         g.stack.pushBytes(ref, RUNTIME_VARIABLE_TYPE_HEAP_REF, 8);
       },
       "Unknown error: Structs shall not have non re-locatable members", 2},
      // Raised after the struct was closed: the stack keeps the struct.
      {"unnamed member",
       [](StackFixture& g) {
         g.stack.pushStruct(1, &g.identifiers);
         g.stack.pushInt(1);
       },
       "Unknown error: Anonymous structs are deprecated.Use structs with all the members named!", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StackFixture g;
    c.push(g);
    EXPECT_EQ(errorOf([&] { g.stack.finalizeStruct(); }), c.text);
    // The size shows how far the call got. A 2 means that header and member are still separate
    // entries; for the unnamed member the 1 is the closed struct, and without a header it is the
    // Int itself.
    EXPECT_EQ(g.stack.size(), c.sizeAfter);
  }

  // Afterwards member 1 carries name index 1, its own position. Entry 0 is the Bool, which has no
  // members to number and is refused.
  numberStructMembers(s.refAt(1));
  EXPECT_EQ(struct_val::of(s.at(1)).getMember(1).nameIndex(), 1);
  EXPECT_EQ(errorOf([&] { numberStructMembers(s.refAt(0)); }), "Unknown error: Type not struct");
}

TEST(ValueStackTest, CopiesOfValuesInTheSameStackSurviveGrowth) {
  ConstantStringTable strings;
  ValueStack s("PARAM STACK", &strings, 8192, false);
  s.pushString("kept");
  s.pushInt(42);
  // A value pointer names the stack's storage by handle, not by address.
  s.pushValuePointer(s.refAt(1));
  const std::uint32_t before = s.dataCapacity();
  s.growData();
  EXPECT_EQ(s.dataCapacity(), 2 * before);
  // The target is looked up after the growth, so it has to find the Int in the storage as it is
  // now.
  const ref_val target = pointer_val::of(s.refFromTop(0)).target();
  EXPECT_EQ(readInt(target.data), 42);
  // A copy of a value that was just popped still has its words.
  const const_ref_val popped = s.at(0);
  // Popping lowers the counts and leaves the words in place until something is pushed over them.
  // Here the copy goes to word 0, the very place it is read from.
  s.pop(3);
  s.pushValue(popped);
  EXPECT_EQ(string_val::of(s.at(0)).view(), "kept");

  // The deferred stack's first growth is granted past the maximum.
  ValueStack d("Thread STACK", &strings, 64, true);
  utility::LogCapture capture;
  // 64 bytes are 16 words, yet 20 are granted because nothing was reserved before. From then on
  // the capacity is the limit, so the expected text below is built from it.
  d.resizeData(20);
  EXPECT_EQ(d.dataSize(), 20u);
  EXPECT_GE(d.dataCapacity(), 20u);
  EXPECT_EQ(errorOf([&] { d.resizeData(100); }),
            "The stack or heap overflowed. Requested size '100' > '" + std::to_string(d.dataCapacity()) + "'.");

  ValueStack big("Program HEAP", &strings, 0x400000, false);
  // 0x400000 bytes are 1048576 words, so doubling asks for 2097152. The limit named here is 65536
  // words, less than the stack was constructed with.
  EXPECT_EQ(errorOf([&] { big.growData(); }), "The stack or heap overflowed. Requested size '2097152' > '65536'.");
}

TEST(ValueStackTest, BuiltInListsAndMatrices) {
  StackFixture f;
  ValueStack& s = f.stack;
  std::vector<double> v{1.5, 2};
  v.reserve(4);
  // With true the list takes its capacity from the vector's, 4 here, and not from its two
  // elements.
  s.pushNumberList(v, true);
  s.pushIntList({3, 4});
  s.pushNumberList(math::Vector6d(1, 2, 3, 4, 5, 6));
  s.pushTransformAsList({1, 0, 0, 0, 1, 0, 0, 0, 1, 7, 8, 9});
  std::array<double, 36> identity{};
  // In a 6 by 6 matrix stored as one array, the diagonal lies at 0, 7, 14 and so on up to 35.
  for (int i = 0; i < 6; ++i) identity[static_cast<std::size_t>(i * 7)] = 1;
  s.pushMatrix(identity);
  EXPECT_EQ(list_val::of(s.at(0)).capacity(), 4u);
  EXPECT_EQ(numberAsDouble(list_val::of(s.at(0)).slotAt(3).data), 1.5);  // spare slots copy element 0
  // Five entries are on the stack, so depth 3 is position 1, the Int list, and depth 1 is position
  // 3, the transform, whose twelve numbers keep the order given.
  EXPECT_EQ(f.describe(3), "List [3,4]");
  EXPECT_EQ(f.describe(1), "List [1,0,0,0,1,0,0,0,1,7,8,9]");
  EXPECT_EQ(matrix_val::of(s.fromTop(0)).dimensionText(), "Matrix[6, 6]");
  EXPECT_EQ(s.firstWordAt(4) + 2 + 36 * 3, s.dataSize());

  // Too many elements are refused before the stack changes.
  const std::uint32_t size = s.size();
  EXPECT_NE(errorOf([&] { s.pushNumberList(std::vector<double>(70000, 1.0)); }).find("at most 65535"),
            std::string::npos);
  // 300 x 300 makes 90000 elements: the limit applies to the product, as neither dimension exceeds
  // it.
  EXPECT_NE(errorOf([&] { s.pushMatrix(math::MatrixMN(300, 300)); }).find("at most 65535"), std::string::npos);
  EXPECT_EQ(s.size(), size);
}

TEST(ValueStackTest, DumpText) {
  StackFixture f;
  std::ostringstream empty;
  f.stack.dump(empty);
  const std::string line(40, '=');
  EXPECT_EQ(empty.str().substr(0, 41), line + "\n");
  // The match ends at 0x because the address after it can differ from run to run.
  EXPECT_NE(empty.str().find("Thread STACK: size = 0, datasize = 0, ptr = 0x"), std::string::npos);

  f.stack.pushInt(5);
  f.stack.pushConstString("abc");
  std::ostringstream out;
  f.stack.dump(out);
  // A line gives the position, the first word and the text. The Int fills words 0 to 2, so the
  // string begins at 3.
  EXPECT_NE(out.str().find("\n0:\t0:\t5\n1:\t3:\tabc (\"abc\")\n" + line + "\n"), std::string::npos) << out.str();
}

}  // namespace
