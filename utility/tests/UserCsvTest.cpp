/*
 * Exercises the row check, the whole-number parser and the usage-percentage formatter declared in
 * UserCsv.h through tables of named cases. Each test walks its array under SCOPED_TRACE, so a
 * failing expectation names its case. The row-check cases all start from a row that passes and
 * change one or more fields. A temporary root holding a real file gives the local-mode path check
 * something that exists to find.
 */
#include <gtest/gtest.h>

#include <limits>

#include "TempRoot.h"
#include "UserCsv.h"

namespace zentrav::utility {
namespace {

// A row that every check accepts in both modes, in CsvRow field order: size 100, warning 80, tani
// 1, security flag 1, owner flag 0, message 1.
CsvRow GoodRow(const std::string& dir) {
    return CsvRow{"taro", "Taro", dir, "100", "80", "1", "taro@example.com", "1", "0", "1"};
}

TEST(UserCsvTest, CheckCsvRowLastFailingCheckWins) {
    testing::TempRoot root;
    const std::string dir = root.Path("data");
    // The written file gives the "single file is accepted" case an existing path that is not a
    // folder.
    testing::WriteFile(root.Path("data/file.txt"), "x");
    struct Case {
        const char* name;
        bool localMode;
        std::function<void(CsvRow&)> change;
        int code;
    };
    // Each case names the mode, the change made to a fresh good row and the expected code from the
    // csvcode set.
    const Case cases[] = {
        {"accepted local", true, [](CsvRow&) {}, 0},
        {"accepted remote", false, [](CsvRow&) {}, 0},
        {"single file is accepted", true, [&](CsvRow& r) { r.dirName = root.Path("data/file.txt"); }, 0},
        {"boundaries accepted", true,
         [](CsvRow& r) {
             // These are the edge values that still pass; the next ones up (1000000, tani 4,
             // message 10) each fail in a case below.
             r.dirMax = "999999";
             r.dirKeikoku = "0";
             r.tani = "3";
             r.msgNo = "9";
         },
         0},
        {"empty user", true, [](CsvRow& r) { r.userName.clear(); }, -1},
        {"missing path", true, [](CsvRow& r) { r.dirName = "/no/such/dir"; }, -3},
        {"empty path", true, [](CsvRow& r) { r.dirName.clear(); }, -3},
        {"missing path skips security flag", true,
         [](CsvRow& r) {
             // A bad flag alone gives -7, but with an unknown path the flag check is skipped, so
             // the path's -3 is the last failure.
             r.dirName = "/no/such/dir";
             r.flgSecurity = "x";
         },
         -3},
        {"bad security flag", true, [](CsvRow& r) { r.flgSecurity = "2"; }, -7},
        {"remote ignores path and security", false,
         [](CsvRow& r) {
             r.dirName = "/no/such/dir";
             r.flgSecurity = "x";
         },
         0},
        {"dir max too large", true, [](CsvRow& r) { r.dirMax = "1000000"; }, -4},
        {"dir max negative", true, [](CsvRow& r) { r.dirMax = "-1"; }, -4},
        {"dir max not a number", true, [](CsvRow& r) { r.dirMax = "10MB"; }, -4},
        {"dir max fraction", true, [](CsvRow& r) { r.dirMax = "1.5"; }, -4},
        {"dir keikoku empty", true, [](CsvRow& r) { r.dirKeikoku.clear(); }, -5},
        {"tani 4", true, [](CsvRow& r) { r.tani = "4"; }, -6},
        {"owner flag", true, [](CsvRow& r) { r.flgUser = "yes"; }, -8},
        {"msg no 10", true, [](CsvRow& r) { r.msgNo = "10"; }, -9},
        {"empty user and tani 5 gives -6", true,
         [](CsvRow& r) {
             // Both -1 and -6 fail; the tani check runs after the user-name check, so its -6 is
             // reported.
             r.userName.clear();
             r.tani = "5";
         },
         -6},
        {"security then dir max gives -4", true,
         [](CsvRow& r) {
             // The expected -4 shows that the dir-max check runs after the security-flag check,
             // even though -7 is numerically further along.
             r.flgSecurity = "9";
             r.dirMax = "x";
         },
         -4},
        {"everything wrong gives -9", true,
         [](CsvRow& r) {
             // Every field is empty, so all checks but the skipped flag check fail; the
             // message-number check runs last, giving -9.
             r = CsvRow{};
             r.flgSecurity = "x";
         },
         -9},
    };
    // Each case gets its own copy of GoodRow, so changes never carry over from one case to the
    // next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CsvRow row = GoodRow(dir);
        c.change(row);
        EXPECT_EQ(CheckCsvRow(row, c.localMode), c.code);
    }
}

// Leading zeros and one sign are accepted; spaces, a lone sign, two signs, fractions, exponents
// and hex are refused; INT64_MAX parses and one above it does not.
TEST(UserCsvTest, WholeNumbers) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    };
    const Case cases[] = {
        {"0", 0},
        {"42", 42},
        {"+7", 7},
        {"-3", -3},
        {"007", 7},
        {"", {}},
        {"-", {}},
        {"+", {}},
        {"+-5", {}},
        {" 5", {}},
        {"5 ", {}},
        {"1.0", {}},
        {"1e3", {}},
        {"0x10", {}},
        {"abc", {}},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseWholeNumber(c.text), c.value);
    }
    // Text that does not parse yields the fallback unchanged.
    EXPECT_EQ(WholeNumberOr("x", -1), -1);
}

// Ties are exact because the inputs are whole numbers: 1/800 is exactly 0.125 %, which rounds to
// the even 0.12, while 3/800 = 0.375 % goes up to the even 0.38. The huge case keeps 100.00 even
// though any product of these sizes by 100 leaves the int64 range.
TEST(UserCsvTest, UsagePercentage) {
    struct Case {
        const char* name;
        std::int64_t current;
        std::int64_t maximum;
        const char* text;
    };
    const Case cases[] = {
        {"empty", 0, 100, "0.00"},
        {"quarter", 25, 100, "25.00"},
        {"forty-five and a half", 455, 1000, "45.50"},
        {"full", 100, 100, "100.00"},
        {"twice the maximum is capped", 200, 100, "100.00"},
        {"a third", 1, 3, "33.33"},
        {"two thirds", 2, 3, "66.67"},
        {"tie rounds down to even", 1, 800, "0.12"},          // 0.125 %
        {"tie rounds up to even", 3, 800, "0.38"},            // 0.375 %
        {"tie with whole part, down", 2469, 20000, "12.34"},  // 12.345 %
        {"tie with whole part, up", 2471, 20000, "12.36"},    // 12.355 %
        {"just above a tie", 1251, 100000, "1.25"},           // 1.251 %
        {"below one hundredth", 1, 1000000, "0.00"},
        {"small", 1, 999999, "0.00"},
        {"zero maximum, empty", 0, 0, "0.00"},
        {"zero maximum, used", 5, 0, "100.00"},
        {"huge sizes", INT64_MAX / 100, INT64_MAX / 100, "100.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FormatUsagePercentage(c.current, c.maximum), c.text);
    }
}

}  // namespace
}  // namespace zentrav::utility
