/*
 * Checks the shared record helpers against a temporary installation root: deriving the root from
 * program paths, the field lists and the protected CSV round trip, loading account files with the
 * header in memory or in a snapshot file, reading and editing [System] of the settings file, and
 * whole-file writes. Each test builds its own TempRoot, whose license file already holds that root
 * and its port. The last test needs root, because it acts as a second local user through AsUser;
 * otherwise it is skipped.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "AsUser.h"
#include "TempRoot.h"
#include "protection.h"
#include "records.h"

namespace fs = std::filesystem;
using zentrav::TMlb2;
using zentrav::testing::ReadFile;
using zentrav::testing::TempRoot;
using zentrav::testing::WriteFile;

namespace {

// Each case takes the text up to and including the last "/" and drops each whole "bin/" component.
// For example, "/usr/local/bin/zentrav/bin/dalvek" has the directory
// "/usr/local/bin/zentrav/bin/", and removing both "bin/" components gives "/usr/local/zentrav/".
TEST(RecordsRoot, FromProgramPath) {
    struct Case {
        const char* program;
        const char* root;
    };
    // A path with no "/" has an empty directory part, so its root is empty. "bin/x" has the
    // directory "bin/", which is removed whole, so its root is empty too; "/bin/x" keeps the
    // leading "/".
    const std::vector<Case> cases = {
        {"/opt/quota/bin/ZentravService", "/opt/quota/"},
        {"/opt/quota/ZentravAS", "/opt/quota/"},
        {"/usr/local/bin/zentrav/bin/dalvek", "/usr/local/zentrav/"},
        {"/opt/cabin/bin/Pelnor", "/opt/cabin/"},  // "cabin/" is not a "bin/" component
        {"/opt/q/binaries/bin/x", "/opt/q/binaries/"},
        {"/bin/x", "/"},
        {"bin/x", ""},
        {"x", ""},
        {"/opt/q/bin", "/opt/q/"},  // "bin" is the program's own name here
    };
    for (const auto& c : cases) {
        // Names the failing program path in the output, because the loop runs every case in one
        // test.
        SCOPED_TRACE(c.program);
        EXPECT_EQ(zentrav::InstallationRootFromProgram(c.program), c.root);
    }
}

TEST(RecordsRoot, RunningProgram) {
    char self[PATH_MAX];
    // readlink does not add a terminating NUL, so the length n is used to build the string; one
    // byte of the buffer is left over.
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    const std::string root = zentrav::InstallationRoot();
    // Feeds the pure function the same /proc/self/exe text, so this checks only that
    // InstallationRoot reads that link.
    EXPECT_EQ(root, zentrav::InstallationRootFromProgram(std::string(self, static_cast<std::size_t>(n))));
    // The directory part ends with "/", so data paths such as "./data/quota.csv" can be appended
    // with no separator.
    EXPECT_EQ(root.back(), '/');
}

TEST(RecordsTables, FieldListsAndProtectedRoundTrip) {
    // The field arrays are indexed from 0, while TMlb2 numbers fields from 1, as the loops below
    // show with f - 1.
    EXPECT_EQ(zentrav::QuotaFields.front(), "user_name");
    EXPECT_EQ(zentrav::QuotaFields.back(), "msg_no");
    EXPECT_EQ(zentrav::MsgFields[22], "release");
    EXPECT_EQ(zentrav::EnvFields[21], "check_interval_time");
    EXPECT_EQ(zentrav::ServerFields[1], "ipaddress");

    // A quota table written by one program and read by another gives the same
    // 13 texts per row, in order.
    TempRoot root;
    const std::string path = root.Path(zentrav::paths::Quota);
    TMlb2 written;
    zentrav::SetUpProtectedTable(written);
    zentrav::DefineFields(written, zentrav::QuotaFields);
    // There are 13 texts, one for each QuotaFields entry in order. The second is raw bytes above
    // 0x7F, which must come back byte for byte.
    const std::vector<std::string> row = {"suzuki",
                                          "\xCE\xEB\xCC\xDA",
                                          "/home/suzuki",
                                          "500",
                                          "400",
                                          "12",
                                          "1",
                                          "suzuki@example.jp",
                                          "1",
                                          "0",
                                          "0",
                                          "1",
                                          "3"};
    // AppendRow makes the new row current, so SetValueAt fills field f of that row from row[f -
    // 1].
    written.AppendRow();
    for (int f = 1; f <= 13; ++f) written.SetValueAt(f, row[static_cast<std::size_t>(f - 1)]);
    ASSERT_TRUE(written.SaveToFile(path));
    // This checks only that one plain cell text is absent from the file.
    EXPECT_EQ(ReadFile(path).find("suzuki"), std::string::npos) << "cells must be protected";

    // DefineFields is not called here: the fields come from the file's header line, which the
    // FieldCount and FieldName checks confirm.
    TMlb2 read;
    zentrav::SetUpProtectedTable(read);
    ASSERT_TRUE(read.LoadFromFile(path));
    ASSERT_EQ(read.FieldCount(), 13);
    for (int f = 1; f <= 13; ++f) {
        EXPECT_EQ(read.FieldName(f), zentrav::QuotaFields[static_cast<std::size_t>(f - 1)]);
        // GetCell takes the field first and then the row; the table holds only row 1.
        EXPECT_EQ(read.GetCell(f, 1), row[static_cast<std::size_t>(f - 1)]);
    }
}

// The rows are appended out of order as 2, 0, 3, 1. After sorting by msg_no, row n + 1 holds
// message n, so GoToRow(4) lands on message 3.
TEST(RecordsTables, MessageSetsSortedByNumber) {
    TMlb2 msg;
    zentrav::SetUpProtectedTable(msg);
    zentrav::DefineFields(msg, zentrav::MsgFields);
    for (const char* no : {"2", "0", "3", "1"}) {
        msg.AppendRow();
        msg.SetValue("msg_no", no);
        msg.SetValue("over_subject", std::string("subject ") + no);
    }
    ASSERT_TRUE(msg.SortBy("msg_no", true));
    ASSERT_TRUE(msg.GoToRow(3 + 1));
    EXPECT_EQ(msg.GetValue("over_subject"), "subject 3");
}

// Four accounts. The third has an alias with a space, and the fourth has an empty alias field.
constexpr const char* kPasswd =
    "root:x:0:0:root:/root:/bin/bash\n"
    "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
    "suzuki:x:500:100:Suzuki Ichiro:/home/suzuki:/bin/bash\n"
    "tanaka:x:501:100::/home/tanaka:/bin/sh\n";

TEST(RecordsAccounts, SystemFileWithHeaderInMemory) {
    TempRoot root;
    const std::string passwd = root.Path("etc/passwd");
    WriteFile(passwd, kPasswd);
    TMlb2 accounts;
    // The header line supplies the 7 field names. All 4 file lines become rows, because the header
    // is not part of the file.
    ASSERT_TRUE(zentrav::LoadAccountFile(accounts, passwd, zentrav::PasswdHeaderLine));
    EXPECT_EQ(accounts.FieldCount(), 7);
    EXPECT_EQ(accounts.RowCount(), 4);
    // The first account of the file is a row too.
    accounts.First();
    accounts.BeginSearch();
    ASSERT_TRUE(accounts.FindText("UserName", "=", "root"));
    EXPECT_EQ(accounts.GetValue("UserID"), "0");
    EXPECT_EQ(accounts.GetValue("LoginSh"), "/bin/bash");
    accounts.EndSearch();
    // Accounts with UserID >= 500, as the pickers list them.
    std::vector<std::string> users;
    accounts.First();
    accounts.BeginSearch();
    while (accounts.FindFloat("UserID", ">=", 500)) users.push_back(accounts.GetValue("UserName"));
    EXPECT_EQ(users, (std::vector<std::string>{"suzuki", "tanaka"}));

    TMlb2 groups;
    // The first group line ends with ":", which gives an empty GroupUser cell.
    WriteFile(root.Path("etc/group"), "root:x:0:\nusers:x:100:suzuki,tanaka\n");
    ASSERT_TRUE(zentrav::LoadAccountFile(groups, root.Path("etc/group"), zentrav::GroupHeaderLine));
    EXPECT_EQ(groups.GetCell(1, 1), "root");
    // Field 4 (GroupUser) of row 2, the users group, keeps the comma-separated member list as one
    // cell.
    EXPECT_EQ(groups.GetCell(4, 2), "suzuki,tanaka");

    TMlb2 untouched;
    // A file that cannot be read leaves the table without fields, not only without rows.
    EXPECT_FALSE(zentrav::LoadAccountFile(untouched, root.Path("etc/missing"), zentrav::GroupHeaderLine));
    EXPECT_EQ(untouched.FieldCount(), 0);
}

TEST(RecordsAccounts, SnapshotIsHeaderPlusSystemBytes) {
    TempRoot root;
    const std::string passwd = root.Path("etc/passwd");
    WriteFile(passwd, kPasswd);
    TMlb2 accounts;
    ASSERT_TRUE(zentrav::LoadAccountSnapshot(accounts, passwd, root.Path(zentrav::paths::Passwd),
                                             zentrav::PasswdHeaderLine));
    // The snapshot file keeps the system bytes exactly, including the space in the alias; only the
    // loaded cell below loses it.
    EXPECT_EQ(ReadFile(root.Path(zentrav::paths::Passwd)),
              std::string(zentrav::PasswdHeaderLine) + "\n" + kPasswd);
    EXPECT_EQ(accounts.RowCount(), 4);
    EXPECT_EQ(accounts.GetCell(1, 1), "root");
    EXPECT_EQ(accounts.GetCell(5, 3), "SuzukiIchiro");  // unquoted spaces are dropped by the store

    // The system file is missing here.
    EXPECT_FALSE(zentrav::LoadAccountSnapshot(accounts, root.Path("etc/missing"),
                                              root.Path(zentrav::paths::Passwd), zentrav::PasswdHeaderLine));
    // The snapshot's directory is missing here, so the snapshot cannot be written.
    EXPECT_FALSE(
        zentrav::LoadAccountSnapshot(accounts, passwd, root.Path("nodir/passwd"), zentrav::PasswdHeaderLine));
    // Both failed calls left the table as the first load filled it.
    EXPECT_EQ(accounts.RowCount(), 4);  // unchanged by the failures
}

TEST(RecordsLicense, DefaultsAndOverrides) {
    TempRoot root;
    // This path is not the root's own license, so ReadLicense sees a missing file and returns
    // every default.
    const std::string path = root.Path("data/other-license");
    zentrav::LicenseSettings defaults = zentrav::ReadLicense(path);  // missing file
    EXPECT_FALSE(defaults.rootDir.has_value());
    EXPECT_EQ(defaults.port, "4006");
    EXPECT_FALSE(defaults.pelnorProxy.has_value());
    EXPECT_EQ(defaults.pidFile, "/var/run/ZentravService.pid");
    EXPECT_EQ(defaults.protectionKey, zentrav::DefaultProtectionKey);
    EXPECT_EQ(defaults.allowFrom, "");
    EXPECT_EQ(defaults.pelnorSite, zentrav::DefaultPelnorSite);
    EXPECT_EQ(defaults.commandTimeout, "600");
    EXPECT_EQ(defaults.maxConnectionsPerPeer, "8");

    // Port=1 under [Other] must be ignored, and the line beginning with ";" is a comment. "Port =
    // 5000" shows that spaces around "=" are trimmed, while "site key" keeps its inner space.
    WriteFile(
        path,
        "; settings\n[Other]\nPort=1\n[System]\nRootDir=/opt/quota\nPort = 5000\nPelnorProxy=proxy:8080\n"
        "PidFile=/run/z.pid\nProtectionKey=site key\nAllowFrom=192.168.0.0/24,10.0.0.1\n"
        "PelnorSite=http://dl.example.jp\nCommandTimeout=0\nMaxConnectionsPerPeer=3\n");
    zentrav::LicenseSettings s = zentrav::ReadLicense(path);
    EXPECT_EQ(s.rootDir, "/opt/quota");  // used exactly as stored, no "/" added
    EXPECT_EQ(s.port, "5000");
    EXPECT_EQ(s.pelnorProxy, "proxy:8080");
    EXPECT_EQ(s.pidFile, "/run/z.pid");
    EXPECT_EQ(s.protectionKey, "site key");
    EXPECT_EQ(s.allowFrom, "192.168.0.0/24,10.0.0.1");
    EXPECT_EQ(s.pelnorSite, "http://dl.example.jp");
    EXPECT_EQ(s.commandTimeout, "0");
    EXPECT_EQ(s.maxConnectionsPerPeer, "3");

    // The test root's own license.
    zentrav::LicenseSettings own = zentrav::ReadLicense(root.Path(zentrav::paths::License));
    // The root's own license holds that root and its port.
    EXPECT_EQ(own.rootDir, root.Root());
    EXPECT_EQ(own.port, std::to_string(root.Port()));
}

TEST(RecordsLicense, WriteAndDeleteOneKey) {
    TempRoot root;
    const std::string path = root.Path(zentrav::paths::License);
    // Sets a mode that no new file would get, so the check at the end proves the rewrite keeps the
    // existing mode.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    ASSERT_TRUE(zentrav::WriteLicenseValue(path, "PelnorProxy", std::string("proxy.example.jp:3128")).ok);
    zentrav::LicenseSettings s = zentrav::ReadLicense(path);
    EXPECT_EQ(s.pelnorProxy, "proxy.example.jp:3128");
    EXPECT_EQ(s.rootDir, root.Root());  // other keys stay
    EXPECT_EQ(s.port, std::to_string(root.Port()));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    ASSERT_TRUE(zentrav::WriteLicenseValue(path, "RootDir", std::string("/srv/quota/")).ok);
    // Deleting a key removes its whole line, which the find check below confirms.
    ASSERT_TRUE(zentrav::WriteLicenseValue(path, "PelnorProxy", std::nullopt).ok);
    s = zentrav::ReadLicense(path);
    EXPECT_FALSE(s.pelnorProxy.has_value());
    EXPECT_EQ(s.rootDir, "/srv/quota/");
    EXPECT_EQ(ReadFile(path).find("PelnorProxy"), std::string::npos);

    // Deleting a key that is not there, and writing a file that does not exist yet.
    EXPECT_TRUE(zentrav::WriteLicenseValue(path, "PelnorProxy", std::nullopt).ok);
    const std::string fresh = root.Path("data/fresh-license");
    // Writing to a file that does not exist creates it, with the [System] header.
    ASSERT_TRUE(zentrav::WriteLicenseValue(fresh, "RootDir", root.Root()).ok);
    EXPECT_EQ(zentrav::ReadLicense(fresh).rootDir, root.Root());
    EXPECT_NE(ReadFile(fresh).find("[System]"), std::string::npos);

    // A missing directory makes the write fail with error text rather than creating directories.
    zentrav::FileResult failed =
        zentrav::WriteLicenseValue(root.Path("nodir/license"), "Port", std::string("1"));
    EXPECT_FALSE(failed.ok);
    EXPECT_FALSE(failed.error.empty());
}

TEST(RecordsLicense, DamagedFileIsNotRewrittenIntoOtherMeanings) {
    // A byte-order mark after an empty first line hides the section header;
    // written back, the mark would lead the file and the header would take
    // effect, turning "PidFile" into a setting.
    TempRoot root;
    const std::string path = root.Path(zentrav::paths::License);
    const std::string damaged(
        "\n\xEF\xBB\xBF[System]\xF0RootDir=8\n\xEC\x96\x9B"
        "8\nPidFile=/tmp/x\n");
    WriteFile(path, damaged);
    // The write is refused because rewriting the file would change the meaning of its other
    // settings. The check that follows shows the file is left byte for byte.
    const zentrav::FileResult written = zentrav::WriteLicenseValue(path, "Port", std::string("99"));
    EXPECT_FALSE(written.ok);
    EXPECT_NE(written.error.find("other settings"), std::string::npos) << written.error;
    EXPECT_EQ(ReadFile(path), damaged);
}

TEST(RecordsFiles, WriteFileAtomically) {
    TempRoot root;
    const std::string path = root.Path("data/file.txt");
    WriteFile(path, "old");
    // Sets an unusual existing mode, to check that the rewrite keeps it.
    ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
    // The nine bytes include a NUL, which proves the whole view length is written, not a C string.
    zentrav::FileResult ok = zentrav::WriteFileAtomically(path, std::string("new\0bytes", 9));
    ASSERT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(ReadFile(path), std::string("new\0bytes", 9));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);

    zentrav::FileResult missingDir = zentrav::WriteFileAtomically(root.Path("nodir/file.txt"), "x");
    EXPECT_FALSE(missingDir.ok);
    // Creating the temp file failed, so created stays false and the error carries the system's
    // text.
    EXPECT_FALSE(missingDir.created);
    EXPECT_NE(missingDir.error.find("No such file"), std::string::npos) << missingDir.error;

    // Replacing fails (the target is a directory): the temp file goes away.
    fs::create_directories(root.Path("data/adir/inner"));
    // Renaming a file over a non-empty directory fails after the temp file exists, so created is
    // true.
    zentrav::FileResult notReplaced = zentrav::WriteFileAtomically(root.Path("data/adir"), "x");
    EXPECT_FALSE(notReplaced.ok);
    EXPECT_TRUE(notReplaced.created);
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(root.Path("data"))) ++entries;
    // Only the three earlier entries remain, so the temp file was removed.
    EXPECT_EQ(entries, 3);  // license, file.txt, adir
}

// A shared, sticky, world-writable directory (like /tmp) in which a local
// user has put a link where a root program is told to write.
TEST(RecordsFiles, WriteFileAtomicallyNeverWritesThroughAFinalLink) {
    if (!zentrav::testing::RunningAsRoot()) GTEST_SKIP() << "acting as another local user needs root";
    TempRoot root;
    // The test root must be searchable by the other user so that it can reach the shared
    // directory.
    ASSERT_EQ(::chmod(root.Root().c_str(), 0755), 0);
    const std::string shared = root.Path("shared");
    fs::create_directories(shared);
    // Mode 01777 lets any user create entries here, while the sticky bit lets only an entry's
    // owner remove it.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string systemFile = root.Path("data/system-file");  // a stand-in for /etc/shadow
    WriteFile(systemFile, "precious\n");
    // A distinctive mode, checked at the end to show the target was not touched.
    ASSERT_EQ(::chmod(systemFile.c_str(), 0640), 0);

    const std::string planted = shared + "/report.csv";
    // AsUser runs the lambda as another local user, so that user owns the link.
    ASSERT_TRUE(
        zentrav::testing::AsUser([&] { return ::symlink(systemFile.c_str(), planted.c_str()) == 0; }));
    const zentrav::FileResult refused = zentrav::WriteFileAtomically(planted, "csv\n");
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.error.find("symbolic link"), std::string::npos) << refused.error;
    EXPECT_EQ(ReadFile(systemFile), "precious\n");
    EXPECT_TRUE(fs::is_symlink(planted));
    // Only the planted link may remain, so no temp file is left after the refusal.
    for (const auto& entry : fs::directory_iterator(shared))
        EXPECT_EQ(entry.path().string(), planted) << "a temp file was left behind";

    // The caller's own link is replaced by the file; its target stays.
    const std::string own = shared + "/own.csv";
    // This link is owned by the test process itself, so WriteFileAtomically replaces it.
    ASSERT_EQ(::symlink(systemFile.c_str(), own.c_str()), 0);
    const zentrav::FileResult written = zentrav::WriteFileAtomically(own, "csv\n");
    ASSERT_TRUE(written.ok) << written.error;
    // The link itself became a regular file, while its target keeps both its content and its mode.
    EXPECT_FALSE(fs::is_symlink(own));
    EXPECT_EQ(ReadFile(own), "csv\n");
    EXPECT_EQ(ReadFile(systemFile), "precious\n");
    struct stat st {};
    ASSERT_EQ(::stat(systemFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace
