/*
 * Compares which codes and sub-codes the catalogue holds with two lists written out here,
 * kCodesWithEntries and kListings. The first test walks all 16-bit codes. The second looks up
 * sub-codes in and around each listing, then goes the other way, from the rows back to the
 * listings. The third takes codes whose single text serves any sub-code. Because the comparison
 * runs both ways, adding or removing a row means changing the matching list as well.
 */
#include "errorcodes/Catalogue.h"
#include "errorcodes/ErrorMessage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "errorcodes/tests/CatalogueTestSupport.h"

namespace {

using errorcodes::findCatalogueRow;
using errorcodes::kHeadline;
using errorcodestest::catalogueText;

// Every code that has a catalogue entry.
const std::vector<int> kCodesWithEntries = {
    0, 1, 2, 3, 4, 5, 10, 11, 12, 14, 17, 25, 26, 27, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40,
    41, 42, 43, 44, 45, 46, 47, 49, 50, 51, 53, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 68, 70, 71,
    72, 73, 74, 75, 76, 77, 78, 85, 100, 101, 102, 103, 104, 111, 115, 116, 117, 150, 151, 152, 153,
    154, 155, 156, 157, 158, 159, 160, 161, 162, 163, 171, 172, 173, 174, 184, 185, 186, 187, 190, 191,
    192, 193, 194, 195, 196, 197, 200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 210, 211, 212, 213,
    214, 215, 216, 217, 218, 219, 220, 221, 222, 223, 224, 257, 258, 259, 260, 261, 262, 263, 264, 265,
    266, 267, 268, 269, 270, 271, 272, 273, 274, 275, 276, 277, 278, 279, 280, 281, 282, 283, 284, 285,
    286, 287, 288, 289, 290, 291, 292, 293, 294, 295, 296, 297, 298, 299, 300, 301, 302, 303, 304, 305,
    306, 307, 308, 309, 310, 311, 312, 313, 314, 315, 316, 317, 318, 319, 320, 321, 322, 323, 324, 325,
    326, 327, 328, 329, 330, 331, 332, 333, 334, 335, 336, 337, 338, 339, 340, 341, 342, 343, 344, 345,
    346, 347, 348, 349, 350, 351, 352, 353, 354, 355, 356, 357, 358, 359, 360, 361, 362, 363, 400, 401,
    402, 403, 404, 405, 450, 451, 499, 500, 501, 502, 503, 504, 505, 506, 507, 508, 509, 510, 511, 512, 513,
    514, 515, 516, 517, 518, 519, 520, 521, 522, 523, 524, 525, 526, 527, 528, 529, 710, 720, 740, 741,
    742, 743, 744, 745, 746, 747, 748, 900
};

// The sub-codes with texts of their own, as the catalogue lists them per code.
struct Listing {
    int code;
    // Comma-separated numbers and inclusive ranges, read by parseSubCodes: "1-2, 5" means 1, 2 and
    // 5.
    const char* subCodes;
};
// A code in kCodesWithEntries that is absent here, such as 100 or 334, is expected to have a
// headline only. Gaps count as much as ranges: "0-1, 3-7, 9-14" for 171 also says that 2 and 8
// have no row. An entry needs at least one number, because the fallback test dereferences the
// largest.
const Listing kListings[] = {
    {1, "1-2"},
    {4, "1-18, 65-95, 100"},
    {10, "1, 101-103"},
    {14, "1-3"},
    {34, "0-1"},
    {38, "1-5"},
    {39, "1-7, 100-107"},
    {43, "1"},
    {44, "0-6, 80"},
    {49, "200"},
    {50, "1-2, 5-6, 11, 15-31, 40-43, 50-57, 80-85, 99-104"},
    {51, "0-4"},
    {53, "1-2"},
    {55, "23-24, 33-34, 50-53, 90-91, 100-103, 109-112, 120-121"},
    {57, "1-3"},
    {62, "1, 3, 11, 13"},
    {71, "0-12, 50-52, 101"},
    {72, "1-3"},
    {74, "1-2, 4, 8, 16, 32, 64, 128"},
    {75, "1-2, 4, 8, 16, 32, 64, 128, 200"},
    {85, "200"},
    {103, "1-3"},
    {153, "0-5"},
    {157, "0-5"},
    {158, "0-5"},
    {159, "0-5"},
    {163, "0-5"},
    {171, "0-1, 3-7, 9-14"},
    {173, "0-11"},
    {174, "0-11"},
    {185, "1-2"},
    {186, "1"},
    {187, "1-4"},
    {190, "0-4, 11-12"},
    {191, "1-37"},
    {192, "1-40"},
    {193, "0-10"},
    {194, "0-10, 128-134"},
    {195, "1-3"},
    {200, "1-26"},
    {201, "0-3"},
    {204, "1-7"},
    {205, "0"},
    {206, "0-5"},
    {211, "0-2"},
    {212, "1"},
    {214, "1-6"},
    {216, "1-6"},
    {218, "0-1"},
    {219, "1-3"},
    {220, "1-4"},
    {221, "0-2"},
    {222, "1-6"},
    {259, "0-87"},
    {260, "0-6, 12-21"},
    {261, "0-10, 12-20"},
    {262, "0-2, 4-29"},
    {263, "0-5, 7-40"},
    {264, "0-14"},
    {265, "0-32, 41-53"},
    {266, "0-1, 3-8, 10-15, 18-23, 25-34, 36-138"},
    {267, "0-16"},
    {268, "0-4"},
    {269, "0-70"},
    {270, "1-4"},
    {271, "1-8"},
    {272, "0-3, 5-10"},
    {273, "0-65"},
    {274, "1-3"},
    {275, "1-2, 4, 6"},
    {276, "0-23"},
    {277, "1-17"},
    {278, "0-19"},
    {279, "0-42"},
    {280, "0-3, 7-10"},
    {281, "0-21"},
    {282, "1-14"},
    {283, "0-100, 102-177"},
    {284, "0-22"},
    {285, "0-15"},
    {286, "1-4"},
    {287, "0-3"},
    {288, "1-3"},
    {289, "1-2, 4-13"},
    {290, "1-4, 6-13"},
    {291, "1-7"},
    {292, "0-29"},
    {293, "1-31"},
    {294, "0-2, 4-42"},
    {295, "0"},
    {296, "0-35"},
    {297, "0-19"},
    {298, "0"},
    {299, "0-5"},
    {300, "1-4"},
    {301, "0, 2-8, 10, 12, 14-21, 25-46"},
    {302, "1"},
    {303, "0-27"},
    {304, "0-7"},
    {305, "0-17"},
    {306, "0-26"},
    {309, "0-16"},
    {310, "0-1"},
    {311, "0"},
    {312, "0-9"},
    {313, "0-7"},
    {314, "0-8"},
    {315, "0-27"},
    {316, "0-9"},
    {317, "0-5"},
    {318, "0"},
    {319, "0-6"},
    {320, "0-52"},
    {321, "0-41"},
    {322, "0-1"},
    {323, "0-5"},
    {324, "0-2"},
    {325, "53-56, 63-64"},
    {326, "57-60, 65-66"},
    {327, "0-2"},
    {328, "0-2"},
    {329, "1-4"},
    {330, "1-4"},
    {331, "0-6"},
    {332, "0-4"},
    {333, "0-11"},
    {335, "0-63"},
    {336, "1"},
    {337, "0-2"},
    {338, "0-30, 9745-9748, 9761-9764, 10049-10053"},
    {339, "0-2"},
    {340, "0-2"},
    {341, "0-96"},
    {342, "0-17"},
    {343, "0-43"},
    {344, "1"},
    {345, "1-2"},
    {346, "1-7"},
    {347, "1-5"},
    {348, "1-4"},
    {349, "0-10"},
    {350, "0-3"},
    {351, "0-12"},
    {352, "0-3"},
    {353, "1-13"},
    {354, "1-17"},
    {355, "1-39"},
    {356, "0"},
    {357, "0-1"},
    {358, "0-1"},
    {359, "0-1"},
    {360, "1"},
    {361, "0-1"},
    {362, "1-3"},
    {363, "0-2"},
    {404, "0-1"},
    {450, "0-5"},
    {451, "0-9"},
    {499, "0-10"},
    {500, "0-9, 12-13, 17-73"},
    {501, "0-12"},
    {502, "0-11"},
    {503, "0-20"},
    {504, "0-9"},
    {505, "0"},
    {506, "0-5"},
    {507, "0-5"},
    {508, "0-8"},
    {509, "0-13"},
    {510, "0-6"},
    {511, "0-2"},
    {512, "0-7"},
    {513, "0-4"},
    {514, "0-7"},
    {515, "0-10"},
    {516, "0-1"},
    {517, "0-3"},
    {518, "0"},
    {519, "0-9"},
    {520, "0-4"},
    {521, "0-6"},
    {522, "0"},
    {523, "0-8"},
    {524, "0-1"},
    {525, "0"},
    {526, "0-1"},
    {527, "0-1"},
    {528, "0-1"},
    {529, "0-1"},
    {710, "0-4"},
    {720, "1-11"},
    {740, "0-15, 17, 20-36"},
    {741, "0-2"},
    {742, "1-2"},
    {743, "0-10"},
    {744, "0"},
    {745, "0-2"},
    {746, "0-8"},
    {747, "0-4"},
    {748, "0-12"},
};

// The set is sorted and free of duplicates, so its last element is the largest sub-code, which the
// fallback test uses as its upper bound.
std::set<int> parseSubCodes(const std::string& text) {
    std::set<int> out;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) {
        int first = 0;
        int last = 0;
        // The range form is tried first. For "43" it returns 1, since no dash follows, and the
        // second sscanf takes the part as a single number. %d skips the space left after a comma,
        // and a part that does not start with a number adds nothing.
        if (std::sscanf(part.c_str(), "%d-%d", &first, &last) == 2) {
            for (int s = first; s <= last; ++s) {
                out.insert(s);
            }
        } else if (std::sscanf(part.c_str(), "%d", &first) == 1) {
            out.insert(first);
        }
    }
    return out;
}

