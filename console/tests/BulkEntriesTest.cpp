/*
 * Tests the functions behind the bulk commands directly, without the window: reading and checking
 * a user CSV into entries and counts, completing the entries with sizes, the summary texts,
 * writing the CSV, and building entries from passwd accounts and from the security list. For a CSV
 * import, ReadUserCsvFile comes first, then CsvSizeRequests with MeasureAll measures the entries,
 * and then CompleteCsvEntries takes one size text per entry in entry order. Registered users and
 * security entries follow the same order: build, measure, complete. Each case writes its input
 * into its own TempRoot.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TempRoot.h"
#include "console/BulkEntries.h"
#include "core/jcode.h"
#include "measure/DiskUsage.h"

namespace zentrav::console {
namespace {

// The exact header. HeaderInAnotherCase shows the column names are matched regardless of case.
const std::string Header =
    "\"User_Name\",\"User_Alias\",\"Dir_Name\",\"Dir_Max\",\"Dir_Keikoku\",\"Tani\",\"Mail_Address\","
    "\"Flg_Security\",\"Flg_User\",\"Msg_No\"\n";

// A CSV row of the ten columns, every value quoted.
std::string Row(const std::string& user, const std::string& path, const std::string& unit = "1",
                const std::string& security = "0") {
    // Limits are fixed at 100 and 80, so tests can see whether completion keeps them or replaces
    // them.
    return "\"" + user + "\",\"alias\",\"" + path + "\",\"100\",\"80\",\"" + unit + "\",\"a@b\",\"" +
           security + "\",\"0\",\"0\"\n";
}

std::vector<std::string> Paths(const std::vector<QuotaEntry>& entries) {
    std::vector<std::string> paths;
    for (const QuotaEntry& entry : entries) paths.push_back(entry.path);
    return paths;
}

// One case per input file with the expected outcome; a case without errors expects last error row
// 0 and code 0.
struct ReadCase {
    const char* name;
    std::string content;  // written to the file; "<dir>" reads a directory instead
    bool localMode;
    CsvImportProblem problem;
    std::int64_t total, imported, errors, lastErrorRow;
    int lastErrorCode;
    friend void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }
};

class CsvReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(CsvReadTest, CountsAndRefusalsFollowTheRowCheck) {
    const ReadCase& c = GetParam();
    testing::TempRoot dir;
    std::string file = dir.Path("in.csv");
    // dir.Path("data") is read in place of a file to get an unreadable input.
    if (c.content == "<dir>")
        file = dir.Path("data");
    else
        testing::WriteFile(file, c.content);
    // Local mode also checks that the path exists and checks the security flag; remote mode checks
    // neither.
    const CsvImport import = ReadUserCsvFile(file, c.localMode);
    EXPECT_EQ(import.problem, c.problem);
    EXPECT_EQ(import.total, c.total);
    EXPECT_EQ(import.Imported(), c.imported);
    EXPECT_EQ(import.errors, c.errors);
    EXPECT_EQ(import.lastErrorRow, c.lastErrorRow);
    EXPECT_EQ(import.lastErrorCode, c.lastErrorCode);
    // Only an unreadable file must carry the reason text.
    if (c.problem == CsvImportProblem::Unreadable) {
        EXPECT_FALSE(import.readError.empty());
    }
}

// Only row 2, with unit "7", is invalid. Both the first case and the order test rely on this.
const std::string Five = Header + Row("u1", "/p1") + Row("u2", "/p2", "7") + Row("u3", "/p3") +
                         Row("u4", "/p4") + Row("u5", "/p5");

// The codes seen here are -3 for a missing local path, -6 for a bad unit and -7 for a local
// security flag of "2". A remote flag of "x" passes. A file with a header but no rows is
// NoValidRow with total 0. A missing column or an empty file is WrongHeader before any row is
// counted. Each refused row adds one error, even when it fails two checks.
INSTANTIATE_TEST_SUITE_P(
    Files, CsvReadTest,
    ::testing::Values(ReadCase{"RemoteBadUnitInRowTwo", Five, false, CsvImportProblem::None, 5, 4, 1, 2, -6},
                      // Remote paths are not looked at, nor is the security flag.
                      ReadCase{"RemoteNeverNoPathOrFlag", Header + Row("u", "/no/such", "1", "x"), false,
                               CsvImportProblem::None, 1, 1, 0, 0, 0},
                      ReadCase{"LocalMissingPath", Header + Row("u", "/no/such/path") + Row("v", "/"), true,
                               CsvImportProblem::None, 2, 1, 1, 1, -3},
                      ReadCase{"LocalBadSecurityFlag", Header + Row("u", "/", "1", "2"), true,
                               CsvImportProblem::NoValidRow, 1, 0, 1, 1, -7},
                      // The last failing check names the row: empty user and unit "5".
                      ReadCase{"LastFailingCheckWins", Header + Row("", "/", "5") + Row("v", "/"), false,
                               CsvImportProblem::None, 2, 1, 1, 1, -6},
                      ReadCase{
                          "HeaderInAnotherCase",
                          "\"user_name\",\"USER_ALIAS\",\"dir_name\",\"dir_max\",\"dir_keikoku\",\"tani\","
                          "\"mail_address\",\"flg_security\",\"flg_user\",\"msg_no\"\n" +
                              Row("u", "/x"),
                          false, CsvImportProblem::None, 1, 1, 0, 0, 0},
                      ReadCase{"EveryRowRefused", Header + Row("", "/a") + Row("v", "/b", "9"), false,
                               CsvImportProblem::NoValidRow, 2, 0, 2, 2, -6},
                      ReadCase{"HeaderOnly", Header, false, CsvImportProblem::NoValidRow, 0, 0, 0, 0, 0},
                      ReadCase{"MissingColumn", "\"User_Name\",\"Dir_Name\"\n\"u\",\"/x\"\n", false,
                               CsvImportProblem::WrongHeader, 0, 0, 0, 0, 0},
                      ReadCase{"EmptyFile", "", false, CsvImportProblem::WrongHeader, 0, 0, 0, 0, 0},
                      ReadCase{"Directory", "<dir>", false, CsvImportProblem::Unreadable, 0, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(CsvImportTest, RemoteImportKeepsFileOrderWithoutGapsAndTellsThePartsSummary) {
    testing::TempRoot dir;
    testing::WriteFile(dir.Path("in.csv"), Five);
    CsvImport import = ReadUserCsvFile(dir.Path("in.csv"), false);
    // The refused row 2 leaves no gap: the four valid rows keep their file order.
    EXPECT_EQ(Paths(import.entries), (std::vector<std::string>{"/p1", "/p3", "/p4", "/p5"}));
    // The throwing predicate makes the test fail if remote completion ever asks whether a path is
    // a directory.
    CompleteCsvEntries(
        import.entries, std::vector<std::string>(4, "0"), false,
        [](const std::string&) -> bool { throw std::logic_error("asked about a remote path"); });
    // The given sizes are taken as they are, and the CSV limits of 100 and 80 are kept.
    for (const QuotaEntry& entry : import.entries) {
        EXPECT_EQ(entry.currentSize.text, "0");
        EXPECT_EQ(entry.maximum.text, "100");
        EXPECT_EQ(entry.warningSize.text, "80");
    }
    EXPECT_EQ(CsvImportSummary(import, true),
              QStringLiteral("インポート処理が、終了しました。\r\n全レコード件数\t\t5\r\n"
                             "インポート件数\t\t4\r\nエラー件数\t\t1\t2\t-6"));
    // A save that did not happen is not reported as finished.
    EXPECT_FALSE(CsvImportSummary(import, false).contains(QStringLiteral("終了しました")));
    // Without a save the counts are still shown in full.
    EXPECT_TRUE(CsvImportSummary(import, false).endsWith(QStringLiteral("エラー件数\t\t1\t2\t-6")));
}

TEST(CsvImportTest, LocalFileTakesItsMeasuredSizeAsMaximumAndWarningDirectoryKeepsItsLimits) {
    testing::TempRoot dir;
    const std::string file = dir.Path("three-mb.bin");
    std::filesystem::create_directory(dir.Path("tree"));
    {
        std::ofstream out(file, std::ios::binary);
        // 3 MiB plus 100 bytes measures as 3 in unit 1.
        out << std::string(3 * 1024 * 1024 + 100, 'x');
    }
    testing::WriteFile(dir.Path("tree/a"), std::string(2048, 'y'));
    testing::WriteFile(dir.Path("in.csv"), Header + Row("u", file) + Row("v", dir.Path("tree"), "2"));
    CsvImport import = ReadUserCsvFile(dir.Path("in.csv"), true);
    ASSERT_EQ(import.Imported(), 2);

    measure::DiskUsage usage;
    const std::vector<std::string> sizes =
        MeasureAll(CsvSizeRequests(import.entries), [&](const SizeRequest& request) {
            return usage.MeasureEntry(request.path, request.ownerBased, request.unit, request.userName);
        });
    CompleteCsvEntries(import.entries, sizes, true,
                       [&](const std::string& path) { return path == dir.Path("tree"); });
    const QuotaEntry& fileEntry = import.entries[0];
    EXPECT_EQ(fileEntry.currentSize.text, "3");
    EXPECT_EQ(fileEntry.maximum.text, "3");
    EXPECT_EQ(fileEntry.warningSize.text, "3");
    const QuotaEntry& treeEntry = import.entries[1];
    EXPECT_EQ(treeEntry.currentSize.text, "2");
    EXPECT_EQ(treeEntry.maximum.text, "100");
    EXPECT_EQ(treeEntry.warningSize.text, "80");
    EXPECT_TRUE(treeEntry.warned.IsOff());
    EXPECT_TRUE(treeEntry.over.IsOff());
}

QuotaEntry Entry(std::string user, std::string path) {
    QuotaEntry entry;
    entry.userName = std::move(user);
    // The quotes, comma and space in the alias test the CSV quoting on the way out and back.
    entry.userAlias = Utf8ToEuc("山田 \"太郎\", 営業");
    entry.path = std::move(path);
    // A leading zero tests that the maximum comes back as the same text and is not renumbered.
    entry.maximum = {"007"};
    entry.warningSize = {"5"};
    entry.currentSize = {"3"};
    entry.unit = {"2"};
    entry.mailAddress = "yamada@example.com";
    entry.restrictWrites = {"1"};
    entry.warned = {"1"};
    entry.over = {"0"};
    entry.ownerBased = {"1"};
    entry.messageSet = {"4"};
    return entry;
}

TEST(CsvExportTest, ExportedEntriesReadBackAsTheyWereAndEmptyPathsAreLeftOut) {
    testing::TempRoot dir;
    QuotaEntry odd = Entry("odd", "/srv/odd");
    odd.restrictWrites = {""};  // neither flag: written as off
    odd.ownerBased = {"x"};
    odd.messageSet = {"12"};  // no message set of the system
    const std::vector<QuotaEntry> entries = {Entry("ann", "/home/ann"), Entry("nobody", ""), odd};

    // The count is the number of rows actually written: 2 of 3, because nobody's empty path is
    // left out.
    const Result<std::int64_t> written = WriteUserCsvFile(dir.Path("out.csv"), entries);
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(written.value(), 2);
    EXPECT_EQ(ExportSummary(written.value()),
              QStringLiteral("エクスポートが、終了しました。\r\nエクスポート件数\t2"));

    // It is read back in remote mode, so the made-up paths are not checked.
    const CsvImport back = ReadUserCsvFile(dir.Path("out.csv"), false);
    ASSERT_EQ(back.problem, CsvImportProblem::None);
    ASSERT_EQ(back.Imported(), 2);
    const QuotaEntry& ann = back.entries[0];
    EXPECT_EQ(ann.userName, "ann");
    EXPECT_EQ(ann.userAlias, entries[0].userAlias);
    EXPECT_EQ(ann.path, "/home/ann");
    EXPECT_EQ(ann.maximum.text, "007");
    EXPECT_EQ(ann.warningSize.text, "5");
    EXPECT_EQ(ann.unit.text, "2");
    EXPECT_EQ(ann.mailAddress, "yamada@example.com");
    EXPECT_TRUE(ann.restrictWrites.IsOn());
    EXPECT_TRUE(ann.ownerBased.IsOn());
    EXPECT_EQ(ann.messageSet.text, "4");
    // entries[1] is odd, because the empty-path entry was never written. Its unusable flags come
    // back off and its message set comes back as 0.
    EXPECT_TRUE(back.entries[1].restrictWrites.IsOff());
    EXPECT_TRUE(back.entries[1].ownerBased.IsOff());
    EXPECT_EQ(back.entries[1].messageSet.text, "0");
}

TEST(CsvExportTest, AFileThatCannotBeWrittenIsAnErrorAndLeavesTheOldFile) {
    testing::TempRoot dir;
    // A missing parent directory is an error.
    EXPECT_FALSE(WriteUserCsvFile(dir.Path("no/such/dir/out.csv"), {Entry("ann", "/a")}).ok());
    testing::WriteFile(dir.Path("keep.csv"), "old");
    // Only creating new names in the directory is blocked; keep.csv itself stays writable.
    std::filesystem::permissions(dir.Path(""), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    const Result<std::int64_t> refused = WriteUserCsvFile(dir.Path("keep.csv"), {Entry("ann", "/a")});
    // Write permission is restored before any assertion, so a failed ASSERT cannot leave the
    // directory unwritable for cleanup.
    std::filesystem::permissions(dir.Path(""), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    // Root is not held back by permission bits, so a refusal is expected only for other users.
    if (geteuid() != 0) {
        ASSERT_FALSE(refused.ok());
        EXPECT_TRUE(ExportFailureText(refused.error())
                        .startsWith(QStringLiteral("エクスポートファイルを書き込めませんでした。")));
        EXPECT_EQ(testing::ReadFile(dir.Path("keep.csv")), "old");
    }
}

TEST(RegisteredUserTest, RegularAccountsInFileOrderWithLimitsAboveTheirSize) {
    testing::TempRoot dir;
    testing::WriteFile(dir.Path("passwd"),
                       "root:x:0:0:root:/root:/bin/bash\n"
                       "svc:x:999:999:Service:/var/svc:/usr/sbin/nologin\n"
                       "zoe:x:1002:1002:Zoe Smith:/home/zoe:/bin/bash\n"
                       "ann:x:1000:1000:山田 杏:/home/ann:/bin/sh\n");
    // The range 1000 to 60000 keeps out root (0) and svc (999).
    std::vector<QuotaEntry> entries =
        RegisteredUserEntries(ReadRegularAccounts(dir.Path("passwd"), RegularIdRange{1000, 60000}));
    // Entries follow the file order, zoe before ann; they are not sorted.
    ASSERT_EQ(Paths(entries), (std::vector<std::string>{"/home/zoe", "/home/ann"}));
    // The request names the home path, not owner-based, unit 1 and the user name.
    EXPECT_EQ(RegisteredUserSizeRequests(entries)[0], (SizeRequest{"/home/zoe", false, 1, "zoe"}));
    // Sizes are given in entry order. The maximum is size + 20 and the warning size + 10: zoe 0
    // gives 20 and 10, ann 7 gives 27 and 17.
    CompleteRegisteredUserEntries(entries, {"0", "7"});
    const QuotaEntry& zoe = entries[0];
    EXPECT_EQ(zoe.userName, "zoe");
    EXPECT_EQ(zoe.userAlias, "Zoe Smith");
    EXPECT_EQ(zoe.currentSize.text, "0");
    EXPECT_EQ(zoe.maximum.text, "20");
    EXPECT_EQ(zoe.warningSize.text, "10");
    EXPECT_EQ(zoe.unit.text, "1");
    EXPECT_EQ(zoe.mailAddress, "");
    EXPECT_TRUE(zoe.ownerBased.IsOff());
    EXPECT_TRUE(zoe.restrictWrites.IsOff());
    EXPECT_EQ(zoe.messageSet.text, "0");
    EXPECT_EQ(entries[1].userAlias, Utf8ToEuc("山田 杏")) << "the UTF-8 full name is stored in EUC-JP";
    EXPECT_EQ(entries[1].maximum.text, "27");
    EXPECT_EQ(entries[1].warningSize.text, "17");
}

TEST(SecurityListTest, CommentsEmptyLinesAndCarriageReturnsAreNoEntries) {
    testing::TempRoot dir;
    // The CR line endings are stripped and "#/root" is a comment. The last line has no newline and
    // still becomes an entry.
    testing::WriteFile(dir.Path("list"), "# protected paths\r\n/etc/passwd\r\n\n\r\n/etc\n#/root\n/var/log");
    const Result<std::vector<std::string>> paths = ReadSecurityList(dir.Path("list"));
    ASSERT_TRUE(paths.ok());
    EXPECT_EQ(paths.value(), (std::vector<std::string>{"/etc/passwd", "/etc", "/var/log"}));
    const Result<std::vector<std::string>> missing = ReadSecurityList(dir.Path("none"));
    ASSERT_FALSE(missing.ok());
    // The failure text names the path that could not be read.
    EXPECT_TRUE(SecurityListFailureText(missing.error()).contains(QString::fromStdString(dir.Path("none"))));
}

struct UnitCase {
    const char* name;
    bool directory;
    std::uint64_t bytes;
    std::string unit;
    std::string size;
    friend void PrintTo(const UnitCase& c, std::ostream* out) { *out << c.name; }
};

class SecurityUnitTest : public ::testing::TestWithParam<UnitCase> {};

TEST_P(SecurityUnitTest, SmallestUnitFromTheKindInWhichTheSizeFits) {
    const UnitCase& c = GetParam();
    // Each path becomes one entry; this single entry is then completed with a byte count.
    std::vector<QuotaEntry> entries = SecurityEntries({"/x"});
    // The size is given in bytes as text. The predicate decides whether the entry counts as a
    // directory.
    CompleteSecurityEntries(entries, {std::to_string(c.bytes)},
                            [&](const std::string&) { return c.directory; });
    const QuotaEntry& entry = entries[0];
    EXPECT_EQ(entry.unit.text, c.unit);
    EXPECT_EQ(entry.currentSize.text, c.size);
    EXPECT_EQ(entry.maximum.text, c.size);
    EXPECT_EQ(entry.warningSize.text, c.size);
    EXPECT_EQ(entry.userName, "root");
    EXPECT_EQ(EucToUtf8(entry.userAlias), "管理者");
}

// Unit 3 counts bytes, 2 KByte, 1 MByte and 0 GByte, as these numbers show. Files start at unit 3
// and directories at unit 2, and the size moves up a unit, truncating, while it is above 999999.
// For example, 1000000 bytes becomes 976 KByte, and 1024 × 1000000 bytes is 1000000 KByte, so it
// becomes 976 MByte. 2^50 bytes is 1048576 GByte and is kept in unit 0 even though it is above the
// limit.
INSTANTIATE_TEST_SUITE_P(
    Sizes, SecurityUnitTest,
    ::testing::Values(UnitCase{"SmallFile", false, 1234, "3", "1234"},
                      UnitCase{"FileAtTheLimit", false, 999999, "3", "999999"},
                      UnitCase{"FileOverTheLimit", false, 1000000, "2", "976"},
                      UnitCase{"Directory", true, 5000, "2", "4"},
                      UnitCase{"DirectoryOverTheLimit", true, 1024ULL * 1000000, "1", "976"},
                      UnitCase{"HugeDirectory", true, 1ULL << 50, "0", "1048576"}),
    [](const ::testing::TestParamInfo<UnitCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentrav::console
