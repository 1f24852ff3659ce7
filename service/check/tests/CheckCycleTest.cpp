// The check cycle walked through its state changes against real directories
// and modes, a real SMTP server and a recording smbclient.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "AsUser.h"
#include "NoticeFixture.h"
#include "check/CheckCycle.h"
#include "core/UniqueFd.h"

namespace zentrav::service {
namespace {

using namespace zentrav::testing;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using zentrav::testing::AsUser;
using zentrav::testing::RunningAsRoot;
using zentrav::testing::ThrowAwayGid;
using zentrav::testing::ThrowAwayUid;

constexpr std::uint64_t MiB = 1024 * 1024;

// What one pass must have produced.
struct Step {
    const char* name;
    std::uint64_t megabytes;            // size of the entry's one file before the pass
    std::vector<std::string> subjects;  // mails, in order (UTF-8)
    std::vector<std::string> popups;    // smbclient inputs (UTF-8)
    std::vector<int> logCodes;          // log entries, in order
    std::string warned, over;           // keikoku_flg, over_flg after the pass
    mode_t mode;
};

class CheckCycleTest : public NoticeFixture {
protected:
    void SetUp() override {
        NoticeFixture::SetUp();
        // The entry belongs to "nobody", who owns the directory: restriction
        // takes the owner-write bit away.
        passwd* nobody = getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        std::filesystem::create_directories(Home());
        ASSERT_EQ(chown(Home().c_str(), nobody->pw_uid, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(chmod(Home().c_str(), 0755), 0);
        SetMessageSet(1, FullMessageSet());
    }

    std::string Home() const { return work.Path() + "/home"; }

    static void Resize(const std::string& path, std::uint64_t bytes) {
        if (!std::filesystem::exists(path)) WriteFile(path, "");
        std::filesystem::resize_file(path, bytes);  // sparse: cheap at any size
    }

    static mode_t ModeOf(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(stat(path.c_str(), &st), 0);
        return st.st_mode & 07777;
    }

    std::string Cell(int row, const char* field) {
        context.quota.GoToRow(row);
        return context.quota.GetValue(field);
    }

    void ForgetOutputs() {
        ASSERT_TRUE(CommandRunner::WaitIdle(10s));
        s_sink->Clear();
        smbclient.Clear();
        std::filesystem::remove(LogFile());
    }

    std::vector<int> LogCodes() const {
        std::vector<int> codes;
        for (const auto& entry : ReadLogEntries(LogFile())) codes.push_back(entry.code);
        return codes;
    }

    std::vector<std::string> Subjects() const {
        std::vector<std::string> subjects;
        for (const auto& mail : s_sink->Mails()) subjects.push_back(mail.subject);
        return subjects;
    }

    std::vector<std::string> PopupInputs() {
        EXPECT_TRUE(CommandRunner::WaitIdle(10s));
        std::vector<std::string> inputs;
        for (const auto& call : smbclient.Calls()) {
            EXPECT_THAT(call.args, ElementsAre("-M", "nobody"));
            inputs.push_back(call.input);
        }
        return inputs;
    }

    void Walk(const std::vector<Step>& steps) {
        for (const auto& step : steps) {
            SCOPED_TRACE(step.name);
            ForgetOutputs();
            Resize(Home() + "/data", step.megabytes * MiB);
            ASSERT_TRUE(cycle.FullCheck(mail).ok());

            std::vector<std::string> subjects, popups;
            for (const auto& s : step.subjects) subjects.push_back(E(s));
            for (const auto& p : step.popups) popups.push_back(E(p));
            EXPECT_EQ(Subjects(), subjects);
            EXPECT_EQ(PopupInputs(), popups);
            EXPECT_EQ(LogCodes(), step.logCodes);
            EXPECT_EQ(Cell(1, "dir_now"), std::to_string(step.megabytes));
            EXPECT_EQ(Cell(1, "keikoku_flg"), step.warned);
            EXPECT_EQ(Cell(1, "over_flg"), step.over);
            EXPECT_EQ(ModeOf(Home()), step.mode);
        }
    }

    void AddHomeEntry(const std::map<std::string, std::string>& cells = {}) {
        std::map<std::string, std::string> row = {{"user_name", "nobody"}, {"dir_name", Home()},
                                                  {"tani", "1"},           {"security_flg", "1"},
                                                  {"dir_max", "100"},      {"dir_keikoku", "80"}};
        for (const auto& [k, v] : cells) row[k] = v;
        AddQuota(row);
    }

    CheckCycle cycle{context};
};

TEST_F(CheckCycleTest, WarningThenOverThenBackDownKeepsTheWarningState) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: grows files in the directory it write-restricts";
    AddHomeEntry();
    Walk({
        {"50: normal", 50, {}, {}, {}, "0", "0", 0755},
        {"90: warning", 90, {"警告"}, {"ユーザ名\tnobody\n警告 90\n\n"}, {62, 55}, "1", "0", 0755},
        {"90 again: nothing", 90, {}, {}, {}, "1", "0", 0755},
        {"120: over and restricted", 120, {"超過"}, {"超過 120\n"}, {60, 61}, "1", "1", 0555},
        {"90: released, no new warning", 90, {"解除"}, {}, {64, 63}, "1", "0", 0755},
        {"50: normal without notice", 50, {}, {}, {}, "0", "0", 0755},
    });
}

// A directory whose mode cannot be changed (append-only: even root may not
// chmod it, yet it stays writable and is checked as a directory): the
// restriction fails, the service log says why under code 22, and the pass
// goes on as if restricted, trying again at the next check.
TEST_F(CheckCycleTest, ARestrictionThatFailsIsLoggedWithItsReason) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: sets the append-only attribute";
    const UniqueFd home(open(Home().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(home.valid());
    int flags = 0;
    if (ioctl(home.get(), FS_IOC_GETFLAGS, &flags) != 0)
        GTEST_SKIP() << "the file system of " << Home() << " keeps no file attributes";
    const int before = flags;
    flags |= FS_APPEND_FL;
    if (ioctl(home.get(), FS_IOC_SETFLAGS, &flags) != 0)
        GTEST_SKIP() << "the append-only attribute cannot be set on " << Home();
    struct Restore {
        int fd, flags;
        ~Restore() { (void)ioctl(fd, FS_IOC_SETFLAGS, &flags); }
    } restore{home.get(), before};

    AddHomeEntry();
    Walk({{"120: over, not restricted", 120, {"超過"}, {"超過 120\n"}, {60, 61, 22}, "0", "1", 0755}});
    EXPECT_THAT(Logged(22), ElementsAre("SecurityControl.\nSecurityControl Failed Chmod"));
}

TEST_F(CheckCycleTest, StraightToOverThenDownGivesReleaseAndWarning) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: grows files in the directory it write-restricts";
    AddHomeEntry();
    Walk({
        {"50: normal", 50, {}, {}, {}, "0", "0", 0755},
        {"120: over", 120, {"超過"}, {"超過 120\n"}, {60, 61}, "0", "1", 0555},
        {"90: release, then the warning never sent",
         90,
         {"解除", "警告"},
         {"ユーザ名\tnobody\n警告 90\n\n"},
         {64, 63, 62, 55},
         "1",
         "0",
         0755},
    });
}

TEST_F(CheckCycleTest, LimitsAreNotCrossedByEqualSizes) {
    AddHomeEntry({{"security_flg", "0"}});
    Walk({
        {"exactly W", 80, {}, {}, {}, "0", "0", 0755},
        {"exactly M", 100, {"警告"}, {"ユーザ名\tnobody\n警告 100\n\n"}, {62, 55}, "1", "0", 0755},
    });
}

TEST_F(CheckCycleTest, SingleFileEntryLimitsFollowTheFile) {
    const std::string file = work.Path() + "/single.dat";
    Resize(file, 5 * 1024);
    AddQuota(
        {{"user_name", "nobody"}, {"dir_name", file}, {"tani", "2"}, {"dir_max", "4"}, {"dir_keikoku", "3"}});

    struct FileStep {
        const char* name;
        std::uint64_t kilobytes;
        std::vector<std::string> subjects;
        std::vector<int> logCodes;
        std::string maximum, warningSize, warned;
    };
    const FileStep steps[] = {
        {"5 over 4: over notice, limits raised", 5, {"超過"}, {60}, "5", "5", "0"},
        {"unchanged: nothing", 5, {}, {}, "5", "5", "0"},
        {"shrunk to 2: warning notice, limits lowered", 2, {"警告"}, {62, 55}, "2", "2", "1"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        ForgetOutputs();
        Resize(file, step.kilobytes * 1024);
        ASSERT_TRUE(cycle.FullCheck(mail).ok());
        std::vector<std::string> subjects;
        for (const auto& s : step.subjects) subjects.push_back(E(s));
        EXPECT_EQ(Subjects(), subjects);
        EXPECT_EQ(LogCodes(), step.logCodes);
        EXPECT_EQ(Cell(1, "dir_max"), step.maximum);
        EXPECT_EQ(Cell(1, "dir_keikoku"), step.warningSize);
        EXPECT_EQ(Cell(1, "keikoku_flg"), step.warned);
        EXPECT_EQ(Cell(1, "over_flg"), "0");
    }
}

TEST_F(CheckCycleTest, LightPassReleasesAnOverEntryOnTheSameTick) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: grows files in the directory it write-restricts";
    AddHomeEntry();
    Resize(Home() + "/data", 120 * MiB);
    ASSERT_TRUE(cycle.FullCheck(mail).ok());
    ASSERT_EQ(ModeOf(Home()), 0555u);

    // Still over: stays restricted, nothing sent.
    ForgetOutputs();
    Resize(Home() + "/data", 130 * MiB);
    ASSERT_TRUE(cycle.LightCheck(mail).ok());
    EXPECT_THAT(Subjects(), IsEmpty());
    EXPECT_THAT(LogCodes(), IsEmpty());
    EXPECT_EQ(Cell(1, "dir_now"), "130");
    EXPECT_EQ(ModeOf(Home()), 0555u);

    ForgetOutputs();
    Resize(Home() + "/data", 90 * MiB);
    ASSERT_TRUE(cycle.LightCheck(mail).ok());
    EXPECT_THAT(Subjects(), ElementsAre(E("解除")));
    EXPECT_THAT(PopupInputs(), ElementsAre(E("ユーザ名\tnobody\n解除 90\n\n")));
    EXPECT_THAT(LogCodes(), ElementsAre(64, 57, 63));
    EXPECT_THAT(Logged(63), ElementsAre("nobody " + Home()));
    EXPECT_EQ(ModeOf(Home()), 0755u);
    EXPECT_EQ(Cell(1, "over_flg"), "0");
    EXPECT_EQ(Cell(1, "keikoku_flg"), "0");
    EXPECT_EQ(Cell(1, "dir_now"), "90");

    // No longer over: the light pass leaves it alone.
    ForgetOutputs();
    Resize(Home() + "/data", 150 * MiB);
    ASSERT_TRUE(cycle.LightCheck(mail).ok());
    EXPECT_EQ(Cell(1, "dir_now"), "90");
    EXPECT_EQ(ModeOf(Home()), 0755u);
}

// A relay that refuses or cannot be reached for a while: the checks go on
// restricting, measuring and moving the states of every row; the mails
// that could not go out arrive once, as soon as the relay takes them.
TEST_F(CheckCycleTest, AFailingMailRelayNeitherStopsTheChecksNorLosesTheNotices) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: grows files in the directory it write-restricts";
    struct Case {
        const char* name;
        bool down;  // nobody listens, rather than a relay answering 451
    };
    const Case cases[] = {{"relay answers 451", false}, {"relay down, connection refused", true}};
    const std::string second = work.Path() + "/second";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CheckCycle checks{context};  // no mails kept from the case before
        context.quota.ClearRows();
        std::filesystem::remove_all(second);
        std::filesystem::create_directories(second);
        ASSERT_EQ(chmod(Home().c_str(), 0755), 0);
        AddHomeEntry();
        AddHomeEntry({{"dir_name", second}, {"security_flg", "0"}});
        Resize(Home() + "/data", 120 * MiB);
        Resize(second + "/data", 90 * MiB);

