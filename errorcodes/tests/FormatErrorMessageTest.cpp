/*
 * Pins the exact text of report lines: the code and sub code prefix, the level, the source and the
 * message with its argument. Small helpers call formatErrorMessage with a fixed level and source,
 * so most tests vary just the code, the sub code and the argument data. The argument arrives as an
 * untyped pointer plus a type number, and much of what is tested is how each code reads that
 * pointer, including when it is null or points to four bytes with no terminator. Expected strings
 * are compared whole, so blanks and spelling count.
 */
#include "errorcodes/ErrorCodes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using errorcodes::formatErrorMessage;

// Formats into a buffer large enough for the expected lines and returns the text; the defaults
// stand for a report without an argument.
std::string format(uint16_t code, uint16_t subCode, uint8_t level, int8_t source, int argumentType = 0,
                   const void* data = nullptr, bool networkId = false) {
    char buffer[512];
    const int n =
        formatErrorMessage(networkId, buffer, sizeof buffer, source, code, subCode, level, argumentType, data);
    // The return value is the full length, so it equals strlen only if nothing was cut. A message
    // that outgrew the buffer would fail here.
    EXPECT_EQ(n, static_cast<int>(std::strlen(buffer)));
    return buffer;
}

// Passes the address of its own parameter, which is fine because the text is finished before the
// helper returns. Level 1 and source 7 match what line() expects.
std::string formatWord(uint16_t code, uint16_t subCode, uint32_t word, int argumentType = 1) {
    return format(code, subCode, 1, 7, argumentType, &word);
}

std::string formatFloat(uint16_t code, uint16_t subCode, float value) {
    return format(code, subCode, 1, 7, 3, &value);
}

// The opening of a line with level 1 and source 7.
std::string line(const char* prefix, const std::string& text) {
    // Prefix is everything before the first colon, with its padding, such as "C 63A  0". Unknown
    // codes have one more blank between the colons, so their lines cannot be built with this
    // helper.
    return std::string(prefix) + ": : INFO       : Controller : " + text;
}

// Code and sub code are padded to at least three characters but never cut: 4 becomes "  4", while
// 65535 takes all five.
TEST(FormatErrorMessage, ExampleLinesOfTheReportFormat) {
    EXPECT_EQ(format(4, 12, 4, 0),
              "C  4A 12: : FAULT      : Joint0E : Communication issue: Communication with joint 0 lost");
    EXPECT_EQ(format(6, 0, 1, 6), "C  6A  0:  : INFO       : Tool    : Unknown error code 6");
    EXPECT_EQ(format(0, 0, 1, 7), "C  0A  0: : INFO       : Controller : No error");
    EXPECT_EQ(format(901, 0, 1, 7), "C901A  0:  : INFO       : Controller : Unknown error code 901");
    EXPECT_EQ(format(65535, 65535, 1, 7),
              "C65535A65535:  : INFO       : Controller : Unknown error code 65535");
    // This message prints a float; with no data given it shows zero instead of reading through the
    // null pointer.
    EXPECT_EQ(format(14, 1, 0, 6), "C 14A  1: : DBG.       : Tool    : Debug message:    0.00000");
    // The short form is source-name mode without an argument.
    char buffer[128];
    // The source comes before the code here as well: 7 is the source, then code 0, sub code 0 and
    // level 1.
    formatErrorMessage(buffer, sizeof buffer, 7, 0, 0, 1);
    EXPECT_STREQ(buffer, "C  0A  0: : INFO       : Controller : No error");
}

TEST(FormatErrorMessage, SourceNamesAndNetworkIds) {
    struct Case {
        // Ids from 128 up are negative in this type, hence the casts in the table: 253 is stored
        // as -3 and must still be found as RTMachine.
        int8_t id;
        // Trailing blanks are part of some names, and ids without a name show as an unsigned byte
        // in hex, so 128 gives 0x80 and not a sign-extended number.
        const char* name;
    };
    const Case cases[] = {
        {0, "Joint0E"},
        {5, "Joint5E"},
        {6, "Tool   "},
        {8, "VADA"},
        {9, "Unknown(0x09)"},
        {20, "SCB uA"},
        {65, "TP 1   "},
        {68, "E67 2  "},
        {73, "QEFar MCU"},
        {100, "Joint0_FPGA"},
        {101, "Joint1 FPGA"},
        {105, "Joint5 FPGA"},
        {110, "Joint0 uA"},
        {115, "Joint5 uA"},
        {119, "BFB uA"},
        {120, "Joint0 uB"},
        {125, "Joint5 uB"},
        {127, "IMMI uB"},
        {static_cast<int8_t>(128), "Unknown(0x80)"},
        {static_cast<int8_t>(250), "Unknown(0xFA)"},
        {static_cast<int8_t>(251), "GUI"},
        {static_cast<int8_t>(252), "Simulated Robot"},
        {static_cast<int8_t>(253), "RTMachine"},
        {static_cast<int8_t>(254), "Robotinterface"},
        {static_cast<int8_t>(255), "Undef  "},
    };
    for (const Case& c : cases) {
        char out[errorcodes::kNameTextSize];
        errorcodes::formatSourceName(out, c.id);
        // An int8_t would be streamed as a character, so the cast makes a failing row print its
        // number.
        EXPECT_STREQ(out, c.name) << static_cast<int>(c.id);
    }
    // With network ids on, the byte is printed raw and the name lookup is skipped; source 7 on the
    // next check shows as 0x07 even though it has a name.
    EXPECT_EQ(format(0, 0, 1, static_cast<int8_t>(0x80), 0, nullptr, true),
              "C  0A  0: : INFO       : NtwID:0x80 : No error");
    EXPECT_EQ(format(0, 0, 1, 7, 0, nullptr, true), "C  0A  0: : INFO       : NtwID:0x07 : No error");
}

