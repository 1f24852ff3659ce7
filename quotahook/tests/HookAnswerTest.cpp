// What the hooks print, from smbd's arguments to the printed line, for a
// table of quota rows, callers and paths: the rule that picks the entry,
// the credential check and the output formats together, without sockets.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "quotahook/CoveringEntry.h"
#include "quotahook/HookCall.h"
#include "quotahook/QuotaAnswer.h"

namespace zentrav::quotahook {
namespace {

// The same numbers serve as uids and as the one gid; GroupsOf below puts only Alice in Staff.
constexpr std::uint32_t Root = 0, Alice = 1001, Bob = 1002, Carol = 1003, Staff = 2000;

// One quota row as text, fed through QuotaEntry's text fields into FiguresOfEntry just as the
// service reads its table.
struct Row {
    std::string user, path, maximum, warning, usage;
    // From the cases: "0" gigabytes (2 gives 2097152 1024-byte blocks), "1" megabytes (10 gives
    // 10240), "3" bytes.
    std::string unit = "1";  // MByte
    // "1" marks an entry that withdraws writes, shown as flag 2 in the get quota line.
    std::string restrict = "0";
};

struct Case {
    const char* name;
    std::vector<Row> rows;
    std::vector<std::string> args;  // as smbd passes them
    std::string absolutePath;       // the directory as the helper resolves it
    std::uint32_t caller;           // who runs the helper (and so asks the service)
    // The whole printed line with its line feed, or "(no call)" when the arguments are refused.
    std::string expected;
};

// A failing case is named, not dumped as bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// What the file system says without the hook.
const FileSystemFigures FileSystem{1000, 400, 4096};
// Printed as statvfs gives it, still in 4096-byte blocks, without any conversion to 1024-byte
// blocks.
const std::string FileSystemLine = "1000 400 4096\n";
// Seven zeros and no block size: Samba's answer for no quota.
const std::string NoQuota = "0 0 0 0 0 0 0\n";

// A row whose name is not listed gets no owner, so FiguresOfEntry drops it, as for "nobody-here".
std::optional<EntryOwner> OwnerOf(const std::string& name) {
    static const std::map<std::string, EntryOwner> owners = {
        {"alice", {OwnerKind::User, Alice}},
        {"bob", {OwnerKind::User, Bob}},
        {"carol", {OwnerKind::User, Carol}},
        {"staff", {OwnerKind::Group, Staff}},
    };
    const auto it = owners.find(name);
    if (it == owners.end()) return std::nullopt;
    return it->second;
}

// The name service as the cases see it: Alice is in Staff, the others only in their own group, and
// any other uid, such as 4000, is unknown, so ReplyTo answers none for it.
std::optional<std::vector<std::uint32_t>> GroupsOf(std::uint32_t uid) {
    if (uid == Alice) return std::vector<std::uint32_t>{Alice, Staff};
    if (uid == Bob) return std::vector<std::uint32_t>{Bob};
    if (uid == Carol) return std::vector<std::uint32_t>{Carol};
    if (uid == Root) return std::vector<std::uint32_t>{0};
    return std::nullopt;
}

// The helper and the service as the program and the socket wire them.
std::string HookOutput(const Case& c) {
    // Rows that give no figures (unmeasured, unknown owner, bad path) are left out, as the service
    // would leave them out.
    std::vector<EntryFigures> entries;
    for (const Row& row : c.rows) {
        QuotaEntry entry;
        entry.userName = row.user;
        entry.path = row.path;
        entry.maximum.text = row.maximum;
        entry.warningSize.text = row.warning;
        entry.currentSize.text = row.usage;
        entry.unit.text = row.unit;
        entry.restrictWrites.text = row.restrict;
        if (auto figures = FiguresOfEntry(entry, OwnerOf(row.user))) entries.push_back(*figures);
    }
    const std::optional<HookCall> call = ParseHookArguments(c.args);
    if (!call) return "(no call)";
    // Without a request, for a bad path or an unknown query type, no reply exists and the default
    // line is printed.
    const std::optional<QuotaRequest> request = RequestFor(*call, c.absolutePath, c.caller);
    std::optional<QuotaReply> reply;
    // The caller is both the uid that runs the helper and the peer uid the service checks.
    if (request) reply = ReplyTo(entries, *request, c.caller, GroupsOf);
    if (call->hook == HookCall::Hook::Dfree)
        return DfreeLine(reply ? reply->entry : std::nullopt, FileSystem);
    return QuotaLine(*call, reply);
}

// 10 MB maximum, 8 warning, 2 used: dfree prints 10240 total and 8192 free in 1024-byte blocks;
// get quota prints used 2048, soft 8192, hard 10240.
const Row AliceShare{"alice", "/srv/share", "10", "8", "2"};

// Worked ties: in NestedOuterEntryWithLessRoomWins the outer room is 10 - 9 = 1 against inner 4 -
// 1 = 3, so the outer entry wins with 1024 free; in NestedEqualRoomTheSmallerMaximumWins both have
// room 2, so maximum 3 beats 10; in GroupEntryAppliesToAMemberWhenTighter Staff's 100 - 99 = 1
// beats Alice's own 8.
const Case Cases[] = {
    // dfree: the caller is the connected user.
    {"NoEntryGivesTheFileSystemFigures", {}, {"."}, "/srv/share", Alice, FileSystemLine},
    {"OwnEntryGivesMaximumAndRoomLeft", {AliceShare}, {"."}, "/srv/share", Alice, "10240 8192 1024\n"},
    {"EntryCoversItsSubdirectories", {AliceShare}, {"."}, "/srv/share/a/b", Alice, "10240 8192 1024\n"},
    {"SiblingWithTheSamePrefixIsNotCovered", {AliceShare}, {"."}, "/srv/share2", Alice, FileSystemLine},
    {"ParentOfTheEntryIsNotCovered", {AliceShare}, {"."}, "/srv", Alice, FileSystemLine},
    {"NestedInnerEntryWithLessRoomWins",
     {AliceShare, {"alice", "/srv/share/projects", "4", "3", "3"}},
     {"."},
     "/srv/share/projects/x",
     Alice,
     "4096 1024 1024\n"},
    {"NestedOuterEntryWithLessRoomWins",
     {{"alice", "/srv/share", "10", "8", "9"}, {"alice", "/srv/share/projects", "4", "3", "1"}},
     {"."},
     "/srv/share/projects",
     Alice,
     "10240 1024 1024\n"},
    {"NestedEqualRoomTheSmallerMaximumWins",
     {{"alice", "/srv/share", "10", "8", "8"}, {"alice", "/srv/share/projects", "3", "3", "1"}},
     {"."},
     "/srv/share/projects",
     Alice,
     "3072 2048 1024\n"},
    {"GroupEntryAppliesToAMemberWhenTighter",
     {AliceShare, {"staff", "/srv/share", "100", "90", "99"}},
     {"."},
     "/srv/share",
     Alice,
     "102400 1024 1024\n"},
    {"GroupEntryDoesNotApplyToANonMember",
     {{"staff", "/srv/share", "100", "90", "99"}},
     {"."},
     "/srv/share",
     Bob,
     FileSystemLine},
    {"AnotherUsersEntryDoesNotApply", {AliceShare}, {"."}, "/srv/share", Bob, FileSystemLine},
    {"AnotherUsersOwnerOnlyEntryDoesNotApply",
     {{"bob", "/srv/share", "1", "1", "0"}},
     {"."},
     "/srv/share",
     Alice,
     FileSystemLine},
    {"OwnerOnlyEntriesOfTwoUsersAnswerEachForItself",
     {{"bob", "/srv/share", "1", "1", "0"}, {"carol", "/srv/share", "5", "4", "1"}},
     {"."},
     "/srv/share",
     Carol,
     "5120 4096 1024\n"},
    {"SingleFileEntryDoesNotCoverItsDirectory",
     {{"alice", "/srv/share/report.pdf", "1", "1", "0"}},
     {"."},
     "/srv/share",
     Alice,
     FileSystemLine},
    {"UsageAboveTheMaximumGivesNoRoom",
     {{"alice", "/srv/share", "5", "4", "7"}},
     {"."},
     "/srv/share",
     Alice,
     "5120 0 1024\n"},
    {"EntryNotYetMeasuredIsSkipped",
     {{"alice", "/srv/share", "5", "4", ""}},
     {"."},
     "/srv/share",
     Alice,
     FileSystemLine},
    {"EntryOfAnUnknownNameIsSkipped",
     {{"nobody-here", "/srv/share", "5", "4", "1"}},
     {"."},
     "/srv/share",
     Alice,
     FileSystemLine},
    {"GigabyteEntry",
     {{"alice", "/srv/share", "2", "1", "1", "0"}},
     {"."},
     "/srv/share",
     Alice,
     "2097152 1048576 1024\n"},
    {"RootEntryCoversEverything",
     {{"alice", "/", "10", "8", "2"}},
     {"."},
     "/srv/x",
     Alice,
     "10240 8192 1024\n"},
    // Hostile or odd paths: normalised where harmless, else the file system.
    {"DoubledAndTrailingSlashesAreFolded", {AliceShare}, {"."}, "//srv///share/", Alice, "10240 8192 1024\n"},
    {"LineFeedInThePath", {AliceShare}, {"."}, "/srv/share/a\nuser 0 /srv", Alice, FileSystemLine},
    {"DotDotInThePath", {AliceShare}, {"."}, "/srv/share/../share", Alice, FileSystemLine},
    {"RelativePath", {AliceShare}, {"."}, "srv/share", Alice, FileSystemLine},
    {"EntryPathWithDotDotIsSkipped",
     {{"alice", "/srv/other/../share", "1", "1", "0"}},
     {"."},
     "/srv/share",
     Alice,
     FileSystemLine},
    {"TooManyArguments", {AliceShare}, {".", "x"}, "/srv/share", Alice, "(no call)"},

    // get quota: smbd runs it as root; 2 user, 4 group, 1 and 3 with -1 volume-wide.
    {"UserQuery", {AliceShare}, {".", "2", "1001"}, "/srv/share", Root, "1 2048 8192 10240 0 0 0 1024\n"},
    {"UserQueryTypeOneWithAUid",
     {AliceShare},
     {".", "1", "1001"},
     "/srv/share",
     Root,
     "1 2048 8192 10240 0 0 0 1024\n"},
    {"UserQueryOfAnEntryThatWithdrawsWrites",
     {{"alice", "/srv/share", "10", "8", "11", "1", "1"}},
     {".", "2", "1001"},
     "/srv/share",
     Root,
     "2 11264 8192 10240 0 0 0 1024\n"},
    {"UserQueryWithoutEntry", {AliceShare}, {".", "2", "1002"}, "/srv/share", Root, NoQuota},
    {"UserQueryOfAnUnknownUid", {AliceShare}, {".", "2", "4000"}, "/srv/share", Root, NoQuota},
    {"UserQueryTakesTheTighterGroupEntry",
     {AliceShare, {"staff", "/srv/share", "100", "90", "99"}},
     {".", "2", "1001"},
     "/srv/share",
     Root,
     "1 101376 92160 102400 0 0 0 1024\n"},
    {"GroupQuery",
     {AliceShare, {"staff", "/srv/share", "100", "90", "99"}},
     {".", "4", "2000"},
     "/srv/share",
     Root,
     "1 101376 92160 102400 0 0 0 1024\n"},
    {"GroupQueryIgnoresTheMembersOwnEntries", {AliceShare}, {".", "4", "2000"}, "/srv/share", Root, NoQuota},
    {"ByteEntryIsCountedInBytes",
     {{"alice", "/srv/share", "10000", "9000", "1234", "3"}},
     {".", "2", "1001"},
     "/srv/share",
     Root,
     "1 1234 9000 10000 0 0 0 1\n"},
    {"VolumeWideQueryWithEntriesBelowTheShare",
     {{"alice", "/srv/share/alice", "10", "8", "2", "1", "1"}},
     {".", "1", "-1"},
     "/srv/share",
     Root,
     "2 0 0 0 0 0 0\n"},
    {"VolumeWideQueryWithoutEntries", {AliceShare}, {".", "3", "-1"}, "/srv/other", Root, NoQuota},
    {"UnknownQueryType", {AliceShare}, {".", "7", "1001"}, "/srv/share", Root, NoQuota},
    {"QueryIdThatIsNotANumber", {AliceShare}, {".", "2", "alice"}, "/srv/share", Root, NoQuota},

    // A caller other than root learns only its own figures.
    {"UserAsksForAnotherUid", {AliceShare}, {".", "2", "1001"}, "/srv/share", Bob, NoQuota},
    {"UserAsksForItself",
     {AliceShare},
     {".", "2", "1001"},
     "/srv/share",
     Alice,
     "1 2048 8192 10240 0 0 0 1024\n"},
    {"UserAsksForItsOwnGroup",
     {{"staff", "/srv/share", "100", "90", "99"}},
     {".", "4", "2000"},
     "/srv/share",
     Alice,
     "1 101376 92160 102400 0 0 0 1024\n"},
    {"UserAsksForAGroupItIsNotIn",
     {{"staff", "/srv/share", "100", "90", "99"}},
     {".", "4", "2000"},
     "/srv/share",
     Bob,
     NoQuota},
    {"UserAsksTheVolumeWideQuery", {AliceShare}, {".", "1", "-1"}, "/srv/share", Alice, NoQuota},
    {"UnknownCallerGetsTheFileSystem", {AliceShare}, {"."}, "/srv/share", 4000, FileSystemLine},
};

class HookAnswerTest : public testing::TestWithParam<Case> {};

// The full text is compared, so a changed block size or a missing line feed fails too.
TEST_P(HookAnswerTest, PrintsTheExpectedLine) { EXPECT_EQ(HookOutput(GetParam()), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Cases, HookAnswerTest, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<Case>& info) {
                             // Each Case name becomes the test name, so names must stay unique and
                             // made of letters and digits.
                             return std::string(info.param.name);
                         });

// An empty line makes the helper fail, and smbd then computes the figures itself.
TEST(HookAnswerTest, WithoutAnyFiguresDfreePrintsNothingSoSambaComputesItsOwn) {
    EXPECT_EQ(DfreeLine(std::nullopt, std::nullopt), "");
}

// The two entries differ only in enforced, so room, maximum and depth all tie and only table order
// decides; the first, not enforced, must win.
TEST(HookAnswerTest, TableOrderBreaksTheLastTie) {
    const EntryFigures first{{OwnerKind::User, Alice}, "/srv/a", 1, 5, 10, false};
    EntryFigures second = first;
    second.enforced = true;
    const auto chosen = TightestEntry({first, second}, Subject{OwnerKind::User, Alice, {Alice}}, "/srv/a");
    ASSERT_TRUE(chosen);
    EXPECT_FALSE(chosen->enforced);
}

}  // namespace
}  // namespace zentrav::quotahook