        const int port = FreePort();
        std::optional<SmtpSink> relay;
        if (!c.down) {
            relay.emplace(port);
            relay->Refuse("451 4.3.0 Relay busy, try again later");
        }
        MailSettings settings = mail;
        settings.smtpPort = port;
        auto failures = [this] { return Logged(99); };

        // Tick 1, a full check: the over row is restricted and the row after
        // it measured and warned; its popups and commands go out.
        ForgetOutputs();
        ASSERT_TRUE(checks.FullCheck(settings).ok());
        EXPECT_EQ(ModeOf(Home()), 0555u);
        EXPECT_EQ(Cell(1, "over_flg"), "1");
        EXPECT_EQ(Cell(1, "dir_now"), "120");
        EXPECT_EQ(Cell(2, "dir_now"), "90");
        EXPECT_EQ(Cell(2, "keikoku_flg"), "1");
        // Popups run beside the check, so they are recorded in either order.
        EXPECT_THAT(PopupInputs(), UnorderedElementsAre(E("超過 120\n"), E("ユーザ名\tnobody\n警告 90\n\n")));
        ASSERT_EQ(failures().size(), 2u);  // one per notice tried
        for (const std::string& failure : failures()) {
            EXPECT_THAT(failure, StartsWith("EverySetupCheckSub.\n"));
            if (!c.down) {
                EXPECT_THAT(failure, HasSubstr("451"));
            }
        }
        EXPECT_EQ(checks.Unsent().Size(), 2u);