TEST(FormatErrorMessage, ReportLevels) {
    struct Case {
        uint8_t level;
        const char* text;
    };
    // Levels 0 to 5 have names, and adding 128 gives the "Dev-" variant: 131 is 128 + 3, so
    // "Dev-VIOL.". Named levels are padded to ten characters; other values fall back to "L" and
    // the number padded to three.
    const Case cases[] = {
        {0, "DBG.      "},   {1, "INFO      "},   {2, "WARN.     "},   {3, "VIOL.     "},
        {4, "FAULT     "},   {5, "CFAULT    "},   {128, "Dev-DBG.  "}, {129, "Dev-INFO  "},
        {130, "Dev-WARN. "}, {131, "Dev-VIOL. "}, {132, "Dev-FAULT "}, {133, "Dev-CFAULT"},
        {6, "L   6"},        {127, "L 127"},      {134, "L 134"},      {255, "L 255"},
    };
    for (const Case& c : cases) {
        char out[errorcodes::kNameTextSize];
        errorcodes::formatReportLevel(out, c.level);
        EXPECT_STREQ(out, c.text) << static_cast<int>(c.level);
    }
}

// The contract is that of snprintf: the text is cut to fit and terminated, and the return value is
// the length the whole text needs.
TEST(FormatErrorMessage, SmallBufferGetsACutTerminatedTextAndTheFullLength) {
    const std::string full = format(4, 12, 4, 0);
    // With room for one character, just the terminator fits.
    char tiny[1] = {'x'};
    EXPECT_EQ(formatErrorMessage(false, tiny, sizeof tiny, 0, 4, 12, 4, 0, nullptr), static_cast<int>(full.size()));
    EXPECT_EQ(tiny[0], '\0');

    char small[20];
    // The filler makes a missing terminator visible, as zeroed memory would hide it.
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(formatErrorMessage(false, small, sizeof small, 0, 4, 12, 4, 0, nullptr), static_cast<int>(full.size()));
    // Twenty bytes hold 19 characters and the terminator.
    EXPECT_EQ(std::string(small), full.substr(0, 19));

    // Unknown codes are cut the same way.
    const std::string unknown = format(901, 0, 1, 7);
    EXPECT_EQ(formatErrorMessage(false, small, sizeof small, 7, 901, 0, 1, 0, nullptr),
              static_cast<int>(unknown.size()));
    EXPECT_EQ(std::string(small), unknown.substr(0, 19));

    // A null buffer only measures.
    EXPECT_EQ(formatErrorMessage(false, nullptr, 64, 0, 4, 12, 4, 0, nullptr), static_cast<int>(full.size()));
}

