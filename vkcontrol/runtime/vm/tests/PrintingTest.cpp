/*
 * Checks the two ways a runtime value becomes text: streamForm, which covers even references and
 * handles, and appending to a script string, which refuses many kinds with a type mismatch. A
 * ValueBuilder lays out the value in its own storage, and a table pairs it with the expected
 * result of both forms. Further tests cover handles that lead nowhere, the number formatting and
 * what remains in a string when an append fails halfway. Values stay readable only while their
 * builder lives.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "exceptions/ScriptExceptions.h"
#include "testsupport/TestEnvironment.h"
#include "vkcontrol/runtime/vm/Definitions.h"
#include "vkcontrol/runtime/vm/NumberValue.h"
#include "vkcontrol/runtime/vm/ValuePrinting.h"
#include "vkcontrol/runtime/vm/tests/ValueBuilder.h"

namespace {

using namespace runtime;
using vmtest::scriptError;
using vmtest::ValueBuilder;
namespace rex = runtime_exception;

// A registry that knows the instance handles 1 to 9.
class SmallRegistry : public XMLRPCInstanceLookup {
 public:
  bool hasInstance(std::int32_t h) const override { return h >= 1 && h <= 9; }
};

// The text form appended to an empty variable string, or the payload of the
// error it raised.
std::string textForm(ValueBuilder& b, const_ref_val value) {
  // The target string comes from the same builder as the value. On a script error the partly
  // written text is dropped and only the payload returned; exceptions of other types pass through
  // to the test.
  string_val s = string_val::of(b.text(""));
  try {
    s.append(value);
  } catch (const RuntimeException& e) {
    return e.getPayload();
  }
  return s.toStdString();
}

struct Row {
  const char* name;
  // A function rather than a finished value, so that the value can be built in the fresh builder
  // of its row.
  std::function<const_ref_val(ValueBuilder&)> value;
  const char* stream;
  // A null pointer means that the text form is not checked for this row.
  const char* text;
};

TEST(Printing, StreamAndTextFormsOfEveryKind) {
  // Static storage lets the lambdas below name these objects without capturing them, and keeps the
  // addresses written into value words valid while the rows are printed.
  static fun_def function;
  function.name = "f";
  // The code start is printed as an unsigned 32-bit number, so -1 shows up as 4294967295 in the
  // Function row.
  function.codeStart = -1;
  static fun_def builtin;
  builtin.name = "textmsg";
  static thread_def thread("worker", 0, 10);
  static SmallRegistry registry;
  // The forms differ most for floats: the stream form keeps six significant digits, so 1234567.891
  // becomes 1.23457e+06, while the text form keeps six decimals without trailing zeros, so 2.5e-7
  // becomes 0. The text form also puts a space after commas. Link frames print as signed numbers,
  // but reference indexes and the EIP hash as unsigned ones.
  const Row rows[] = {
      {"None", [](ValueBuilder& b) { return b.none(); }, "[]", "type_mismatch:int / float / bool / string / pose / struct:None:"},
      {"Int", [](ValueBuilder& b) { return b.integer(-12); }, "-12", "-12"},
      {"Float 2.0", [](ValueBuilder& b) { return b.real(2.0); }, "2", "2"},
      {"Float 2.5e-7", [](ValueBuilder& b) { return b.real(2.5e-7); }, "2.5e-07", "0"},
      {"Float 1234567.891", [](ValueBuilder& b) { return b.real(1234567.891); }, "1.23457e+06", "1234567.891"},
      {"Float 0.1 + 0.2", [](ValueBuilder& b) { return b.real(0.1 + 0.2); }, "0.3", "0.3"},
      {"Bool", [](ValueBuilder& b) { return b.boolean(true); }, "True", "True"},
      {"String", [](ValueBuilder& b) { return b.constant("hi \"x\""); }, "hi \"x\"", "hi \"x\""},
      {"Pose", [](ValueBuilder& b) { return b.pose({1, -2.5, 0, 0.1, 1e-7, 3}); }, "p[1,-2.5,0,0.1,1e-07,3]",
       "p[1, -2.5, 0, 0.1, 0, 3]"},
      {"List of None", [](ValueBuilder& b) { return b.list({b.none(), b.none()}); }, "[[],[]]",
       "type_mismatch:int / float / bool / string / pose / struct:None:"},
      {"List of strings", [](ValueBuilder& b) { return b.list({b.text("a"), b.constant("b")}); }, "[a,b]", "[a, b]"},
      {"Empty list", [](ValueBuilder& b) { return b.emptyList(RUNTIME_VARIABLE_TYPE_NONE, 0); }, "[]", "[]"},
      {"Nested list", [](ValueBuilder& b) { return b.list({b.ints({1, 2}), b.ints({3, 4})}); }, "[[1,2],[3,4]]",
       "[[1, 2], [3, 4]]"},
      {"Matrix", [](ValueBuilder& b) { return b.matrix(2, 2, {1, 2.5, 3, 4}); }, "[1,2.5]\n[3,4]", "[[1, 2.5], [3, 4]]"},
      {"Matrix of 0 rows", [](ValueBuilder& b) { return b.matrix(0, 3); }, "", "[]"},
      {"Matrix row of 0 columns", [](ValueBuilder& b) { return b.matrix(1, 0); }, "[]", "[[]]"},
      {"Struct", [](ValueBuilder& b) {
         // Inside a struct both forms put quotes around a string, which a list does not. The text
         // form writes only the word Matrix for a matrix member, although it prints a matrix in
         // full when that is the value itself.
         return b.structure({{"a", b.integer(1)}, {"s", b.text("x")}, {"m", b.matrix(1, 1)}, {"p", b.pose({})}}); },
       "struct(a=1, s=\"x\", m=[0], p=p[0,0,0,0,0,0])", "struct(a=1, s=\"x\", m=Matrix, p=p[0, 0, 0, 0, 0, 0])"},
      {"Function", [](ValueBuilder& b) {
         word_t* w = b.allocate(1);
         writeFunction(w, &function);
         return const_ref_val{w, ValueKind::Function}; },
       "{FUNCTION f at 4294967295}", "type_mismatch:int / float / bool / string / pose / struct:Function:"},
      {"Builtin", [](ValueBuilder& b) {
         word_t* w = b.allocate(1);
         writeFunction(w, &builtin);
         return const_ref_val{w, ValueKind::BuiltinFunction}; },
       "{BUILT-IN FUNCTION textmsg}", "type_mismatch:int / float / bool / string / pose / struct:Builtin Function:"},
      {"Thread", [](ValueBuilder& b) {
         word_t* w = b.allocate(1);
         writeThread(w, &thread);
         return const_ref_val{w, ValueKind::Thread}; },
       "worker", "type_mismatch:int / float / bool / string / pose / struct:Thread:"},
      {"Stack Ref", [](ValueBuilder& b) { return b.reference(5, 3); }, "STACK[3]",
       "type_mismatch:int / float / bool / string / pose / struct:Stack Ref:"},
      {"Heap Ref", [](ValueBuilder& b) { return b.reference(6, 0xFFFFFFFFu); }, "HEAP[4294967295]", nullptr},
      {"Local Ref", [](ValueBuilder& b) { return b.reference(7, 1); }, "LOCAL_VAR[1]", nullptr},
      {"Void Ref", [](ValueBuilder& b) { return b.reference(8, 1); }, "VOID", nullptr},
      {"Link Frame", [](ValueBuilder& b) { return b.word(ValueKind::LinkFrame, static_cast<word_t>(-4)); },
       "RUNTIME_VARIABLE_TYPE_LINK_FRAME[-4]", "type_mismatch:int / float / bool / string / pose / struct:Link Frame:"},
      {"EIP Instance", [](ValueBuilder& b) { return b.word(ValueKind::EipInstance, 0xFFFFFFFEu, 9); },
       "{EIP Instance with hash '4294967294'}", "type_mismatch:int / float / bool / string / pose / struct:EIP Instance:"},
      {"XMLRPC Instance", [](ValueBuilder& b) {
         // Two words hold the registry's address and the handle. Handle 7 has to be one the
         // registry knows, since printing looks it up.
         word_t* w = b.allocate(2);
         writeXmlRpcInstance(w, &registry, 7);
         return const_ref_val{w, ValueKind::XmlRpcInstance}; },
       "{XMLRPC Instance pointer: 7}", "type_mismatch:int / float / bool / string / pose / struct:XMLRPC Instance:"},
      {"Value Pointer, whole value", [](ValueBuilder& b) {
         // The pointer records the storage area along with its target, because that area is
         // checked when the pointer is set and again when it is printed.
         word_t* w = b.allocate(3);
         pointer_val(w).set(b.area(), b.ints({4, 5}), pointer_val::WHOLE_VALUE);
         return const_ref_val{w, ValueKind::ValuePointer}; },
       "POINTER[[4,5]]", "type_mismatch:int / float / bool / string / pose / struct:Value Pointer:"},
      {"Value Pointer, element", [](ValueBuilder& b) {
         // An element pointer still prints the whole list as its target; the index 1 appears only
         // after "meta:".
         word_t* w = b.allocate(3);
         pointer_val(w).set(b.area(), b.ints({4, 5}), 1);
         return const_ref_val{w, ValueKind::ValuePointer}; },
       "POINTER[[4,5]] meta: 1", nullptr},
  };
  for (const Row& row : rows) {
    // A new builder for each row keeps the storage of one value from affecting the next.
    ValueBuilder b;
    const const_ref_val value = row.value(b);
    EXPECT_EQ(streamForm(value), row.stream) << row.name;
    if (row.text != nullptr) {
      EXPECT_EQ(textForm(b, value), row.text) << row.name;
    }
  }
}

TEST(Printing, HandleValuesThatNameNothing) {
  ValueBuilder b;
  // A zero word is a null thread pointer, which has to raise a script error rather than be
  // followed.
  word_t thread[1] = {0};
  EXPECT_EQ(scriptError<rex::unknownRuntimeErrorException>([&] { streamForm({thread, ValueKind::Thread}); }),
            "unknown_runtime_error:The pointer to Thread is NULL!:");
  SmallRegistry registry;
  word_t instance[2];
  // Handle 10 lies just past the range 1 to 9 that the registry knows. The null registry below
  // gives the same error even for handle 1.
  writeXmlRpcInstance(instance, &registry, 10);
  EXPECT_EQ(scriptError<rex::xmlrpcHandleNotFoundException>([&] { streamForm({instance, ValueKind::XmlRpcInstance}); }),
            "xmlrpc_handle_not_found:");
  writeXmlRpcInstance(instance, nullptr, 1);
  EXPECT_EQ(scriptError<rex::xmlrpcHandleNotFoundException>([&] { streamForm({instance, ValueKind::XmlRpcInstance}); }),
            "xmlrpc_handle_not_found:");
  // A reference with an unknown code word prints nothing.
  EXPECT_EQ(streamForm(b.reference(9, 1)), "");

  // Declared outside the block so that the pointer's words outlive the builder that owns the
  // target. It prints while the builder exists; afterwards the same words must raise an error
  // instead of reading released storage.
  word_t pointer[3];
  {
    ValueBuilder gone;
    pointer_val(pointer).set(gone.area(), gone.integer(1), pointer_val::WHOLE_VALUE);
    EXPECT_EQ(streamForm({pointer, ValueKind::ValuePointer}), "POINTER[1]");
  }
  EXPECT_EQ(scriptError<rex::unknownRuntimeErrorException>([&] { streamForm({pointer, ValueKind::ValuePointer}); }),
            "unknown_runtime_error:The value pointer's storage no longer exists:");
  // These words belong to no builder, so set has to refuse them as a target within the area of b.
  word_t outside[3];
  EXPECT_THROW(pointer_val(pointer).set(b.area(), ref_val{outside, ValueKind::Number}, -1),
               rex::unknownRuntimeErrorException);
}

TEST(Printing, FloatFormatting) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Six decimals are written first, then trailing zeros and a bare point are cut: 0.1 + 0.2 gives
  // 0.300000 and then 0.3. The sign survives, so -1e-7 ends as -0, and large values get no
  // exponent.
  const std::pair<double, const char*> trimmed[] = {
      {1.5, "1.5"},     {2.0, "2"},       {0.1 + 0.2, "0.3"},           {1e-7, "0"},
      {-1e-7, "-0"},    {100.0, "100"},   {1234567.891, "1234567.891"}, {-0.5, "-0.5"},
      {1e20, "100000000000000000000"},    {nan, "nan"},                 {-INFINITY, "-inf"},
  };
  // Large enough for the longest double in this notation: a sign, 309 digits, the point and six
  // decimals.
  char buffer[400];
  for (const auto& [v, expected] : trimmed) EXPECT_STREQ(formatFloat(buffer, sizeof buffer, v, 6, true), expected) << v;
  EXPECT_STREQ(formatFloat(buffer, sizeof buffer, 2.0, 6, false), "2.000000");
  // Five bytes hold four characters and the terminator, so 2.125000 is cut to 2.12.
  EXPECT_STREQ(formatFloat(buffer, 5, 2.125, 6, false), "2.12");  // truncated like snprintf
  EXPECT_EQ(formatFloat(nullptr, 10, 1.0, 6, true), nullptr);
  word_t number[3];
  writeInt(number, -5);
  EXPECT_STREQ(formatNumber(buffer, sizeof buffer, number, 6, true), "-5");
  // A null number leaves the caller with its own buffer, whereas a null buffer, checked above,
  // yields null.
  EXPECT_EQ(formatNumber(buffer, sizeof buffer, nullptr, 6, true), buffer);
}

TEST(Printing, TextFormStopsAtThePieceThatDoesNotFit) {
  ValueBuilder b;
  // The length is chosen so that the limit falls inside the pose: 1016 + 2 + 1 + 2 = 1021
  // characters fit, but three more would make 1024. The payload names the refused piece, and no
  // part of it is written.
  string_val s = string_val::of(b.text(std::string(1016, 'x')));
  // "p[", "1" and ", " fit (1021 characters), then "2.5" does not.
  EXPECT_EQ(scriptError<rex::stringLengthTooLongException>([&] { s.append(b.pose({1, 2.5, 3, 4, 5, 6})); }),
            "string_length_too_long:2.5:");
  EXPECT_EQ(s.toStdString(), std::string(1016, 'x') + "p[1, ");

  // A refused member leaves the pieces before it.
  string_val t = string_val::of(b.text(""));
  // The opening bracket is written before the first element is examined, so it remains although no
  // element could be printed.
  EXPECT_EQ(scriptError<rex::typeMismatchException>(
                [&] { t.append(b.list({b.word(ValueKind::LinkFrame, 1), b.word(ValueKind::LinkFrame, 2)})); }),
            "type_mismatch:int / float / bool / string / pose / struct:Link Frame:");
  EXPECT_EQ(t.toStdString(), "[");

  // A member without a name has no text form.
  string_val u = string_val::of(b.text(""));
  const ref_val unnamed = b.structure({{nullptr, b.integer(1)}});
  // The failed name lookup surfaces as std::length_error and not as a script error, so scriptError
  // cannot be used here. The text "struct(" is already in place by then.
  EXPECT_EQ(vktest::thrownText<std::length_error>([&] { u.append(unnamed); }),
            "Out of range index in identifier list");
  EXPECT_EQ(u.toStdString(), "struct(");
}

}  // namespace
