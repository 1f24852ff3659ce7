// The user editor's rules without a window: opening, the linked size fields,
// proposals after a measurement, the item check and the entry written back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "TempRoot.h"
#include "console/UserEntryForm.h"

using namespace zentrav;
using namespace zentrav::console;
namespace fs = std::filesystem;

namespace {

// Paths the tests know: "/dir" a plain directory, "/file" anything else;
// every other path is missing.
PathKind FakeKind(const std::string& path) {
    // One static table for every call; a path with a trailing slash is not in it, so the form has
    // to strip slashes before it asks (see the trailing-slash case of the item check).
    static const std::map<std::string, PathKind> known{{"/dir", PathKind::PlainDirectory},
                                                       {"/file", PathKind::Other}};
    auto it = known.find(path);
    return it == known.end() ? PathKind::Missing : it->second;
}

// Expected values of the three linked fields; maximum and warning are 64-bit, as the form's own
// sizes are.
struct Sizes {
    std::int64_t maximum;
    std::int64_t warning;
    int percent;
};

void ExpectSizes(const UserEntryForm& form, Sizes expected) {
    EXPECT_EQ(form.Maximum(), expected.maximum);
    EXPECT_EQ(form.Warning(), expected.warning);
    EXPECT_EQ(form.Percent(), expected.percent);
}

TEST(UserEntryForm, NewEntryDefaults) {
    // true: the local server, so paths are judged through FakeKind.
    UserEntryForm form(true, FakeKind);
    // Loading an entry first shows that LoadNew resets every field instead of keeping what was
    // there.
    form.LoadEntry(QuotaEntry{});  // whatever was shown before
    form.LoadNew();
    EXPECT_EQ(form.CurrentSize(), "0");
    EXPECT_EQ(form.Unit(), 1);
    ExpectSizes(form, {10, 5, 50});
    EXPECT_EQ(form.messageSet, 0);
    EXPECT_FALSE(form.restrictWrites);
    // A new entry has no path yet, so the restriction is offered.
    EXPECT_TRUE(form.restrictionEnabled);
    EXPECT_TRUE(form.userName.empty() && form.path.empty() && form.mailAddress.empty());
}

TEST(UserEntryForm, OpeningAnEntryTakesItsFieldsAndJudgesItsPath) {
    QuotaEntry entry;
    entry.userName = "taro";
    entry.userAlias = "Taro";
    entry.path = "/dir";
    entry.maximum = {"150"};
    entry.warningSize = {"120"};
    entry.currentSize = {"100"};
    // Unit 2 with a maximum of 150 and a warning of 120 gives 80 %.
    entry.unit = {"2"};
    entry.mailAddress = "taro@example.test";
    entry.restrictWrites = {"1"};
    entry.ownerBased = {"1"};
    entry.messageSet = {"3"};
    struct Case {
        const char* name;
        bool local;
        std::string path;
        bool restrict;
        bool enabled;
    } cases[] = {
        {"local directory shows the stored choice", true, "/dir", true, true},
        {"local file: No and disabled", true, "/file", false, false},
        {"local missing path: No and disabled", true, "/gone", false, false},
        {"remote path is judged by its service", false, "/file", true, true},
    };
    // The same entry is loaded with only its path and the local flag changed; names, mail,
    // message, unit and sizes must come through unchanged in every case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UserEntryForm form(c.local, FakeKind);
        entry.path = c.path;
        form.LoadEntry(entry);
        EXPECT_EQ(form.userName, "taro");
        EXPECT_EQ(form.alias, "Taro");
        EXPECT_EQ(form.mailAddress, "taro@example.test");
        EXPECT_TRUE(form.ownerBased);
        EXPECT_EQ(form.messageSet, 3);
        EXPECT_EQ(form.Unit(), 2);
        EXPECT_EQ(form.CurrentSize(), "100");
        ExpectSizes(form, {150, 120, 80});
        // On the local server a file or a missing path forces the restriction to No and disables
        // it; remote keeps the stored Yes.
        EXPECT_EQ(form.restrictWrites, c.restrict);
        EXPECT_EQ(form.restrictionEnabled, c.enabled);
    }
}