// For these codes the message fixes how the first 32-bit word is read and the argument type is
// ignored; null data counts as zero.
TEST(FormatErrorMessage, NumbersComeFromTheFirstWordWhateverTheArgumentType) {
    EXPECT_EQ(formatWord(63, 0, 7), line("C 63A  0", "Motor test failed in step 7."));
    EXPECT_EQ(format(63, 0, 1, 7), line("C 63A  0", "Motor test failed in step 0."));
    EXPECT_EQ(formatWord(217, 3, 12), line("C217A  3", "White space detected at the beginning of a string token at line 12"));
    // Type 0 means no argument, yet the word is still printed, in the hexadecimal form this
    // message uses.
    EXPECT_EQ(formatWord(257, 0, 0xABCD, 0), line("C257A  0", "An unexpected message was received (header 0x0000ABCD)"));
    EXPECT_EQ(formatWord(258, 0, 4294967295u), line("C258A  0", "Message contains invalid payload, data 4294967295"));
    EXPECT_EQ(formatWord(267, 13, 0x1F, 1),
              line("C267A 13", "Bootloader error: Required firmware file is missing for device ID: 0x0000001F"));
    // The degree sign is written as its two UTF-8 bytes, and the literal is split after it because
    // a following C would be taken as another digit of the hex escape.
    EXPECT_EQ(formatWord(742, 2, static_cast<uint32_t>(-5), 2),
              line("C742A  2", "Control Box temperature: The temperature of -5 \xC2\xB0" "C is above the limit"));
    EXPECT_EQ(formatFloat(304, 4, 0.25f),
              line("C304A  4", "Self monitoring: Either the encoder was inappropriately mounted, or the gearbox is "
                               "loose or broken. Difference between the encoders is    0.25000 [rad]."));
    EXPECT_EQ(format(304, 2, 1, 7), line("C304A  2", "Self monitoring: Phase current sensor failure (diff: 0.000 A)"));
    // Type 4 asks for hexadecimal, but this message prints its version as a plain 3.
    EXPECT_EQ(formatWord(358, 1, 3, 4),
              line("C358A  1", "Attempted to set unsupported Motion version (3): Version not supported for this "
                               "software variant - the Motion version is not being changed."));
    // An unlisted sub code keeps the category text and its number and drops the detail after the
    // colon.
    EXPECT_EQ(formatWord(358, 9, 3), line("C358A  9", "Attempted to set unsupported Motion version (3)"));
    // Code 900 is different: its text does follow the argument type, so type 4 gives eight hex
    // digits.
    EXPECT_EQ(formatWord(900, 0, 255, 4), line("C900A  0", "Debug message data: 0x000000FF"));
}

TEST(FormatErrorMessage, JointNames) {
    EXPECT_EQ(formatWord(262, 17, 2), line("C262A 17", "Communication: Failed to communicate with Elbow Joint"));
    // An index outside the joint table gives "Unknown" with a capital, while missing data gives
    // "unknown" in lower case, so the two cases can be told apart in a report.
    EXPECT_EQ(formatWord(262, 17, 9), line("C262A 17", "Communication: Failed to communicate with Unknown Joint"));
    EXPECT_EQ(format(262, 17, 1, 7), line("C262A 17", "Communication: Failed to communicate with unknown Joint"));
    EXPECT_EQ(formatWord(357, 0, 2),
              line("C357A  0", "Too high static load on Elbow: Payload CoG is outside reach of robot"));
    EXPECT_EQ(formatWord(357, 0, 7),
              line("C357A  0", "Too high static load on Unknown: Payload CoG is outside reach of robot"));
    EXPECT_EQ(format(357, 0, 1, 7),
              line("C357A  0", "Too high static load on unknown: Payload CoG is outside reach of robot"));
    EXPECT_EQ(formatWord(357, 9, 2), line("C357A  9", "Too high static load on Elbow"));
    EXPECT_EQ(formatWord(351, 1, 6), line("C351A  1", "Robot configuration: Unexpected Tool joint detected"));
    EXPECT_EQ(formatWord(281, 3, 5), line("C281A  3", "Robot State Machine: Wrist3 joint entered the Fault State"));

    // Indices 0 to 6 have names; 7 and 8 step just past the end of them.
    const char* names[] = {"Base", "Shoulder", "Elbow", "Wrist1", "Wrist2", "Wrist3", "Tool", "Unknown", "Unknown"};
    for (unsigned int i = 0; i < 9; ++i) {
        EXPECT_STREQ(errorcodes::jointName(i), names[i]) << i;
    }
    // Read as a signed number this index would be -1 and could slip past a check of the upper
    // bound alone.
    EXPECT_STREQ(errorcodes::jointName(0xFFFFFFFFu), "Unknown");
}

