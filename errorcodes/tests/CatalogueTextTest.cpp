/*
 * Checks finished report texts against literal strings, going through the formatting call and not
 * through the table rows. The first three tests hold arrays of cases, which expectTexts sends
 * through catalogueText; that formats a report with fixed level, source and argument type and
 * strips the common opening. What is left must match byte for byte, spaces included. Between them
 * the tests cover the choice of sub-code text or headline, the printing of arguments and the
 * encoding of the degree sign.
 */
#include "errorcodes/ErrorMessage.h"

#include <gtest/gtest.h>

#include <string>

#include "errorcodes/tests/CatalogueTestSupport.h"

namespace {

using errorcodestest::catalogueText;

// The argument is the raw 32-bit word handed to the formatter, so a float is given as its bit
// pattern.
struct Case {
    uint16_t code;
    uint16_t subCode;
    uint32_t argument;
    const char* text;
};

// EXPECT lets the loop go on after a mismatch, so one run reports all wrong texts. The code and
// sub-code in the message identify the case, since the reported source line is the same for each.
void expectTexts(const Case* begin, const Case* end) {
    for (const Case* c = begin; c != end; ++c) {
        EXPECT_EQ(catalogueText(c->code, c->subCode, c->argument), c->text) << "C" << c->code << "A" << c->subCode;
    }
}

// Many cases sit at the edges of the listed sub-codes. Code 171 has texts for 0-1, 3-7 and 9-14,
// so 2 and 8 fall into gaps and 15 just past the end, and all three must give the bare headline.
// Codes 325 and 326 show that a sub-code counts only under its own code: 57 has a text under 326
// but gives the headline under 325.
TEST(CatalogueText, SubCodeSelectionAndHeadlines) {
    const Case cases[] = {
        {171, 8, 0, "Issue with blends"},
        {171, 2, 0, "Issue with blends"},
        {171, 15, 0, "Issue with blends"},
        {171, 4, 0, "Issue with blends: Overlapping Blends in a MoveJ, a Waypoint was skipped"},
        {171, 7, 0, "Issue with blends: Overlapping Blends in a MoveJ, a Waypoint was skipped"},
        {171, 11, 0, "Issue with blends: Overlapping Blends in a MoveL, a Waypoint was skipped"},
        {171, 14, 0, "Issue with blends: Overlapping Blends in a MoveL, a Waypoint was skipped"},
        {262, 3, 0, "Communication"},
        {265, 33, 0, "Joint Encoder"},
        {265, 40, 0, "Joint Encoder"},
        {4, 19, 0, "Communication issue"},
        {4, 96, 0, "Communication issue"},
        {4, 100, 0, "Communication issue: Communication lost due to Packet counter disagreements"},
        {75, 3, 0, "Joint encoder error"},
        {75, 128, 0, "Joint encoder error: Signal saturation =Too close to magnetic ring"},
        {50, 0, 0, "Robot powerup issue"},
        {50, 19, 0,
         "Robot powerup issue: Warning, Waiting for a valid \"euromap67 activated\" status bit from secondary Safety "
         "Control Board"},
        {276, 24, 0, "Uart"},
        {338, 31, 0, "PROFIsafe"},
        {338, 9749, 0, "PROFIsafe"},
        {338, 9745, 0, "PROFIsafe: The pointer to the profisafe status bits supplied to psd_SetFInData was NULL"},
        {338, 10053, 0, "PROFIsafe: The instance ID supplied to psd_GetFOutData was greater than supported"},
        {338, 22, 150, "PROFIsafe: Last flow value was received 150us ago"},
        {325, 0, 0, "SPI uA"},
        {325, 57, 0, "SPI uA"},
        {326, 57, 0, "SPI uB: uB SPI : FiFo underflow"},
        {326, 59, 0x10, "SPI uB: uB SPI : Unsupported command: 0x00000010"},
        {326, 53, 0, "SPI uB"},
        {740, 16, 0, "Hardware monitoring"},
        {743, 6, 0, "External Axes: Motion detected within multiple external axis groups"},
        {743, 11, 0, "External Axes"},
        {499, 65535, 0, "Motorencoder calibration"},
        {222, 4, 0, "Frame Tracking: Change in offset is too high to meet joint speed safety limit"},
        {222, 7, 0, "Frame Tracking"},
        {214, 4, 0,
         "Kinematic Calibration for the robot does not match the joint(s): The Kinematic Calibration checksum does "
         "not match  Wrist 1 checksum"},
        {271, 4, 0, "Low level real-time thread: Runtime and communication out of sync"},
        {194, 134, 0, "One of the nodes is not booted or not present: Tool not ready while brake release requested"},
    };
    expectTexts(std::begin(cases), std::end(cases));
    // The word has exponent 130 and fraction 0.25, so it is 1.25 * 2^3 = 10.0. Sub-codes 10 and 20
    // must print alike, and the literal check on 10 then fixes the text of both.
    EXPECT_EQ(catalogueText(740, 20, 0x41200000u), catalogueText(740, 10, 0x41200000u)); // 10.0f
    EXPECT_EQ(catalogueText(740, 10, 0x41200000u),
              "Hardware monitoring: 24V IO voltage is outside of the allowed range:   10.00000V");
}

// The arguments are passed with the unsigned type, yet many of these texts print a float: for
// these codes the conversion in the text decides how the word is read, not the argument type.
TEST(CatalogueText, ArgumentsPrintWithTheTextsOwnConversion) {
    // Sign 0, exponent 127 and fraction 0.5 give 1.5 * 2^0 = 1.5.
    const uint32_t oneAndAHalf = 0x3FC00000u;
    // Padding belongs to the text: code 14 right-aligns the number as "   1.50000", while code 278
    // prints it without extra spaces. Code 174 is given 42 and must not show it.
    const Case cases[] = {
        {14, 1, oneAndAHalf, "Debug message:    1.50000"},
        {273, 1, oneAndAHalf, "Cross monitoring: Float value on A-side:    1.50000"},
        {273, 28, 4, "Cross monitoring: Disagreement error on joint 4"},
        {278, 1, oneAndAHalf,
         "Servo: Joint moment of inertia = 1.50000 [kg*m^2] received from the controller is not within the valid "
         "range"},
        {265, 20, oneAndAHalf,
         "Joint Encoder: Negative sampling delay (Value = 1.50000) can result in missing jointencoder feedback."},
        {262, 7, 0xDEADBEEFu,
         "Communication: The received message has an invalid length, 4 byte data [status, type, source, length]: "
         "0xDEADBEEF"},
        {305, 13, 3, "Robot Power Control: The detected energy eater type was 3"},
        {348, 4, 2, "External Axes Bus: An enabled external axis at index 2 is no longer receiving drive status updates"},
        {351, 10, 5, "Robot configuration: Detected cable type is 5"},
        {746, 8, oneAndAHalf, "Cable Extender: The measured cable ID voltage is    1.50000V"},
        {745, 1, oneAndAHalf, "Timeout: ms:    1.50000"},
        {450, 3, oneAndAHalf, "Force-Torque sensor: Frequency is:    1.50000"},
        {220, 1, 7, "Kinematic Calibration: Version 7 on the robot arm is not supported"},
        {173, 8, 42, "Robot motion causes too high joint torques: Elbow. Problem identified when executing program line 42."},
        {174, 0, 42, "Robot motion causes too high jump in joint torques: Base"},
        // "%%" is one percent sign after the margin usage.
        {521, 3, 0x42340000u, "Limit Violation - ICHaus Calibration: Condition 3 reported, margin usage 45 %"},
    };
    // The word of the last case, 0x42340000, is 1.40625 * 2^5 = 45.0, which that text shows
    // without decimals.
    expectTexts(std::begin(cases), std::end(cases));
}

// Texts other parts of the controller print or document for the errors they raise.
TEST(CatalogueText, TextsOfTheControllersOwnErrors) {
    // Sub-code 0 may have a text of its own, as in 211, where it adds "Disabled", or just reach
    // the headline, as in 207. Sub-code 8 of 204 and sub-code 4 of 219 lie one past the last
    // listed text and give the headline. An index in the text comes from the argument and not from
    // the sub-code: 743 with sub-code 7 and argument 1 names index 1.
    const Case cases[] = {
        {150, 0, 0, "Position close to joint limits"},
        {151, 0, 0, "Tool orientation close to limits"},
        {152, 0, 0, "Position close to safety plane limits"},
        {155, 0, 0, "Robot cannot maintain its position, check if payload is correct"},
        {161, 0, 0,
         "Large movement of the robot detected while it was powered off. The joints were moved while it was powered "
         "off, or the encoders do not function"},
        {162, 0, 0,
         "The protective stop was likely caused by incorrectly specified payload mass and/or center of gravity."},
        {195, 1, 0, "Conveyor speed too high: for joint speed safety limit"},
        {195, 3, 0, "Conveyor speed too high: for momentum safety limit"},
        {204, 1, 0, "Path sanity check failed: Sudden change in target position"},
        {204, 7, 0, "Path sanity check failed: Robot approaching singularity - Acceleration threshold failed"},
        {204, 8, 0, "Path sanity check failed"},
        {207, 0, 0, "Fieldbus input disconnected"},
        {210, 0, 0, "Socket is read-only when the robot is in local (Teach pendant) control"},
        {211, 0, 0, "Operational mode changed: Disabled"},
        {211, 1, 0, "Operational mode changed: Automatic"},
        {211, 2, 0, "Operational mode changed: Manual"},
        {216, 4, 0, "The offset of the joint has changed: Wrist 1"},
        {218, 0, 0, "A thread used a lot of time: Main Robot Program."},
        {219, 2, 0, "Path Offset: Change in offset is too high to meet tool speed safety limit"},
        {219, 4, 0, "Path Offset"},
        {221, 0, 0, "GUI Communication: High load, messages dropped"},
        {221, 2, 0, "GUI Communication: A variable is too large to be sent to dovetail."},
        {223, 0, 0, "Flexible EtherNet/IP Fieldbus input (custom instance) disconnected"},
        {267, 16, 0xAB,
         "Bootloader error: Attempt to boot a device to invalid firmware, device ID: 0x000000AB"},
        {271, 1, 0, "Low level real-time thread: Runtime is too much behind."},
        {347, 4, 0, "Network Map: More robot cable extenders detected than are supported."},
        {354, 4, 0, "Initialization Error: Failed to send the safety configuration"},
        {404, 1, 0, "Unexpected behavior: Runtime tries to receive data too often"},
        {450, 1, 0, "Force-Torque sensor: Sensor can not be used, therefore it is disabled"},
        {743, 0, 3, "External Axes: Velocity limit for the external axis at index 3 was exceeded"},
        {743, 7, 1, "External Axes: The position of external axis at index 1 is close to joint limit"},
        {746, 4, 0, "Cable Extender: Cable type mismatch between near and far cable extenders"},
    };
    expectTexts(std::begin(cases), std::end(cases));
}

TEST(CatalogueText, DegreeSignIsUtf8) {
    // This text prints the word as an integer, so a plain 40 is passed and no float pattern.
    const std::string t = catalogueText(742, 1, 40);
    // C2 B0 is U+00B0 in UTF-8. The literal is split before the C because a hex escape takes in
    // all hex digits that follow: "\xB0C" would be one escape, not the byte B0 and a letter.
    EXPECT_EQ(t, "Control Box temperature: The temperature of 40 \xC2\xB0" "C is close to the limit");
}

} // namespace
