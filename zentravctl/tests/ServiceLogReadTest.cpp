// The service log as zentravctl reads it back: entries told by their title
// lines, details up to the blank lines, newest first across day files,
// filtered by time and code.
#include <gtest/gtest.h>

#include <sstream>

#include "TempDir.h"
#include "TempRoot.h"
#include "core/LogTitles.h"
#include "core/jcode.h"
#include "zentravctl/ServiceLogRead.h"

namespace zentrav::ctl {
namespace {

// Looks the code up in LogTitles (UTF-8) and converts it to EUC-JP, the form the day files hold;
// at() throws for a code with no title.
std::string Title(int code) { return Utf8ToEuc(LogTitles().at(code)); }

// Builds one entry as the service writes it: time, a space, the title, a newline, the detail lines
// if any, then the blank line ending the entry. With an empty detail the result is "time
// title\n\n\n".
std::string Entry(const std::string& time, int code, const std::string& detailUtf8) {
    return time + " " + Title(code) + "\n" + Utf8ToEuc(detailUtf8) + (detailUtf8.empty() ? "" : "\n") +
           "\n\n";
}

// Each case parses a whole day file's text and compares time, code and UTF-8 detail. The title
// must equal the code's title converted back to UTF-8.
TEST(ServiceLogReadTest, ParsesEntriesOfADayFile) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::tuple<std::string, int, std::string>> expected;  // time, code, detail
    };
    const std::vector<Case> cases = {
        {"empty file", "", {}},
        {"entry without detail", Entry("2026/12/14 08:00:00", 50, ""), {{"2026/12/14 08:00:00", 50, ""}}},
        {"detail of several lines in UTF-8",
         Entry("2026/12/14 08:00:00", 61, "ユーザ名：taro\nフォルダ：/srv/営業"),
         {{"2026/12/14 08:00:00", 61, "ユーザ名：taro\nフォルダ：/srv/営業"}}},
        {"two entries in file order",
         Entry("2026/12/14 08:00:00", 66, "") + Entry("2026/12/14 08:00:05", 68, "5 entries"),
         {{"2026/12/14 08:00:00", 66, ""}, {"2026/12/14 08:00:05", 68, "5 entries"}}},
        {"a torn entry without its blank lines does not swallow the next",
         "2026/12/14 08:00:00 " + Title(99) + "\ncut off\n" + Entry("2026/12/14 08:00:01", 51, ""),
         {{"2026/12/14 08:00:00", 99, "cut off"}, {"2026/12/14 08:00:01", 51, ""}}},
        {"a detail line with a time but no title stays in the detail",
         Entry("2026/12/14 08:00:00", 98, "2026/12/14 07:00:00 report sent"),
         {{"2026/12/14 08:00:00", 98, "2026/12/14 07:00:00 report sent"}}},
        {"lines of no entry before the first are skipped",
         "garbage\n\n" + Entry("2026/12/14 08:00:00", 50, ""),
         {{"2026/12/14 08:00:00", 50, ""}}},
    };
    // The torn case shows that a time-and-title line starts a new entry even without the blank
    // lines before it. The time-without-title case shows that a known title is also required.
    for (const auto& c : cases) {
        const auto entries = ParseServiceLog(c.text);
        ASSERT_EQ(entries.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& [time, code, detail] = c.expected[i];
            EXPECT_EQ(entries[i]["time"], time) << c.name;
            EXPECT_EQ(entries[i]["code"], code) << c.name;
            EXPECT_EQ(entries[i]["detail"], detail) << c.name;
            EXPECT_EQ(entries[i]["title"], EucToUtf8(Title(code))) << c.name;
        }
    }
}

// Two day files and one .txt file. Only yyyymmdd.log names are read, so the 2026/12/13 entry never
// appears.
TEST(ServiceLogReadTest, ReadsDayFilesNewestFirstWithFilters) {
    testing::TempDir dir;
    const std::string log = dir.Path() + "/";
    testing::WriteFile(log + "20261212.log",
                       Entry("2026/12/12 09:00:00", 50, "") + Entry("2026/12/12 10:00:00", 68, "old check"));
    testing::WriteFile(log + "20261214.log",
                       Entry("2026/12/14 09:00:00", 66, "") + Entry("2026/12/14 09:00:01", 68, "new check"));
    testing::WriteFile(log + "20261213.txt", Entry("2026/12/13 09:00:00", 99, "not a day file"));
    auto times = [](const std::vector<Json>& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e["time"]);
        return out;
    };
    struct Case {
        const char* name;
        LogQuery query;
        std::vector<std::string> expected;
    };
    LogQuery checks;
    checks.code = 68;
    LogQuery since;
    // 09:30 on the 12th drops only that day's 09:00 entry, so the filter works per entry time
    // inside a file, not per whole file.
    since.since = "2026/12/12 09:30:00";
    LogQuery newest;
    // With the code filter, limit 1 keeps just the newest matching entry.
    newest.limit = 1;
    newest.code = 68;
    const std::vector<Case> cases = {
        {"all, newest first",
         {},
         {"2026/12/14 09:00:01", "2026/12/14 09:00:00", "2026/12/12 10:00:00", "2026/12/12 09:00:00"}},
        {"one code", checks, {"2026/12/14 09:00:01", "2026/12/12 10:00:00"}},
        {"since a time within a day",
         since,
         {"2026/12/14 09:00:01", "2026/12/14 09:00:00", "2026/12/12 10:00:00"}},
        {"the last check only", newest, {"2026/12/14 09:00:01"}},
    };
    for (const auto& c : cases) EXPECT_EQ(times(ReadServiceLog(log, c.query)), c.expected) << c.name;
    // A missing log directory gives no entries rather than an error.
    EXPECT_TRUE(ReadServiceLog(log + "missing/", {}).empty());
}

// The JSON form keeps the detail's newline inside one string. The text form separates time, code
// and title by two spaces and indents each detail line by four.
TEST(ServiceLogReadTest, PrintsJsonAndText) {
    const std::vector<Json> entries = ParseServiceLog(Entry("2026/12/14 08:00:00", 61, "a\nb"));
    std::ostringstream json;
    PrintServiceLog(entries, true, false, json);
    const Json doc = Json::parse(json.str());
    ASSERT_EQ(doc["log"].size(), 1U);
    EXPECT_EQ(doc["log"][0]["detail"], "a\nb");
    std::ostringstream text;
    PrintServiceLog(entries, false, false, text);
    EXPECT_EQ(text.str(), "2026/12/14 08:00:00  61  " + EucToUtf8(Title(61)) + "\n    a\n    b\n");
}

}  // namespace
}  // namespace zentrav::ctl