TEST(Catalogue, EveryListedCodeHasAnEntryAndNoOtherCodeHasOne) {
    const std::set<int> withEntries(kCodesWithEntries.begin(), kCodesWithEntries.end());
    // The counter is an int because a uint16_t would wrap from 65535 to 0 and the loop would not
    // end.
    for (int code = 0; code <= 65535; ++code) {
        const bool expected = withEntries.count(code) != 0;
        // The lookup is called directly, so codes above 900, which formatErrorMessage does not
        // look up, are checked against the table as well.
        EXPECT_EQ(findCatalogueRow(static_cast<uint16_t>(code), 0) != nullptr, expected) << code;
        if (!expected) {
            char want[32];
            std::snprintf(want, sizeof want, " : Unknown error code %d", code);
            const std::string line = catalogueText(static_cast<uint16_t>(code), 0);
            // Needed before the subtraction below: with a shorter line the unsigned difference
            // would wrap and substr would throw.
            ASSERT_GE(line.size(), std::strlen(want));
            // Only the end of the line is compared. ASSERT stops at the first bad code, where a
            // changed wording would otherwise fail tens of thousands of times.
            ASSERT_EQ(line.substr(line.size() - std::strlen(want)), want);
        }
    }
}

TEST(Catalogue, EveryListedSubCodeHasItsOwnTextAndOthersFallBackToTheHeadline) {
    for (const Listing& listing : kListings) {
        const auto code = static_cast<uint16_t>(listing.code);
        // No listing contains 65535, so this lookup has to be answered by the fallback; the
        // assertion on kHeadline confirms that it was.
        const errorcodes::CatalogueRow* headline = findCatalogueRow(code, 65535);
        ASSERT_NE(headline, nullptr) << code;
        ASSERT_EQ(headline->subCode, kHeadline) << code;
        const std::set<int> listed = parseSubCodes(listing.subCodes);
        // Fixed probes for the upper range; 32768 and above would turn negative if a sub-code were
        // narrowed to a signed 16-bit value.
        std::set<int> probes = {1000, 32768, 65534, 65535};
        // Runs two past the largest listed number, so gaps and the end are both covered: for 171
        // it probes 0 to 16.
        for (int s = 0; s <= *listed.rbegin() + 2; ++s) {
            probes.insert(s);
        }
        for (int subCode : probes) {
            const errorcodes::CatalogueRow* row = findCatalogueRow(code, static_cast<uint16_t>(subCode));
            ASSERT_NE(row, nullptr);
            if (listed.count(subCode) != 0) {
                EXPECT_EQ(row->subCode, subCode) << code << "/" << subCode;
            } else {
                // This compares row addresses, so a different row with the same text does not
                // pass.
                ASSERT_EQ(row, headline) << code << "/" << subCode;
            }
        }
    }
    // Every sub-code row of the table belongs to a listing.
    std::set<std::pair<int, int>> listedPairs;
    // The probes above miss a row under a code without a listing, or one far past a listing's end.
    // Starting from the rows finds both: a row 100/5 would fail here.
    for (const Listing& listing : kListings) {
        for (int s : parseSubCodes(listing.subCodes)) {
            listedPairs.insert({listing.code, s});
        }
    }
    for (const errorcodes::CatalogueRow& row : errorcodes::catalogueRows()) {
        if (row.subCode != kHeadline) {
            EXPECT_EQ(listedPairs.count({row.code, row.subCode}), 1u) << row.code << "/" << row.subCode;
        }
    }
}

// None of the codes in the loop has an entry in kListings, so their sub-codes all have to reach
// the headline.
TEST(Catalogue, CodesWithOneTextPrintItForEverySubCode) {
    for (uint16_t code : {0, 2, 100, 172, 207, 210, 223, 334, 400, 401, 402, 403}) {
        const std::string expected = catalogueText(code, 0);
        for (uint16_t subCode : {1, 7, 255, 65535}) {
            // The expected text was made with argument 0 and this one with 12345, so equality also
            // shows that the text prints no argument.
            EXPECT_EQ(catalogueText(code, subCode, 12345), expected) << code << "/" << subCode;
        }
    }
    // The loop only compares a code with itself; these lines pin down three of the actual texts.
    EXPECT_EQ(catalogueText(334, 9), "Robot deviated from constrained axes while in Constrained Freedrive.");
    EXPECT_EQ(catalogueText(400, 3, 99), "Elbow position close to safety plane limits");
    EXPECT_EQ(catalogueText(172, 0), "Illegal control mode");
}

} // namespace
