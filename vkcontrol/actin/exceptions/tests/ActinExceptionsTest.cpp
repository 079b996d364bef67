// The world-model exception family: the numbered table, the detail texts
// with their argument orders, the object errors, and the two throw routines
// with their kit log lines.

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "errorcodes/ErrorCodes.h"
#include "platform/actin/tests/KitLogTestSupport.h"
#include "vkcontrol/actin/exceptions/ActinExceptions.h"

namespace {

namespace internal = actin::exception::internal;
using actin::Identifier;
using actin::ObjectType;
using actin::exception::InternalActinException;

// Pins the texts that the messages are put together from, both through the text functions and
// through operator<<, which must agree.
TEST(ActinExceptionTexts, ObjectKindsAndIdentifiersPrintAsTheMessagesNeed) {
  struct Kind {
    int bits;
    const char* text;
  };
  // Covers both special words, single kinds, and mixed sets. Kinds 5 (1 + 4) and 13 (1 + 4 + 8)
  // skip the waypoint bit, so a slip in the order of names or in the separator shows.
  for (const Kind& k : {Kind{0, "none"}, Kind{15, "any"}, Kind{1, "frame"}, Kind{2, "waypoint"},
                        Kind{5, "frame/axis_group"}, Kind{12, "axis_group/axis"}, Kind{13, "frame/axis_group/axis"}}) {
    // The cast allows sets that have no enumerator of their own, such as 5 and 12.
    const auto type = static_cast<ObjectType>(k.bits);
    EXPECT_EQ(actin::objectTypeText(type), k.text) << k.bits;
    std::ostringstream os;
    os << type;
    EXPECT_EQ(os.str(), k.text) << k.bits;
  }
  struct Id {
    Identifier id;
    const char* text;
  };
  // -2 and -1 stand side by side because only the first has a special word. The empty braces build
  // an Identifier that holds nothing, and the last entry shows that printf and fmt markers in a
  // name are printed unchanged.
  for (const Id& i : {Id{3, "3"}, Id{-2, "BASE"}, Id{-1, "-1"}, Id{"flange", "'flange'"}, Id{{}, "(undefined)"},
                      Id{std::string("%s{}"), "'%s{}'"}}) {
    EXPECT_EQ(i.id.text(), i.text);
    std::ostringstream os;
    os << i.id;
    EXPECT_EQ(os.str(), i.text);
  }
  // Names and an index are mixed in one list: only the names are quoted, and no separator follows
  // the last member.
  EXPECT_EQ(actin::identifierListText({"world", "base", 7}), "'world', 'base', 7");
}

// Guards the table as a whole: the numbers in use, and the rule that a script learns the number
// but not the detail.
TEST(ActinExceptionTexts, TheTableHoldsEveryNumberOnceAndScriptsSeeOnlyTheCode) {
  std::set<int> numbers;
// Takes the number and class and swallows the rest of the row, so the same macro fits both row
// shapes. It reads kNumber from the generated class, not the number in the row, and so tests what
// the header declared.
#define VKA_TEST_NUMBER(number, Class, ...) numbers.insert(internal::Class::kNumber);
  VK_ACTIN_INTERNAL_EXCEPTIONS(VKA_TEST_NUMBER)
  VK_ACTIN_INTERNAL_EXCEPTIONS_TWO_FORMS(VKA_TEST_NUMBER)
#undef VKA_TEST_NUMBER
  EXPECT_EQ(numbers.size(), 48u);
  // Names the exact number that is absent or unexpected. A row that carries another row's number
  // in place of its own leaves a gap, which this loop reports.
  for (int n = 1000; n <= 1049; ++n) EXPECT_EQ(numbers.count(n), n == 1038 || n == 1039 ? 0u : 1u) << n;

  // The name "tcp" goes into the detail only, so the checks below can look for it in what the
  // script receives.
  const internal::ManipNotFoundException e("tcp");
  EXPECT_EQ(e.number(), 1019);
  EXPECT_EQ(e.getPayload(), "internal_actin:1019:");
  // Built from the number alone. Equal texts show that the derived class adds nothing to what()
  // for the script.
  const runtime_exception::internalActinException reference(1019);
  EXPECT_STREQ(e.what(), reference.what());
  EXPECT_EQ(std::string(e.what()).find("tcp"), std::string::npos);
  // Seen through the script runtime's own base type, the error must still give the same text.
  const runtime::RuntimeException& script = e;
  EXPECT_STREQ(script.what(), reference.what());
}

// Checks that each value lands at its own marker, above all in templates that print arguments in
// another order than the constructor takes them.
TEST(ActinExceptionTexts, DetailsFillTheirTemplatesInTheTemplatesOrder) {
  // Storing the exception as its base type cuts off the derived class. Nothing is lost, since
  // number and detail are members of InternalActinException.
  struct Case {
    InternalActinException e;
    int number;
    const char* detail;
  };
  // Arguments within a case differ from each other, so a swap changes the text:
  // GroupLengthMismatchException("g", 3, 2) takes the expected length first but prints "length 2.
  // Should be 3". The index built from -1 wraps to 4294967295 and shows that U32 prints unsigned.
  // Classes with two constructors appear in both forms for 1006 and 1021, and the text "{} and
  // %s{0}" must come out as given, since an argument is not read as a format.
  const Case cases[] = {
      {internal::LinkNotFoundException("g1", -2), 1011, "Link BASE of manipulator 'g1' was not found."},
      {internal::InvalidAxisTypeException(3, "x"), 1003, "Link 'x' of manipulator 3 has an unsupported axis type."},
      {internal::ManipIndexMismatchException("flange", 1, 4), 1018,
       "Manipulator flange has the wrong index (expected=1, actual=4)."},
      {internal::InvalidIndexException(static_cast<std::uint32_t>(-1), 6), 1004,
       "Tried to access index 4294967295 in container with size 6."},
      {internal::JointConfigSizeMismatchException(5, 6), 1007,
       "Joint configuration data has the wrong size (expected=5, actual=6)."},
      {internal::ManipAttachmentException("a", "l", "b"), 1015,
       "Failed to attach manipulator 'a' to link 'l' of manipulator 'b'."},
      {internal::ControlModeSetException("g", 1, 2), 1033,
       "Failed to set control mode for motion constraint 1.2 of manipulator 'g'."},
      {internal::SetDesiredPlacementFailedException("g", 0, 5), 1034,
       "Failed to set desired placement for motion constraint 0.5 of manipulator 'g'."},
      {internal::SetActiveEndEffectorSetFailedException("g", 4), 1040,
       "Failed to set active end effector set 4 of manipulator 'g'."},
      {internal::GroupLengthMismatchException("g", 3, 2), 1049,
       "Attempted to update group g with setpoint of length 2. Should be 3"},
      {internal::NamedFrameDeleteException("f"), 1021, "Failed to delete system named frame 'f'."},
      {internal::NamedFrameDeleteException("f", "m", 2), 1021,
       "Failed to delete named frame 'f' for link 2 of manipulator 'm'."},
      {internal::NamedFrameNotFoundException("f", "m", -2), 1022,
       "Failed to get named frame 'f' for link BASE of manipulator 'm'."},
      {internal::NamedFrameSetException("f"), 1024, "Failed to set system named frame 'f'."},
      {internal::InvalidSceException(), 1006, "System control executive is not set up or has been invalidated."},
      {internal::InvalidSceException("rhs"), 1006,
       "System control executive 'rhs' is not set up or has been invalidated."},
      {internal::NullProtectiveStopException(errorcodes::EXTERNAL_AXES::AXIS_SYNC_VELOCITY_EXCEEDS_LIMITS(2u)), 1048,
       "Failed to initiate protective stop for error C743A0"},
      {internal::NotImplementedException("getVelocityFromAxisMotionInWorld currently isn't implemented"), 1025,
       "getVelocityFromAxisMotionInWorld currently isn't implemented"},
      {internal::TrajectoryBlendSanityFailureException("{} and %s{0}"), 1047,
       "Trajectory blend sanity failure: {} and %s{0}"},
      {internal::SceReadException("/no/such"), 1037, "Failed to read system control executive from '/no/such'."},
      {internal::TcpMassiveException(), 1045, "TCP manipulator is not massless."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.e.number(), c.number) << c.detail;
    EXPECT_EQ(c.e.detail(), c.detail);
    // The payload ends right after the second colon, so the detail does not reach it for any case
    // in the list.
    EXPECT_EQ(c.e.getPayload(), "internal_actin:" + std::to_string(c.number) + ":");
  }
}

// These errors do show their text to the script, so the full what() is compared, with braces in a
// name to show that it is not taken as a format.
TEST(ActinExceptionTexts, ObjectErrorsFormatTheirKindAndNames) {
  EXPECT_STREQ(actin::exception::ObjectNotFoundException(ObjectType::FrameGroupOrAxis, "{x}").what(),
               "No object with type 'frame/axis_group/axis' and name '{x}' exists.");
  EXPECT_STREQ(actin::exception::ObjectAlreadyExistsException(ObjectType::Frame, "a").what(),
               "An object with type 'frame' and name 'a' already exists.");
  EXPECT_STREQ(actin::exception::ObjectNameEmptyException(ObjectType::Any).what(),
               "An object with type 'any' cannot have an empty name.");
  // The reserved names are converted to Identifier, which is where the single quotes in the
  // message come from.
  const actin::exception::ObjectNameReservedException reserved(ObjectType::AxisGroup, {"pl@c3h0ld3r", "t3mp0r@ry"});
  EXPECT_STREQ(reserved.what(),
               "An object with type 'axis_group' cannot have the same name as a special frame ('pl@c3h0ld3r', "
               "'t3mp0r@ry').");
  // A search backwards from position 0 can match only at the start, so this is a "begins with"
  // test. The form of the names after the kind is left open.
  EXPECT_EQ(reserved.getPayload().rfind("world_model_special_frames:axis_group:", 0), 0u);
  EXPECT_STREQ(actin::exception::AxisPrivilegesUnknownException("x").what(),
               "Unknown error: Cannot read privileges for axis 'x' because it is not live.");
  EXPECT_STREQ(actin::exception::AxisGroupPrivilegesUnknownException("g").what(),
               "Unknown error: Cannot read privileges for group 'g' because it has no live axes.");
  // Derived and base classes answer one what().
  const actin::exception::ObjectNotFoundException e(ObjectType::Axis, "q");
  const runtime_exception::worldModelObjectDoesNotExistException& base = e;
  EXPECT_STREQ(base.what(), e.what());
}

// ---- the throw routines ------------------------------------------------------

class ActinThrowRoutines : public ::testing::Test {
 protected:
  // Must run before a test logs, because lines() reads from the capture this call sets up.
  void SetUp() override { kit_test::captureDefaultLogger(); }
  // gtest calls this even when an ASSERT ends a test early, so the logger is reset in that case
  // too.
  void TearDown() override { EcLogging::resetForTesting(); }
  // Hands over the lines logged since the previous call and removes them, so a test can check one
  // step after another.
  static std::vector<kit_test::LoggedLine> lines() { return kit_test::CapturedLines::instance().take(); }
};

// Follows one internal error through both of its outputs: the log line and the exception that is
// caught.
TEST_F(ActinThrowRoutines, InternalErrorsLogTheirDetailAtErrorWithTheSourceAndThrowIt) {
  // Gives the line of the throw call two lines below. The log check uses this same variable, so
  // the test does not depend on its place in the file.
  const int line = __LINE__ + 2;
  try {
    // The directory part of the path must vanish from the log line, and "%n{}" must pass through
    // the logger untouched.
    actin::throwInternalException(internal::ManipNotFoundException("%n{}"), "/some/dir/Module.cpp", line);
  } catch (const internal::ManipNotFoundException& e) {
    // The throw routine logs the detail first and then moves it into the thrown copy, so the
    // caught exception must still have it in full.
    EXPECT_EQ(e.detail(), "Manipulator '%n{}' was not found.");
  }
  const auto logged = lines();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].logger, "default");
  EXPECT_EQ(logged[0].level, 4);
  EXPECT_EQ(logged[0].text, "(Module.cpp:" + std::to_string(line) + "): Manipulator '%n{}' was not found.");
}