TEST(FormatErrorMessage, FreeDataCodesChooseTheirTextByArgumentType) {
    // One bit pattern serves three readings: 4294967294 unsigned, -2 signed and 0xFFFFFFFE in hex.
    const uint32_t word = 0xFFFFFFFEu;
    const float real = 1.5f;
    const char text[] = "abc";
    struct Case {
        int type;
        const void* data;
        const char* detail;
    };
    // A type outside 1 to 5 prints BAD_TYPE whether or not data is given. A known type with null
    // data prints an empty value instead: 0 for a number, nothing for a text.
    const Case cases[] = {
        {1, &word, "4294967294"}, {2, &word, "-2"},          {3, &real, "1.500000"},
        {4, &word, "0xFFFFFFFE"}, {5, text, "abc"},          {0, &word, "BAD_TYPE"},
        {6, &word, "BAD_TYPE"},   {7, nullptr, "BAD_TYPE"},  {-1, &word, "BAD_TYPE"},
        {1, nullptr, "0"},        {5, nullptr, ""},
    };
    for (const Case& c : cases) {
        // The sub code must not affect the text of these codes, so small, larger and maximum
        // values are tried.
        for (uint16_t subCode : {0, 1, 17, 65535}) {
            char prefix[16];
            std::snprintf(prefix, sizeof prefix, "C307A%3u", subCode);
            EXPECT_EQ(format(307, subCode, 1, 7, c.type, c.data), line(prefix, std::string("Data B: ") + c.detail));
            // Index 3 is the last digit of the code, so "C307A" turns into "C308A" without
            // formatting the prefix again.
            prefix[3] = '8';
            EXPECT_EQ(format(308, subCode, 1, 7, c.type, c.data), line(prefix, std::string("Data A: ") + c.detail));
            std::snprintf(prefix, sizeof prefix, "C900A%3u", subCode);
            EXPECT_EQ(format(900, subCode, 1, 7, c.type, c.data),
                      line(prefix, std::string("Debug message data: ") + c.detail));
        }
    }
}

TEST(FormatErrorMessage, ControllerTextsPrintWhole) {
    const char name[] = "a rather long script thread name";
    // The text is data, not a format string, so its percent sign must come out unchanged. It is
    // also longer than the four bytes that board texts are limited to by default.
    EXPECT_EQ(format(224, 0, 1, 7, 5, "free text: 100%"), line("C224A  0", "free text: 100%"));
    EXPECT_EQ(format(224, 3, 1, 7, 0, nullptr), line("C224A  3", ""));
    EXPECT_EQ(format(218, 1, 1, 7, 5, name), line("C218A  1", std::string("A thread used a lot of time: Thread: ") + name));
    EXPECT_EQ(format(218, 1, 1, 7), line("C218A  1", "A thread used a lot of time: Thread: "));
}

TEST(FormatErrorMessage, BoardTextsAreReadOnlyWithinTheirStorage) {
    // Exactly four bytes without a terminator, on the heap so that
    // AddressSanitizer reports any read past them.
    char* storage = new char[4];
    // memcpy copies exactly four bytes; strcpy would add a terminator past the end of the block.
    std::memcpy(storage, "ABCD", 4);
    EXPECT_EQ(format(503, 13, 1, 7, 5, storage),
              line("C503A 13", "Limit Violation - ADC calibration: Phase ABCD on uA, did not have a reference "
                               "currrent measured at 0A"));
    EXPECT_EQ(format(900, 0, 1, 7, 5, storage), line("C900A  0", "Debug message data: ABCD"));
    EXPECT_EQ(format(307, 0, 1, 7, 5, storage), line("C307A  0", "Data B: ABCD"));
    // The sentences around the text differ between these sub codes, so only the presence of all
    // four characters is checked.
    for (uint16_t subCode : {10, 11, 12}) {
        EXPECT_NE(format(501, subCode, 1, 7, 5, storage).find("ABCD"), std::string::npos) << subCode;
    }
    // Reached even when a check above fails, because EXPECT macros do not leave the test.
    delete[] storage;

    // A terminated short text stops at its terminator; a null argument prints nothing.
    const char phase[4] = {'A', '\0', 'x', 'x'};
    // The two x characters lie within the four bytes but after the terminator, so they must not be
    // printed.
    EXPECT_EQ(format(503, 13, 1, 7, 5, phase),
              line("C503A 13", "Limit Violation - ADC calibration: Phase A on uA, did not have a reference "
                               "currrent measured at 0A"));
    EXPECT_EQ(format(503, 13, 1, 7, 5, nullptr),
              line("C503A 13", "Limit Violation - ADC calibration: Phase  on uA, did not have a reference "
                               "currrent measured at 0A"));

    // A caller with larger storage passes its size.
    const char serial[] = "SN-20230512-0042";
    char buffer[256];
    // The last argument is the storage size, here 17: sixteen characters and the terminator, where
    // the text ends.
    formatErrorMessage(false, buffer, sizeof buffer, 7, 501, 10, 1, 5, serial, sizeof serial);
    EXPECT_EQ(std::string(buffer),
              line("C501A 10", "PC Selftest message: The scanned hardware type is not valid. The scanned string "
                               "was: SN-20230512-0042"));
    // With size 6 the same text is cut to "SN-202", so the size given limits reading even when
    // more text follows.
    formatErrorMessage(false, buffer, sizeof buffer, 7, 501, 10, 1, 5, serial, 6);
    EXPECT_EQ(std::string(buffer),
              line("C501A 10", "PC Selftest message: The scanned hardware type is not valid. The scanned string "
                               "was: SN-202"));
}

} // namespace