        // Tick 2, the light pass: still over, still restricted; the over
        // mail is tried again and fails again.
        ForgetOutputs();
        ASSERT_TRUE(checks.LightCheck(settings).ok());
        EXPECT_EQ(ModeOf(Home()), 0555u);
        EXPECT_EQ(failures().size(), 1u);
        EXPECT_THAT(PopupInputs(), IsEmpty());

        // The relay answers again: the light pass sends the over mail alone
        // (its popup and command went out at tick 1).
        if (c.down)
            relay.emplace(port);
        else
            relay->Accept();
        ForgetOutputs();
        ASSERT_TRUE(checks.LightCheck(settings).ok());
        std::vector<ReceivedMail> mails = relay->Mails();
        ASSERT_EQ(mails.size(), 1u);
        EXPECT_EQ(mails[0].subject, E("超過"));
        EXPECT_THAT(mails[0].body, HasSubstr(E("超過 120")));
        EXPECT_THAT(failures(), IsEmpty());
        EXPECT_THAT(PopupInputs(), IsEmpty());

        // The next full check sends the warning of the second row; nothing
        // is sent twice.
        ForgetOutputs();
        relay->Clear();
        ASSERT_TRUE(checks.FullCheck(settings).ok());
        mails = relay->Mails();
        ASSERT_EQ(mails.size(), 1u);
        EXPECT_EQ(mails[0].subject, E("警告"));
        EXPECT_EQ(checks.Unsent().Size(), 0u);
        relay->Clear();
        ASSERT_TRUE(checks.FullCheck(settings).ok());
        ASSERT_TRUE(checks.LightCheck(settings).ok());
        EXPECT_THAT(relay->Mails(), IsEmpty());
        EXPECT_EQ(ModeOf(Home()), 0555u);
    }
}

// A kept mail goes once its entry no longer asks for it: the relay is down
// while the entry goes over and comes back under its maximum.
TEST_F(CheckCycleTest, AKeptNoticeIsDroppedWhenTheEntryNoLongerAsksForIt) {
    AddHomeEntry({{"security_flg", "0"}});
    Resize(Home() + "/data", 120 * MiB);
    MailSettings dead = mail;
    dead.smtpPort = FreePort();
    ASSERT_TRUE(cycle.FullCheck(dead).ok());
    ASSERT_EQ(cycle.Unsent().Size(), 1u);
    ASSERT_EQ(Cell(1, "over_flg"), "1");

    ForgetOutputs();
    Resize(Home() + "/data", 10 * MiB);
    ASSERT_TRUE(cycle.FullCheck(mail).ok());  // the relay is back
    EXPECT_EQ(Cell(1, "over_flg"), "0");
    EXPECT_THAT(Subjects(), IsEmpty());  // neither the stale over mail nor a release: nothing was restricted
    EXPECT_EQ(cycle.Unsent().Size(), 0u);
}

TEST(UnsentNoticesTest, OneNoticePerEntryAndKindNewerDecisionsReplaceAndTheOldestGoesFirst) {
    UnsentNotices kept(3);
    EXPECT_FALSE(kept.Keep("/a", NoticeKind::Release, 1));
    EXPECT_FALSE(kept.Keep("/a", NoticeKind::Warning, 1));  // one decision may keep two
    EXPECT_THAT(kept.KindsOf("/a"), ElementsAre(NoticeKind::Release, NoticeKind::Warning));
    EXPECT_FALSE(kept.Keep("/a", NoticeKind::Over, 2));  // a newer state replaces both
    EXPECT_THAT(kept.KindsOf("/a"), ElementsAre(NoticeKind::Over));
    EXPECT_FALSE(kept.Keep("/b", NoticeKind::Over, 3));
    EXPECT_FALSE(kept.Keep("/b", NoticeKind::Over, 3));  // the same notice again
    EXPECT_EQ(kept.Size(), 2u);
    EXPECT_FALSE(kept.Keep("/c", NoticeKind::Warning, 4));
    std::optional<UnsentNotices::Notice> dropped = kept.Keep("/d", NoticeKind::Warning, 5);
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->path, "/a");
    EXPECT_EQ(kept.Size(), 3u);
    kept.Forget("/b", NoticeKind::Warning);
    EXPECT_EQ(kept.Size(), 3u);
    kept.Forget("/b", NoticeKind::Over);
    EXPECT_THAT(kept.KindsOf("/b"), IsEmpty());
}

