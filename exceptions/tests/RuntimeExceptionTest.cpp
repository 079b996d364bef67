#include "exceptions/RuntimeException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <locale>
#include <string>
#include <typeinfo>

#include "exceptions/ScriptExceptions.h"

namespace {

using runtime::RuntimeException;

TEST(RuntimeExceptionBase, ConstructorsStoreWhatTheyAreGiven) {
  const RuntimeException empty;
  EXPECT_EQ(empty.getPayload(), "");
  EXPECT_STREQ(empty.what(), "");
  EXPECT_EQ(empty.getLine(), 0);
  EXPECT_EQ(empty.getColumn(), 0);

  const RuntimeException positioned(12, 5);
  EXPECT_EQ(positioned.getPayload(), "");
  EXPECT_STREQ(positioned.what(), "");
  EXPECT_EQ(positioned.getLine(), 12);
  EXPECT_EQ(positioned.getColumn(), 5);

  // The four-text constructor adds no colon and expands nothing.
  const RuntimeException raw("invalid_variable_value", "Invalid value of {expl}", 3, -1);
  EXPECT_EQ(raw.getPayload(), "invalid_variable_value");
  EXPECT_STREQ(raw.what(), "Invalid value of {expl}");
  EXPECT_EQ(raw.getLine(), 3);
  EXPECT_EQ(raw.getColumn(), -1);
}

TEST(RuntimeExceptionBase, CopiesCarryAllFourFields) {
  const compile_exception::syntaxErrorException original(4, 9, "bad");
  const RuntimeException copy(original);
  EXPECT_EQ(copy.getPayload(), "syntax_error:bad:");
  EXPECT_STREQ(copy.what(), "Syntax error: bad");
  EXPECT_EQ(copy.getLine(), 4);
  EXPECT_EQ(copy.getColumn(), 9);

  RuntimeException assigned;
  assigned = original;
  EXPECT_EQ(assigned.getPayload(), copy.getPayload());
  EXPECT_STREQ(assigned.what(), copy.what());
  EXPECT_EQ(assigned.getLine(), 4);
  EXPECT_EQ(assigned.getColumn(), 9);
}

// The interpreter puts the failing instruction's position on an error by
// assigning the base part; the error keeps its own class.
TEST(RuntimeExceptionBase, AssigningTheBasePartSetsThePositionAndKeepsTheClass) {
  runtime_exception::typeNotIntException error("Pose");
  RuntimeException& base = error;
  base = RuntimeException(error.getPayload(), error.what(), 17, 3);
  try {
    throw error;
  } catch (const runtime_exception::typeNotIntException& caught) {
    EXPECT_EQ(caught.getPayload(), "type_not_int:Pose:");
    EXPECT_STREQ(caught.what(), "Type error: Must be an integer, not 'Pose'");
    EXPECT_EQ(caught.getLine(), 17);
    EXPECT_EQ(caught.getColumn(), 3);
  }
}

TEST(PayloadEscaping, EscapesColonAndAngleBracketsOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a<b:c>", "a&lt;b\\:c&gt;"},
      {"::", "\\:\\:"},
      {"<<>>", "&lt;&lt;&gt;&gt;"},
      // Backslash and ampersand are not escaped: that is the wire contract.
      {"a\\b&c", "a\\b&c"},
      {"&lt;", "&lt;"},
      {"\\:", "\\\\:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runtime::escapePayloadArgument(c.in), c.out) << c.in;
  }
  EXPECT_EQ(runtime::escapePayloadArgument("a<b:c>").size(), 13u);
}

TEST(PayloadEscaping, TextArgumentEdgeCasesInPayloadAndMessage) {
  struct Case {
    std::string expl;
    std::string payload;
    std::string message;
  };
  const Case cases[] = {
      // Escaped in the payload only.
      {"a<b:c>", "unknown_runtime_error:a&lt;b\\:c&gt;:", "Unknown error: a<b:c>"},
      // Empty argument: two colons in a row, the placeholder disappears.
      {"", "unknown_runtime_error::", "Unknown error: "},
      // A trailing backslash stands right before the separating colon.
      {"C:\\dir\\", "unknown_runtime_error:C\\:\\dir\\:", "Unknown error: C:\\dir\\"},
      // An argument holding its own placeholder stays literal, once.
      {"{expl}", "unknown_runtime_error:{expl}:", "Unknown error: {expl}"},
      {"x{expl}y{expl}", "unknown_runtime_error:x{expl}y{expl}:", "Unknown error: x{expl}y{expl}"},
  };
  for (const auto& c : cases) {
    const runtime_exception::unknownRuntimeErrorException e(c.expl);
    EXPECT_EQ(e.getPayload(), c.payload) << c.expl;
    EXPECT_EQ(std::string(e.what()), c.message) << c.expl;
  }
}

TEST(MessageExpansion, PlaceholdersAreReplacedOneArgumentAfterTheOther) {
  // A later argument's placeholder inside an earlier argument is filled by
  // the later pass ...
  const runtime_exception::typeMismatchException later("{type2}", "Pose");
  EXPECT_STREQ(later.what(),
               "Type error: left-hand side of the expression expected type 'Pose' but found 'Pose'");
  EXPECT_EQ(later.getPayload(), "type_mismatch:{type2}:Pose:");

  // ... while an earlier one inside a later argument stays literal.
  const runtime_exception::typeMismatchException earlier("int", "{type1}");
  EXPECT_STREQ(earlier.what(),
               "Type error: left-hand side of the expression expected type 'int' but found "
               "'{type1}'");

  // A text holding a typed placeholder of a later number argument.
  const runtime_exception::makeListMultipleTypeErrorException mixed("{i:int}", 4, "x");
  EXPECT_STREQ(mixed.what(), "Type error: List of type: '4' cannot contain element 4 of type 'x'");
}

TEST(MessageExpansion, ReplaceAllAndRemoveBackslashes) {
  std::string empty;
  runtime::replaceAll(empty, "{a}", "x");
  EXPECT_EQ(empty, "");

  std::string twice = "{a}-{a}-{b}";
  runtime::replaceAll(twice, "{a}", "1");
  EXPECT_EQ(twice, "1-1-{b}");

  // Inserted text is not searched again: this ends.
  std::string growing = "<{a}>";
  runtime::replaceAll(growing, "{a}", "{a}{a}");
  EXPECT_EQ(growing, "<{a}{a}>");

  std::string untouched = "no placeholder";
  runtime::replaceAll(untouched, "{a}", "x");
  EXPECT_EQ(untouched, "no placeholder");

  EXPECT_EQ(runtime::removeBackslashes("\\{max\\:double\\}"), "{max:double}");
  EXPECT_EQ(runtime::removeBackslashes("\\{code\\:int\\}"), "{code:int}");
  EXPECT_EQ(runtime::removeBackslashes("\\\\"), "");
  EXPECT_EQ(runtime::removeBackslashes("plain"), "plain");
}

TEST(NumberFormatting, IntegersAndDoubles) {
  struct IntCase {
    std::int32_t value;
    const char* text;
  };
  const IntCase ints[] = {{0, "0"},
                          {-5, "-5"},
                          {42, "42"},
                          {1000000, "1000000"},
                          {std::numeric_limits<std::int32_t>::max(), "2147483647"},
                          {std::numeric_limits<std::int32_t>::min(), "-2147483648"}};
  for (const auto& c : ints) EXPECT_EQ(runtime::intToText(c.value), c.text) << c.value;

  struct DoubleCase {
    double value;
    const char* text;
  };
  const DoubleCase doubles[] = {
      {2.0, "2"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {0.0, "0"},
      {-0.0, "-0"},
      {123456.0, "123456"},
      {123456.7, "123457"},
      {999999.5, "1e+06"},
      {1e6, "1e+06"},
      {2.5e6, "2.5e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1e-7, "1e-07"},
      {-2.0, "-2"},
      {-3.14159265358979, "-3.14159"},
      {1e100, "1e+100"},
      {static_cast<double>(1.1f), "1.1"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {-std::numeric_limits<double>::quiet_NaN(), "-nan"},
  };
  for (const auto& c : doubles) EXPECT_EQ(runtime::doubleToText(c.value), c.text) << c.text;
}

TEST(NumberFormatting, SameTextInPayloadAndMessageForEveryKind) {
  // float 1.1 widened to double still reads 1.1.
  const runtime_exception::acosAsinRangeException f("asin", 1.1f);
  EXPECT_EQ(f.getPayload(), "acos_asin_range:asin:1.1:");
  EXPECT_STREQ(f.what(), "asin: Input value must lie in the range [-1, 1], input was 1.1");

  const runtime_exception::massPropertiesInvalidMassInputException d(0.0001, 0.00001);
  EXPECT_EQ(d.getPayload(), "mass_properties_invalid_mass_input:0.0001:1e-05:");
  EXPECT_STREQ(d.what(), "Invalid mass input. Mass should be larger than 0.0001 kg, input was 1e-05.");

  const runtime_exception::velocityProfileErrorException i(0, -5);
  EXPECT_EQ(i.getPayload(), "velocity_profile_error:0:-5:");
  EXPECT_STREQ(i.what(),
               "Cannot generate a valid velocity profile for the requested movement (error code: "
               "0:-5)");
}

// A process-wide locale with digit grouping and a decimal comma must not
// leak into the texts clients parse.
TEST(NumberFormatting, IndependentOfTheGlobalLocale) {
  struct CommaGrouping : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
  };
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaGrouping));
  const std::string i = runtime::intToText(1234567);
  const std::string d = runtime::doubleToText(1234.5);
  const runtime_exception::setPayloadMassOutOfRangeException e(1234.5);
  std::locale::global(previous);

  EXPECT_EQ(i, "1234567");
  EXPECT_EQ(d, "1234.5");
  EXPECT_EQ(e.getPayload(), "set_payload_mass_out_of_range:1234.5:");
  EXPECT_STREQ(e.what(), "Payload mass value must be in the range [0:1234.5]");
}

}  // namespace
