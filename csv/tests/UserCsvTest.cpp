/*
 * Table-driven tests for row checking, import error codes and usage percentage formatting. Each
 * case starts from a row that passes every check, applies one change, and compares the printed
 * code and, where given, the detail text.
 */
#include <gtest/gtest.h>

#include <limits>

#include "TempRoot.h"
#include "csv/UserCsv.h"

namespace zentrav::utility {
namespace {

// Every field is valid in both modes as long as dir exists.
QuotaEntry GoodRow(const std::string& dir) {
    QuotaEntry row;
    row.userName = "taro";
    row.userAlias = "Taro";
    row.path = dir;
    row.maximum = {"100"};
    row.warningSize = {"80"};
    row.unit = {"1"};
    row.mailAddress = "taro@example.com";
    row.restrictWrites = {"1"};
    row.ownerBased = {"0"};
    row.messageSet = {"1"};
    return row;
}

TEST(UserCsvTest, CheckCsvRowLastFailingCheckWins) {
    // The root's data directory exists, so GoodRow(dir) passes the local-mode path check.
    testing::TempRoot root;
    const std::string dir = root.Path("data");
    // A plain file inside the root, for the case showing that a file also satisfies the path
    // check.
    testing::WriteFile(root.Path("data/file.txt"), "x");
    struct Case {
        const char* name;
        bool localMode;
        std::function<void(QuotaEntry&)> change;
        // Compared through ImportErrorCode, so the table uses the printed numbers rather than enum
        // names.
        int code;                      // as the import summaries print it
        const char* detail = nullptr;  // checked where given
    };
    const Case cases[] = {
        {"accepted local", true, [](QuotaEntry&) {}, 0},
        {"accepted remote", false, [](QuotaEntry&) {}, 0},
        {"single file is accepted", true, [&](QuotaEntry& r) { r.path = root.Path("data/file.txt"); }, 0},
        {"boundaries accepted", true,
         [](QuotaEntry& r) {
             // Each field is set to an inclusive limit of its range.
             r.maximum.text = "999999";
             r.warningSize.text = "0";
             r.unit.text = "3";
             r.messageSet.text = "9";
         },
         0},
        {"empty user", true, [](QuotaEntry& r) { r.userName.clear(); }, -1, "User_Name: "},
        {"missing path", true, [](QuotaEntry& r) { r.path = "/no/such/dir"; }, -3, "Dir_Name: /no/such/dir"},
        {"empty path", true, [](QuotaEntry& r) { r.path.clear(); }, -3},
        {"missing path skips security flag", true,
         [](QuotaEntry& r) {
             // Only -3 results, because the security flag is not checked when the path is missing.
             r.path = "/no/such/dir";
             r.restrictWrites.text = "x";
         },
         -3},
        {"bad security flag", true, [](QuotaEntry& r) { r.restrictWrites.text = "2"; }, -7,
         "Flg_Security: 2"},
        {"remote ignores path and security", false,
         [](QuotaEntry& r) {
             // Outside local mode, neither the path nor the security flag is examined.
             r.path = "/no/such/dir";
             r.restrictWrites.text = "x";
         },
         0},
        {"dir max too large", true, [](QuotaEntry& r) { r.maximum.text = "1000000"; }, -4},
        {"dir max negative", true, [](QuotaEntry& r) { r.maximum.text = "-1"; }, -4},
        {"dir max not a number", true, [](QuotaEntry& r) { r.maximum.text = "10MB"; }, -4, "Dir_Max: 10MB"},
        {"dir max fraction", true, [](QuotaEntry& r) { r.maximum.text = "1.5"; }, -4},
        {"dir keikoku empty", true, [](QuotaEntry& r) { r.warningSize.text.clear(); }, -5, "Dir_Keikoku: "},
        {"tani 4", true, [](QuotaEntry& r) { r.unit.text = "4"; }, -6, "Tani: 4"},
        {"owner flag", true, [](QuotaEntry& r) { r.ownerBased.text = "yes"; }, -8, "Flg_User: yes"},
        {"msg no 10", true, [](QuotaEntry& r) { r.messageSet.text = "10"; }, -9, "Msg_No: 10"},
        {"empty user and tani 5 gives -6", true,
         [](QuotaEntry& r) {
             // The empty user name (-1) is overwritten by the later unit check, so both the code
             // and the detail name the unit (Tani).
             r.userName.clear();
             r.unit.text = "5";
         },
         -6, "Tani: 5"},
        {"security then dir max gives -4", true,
         [](QuotaEntry& r) {
             // The security check runs before the maximum check, so the maximum fault (-4) is the
             // one kept.
             r.restrictWrites.text = "9";
             r.maximum.text = "x";
         },
         -4},
        {"everything wrong gives -9", true,
         [](QuotaEntry& r) {
             // A default entry fails every check, and the message-set check, which runs last, sets
             // the result.
             r = QuotaEntry{};
             r.restrictWrites.text = "x";
         },
         -9},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE adds the case name to any failure message inside this iteration.
        SCOPED_TRACE(c.name);
        // A fresh row for each case, so changes from one case never leak into the next.
        QuotaEntry row = GoodRow(dir);
        c.change(row);
        const CsvRowCheck check = CheckCsvRow(row, c.localMode);
        EXPECT_EQ(ImportErrorCode(check.fault), c.code);
        EXPECT_EQ(check.ok(), c.code == 0);
        // The detail must be empty exactly when the row is accepted.
        EXPECT_EQ(check.detail.empty(), check.ok()) << check.detail;
        if (c.detail != nullptr) {
            EXPECT_EQ(check.detail, c.detail);
        }
    }
}

TEST(UserCsvTest, UsagePercentage) {
    struct Case {
        const char* name;
        std::int64_t current;
        std::int64_t maximum;
        const char* text;
    };
    // Cases cover exact values, ties rounding both ways, tiny ratios, the cap, and a zero maximum.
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
