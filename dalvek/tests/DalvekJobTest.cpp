// The whole run in-process: a fake exchange stands in for the service, a
// string stream for standard output and a fixed clock for the summary time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>

#include "AsUser.h"
#include "TempRoot.h"
#include "core/jcode.h"
#include "core/records.h"
#include "csv/UserCsv.h"
#include "dalvek/DalvekJob.h"

namespace zentrav::utility {
namespace {

namespace fs = std::filesystem;
using Record = std::vector<std::string>;

// What the fake service answers, and what it was asked.
struct FakeService {
    // The answer to the version probe; nullopt makes ReadVersion fail, which the job reports as a
    // failed connection before any read. WindowsPeerIsToldToTheExchange shows that the job derives
    // the windowsPeer flag from this text.
    std::optional<std::string> version = "Zentrav Advanced Server 3.02";
    // When false, ReadUsers still appends every record to the table before it fails, so tests can
    // check that a partly filled table is never saved.
    bool readCompletes = true;
    // The count ReadUsers reports. Setting it apart from records.size() simulates a mismatch; for
    // example, two records announced as 3.
    std::optional<std::int64_t> announced;  // default: records.size()
    std::vector<Record> records;
    // When false, WriteUsers records the rows it was sent and then fails, so the failure comes
    // after the progress dots.
    bool writeAcknowledges = true;
    // The count WriteUsers reports back. Setting 0 for one row sent makes the job print its
    // save-mismatch message but still succeed.
    std::optional<std::int64_t> acknowledgedCount;  // default: rows sent
    // Runs inside ReadUsers before any row is added. By then the job has already checked the
    // output name, so a test can change the filesystem between that check and the save.
    std::function<void()> onRead;