TEST_F(CheckCycleTest, BadCellsEndThePassWithTheirText) {
    struct Case {
        const char* name;
        const char* field;
        const char* value;
    };
    for (const Case& c : {Case{"dir_max", "dir_max", "abc"}, Case{"msg_no", "msg_no", "x1"},
                          Case{"tani", "tani", ""}, Case{"dir_keikoku", "dir_keikoku", "8O"}}) {
        SCOPED_TRACE(c.name);
        ForgetOutputs();
        context.quota.ClearRows();
        AddHomeEntry({{c.field, c.value}, {"security_flg", "0"}});
        Resize(Home() + "/data", 10 * MiB);
        ASSERT_TRUE(cycle.FullCheck(mail).ok());
        EXPECT_THAT(Logged(99), ElementsAre("EverySetupCheckSub.\n'" + std::string(c.value) +
                                            "' is not a valid integer value"));
    }
}

TEST_F(CheckCycleTest, SizesBeyond32BitsAreComparedWholly) {
    // 3 GiB in bytes does not fit 32 bits; it is still simply over.
    AddHomeEntry({{"tani", "3"}, {"dir_max", "999999"}, {"dir_keikoku", "1000"}, {"security_flg", "0"}});
    Resize(Home() + "/data", 3ull << 30);
    ASSERT_TRUE(cycle.FullCheck(mail).ok());
    EXPECT_THAT(Logged(99), IsEmpty());
    EXPECT_EQ(Cell(1, "dir_now"), "3221225472");
    EXPECT_EQ(Cell(1, "over_flg"), "1");
    EXPECT_THAT(Subjects(), ElementsAre(E("超過")));
}