// The same routine is run twice, first with the debug level admitted and then with it shut off;
// the exception must come both times.
TEST_F(ActinThrowRoutines, UserErrorsLogTheirScriptTextAtDebugAndOnlyWhenTheLoggerAdmitsIt) {
  // The routine is a template on the exception type, so the object thrown is the derived class
  // itself and can be caught as such.
  EXPECT_THROW(actin::throwRuntimeException(actin::exception::ObjectNotFoundException(ObjectType::Frame, "{}"),
                                            "Frames.cpp", 12),
               actin::exception::ObjectNotFoundException);
  auto logged = lines();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, 1);
  EXPECT_EQ(logged[0].text, "(Frames.cpp:12): EXCEPTION: No object with type 'frame' and name '{}' exists.");

  // Above debug, user errors are raised silently; internal ones still log.
  EcLogging::defaultLogger()->set_level(ecspdlog::level::info);
  // With the logger at info (2), a user error at level 1 is below the limit and leaves no line,
  // while an internal error at level 4 still passes.
  EXPECT_THROW(actin::throwRuntimeException(actin::exception::ObjectNameEmptyException(ObjectType::Frame), "a.cpp", 1),
               actin::exception::ObjectNameEmptyException);
  // This also depends on the earlier lines() call having emptied the capture.
  EXPECT_TRUE(lines().empty());
  EXPECT_THROW(actin::throwInternalException(internal::InvalidSceException(), "a.cpp", 2),
               internal::InvalidSceException);
  logged = lines();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].text, "(a.cpp:2): System control executive is not set up or has been invalidated.");
}

// Calls the log function directly to reach its edge cases: a long text, a null file name and a
// level out of range.
TEST_F(ActinThrowRoutines, LogWithSourceGrowsPastItsBufferAndTakesCStrings) {
  // 700 characters exceed the 500 the buffer holds in place, so the text has to move to the heap
  // without being cut.
  const std::string name(700, 'n');
  actin::logWithSource(2, "x.cpp", 7, "name {} end", name);
  actin::logWithSource(0, nullptr, 0, "{}", "plain");
  actin::logWithSource(7, "x.cpp", 1, "{}", "outside the levels");  // dropped
  const auto logged = lines();
  // Three calls but two lines: level 7 lies outside 0 to 6 and is dropped, while level 0 is the
  // lowest accepted.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].text, "(x.cpp:7): name " + name + " end");
  EXPECT_EQ(logged[1].text, "(:0): plain");
  EXPECT_EQ(logged[1].level, 0);
}

}  // namespace
