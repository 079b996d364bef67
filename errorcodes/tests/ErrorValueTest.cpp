/*
 * Checks error values as plain data: which code, sub code, argument type and argument word each
 * way of building one leaves behind. Construction comes first, then equality, because the later
 * tables and category checks lean on comparing against a directly built ErrorBase. Named error
 * classes are then held against literal numbers, so a changed code or sub code shows up as a
 * failing row. The last test passes the fields of one value to formatErrorMessage, which joins the
 * value side to the text side.
 */
#include "errorcodes/ErrorCodes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

namespace {

using errorcodes::ErrorBase;

// Deleting a derived error through an ErrorBase pointer is only defined behaviour while this
// holds.
static_assert(std::has_virtual_destructor_v<ErrorBase>);
static_assert(std::is_base_of_v<ErrorBase, errorcodes::COMM_ISSUE::JOINT_COMMUNICATION_FAILED>);
// A named sub-code class with an argument derives from the ERROR_ARG instance for its category,
// code and argument type, so code written against that instance accepts the named class too.
static_assert(std::is_base_of_v<errorcodes::ERROR_ARG<errorcodes::EXTERNAL_AXES, 743u, unsigned int>,
                                errorcodes::EXTERNAL_AXES::AXIS_NOT_ENABLED>);

// The C++ type of the third constructor argument selects the argument type, so the literal
// suffixes here matter: 1.5f, 9u and int32_t{-5} each reach a different result.
TEST(ErrorValue, ConstructorsSetTheArgumentType) {
    // A default value is the "no error" state: code 0 is what makes isOk() true.
    const ErrorBase none;
    EXPECT_EQ(none.getCode(), 0u);
    EXPECT_EQ(none.getSubCode(), 0u);
    EXPECT_EQ(none.getArgumentType(), 0);
    EXPECT_EQ(none.getArgument(), 0u);
    EXPECT_TRUE(none.isOk());
    EXPECT_FALSE(none.isError());

    // A non-zero code is enough to count as an error, even with sub code 0.
    const ErrorBase codeOnly(223);
    EXPECT_EQ(codeOnly.getCode(), 223u);
    EXPECT_EQ(codeOnly.getSubCode(), 0u);
    EXPECT_TRUE(codeOnly.isError());

    const ErrorBase sub(204, 3);
    EXPECT_EQ(sub.getSubCode(), 3u);
    EXPECT_EQ(sub.getArgumentType(), errorcodes::ARGUMENT_NONE);

    // The argument word holds the float's raw bits, not a converted number: 1.5 is 1.1 in binary
    // times 2^0, so sign 0, exponent 127 and top fraction bit set give 0x3FC00000.
    const ErrorBase real(304, 4, 1.5f);
    EXPECT_EQ(real.getArgumentType(), errorcodes::ARGUMENT_FLOAT);
    EXPECT_EQ(real.getArgument(), 0x3FC00000u);
    EXPECT_EQ(real.getFloatArgument(), 1.5f);

    // A signed argument shares the same 32-bit word in two's complement: -5 is 2^32 - 5, which is
    // 0xFFFFFFFB, and getIntArgument() turns it back into -5.
    const ErrorBase negative(742, 2, int32_t{-5});
    EXPECT_EQ(negative.getArgumentType(), errorcodes::ARGUMENT_SIGNED);
    EXPECT_EQ(negative.getIntArgument(), -5);
    EXPECT_EQ(negative.getArgument(), 0xFFFFFFFBu);

    // For an unsigned argument the flag only picks how it is labelled, hexadecimal or plain;
    // leaving it out means plain.
    EXPECT_EQ(ErrorBase(262, 29, 9u, true).getArgumentType(), errorcodes::ARGUMENT_HEX);
    EXPECT_EQ(ErrorBase(262, 17, 9u, false).getArgumentType(), errorcodes::ARGUMENT_UNSIGNED);
    EXPECT_EQ(ErrorBase(262, 17, 9u).getArgumentType(), errorcodes::ARGUMENT_UNSIGNED);
    // Asking a numeric error for its text yields null, so the number 9 is never handed out as an
    // address.
    EXPECT_EQ(ErrorBase(262, 17, 9u, false).getTextArgument(), nullptr);

    // EXPECT_EQ on two const char pointers compares addresses, which is what the check on the text
    // below relies on. Whoever builds a text error must therefore keep the text alive as long as
    // the value is used.
    const char* name = "worker";
    const ErrorBase text(218, 1, name);
    EXPECT_EQ(text.getArgumentType(), errorcodes::ARGUMENT_TEXT);
    EXPECT_EQ(text.getTextArgument(), name); // the address is kept, the text is not copied
}

// Values are equal only if code, sub code, argument type and argument word all agree; each
// inequality below changes one of these.
TEST(ErrorValue, EqualityComparesEveryFieldTextsByAddressFloatsByBits) {
    EXPECT_EQ(ErrorBase(262, 17, 5u, false), ErrorBase(262, 17, 5u, false));
    // The number 5 is the same on both sides; only the argument type differs, hexadecimal here and
    // signed in the next check.
    EXPECT_NE(ErrorBase(262, 17, 5u, false), ErrorBase(262, 17, 5u, true));
    EXPECT_NE(ErrorBase(262, 17, 5u, false), ErrorBase(262, 17, int32_t{5}));
    EXPECT_NE(ErrorBase(262, 17), ErrorBase(262, 18));
    EXPECT_NE(ErrorBase(262, 17), ErrorBase(263, 17));
    // As floats 0.0 and -0.0 compare equal, but their bits are 0x00000000 and 0x80000000, so the
    // values differ.
    EXPECT_NE(ErrorBase(304, 4, 0.0f), ErrorBase(304, 4, -0.0f));

    // Equal texts at different addresses differ.
    static char block[2][8] = {"same", "same"};
    // Two rows of one array are certain to have different addresses, whereas two identical string
    // literals may be merged into one and would make this check unreliable.
    EXPECT_NE(ErrorBase(218, 1, block[0]), ErrorBase(218, 1, block[1]));
    EXPECT_EQ(ErrorBase(218, 1, block[0]), ErrorBase(218, 1, block[0]));

    // Copying a value copies the pointer, so the copy depends on the same text storage as its
    // source.
    const ErrorBase copy = ErrorBase(218, 1, block[0]);
    EXPECT_EQ(copy.getTextArgument(), block[0]);
}

TEST(ErrorValue, PlainErrorClasses) {
    struct Case {
        // Holding the value as an ErrorBase keeps just the base part of whatever class built it,
        // so the fields checked must live in the base.
        ErrorBase value;
        uint32_t code;
    };
    const Case cases[] = {
        {errorcodes::NO_ERROR(), 0},
        {errorcodes::ROBOT_POWERUP_FAILURE(), 50},
        {errorcodes::ROBOT_MODE_CHANGED(), 100},
        {errorcodes::JOINT_POSITION_LIMIT_PROTECTIVE_STOP(), 150},
        {errorcodes::TCP_ORIENTATION_LIMIT_PROTECTIVE_STOP(), 151},
        {errorcodes::TCP_POSITION_LIMIT_PROTECTIVE_STOP(), 152},
        {errorcodes::PAYLOAD_PROBABLY_WRONG(), 162},
        {errorcodes::SOCKET_READ_ONLY_WHEN_ROBOT_IS_IN_LOCAL_CONTROL(), 210},
        {errorcodes::NO_KINEMATIC_CALIBRATION(), 213},
        {errorcodes::KINEMATIC_CALIBRATION_DOES_NOT_MATCH_FOR_ALL_JOINTS(), 215},
        {errorcodes::ELBOW_POSITION_LIMIT_PROTECTIVE_STOP(), 400},
        {errorcodes::USER_SET_STOPPING_TIME_PROTECTIVE_STOP(), 401},
        {errorcodes::USER_SET_STOPPING_DISTANCE_PROTECTIVE_STOP(), 402},
        {errorcodes::TOOL_AND_LOWER_ARM_CLAMPING_PROTECTIVE_STOP(), 403},
    };
    for (const Case& c : cases) {
        // Comparing with a value built without an argument also proves that these classes carry
        // none. The streamed code tells which row failed, since all rows share this line.
        EXPECT_EQ(c.value, ErrorBase(c.code, 0)) << c.code;
    }
}

TEST(ErrorValue, SubCodeClassesFixCodeSubCodeAndArgumentType) {
    namespace e = errorcodes;
    struct Case {
        ErrorBase value;
        uint32_t code;
        uint32_t subCode;
        // Expected argument type as a number: 0 none, 1 unsigned, 2 signed, 3 float, 4
        // hexadecimal, 5 text. Literals are used so that renumbering the constants makes rows
        // fail.
        int type;
    };
    // Rows spelled with ERROR_ARG and void give the sub code as the constructor argument, so (5)
    // means sub code 5. With an argument type the sub code comes first and the argument second:
    // (1, 3) yields sub code 1.
    const Case cases[] = {
        {e::BLEND_WARNINGS::MOVE_C_WAYPOINT_SKIPPED_DUE_TO_BLEND(), 171, 0, 0},
        {e::BLEND_WARNINGS::MOVE_C_BLEND_RADIUS_TOO_SMALL(), 171, 1, 0},
        {e::BLEND_WARNINGS::SERVO_C_WAYPOINT_SKIPPED_DUE_TO_BLEND(), 171, 3, 0},
        {e::BLEND_WARNINGS::MOVE_P_WAYPOINT_SKIPPED_DUE_TO_BLEND(), 171, 9, 0},
        {e::BLEND_WARNINGS::MOVE_P_BLEND_RADIUS_TOO_SMALL_ERROR(), 171, 10, 0},
        {e::ERROR_ARG<e::BLEND_WARNINGS, 171u, void>(5), 171, 5, 0},
        {e::ERROR_ARG<e::CONVEYOR_SPEED_TOO_HIGH, 195u, void>(2), 195, 2, 0},
        {e::KINEMATIC_CALIBRATION_DOES_NOT_MATCH::BASE(), 214, 1, 0},
        {e::KINEMATIC_CALIBRATION_DOES_NOT_MATCH::WRIST_3(), 214, 6, 0},
        {e::JOINT_OFFSET_CHANGED::SHOULDER(), 216, 2, 0},
        {e::JOINT_OFFSET_CHANGED::WRIST_1(), 216, 4, 0},
        {e::THREAD_MAX_STEPS_EXCEEDED::MAIN_THREAD(), 218, 0, 0},
        {e::THREAD_MAX_STEPS_EXCEEDED::THREAD_ID("t"), 218, 1, 5},
        {e::ERROR_ARG<e::PATH_OFFSET_DELTA_TOO_HIGH, 219u, void>(3), 219, 3, 0},
        {e::KINEMATIC_CALIBRATION::VERSION_ON_ARM_UNSUPPORTED(3), 220, 1, 1},
        {e::KINEMATIC_CALIBRATION::ARM_CALIBRATION_REUPLOADED(), 220, 4, 0},
        {e::GUI_COMMUNICATION::HIGH_LOAD(), 221, 0, 0},
        {e::GUI_COMMUNICATION::INSTALLATION_VARIABLE_TOO_BIG(), 221, 2, 0},
        {e::ERROR_ARG<e::FRAME_TRACKING_DELTA_TOO_HIGH, 222u, void>(6), 222, 6, 0},
        {e::COMM_ISSUE::JOINT_COMMUNICATION_FAILED(2), 262, 17, 1},
        {e::COMM_ISSUE::TOOL_COMMUNICATION_FAILED(), 262, 18, 0},
        {e::COMM_ISSUE::BASE_FILTER_BOARD_COMMUNICATION_FAILED(), 262, 27, 0},
        {e::COMM_ISSUE::CABLE_EXTENDER_COMMUNICATION_FAILED(9), 262, 29, 4},
        {e::JOINT_ENCODER::CRITICAL_ERROR(), 265, 0, 4},
        {e::BOOTLOADER::FUSE_LOCK(), 267, 11, 0},
        {e::BOOTLOADER::MISSING_VKB_FILE(1), 267, 13, 4},
        {e::BOOTLOADER::ATTEMPT_TO_BOOT_NON_BOOTABLE(1), 267, 16, 4},
        {e::CONTROL_BRIDGE_CONTROLLER::RUNTIME_TOO_MUCH_BEHIND(), 271, 1, 0},
        {e::CONTROL_BRIDGE_CONTROLLER::TIME_BALANCE_AND_PACKET_QUEUE_OUT_OF_SYNC_NOT_EMPTY_NEGATIVE_TIMEBALANCE(), 271,
         5, 0},
        {e::XMON::DISAGREEMENT_POSITION(), 273, 8, 0},
        {e::PLATM::ENCODER_FAILURE(0.5f), 304, 4, 3},
        {e::ROBOT_POWER_CONTROL::UNEXPECTED_ENERGY_EATER_TYPE(), 305, 12, 0},
        {e::ROBOT_POWER_CONTROL::EXPECTED_ENERGY_EATER_TYPE(2), 305, 14, 1},
        {e::ERROR_ARG<e::NETWORK_MAP, 347u, void>(4), 347, 4, 0},
        {e::NETWORK_MAP::NO_FAR_END_EXTENDER(), 347, 5, 0},
        {e::EXTERNAL_AXES_BUS::TARGET_JOINTS_CALCULATION_FAILED(), 348, 3, 0},
        {e::EXTERNAL_AXES_BUS::LIVELINESS_ERROR(1), 348, 4, 1},
        {e::ERROR_ARG<e::ROBOT_CONFIGURATION, 351u, unsigned int>(1, 3), 351, 1, 1},
        {e::ROBOT_CONFIGURATION::EXTENDER_DETECTED_BUT_CONFIGURATION_CORRUPTED(), 351, 4, 0},
        {e::ROBOT_CONFIGURATION::DETECTED_EXTENDER_CABLE_TYPE_MISMATCH_WITH_CONFIGURED_TYPE(), 351, 9, 0},
        {e::ROBOT_CONFIGURATION::CONFIGURED_CABLE_TYPE(2), 351, 11, 1},
        {e::ROBOT_CONFIGURATION::UNSUPPORTED_ROBOT_TYPE_FOR_CABLE_EXTENDER(), 351, 12, 0},
        {e::ERROR_ARG<e::ROBOT_INITIALIZE, 354u, void>(16), 354, 16, 0},
        {e::TOO_HIGH_LOAD_ON_JOINT::PAYLOAD_COG_OUTSIDE_REACH(1), 357, 0, 1},
        {e::TOO_HIGH_LOAD_ON_JOINT::TOOL_REORIENTATION_CAUSES_TOO_HIGH_LOAD(3), 357, 1, 1},
        {e::MOTION_VERSION_NOT_SUPPORTED::UNSUPPORTED_FOR_ROBOT_TYPE(1), 358, 0, 1},
        {e::LLINTERFACE_FAULT_DETECTION::TOO_MANY_SEND_CALLS(), 404, 0, 0},
        {e::LLINTERFACE_FAULT_DETECTION::TOO_MANY_READ_CALLS(), 404, 1, 0},
        {e::FORCE_TORQUE_SENSOR::UNKNOWN_CALIBRATION_VERSION(), 450, 1, 0},
        {e::CONTROLBOX_TEMPERATURE::TEMPERATURE_CLOSE_TO_LIMIT(70), 742, 1, 2},
        {e::CONTROLBOX_TEMPERATURE::TEMPERATURE_TOO_HIGH(80), 742, 2, 2},
        {e::EXTERNAL_AXES::AXIS_SYNC_VELOCITY_EXCEEDS_LIMITS(0), 743, 0, 1},
        {e::EXTERNAL_AXES::AXIS_SERVO_FAULT(0), 743, 1, 1},
        {e::EXTERNAL_AXES::INCOMPATIBLE_WITH_FREEDRIVE(), 743, 2, 0},
        {e::EXTERNAL_AXES::AXIS_UNEXPECTEDLY_DISABLED(0), 743, 3, 1},
        {e::EXTERNAL_AXES::AXIS_HOMING_DURING_OTHER_MOTION(), 743, 4, 0},
        {e::EXTERNAL_AXES::MULTIPLE_AXES_HOMING_SIMULTANEOUSLY(), 743, 5, 0},
        {e::EXTERNAL_AXES::AXIS_POSITION_LIMIT_PROTECTIVE_STOP(0), 743, 7, 1},
        {e::EXTERNAL_AXES::AXIS_NOT_ENABLED(0), 743, 10, 1},
        {e::CABLE_EXTENDER::MISTMATCH_ON_CABLE_TYPE(), 746, 4, 0},
    };
    for (const Case& c : cases) {
        // Fields are checked one by one because the table does not list the argument; a
        // whole-value comparison would need it.
        EXPECT_EQ(c.value.getCode(), c.code) << c.code << "/" << c.subCode;
        EXPECT_EQ(c.value.getSubCode(), c.subCode) << c.code << "/" << c.subCode;
        EXPECT_EQ(c.value.getArgumentType(), c.type) << c.code << "/" << c.subCode;
    }
    // The table ignores argument values, so one hexadecimal and one negative signed argument are
    // checked here.
    EXPECT_EQ(e::COMM_ISSUE::CABLE_EXTENDER_COMMUNICATION_FAILED(10).getArgument(), 10u);
    EXPECT_EQ(e::CONTROLBOX_TEMPERATURE::TEMPERATURE_TOO_HIGH(-3).getIntArgument(), -3);
}

TEST(ErrorValue, CategoryValuesCarryWhicheverSubCodeOccurred) {
    namespace e = errorcodes;
    // A default category value has sub code 0, which for this category is also the sub code of
    // MOVE_C_WAYPOINT_SKIPPED_DUE_TO_BLEND, so sub code 0 alone does not mean "nothing assigned".
    e::BLEND_WARNINGS blend;
    EXPECT_EQ(blend, ErrorBase(171, 0));
    blend = e::BLEND_WARNINGS::MOVE_P_WAYPOINT_SKIPPED_DUE_TO_BLEND();
    EXPECT_EQ(blend, ErrorBase(171, 9));
    // A category value takes a sub code by number as well, so it is not limited to the named
    // classes.
    blend = e::ERROR_ARG<e::BLEND_WARNINGS, 171u, void>(12);
    EXPECT_EQ(blend, ErrorBase(171, 12));

    // Converting to the category must carry the argument along, not just the two codes; 0.125f has
    // to survive bit for bit.
    const e::PLATM platm = e::PLATM::ENCODER_FAILURE(0.125f);
    EXPECT_EQ(platm, ErrorBase(304, 4, 0.125f));
    EXPECT_EQ(e::PLATM().getCode(), 304u);
    EXPECT_EQ(e::XMON(e::XMON::DISAGREEMENT_POSITION()), ErrorBase(273, 8));

    // forJoint takes a joint index from 0 while the sub codes count from 1: joint 0 gives sub code
    // 1 (BASE) and joint 5 gives 6 (WRIST_3).
    for (unsigned int joint = 0; joint < 6; ++joint) {
        EXPECT_EQ(e::KINEMATIC_CALIBRATION_DOES_NOT_MATCH::forJoint(joint), ErrorBase(214, joint + 1));
        EXPECT_EQ(e::JOINT_OFFSET_CHANGED::forJoint(joint), ErrorBase(216, joint + 1));
    }
    EXPECT_EQ(e::JOINT_OFFSET_CHANGED(e::JOINT_OFFSET_CHANGED::WRIST_2()), ErrorBase(216, 5));

    // A sub-code value keeps a copy of its own fields.
    const e::COMM_ISSUE::JOINT_COMMUNICATION_FAILED comm(4);
    // The expected value spells out the unsigned constructor, so this also pins the argument 4 and
    // its type.
    EXPECT_EQ(comm.getError(), ErrorBase(262, 17, 4u, false));
}

TEST(ErrorValue, FormattedFromItsFields) {
    const errorcodes::EXTERNAL_AXES::AXIS_NOT_ENABLED error(2);
    // The formatter takes the argument by address, so the word needs a named variable that
    // outlives the call.
    const uint32_t argument = error.getArgument();
    char buffer[256];
    // Source 253 does not fit in a signed byte and becomes -3; the formatter still has to read it
    // as 253, RTMachine. The casts to 16 bits lose nothing here, as 743 and 10 fit.
    errorcodes::formatErrorMessage(false, buffer, sizeof buffer, static_cast<int8_t>(253),
                                   static_cast<uint16_t>(error.getCode()), static_cast<uint16_t>(error.getSubCode()), 2,
                                   error.getArgumentType(), &argument);
    EXPECT_STREQ(buffer, "C743A 10: : WARN.      : RTMachine : External Axes: The position of external axis at index "
                         "2 was commanded to move without the axis enabled.");
}

} // namespace