TEST_F(CheckCycleTest, WithoutSmtpHostPopupsStillGoButNoMailOrCommand) {
    auto set = FullMessageSet();
    set["keikoku_cmd"] = "touch " + work.Path() + "/ran";
    SetMessageSet(1, set);
    AddHomeEntry({{"security_flg", "0"}});
    Resize(Home() + "/data", 90 * MiB);
    MailSettings noSmtp = mail;
    noSmtp.smtpHost.clear();
    ASSERT_TRUE(cycle.FullCheck(noSmtp).ok());
    EXPECT_THAT(PopupInputs(), ElementsAre(E("ユーザ名\tnobody\n警告 90\n\n")));
    EXPECT_THAT(Subjects(), IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(work.Path() + "/ran"));
    EXPECT_EQ(Cell(1, "keikoku_flg"), "1");
}

TEST_F(CheckCycleTest, MissingEntryKeepsItsFields) {
    AddHomeEntry(
        {{"dir_name", work.Path() + "/deleted"}, {"dir_now", "42"}, {"over_flg", "1"}, {"keikoku_flg", "1"}});
    ASSERT_TRUE(cycle.FullCheck(mail).ok());
    ASSERT_TRUE(cycle.LightCheck(mail).ok());
    EXPECT_EQ(Cell(1, "dir_now"), "42");
    EXPECT_EQ(Cell(1, "over_flg"), "1");
    EXPECT_EQ(Cell(1, "keikoku_flg"), "1");
    EXPECT_THAT(LogCodes(), IsEmpty());
}

// ---------------------------------------------------------------------------
// A directory entry whose user replaces it by something else.

class EntryReplacedTest : public CheckCycleTest {
protected:
    void SetUp() override {
        CheckCycleTest::SetUp();
        if (!RunningAsRoot()) GTEST_SKIP() << "acting as another local user needs root";
        ASSERT_EQ(chmod(work.Path().c_str(), 0755), 0);
    }

    // A directory with the given owner, group and mode (mode set last).
    std::string MakeDir(const std::string& rel, uid_t uid, gid_t gid, mode_t mode) {
        std::string path = work.Path() + "/" + rel;
        std::filesystem::create_directories(path);
        EXPECT_EQ(chown(path.c_str(), uid, gid), 0);
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return path;
    }

    // What a user does: mv dir dir.real; ln -s target dir.
    static bool PutLinkInPlace(const std::string& dir, const std::string& target) {
        return rename(dir.c_str(), (dir + ".real").c_str()) == 0 && symlink(target.c_str(), dir.c_str()) == 0;
    }

    // Both swaps of the issue, through the real check passes.
    void SwapDirectoriesAboveTwoEntries();

    static std::string LinkDetail(const char* pass, const std::string& path) {
        return std::string(pass) + ".\n" + path +
               ": a directory on its path is a symbolic link: the entry is skipped until its path has none";
    }

    static std::string KindChangeDetail(const char* pass, const std::string& path) {
        return std::string(pass) + ".\n" + path +
               " is no longer a directory: the entry is skipped until it is one again";
    }
};

