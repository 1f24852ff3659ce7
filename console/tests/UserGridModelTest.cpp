// The user grid's model: what each row shows (markers, usage bar, release
// button) by kind, server and sizes, and the model's rows under
// QAbstractItemModelTester.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QSignalSpy>
#include <map>

#include "console/UserGridModel.h"
#include "console/UserGridView.h"
#include "core/jcode.h"

using namespace zentrav::console;
using zentrav::QuotaEntry;

namespace {

// Builds an entry for one user and path from three size texts: maximum, warning and current. Unit
// "1" shows as the letter "M" in the cell test. The restriction, owner and message-set flags are
// all "0", so each test sets only the fields it checks.
QuotaEntry Entry(std::string user, std::string path, std::string maximum, std::string warning,
                 std::string current) {
    QuotaEntry entry;
    entry.userName = std::move(user);
    entry.path = std::move(path);
    entry.maximum.text = std::move(maximum);
    entry.warningSize.text = std::move(warning);
    entry.currentSize.text = std::move(current);
    entry.unit.text = "1";
    entry.restrictWrites.text = "0";
    entry.ownerBased.text = "0";
    entry.messageSet.text = "0";
    return entry;
}

// Answers from a table of paths and counts what it was asked.
class ScriptedProbe final : public PathProbe {
public:
    // Paths missing from either map answer false. A test that leaves both maps empty therefore
    // sees every path as a plain file without a write restriction.
    std::map<std::string, bool> plainDirectories;
    std::map<std::string, bool> restricted;
    // It is mutable because both overrides are const. It counts questions of either kind, so a
    // test can prove the probe was never consulted.
    mutable int questions = 0;

