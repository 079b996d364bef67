/*
 * Checks what assignValue does to a destination value of the script runtime: which kinds and
 * shapes it accepts, what the destination holds afterwards, and which payload a refusal carries.
 * Most rules sit in one table, whose rows build a destination and a source through a ValueBuilder;
 * assignAndShow runs the assignment and reduces either outcome to one string. The later tests
 * cover type tags, lists of structs, nested lists and a struct that is still being filled.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/runtime/vm/Value.h"
#include "vkcontrol/runtime/vm/ValuePrinting.h"
#include "vkcontrol/runtime/vm/tests/ValueBuilder.h"

namespace {

using namespace runtime;
using vmtest::scriptError;
using vmtest::ValueBuilder;
namespace rex = runtime_exception;

// One assignment: the destination's stream form afterwards, or the payload
// of the script error it raised (the destination then unchanged).
struct Case {
  const char* name;
  // Builders rather than ready values, so that a row's values are created in the fresh
  // ValueBuilder the loop makes for it.
  std::function<ref_val(ValueBuilder&)> destination;
  std::function<ref_val(ValueBuilder&)> source;
  // Payload parts each end in a colon. In type_mismatch the destination's kind comes first (Bool
  // <- Int gives Bool:Int), but the struct errors put the source first: two members into one gives
  // 2:1.
  std::string expected;
};

// Success and refusal both come back as a string, so one comparison in the caller covers either
// outcome.
std::string assignAndShow(ValueBuilder& b, const Case& c) {
  const ref_val d = c.destination(b);
  const ref_val s = c.source(b);
  // The assignment writes through d although d itself is const, so this text is the only record of
  // the old value.
  const std::string before = streamForm(d);
  try {
    assignValue(d, s);
  } catch (const RuntimeException& e) {
    // A non-fatal check, since a fatal one needs a function returning void; the payload is still
    // returned and compared.
    EXPECT_EQ(streamForm(d), before) << "a refused assignment changed the destination";
    return e.getPayload();
  }
  return streamForm(d);
}

TEST(Assignment, CompatibilityAndShapeRules) {
  // The last argument of numbers and list, where given, is the capacity: numbers({0}, 4) holds one
  // element but has room for four. Four Ints therefore fit and print as [1,2,3,4], while five
  // raise resizing_list_error. A struct goes into a list only if its members share a type and fit
  // the capacity, and a struct without members is refused as well.
  const Case cases[] = {
      {"Int <- Float becomes Float", [](ValueBuilder& b) { return b.integer(1); },
       [](ValueBuilder& b) { return b.real(2.5); }, "2.5"},
      {"Float <- Int becomes Int", [](ValueBuilder& b) { return b.real(1.5); },
       [](ValueBuilder& b) { return b.integer(7); }, "7"},
      {"Bool <- Int: different kinds", [](ValueBuilder& b) { return b.boolean(true); },
       [](ValueBuilder& b) { return b.integer(1); }, "type_mismatch:Bool:Int:"},
      {"Pose <- List", [](ValueBuilder& b) { return b.pose({}); },
       [](ValueBuilder& b) { return b.numbers({1, 2, 3, 4, 5, 6}); }, "type_mismatch:Pose:List:"},
      {"variable string <- constant string", [](ValueBuilder& b) { return b.text("old"); },
       [](ValueBuilder& b) { return b.constant("new"); }, "new"},
      {"Matrix 2x2 <- Matrix 3x3: same kind, other size", [](ValueBuilder& b) { return b.matrix(2, 2); },
       [](ValueBuilder& b) { return b.matrix(3, 3); }, "assignment_size_mismatch:Matrix:"},
      {"five numbers into capacity four", [](ValueBuilder& b) { return b.numbers({0}, 4); },
       [](ValueBuilder& b) { return b.numbers({1, 2, 3, 4, 5}); }, "resizing_list_error:"},
      {"four numbers into capacity four", [](ValueBuilder& b) { return b.numbers({0}, 4); },
       [](ValueBuilder& b) { return b.ints({1, 2, 3, 4}); }, "[1,2,3,4]"},
      {"numbers into a list of strings", [](ValueBuilder& b) { return b.list({b.constant("a")}, 4); },
       [](ValueBuilder& b) { return b.ints({1}); }, "type_mismatch:Const String:Num:"},
      {"constant strings into variable ones", [](ValueBuilder& b) { return b.list({b.text("a")}, 3); },
       [](ValueBuilder& b) { return b.list({b.constant("x"), b.constant("y")}); }, "[x,y]"},
      {"empty untyped list into numbers", [](ValueBuilder& b) { return b.numbers({1, 2}); },
       [](ValueBuilder& b) { return b.emptyList(RUNTIME_VARIABLE_TYPE_NONE, 0); }, "[]"},
      {"struct (a, b) into (b, a)",
       [](ValueBuilder& b) { return b.structure({{"b", b.integer(1)}, {"a", b.integer(2)}}); },
       [](ValueBuilder& b) { return b.structure({{"a", b.integer(3)}, {"b", b.integer(4)}}); },
       "struct_names_order_mismatch:0:a:b:"},
      {"struct of two into struct of one", [](ValueBuilder& b) { return b.structure({{"a", b.integer(1)}}); },
       [](ValueBuilder& b) { return b.structure({{"a", b.integer(3)}, {"b", b.integer(4)}}); },
       "struct_name_count_mismatch:2:1:"},
      {"struct member of another kind", [](ValueBuilder& b) { return b.structure({{"a", b.integer(1)}}); },
       [](ValueBuilder& b) { return b.structure({{"a", b.boolean(true)}}); },
       "struct_incompatible_member:Bool:Int:"},
      {"struct with a Float for an Int member", [](ValueBuilder& b) {
         // The Int member takes the Float and the variable string takes the constant one. Inside a
         // struct a string prints in quotes, unlike the bare string and the list of strings above.
         return b.structure({{"a", b.integer(1)}, {"s", b.text("x")}}); },
       [](ValueBuilder& b) { return b.structure({{"a", b.real(0.5)}, {"s", b.constant("y")}}); },
       "struct(a=0.5, s=\"y\")"},
      {"struct into a list", [](ValueBuilder& b) { return b.numbers({0}, 3); },
       [](ValueBuilder& b) { return b.structure({{"a", b.integer(1)}, {"b", b.integer(2)}}); }, "[1,2]"},
      {"struct of mixed member types into a list", [](ValueBuilder& b) { return b.numbers({0}, 3); },
       [](ValueBuilder& b) { return b.structure({{"a", b.integer(1)}, {"b", b.real(2)}}); },
       "type_mismatch:List:Struct:"},
      {"struct larger than the list", [](ValueBuilder& b) { return b.numbers({0}, 1); },
       [](ValueBuilder& b) { return b.structure({{"a", b.integer(1)}, {"b", b.integer(2)}}); },
       "unknown_runtime_error:The destination list's capacity is not enough for the source struct:"},
      {"struct of strings into a list of numbers", [](ValueBuilder& b) { return b.numbers({0}, 3); },
       [](ValueBuilder& b) { return b.structure({{"a", b.text("x")}}); }, "type_mismatch:Num:Variable String:"},
      {"struct without members into a list", [](ValueBuilder& b) { return b.numbers({0}, 3); },
       [](ValueBuilder& b) { return b.structure({}); }, "index_out_of_range:"},
      {"Function into a list", [](ValueBuilder& b) { return b.numbers({0}, 3); },
       [](ValueBuilder& b) { return b.word(ValueKind::LinkFrame, 1); }, "type_mismatch:List:Link Frame:"},
  };
  for (const Case& c : cases) {
    // A new builder per row keeps one row's storage out of the next.
    ValueBuilder b;
    EXPECT_EQ(assignAndShow(b, c), c.expected) << c.name;
  }
}

// The destination takes over the source's type tag along with its value: an Int assigned 2.0 is
// tagged Float, and a variable string assigned a constant one is tagged as constant. Code that
// uses a destination after an assignment must read its type again.
TEST(Assignment, LeavesTheSourcesTagAndStringIndex) {
  ValueBuilder b;
  const ref_val d = b.integer(1);
  assignValue(d, b.real(2.0));
  EXPECT_EQ(getValueType(d), RUNTIME_VARIABLE_TYPE_FLOAT);
  const ref_val s = b.text("var");
  assignValue(s, b.constant("const"));
  EXPECT_EQ(getValueType(s), RUNTIME_VARIABLE_TYPE_CONST_STRING);
  EXPECT_EQ(string_val::of(const_ref_val(s)).toStdString(), "const");
}

TEST(Assignment, ListsOfStructsCheckTheirFirstElements) {
  ValueBuilder b;
  // One element with room for two, so the accepted source below can lengthen the list without
  // exceeding its capacity.
  const ref_val d = b.list({b.structure({{"x", b.integer(1)}})}, 2);
  const ref_val wrongName = b.list({b.structure({{"y", b.integer(1)}})});
  // The payload gives member index 0, then the source's name y, then the destination's x, just as
  // for structs outside a list.
  EXPECT_EQ(scriptError<rex::structNamesOrderMismatchException>([&] { assignValue(d, wrongName); }),
            "struct_names_order_mismatch:0:y:x:");
  // The refusal above left d usable. The second struct's x is a Float, which is accepted alongside
  // the Int one.
  assignValue(d, b.list({b.structure({{"x", b.integer(5)}}), b.structure({{"x", b.real(6.5)}})}));
  EXPECT_EQ(streamForm(d), "[struct(x=5),struct(x=6.5)]");

  // A typed list without slots has no element 0 to judge.
  const ref_val noSlots = b.emptyList(RUNTIME_VARIABLE_TYPE_NUM, 0);
  // Both lists are empty and of the same type, yet the assignment fails with index 0.
  EXPECT_EQ(scriptError<rex::indexOutOfRangeListException>(
                [&] { assignValue(noSlots, b.emptyList(RUNTIME_VARIABLE_TYPE_NUM, 0)); }),
            "index_out_of_range_list:0:");
  // An untyped empty source has nothing to judge and is accepted.
  assignValue(b.numbers({1}), b.emptyList(RUNTIME_VARIABLE_TYPE_NONE, 0));
}

TEST(Assignment, NestedListLargerThanTheSlotIsRefusedNotWrittenPastIt) {
  ValueBuilder b;
  // Slots sized for a nested list of capacity 1; the source's nested list
  // has capacity 4 and would overwrite the next slot.
  const ref_val d = b.list({b.ints({1}), b.ints({2})});
  // The outer lengths match, two and two, so only the capacity of the nested lists can cause the
  // refusal.
  const ref_val s = b.list({b.ints({7, 8, 9, 10}), b.ints({1, 2, 3, 4})});
  EXPECT_EQ(scriptError<rex::resizingListErrorException>([&] { assignValue(d, s); }), "resizing_list_error:");
  // Neither slot has changed, so the refusal comes before anything is written.
  EXPECT_EQ(streamForm(d), "[[1],[2]]");
}

}  // namespace

namespace {

// With true as its third argument, assignValue fills a struct that has only been initialised. A
// plain assignment would compare member names and counts; here the three members are taken from
// the source instead.
TEST(Assignment, FillsAStructUnderConstructionWithTheSourcesMembers) {
  ValueBuilder b;
  const ref_val source = b.structure({{"a", b.integer(1)}, {"s", b.text("x")}, {"b", b.boolean(true)}});
  // The raw storage gets exactly as many words as the source occupies. The same count times 4 is
  // recorded as the storage size once the members are in place.
  const std::uint32_t words = getStorageWords(source);
  word_t* storage = b.allocate(words);
  struct_val d(storage);
  // Must come before the assignment, since the allocated words are not yet a struct that could
  // take members.
  d.init(0, &b.identifiers());
  assignValue(ref_val{storage, ValueKind::Struct}, source, true);
  d.setStorageSize(words * 4);
  EXPECT_EQ(d.memberCount(), 3u);
  EXPECT_EQ(streamForm(ref_val{storage, ValueKind::Struct}), "struct(a=1, s=\"x\", b=True)");
}

}  // namespace