// The user of a restricted directory puts a link to its renamed self in its
// place: the entry stays over and restricted with its limits as they were,
// instead of being released and turned into a single file of the link's size.
TEST_F(EntryReplacedTest, DirectoryReplacedByALinkKeepsItsLimitsAndRestriction) {
    passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    MakeDir("users", nobody->pw_uid, nobody->pw_gid, 0755);
    const std::string data = MakeDir("users/data", nobody->pw_uid, nobody->pw_gid, 0755);
    AddHomeEntry({{"dir_name", data}});
    Resize(data + "/file", 120 * MiB);
    ASSERT_EQ(chown((data + "/file").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_TRUE(cycle.FullCheck(mail).ok());
    ASSERT_EQ(Cell(1, "over_flg"), "1");
    ASSERT_EQ(ModeOf(data), 0555u);

    ASSERT_TRUE(AsUser([&] { return PutLinkInPlace(data, "data.real"); }, nobody->pw_uid, nobody->pw_gid));
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        ForgetOutputs();
        ASSERT_TRUE(cycle.FullCheck(mail).ok());
        ASSERT_TRUE(cycle.LightCheck(mail).ok());
        EXPECT_THAT(Subjects(), IsEmpty());
        // One entry per change, not one per pass.
        if (pass == 0) {
            EXPECT_THAT(LogCodes(), ElementsAre(99));
            EXPECT_THAT(Logged(99), ElementsAre(KindChangeDetail("EverySetupCheckSub", data)));
        } else {
            EXPECT_THAT(LogCodes(), IsEmpty());
        }
        EXPECT_EQ(Cell(1, "dir_max"), "100");
        EXPECT_EQ(Cell(1, "dir_keikoku"), "80");
        EXPECT_EQ(Cell(1, "dir_now"), "120");
        EXPECT_EQ(Cell(1, "over_flg"), "1");
        EXPECT_EQ(ModeOf(data + ".real"), 0555u);
    }

    // Put back, the directory is checked again: still over, still restricted.
    ASSERT_EQ(unlink(data.c_str()), 0);
    ASSERT_EQ(rename((data + ".real").c_str(), data.c_str()), 0);
    ForgetOutputs();
    Resize(data + "/file", 90 * MiB);
    ASSERT_TRUE(cycle.FullCheck(mail).ok());
    EXPECT_THAT(Subjects(), ElementsAre(E("解除"), E("警告")));
    EXPECT_EQ(Cell(1, "dir_now"), "90");
    EXPECT_EQ(Cell(1, "over_flg"), "0");
    EXPECT_EQ(ModeOf(data), 0755u);
}

// Even after a restart (nothing remembered) the over mark says the entry was
// a directory: a link found in its place is skipped, never released.
TEST_F(EntryReplacedTest, OverMarkTellsADirectoryAfterARestart) {
    passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    MakeDir("users", nobody->pw_uid, nobody->pw_gid, 0755);
    const std::string data = MakeDir("users/data", nobody->pw_uid, nobody->pw_gid, 0555);
    AddHomeEntry({{"dir_name", data}, {"over_flg", "1"}, {"dir_now", "120"}});
    ASSERT_TRUE(AsUser([&] { return PutLinkInPlace(data, "data.real"); }, nobody->pw_uid, nobody->pw_gid));
    ASSERT_TRUE(cycle.LightCheck(mail).ok());
    ASSERT_TRUE(cycle.FullCheck(mail).ok());
    EXPECT_THAT(Logged(99), ElementsAre(KindChangeDetail("EveryTimeCheckSub", data)));
    EXPECT_EQ(Cell(1, "over_flg"), "1");
    EXPECT_EQ(Cell(1, "dir_max"), "100");
    EXPECT_EQ(ModeOf(data + ".real"), 0555u);
}

// A member of the entry's group points the entry at a root-owned directory of
// that group: the service must not give the group write permission on it.
TEST_F(EntryReplacedTest, GroupMemberCannotTurnTheReleaseAgainstAnotherDirectory) {
    group* daemonGroup = getgrnam("daemon");
    ASSERT_NE(daemonGroup, nullptr);
    const gid_t gid = daemonGroup->gr_gid;
    MakeDir("team", 0, gid, 0775);
    const std::string proj = MakeDir("team/proj", 0, gid, 0775);
    const std::string guarded = MakeDir("guarded", 0, gid, 0750);
    AddHomeEntry({{"user_name", "daemon"}, {"dir_name", proj}});
    Resize(proj + "/file", 10 * MiB);
    ASSERT_TRUE(cycle.FullCheck(mail).ok());
    ASSERT_EQ(Cell(1, "dir_now"), "10");

    ASSERT_TRUE(AsUser([&] { return PutLinkInPlace(proj, guarded); }, ThrowAwayUid, ThrowAwayGid, gid));
    ForgetOutputs();
    ASSERT_TRUE(cycle.FullCheck(mail).ok());
    EXPECT_EQ(ModeOf(guarded), 0750u);
    EXPECT_THAT(Subjects(), IsEmpty());
    EXPECT_THAT(Logged(99), ElementsAre(KindChangeDetail("EverySetupCheckSub", proj)));
    EXPECT_EQ(Cell(1, "dir_max"), "100");
    EXPECT_EQ(Cell(1, "dir_keikoku"), "80");
    EXPECT_EQ(Cell(1, "dir_now"), "10");
}

// A user who owns the directories above two entries swaps them for links:
// one to a directory only root may enter (its names must reach no notice,
// popup or log), one to a root-owned directory of the user's group (its mode
// must not change: no release may hand the group write permission). Both
// entries are skipped with their limits as they were, each logged once.
void EntryReplacedTest::SwapDirectoriesAboveTwoEntries() {
    // No account: the owner and group names compare by number.
    const std::string user = std::to_string(ThrowAwayUid);
    ASSERT_EQ(std::to_string(ThrowAwayGid), user);
    const std::string users = MakeDir("users", ThrowAwayUid, ThrowAwayGid, 0755);
    MakeDir("users/p1", ThrowAwayUid, ThrowAwayGid, 0755);
    MakeDir("users/p2", ThrowAwayUid, ThrowAwayGid, 0755);
    const std::string p1Data = MakeDir("users/p1/data", ThrowAwayUid, ThrowAwayGid, 0755);
    const std::string p2Data = MakeDir("users/p2/data", ThrowAwayUid, ThrowAwayGid, 0755);
    Resize(p1Data + "/notes.txt", 10 * 1024);
    Resize(p2Data + "/big.iso", 120 * 1024);  // over: restricted at the first check

    const std::string hr = MakeDir("hr", 0, 0, 0700);
    MakeDir("hr/data", 0, 0, 0700);
    MakeDir("hr/data/payroll-2026", 0, 0, 0700);
    Resize(hr + "/data/payroll-2026/salaries-ceo.xlsx", 500 * 1024);
    const std::string team = MakeDir("team", 0, ThrowAwayGid, 0750);
    const std::string teamData = MakeDir("team/data", 0, ThrowAwayGid, 0750);

    auto set = FullMessageSet();
    for (const char* body : {"keikoku_body", "over_body", "release_body"})
        set[body] = set[body] + " [%FileName%]";
    for (const char* popup : {"keikoku_popup_msg", "popup_msg", "release_popup_msg"})
        set[popup] = set[popup] + " [%FileName%]";
    set["keikoku_syosai"] = "0";  // with the breakdown of sub-folders
    set["over_syosai"] = "0";
    SetMessageSet(1, set);
    for (const std::string& dir : {p1Data, p2Data})
        AddQuota({{"user_name", user}, {"dir_name", dir}, {"security_flg", "1"}});
    ASSERT_TRUE(cycle.FullCheck(mail).ok());
    ASSERT_EQ(Cell(1, "over_flg"), "0");
    ASSERT_EQ(Cell(2, "over_flg"), "1");
    ASSERT_EQ(ModeOf(p2Data), 0555u);

    ASSERT_TRUE(
        AsUser([&] { return PutLinkInPlace(users + "/p1", hr) && PutLinkInPlace(users + "/p2", team); },
               ThrowAwayUid, ThrowAwayGid));
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        ForgetOutputs();
        ASSERT_TRUE(cycle.LightCheck(mail).ok());
        ASSERT_TRUE(cycle.FullCheck(mail).ok());
        for (const auto& sent : s_sink->Mails()) {
            EXPECT_EQ(sent.raw.find("payroll-2026"), std::string::npos) << sent.raw;
            EXPECT_EQ(sent.raw.find("salaries-ceo"), std::string::npos) << sent.raw;
        }
        ASSERT_TRUE(CommandRunner::WaitIdle(10s));
        EXPECT_THAT(smbclient.Calls(), IsEmpty());
        for (const auto& popup : smbclient.Calls())
            EXPECT_EQ(popup.input.find("salaries-ceo"), std::string::npos);
        for (const auto& entry : ReadLogEntries(LogFile()))
            EXPECT_EQ(entry.detail.find("salaries-ceo"), std::string::npos) << entry.detail;
        EXPECT_THAT(Subjects(), IsEmpty());
        // One entry per entry and change, not one per pass.
        if (pass == 0) {
            EXPECT_THAT(LogCodes(), ElementsAre(99, 99));
            EXPECT_THAT(Logged(99), ElementsAre(LinkDetail("EveryTimeCheckSub", p2Data),
                                                LinkDetail("EverySetupCheckSub", p1Data)));
        } else {
            EXPECT_THAT(LogCodes(), IsEmpty());
        }
        EXPECT_EQ(ModeOf(team), 0750u);
        EXPECT_EQ(ModeOf(teamData), 0750u);
        EXPECT_EQ(ModeOf(hr), 0700u);
        EXPECT_FALSE(AsUser([&] { return close(creat((teamData + "/planted").c_str(), 0644)) == 0; },
                            ThrowAwayUid, ThrowAwayGid))
            << "the user wrote into the group's directory";
        for (int row : {1, 2}) {
            EXPECT_EQ(Cell(row, "dir_max"), "100");
            EXPECT_EQ(Cell(row, "dir_keikoku"), "80");
        }
        EXPECT_EQ(Cell(1, "dir_now"), "10");
        EXPECT_EQ(Cell(1, "over_flg"), "0");
        EXPECT_EQ(Cell(2, "dir_now"), "120");
        EXPECT_EQ(Cell(2, "over_flg"), "1");
    }
}