// Each case starts from a new entry on the local server, runs its steps and
// expects the three linked fields (and the restriction choice).
TEST(UserEntryForm, LinkedFieldsAndProposals) {
    struct Case {
        const char* name;
        std::function<void(UserEntryForm&)> steps;
        Sizes expected;
        // True unless a case says otherwise; only the file cases expect the restriction disabled.
        bool restrictionEnabled = true;
    } cases[] = {
        {"100 MByte directory",
         [](UserEntryForm& f) { f.path = "/dir", f.ProposeByKind("100"); },
         {150, 120, 80}},
        {"7 MByte file",
         [](UserEntryForm& f) { f.path = "/file", f.ProposeByKind("7"); },
         {7, 7, 100},
         false},
        {"maximum 150 to 200 with the slider at 80",
         [](UserEntryForm& f) {
             f.path = "/dir";
             f.ProposeByKind("100");
             f.SetMaximum(200);
         },
         {200, 160, 80}},
        {"then the slider to 50",
         [](UserEntryForm& f) {
             f.path = "/dir";
             f.ProposeByKind("100");
             f.SetMaximum(200);
             f.SetPercent(50);
         },
         {200, 100, 50}},
        {"warning typed: percentage follows, rounded down",
         [](UserEntryForm& f) {
             f.SetMaximum(150);
             // 121 of 150 is 80.67 %, rounded down to 80.
             f.SetWarning(121);
         },
         {150, 121, 80}},
        {"warning above the maximum: the slider ends at 100",
         [](UserEntryForm& f) {
             f.SetMaximum(10);
             // The warning may exceed the maximum; the percentage stops at 100.
             f.SetWarning(30);
         },
         {10, 30, 100}},
        {"maximum 0: a warning change sets the percentage to 0",
         [](UserEntryForm& f) {
             f.SetMaximum(0);
             f.SetWarning(7);
         },
         {0, 7, 0}},
        {"owner box: maximum = warning = the new size",
         [](UserEntryForm& f) {
             f.path = "/dir";
             // The owner proposal sets maximum and warning both to the measured size.
             f.ProposeOwnSize("40");
         },
         {40, 40, 100}},
        {"empty directory", [](UserEntryForm& f) { f.path = "/dir", f.ProposeByKind("0"); }, {0, 0, 80}},
        // Near the top of the fields: 150 % and every link stay within 999999.
        {"directory of 666666",
         [](UserEntryForm& f) { f.path = "/dir", f.ProposeByKind("666666"); },
         {999999, 799999, 80}},
        {"directory of 999999",
         [](UserEntryForm& f) { f.path = "/dir", f.ProposeByKind("999999"); },
         {999999, 799999, 80}},
        {"file of 999999",
         [](UserEntryForm& f) { f.path = "/file", f.ProposeByKind("999999"); },
         {999999, 999999, 100},
         false},
        {"maximum typed beyond the field",
         [](UserEntryForm& f) { f.SetMaximum(5000000); },
         {999999, 499999, 50}},
        {"warning typed beyond the field",
         [](UserEntryForm& f) {
             f.SetMaximum(999999);
             // 1000000 is cut to 999999, equal to the maximum, so 100 %.
             f.SetWarning(1000000);
         },
         {999999, 999999, 100}},
        {"slider at 100 on the largest maximum",
         [](UserEntryForm& f) {
             f.SetMaximum(999999);
             f.SetPercent(100);
         },
         {999999, 999999, 100}},
        // Sizes above 2^32 in bytes: 32-bit arithmetic would wrap 5 GiB to 1 GiB.
        {"5 GiB directory in bytes",
         [](UserEntryForm& f) { f.path = "/dir", f.ProposeByKind("5368709120"); },
         {999999, 799999, 80}},
        {"largest measurable figure",
         [](UserEntryForm& f) { f.path = "/file", f.ProposeByKind("18446744073709551615"); },
         {999999, 999999, 100},
         false},
    };
    // A new form per case, so no case sees another's state.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UserEntryForm form(true, FakeKind);
        c.steps(form);
        ExpectSizes(form, c.expected);
        EXPECT_EQ(form.restrictionEnabled, c.restrictionEnabled);
        // Where the restriction is disabled, it must also be No.
        if (!c.restrictionEnabled) {
            EXPECT_FALSE(form.restrictWrites);
        }
    }
}

