/*
 * Checks struct values built over plain words: a header, one entry per member, then the members'
 * values. Some tests lay a struct out by hand with init and the setters to see its unfinished
 * states, others take finished ones from ValueBuilder. Names are kept as indices into an
 * identifier list, so lookups by name and by index must agree on the same list. Offsets count
 * words while storage sizes count bytes, which matters when reading the expected numbers.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "exceptions/ScriptExceptions.h"
#include "testsupport/TestEnvironment.h"
#include "vkcontrol/runtime/vm/StructValue.h"
#include "vkcontrol/runtime/vm/ValuePrinting.h"
#include "vkcontrol/runtime/vm/tests/ValueBuilder.h"

namespace {

using namespace runtime;
using vmtest::scriptError;
using vmtest::ValueBuilder;
namespace rex = runtime_exception;

// Returns the stream form as a string, so that expectations can be written as literals.
std::string printed(const struct_val& s) {
  std::ostringstream out;
  s.print(out);
  return out.str();
}

TEST(StructValue, HeaderOfANewStruct) {
  ValueBuilder b;
  // Three header words, then three words for each of the two members. No room is needed for
  // values, since none is written.
  word_t w[3 + 3 * 2];
  struct_val s(w);
  s.init(2, &b.identifiers());
  EXPECT_EQ(w[0], 2u);
  EXPECT_EQ(w[1], 0u);
  EXPECT_EQ(w[2], b.identifiers().handle());
  EXPECT_EQ(s.getMember(0).nameIndex(), -1);
  // The first value would start right after the header and entries, at word 3 + 3 * 2 = 9. The
  // second offset stays 0 because it depends on the size of the first value, which is not known
  // yet.
  EXPECT_EQ(s.getMember(0).offset(), 9u);
  EXPECT_EQ(s.getMember(1).offset(), 0u);
  EXPECT_TRUE(s.hasUnnamedMember());
  EXPECT_EQ(printed(s), "struct(uninitialized)");
  EXPECT_EQ(scriptError<rex::indexOutOfRangeException>([&] { s.getMember(2); }), "index_out_of_range:");
  // The unset name index -1 is no valid position in the identifier list, so asking for the name
  // throws a standard exception, not a script error. The header dump shows the same -1 unsigned,
  // as 4294967295.
  EXPECT_EQ(vktest::thrownText<std::length_error>([&] { s.memberName(0); }), "Out of range index in identifier list");
  std::ostringstream header;
  s.printHeader(header);
  EXPECT_EQ(header.str(),
            "< Struct header, nElements: 2 storageSize: 0\n\tid: 4294967295 offset: 9\n\tid: 4294967295 offset: 0\n>\n");

  // A struct of no members: only the header, size 12 once finalised.
  word_t e[3];
  struct_val empty(e);
  empty.init(0, &b.identifiers());
  empty.setStorageSize(12);
  EXPECT_EQ(scriptError<rex::structNoIdentifierByThatNameException>([&] { empty.findMember("a"); }),
            "struct_no_identifier_by_that_name:a:");
  EXPECT_FALSE(empty.hasMember("a"));
  EXPECT_EQ(printed(empty), "struct()");
}

TEST(StructValue, LookupsByNameAndIndexFindTheFirstMember) {
  ValueBuilder b;
  // The name "a" is used twice on purpose: both members are kept and printed, but lookups return
  // 1, never 3.
  struct_val s = struct_val::of(b.structure({{"a", b.integer(1)}, {"c", b.boolean(true)}, {"a", b.integer(3)}}));
  EXPECT_EQ(printed(s), "struct(a=1, c=True, a=3)");
  EXPECT_EQ(readInt(s.findMember("a").data), 1);
  const std::int32_t a = b.identifiers().intern("a");
  EXPECT_EQ(readInt(s.memberByNameIndex(a).data), 1);
  // "z" gets an index in the identifier list but is no member, so the error can name it. Index
  // 1000 has no name in the list, hence the general error after it.
  const std::int32_t z = b.identifiers().intern("z");
  EXPECT_EQ(scriptError<rex::structNoIdentifierByThatNameException>([&] { s.memberByNameIndex(z); }),
            "struct_no_identifier_by_that_name:z:");
  EXPECT_EQ(scriptError<rex::unknownRuntimeErrorException>([&] { s.memberByNameIndex(1000); }),
            "unknown_runtime_error:Struct has no member of the specified name:");
  EXPECT_TRUE(s.hasMember("c"));
  // "ab" starts with the existing name "a", so this fails if names are compared only by prefix.
  EXPECT_FALSE(s.hasMember("ab"));
  EXPECT_FALSE(s.hasUnnamedMember());
}

TEST(StructValue, TypedMemberReadsForBuiltins) {
  ValueBuilder b;
  const struct_val s = struct_val::of(b.structure({
      {"ints", b.ints({1, 2, 3, 4, 5, 6})},
      {"row", b.matrix(1, 6, {1, 2, 3, 4, 5, 6})},
      {"column", b.matrix(6, 1)},
      {"short", b.ints({1, 2})},
      {"bools", b.list({b.boolean(true)})},
      {"p", b.pose({1, 2, 3, 4, 5, 6})},
      {"name", b.constant("tool")},
      {"n", b.integer(4)},
  }));
  // Six integers are read as doubles, from a list or from a matrix of one row. A 6 x 1 matrix also
  // holds six numbers but is refused for its row size of 1.
  EXPECT_EQ(s.getVector6("ints")[5], 6.0);
  EXPECT_EQ(s.getVector6("row")[0], 1.0);
  EXPECT_EQ(scriptError<rex::typeNotMatrixRowSizeException>([&] { s.getVector6("column"); }),
            "type_not_matrix_row_size:Matrix[6, 1]:1:");
  EXPECT_EQ(scriptError<rex::typeNotListSizeException>([&] { s.getVector6("short"); }), "type_not_list_size:6:");
  // This list has one element, so it is also too short. The error is about the Bool, which shows
  // that element types are checked before the length.
  EXPECT_EQ(scriptError<rex::typeNotListNumberException>([&] { s.getVector6("bools"); }),
            "type_not_list_number:Bool:");
  // The type in the payload is that of the struct being read, not of the member: a pose here and a
  // list in getPose below both give "Struct". getString names the member's own type, "Int".
  EXPECT_EQ(scriptError<rex::typeNotListException>([&] { s.getVector6("p"); }), "type_not_list:Struct:");
  EXPECT_EQ(s.getPose("p")[2], 3.0);
  EXPECT_EQ(scriptError<rex::typeNotPoseException>([&] { s.getPose("ints"); }), "type_not_pose:Struct:");
  EXPECT_EQ(s.getString("name"), "tool");
  EXPECT_EQ(scriptError<rex::typeMismatchException>([&] { s.getString("n"); }), "type_mismatch:string:Int:");
  EXPECT_EQ(scriptError<rex::structNoIdentifierByThatNameException>([&] { s.getPose("missing"); }),
            "struct_no_identifier_by_that_name:missing:");
}

TEST(StructValue, StreamFormAndLayoutDump) {
  ValueBuilder b;
  const ref_val inner = b.structure({{"x", b.real(0.5)}});
  const struct_val s = struct_val::of(b.structure({{"", b.integer(7)}, {"s", b.text("q")}, {"in", inner}}));
  // An empty name prints only the value; strings are quoted.
  EXPECT_EQ(printed(s), "struct(7, s=\"q\", in=struct(x=0.5))");
  std::ostringstream layout;
  s.printLayout(layout, 0);
  // Header, one member entry and one number take 12 bytes each, so the inner struct has 36.
  const std::uint32_t innerSize = 12 + 12 + 12;
  // Header 12, three entries 36, the integer 12, the string 1032 and the inner struct 36 make
  // 1128. The string takes its full storage although its text is one character. The dump groups
  // the same sum as 1080 for the values plus 48 for header and entries.
  const std::uint32_t total = 12 + 36 + 12 + 1032 + innerSize;
  EXPECT_EQ(layout.str(), std::to_string(total) + " : struct(7, s=\"q\", in=struct(x=0.5))\n"
                          "\t12 : 7\n"
                          "\t1032 : q\n"
                          "\t36 : struct(x=0.5)\n"
                          "\t\t12 : 0.5\n"
                          "\t Computed total: 12 + 24 = 36 ?= 36\n"
                          " Computed total: 1080 + 48 = 1128 ?= " + std::to_string(total) + "\n");

  // A member laid out at word 0 was never set up.
  word_t w[3 + 3 + 3];
  struct_val broken(w);
  broken.init(1, &b.identifiers());
  // init had put this offset at word 3 + 3 = 6. Word 0 belongs to the header, so no value can
  // start there and 0 can serve as the mark for a missing one.
  broken.getMember(0).setOffset(0);
  // Six words of four bytes, header and entry. With a size set, printing gets as far as the member
  // instead of stopping at "uninitialized".
  broken.setStorageSize(24);
  EXPECT_EQ(printed(broken), "struct(zero offset)");
}

}  // namespace