TEST_F(EntryReplacedTest, LinkAboveTheEntryLeadsNowhere) { SwapDirectoriesAboveTwoEntries(); }

// The same with the usage index, which keeps what it walked between checks.
TEST_F(EntryReplacedTest, LinkAboveAnIndexedEntryLeadsNowhere) {
    context.incrementalMeasurement = true;
    SwapDirectoriesAboveTwoEntries();
}

// A user who may move a directory of another owner (root's, writable by the
// user's group) puts it in place of their own entry: it is not the entry.
// Skipped and logged once, its mode and names untouched; moved back, the
// entry is checked as before.
TEST_F(EntryReplacedTest, AnotherOwnersDirectoryMovedInPlaceIsSkipped) {
    const std::string user = std::to_string(ThrowAwayUid);
    MakeDir("users", ThrowAwayUid, ThrowAwayGid, 0755);
    const std::string data = MakeDir("users/data", ThrowAwayUid, ThrowAwayGid, 0755);
    Resize(data + "/notes.txt", 10 * 1024);
    MakeDir("shared", 0, ThrowAwayGid, 0770);
    const std::string minutes = MakeDir("shared/minutes", 0, ThrowAwayGid, 0770);
    Resize(minutes + "/board-minutes.txt", 500 * 1024);
    auto set = FullMessageSet();
    set["over_body"] = set["over_body"] + " [%FileName%]";
    set["over_syosai"] = "0";
    SetMessageSet(1, set);
    AddQuota({{"user_name", user}, {"dir_name", data}, {"security_flg", "1"}});
    ASSERT_TRUE(cycle.FullCheck(mail).ok());
    ASSERT_EQ(Cell(1, "dir_now"), "10");

    ASSERT_TRUE(AsUser(
        [&] {
            return rename(data.c_str(), (data + ".mine").c_str()) == 0 &&
                   rename(minutes.c_str(), data.c_str()) == 0;
        },
        ThrowAwayUid, ThrowAwayGid));
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        ForgetOutputs();
        ASSERT_TRUE(cycle.FullCheck(mail).ok());
        EXPECT_THAT(Subjects(), IsEmpty());
        if (pass == 0) {
            EXPECT_THAT(LogCodes(), ElementsAre(99));
            EXPECT_THAT(
                Logged(99),
                ElementsAre("EverySetupCheckSub.\n" + data +
                            " names another object than before (owner 0, group " + user + "; before: owner " +
                            user + ", group " + user +
                            "): the entry is skipped until it names one of the owner and group it had"));
        } else {
            EXPECT_THAT(LogCodes(), IsEmpty());
        }
        EXPECT_EQ(ModeOf(data), 0770u);
        EXPECT_EQ(Cell(1, "dir_now"), "10");
        EXPECT_EQ(Cell(1, "over_flg"), "0");
    }

    ASSERT_TRUE(AsUser(
        [&] {
            return rename(data.c_str(), minutes.c_str()) == 0 &&
                   rename((data + ".mine").c_str(), data.c_str()) == 0;
        },
        ThrowAwayUid, ThrowAwayGid));
    Resize(data + "/notes.txt", 20 * 1024);
    ForgetOutputs();
    ASSERT_TRUE(cycle.FullCheck(mail).ok());
    EXPECT_THAT(LogCodes(), IsEmpty());
    EXPECT_EQ(Cell(1, "dir_now"), "20");
}

