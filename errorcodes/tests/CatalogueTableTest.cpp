// Every text of the catalogue against a table kept by hand beside this test
// (catalogue_texts.tsv), so that an edit of any text fails here.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "errorcodes/Catalogue.h"
#include "errorcodes/tests/CatalogueTestSupport.h"

namespace {

using errorcodes::CatalogueRow;
using errorcodes::kHeadline;

// One line of the table. The line number only serves to name the row in failure messages. subCode
// stays text because it may be a number, a range such as "9 to 12", or a keyword such as
// "headline", "bytype", "other" or "type:3".
struct Expected {
    int line;
    unsigned code;
    std::string subCode;
    std::string text;
};

// The counter includes blank and comment lines, so it matches the line shown in an editor. A table
// that cannot be opened gives an empty result, which the row-count check in the test turns into a
// failure.
std::vector<Expected> readTable() {
    const std::string path = std::filesystem::path(__FILE__).parent_path() / "catalogue_texts.tsv";
    std::ifstream in(path);
    std::vector<Expected> rows;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t tab1 = line.find('\t');
        // A missing first tab carries npos over into tab2, so the one check below covers both
        // missing tabs.
        const std::size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
        if (tab2 == std::string::npos) {
            ADD_FAILURE() << path << ":" << number << ": not three columns";
            continue;
        }
        rows.push_back({number, static_cast<unsigned>(std::stoul(line.substr(0, tab1))),
                        line.substr(tab1 + 1, tab2 - tab1 - 1), line.substr(tab2 + 1)});
    }
    return rows;
}

const CatalogueRow* headlineRow(unsigned code) {
    for (const CatalogueRow& row : errorcodes::catalogueRows())
        if (row.code == code && row.subCode == kHeadline) return &row;
    return nullptr;
}

// Unlike findCatalogueRow, this does not fall back to the headline, so a sub-code that has lost
// its row yields null, and then "<no row>" from textOf, instead of being answered by the headline.
const CatalogueRow* ownRow(unsigned code, unsigned subCode) {
    for (const CatalogueRow& row : errorcodes::catalogueRows())
        if (row.code == code && row.subCode == static_cast<int32_t>(subCode)) return &row;
    return nullptr;
}

// A row's text after the common opening "%s: %s : %s : ".
std::string textOf(const CatalogueRow* row) {
    if (row == nullptr) return "<no row>";
    const std::string format = row->format;
    const std::string opening = "%s: %s : %s : ";
    return format.compare(0, opening.size(), opening) == 0 ? format.substr(opening.size()) : format;
}

// A sub-code the table does not list for `code` (for the "other" rows).
unsigned unlistedSubCode(unsigned code, const std::set<unsigned>& listed) {
    // The catalogue is asked as well as the table, so a row that the table lacks is not mistaken
    // for the fallback.
    for (unsigned candidate : {65535u, 65000u, 9999u, 999u})
        if (listed.count(candidate) == 0 && ownRow(code, candidate) == nullptr) return candidate;
    return 65535u;
}

// The report text of code with argument type `type` and an argument word of
// zero, after the common opening.
std::string textForType(unsigned code, int type) {
    char buffer[512];
    // All zero bits read as 0 and as 0.0, so one word serves integer and float types alike.
    const uint32_t zero = 0;
    errorcodes::formatErrorMessage(false, buffer, sizeof buffer, 7, static_cast<uint16_t>(code), 0, 1, type, &zero);
    const std::string line = buffer;
    const std::string opening = ": : INFO       : Controller : ";
    const std::size_t at = line.find(opening);
    return at == std::string::npos ? line : line.substr(at + opening.size());
}

// A template's numeric conversion filled with zero, as the catalogue prints
// it for an argument word of zero.
std::string withZero(const std::string& text, int type) {
    char buffer[512];
    if (type == 3) {
        // Type 3 is filled as a float, and a printf float conversion takes a double; passing 0u to
        // it would be undefined.
        std::snprintf(buffer, sizeof buffer, text.c_str(), 0.0);
    } else {
        std::snprintf(buffer, sizeof buffer, text.c_str(), 0u);
    }
    return buffer;
}

TEST(CatalogueTable, EveryTextMatchesTheTable) {
    const std::vector<Expected> table = readTable();
    ASSERT_GT(table.size(), 1000u);
    std::set<std::pair<unsigned, unsigned>> checked;
    std::map<unsigned, std::set<unsigned>> listed;
    // The first pass collects the listed sub-codes of each code, because an "other" row may stand
    // before the numbered rows it has to avoid.
    for (const Expected& e : table) {
        const std::string& s = e.subCode;
        if (!s.empty() && s[0] >= '0' && s[0] <= '9') {
            unsigned first = 0, last = 0;
            // A plain "7" fills only first, so sscanf returns 1 and both ends are then set to 7.
            if (std::sscanf(s.c_str(), "%u to %u", &first, &last) != 2) last = first = std::stoul(s);
            for (unsigned sub = first; sub <= last; ++sub) listed[e.code].insert(sub);
        }
    }
    for (const Expected& e : table) {
        const std::string where = "line " + std::to_string(e.line) + ": code " + std::to_string(e.code) + " " + e.subCode;
        const std::string& s = e.subCode;
        if (s == "headline") {
            EXPECT_EQ(textOf(headlineRow(e.code)), e.text) << where;
        } else if (s == "bytype") {
            const CatalogueRow* row = headlineRow(e.code);
            ASSERT_NE(row, nullptr) << where;
            // The whole format is compared here, with the common opening left on.
            EXPECT_EQ(std::string(row->format), e.text) << where;
        } else if (s == "other") {
            const unsigned sub = unlistedSubCode(e.code, listed[e.code]);
            EXPECT_EQ(textOf(errorcodes::findCatalogueRow(static_cast<uint16_t>(e.code), static_cast<uint16_t>(sub))),
                      e.text)
                << where << " (sub-code " << sub << ")";
        } else if (s.rfind("type:", 0) == 0) {
            const std::string type = s.substr(5);
            if (type == "5") continue;  // a board text: see the argument tests
            const int t = type == "other" ? 0 : std::stoi(type);
            EXPECT_EQ(textForType(e.code, t), withZero(e.text, t)) << where;
            if (type == "other") {
                // Type 9 is compared with the unfilled text, so this holds only for a text without
                // a conversion.
                EXPECT_EQ(textForType(e.code, 9), e.text) << where;
            }
        } else {
            unsigned first = 0, last = 0;
            if (std::sscanf(s.c_str(), "%u to %u", &first, &last) != 2) last = first = std::stoul(s);
            for (unsigned sub = first; sub <= last; ++sub) {
                EXPECT_EQ(textOf(ownRow(e.code, sub)), e.text) << where << " (sub-code " << sub << ")";
                // A set of pairs counts a sub-code once even if table lines overlap, so repeated
                // lines do not help to reach the minimum below.
                checked.insert({e.code, sub});
            }
        }
    }
    EXPECT_GT(checked.size(), 700u);
}

}  // namespace