TEST(UserEntryForm, MeasuredFigureIsShownAsMeasured) {
    UserEntryForm form(true, FakeKind);
    form.path = "/dir";
    // Only the proposed maximum and warning are cut; the current size keeps the whole figure and
    // is written back as measured.
    form.ProposeByKind("5368709120");
    EXPECT_EQ(form.CurrentSize(), "5368709120") << "the current size is not cut to the fields";
    EXPECT_EQ(form.ToEntry().currentSize.text, "5368709120");
}

TEST(UserEntryForm, StoredSizesBeyondTheFieldsAreCut) {
    QuotaEntry entry;
    entry.userName = "u";
    entry.path = "/dir";
    // Stored text above 999999 is cut when loaded; 999999 of 999999 gives 100 %.
    entry.maximum = {"2147483647"};
    entry.warningSize = {"99999999999"};
    entry.unit = {"1"};
    UserEntryForm form(true, FakeKind);
    form.LoadEntry(entry);
    ExpectSizes(form, {999999, 999999, 100});
}

TEST(UserEntryForm, ItemCheckInItsOrder) {
    // Each case sets the fields directly and expects the first problem Check finds, so cases
    // pairing two problems pin down which one is checked first.
    struct Case {
        const char* name;
        bool local;
        std::string user;
        std::string path;
        std::string mail;
        int messageSet;
        bool restrict;
        EntryProblem expected;
    } cases[] = {
        {"empty user", true, "", "/dir", "", 0, false, EntryProblem::UserOrPathEmpty},
        {"empty path", true, "u", "", "", 0, false, EntryProblem::UserOrPathEmpty},
        {"empty user before a missing path", true, "", "/gone", "", 0, false, EntryProblem::UserOrPathEmpty},
        {"missing path", true, "u", "/gone", "", 0, false, EntryProblem::PathMissing},
        {"missing path before mail without message", true, "u", "/gone", "a@b", 0, false,
         EntryProblem::PathMissing},
        {"remote path is not looked up", false, "u", "/gone", "", 0, false, EntryProblem::None},
        {"mail without message", true, "u", "/dir", "a@b", 0, false, EntryProblem::MailWithoutMessage},
        {"mail without message before restriction on a file", true, "u", "/file", "a@b", 0, true,
         EntryProblem::MailWithoutMessage},
        {"mail with message 3", true, "u", "/dir", "a@b", 3, false, EntryProblem::None},
        {"restriction on a file", true, "u", "/file", "", 0, true, EntryProblem::RestrictionOnFile},
        {"restriction on a directory", true, "u", "/dir", "", 0, true, EntryProblem::None},
        {"trailing slash is the directory", true, "u", "/dir/", "", 0, true, EntryProblem::None},
        {"remote restriction stays as chosen", false, "u", "/file", "", 0, true, EntryProblem::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UserEntryForm form(c.local, FakeKind);
        form.userName = c.user;
        form.path = c.path;
        form.mailAddress = c.mail;
        form.messageSet = c.messageSet;
        form.restrictWrites = c.restrict;
        // A nonzero current size, so the case can show that a missing path resets it to 0.
        form.SetCurrentSize("12");
        EXPECT_EQ(form.Check(), c.expected);
        if (c.expected == EntryProblem::PathMissing) {
            EXPECT_EQ(form.CurrentSize(), "0");
        }
        // Check itself turns a refused restriction on a file to No and disables it.
        if (c.expected == EntryProblem::RestrictionOnFile) {
            EXPECT_FALSE(form.restrictWrites);
            EXPECT_FALSE(form.restrictionEnabled);
        }
        // A passing entry writes the restriction as chosen, 1 or 0.
        if (c.expected == EntryProblem::None) {
            EXPECT_EQ(form.ToEntry().restrictWrites.text, c.restrict ? "1" : "0");
        }
    }
    // The message shown for each problem.
    EXPECT_EQ(ProblemText(EntryProblem::UserOrPathEmpty),
              QStringLiteral("ユーザ、あるいはディレクトリが指定されていません。"));
    EXPECT_EQ(ProblemText(EntryProblem::PathMissing),
              QStringLiteral("入力されたディレクトリ、ファイルは存在しません。"));
    EXPECT_EQ(ProblemText(EntryProblem::MailWithoutMessage),
              QStringLiteral("メールアドレスを入力した場合は、「メッセージなし」は選択できません。"));
    EXPECT_EQ(ProblemText(EntryProblem::RestrictionOnFile),
              QStringLiteral("監視対象がファイルの場合は書込制限できません。"));
}

TEST(UserEntryForm, EntryWrittenBack) {
    QuotaEntry loaded;
    loaded.userName = "old";
    loaded.path = "/dir";
    loaded.maximum = {"10"};
    loaded.warningSize = {"5"};
    loaded.unit = {"1"};
    // warned and over are not form fields, so ToEntry must carry the loaded values over unchanged.
    loaded.warned = {"1"};
    loaded.over = {"0"};
    UserEntryForm form(true, FakeKind);
    form.LoadEntry(loaded);
    form.userName = "hanako";
    form.alias = "花子";
    form.path = "/dir///";
    form.mailAddress = "h@example.test";
    form.messageSet = 9;
    form.ownerBased = true;
    form.restrictWrites = true;
    // Unit 0 before proposing: 4 gives a maximum of 6 (150 %) and a warning of 4 (80 % of 6 is
    // 4.8, rounded down).
    form.SetUnit(0);
    form.ProposeByKind("4");
    const QuotaEntry entry = form.ToEntry();
    EXPECT_EQ(entry.userName, "hanako");
    EXPECT_EQ(entry.userAlias, "花子");
    EXPECT_EQ(entry.path, "/dir") << "stored without the trailing slashes";
    EXPECT_EQ(entry.maximum.text, "6");
    EXPECT_EQ(entry.warningSize.text, "4");
    EXPECT_EQ(entry.currentSize.text, "4");
    EXPECT_EQ(entry.unit.text, "0");
    EXPECT_EQ(entry.mailAddress, "h@example.test");
    EXPECT_EQ(entry.messageSet.text, "9");
    EXPECT_EQ(entry.ownerBased.text, "1");
    EXPECT_EQ(entry.restrictWrites.text, "1");
    EXPECT_EQ(entry.warned.text, "1") << "state flags belong to the service";
    EXPECT_EQ(entry.over.text, "0");

    // A new entry writes its state flag and restriction as 0.
    UserEntryForm fresh(true, FakeKind);
    fresh.LoadNew();
    EXPECT_EQ(fresh.ToEntry().warned.text, "0");
    EXPECT_EQ(fresh.ToEntry().restrictWrites.text, "0");
}

TEST(UserEntryForm, StoredPathDropsTrailingSlashesButKeepsTheRoot) {
    struct Case {
        const char* given;
        const char* stored;
    } cases[] = {{"/srv/data/", "/srv/data"},
                 {"/srv/data", "/srv/data"},
                 {"/srv//", "/srv"},
                 {"/", "/"},
                 {"//", "/"},
                 {"", ""}};
    // Trailing slashes go, but a path of slashes only keeps one, and an empty path stays empty.
    for (const auto& c : cases) EXPECT_EQ(StoredPath(c.given), c.stored) << c.given;
}

TEST(UserEntryForm, HostPathKindFollowsTheServicesRule) {
    zentrav::testing::TempRoot root;
    const std::string dir = root.Path("data/tree");
    fs::create_directories(dir);
    // A hidden directory is not a plain directory here.
    fs::create_directories(root.Path("data/.hidden"));
    zentrav::testing::WriteFile(root.Path("data/file"), "x");
    // A symlink to a directory counts as Other; a dangling one counts as Missing, like a path that
    // never existed.
    fs::create_symlink(dir, root.Path("data/link"));
    fs::create_symlink(root.Path("data/nowhere"), root.Path("data/dangling"));
    struct Case {
        std::string path;
        PathKind expected;
    } cases[] = {
        {dir, PathKind::PlainDirectory},
        {root.Path("data/file"), PathKind::Other},
        {root.Path("data/.hidden"), PathKind::Other},
        {root.Path("data/link"), PathKind::Other},
        {root.Path("data/dangling"), PathKind::Missing},
        {root.Path("data/nowhere"), PathKind::Missing},
    };
    // HostPathKind looks at the real file system, unlike FakeKind.
    for (const auto& c : cases) EXPECT_EQ(HostPathKind(c.path), c.expected) << c.path;
}

}  // namespace