// Measured as root, one user's file names never reach another user's notice.
TEST_F(CheckCycleTest, EachNoticeNamesAFileOfItsOwnEntry) {
    auto set = FullMessageSet();
    set["keikoku_body"] = E("%UserAlias% [%FileName%]");
    SetMessageSet(1, set);
    const std::string bob = work.Path() + "/bob";
    const std::string alice = work.Path() + "/alice";
    WriteSized(bob + "/bob-medical-leave.doc", 90 * 1024);
    WriteSized(alice + "/old.txt", 90 * 1024);
    timespec old[2] = {{1500000000, 0}, {1500000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (alice + "/old.txt").c_str(), old, 0), 0);
    AddQuota({{"user_name", "bob"}, {"user_alias", "bob"}, {"dir_name", bob}});
    AddQuota({{"user_name", "alice"}, {"user_alias", "alice"}, {"dir_name", alice}});
    ASSERT_TRUE(cycle.FullCheck(mail).ok());
    ASSERT_EQ(s_sink->Mails().size(), 2u);
    EXPECT_THAT(s_sink->Mails()[0].body, StartsWith("bob [" + bob + "/bob-medical-leave.doc]"));
    EXPECT_THAT(s_sink->Mails()[1].body, StartsWith("alice [" + alice + "/old.txt]"));
}

}  // namespace
}  // namespace zentrav::service