    bool IsPlainDirectory(const std::string& path) const override {
        ++questions;
        const auto found = plainDirectories.find(path);
        return found != plainDirectories.end() && found->second;
    }
    // The first argument is ignored here; the answer depends only on the path's entry in
    // restricted.
    bool IsWriteRestricted(std::string_view, const std::string& path) const override {
        ++questions;
        const auto found = restricted.find(path);
        return found != restricted.end() && found->second;
    }
};

// One row of the table-driven marks test. The three size texts, the local flag and the two probe
// answers go straight to RowMarksOf; the fields after "expected" are what RowMarks must hold.
struct MarkCase {
    const char* name;
    const char* maximum;
    const char* warning;
    const char* current;
    bool local;
    bool plainDirectory;
    bool restricted;
    // expected
    int maximumImage;
    int warningImage;
    int currentImage;
    int percent;
    BarColour bar;
    bool releaseButton;
    bool badNumbers;
};

// Short aliases keep each case on two lines: N means no marker, W the warning image and O the over
// image.
constexpr int N = NoImage;
constexpr int W = WarningImage;
constexpr int O = OverImage;

// Traced rules: at exactly the warning size (80 of 80) nothing is marked, so warning means
// strictly above. 150 of maximum 100 with warning 200 is red; above both limits is yellow. The
// percent is clamped to 100. On a local server a non-directory warns below its warning size (5 of
// 7) and not above it. Remote rows ignore the probe's answers. Text that fails to parse ("12x",
// "0x10") counts as zero and sets badNumbers. Blank or empty cells are zero without that flag.
const MarkCase kMarkCases[] = {
    {"RemoteBelowWarning", "100", "80", "50", false, false, false, N, N, N, 50, BarColour::Lime, false,
     false},
    {"RemoteAboveWarning", "100", "80", "90", false, false, false, N, W, W, 90, BarColour::Yellow, false,
     false},
    {"RemoteAtWarningIsNotAbove", "100", "80", "80", false, false, false, N, N, N, 80, BarColour::Lime, false,
     false},
    {"AboveBothLimitsKeepsYellowAndShowsOver", "100", "80", "150", false, false, false, O, W, O, 100,
     BarColour::Yellow, false, false},
    {"OverMaximumBelowAHigherWarningIsRed", "100", "200", "150", false, false, false, O, N, O, 100,
     BarColour::Red, false, false},
    {"MaximumZeroWithUsageShowsOverAndBarZero", "0", "0", "5", false, false, false, O, W, O, 0,
     BarColour::Yellow, false, false},
    {"MaximumZeroWithoutUsage", "0", "0", "0", false, false, false, N, N, N, 0, BarColour::Lime, false,
     false},
    {"LocalFileBelowItsWarningSizeWarns", "10", "7", "5", true, false, false, N, W, W, 50, BarColour::Yellow,
     false, false},
    {"LocalFileAboveWarningWithinMaximumIsLime", "10", "7", "8", true, false, false, N, N, N, 80,
     BarColour::Lime, false, false},
    {"RemoteFileKeepsTheDirectoryRule", "10", "7", "5", false, false, false, N, N, N, 50, BarColour::Lime,
     false, false},
    {"LocalPlainDirectoryUsesTheDirectoryRule", "10", "7", "5", true, true, false, N, N, N, 50,
     BarColour::Lime, false, false},
    {"LocalRestrictedDirectoryGetsTheButton", "10", "7", "12", true, true, true, O, W, O, 100,
     BarColour::Yellow, true, false},
    {"RemoteRestrictedAnswerIsIgnored", "10", "7", "12", false, true, true, O, W, O, 100, BarColour::Yellow,
     false, false},
    {"SizesAbove2To31Bytes", "4000000000", "3500000000", "3000000000", false, false, false, N, N, N, 75,
     BarColour::Lime, false, false},
    {"SizesNear2To63NeedMoreThan64BitsForThePercentage", "9200000000000000000", "9100000000000000000",
     "9000000000000000000", false, false, false, N, N, N, 97, BarColour::Lime, false, false},
    {"BlanksAroundNumbersAsTheServiceReadsThem", " 100 ", "80", " 90", false, false, false, N, W, W, 90,
     BarColour::Yellow, false, false},
    {"NotANumberCountsAsZeroAndIsReported", "100", "80", "12x", false, false, false, N, N, N, 0,
     BarColour::Lime, false, true},
    {"EmptyCellsAreZeroNotYetMeasured", "", "0", " ", false, false, false, N, N, N, 0, BarColour::Lime, false,
     false},
    {"HexIsNotANumber", "0x10", "0", "3", false, false, false, O, W, O, 0, BarColour::Yellow, false, true},
};

class RowMarksTable : public ::testing::TestWithParam<MarkCase> {};

// Every case uses the same user and path; only sizes, locality and probe answers vary.
TEST_P(RowMarksTable, MarkersBarAndButton) {
    const MarkCase& c = GetParam();
    const RowMarks marks = RowMarksOf(Entry("taro", "/srv/taro", c.maximum, c.warning, c.current), c.local,
                                      c.plainDirectory, c.restricted);
    EXPECT_EQ(marks.maximumImage, c.maximumImage);
    EXPECT_EQ(marks.warningImage, c.warningImage);
    EXPECT_EQ(marks.currentImage, c.currentImage);
    EXPECT_EQ(marks.percent, c.percent);
    EXPECT_EQ(marks.bar, c.bar);
    EXPECT_EQ(marks.releaseButton, c.releaseButton);
    EXPECT_EQ(marks.badNumbers, c.badNumbers);
}

// Each case's name becomes its test name suffix, so names must be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, RowMarksTable, ::testing::ValuesIn(kMarkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Zero or negative maximum or current gives 0. The result truncates (2 of 3 is 66) and caps at 100
// (11 of 10). The INT64_MAX rows multiply out past 64 bits yet must still give 99 and 49, so the
// computation cannot be a plain current*100/maximum in int64.
TEST(UsagePercent, EdgesOfTheRange) {
    const struct {
        std::int64_t current, maximum;
        int percent;
    } cases[] = {{0, 0, 0},
                 {5, 0, 0},
                 {-5, 10, 0},
                 {5, -10, 0},
                 {1, 3, 33},
                 {2, 3, 66},
                 {10, 10, 100},
                 {11, 10, 100},
                 {INT64_MAX, INT64_MAX - 1, 100},
                 {INT64_MAX - 1, INT64_MAX, 99},
                 {INT64_MAX / 2, INT64_MAX, 49}};
    for (const auto& c : cases)
        EXPECT_EQ(UsagePercent(c.current, c.maximum), c.percent) << c.current << " / " << c.maximum;
}

// The owner marker needs the text exactly "1"; "yes" does not count. Message sets "1", " 3 " and
// "9" give images 5, 7 and 13. Blanks around the number are accepted, while "10" and "x" give no
// image.
TEST(RowMarks, OwnerAndMessageSetMarkers) {
    const struct {
        const char* owner;
        const char* messageSet;
        bool ownerMarker;
        int messageImage;
    } cases[] = {{"1", "0", true, NoImage},  {"0", "1", false, 5},         {"", "9", false, 13},
                 {"1", "10", true, NoImage}, {"yes", "x", false, NoImage}, {"0", " 3 ", false, 7}};
    for (const auto& c : cases) {
        QuotaEntry entry = Entry("taro", "/srv/taro", "10", "5", "1");
        entry.ownerBased.text = c.owner;
        entry.messageSet.text = c.messageSet;
        const RowMarks marks = RowMarksOf(entry, false, false, false);
        EXPECT_EQ(marks.owner, c.ownerMarker) << c.owner;
        EXPECT_EQ(marks.messageImage, c.messageImage) << c.messageSet;
    }
}

// Six entries make seven rows, because the model keeps an empty row after the entries. Rows use
// ten columns. The units "0", "1", "2" and "3" give G, M, K and B; "7" and an empty unit fall back
// to M. The maximum "007" shows as "7", so cells show the parsed number, not the text.
TEST(UserGrid, CellTextsUnitLettersAndRestrictionColumn) {
    ScriptedProbe probe;
    UserGridModel model(probe);
    // Fatal mode makes any inconsistency in the model's signals or indexes abort the test,
    // including during SetEntries.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    std::vector<QuotaEntry> entries;
    const char* units[] = {"0", "1", "2", "3", "7", ""};
    for (const char* unit : units) {
        QuotaEntry entry = Entry("DOM\\taro", "/srv/taro", "007", "5", "6");
        entry.userAlias = zentrav::Utf8ToEuc("太郎");  // tables hold EUC-JP
        entry.mailAddress = "taro@example.jp";
        entry.unit.text = unit;
        // Only the first entry is write-restricted, which column 9 shows as "Yes" against an empty
        // cell on the next row.
        entry.restrictWrites.text = entries.size() == 0 ? "1" : "0";
        entries.push_back(entry);
    }
    model.SetEntries(entries, false);
    ASSERT_EQ(model.rowCount(), 7);
    ASSERT_EQ(model.columnCount(), 10);
    auto text = [&](int row, int column) { return model.index(row, column).data().toString(); };
    // These letters pair with units in order: "0", "1", "2", "3", "7", "".
    const char* letters[] = {"G", "M", "K", "B", "M", "M"};
    for (int row = 0; row < 6; ++row) {
        EXPECT_EQ(text(row, 4), QStringLiteral("7") + QLatin1String(letters[row])) << row;
        EXPECT_EQ(text(row, 6), QStringLiteral("6") + QLatin1String(letters[row])) << row;
    }
    // Row numbers start at 1, both in the first cell's accessible text and in the vertical header.
    EXPECT_EQ(model.index(0, 0).data(Qt::AccessibleTextRole).toString(), QStringLiteral("1"));
    EXPECT_EQ(model.headerData(0, Qt::Vertical).toInt(), 1);
    EXPECT_EQ(text(0, 1), QStringLiteral("DOM\\taro"));
    EXPECT_EQ(text(0, 2), QStringLiteral("太郎"));
    EXPECT_EQ(text(0, 3), QStringLiteral("/srv/taro"));
    // The percent 6 of 7 is 600 / 7 = 85.7, truncated to 85.
    EXPECT_EQ(text(0, 7), QStringLiteral("85"));
    EXPECT_EQ(text(0, 8), QStringLiteral("taro@example.jp"));
    EXPECT_EQ(text(0, 9), QStringLiteral("Yes"));
    EXPECT_EQ(text(1, 9), QString());
    // The empty last row: its number only.
    EXPECT_EQ(model.index(6, 0).data(Qt::AccessibleTextRole).toString(), QStringLiteral("7"));
    for (int column = 0; column < 10; ++column) EXPECT_EQ(text(6, column), QString()) << column;
    EXPECT_EQ(model.headerData(3, Qt::Horizontal).toString(), QStringLiteral("ディレクトリ/ファイル名称"));
    // Saving takes back exactly what was read.
    EXPECT_EQ(model.Entries(), entries);
}

// Each marker is exposed three ways: an image number (ImageRole), an icon (DecorationRole) and
// words (AccessibleTextRole). The over and warning words follow the same marks RowMarksOf gives:
// 150 of 100 is over on both the maximum and current columns. The alias column carries no icon.
TEST(UserGrid, MarkersAreIconsAndWordsForScreenReaders) {
    ScriptedProbe probe;
    UserGridModel model(probe);
    QuotaEntry entry = Entry("taro", "/srv/taro", "100", "80", "150");
    entry.ownerBased.text = "1";
    entry.messageSet.text = "3";
    model.SetEntries({entry}, false);
    auto cell = [&](int column, int role) { return model.index(0, column).data(role); };
    EXPECT_EQ(cell(1, UserGridModel::ImageRole).toInt(), OwnerImage);
    EXPECT_EQ(cell(4, UserGridModel::ImageRole).toInt(), OverImage);
    EXPECT_EQ(cell(5, UserGridModel::ImageRole).toInt(), WarningImage);
    // Message set "3" maps to image 7, as in the owner and message table.
    EXPECT_EQ(cell(8, UserGridModel::ImageRole).toInt(), 7);
    for (int column : {1, 4, 5, 6, 8}) EXPECT_FALSE(cell(column, Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_FALSE(cell(2, Qt::DecorationRole).isValid());
    EXPECT_EQ(cell(1, Qt::AccessibleTextRole).toString(), QStringLiteral("taro 所有者単位"));
    EXPECT_EQ(cell(4, Qt::AccessibleTextRole).toString(), QStringLiteral("100M 超過"));
    EXPECT_EQ(cell(5, Qt::AccessibleTextRole).toString(), QStringLiteral("80M 警告"));
    EXPECT_EQ(cell(6, Qt::AccessibleTextRole).toString(), QStringLiteral("150M 超過"));
    EXPECT_EQ(cell(8, Qt::AccessibleTextRole).toString(), QStringLiteral("メッセージ 3"));
    // 150 of 100 is capped at 100%, and the bar is yellow because the usage is also above the
    // warning size.
    EXPECT_EQ(cell(7, Qt::AccessibleTextRole).toString(), QStringLiteral("100%"));
    EXPECT_EQ(cell(7, UserGridModel::BarColourRole).toInt(), static_cast<int>(BarColour::Yellow));
}

// The path "/srv/file" is not a plain directory, so on a local server it takes the file rule. Its
// current 5 is below warning 7, so it warns. The path "/srv/dir" is restricted and gets the
// release button only when the server is local.
TEST(UserGrid, TheProbeIsAskedForTheLocalServerOnly) {
    ScriptedProbe probe;
    probe.plainDirectories["/srv/file"] = false;
    probe.restricted["/srv/dir"] = true;
    probe.plainDirectories["/srv/dir"] = true;
    UserGridModel model(probe);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const std::vector<QuotaEntry> entries = {Entry("a", "/srv/file", "10", "7", "5"),
                                             Entry("b", "/srv/dir", "10", "7", "12")};
    model.SetEntries(entries, false);
    // With the remote flag, SetEntries builds every row's marks without a single probe call.
    EXPECT_EQ(probe.questions, 0);
    EXPECT_FALSE(model.IsLocalServer());
    EXPECT_FALSE(model.ShowsReleaseButton(1));
    EXPECT_EQ(model.MarksOf(0).warningImage, NoImage);

    model.SetEntries(entries, true);
    EXPECT_GT(probe.questions, 0);
    EXPECT_TRUE(model.IsLocalServer());
    EXPECT_EQ(model.MarksOf(0).warningImage, WarningImage);  // a file below its warning size
    EXPECT_TRUE(model.ShowsReleaseButton(1));
    EXPECT_TRUE(model.index(1, 9).data(UserGridModel::ReleaseButtonRole).toBool());
    // Row 2 is the trailing empty row, which never has a button.
    EXPECT_FALSE(model.ShowsReleaseButton(2));  // the empty row

    // A release: the probe now says otherwise, the row asks again.
    probe.restricted["/srv/dir"] = false;
    // The spy starts after the probe's answer changes, so it records only the single dataChanged
    // that RefreshRow emits for row 1.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.RefreshRow(1);
    EXPECT_FALSE(model.ShowsReleaseButton(1));
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 1);
}

// SetEntry at the index just past the last entry appends and moves the empty row down. An index
// further out is ignored.
TEST(UserGrid, SetAppendAndRemoveKeepTheEmptyRowLast) {
    ScriptedProbe probe;
    UserGridModel model(probe);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.SetEntries({}, false);
    ASSERT_EQ(model.rowCount(), 1);
    for (int i = 0; i < 5; ++i) model.SetEntry(i, Entry("u" + std::to_string(i), "/p", "10", "5", "1"));
    ASSERT_EQ(model.rowCount(), 6);
    EXPECT_EQ(model.index(5, 0).data(Qt::AccessibleTextRole).toString(), QStringLiteral("6"));
    model.SetEntry(2, Entry("changed", "/p", "10", "5", "20"));
    EXPECT_EQ(model.Entries()[2].userName, "changed");
    EXPECT_EQ(model.MarksOf(2).currentImage, OverImage);
    model.SetEntry(9, Entry("beyond", "/p", "1", "1", "1"));  // not a row: nothing happens
    EXPECT_EQ(model.Entries().size(), 5u);

    // RemoveEntries takes a first index and a count: (1, 2) drops u1 and u2. The over marks set
    // for index 2 leave with "changed", so u3's marks come along with u3.
    model.RemoveEntries(1, 2);
    ASSERT_EQ(model.Entries().size(), 3u);
    EXPECT_EQ(model.Entries()[0].userName, "u0");
    EXPECT_EQ(model.Entries()[1].userName, "u3");
    EXPECT_EQ(model.Entries()[2].userName, "u4");
    EXPECT_EQ(model.MarksOf(1).currentImage, NoImage);  // the marks moved with their rows
    EXPECT_EQ(model.index(1, 1).data().toString(), QStringLiteral("u3"));
    EXPECT_EQ(model.index(3, 1).data().toString(), QString());
    // Only u4 lies at or beyond index 2, so the count of 10 is clipped to one, leaving two entries
    // and three rows.
    model.RemoveEntries(2, 10);  // clipped to the entries
    EXPECT_EQ(model.Entries().size(), 2u);
    EXPECT_EQ(model.rowCount(), 3);
}

TEST(UserGrid, GrowsWithTheTable) {
    ScriptedProbe probe;
    UserGridModel model(probe);
    // 20000 entries give 20001 rows; the last entry is at row 19999, just before the empty row.
    std::vector<QuotaEntry> entries(20000, Entry("u", "/p", "10", "5", "1"));
    entries.back().userName = "last";
    model.SetEntries(entries, false);
    EXPECT_EQ(model.rowCount(), 20001);
    EXPECT_EQ(model.index(19999, 1).data().toString(), QStringLiteral("last"));
}

// The rows "ten" (maximum) and "5k" (current) are listed, but the empty current of "d" is not,
// since empty means zero. A bad number still displays as 0 with its unit letter, while Entries()
// keeps the text as read.
TEST(UserGrid, RowsWithBadNumbersAreListed) {
    ScriptedProbe probe;
    UserGridModel model(probe);
    model.SetEntries({Entry("a", "/p", "10", "5", "1"), Entry("b", "/p", "ten", "5", "1"),
                      Entry("c", "/p", "10", "5", "5k"), Entry("d", "/p", "10", "5", "")},
                     true);
    EXPECT_EQ(model.RowsWithBadNumbers(), (std::vector<int>{1, 2}));
    EXPECT_EQ(model.index(1, 4).data().toString(), QStringLiteral("0M"));
    EXPECT_EQ(model.Entries()[1].maximum.text, "ten");  // kept as read
    // BadSizeFields names "dir_now" as the bad field of an entry whose current size is "5k".
    EXPECT_EQ(BadSizeFields(model.Entries()[2]), (std::vector<std::string>{"dir_now"}));
}

// The view makes one button per restricted row, named BtnRelease_ plus the 1-based row number. Its
// buttons are rebuilt as rows move, appear or lose their restriction.
TEST(UserGridView, ReleaseButtonsFollowTheirRows) {
    ScriptedProbe probe;
    for (const char* path : {"/r/a", "/r/b", "/r/c"}) probe.restricted[path] = true;
    UserGridModel model(probe);
    UserGridView view;
    view.SetGridModel(&model);
    view.resize(800, 300);
    view.show();
    model.SetEntries({Entry("a", "/r/a", "10", "5", "1"), Entry("x", "/free", "10", "5", "1"),
                      Entry("b", "/r/b", "10", "5", "1"), Entry("c", "/r/c", "10", "5", "1")},
                     true);
    auto button = [&](int number) {
        return view.findChild<QAbstractButton*>(QStringLiteral("BtnRelease_%1").arg(number));
    };
    EXPECT_NE(button(1), nullptr);
    EXPECT_EQ(button(2), nullptr) << "row 2 is not restricted";
    EXPECT_NE(button(3), nullptr);
    EXPECT_NE(button(4), nullptr);
    // At a width of 800, the path column must get at least 150 pixels after the other columns are
    // sized.
    EXPECT_GE(view.columnWidth(3), 150) << "the path column takes what the others leave";
    EXPECT_EQ(view.selectionBehavior(), QAbstractItemView::SelectRows);

    model.RemoveEntries(0, 2);  // a and x go; b and c move up
    ASSERT_NE(button(1), nullptr);
    ASSERT_NE(button(2), nullptr);
    EXPECT_EQ(button(3), nullptr);
    EXPECT_EQ(button(4), nullptr);
    QSignalSpy clicked(&view, &UserGridView::releaseClicked);
    // The button's name is 1-based (2), but releaseClicked carries the 0-based row, 1.
    button(2)->click();
    ASSERT_EQ(clicked.size(), 1);
    EXPECT_EQ(clicked[0][0].toInt(), 1) << "c's row";

    model.SetEntry(2, Entry("d", "/r/a", "10", "5", "1"));  // appended, restricted
    EXPECT_NE(button(3), nullptr);
    probe.restricted["/r/b"] = false;
    // RefreshRow asks the probe again for row 0 ("/r/b"), now unrestricted, so button 1
    // disappears.
    model.RefreshRow(0);
    EXPECT_EQ(button(1), nullptr);
    // Replacing all entries with none leaves only the empty row, so no buttons remain.
    model.SetEntries({}, false);
    EXPECT_EQ(button(2), nullptr);
    EXPECT_EQ(button(3), nullptr);
}

}  // namespace