    // These counters accumulate across Run calls in one test, so looping tests reset them where
    // they compare exact counts.
    int versionCalls = 0;
    int readCalls = 0;
    int writeCalls = 0;
    // The flag from the most recent read or write, whichever came last.
    bool windowsPeer = false;
    // Every row WriteUsers received, in table order and with all fields, so tests can compare the
    // full 13-field shape the job builds.
    std::vector<Record> written;
    // The host name the exchange factory was given: "localhost" when the command line has no host
    // argument.
    std::string server;
};

// Forwards each TableExchange call to a FakeService it holds by reference, so the service must
// outlive the exchange; the fixture owns both the service and the job's lifetime.
class FakeExchange : public TableExchange {
public:
    explicit FakeExchange(FakeService& service) : m_service(service) {}
    Result<std::string> ReadVersion() override {
        ++m_service.versionCalls;
        if (!m_service.version) return Failure("no answer");
        return *m_service.version;
    }
    // The table is 1-based: column i of a record goes to field i + 1 of the newly appended row.
    Result<std::int64_t> ReadUsers(RecordTable& table, bool windowsPeer) override {
        ++m_service.readCalls;
        m_service.windowsPeer = windowsPeer;
        if (m_service.onRead) m_service.onRead();
        for (const auto& record : m_service.records) {
            table.AppendRow();
            for (std::size_t i = 0; i < record.size(); ++i)
                table.SetValueAt(static_cast<int>(i) + 1, record[i]);
        }
        // Checked only after the rows were appended, so an incomplete read leaves data in the
        // table.
        if (!m_service.readCompletes) return Failure("time limit passed");
        return m_service.announced.value_or(static_cast<std::int64_t>(m_service.records.size()));
    }
    // Reads back rows 1..RowCount and fields 1..FieldCount, both 1-based, copying every cell as
    // the job filled it.
    Result<std::int64_t> WriteUsers(const RecordTable& table, bool windowsPeer) override {
        ++m_service.writeCalls;
        m_service.windowsPeer = windowsPeer;
        for (int row = 1; row <= table.RowCount(); ++row) {
            Record record;
            for (int field = 1; field <= table.FieldCount(); ++field)
                record.push_back(table.GetCell(field, row));
            m_service.written.push_back(record);
        }
        if (!m_service.writeAcknowledges) return Failure("time limit passed");
        return m_service.acknowledgedCount.value_or(table.RowCount());
    }

private:
    FakeService& m_service;
};

// Builds a local wall-clock time through mktime, with tm_isdst = -1 so mktime picks daylight
// saving itself. The formatted summary time and the daily log name then match the expected text in
// any time zone.
std::chrono::system_clock::time_point FixedTime() {
    std::tm local{};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 0;
    local.tm_mday = 31;
    local.tm_hour = 12;
    local.tm_min = 34;
    local.tm_sec = 56;
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

// Expected texts are written in UTF-8 here and passed through Utf8ToEuc, so they compare byte for
// byte with what the job prints and writes.
std::string E(std::string_view utf8) { return Utf8ToEuc(utf8); }

// Fills the 13 fields in the order listed: currentSize goes to dir_now, maximum to dir_max and
// unit to tani. The warning size is always 80, owner_flg is 0 and msg_no is 2.
Record QuotaRecord(const std::string& user, const std::string& currentSize, const std::string& maximum,
                   const std::string& unit = "1") {
    // user_name, user_alias, dir_name, dir_max, dir_keikoku, dir_now, tani,
    // mail_addr, security_flg, keikoku_flg, over_flg, owner_flg, msg_no
    return {user,
            user + " alias",
            "/home/" + user,
            maximum,
            "80",
            currentSize,
            unit,
            user + "@example.com",
            "1",
            "1",
            "0",
            "0",
            "2"};
}

// The line that starts every failure's output in these tests, followed by a cause-specific detail
// line (sometimes empty).
const std::string GeneralFailure = "接続先のWin/ZentravServiceが起動していません。\n";

class DalvekJobTest : public ::testing::Test {
protected:
    // Each test starts with a passwd of two users and a group file, which the job reads through
    // RunSettings and copies into its snapshots.
    DalvekJobTest() {
        testing::WriteFile(m_root.Path("etc/passwd"),
                           "root:x:0:0:root:/root:/bin/bash\ntaro:x:1000:1000::/home/taro:/bin/sh\n");
        testing::WriteFile(m_root.Path("etc/group"), "root:x:0:\nstaff:x:50:taro\n");
    }

    // Builds a fresh job for every call, so a test can run several command lines against the same
    // fake service, size map and temporary root. No host argument means local mode, where
    // directory sizes come from m_sizes, with "0" for any path not in it.
    bool Run(std::vector<std::string> args) {
        RunSettings settings;
        settings.root = m_root.Root();
        settings.args = std::move(args);
        settings.passwdFile = m_root.Path("etc/passwd");
        settings.groupFile = m_root.Path("etc/group");
        settings.clock = FixedTime;
        settings.ownHostName = "client1";
        settings.exchangeFactory = [this](const std::string& server, const std::string&, const std::string&) {
            m_service.server = server;
            return std::make_unique<FakeExchange>(m_service);
        };
        settings.dirSizeFactory = [this](const RecordTable&, const RecordTable&) -> DirSizeFunction {
            return [this](const std::string& path, bool, int, const std::string&) {
                const auto found = m_sizes.find(path);
                return found == m_sizes.end() ? std::string("0") : found->second;
            };
        };
        // Cleared so that each comparison sees only this run's standard output, which matters in
        // the looping tests.
        m_out.str("");
        DalvekJob job(std::move(settings), m_out);
        const bool ok = job.Run();
        // Taken even when Run fails, because failing runs still create the daily log and the tests
        // check that it stays empty.
        m_logPath = job.LogPath();
        return ok;
    }

    std::string LogText() const { return testing::ReadFile(m_logPath); }

    testing::TempRoot m_root;
    FakeService m_service;
    std::map<std::string, std::string> m_sizes;
    std::ostringstream m_out;
    std::string m_logPath;
};

// Every malformed command line prints the usage text, the general failure line and a blank line.
// The log directory and an empty daily log are still created, and the service is never probed.
TEST_F(DalvekJobTest, BadCommandLinePrintsUsageAndFailsWithoutLogging) {
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
        {"no arguments", {}},
        {"one argument", {"-e"}},
        {"four arguments", {"host", "-e", "a.csv", "b"}},
        {"unknown option", {"-x", "a.csv"}},
    };
    for (const auto& [name, args] : cases) {
        SCOPED_TRACE(name);
        // Removed before each case, so each case proves that the log directory is created again.
        fs::remove_all(m_root.Path("log"));
        EXPECT_FALSE(Run(args));
        EXPECT_EQ(m_out.str(), E(UsageText() + GeneralFailure + "\n"));
        // The file name comes from the fixed clock's date, not the real one.
        EXPECT_EQ(m_logPath, m_root.Path("log/dalvek20240131.log"));
        EXPECT_TRUE(fs::is_directory(m_root.Path("log")));
        EXPECT_TRUE(fs::exists(m_logPath));
        EXPECT_EQ(LogText(), "");
        EXPECT_EQ(m_service.versionCalls, 0);
    }
}

// File checks run before the version probe, so their failures leave versionCalls at 0. Only a
// missing version answer reaches the probe: one call and no read.
TEST_F(DalvekJobTest, FileArgumentAndProbeFailuresNameTheirCause) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::optional<std::string> version;
        std::string detail;
        int versionCalls;
    };
    const std::string missing = m_root.Path("data/missing.csv");
    const std::string badDir = m_root.Path("nowhere/out.csv");
    const std::string badName = m_root.Path("data/a?.csv");
    // These cover a missing import file, an export into a missing directory, a report name
    // containing '?', an export onto a directory, and a service that gives no version answer.
    const Case cases[] = {
        {"import file missing", {"-i", missing}, "v", missing + E(" 指定されたファイルが存在しません。"), 0},
        {"export directory missing", {"-e", badDir}, "v", badDir + E(" 指定されたファイル名が不正です。"), 0},
        {"report name with ?",
         {"host", "-r", badName},
         "v",
         badName + E(" 指定されたファイル名が不正です。"),
         0},
        {"export to a directory",
         {"-e", m_root.Path("data")},
         "v",
         m_root.Path("data") + E(" 指定されたファイル名が不正です。"),
         0},
        {"no version answer",
         {"-e", m_root.Path("data/out.csv")},
         std::nullopt,
         E("サーバとの接続に失敗しました。"),
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_service.version = c.version;
        // m_service persists across loop iterations, so the call count is reset per case while
        // readCalls must stay 0 throughout.
        m_service.versionCalls = 0;
        EXPECT_FALSE(Run(c.args));
        // No progress text comes before these failures: the general line is followed directly by
        // the path and its cause.
        EXPECT_EQ(m_out.str(), E(GeneralFailure) + c.detail + "\n");
        EXPECT_EQ(m_service.versionCalls, c.versionCalls);
        EXPECT_EQ(m_service.readCalls, 0);
        EXPECT_EQ(LogText(), "");
    }
}

// With 45 rows, the expected output shows three progress dots. The cases in this file all fit one
// dot per started group of 20 rows: 21 give two, 1 to 6 give one and none give none.
TEST_F(DalvekJobTest, ExportWritesEveryRowAndTheSummary) {
    for (int i = 1; i <= 45; ++i)
        m_service.records.push_back(QuotaRecord("u" + std::to_string(i), "5", "100"));
    // The alias carries a quote and a comma to check CSV quoting, and owner_flg 1 to check which
    // flag becomes Flg_User.
    m_service.records[0] = {"taro",          "Ta\"ro, Y", "/home/taro", "100", "80", "12", "1",
                            "t@example.com", "1",         "1",          "0",   "1",  "3"};
    const std::string target = m_root.Path("data/users.csv");
    ASSERT_TRUE(Run({"-e", target}));

    const std::string csv = testing::ReadFile(target);
    const std::string header =
        "\"User_Name\",\"User_Alias\",\"Dir_Name\",\"Dir_Max\",\"Dir_Keikoku\",\"Tani\",\"Mail_Address\","
        "\"Flg_Security\",\"Flg_User\",\"Msg_No\"\n";
    // Every field is quoted, and the inner quote is doubled: Ta"ro, Y becomes "Ta""ro, Y".
    // dir_now, keikoku_flg and over_flg are dropped. Flg_User is taken from owner_flg: 1 for taro
    // here, 0 for u2.
    const std::string first =
        "\"taro\",\"Ta\"\"ro, Y\",\"/home/taro\",\"100\",\"80\",\"1\",\"t@example.com\",\"1\",\"1\",\"3\"\n";
    const std::string second =
        "\"u2\",\"u2 alias\",\"/home/u2\",\"100\",\"80\",\"1\",\"u2@example.com\",\"1\",\"0\",\"2\"\n";
    EXPECT_EQ(csv.substr(0, header.size() + first.size() + second.size()), header + first + second);
    // 46 newlines are the header plus one line for each of the 45 rows.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 46);

    // The log receives exactly this block. Standard output wraps it with the progress lines before
    // it and one more newline after it.
    const std::string summary = "2024/01/31 12:34:56\nExport処理が、終了しました。\n全レコード件数\t\t45\n\n";
    EXPECT_EQ(m_out.str(), E("\n処理中...\n\n" + summary + "\n"));
    EXPECT_EQ(LogText(), E(summary));
    EXPECT_EQ(m_service.server, "localhost");
}

// A local run and a remote run on the same day both append their summary to the one daily log
// instead of replacing it.
TEST_F(DalvekJobTest, SummariesAppendToTheDailyLog) {
    m_service.records = {QuotaRecord("taro", "1", "10")};
    ASSERT_TRUE(Run({"-e", m_root.Path("data/a.csv")}));
    ASSERT_TRUE(Run({"fs1", "-e", m_root.Path("data/b.csv")}));
    const std::string summary = "2024/01/31 12:34:56\nExport処理が、終了しました。\n全レコード件数\t\t1\n\n";
    EXPECT_EQ(LogText(), E(summary + summary));
}

// Two rows arrive but three were announced. The job prints the receive-mismatch message ahead of
// the progress line, still saves and returns true. Only the text before the progress word is
// compared.
TEST_F(DalvekJobTest, ExportReportsACountMismatchAndGoesOn) {
    m_service.records = {QuotaRecord("taro", "1", "10"), QuotaRecord("jiro", "1", "10")};
    m_service.announced = 3;
    ASSERT_TRUE(Run({"-e", m_root.Path("data/users.csv")}));
    EXPECT_EQ(m_out.str().substr(0, m_out.str().find(E("処理中"))),
              E("\nリモートデータの受信に失敗しました。\r\n受信件数 = 2　要受信件数 = 3\r\n"
                "設定フォームが開いた場合はデータを保存せずにフォームを閉じ再度やり直してください。\n"));
}

// The read fails after filling the table. Neither export nor report creates the target, no
// progress text is printed and nothing is logged.
TEST_F(DalvekJobTest, IncompleteReadFailsAndWritesNoFile) {
    m_service.records = {QuotaRecord("taro", "1", "10")};
    m_service.readCompletes = false;
    for (const char* option : {"-e", "-r"}) {
        SCOPED_TRACE(option);
        const std::string target = m_root.Path("data/out.csv");
        EXPECT_FALSE(Run({"fs1", option, target}));
        EXPECT_EQ(m_out.str(), E("\n" + GeneralFailure + "リモートサーバとの接続に失敗しました。\n"));
        EXPECT_FALSE(fs::exists(target));
        EXPECT_EQ(LogText(), "");
    }
}

// The directory exists when the name is checked, and onRead deletes it before the save. The save
// fails and reports the system error for the directory.
TEST_F(DalvekJobTest, OutputFileThatCannotBeWrittenIsAFailure) {
    m_service.records = {QuotaRecord("taro", "1", "10")};
    // onRead stays set for both loop passes; each pass re-creates the directory so the check
    // passes again before the hook removes it.
    fs::create_directories(m_root.Path("gone"));
    // The directory disappears between the name check and the save.
    m_service.onRead = [this] { fs::remove_all(m_root.Path("gone")); };
    for (const char* option : {"-e", "-r"}) {
        SCOPED_TRACE(option);
        fs::create_directories(m_root.Path("gone"));
        EXPECT_FALSE(Run({"fs1", option, m_root.Path("gone/out.csv")}));
        EXPECT_EQ(m_out.str(), E("\n処理中." + GeneralFailure) + "Cannot create a file in " +
                                   m_root.Path("gone") + ": No such file or directory\n");
        EXPECT_EQ(LogText(), "");
    }
}

// A local user's link, in a shared sticky directory, to a root-owned file:
// dalvek run as root refuses to write through it, and the file stays.
TEST_F(DalvekJobTest, OutputNameThatIsAnotherUsersLinkIsRefused) {
    // AsUser switches to another local user, which needs root. On other hosts the test is skipped.
    if (!testing::RunningAsRoot()) GTEST_SKIP() << "acting as another local user needs root";
    m_service.records = {QuotaRecord("taro", "1", "10")};
    // Opens the temporary root so the other user can reach the shared directory inside it.
    ASSERT_EQ(::chmod(m_root.Root().c_str(), 0755), 0);
    const std::string shared = m_root.Path("shared");
    fs::create_directories(shared);
    // World-writable with the sticky bit, a shared directory where any user may create names.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string systemFile = m_root.Path("data/system-file");
    testing::WriteFile(systemFile, "root:secret\n");
    const std::string planted = shared + "/users.csv";
    // The other user owns the link, and it points at a root-owned file whose content must stay
    // unchanged through both runs.
    ASSERT_TRUE(testing::AsUser([&] { return ::symlink(systemFile.c_str(), planted.c_str()) == 0; }));
    for (const char* option : {"-e", "-r"}) {
        SCOPED_TRACE(option);
        EXPECT_FALSE(Run({option, planted}));
        // The refusal comes after the progress dot, at save time, and names the planted path.
        EXPECT_EQ(m_out.str(), E("\n処理中." + GeneralFailure) + planted +
                                   ": a symbolic link of another user; not written through it\n");
        EXPECT_EQ(testing::ReadFile(systemFile), "root:secret\n");
        EXPECT_TRUE(fs::is_symlink(planted));
        EXPECT_EQ(LogText(), "");
    }
}

// The same directory, and a file a local user made there ahead of root's
// export, world-writable so as to edit the limits before they are imported
// again: refused like the link, and the file stays the user's as it was.
TEST_F(DalvekJobTest, OutputFileThatAnotherUserMadeIsRefused) {
    // Same setup as the link test, but the other user plants a regular file with mode 0666.
    if (!testing::RunningAsRoot()) GTEST_SKIP() << "acting as another local user needs root";
    m_service.records = {QuotaRecord("taro", "1", "10")};
    ASSERT_EQ(::chmod(m_root.Root().c_str(), 0755), 0);
    const std::string shared = m_root.Path("shared");
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string planted = shared + "/export.csv";
    ASSERT_TRUE(testing::AsUser([&] {
        testing::WriteFile(planted, "planted\n");
        return ::chmod(planted.c_str(), 0666) == 0;
    }));
    for (const char* option : {"-e", "-r"}) {
        SCOPED_TRACE(option);
        EXPECT_FALSE(Run({option, planted}));
        EXPECT_EQ(m_out.str(), E("\n処理中." + GeneralFailure) + planted +
                                   ": a file of another user; not written over it\n");
        // Content, owner and mode are all checked, so the job neither wrote into the file nor
        // replaced it with its own.
        EXPECT_EQ(testing::ReadFile(planted), "planted\n");
        struct stat st {};
        ASSERT_EQ(::stat(planted.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, testing::ThrowAwayUid);
        EXPECT_EQ(st.st_mode & 07777, 0666u);
        EXPECT_EQ(LogText(), "");
    }
}

// Root's own earlier output is written again with the mode it had, less
// write for group and others.
TEST_F(DalvekJobTest, OwnOutputFileKeepsItsModeButNoWriteForOthers) {
    // Each pair is the mode before and the expected mode after. Write for group and others is
    // cleared and the rest kept: 0666 becomes 0644 and 0660 becomes 0640.
    m_service.records = {QuotaRecord("taro", "1", "10")};
    const std::pair<mode_t, mode_t> modes[] = {{0644, 0644}, {0640, 0640}, {0666, 0644}, {0660, 0640}};
    for (const char* option : {"-e", "-r"}) {
        for (const auto& [before, after] : modes) {
            SCOPED_TRACE(std::string(option) + " " + std::to_string(before));
            const std::string target = m_root.Path("data/out.csv");
            testing::WriteFile(target, "earlier\n");
            ASSERT_EQ(::chmod(target.c_str(), before), 0);
            EXPECT_TRUE(Run({option, target}));
            // The earlier content must be replaced, so the file was really written and not just
            // skipped.
            EXPECT_NE(testing::ReadFile(target), "earlier\n");
            struct stat st {};
            ASSERT_EQ(::stat(target.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, after);
            // The file stays owned by the effective user running the job.
            EXPECT_EQ(st.st_uid, ::geteuid());
        }
    }
}

class DalvekJobImportTest : public DalvekJobTest {
protected:
    // Writes data/in.csv as the header followed by the body. The default header is the ten export
    // column names.
    std::string WriteCsv(const std::string& body,
                         const std::string& header =
                             "User_Name,User_Alias,Dir_Name,Dir_Max,Dir_Keikoku,Tani,"
                             "Mail_Address,Flg_Security,Flg_User,Msg_No\n") {
        const std::string path = m_root.Path("data/in.csv");
        testing::WriteFile(path, header + body);
        return path;
    }
    // The arguments are the total rows, the rows imported, the rows refused, and the data-row
    // number and error code of the last refused row; 0 and 0 when none was refused.
    static std::string Summary(int total, int imported, int errors, int lastRow, int lastCode) {
        return "2024/01/31 12:34:56\nインポート処理が、終了しました。\n全レコード件数\t\t" +
               std::to_string(total) + "\nインポート件数\t\t" + std::to_string(imported) +
               "\nエラー件数\t\t" + std::to_string(errors) + "\nエラーレコードNo\t" +
               std::to_string(lastRow) + "\nエラーコード\t\t" + std::to_string(lastCode) + "\n\n";
    }
};

// Five data rows, counted from 1 after the header. Rows 2, 3 and 5 are refused, so the summary
// gives the last refused row as 5 with code -9. Row 2's -6 shows that only one code per row is
// reported.
TEST_F(DalvekJobImportTest, RemoteImportSendsAcceptedRowsAndCountsTheOthers) {
    const std::string file = WriteCsv(
        "taro,Taro,/nowhere/taro,100,80,1,t@example.com,x,1,1\n"  // remote: path and security not checked
        ",NoName,/home,100,80,5,,0,0,1\n"                         // -1 then -6: -6
        "jiro,Jiro,/home/jiro,1000000,80,1,,0,0,1\n"              // -4
        "hanako,\"Hana, Ko\",/home/hanako,5,4,3,,1,0,9\n"
        "saburo,S,/home/saburo,5,4,3,,1,0,10\n");  // -9
    ASSERT_TRUE(Run({"fs1", "-i", file}));

    // Accepted rows go out in a single write.
    ASSERT_EQ(m_service.writeCalls, 1);
    // Each sent row has 13 fields. dir_now is "0" in remote mode, keikoku_flg and over_flg are
    // "0", and owner_flg takes Flg_User. The security value "x" is passed through unchecked.
    const std::vector<Record> expected = {
        {"taro", "Taro", "/nowhere/taro", "100", "80", "0", "1", "t@example.com", "x", "0", "0", "1", "1"},
        {"hanako", "Hana, Ko", "/home/hanako", "5", "4", "0", "3", "", "1", "0", "0", "0", "9"},
    };
    EXPECT_EQ(m_service.written, expected);
    EXPECT_EQ(m_out.str(), E("\n処理中.\n\n" + Summary(5, 2, 3, 5, -9) + "\n"));
    EXPECT_EQ(LogText(), E(Summary(5, 2, 3, 5, -9)));
}

// With no host argument the import is local. Directory sizes come from the size function, so
// taro's dir_now becomes 42. jiro's missing path and hanako's security flag 2 are refused; hanako
// is row 3 with code -7.
TEST_F(DalvekJobImportTest, LocalImportMeasuresAndChecksPaths) {
    const std::string dir = m_root.Path("data");
    m_sizes[dir] = "42";
    const std::string file =
        WriteCsv("taro,Taro," + dir + ",100,80,1,,1,1,1\n" + "jiro,Jiro," + m_root.Path("nowhere") +
                 ",100,80,1,,1,1,1\n" + "hanako,H," + dir + ",100,80,1,,2,1,1\n");
    ASSERT_TRUE(Run({"-i", file}));
    ASSERT_EQ(m_service.written.size(), 1u);
    EXPECT_EQ(m_service.written[0][5], "42");
    EXPECT_EQ(m_out.str(), E("\n処理中.\n\n" + Summary(3, 1, 2, 3, -7) + "\n"));
}

// Row 1 has no user name and row 2 has unit 9, which ends with code -6. No row is accepted, so
// WriteUsers is never called and no dot is printed.
TEST_F(DalvekJobImportTest, EveryRowRefusedNeverWrites) {
    const std::string file = WriteCsv(",a,/x,1,1,1,,0,0,1\nb,b,/x,1,1,9,,0,0,1\n");
    ASSERT_TRUE(Run({"fs1", "-i", file}));
    EXPECT_EQ(m_service.writeCalls, 0);
    EXPECT_EQ(m_out.str(), E("\n処理中\n\n" + Summary(2, 0, 2, 2, -6) + "\n"));
}

// Columns are found by name, whatever their case or order. An unknown column such as extra is
// ignored, and an absent User_Alias and Mail_Address become empty strings.
TEST_F(DalvekJobImportTest, HeaderCaseAndColumnOrderDoNotMatter) {
    const std::string file = WriteCsv("1,taro,/x,100,80,1,,0,0,2\n",
                                      "msg_no,user_name,dir_name,DIR_MAX,dir_keikoku,tani,mail_address,"
                                      "flg_security,flg_user,extra\n");
    ASSERT_TRUE(Run({"fs1", "-i", file}));
    ASSERT_EQ(m_service.written.size(), 1u);
    EXPECT_EQ(m_service.written[0],
              (Record{"taro", "", "/x", "100", "80", "0", "1", "", "0", "0", "0", "0", "1"}));
}

// An empty file, without even a header, is not an error: the summary reports all zeros and nothing
// is sent.
TEST_F(DalvekJobImportTest, FileWithoutRowsImportsNothing) {
    const std::string file = WriteCsv("", "");
    ASSERT_TRUE(Run({"fs1", "-i", file}));
    EXPECT_EQ(m_service.writeCalls, 0);
    EXPECT_EQ(m_out.str(), E("\n処理中\n\n" + Summary(0, 0, 0, 0, 0) + "\n"));
}

// 21 rows print two dots. The unacknowledged write then fails, without a summary on screen or in
// the log.
TEST_F(DalvekJobImportTest, UnacknowledgedWriteFailsAfterTheProgress) {
    std::string body;
    for (int i = 0; i < 21; ++i) body += "u" + std::to_string(i) + ",a,/x,1,1,1,,0,0,1\n";
    const std::string file = WriteCsv(body);
    m_service.writeAcknowledges = false;
    EXPECT_FALSE(Run({"fs1", "-i", file}));
    EXPECT_EQ(m_out.str(), E("\n処理中.." + GeneralFailure + "リモートサーバとの接続に失敗しました。\n"));
    EXPECT_EQ(LogText(), "");
}

// The service acknowledges 0 of the 1 row sent. The save-mismatch message follows the dot, the run
// still succeeds, and the summary still counts the row as imported.
TEST_F(DalvekJobImportTest, WriteCountMismatchIsReportedAfterTheDots) {
    const std::string file = WriteCsv("taro,a,/x,1,1,1,,0,0,1\n");
    m_service.acknowledgedCount = 0;
    ASSERT_TRUE(Run({"fs1", "-i", file}));
    EXPECT_EQ(m_out.str(), E("\n処理中.リモートデータへの保存に失敗しました。\r\n"
                             "しばらく時間をおいて、再度保存し直してください。\n\n\n" +
                             Summary(1, 1, 0, 0, 0) + "\n"));
}

// With a version answer like this one, the job passes windowsPeer = true to the exchange.
TEST_F(DalvekJobImportTest, WindowsPeerIsToldToTheExchange) {
    const std::string file = WriteCsv("taro,a,/x,1,1,1,,0,0,1\n");
    m_service.version = "Win Zentrav 3.0";
    ASSERT_TRUE(Run({"fs1", "-i", file}));
    EXPECT_TRUE(m_service.windowsPeer);
}

// The unit field picks the suffix: 0 gives GByte, 1 gives MByte, 2 gives KByte and 3 gives Byte;
// unit 9 shows as MByte. Usage is dir_now / dir_max with two decimals: 455/1000 gives 45.50. It is
// capped at 100.00, and a maximum of 0 also gives 100.00. "+5" reads as 5, so 5/10 gives 50.00.
TEST_F(DalvekJobTest, ReportShowsSizesUnitsAndPercentages) {
    m_service.records = {
        QuotaRecord("empty", "0", "100", "1"), QuotaRecord("half", "455", "1000", "2"),
        QuotaRecord("full", "10", "10", "0"),  QuotaRecord("over", "200", "100", "3"),
        QuotaRecord("nolimit", "7", "0", "1"), QuotaRecord("odd", "+5", "10", "9"),
    };
    const std::string target = m_root.Path("data/report.csv");
    ASSERT_TRUE(Run({"fs1", "-r", target}));
    const std::string expected =
        "\"ユーザ名\",\"別名\",\"設定フォルダ\",\"現在容量\",\"最大容量\",\"警告容量\",\"使用率(%)\"\n"
        "\"empty\",\"empty alias\",\"/home/empty\",\"0MByte\",\"100MByte\",\"80MByte\",\"0.00\"\n"
        "\"half\",\"half alias\",\"/home/half\",\"455KByte\",\"1000KByte\",\"80KByte\",\"45.50\"\n"
        "\"full\",\"full alias\",\"/home/full\",\"10GByte\",\"10GByte\",\"80GByte\",\"100.00\"\n"
        "\"over\",\"over alias\",\"/home/over\",\"200Byte\",\"100Byte\",\"80Byte\",\"100.00\"\n"
        "\"nolimit\",\"nolimit alias\",\"/home/nolimit\",\"7MByte\",\"0MByte\",\"80MByte\",\"100.00\"\n"
        "\"odd\",\"odd alias\",\"/home/odd\",\"5MByte\",\"10MByte\",\"80MByte\",\"50.00\"\n";
    EXPECT_EQ(testing::ReadFile(target), E(expected));
    const std::string summary = "2024/01/31 12:34:56\nReport処理が、終了しました。\n全レコード件数\t\t6\n\n";
    EXPECT_EQ(m_out.str(), E("\n処理中.\n\n" + summary + "\n"));
    EXPECT_EQ(LogText(), E(summary));
}

// In local mode the size function's 25 replaces the service's 999, so usage is 25/100, that is
// 25.00.
TEST_F(DalvekJobTest, LocalReportMeasuresInsteadOfTrustingTheService) {
    m_service.records = {QuotaRecord("taro", "999", "100", "1")};
    m_sizes["/home/taro"] = "25";
    const std::string target = m_root.Path("data/report.csv");
    ASSERT_TRUE(Run({"-r", target}));
    EXPECT_NE(testing::ReadFile(target).find("\"25MByte\",\"100MByte\",\"80MByte\",\"25.00\""),
              std::string::npos);
}

TEST_F(DalvekJobTest, ReportWithANonNumberFailsWithoutAFile) {
    const std::string target = m_root.Path("data/report.csv");
    struct Case {
        const char* name;
        Record record;
    };
    // A fractional size, an empty maximum and a letter unit each make the report fail. The
    // progress dot is already printed, the detail line is empty and no file is left behind.
    const Case cases[] = {
        {"dir_now", QuotaRecord("taro", "12.5", "100")},
        {"dir_max", QuotaRecord("taro", "1", "")},
        {"tani", QuotaRecord("taro", "1", "100", "M")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_service.records = {QuotaRecord("ok", "1", "10"), c.record};
        EXPECT_FALSE(Run({"fs1", "-r", target}));
        EXPECT_EQ(m_out.str(), E("\n処理中." + GeneralFailure + "\n"));
        EXPECT_FALSE(fs::exists(target));
    }
}

// Even an export of no rows refreshes data/passwd and data/group as a header line followed by a
// copy of each system file.
TEST_F(DalvekJobTest, SnapshotsAreRefreshedFromTheSystemFiles) {
    m_service.records = {};
    ASSERT_TRUE(Run({"fs1", "-e", m_root.Path("data/out.csv")}));
    EXPECT_EQ(testing::ReadFile(m_root.Path("data/passwd")),
              std::string(PasswdHeaderLine) + "\n" + testing::ReadFile(m_root.Path("etc/passwd")));
    EXPECT_EQ(testing::ReadFile(m_root.Path("data/group")),
              std::string(GroupHeaderLine) + "\n" + testing::ReadFile(m_root.Path("etc/group")));
}

}  // namespace
}  // namespace zentrav::utility
